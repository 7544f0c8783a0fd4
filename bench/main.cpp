// The benchmark program: every bench/*.cpp registers its figures; this runs them
// after the same start-up as the program, so the fast path is decided as it would be.
//
//   quorvel_bench --isa-levels   prints the instruction-set levels this processor
//                                has (QUORVEL_MAX_ISA's values), lowest first, and
//                                exits: scripts/bench-levels.sh runs the program once
//                                at each
//   quorvel_bench --batch-job ARGS...
//                                runs one batch job as the program would: the
//                                hostile-file figures run each job in a process
//                                of its own, to see its own peak memory
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "app/BatchJob.h"
#include "app/Startup.h"
#include "platform/ProcessorFeatures.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--isa-levels") == 0) {
    const char* separator = "";
    for (TIsaLevel level : AllIsaLevels)
      if (level <= DetectedProcessorFeatures().Level) {
        std::printf("%s%s", separator, IsaLevelName(level));
        separator = " ";
      }
    std::printf("\n");
    return 0;
  }
  InitializeUnits();
  if (argc > 1 && std::strcmp(argv[1], "--batch-job") == 0)
    return RunBatchJob(CommandLineArguments(argc - 1, argv + 1), {});
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
