#!/usr/bin/env bash
# Prints the file-level include graph of the driver library (driver/): each
# source or header with what it includes, driver files by their path under
# driver/, other headers as written. Then checks it and fails when
# - the graph has a cycle;
# - a protocol codec reaches, directly or through other driver files, a socket
#   or thread header (codecs build and parse bytes, nothing more; <arpa/inet.h>
#   is allowed for its address text conversions, inet_pton and inet_ntop);
# - a file of a layer includes one of a layer it may not use. The layers, each
#   a folder of driver/, and what each may include besides itself:
#     mcs51     -
#     line      -
#     card      line mcs51 public
#     protocol  -
#     config    card line protocol
#     rig       config card line protocol public
#     net       rig config card line protocol
#     capi      everything, and the public C header
#   Of the public header include/kepdmx33/kepdmx33.h, card and rig use only its
#   types (kdx33_Byte, which a block of bytes passes down in without a copy);
#   only capi defines what it declares.
# KDX_CODECS, an extended regular expression over paths, names the codec files
# (default: the files of driver/protocol/).
set -euo pipefail
cd "$(dirname "$0")/.."

codecs=${KDX_CODECS:-'^driver/protocol/'}
forbidden='^<(sys/socket\.h|netinet/.*|net/if\.h|ifaddrs\.h|poll\.h|sys/epoll\.h|thread|mutex|condition_variable|future|pthread\.h)>$|^"(kepdmx_sync/.*|net/udp_socket\.h|kepdmx33/udp_socket\.h)"$'
declare -A allowed=(
  [mcs51]="mcs51"
  [line]="line"
  [card]="card line mcs51 public"
  [protocol]="protocol"
  [config]="config card line protocol"
  [rig]="rig config card line protocol public"
  [net]="net rig config card line protocol"
  [capi]="capi net rig config card line protocol public"
)

mapfile -t files < <(find driver -name '*.h' -o -name '*.cc' | LC_ALL=C sort)
declare -A edges  # file -> driver files it includes, space-separated
declare -A other  # file -> other headers it includes, space-separated
for file in "${files[@]}"; do
  edges[$file]=""
  other[$file]=""
  while IFS= read -r target; do
    if [[ $target == \"*\" ]]; then
      name=${target:1:-1}
      resolved=""
      for root in driver driver/include "$(dirname "$file")"; do
        if [[ -f $root/$name ]]; then
          resolved=$(realpath --relative-to=. "$root/$name")
          break
        fi
      done
      if [[ -n $resolved ]]; then
        edges[$file]+="$resolved "
        continue
      fi
    fi
    other[$file]+="$target "
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*\([<"][^>"]*[>"]\).*/\1/p' "$file")
done

echo "== include graph of driver/ (file: driver files it includes | other headers)"
for file in "${files[@]}"; do
  deps=$(for d in ${edges[$file]}; do echo "${d#driver/}"; done | tr '\n' ' ')
  echo "${file#driver/}: ${deps% }| ${other[$file]% }"
done

failed=0

echo "== cycles"
if pairs=$(for file in "${files[@]}"; do
  echo "$file $file"
  for d in ${edges[$file]}; do echo "$d $file"; done
done | tsort 2>&1 >/dev/null) && [[ -z $pairs ]]; then
  echo "none"
else
  echo "$pairs"
  failed=1
fi

echo "== codecs (${codecs}) and what they reach"
for file in "${files[@]}"; do
  [[ $file =~ $codecs ]] || continue
  declare -A seen=()
  todo=("$file")
  reached=()
  while ((${#todo[@]})); do
    f=${todo[0]}
    todo=("${todo[@]:1}")
    [[ -n ${seen[$f]:-} ]] && continue
    seen[$f]=1
    for h in ${other[$f]}; do
      if [[ $h =~ $forbidden ]]; then reached+=("$h (through ${f#driver/})"); fi
    done
    for d in ${edges[$f]}; do
      if [[ $d =~ udp_socket ]]; then reached+=("${d#driver/} (through ${f#driver/})"); fi
      todo+=("$d")
    done
  done
  unset seen
  if ((${#reached[@]})); then
    echo "${file#driver/}: reaches ${reached[*]}"
    failed=1
  else
    echo "${file#driver/}: ok"
  fi
done

layer_of() {
  local rel=${1#driver/}
  case $rel in
    include/*) echo public ;;
    */*) echo "${rel%%/*}" ;;
    *) echo "" ;;
  esac
}

echo "== layers"
bad=0
layered=0
for layer in "${!allowed[@]}"; do [[ -d driver/$layer ]] && layered=1; done
for file in "${files[@]}"; do
  ((layered)) || break
  from=$(layer_of "$file")
  [[ $from != public ]] || continue
  if [[ -z ${allowed[$from]:-} ]]; then
    echo "${file#driver/}: in no known layer"
    bad=1
    continue
  fi
  for d in ${edges[$file]}; do
    to=$(layer_of "$d")
    [[ $to == "$from" ]] && continue
    if [[ " ${allowed[$from]} " != *" $to "* ]]; then
      echo "${file#driver/} (${from}) includes ${d#driver/} (${to:-no layer})"
      bad=1
    fi
  done
done
if ((!layered)); then
  echo "no layer folders"
elif ((bad)); then
  failed=1
else
  echo "ok"
fi

if ((failed)); then
  echo "include graph: FAILED"
  exit 1
fi
echo "include graph: ok"
