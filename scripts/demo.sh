#!/usr/bin/env bash
# The demo: the player's help, then what it says about a file that is not there.
set -uo pipefail
build=${1:-build}
player="$build/vorn/vornplay"
echo "== vornplay /?" >&2
"$player" /?
echo "(exit $?)" >&2
echo "== vornplay missing.vrn" >&2
"$player" missing.vrn
echo "(exit $?)" >&2
exit 0
