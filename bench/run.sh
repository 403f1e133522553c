#!/usr/bin/env bash
# The benchmark suite, in one run (about 35 minutes on 15 cores):
#   bash bench/run.sh
# 1. builds the C++ harness with R's compiler flags and times the reference
#    and fast kernels on the same inputs, and the speed-up of the computation
#    on threads beside that of fixed work on registers only and of copies
#    of the one-thread computation that share nothing, and three radii in
#    one march against radius 30 alone in one process (kernel_bench.cpp);
# 2. installs the package twice into temporary libraries, as shipped and with
#    -DQUORVALE_KERNEL=reference, and times the whole .Call of each, every
#    measurement in an Rscript process of its own (calls.R, one_call.R),
#    with the thread scaling, the streaming floor and the peak memory;
#    then geomorphons() as a user calls it (matrix, in-memory SpatRaster,
#    GeoTIFF to GeoTIFF, bands, lon/lat) against that .Call (user_path.R,
#    user_call.R), and what terra's own reading and writing of an in-memory
#    SpatRaster cost on R's thread (terra_floor.R);
# 3. measures what the first touch of fresh memory costs on this machine and
#    how far threads scale on their own (first_touch.c).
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
cmake -S bench -B "$work/harness" -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DRCPPPARALLEL_INCLUDE="$rcppparallel" > "$work/harness.log"
cmake --build "$work/harness" -j4 >> "$work/harness.log"
cp "$work/harness/kernel_bench" "$work/kernel_bench"

echo "== synthetic DEMs"
for n in 512 1000 1200 2048 4096; do
  [ -s "$work/dem_$n.bin" ] || "$work/kernel_bench" dem "$n" "$work/dem_$n.bin"
done

echo "== installing the fast and the reference build"
rm -rf "$work/lib-fast" "$work/lib-ref"
mkdir -p "$work/lib-fast" "$work/lib-ref"
echo 'CPPFLAGS += -DQUORVALE_KERNEL=reference' > "$work/Makevars-ref"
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

$(R CMD config CC) -O2 -Wall -pthread bench/first_touch.c -o "$work/first_touch"

echo
"$work/kernel_bench" kernels
echo
"$work/kernel_bench" threads "$work/dem_4096.bin" 4096 10 5
echo
"$work/kernel_bench" threads "$work/dem_2048.bin" 2048 30 5
echo
"$work/kernel_bench" replicas "$work/dem_4096.bin" 4096 10 5
echo
# (on one core where taskset can pin it: the ratio moves less)
if command -v taskset > /dev/null; then pin="taskset -c 1"; else pin=""; fi
$pin "$work/kernel_bench" radii-rounds 1000 11 v1 30 3,10,30
Rscript bench/calls.R "$work" "$cores"
Rscript bench/lanes.R "$work/lib-fast" "$work"
Rscript bench/user_path.R "$work/lib-fast" "$work" "$cores"
echo
Rscript bench/terra_floor.R "$work/lib-fast" "$work/dem_4096.bin" 4096 5 10
Rscript bench/interrupt.R "$work/lib-fast" "$cores"
echo
echo "The machine itself: the first touch of 512 MB of fresh memory (the four outputs"
echo "of a 4096^2 call) with the outputs' huge-page hint, split among the threads;"
echo "computing only (6.5 ms per 2 MB, about what a search-10 call computes per 2 MB"
echo "of outputs on 8 threads); both interleaved, 2 MB at a time; the share of the"
echo "touching that the computing did not hide; and a fixed amount of work on"
echo "registers only, split among the threads. Each way starts after a 6 s pause."
echo
printf '%7s %9s %9s %12s %11s %11s\n' threads "touch s" "busy s" "interleaved" "not hidden" "fixed work"
for t in $(Rscript -e "cat(unique(c(2^(0:floor(log2($cores))), $cores)))"); do
  "$work/first_touch" "$t"
done

echo
echo "== load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
