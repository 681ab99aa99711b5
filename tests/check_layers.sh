#!/usr/bin/env bash
# The program's folders in their order, top first: a file may include its own
# folder and the folders below it, never one above. host/ is split the same
# way into rooms. Prints each include that points up, and each source file
# that sits outside every room, and fails when there is one.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
layers=(app host/run host/remote host/presenters host/inputs host/signal host/readings control views measure display records pc)
rank() {
  local i
  for i in "${!layers[@]}"; do [[ ${layers[$i]} == "$1" ]] && { echo "$i"; return; }; done
  echo -1
}
bad=0
for file in host/*.cpp host/*.h; do
  [[ -e $file ]] || continue
  echo "$file is in no room of host/"
  bad=1
done
for folder in "${layers[@]}"; do
  own=$(rank "$folder")
  for file in "$folder"/*.cpp "$folder"/*.h; do
    [[ -e $file ]] || continue
    while IFS= read -r line; do
      number=${line%%:*}
      target=${line#*#include \"}
      target=${target%\"*}
      target=${target%/*}
      to=$(rank "$target")
      if (( to >= 0 && to < own )); then
        echo "$file:$number includes ${line#*#include } ($folder may not include $target)"
        bad=1
      fi
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]*/' "$file" || true)
  done
done
exit $bad
