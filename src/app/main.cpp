#include <csignal>
#include <cstdio>

#include "app/BatchJob.h"
#include "app/CommandLine.h"
#include "app/Startup.h"
#include "ui/BatchFailureBox.h"
#include "ui/WindowMode.h"

int main(int argc, char** argv) {
  // Past a file-size limit (ulimit -f) a write then fails with EFBIG, which a
  // save reports and cleans up after, instead of SIGXFSZ ending the process
  // with its temporary file left behind.
  std::signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> args = CommandLineArguments(argc, argv);
  // Answered before anything else starts: no display, no processor check.
  if (const std::optional<std::string> text = InformationText(args)) {
    std::fputs(text->c_str(), stdout);
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    std::fputs("quorvel: write error\n", stderr);
    return 1;
  }
  InitializeUnits();
  if (args.size() < 3) return RunWindowMode(argc, argv, MapsToOpen(args));
  return RunBatchJob(args, ShowBatchFailure);
}
