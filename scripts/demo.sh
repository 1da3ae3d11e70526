#!/usr/bin/env bash
# The demo: shows the player's help until there is a movie to play.
set -euo pipefail
build=${1:-build}
"$build/vornplay" /? || true
