#pragma once

// Window mode: creates the main window and runs the message loop until it closes.
int RunWindowMode(int& argc, char** argv);
