#!/usr/bin/env bash
# The main job: install what dmxhost needs, build it, and start it on the driver
# library's default rig with the example form, which initialises every card as
# it loads. dmxhost runs on the user's own copy of the example form in
# ${XDG_DATA_HOME:-$HOME/.local/share}/kepdmx/show.toml, made from
# apps/dmxhost/examples/show.toml when there is none yet, so that a save never
# changes the tracked example. Options given here go to dmxhost (see dmxhost
# --help); without a terminal the commands come from standard input.
#
# It builds in build, the default preset's tree, only dmxhost and the driver
# library, and never configures a tree that is there already: the one that
# scripts/test.sh made keeps its tests. Without a tree it configures one
# without tests, benchmarks and the Python module, whose packages it does not
# install; scripts/test.sh turns them back on.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" run
if [[ ! -f $root/build/CMakeCache.txt ]]; then
  "$root/scripts/build.sh" --configure-only default -DKEPDMX_BUILD_TESTS=OFF \
    -DKEPDMX_BUILD_BENCH=OFF -DKEPDMX_BUILD_PYTHON=OFF
fi
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=true  # as build.sh sets it
fi
cmake --build "$root/build" --target dmxhost kepdmx33 -j"$(nproc)"
data=${XDG_DATA_HOME:-$HOME/.local/share}/kepdmx
form=$data/show.toml
if [[ ! -e $form ]]; then
  mkdir -p "$data"
  cp "$root/apps/dmxhost/examples/show.toml" "$form"
fi
exec "$root/build/bin/dmxhost" "$@" "$form"
