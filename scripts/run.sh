#!/usr/bin/env bash
# The main job: install what is missing, build, and start dmxhost on the driver
# library's default rig with the example form, which initialises every card as
# it loads. Options given here go to dmxhost (see dmxhost --help); without a
# terminal the commands come from standard input.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" build -DKEPDMX_BUILD_TESTS=OFF -DKEPDMX_BUILD_BENCH=OFF
exec "$root/build/bin/dmxhost" "$@" "$root/apps/dmxhost/examples/show.toml"
