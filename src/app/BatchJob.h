#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/CombineSettings.h"

// Shows a failure message to the user (the "/d" box); the seam lets tests see it.
using FailureReporter = std::function<void(const std::string& message)>;

// The process arguments after the program name, empty ones left out.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Runs one batch job on the arguments (three or more): load map one and map
// two, repair both when the first argument is a cutoff angle, combine, save.
// Success is silent and returns 0. A failure writes its message to standard
// error, is handed to showFailure when argument 4 is "/d", and returns 1.
// settings are the command line's options; the default is the plain job.
int RunBatchJob(const std::vector<std::string>& args, const FailureReporter& showFailure,
                const TCombineSettings& settings = {});
