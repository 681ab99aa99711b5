#!/usr/bin/env bash
# The counter's folders in their order, top first: a file may include its own
# folder and the folders below it, never one above. Prints each include that
# points up and fails when there is one.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
layers=(app host control views measure display records pc)
rank() {
  local i
  for i in "${!layers[@]}"; do [[ ${layers[$i]} == "$1" ]] && { echo "$i"; return; }; done
  echo -1
}
bad=0
for folder in "${layers[@]}"; do
  own=$(rank "$folder")
  for file in "$folder"/*.cpp "$folder"/*.h; do
    [[ -e $file ]] || continue
    while IFS= read -r line; do
      number=${line%%:*}
      target=${line#*#include \"}
      target=${target%%/*}
      to=$(rank "$target")
      if (( to >= 0 && to < own )); then
        echo "$file:$number includes ${line#*#include } ($folder may not include $target)"
        bad=1
      fi
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]*/' "$file" || true)
  done
done
exit $bad
