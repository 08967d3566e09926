#!/usr/bin/env bash
# How late interval-timer alarms arrive through the emulator's main loop: twenty SIGALRMs of a
# 50 ms interval timer (1,000 ms nominal), run RUNS times under zembrel. Prints each run's time
# and the median. The tests check only that they arrive and never early; this is the figure.
# usage: bench/timers/run.sh BUILD_DIR [RUNS]
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR [RUNS]}
runs=${2:-5}
build=$(cd "$build" && pwd)
cmake --build "$build" --target zembrel guest_kernel_intervalalarms >/dev/null
home=$(mktemp -d /tmp/zembrel-bench-timers-XXXXXX)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/root/bin"
cp "$build/guest/kernel_intervalalarms" "$home/root/bin/intervalalarms"
times=()
for ((i = 0; i < runs; i++)); do
  out=$(cd "$home" && HOME=$home XDG_DATA_HOME=$home/.local/share SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
        "$build/tools/zembrel/zembrel" -novideo -nosound -root "$home/root" /bin/intervalalarms </dev/null 2>&1)
  ms=$(sed -n 's/^elapsed ms //p' <<<"$out")
  [[ -n $ms ]] || { echo "no elapsed time in the output:" >&2; echo "$out" >&2; exit 1; }
  echo "run $((i + 1)): $ms ms"
  times+=("$ms")
done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}')
echo "median $median ms for 1000 ms of alarms"
