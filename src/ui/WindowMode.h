#pragma once
#include <string>

// Window mode: creates the main window and runs the message loop until it closes.
int RunWindowMode(int& argc, char** argv);

// The batch job's "/d" failure box (or standard error when no display opens).
void ShowBatchFailure(const std::string& message);
