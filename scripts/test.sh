#!/usr/bin/env bash
# Every test: install what is missing, then build and run the suite in a normal
# build, under ThreadSanitizer (built with clang, which also checks the lock rules),
# and under AddressSanitizer with UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/check-format.sh"

run_suite() {
  local dir=$1; shift
  echo "== $dir"
  "$root/scripts/build.sh" "$dir" "$@"
  (cd "$root/$dir" && ctest --output-on-failure --no-tests=error -j"$(nproc)")
}

run_suite build -DKEPDMX_BUILD_TESTS=ON -DKEPDMX_BUILD_BENCH=ON
# The ThreadSanitizer build uses clang, whose -Wthread-safety (an error, as
# every warning) checks the lock rules written into the code.
run_suite build-tsan -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKEPDMX_SANITIZE=thread -DKEPDMX_BUILD_TESTS=ON -DKEPDMX_BUILD_BENCH=OFF
run_suite build-asan -DKEPDMX_SANITIZE=address -DKEPDMX_BUILD_TESTS=ON -DKEPDMX_BUILD_BENCH=OFF
"$root/scripts/fuzz.sh"
