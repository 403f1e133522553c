#!/usr/bin/env bash
# The C++ core's GoogleTest suite built for aarch64 with Debian's cross
# compiler and run under qemu-user: the core must build warning-free and give
# the same results without x86 (no SSE2, no streaming stores; GCC's vector
# extensions become NEON). GoogleTest itself is built for aarch64 from the
# sources of Debian's googletest package.
#
#   bash tools/cross_aarch64.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/setup.sh"
work=${QUORVALE_CROSS_DIR:-$root/build/aarch64}
jobs=${QUORVALE_CROSS_JOBS:-$(nproc)}
toolchain=$root/tools/aarch64.cmake
gtest=$work/googletest

if [ ! -f "$gtest/lib/cmake/GTest/GTestConfig.cmake" ]; then
  echo "== GoogleTest for aarch64 (from /usr/src/googletest)"
  cmake -S /usr/src/googletest -B "$work/googletest-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$gtest" >/dev/null
  cmake --build "$work/googletest-build" -j "$jobs" >/dev/null
  cmake --install "$work/googletest-build" >/dev/null
fi

echo "== C++ core tests, aarch64 under qemu-user"
rcppparallel=$(Rscript -e "cat(system.file('include', package = 'RcppParallel'))")
cmake -S "$root/tests/cpp" -B "$work/cpp" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_FIND_ROOT_PATH="$gtest" -DRCPPPARALLEL_INCLUDE="$rcppparallel" >/dev/null
cmake --build "$work/cpp" -j "$jobs"
if ! aarch64-linux-gnu-readelf -h "$work/cpp/core_tests" | grep -q "Machine: *AArch64"; then
  echo "core_tests is not an aarch64 binary" >&2
  exit 1
fi
ctest --test-dir "$work/cpp" -j "$jobs" --output-on-failure
