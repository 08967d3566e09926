// Locked read-modify-writes in host nanoseconds per instruction: the lock-free path of aligned
// operands (one page lookup, one host atomic) against the lockMutex path of misaligned ones and
// against the plain unlocked helper.

#include <benchmark/benchmark.h>

#include "emulation/cpu/common/integer_helpers.h"
#include "emulation/cpu/common/lock_helpers.h"
#include "support/testkernel/testcpu.h"
#include "support/testkernel/testkernel.h"

TEST_CPU_ALLOCATOR

namespace {

constexpr U32 BASE = 0x08000000;

struct Machine {
    Machine() {
        kernel.map(BASE, 0x2000, PAGE_READ | PAGE_WRITE);
        kernel.memory->writed(BASE, 0);
        kernel.memory->writed(BASE + 0x1000, 0);
        kernel.cpu->reg[1] = 1;
    }
    TestKernel kernel;
};

void lockedAdd(benchmark::State& state, U32 address) {
    Machine m;
    for (auto _ : state) {
        common_adde32r32_lock(m.kernel.cpu, address, 1);
    }
    benchmark::DoNotOptimize(m.kernel.memory->readd(address));
}

void lockedAddAligned(benchmark::State& state) {
    lockedAdd(state, BASE + 0x40);
}
BENCHMARK(lockedAddAligned);

void lockedAddMisaligned(benchmark::State& state) {
    lockedAdd(state, BASE + 0x42);
}
BENCHMARK(lockedAddMisaligned);

void lockedExchangeAddAligned(benchmark::State& state) {
    Machine m;
    for (auto _ : state) {
        common_xaddr32e32_lock(m.kernel.cpu, BASE + 0x40, 1);
    }
}
BENCHMARK(lockedExchangeAddAligned);

void lockedCompareExchange8BAligned(benchmark::State& state) {
    Machine m;
    for (auto _ : state) {
        common_cmpxchg8b_lock(m.kernel.cpu, BASE + 0x80);
    }
}
BENCHMARK(lockedCompareExchange8BAligned);

// The unlocked compare-exchange through the ordinary reader and writer, for comparison.
void unlockedCompareExchange(benchmark::State& state) {
    Machine m;
    for (auto _ : state) {
        common_cmpxchge32r32(m.kernel.cpu, BASE + 0x40, 1);
    }
}
BENCHMARK(unlockedCompareExchange);

}  // namespace

BENCHMARK_MAIN();
