#!/usr/bin/env bash
# Prints, for each benchmark program, the median processor time (user plus system) natively and
# under zembrel-run over several runs, and their ratio. Processor time rather than wall time, so
# that other work on the machine disturbs the figures less.
# usage: bench/interpreter/run.sh BUILD_DIR [RUNS]
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR [RUNS]}
runs=${2:-5}
runner="$build/tools/zembrel-run/zembrel-run"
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

printf '%-8s %10s %12s %8s\n' program native zembrel-run ratio
for program in sieve bubble calls hash; do
    binary="$build/guest/bench_$program"
    set +e
    "$binary"; expected=$?
    "$runner" "$binary"; actual=$?
    set -e
    if [ "$expected" != "$actual" ]; then
        echo "$program: exit status $actual under zembrel-run, $expected natively" >&2
        exit 1
    fi
    native=$(median "$binary")
    emulated=$(median "$runner" "$binary")
    printf '%-8s %9.3fs %11.3fs %7.1fx\n' "$program" "$native" "$emulated" "$(echo "$emulated / $native" | bc -l)"
done
