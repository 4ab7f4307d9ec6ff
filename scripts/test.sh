#!/usr/bin/env bash
# Every test: install what is missing, then build and run the suite in a normal
# build, under ThreadSanitizer (built with clang, which also checks the lock rules),
# and under AddressSanitizer with UndefinedBehaviorSanitizer (clang too).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" run test
"$root/scripts/check-format.sh"

# One preset of CMakePresets.json: configure, build, run the suite.
run_suite() {
  local preset=$1
  echo "== $preset"
  "$root/scripts/build.sh" "$preset"
  (cd "$root" && ctest --preset "$preset" -j"$(nproc)")
}

run_suite default      # build
# clang-tidy on the sources the last change touched (over build's compile commands).
"$root/scripts/tidy.sh" --quick
# The ThreadSanitizer build uses clang, whose -Wthread-safety (an error, as
# every warning) checks the lock rules written into the code.
run_suite tsan         # build-tsan
run_suite asan-ubsan   # build-asan
"$root/scripts/fuzz.sh"  # build-fuzz
