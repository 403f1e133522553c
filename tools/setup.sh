#!/usr/bin/env bash
# Installs every system and R dependency of quorvale from Debian's packages.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  # R and the packages quorvale builds on
  r-base-dev r-cran-rcpp r-cran-rcppparallel r-cran-terra r-cran-cli r-cran-codetools
  # tests and documentation
  r-cran-testthat r-cran-withr r-cran-knitr r-cran-rmarkdown r-cran-roxygen2 pandoc qpdf
  # checkbashisms, with which R CMD check reads the configure script
  devscripts
  # the tile engine under future, and the one-node Slurm cluster of its tests
  r-cran-future r-cran-future.apply r-cran-future.batchtools r-cran-batchtools
  r-cran-progressr r-cran-parallelly slurm-wlm munge
  # the C++ core's tests, benchmarks and sanitizer builds
  g++ make cmake libgtest-dev libbenchmark-dev clang-14 libclang-rt-14-dev valgrind
  # the aarch64 cross build of the core's tests, run under qemu-user (GoogleTest
  # is built for it from the googletest sources)
  g++-aarch64-linux-gnu qemu-user googletest
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: these packages are missing and installing them needs root: ${missing[*]}" >&2
  exit 1
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
