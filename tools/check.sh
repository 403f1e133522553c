#!/usr/bin/env bash
# The whole test suite: sets up the machine, then builds and checks the R
# package (its testthat suite and vignette included), runs the tile tests
# under the sequential, multisession and Slurm plans (tools/slurm.sh), the C++ core's
# tests plain, under AddressSanitizer + UndefinedBehaviorSanitizer and under
# ThreadSanitizer, the same tests built for aarch64 and run under qemu-user,
# the testthat suite again with the package under
# AddressSanitizer + UndefinedBehaviorSanitizer, a minute of fuzzing, and the
# testthat suite under valgrind. Exits non-zero on the first failure.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash tools/setup.sh

jobs=$(nproc)
work=${QUORVALE_CHECK_DIR:-$root/build/check}
rm -rf "$work"
mkdir -p "$work"

echo "== R CMD build"
(cd "$work" && R CMD build --no-manual "$root")
tarball=$(ls "$work"/quorvale_*.tar.gz)

echo "== R CMD check --as-cran"
export _R_CHECK_CRAN_INCOMING_REMOTE_=false
export _R_CHECK_CRAN_INCOMING_=false
export _R_CHECK_FUTURE_FILE_TIMESTAMPS_=false
export _R_CHECK_FORCE_SUGGESTS_=true
status=0
(cd "$work" && R CMD check --as-cran --no-manual "$tarball") || status=$?
log="$work/quorvale.Rcheck/00check.log"
if [ "$status" -ne 0 ] || grep -qE "^Status: .*(ERROR|WARNING)" "$log"; then
  echo "R CMD check failed:" >&2
  grep -B2 -A20 -E "(ERROR|WARNING)$" "$log" >&2 || true
  if [ -f "$work/quorvale.Rcheck/tests/testthat.Rout.fail" ]; then
    tail -n 60 "$work/quorvale.Rcheck/tests/testthat.Rout.fail" >&2
  fi
  exit 1
fi
grep -B1 -A8 "\.\.\. NOTE" "$log" || true

echo "== tile tests under the sequential, multisession and Slurm plans"
# a one-node Slurm cluster on localhost, stopped whatever happens next
eval "$(bash tools/slurm.sh start)"
trap 'bash "$root/tools/slurm.sh" stop' EXIT
# batchtools asks squeue for the jobs of $USER, which CI may leave unset
export USER=${USER:-$(id -un)}
(cd "$work" && QUORVALE_TILE_PLANS=sequential,multisession,slurm \
  R_LIBS="$work/quorvale.Rcheck${R_LIBS:+:$R_LIBS}" Rscript -e "
    testthat::test_file('$root/tests/testthat/test-tiles.R', package = 'quorvale',
                        load_package = 'installed', reporter = 'summary',
                        stop_on_failure = TRUE)")
bash tools/slurm.sh stop
trap - EXIT

run_ctest() {
  local dir=$1 sanitize=$2
  echo "== C++ core tests ${sanitize:+(sanitizers: $sanitize)}"
  cmake -S tests/cpp -B "$dir" -DQUORVALE_SANITIZE="$sanitize" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1
run_ctest "$work/cpp" ""
run_ctest "$work/cpp-asan" "address,undefined"
run_ctest "$work/cpp-tsan" "thread"

QUORVALE_CROSS_DIR="$work/aarch64" QUORVALE_CROSS_JOBS="$jobs" bash tools/cross_aarch64.sh

echo "== testthat suite with the package under AddressSanitizer + UndefinedBehaviorSanitizer"
bash tools/sanitize.sh

echo "== fuzzing the core"
bash tools/fuzz.sh

echo "== testthat suite under valgrind memcheck"
bash tools/valgrind.sh

echo "== all checks passed"
