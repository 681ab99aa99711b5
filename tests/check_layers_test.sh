#!/usr/bin/env bash
# check_layers.sh on a small tree of its own: each planted include must fail
# it, the tree without a plant must pass.
set -uo pipefail
check=$(readlink -f "$(dirname "$0")/check_layers.sh")
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree"/{app,control,pc,host/run,host/inputs}
printf '#include <cstdio>\n#include <math.h>\n#include "pc/clock.h"\n' >"$tree/pc/clean.cpp"
printf '#include "host/inputs/x.h"\n#include <unistd.h>\n' >"$tree/host/run/clean.cpp"
bash "$check" "$tree" >/dev/null || { echo "the clean tree fails"; exit 1; }
failed=0
while IFS='|' read -r file plant; do
  cp "$tree/$file" "$tree/$file.saved" 2>/dev/null || : >"$tree/$file.saved"
  echo "#include $plant" >>"$tree/$file"
  if bash "$check" "$tree" >/dev/null; then echo "not caught: $plant in $file"; failed=1; fi
  mv "$tree/$file.saved" "$tree/$file"
  [[ -s $tree/$file ]] || rm -f "$tree/$file"
done <<'PLANTS'
pc/clean.cpp|<sys/stat.h>
pc/clean.cpp|<unistd.h>
pc/clean.cpp|<fcntl.h>
pc/clean.cpp|<linux/fs.h>
pc/clean.cpp|<termios.h>
pc/clean.cpp|<SDL2/SDL.h>
pc/clean.cpp|"SDL.h"
control/new.h|<sys/ioctl.h>
pc/clean.cpp|"control/main_program.h"
host/inputs/new.cpp|"host/run/session.h"
PLANTS
exit $failed
