#!/usr/bin/env bash
# The benchmark suite, in one run (about 30 minutes on 15 cores):
#   bash bench/run.sh
# 1. builds the C++ harness with R's compiler flags and times the reference
#    and fast kernels on the same inputs (kernel_bench.cpp);
# 2. installs the package twice into temporary libraries, as shipped and with
#    -DQUORVALE_REFERENCE_KERNEL, and times the whole .Call of each, every
#    measurement in an Rscript process of its own (calls.R, one_call.R),
#    with the thread scaling, the streaming floor and the peak memory.
# The DEMs are synthetic fractal terrain, made here. Nothing is asserted.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash tools/setup.sh

work=${QUORVALE_BENCH_DIR:-$root/build/bench}
mkdir -p "$work"
cores=$(nproc)
echo "== machine: $cores cores; load: $(cut -d' ' -f1-3 /proc/loadavg)"

rcppparallel=$(Rscript -e "cat(system.file('include', package = 'RcppParallel'))")
cxx=$(R CMD config CXX17)
cxxflags="$(R CMD config CXX17STD) $(R CMD config CXX17FLAGS)"

echo "== building the C++ harness ($cxx $cxxflags)"
# shellcheck disable=SC2086
$cxx $cxxflags -Isrc -isystem "$rcppparallel" bench/kernel_bench.cpp src/geomorphon_fast.cpp \
  src/geomorphon_worker.cpp src/run_setup.cpp src/ternary_codes.cpp -o "$work/kernel_bench" -lpthread

echo "== synthetic DEMs"
for n in 512 2048 4096; do
  [ -s "$work/dem_$n.bin" ] || "$work/kernel_bench" dem "$n" "$work/dem_$n.bin"
done

echo "== installing the fast and the reference build"
rm -rf "$work/lib-fast" "$work/lib-ref"
mkdir -p "$work/lib-fast" "$work/lib-ref"
echo 'CPPFLAGS += -DQUORVALE_REFERENCE_KERNEL' > "$work/Makevars-ref"
: > "$work/Makevars-fast"
MAKEFLAGS=-j4 R_MAKEVARS_USER="$work/Makevars-fast" \
  R CMD INSTALL --preclean --no-test-load --library="$work/lib-fast" "$root" > "$work/install-fast.log" 2>&1
MAKEFLAGS=-j4 R_MAKEVARS_USER="$work/Makevars-ref" \
  R CMD INSTALL --preclean --no-test-load --library="$work/lib-ref" "$root" > "$work/install-ref.log" 2>&1
(cd src && rm -f ./*.o ./*.so)

echo "== building the streaming floor"
(cd "$work" && cp "$root/bench/streaming_floor.cpp" . &&
  PKG_CPPFLAGS="-isystem $rcppparallel -I$root/src" PKG_LIBS=-lpthread R CMD SHLIB -o floor.so streaming_floor.cpp \
    > floor.log 2>&1)

echo
"$work/kernel_bench" kernels
Rscript bench/calls.R "$work" "$cores"
echo
echo "== load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
