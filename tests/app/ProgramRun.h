#pragma once
// Running the built program end to end: a scratch folder to run it in, and the
// run itself, with what it wrote and how it ended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "ScratchFolder.h"

extern char** environ;

struct Outcome {
  int ExitCode = -1;   // -1 when a signal ended the program
  int Signal = 0;      // the signal that ended it, or 0
  std::string Output;  // standard output and standard error together
};

// Runs the program (the built one unless named) in `folder` with no display, so
// that a "/d" box can never wait for a click, and with no stage times file of the
// caller's (only a test that asks gets one); `extraEnv` ("NAME=value") is added
// to what is left.
inline Outcome RunProgram(const std::vector<std::string>& args, const std::filesystem::path& folder,
                          const char* locale = "C.UTF-8", const std::vector<std::string>& extraEnv = {},
                          std::string program = QUORVEL_PROGRAM) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    for (const char* drop :
         {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "LC_ALL=", "LC_NUMERIC=", "LANG=", "QUORVEL_STAGE_TIMES="})
      if (entry.rfind(drop, 0) == 0) entry.clear();
    if (!entry.empty()) env.push_back(entry);
  }
  env.push_back(std::string("LC_ALL=") + locale);
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp, argv;
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStore(args);
  argv.push_back(program.data());
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    close(pipeFds[0]);
    close(pipeFds[1]);
    if (chdir(folder.c_str()) != 0) _exit(127);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(pipeFds[1]);
  Outcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  char buffer[4096];
  for (;;) {
    pollfd p{pipeFds[0], POLLIN, 0};
    if (poll(&p, 1, 1000) > 0) {
      ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      outcome.Output.append(buffer, std::size_t(n));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
  }
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return outcome;
}
