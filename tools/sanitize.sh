#!/usr/bin/env bash
# Runs the package's testthat suite with the package compiled under
# AddressSanitizer + UndefinedBehaviorSanitizer. R itself is not
# instrumented, so the sanitizer runtime is preloaded into it. Any report
# fails the run. Leak detection is off here (R does not free its heap at
# exit); leaks are the business of tools/valgrind.sh.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/setup.sh"
work=${QUORVALE_SAN_DIR:-$root/build/sanitize}
rm -rf "$work"
mkdir -p "$work/lib"

flags="-g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all"
cat >"$work/Makevars" <<MAKEVARS
CXXFLAGS = $flags
CXX17FLAGS = $flags
LDFLAGS = -fsanitize=address,undefined
MAKEVARS

R_MAKEVARS_USER="$work/Makevars" R CMD INSTALL --preclean --clean --no-test-load \
  --library="$work/lib" "$root" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; exit 1; }

asan=$(g++ -print-file-name=libasan.so)
ubsan=$(g++ -print-file-name=libubsan.so)
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=0:halt_on_error=1:exitcode=99:log_path=$work/asan"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=99:log_path=$work/ubsan"

status=0
(cd "$root/tests" && LD_PRELOAD="$asan:$ubsan" R_LIBS="$work/lib" \
  Rscript -e 'testthat::test_dir("testthat", package = "quorvale", load_package = "installed", stop_on_failure = TRUE)') ||
  status=$?

reports=$(find "$work" -maxdepth 1 -name 'asan.*' -o -maxdepth 1 -name 'ubsan.*')
if [ -n "$reports" ]; then
  echo "sanitizer reports:" >&2
  cat $reports >&2
  exit 1
fi
exit "$status"
