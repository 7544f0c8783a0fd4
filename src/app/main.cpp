#include <csignal>
#include <cstdio>

#include "app/BatchJob.h"
#include "app/CommandLine.h"
#include "app/Options.h"
#include "app/Startup.h"
#include "ui/BatchFailureBox.h"
#include "ui/WindowMode.h"

namespace {

int PrintInformation(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  std::fputs("quorvel: write error\n", stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Past a file-size limit (ulimit -f) a write then fails with EFBIG, which a
  // save reports and cleans up after, instead of SIGXFSZ ending the process
  // with its temporary file left behind.
  std::signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> args = CommandLineArguments(argc, argv);
  // Answered before anything else starts: no display, no processor check.
  if (const std::optional<std::string> text = InformationText(args)) return PrintInformation(*text);
  // The options come off before the arguments are counted.
  const TParsedOptions options = ParseOptions(args);
  if (options.Error) {
    std::fprintf(stderr, "%s\n", options.Error->c_str());
    return 2;
  }
  args = options.Arguments;
  InitializeUnits();
  if (args.size() < 3) return RunWindowMode(argc, argv, MapsToOpen(args), options.Settings);
  return RunBatchJob(args, ShowBatchFailure, options.Settings);
}
