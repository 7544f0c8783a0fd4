#include "app/BatchJob.h"
#include "app/Startup.h"
#include "ui/BatchFailureBox.h"
#include "ui/WindowMode.h"

int main(int argc, char** argv) {
  InitializeUnits();
  std::vector<std::string> args = CommandLineArguments(argc, argv);
  if (args.size() < 3) return RunWindowMode(argc, argv);
  return RunBatchJob(args, ShowBatchFailure);
}
