#pragma once
#include <string>

// Window mode: creates the main window and runs the message loop until it closes.
int RunWindowMode(int& argc, char** argv);

// The batch job's "/d" failure box. Shows nothing when no display can be opened:
// the job has written the message to standard error already.
void ShowBatchFailure(const std::string& message);
