#include "app/BatchJob.h"

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i)
    if (argv[i] && argv[i][0]) args.emplace_back(argv[i]);
  return args;
}

int RunBatchJob(const std::vector<std::string>&, const FailureReporter&) { return 1; }
