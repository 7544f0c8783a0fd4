// The benchmark program: every bench/*.cpp registers its figures; this runs them
// after the same start-up as the program, so the fast path is decided as it would be.
#include <benchmark/benchmark.h>

#include "app/Startup.h"

int main(int argc, char** argv) {
  InitializeUnits();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
