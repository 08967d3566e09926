#!/usr/bin/env bash
# Prints, for each benchmark program, the median processor time (user plus system) natively,
# under zembrel-run and under qemu-i386 (when installed) over several runs, and the ratios to
# native. Processor time rather than wall time, so that other work on the machine disturbs the
# figures less.
# usage: bench/interpreter/run.sh BUILD_DIR [RUNS]
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR [RUNS]}
runs=${2:-5}
runner="$build/tools/zembrel-run/zembrel-run"
qemu=$(command -v qemu-i386 || true)
cmake --build "$build" --target zembrel-run guest_bench_sieve guest_bench_bubble guest_bench_calls guest_bench_hash >/dev/null

# Median of the runs' processor times in seconds, from the children's resource usage (finer than
# the 10 ms of time(1)).
median() {
    python3 - "$runs" "$@" <<'PY'
import resource, statistics, subprocess, sys
runs, command = int(sys.argv[1]), sys.argv[2:]
times = []
for _ in range(runs):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    times.append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
print(statistics.median(times))
PY
}

# Exit status of a command, without ending the script.
status() {
    set +e
    "$@" >/dev/null 2>&1
    local result=$?
    set -e
    echo "$result"
}

[ -n "$qemu" ] || echo "qemu-i386 is not installed: its column stays empty (apt-get install qemu-user)"
printf '%-8s %10s %12s %10s %9s %9s\n' program native zembrel-run qemu-i386 z/native q/native
for program in sieve bubble calls hash; do
    binary="$build/guest/bench_$program"
    expected=$(status "$binary")
    actual=$(status "$runner" "$binary")
    if [ "$expected" != "$actual" ]; then
        echo "$program: exit status $actual under zembrel-run, $expected natively" >&2
        exit 1
    fi
    native=$(median "$binary")
    emulated=$(median "$runner" "$binary")
    qemuText=-
    qemuRatio=-
    if [ -n "$qemu" ]; then
        byQemu=$(median "$qemu" "$binary")
        qemuText=$(printf '%.3fs' "$byQemu")
        qemuRatio=$(printf '%.1fx' "$(echo "$byQemu / $native" | bc -l)")
    fi
    printf '%-8s %9.3fs %11.3fs %10s %8.1fx %9s\n' "$program" "$native" "$emulated" "$qemuText" \
        "$(echo "$emulated / $native" | bc -l)" "$qemuRatio"
done
