#!/usr/bin/env bash
# The demo: makes a short movie with the compressor and plays it with vornplay, with sound.
# In a window when a display exists, and then the front end opens on the movie's folder;
# without one, through SDL's dummy video and audio drivers as fast as it goes ("/F"), printing
# the playback summary ("/S").
set -euo pipefail
build=${1:-build}
player="$build/bin/vornplay"
frontend="$build/bin/jexvideo"
maker="$build/examples/make_demo_movie"
out="$build/demo"
mkdir -p "$out"
movie="$out/demo.vrn"

echo "== making $movie" >&2
"$maker" "$movie"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ "${SDL_VIDEODRIVER:-}" != dummy ]; then
  echo "== playing $movie in a window (Space pauses, Enter steps, . skips, Esc quits)" >&2
  status=0
  "$player" "$movie" /S || status=$?
  echo "== the front end on $out (select the movie and press Play; close it to end the demo)" >&2
  "$frontend" "$out" || true
else
  echo "== no display: playing $movie through SDL's dummy video and audio drivers" >&2
  status=0
  SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$player" "$movie" /F /S || status=$?
fi
echo "(vornplay exit $status)" >&2
exit "$status"
