#!/usr/bin/env bash
# Checks that a shared library exports only what its public headers declare:
#   check_exports.sh LIBRARY HEADER...
# Each exported symbol belongs to an entity, the first name after the namespace
# (kepdmx::DMX::Send and "typeinfo for kepdmx::DMX" to DMX, a C function to
# itself), which one of the headers must name; version nodes and the version
# after a name (@@KEPDMX_0) are left aside. Lists every symbol that fails and
# exits 1; exits 2 when the library exports nothing of its own.
set -euo pipefail
library=$1; shift
names=$(cat "$@" | grep -oE '[A-Za-z_][A-Za-z0-9_]*' | sort -u)

checked=0 failed=0
while IFS= read -r mangled; do
  # The standard library's templates, instantiated for our types (std::...,
  # also with a return type or as a local static in front): the toolchain's.
  if [[ $mangled =~ ^_Z(TI|TS|TV|GV)?Z?N?[KVr]*(St|9__gnu_cxx) ]]; then continue; fi
  symbol=$(c++filt -- "$mangled")
  entity=$symbol
  for prefix in "typeinfo name for " "typeinfo for " "vtable for " "VTT for " \
                "guard variable for "; do
    entity=${entity#"$prefix"}
  done
  case $entity in
    std::* | __gnu_cxx::* | _init | _fini) continue ;;
  esac
  # The type information of a function type, "short (short, short)": what
  # clang's UndefinedBehaviorSanitizer emits to check indirect calls.
  if [ "$entity" != "$symbol" ] && [[ $entity =~ ^[^:]*\( ]]; then continue; fi
  entity=${entity#kepdmx::}
  entity=$(sed -E 's/^([A-Za-z_][A-Za-z0-9_]*).*/\1/' <<<"$entity")
  checked=$((checked + 1))
  if ! grep -qxF -- "$entity" <<<"$names"; then
    echo "not public: $symbol"
    failed=$((failed + 1))
  fi
done < <(nm -D --defined-only "$library" | awk 'NF == 3 && $2 != "A" { sub(/@.*/, "", $3); print $3 }')

if [ "$checked" -eq 0 ]; then
  echo "$library exports nothing of its own"
  exit 2
fi
echo "$library: $checked symbols checked, $failed not public"
[ "$failed" -eq 0 ]
