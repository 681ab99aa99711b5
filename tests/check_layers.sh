#!/usr/bin/env bash
# The program's folders in their order, top first: a file may include its own
# folder and the folders below it, never one above. host/ is split the same
# way into rooms. The counter and the virtual PC know no Linux and no SDL:
# they include only the standard C++ and C headers. Prints each include that
# points up or leaves the standard, and each source file that sits outside
# every room, and fails when there is one.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
layers=(app host/run host/remote host/presenters host/inputs host/signal host/readings host/files control views measure display records pc)
portable=(control views measure display records pc)
# The C headers of the C++ standard library; every other name with a dot or
# a slash (<unistd.h>, <sys/stat.h>, <linux/fs.h>, <SDL2/SDL.h>) is the
# system's or a library's.
c_headers=" assert.h ctype.h errno.h fenv.h float.h inttypes.h limits.h locale.h math.h setjmp.h signal.h
  stdarg.h stddef.h stdint.h stdio.h stdlib.h string.h time.h uchar.h wchar.h wctype.h "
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
for folder in "${portable[@]}"; do
  for file in "$folder"/*.cpp "$folder"/*.h; do
    [[ -e $file ]] || continue
    while IFS= read -r line; do
      number=${line%%:*}
      header=${line#*include}
      header=${header#"${header%%[<\"]*}"}
      name=${header:1}
      name=${name%%[>\"]*}
      if [[ ${header:0:1} == '"' ]]; then
        [[ $name == SDL* ]] || continue
      elif [[ $name != *[./]* || $c_headers == *" $name "* ]]; then
        continue
      fi
      echo "$file:$number includes $header ($folder uses only standard headers: no Linux, no SDL)"
      bad=1
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' "$file" || true)
  done
done
exit $bad
