#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz (the preset fuzz: the
# whole tree instrumented, AddressSanitizer and UndefinedBehaviorSanitizer on)
# and runs each one for FUZZ_SECONDS (default 10) from the seeds in fuzz/corpus.
# New inputs it finds stay in build-fuzz/corpus; a crash stops the script.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-10}
build=$root/build-fuzz
targets=(e131 artnet merge config form)

# The preset fuzz configures build-fuzz and builds the fuzz_* targets.
"$root/scripts/build.sh" fuzz

for target in "${targets[@]}"; do
  echo "== fuzz_$target, $seconds s"
  corpus=$build/corpus/$target
  mkdir -p "$corpus" "$build/crashes"
  "$build/bin/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$build/crashes/$target-" "$corpus" "$root/fuzz/corpus/$target" \
    > "$build/fuzz_$target.log" 2>&1 || { tail -n 40 "$build/fuzz_$target.log"; exit 1; }
  grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb)|Done [0-9]+ runs" \
    "$build/fuzz_$target.log" || true
done
