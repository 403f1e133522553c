#!/usr/bin/env bash
# Sets up the machine, installs quorvale and runs the main job: the landforms
# of the DEM of Luxembourg that comes with terra, as a GeoTIFF and a PNG map
# in build/demo, with the share of each landform.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/setup.sh"
lib=${QUORVALE_LIB:-$root/build/lib}
mkdir -p "$lib"
R CMD INSTALL --preclean --library="$lib" "$root" >"$lib/install.log" 2>&1 ||
  { cat "$lib/install.log" >&2; exit 1; }
R_LIBS="$lib${R_LIBS:+:$R_LIBS}" Rscript "$root/tools/demo.R" "$root/build/demo"
