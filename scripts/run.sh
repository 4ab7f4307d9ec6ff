#!/usr/bin/env bash
# The main job: install what is missing, build, and start dmxhost on the driver
# library's default rig with the example form, which initialises every card as
# it loads. dmxhost runs on the user's own copy of the example form in
# ${XDG_DATA_HOME:-$HOME/.local/share}/kepdmx/show.toml, made from
# apps/dmxhost/examples/show.toml when there is none yet, so that a save never
# changes the tracked example. Options given here go to dmxhost (see dmxhost
# --help); without a terminal the commands come from standard input.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" default -DKEPDMX_BUILD_TESTS=OFF -DKEPDMX_BUILD_BENCH=OFF
data=${XDG_DATA_HOME:-$HOME/.local/share}/kepdmx
form=$data/show.toml
if [[ ! -e $form ]]; then
  mkdir -p "$data"
  cp "$root/apps/dmxhost/examples/show.toml" "$form"
fi
exec "$root/build/bin/dmxhost" "$@" "$form"
