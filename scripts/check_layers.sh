#!/usr/bin/env bash
# Fails when a source file includes a header of a folder that its own folder may not use.
# Each folder below may use the folders named after it and, through them, everything they may
# use; a subfolder belongs to the longest folder of the table that holds it (vorn/playback/video
# is part of vorn/playback, platform/sdl of platform). Folders of no entry (tests, bench, fuzz,
# examples) sit on top and are not checked.
#
#   scripts/check_layers.sh [source folder]
set -euo pipefail
cd "${1:-$(dirname "$(readlink -f "$0")")/..}"

declare -A USES=(
  [include]=""
  [platform]="include"
  [core]="platform"
  [vorn/playback]="core"
  [vorn/playback/blit]="vorn/playback"
  [vorn/playback/output]="vorn/playback/blit"
  [vorn/compressor]="vorn/playback"
  [flimber]="vorn/playback"
  [media]="flimber vorn/compressor vorn/playback/blit"
  [programs/vornplay]="vorn/playback/output"
  [programs/jexvideo]="programs/vornplay"
)

# The folders each folder may reach, itself included.
declare -A REACH=()
reach() {
  local layer=$1 used
  [ -n "${REACH[$layer]+x}" ] && return
  REACH[$layer]=" $layer "
  for used in ${USES[$layer]}; do
    reach "$used"
    REACH[$layer]+="${REACH[$used]} "
  done
}
for layer in "${!USES[@]}"; do reach "$layer"; done

# The table's entry a path belongs to, or nothing.
layer_of() {
  local dir=${1%/*} best="" layer
  [ "$dir" = "$1" ] && dir=""
  for layer in "${!USES[@]}"; do
    if [[ "$dir" == "$layer" || "$dir" == "$layer"/* ]] && ((${#layer} > ${#best})); then
      best=$layer
    fi
  done
  printf '%s' "$best"
}

bad=0 checked=0
while IFS= read -r hit; do
  file=${hit%%:*}
  rest=${hit#*:}
  line=${rest%%:*}
  header=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"${rest#*:}")
  dir=$(dirname "$file")
  if [ -f "$dir/$header" ]; then
    target=$dir/$header
  elif [ -f "$header" ]; then
    target=$header
  elif [ -f "include/$header" ]; then
    target=include/$header
  else
    continue  # a system or library header
  fi
  target=$(realpath -m --relative-to=. "$target")
  from=$(layer_of "$file")
  to=$(layer_of "$target")
  [ -n "$from" ] && [ -n "$to" ] || continue
  checked=$((checked + 1))
  if [[ "${REACH[$from]}" != *" $to "* ]]; then
    printf '%s:%s: %s (%s) includes %s (%s), which it may not use\n' \
      "$file" "$line" "$file" "$from" "$target" "$to" >&2
    bad=1
  fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' \
           --include='*.c' --include='*.cpp' --include='*.h' \
           include platform core vorn flimber media programs)

if ((bad)); then
  echo "check_layers: includes run up the layers (see README, Layout)" >&2
  exit 1
fi
echo "check_layers: $checked includes between the layers' folders, none upward"
