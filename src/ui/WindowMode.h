#pragma once
#include <string>
#include <vector>

#include "platform/CombineSettings.h"

class TForm1;

// Window mode: creates the main window and runs the message loop until it
// closes. maps (none, one or two picture files) are loaded into map one and
// map two once the window shows, as "Load map" would. settings are the
// command line's options, with which the window starts.
int RunWindowMode(int& argc, char** argv, const std::vector<std::string>& maps = {},
                  const TCombineSettings& settings = {});

// Loads maps into the form once the message loop runs, so that the window is
// on screen first and a failure's box comes up over it.
void OpenMapsWhenShown(TForm1& form, const std::vector<std::string>& maps);
