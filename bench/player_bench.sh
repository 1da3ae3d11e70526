#!/usr/bin/env bash
# Measures vornplay playing a ten-second 1080p30 movie with sound under SDL's dummy drivers:
# CPU seconds per second of video and peak resident memory, with the default surface style
# and with /B2 (memory bitmap), each beside its target.
# Usage: bench/player_bench.sh [BUILD_DIR]   (default build-release, configured if missing)
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")/.."

build=${1:-build-release}
seconds=10
if [[ ! -f $build/build.ninja ]]; then
  cmake -S . -B "$build" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release -DJEX_BENCH=ON >/dev/null
fi
cmake --build "$build" -j8 --target vornplay player_bench_movie >/dev/null
command -v /usr/bin/time >/dev/null || { echo "GNU time (/usr/bin/time) is missing: apt-get install time" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Making the movie takes minutes: it is kept beside the maker and made again when the maker changes.
movie=$build/bench/player_bench_1080p30.vrn
if [[ ! -s $movie || $build/bench/player_bench_movie -nt $movie ]]; then
  echo "making $movie" >&2
  "$build/bench/player_bench_movie" "$movie.part" "$seconds" >/dev/null
  mv "$movie.part" "$movie"
fi

# style label, extra switches, CPU target (% of a core)
run() {
  local label=$1 switch=$2 target=$3 log=$work/time.log
  SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy /usr/bin/time -v -o "$log" \
    "$build/bin/vornplay" "$movie" $switch >/dev/null 2>&1 || true
  local user sys rss wall
  user=$(awk -F': ' '/User time/ {print $2}' "$log")
  sys=$(awk -F': ' '/System time/ {print $2}' "$log")
  rss=$(awk -F': ' '/Maximum resident/ {print $2}' "$log")
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$log")
  awk -v u="$user" -v s="$sys" -v r="$rss" -v w="$wall" -v n="$seconds" -v t="$target" -v l="$label" 'BEGIN {
    cpu = (u + s) / n
    printf "%-14s CPU %.3f s per s of video (%4.1f%% of a core, target <= %d%%) %s  peak RSS %.1f MiB  wall %s\n",
           l, cpu, cpu * 100, t, (cpu * 100 <= t ? "met" : "MISSED"), r / 1024, w
  }'
}

echo "vornplay, ${seconds} s of 1920x1080 at 30 frames/s with sound, SDL dummy drivers"
run "default style" "" 20
run "/B2" "/B2" 30
