#!/usr/bin/env bash
# Builds the libFuzzer target of the classification core (clang-14, with
# AddressSanitizer and UndefinedBehaviorSanitizer) and fuzzes it, starting
# from the committed seed corpus.
#
#   bash tools/fuzz.sh                 # one minute, as in CI
#   QUORVALE_FUZZ_SECONDS=1800 QUORVALE_FUZZ_JOBS=8 bash tools/fuzz.sh   # a long run
#
# Prints the total number of executions; a crash leaves its input in the
# work folder and fails the run.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/setup.sh"
seconds=${QUORVALE_FUZZ_SECONDS:-60}
jobs=${QUORVALE_FUZZ_JOBS:-1}
work=${QUORVALE_FUZZ_DIR:-$root/build/fuzz}

cmake -S "$root/fuzz" -B "$work" -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$work" -j "$(nproc)" >/dev/null
mkdir -p "$work/corpus" "$work/artifacts"
rm -f "$work"/fuzz-*.log

status=0
(cd "$work" && ./fuzz_kernel -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -jobs="$jobs" -workers="$jobs" -artifact_prefix="$work/artifacts/" \
  "$work/corpus" "$root/fuzz/corpus" >"$work/fuzz-main.log" 2>&1) || status=$?

runs=$(cat "$work"/fuzz-*.log | { grep -oE "^Done [0-9]+ runs" || true; } | awk '{s += $2} END {print s + 0}')
echo "fuzz: $runs executions in ${seconds}s with $jobs job(s)"
if [ "$status" -ne 0 ] || ls "$work"/artifacts/* >/dev/null 2>&1; then
  cat "$work"/fuzz-*.log | grep -A30 "ERROR\|deadly\|SUMMARY" | head -n 60 >&2
  echo "fuzz: failure; inputs in $work/artifacts" >&2
  exit 1
fi
