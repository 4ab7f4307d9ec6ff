#!/usr/bin/env bash
# clang-tidy with the checks of .clang-tidy over the default preset's tree
# (build, which must be configured: its compile_commands.json says how each file
# builds). tidy.sh --all: every C++ source. Otherwise only the sources that
# changed against the merge base with TIDY_BASE (default origin/main), or in the
# last commit when there is nothing past that base, together with the sources
# that include a changed header; a whole-tree run takes several minutes.
# tidy.sh --quick, as CI runs it: a changed header brings only its own source
# (name.h -> name.cc), not every source that includes it.
set -euo pipefail
cd "$(dirname "$0")/.."
commands=build/compile_commands.json
[[ -f $commands ]] || { echo "tidy: no $commands; configure the preset default first" >&2; exit 1; }

mode=${1:-}
case $mode in
  "" | --all | --quick) ;;
  *) echo "usage: tidy.sh [--all | --quick]" >&2; exit 2 ;;
esac
if [[ $mode == --all ]]; then
  mapfile -t sources < <(git ls-files '*.cc')
else
  base=$(git merge-base HEAD "${TIDY_BASE:-origin/main}" 2>/dev/null || true)
  if [[ -z $base || $base == "$(git rev-parse HEAD)" ]]; then
    base=$(git rev-parse -q --verify HEAD~1 || git hash-object -t tree /dev/null)
  fi
  mapfile -t changed < <(git diff --name-only --diff-filter=d "$base" -- '*.cc' '*.h')
  sources=()
  for file in "${changed[@]}"; do
    if [[ $file == *.cc ]]; then
      sources+=("$file")
    elif [[ $mode == --quick ]]; then
      [[ -f ${file%.h}.cc ]] && sources+=("${file%.h}.cc")
    else
      # A header is checked through the sources that include it by name.
      mapfile -t -O "${#sources[@]}" sources < <(git grep -l -F -e "/$(basename "$file")\"" -e "\"$(basename "$file")\"" -- '*.cc' || true)
    fi
  done
fi

# Only what the tree builds (fuzz targets and the install consumer are not in it).
checked=()
for file in $(printf '%s\n' "${sources[@]}" | sort -u); do
  grep -qF "\"file\": \"$PWD/$file\"" "$commands" && checked+=("$PWD/$file")
done
if [[ ${#checked[@]} -eq 0 ]]; then
  echo "tidy: nothing to check"
  exit 0
fi
echo "tidy: ${#checked[@]} files"
printf '%s\n' "${checked[@]}" | xargs -P"$(nproc)" -n4 clang-tidy -p build --quiet 2>/dev/null
echo "tidy: ok"
