#!/usr/bin/env bash
# Installs the Debian packages of the groups named, those that are missing:
#   install-deps.sh run        what building and running dmxhost needs (scripts/run.sh)
#   install-deps.sh test       what the whole suite needs on top of run (scripts/test.sh
#                              installs both)
#   install-deps.sh            both
set -euo pipefail

# The compiler, the build tools and what the control, the driver library and
# dmxhost are built with (cpp-httplib serves its web console); scdoc writes
# dmxhost's manual page. The firmware
# images are committed as firmware/firmware_images.cc, so the build needs no
# 8051 assembler.
run=(
  build-essential cmake pkg-config ccache
  libtomlplusplus-dev libreadline-dev nlohmann-json3-dev scdoc libcpp-httplib-dev
)
# The tests, benchmarks, sanitizer and fuzz builds, the format and tidy checks,
# the firmware simulation (sdcc), the network checks against OLA (and against
# npm packages: node, below), the Python module, the manual page's rendering
# (groff) and the web console in a real browser (chromium through
# chromium-driver and selenium).
test=(
  git clang-format clang-tidy
  libgtest-dev libgmock-dev libbenchmark-dev
  sdcc sdcc-ucsim
  ola ola-python libola-dev tshark iproute2 procps
  clang libclang-rt-14-dev
  python3-dev python3-pybind11 python3-numpy
  groff-base
  chromium chromium-driver python3-selenium
)
# node and npm for the checks against the npm peers (tests/network/npm); a node
# already on PATH comes with its own npm and is kept.
command -v node >/dev/null || test+=(nodejs npm)

groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=(run test)
packages=()
for group in "${groups[@]}"; do
  case $group in
    run) packages+=("${run[@]}") ;;
    test) packages+=("${test[@]}") ;;
    *) echo "usage: install-deps.sh [run] [test]" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
