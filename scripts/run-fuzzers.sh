#!/usr/bin/env bash
# Runs the libFuzzer targets of a fuzz build one after another, each for a
# bounded time, on corpora kept in fuzz-corpus/ (git-ignored) and seeded from
# the conformance files in tests/data and small generated pictures.
# Usage: scripts/run-fuzzers.sh BUILD_DIR SECONDS [TARGET...]   (default: every fuzz_* target)
# Findings land in fuzz-corpus/findings/<target>/, with the last run's whole
# output (sanitizer stacks included) in last-run.log there; the script fails if
# any target found one. Leak reports go through fuzz/lsan.supp.
set -uo pipefail

build=${1:?build folder}
seconds=${2:?seconds per target}
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
corpus="$root/fuzz-corpus"
testdata="$root/tests/data"

/usr/bin/python3 "$root/scripts/make-fuzz-seeds.py" "$corpus" "$testdata" || exit 1

export LSAN_OPTIONS="suppressions=$root/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in "$build"/fuzz_*; do
    [ -x "$t" ] && targets+=("$(basename "$t")")
  done
fi

failed=()
for target in "${targets[@]}"; do
  name=${target#fuzz_}
  mkdir -p "$corpus/$name" "$corpus/findings/$name"
  dict=()
  [ -f "$root/fuzz/$name.dict" ] && dict=(-dict="$root/fuzz/$name.dict")
  echo "== $target for ${seconds}s"
  # One job on one core: the machine is shared.
  "$build/$target" "$corpus/$name" "${dict[@]}" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
    -max_len=262144 -print_final_stats=1 -artifact_prefix="$corpus/findings/$name/" 2>&1 |
    tee "$corpus/findings/$name/last-run.log" |
    grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::average_exec_per_sec|stat::new_units_added|==[0-9]+==ERROR|SUMMARY|.*runtime error|artifact_prefix|Test unit written)'
  status=${PIPESTATUS[0]}
  if [ "$status" -ne 0 ]; then
    failed+=("$target")
    echo "== $target FAILED (exit $status); see $corpus/findings/$name/"
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz findings in: ${failed[*]}"
  exit 1
fi
echo "fuzz: no findings"
