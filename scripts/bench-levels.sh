#!/usr/bin/env bash
# Runs the benchmark program once at each instruction-set level this processor
# has (QUORVEL_MAX_ISA=baseline, avx2, avx512), lowest first, each table headed
# by its level. The equivalence checks run once, at the top level, where they
# cover every kernel the processor runs.
# Usage: scripts/bench-levels.sh BUILD_DIR [benchmark arguments...]
set -euo pipefail
. "$(dirname "$0")/processor-line.sh"
build=${1:-build}
shift || true
bench="$build/quorvel_bench"
levels=$("$bench" --isa-levels)
top=${levels##* }
processor_line
for level in $levels; do
  echo
  echo "=== QUORVEL_MAX_ISA=$level (load average $(cut -d' ' -f1-3 /proc/loadavg)) ==="
  if [ $# -gt 0 ]; then
    QUORVEL_MAX_ISA=$level "$bench" "$@"
  elif [ "$level" = "$top" ]; then
    QUORVEL_MAX_ISA=$level "$bench"
  else
    QUORVEL_MAX_ISA=$level "$bench" --benchmark_filter=-Equivalence
  fi
done
