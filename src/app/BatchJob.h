#pragma once
#include <functional>
#include <string>
#include <vector>

// Shows a failure message to the user (the "/d" box); the seam lets tests see it.
using FailureReporter = std::function<void(const std::string& message)>;

// The process arguments after the program name, empty ones left out.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Runs one batch job on the arguments; returns the process exit code.
int RunBatchJob(const std::vector<std::string>& args, const FailureReporter& showFailure);
