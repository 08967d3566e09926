// The x87 unit's costs in host nanoseconds: arithmetic on registers already in the double form
// (the common case), the first use of an extended register (one conversion), the extended-float
// module's own operations, and the exact partial-remainder loop behind fmod.

#include <benchmark/benchmark.h>

#include "emulation/cpu/common/fpu.h"
#include "emulation/cpu/common/fpu_bits.h"

namespace {

void pushDouble(FPU& fpu, double value) {
    fpu.PREP_PUSH();
    fpu.FLD_F64(fpu_bits::doubleBits(value), fpu.STV(0));
}

FPU freshUnit() {
    FPU fpu;
    fpu.reset();
    fpu.FINIT();
    return fpu;
}

template <void (FPU::*operation)(U32, U32)>
void doubleForm(benchmark::State& state) {
    FPU fpu = freshUnit();
    pushDouble(fpu, 1.0000001);
    pushDouble(fpu, 3.0);
    for (auto _ : state)
        (fpu.*operation)(fpu.STV(0), fpu.STV(1));
    benchmark::DoNotOptimize(fpu.regs[fpu.STV(0)]);
}
BENCHMARK(doubleForm<&FPU::FADD>)->Name("doubleFormAdd");
BENCHMARK(doubleForm<&FPU::FDIV>)->Name("doubleFormDivide");

// Each iteration reloads an extended value, so every addition converts it first.
void extendedOperandAdd(benchmark::State& state) {
    FPU fpu = freshUnit();
    pushDouble(fpu, 2.0);
    fpu.PREP_PUSH();
    for (auto _ : state) {
        fpu.LD80(fpu.STV(0), 0xC000000000000001ull, 0x3FFF);
        fpu.FADD(fpu.STV(0), fpu.STV(1));
    }
    benchmark::DoNotOptimize(fpu.regs[fpu.STV(0)]);
}
BENCHMARK(extendedOperandAdd);

template <extFloat80_t (*operation)(extFloat80_t, extFloat80_t)>
void moduleBinary(benchmark::State& state) {
    extFloat80_t a = {0xB17217F7D1CF79ACull, 0x3FFE};
    extFloat80_t b = {0xC90FDAA22168C235ull, 0x4000};
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(operation(a, b));
    }
}
BENCHMARK(moduleBinary<extF80_add>)->Name("extF80_add");
BENCHMARK(moduleBinary<extF80_mul>)->Name("extF80_mul");
BENCHMARK(moduleBinary<extF80_div>)->Name("extF80_div");

void moduleSquareRoot(benchmark::State& state) {
    extFloat80_t a = {0xC90FDAA22168C235ull, 0x4000};
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(extF80_sqrt(a));
    }
}
BENCHMARK(moduleSquareRoot)->Name("extF80_sqrt");

// fmod(1e300, 7): about sixteen partial reductions until C2 clears.
void remainderLoop(benchmark::State& state) {
    for (auto _ : state) {
        FPU fpu = freshUnit();
        pushDouble(fpu, 7.0);
        pushDouble(fpu, 1e300);
        do
            fpu.FPREM(softfloat_round_minMag);
        while (fpu.SW() & FPU::SW_C2);
        benchmark::DoNotOptimize(fpu.regs[fpu.STV(0)]);
    }
}
BENCHMARK(remainderLoop);

}  // namespace

BENCHMARK_MAIN();
