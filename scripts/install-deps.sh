#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, if missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git ccache clang-format clang-tidy
  libgtest-dev libgmock-dev libbenchmark-dev
  libtomlplusplus-dev libreadline-dev nlohmann-json3-dev
  sdcc sdcc-ucsim
  ola ola-python libola-dev tshark iproute2 procps
  clang libclang-rt-14-dev
  python3-dev python3-pybind11 python3-numpy
)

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
