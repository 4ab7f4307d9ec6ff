#!/usr/bin/env bash
# Configures and builds the tree of one preset (CMakePresets.json):
# build.sh PRESET [cmake options...]
# build.sh --configure-only PRESET [cmake options...]: configures it only.
# With ccache installed, compiled objects are kept between builds, also between
# clones of the repository: paths below it count relative to it.
set -euo pipefail
configure_only=0
if [[ ${1:-} == --configure-only ]]; then
  configure_only=1
  shift
fi
preset=$1; shift
cd "$(dirname "$0")/.."
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake --preset "$preset" "${launcher[@]}" "$@" >/dev/null
((configure_only)) || cmake --build --preset "$preset" -j"$(nproc)"
