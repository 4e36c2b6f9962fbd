#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each of them, one after
# another, for SECONDS seconds, from its committed seeds in a scratch corpus. Prints the
# executions of each target. Exits non-zero when a target crashes, leaks, times out or breaks
# one of its checks; the scratch folder with the failing input is then kept and named.
# Usage: scripts/fuzz.sh [SECONDS]   (default $QUILLON_FUZZ_SECONDS, else 300)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-${QUILLON_FUZZ_SECONDS:-300}}
dir=build-fuzz

cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DQUILLON_FUZZ=ON -DQUILLON_BENCH=OFF >/dev/null
ninja -C "$dir" fuzzers # the targets and the libraries they link, nothing else

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quillon-fuzz.XXXXXX")
passed=0
failed=0
while IFS=$'\t' read -r name program seeds; do
  work=$scratch/$name
  mkdir -p "$work/corpus" "$work/tmp"
  if [ -d "$seeds" ]; then cp "$seeds"/* "$work/corpus/"; fi
  # The targets' own temporary files (the driver fuzzer's image and root) stay in the scratch folder.
  # One input running for a minute is a hang (libFuzzer's own limit is 20 minutes).
  if TMPDIR=$work/tmp "$program" -max_total_time="$seconds" -timeout=60 -print_final_stats=1 \
      -artifact_prefix="$work/" "$work/corpus" </dev/null >"$work/log" 2>&1; then
    result=ok
    passed=$((passed + 1))
  else
    result=FAILED
    failed=$((failed + 1))
  fi
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log")
  printf '%-22s %-6s %10s executions in %ss, %s exec/s\n' "$name" "$result" "${executions:-?}" "$seconds" "${rate:-?}"
  if [ "$result" = FAILED ]; then
    tail -n 60 "$work/log"
  fi
done <"$dir/fuzzers.txt"

echo "fuzz: $passed passed, $failed failed"
if [ "$failed" -ne 0 ]; then
  echo "fuzzing failed; logs and failing inputs in $scratch" >&2
  exit 1
fi
rm -rf "$scratch"
