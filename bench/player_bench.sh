#!/usr/bin/env bash
# Measures vornplay playing a ten-second 1080p30 movie with sound: CPU seconds per second of
# video (the player's own process) and peak resident memory, each beside its target:
#   - under SDL's dummy drivers, with the default surface style and with /B2 (memory bitmap);
#   - on an X server without GPU acceleration (Xvfb, whose OpenGL is Mesa's software
#     rasterizer), where the player draws with SDL's software renderer; and, for comparison
#     only, with SDL's OpenGL renderer asked for by name (what SDL itself would pick there).
# Each row runs RUNS times (default 5) and prints the median and the range; the load average
# of the machine is printed before and after, since the machine may be shared.
# Usage: bench/player_bench.sh [BUILD_DIR]   (default build-release, configured if missing)
#        RUNS=3 bench/player_bench.sh build-rel
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")/.."

build=${1:-build-release}
runs=${RUNS:-5}
seconds=10
if [[ ! -f $build/build.ninja ]]; then
  cmake -S . -B "$build" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release -DJEX_BENCH=ON >/dev/null
fi
cmake --build "$build" -j4 --target vornplay player_bench_movie >/dev/null
command -v /usr/bin/time >/dev/null || { echo "GNU time (/usr/bin/time) is missing: apt-get install time" >&2; exit 1; }

work=$(mktemp -d)
xserver=
cleanup() {
  [[ -n $xserver ]] && kill "$xserver" 2>/dev/null && wait "$xserver" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# Making the movie takes minutes: it is kept beside the maker and made again when the maker changes.
movie=$build/bench/player_bench_1080p30.vrn
if [[ ! -s $movie || $build/bench/player_bench_movie -nt $movie ]]; then
  echo "making $movie" >&2
  "$build/bench/player_bench_movie" "$movie.part" "$seconds" >/dev/null
  mv "$movie.part" "$movie"
fi

# One play; prints "cpu_seconds_per_second peak_rss_kib".
play() {
  local log=$work/time.log
  env "$@" /usr/bin/time -v -o "$log" "$build/bin/vornplay" "$movie" $switches >/dev/null 2>&1 || true
  awk -F': ' -v n="$seconds" '/User time/ {u = $2} /System time/ {s = $2} /Maximum resident/ {r = $2}
    END {printf "%.4f %d\n", (u + s) / n, r}' "$log"
}

# label, target (% of a core, "-" for none), then the environment of the runs; $switches set by the caller.
row() {
  local label=$1 target=$2
  shift 2
  local i results=()
  for ((i = 0; i < runs; i++)); do results+=("$(play "$@")"); done
  printf '%s\n' "${results[@]}" | sort -n | awk -v l="$label" -v t="$target" '
    {cpu[NR] = $1; if ($2 > rss) rss = $2}
    END {
      med = NR % 2 ? cpu[(NR + 1) / 2] : (cpu[NR / 2] + cpu[NR / 2 + 1]) / 2
      verdict = t == "-" ? "(no target)" : (med * 100 <= t ? "met" : "MISSED")
      tt = t == "-" ? "" : sprintf("target <= %d%%", t)
      printf "%-30s CPU median %5.1f%% of a core (range %.1f-%.1f%%, %d runs)  %-15s %-11s peak RSS %.1f MiB\n",
             l, med * 100, cpu[1] * 100, cpu[NR] * 100, NR, tt, verdict, rss / 1024
    }'
}

# An X server of its own: it picks a free display itself (no race with other servers).
start_xvfb() {
  command -v Xvfb >/dev/null || return 1
  local f=$work/display
  Xvfb -displayfd 3 -nolisten tcp -ac -screen 0 2560x1440x24 3>"$f" 2>/dev/null &
  xserver=$!
  local i
  for ((i = 0; i < 100; i++)); do [[ -s $f ]] && break; sleep 0.1; done
  [[ -s $f ]] || return 1
  display=:$(head -n1 "$f")
}

echo "vornplay, ${seconds} s of 1920x1080 at 30 frames/s with sound; $(nproc) cores, load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "-- SDL dummy drivers"
switches="" row "default style" 20 SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
switches="/B2" row "/B2" 30 SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
if start_xvfb; then
  echo "-- Xvfb (no GPU: OpenGL is Mesa's software rasterizer)"
  x=(DISPLAY="$display" SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy)
  switches="" row "default style, renderer chosen" 35 "${x[@]}"
  # About 1.5 cores a run: fewer runs.
  runs=$(( runs < 2 ? runs : 2 )) switches="" row "default style, OpenGL asked" - "${x[@]}" SDL_RENDER_DRIVER=opengl
else
  echo "-- Xvfb: not available, rows skipped"
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
