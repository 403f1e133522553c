#!/usr/bin/env bash
# Runs the package's testthat suite under valgrind memcheck. Fails on any
# memory error and on any "definitely" or "possibly lost" block allocated
# through the package's own code. Leaks of other libraries (GDAL through
# terra loses a few bytes when it writes categories) and R's still-reachable
# heap at exit are reported by memcheck but are not the package's.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/setup.sh"
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
work=${QUORVALE_VALGRIND_DIR:-$root/build/valgrind}
rm -rf "$work"
mkdir -p "$work/lib"

R CMD INSTALL --preclean --clean --library="$work/lib" "$root" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; exit 1; }

status=0
# the tile engine is R code around the same native call that the other
# tests cover, and slow under valgrind: its tests are left out here
(cd "$root/tests" && QUORVALE_TILE_PLANS=none R_LIBS="$work/lib" RCPP_PARALLEL_NUM_THREADS=${RCPP_PARALLEL_NUM_THREADS:-2} \
  R --vanilla --quiet -d "valgrind --error-exitcode=98 --errors-for-leak-kinds=none --leak-check=full --show-leak-kinds=definite,possible --num-callers=40 --fullpath-after= --log-file=$work/memcheck.%p.log" \
  -e 'testthat::test_dir("testthat", package = "quorvale", load_package = "installed", stop_on_failure = TRUE)') ||
  status=$?

errors=$(grep -h "ERROR SUMMARY" "$work"/memcheck.*.log | awk '{s += $4} END {print s + 0}')
# a loss record is a block of lines from "are definitely/possibly lost" to the blank line after it;
# it is the package's when a frame lies in its library or in a file under its src/ (full paths,
# from --fullpath-after=, so that every source file of the package is seen, whatever its name)
package_leaks=$(awk -v src="($root/src/" '/are (definitely|possibly) lost/ {rec = $0; inrec = 1; next}
                     inrec && /^==[0-9]+== $/ {if (rec ~ /quorvale[.]so/ || index(rec, src)) n++; inrec = 0; next}
                     inrec {rec = rec "\n" $0}
                     END {print n + 0}' "$work"/memcheck.*.log)
echo "valgrind: $errors memory errors, $package_leaks lost blocks allocated by the package (logs: $work)"
grep -h -A2 "definitely lost:\|possibly lost:" "$work"/memcheck.*.log | head -n 12 || true
if [ "$errors" -ne 0 ] || [ "$package_leaks" -ne 0 ]; then
  grep -h -B2 -A30 "Invalid\|uninitialised\|quorvale\.so" "$work"/memcheck.*.log | head -n 120 >&2
  exit 1
fi
exit "$status"
