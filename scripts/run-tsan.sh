#!/usr/bin/env bash
# Runs the threaded code's tests of a ThreadSanitizer build at each
# instruction-set level this processor has; any report fails the run.
# Usage: scripts/run-tsan.sh BUILD_DIR
set -euo pipefail
build=${1:-build-tsan}
levels="baseline"
grep -qw avx2 /proc/cpuinfo && levels="$levels avx2"
grep -qw avx512bw /proc/cpuinfo && levels="$levels avx512"
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1"
export QT_QPA_PLATFORM=offscreen
runs=(
  "test_imagefiles Deflate*:Streams/*:PngWriter*:DeepPng*:SaveMapToFile*"
  "test_normalmath FastCombine*:FastRepair*:CombineMaps*:FixBadPixels*"
  "test_app BatchPipeline*"
)
failed=0
for level in $levels; do
  for run in "${runs[@]}"; do
    binary=${run%% *}
    filter=${run#* }
    echo "=== tsan: QUORVEL_MAX_ISA=$level $binary --gtest_filter=$filter"
    if ! QUORVEL_MAX_ISA=$level "$build/$binary" --gtest_filter="$filter" --gtest_brief=1; then
      echo "tsan: FAILED at $level: $binary $filter"
      failed=1
    fi
  done
done
exit $failed
