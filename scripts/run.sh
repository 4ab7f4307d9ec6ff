#!/usr/bin/env bash
# The main job: install what is missing, build, and run the program on the
# driver library's default rig.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" build -DKEPDMX_BUILD_TESTS=OFF -DKEPDMX_BUILD_BENCH=OFF
exec "$root/build/bin/kepdmx-discover" "$@"
