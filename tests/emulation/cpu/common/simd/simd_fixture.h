/*
 * Runs the emulated helpers and the host's instructions on the same 128-bit values so that their
 * results can be compared bit for bit. Operands draws the values, toNative and fromNative carry
 * them between the guest and host types, and xmmEqual reports a mismatch with both values.
 * SimdTest maps the guest memory in SetUp, before a test body runs, and gives access to the
 * registers and to 16-byte operands in memory. The draws share one generator, so an added or
 * removed draw changes every value after it.
 */
#pragma once

// A CPU over real guest memory with one data page, and the values the comparisons with the
// host's SSE2 unit draw from: random lanes mixed with the edges that matter (zeros of both signs,
// infinities, quiet and signalling NaNs, denormals, saturation and sign bounds).

#include <gtest/gtest.h>
#include <immintrin.h>

#include <cstring>
#include <random>

#include "emulation/cpu/common/cpu.h"
#include "emulation/cpu/common/fpu_bits.h"
#include "support/testkernel/testkernel.h"

constexpr U32 DATA = 0x10000;

// Copying the bytes keeps every bit pattern, signalling NaNs included, and asks for no alignment
// of the XMM object.
inline __m128i toNative(const XMM& x) {
    __m128i v;
    std::memcpy(&v, &x, 16);
    return v;
}
inline XMM fromNative(__m128i v) {
    XMM x;
    std::memcpy(&x, &v, 16);
    return x;
}
inline XMM fromNative(__m128 v) { return fromNative(_mm_castps_si128(v)); }
inline XMM fromNative(__m128d v) { return fromNative(_mm_castpd_si128(v)); }
// Compares bits, not numbers: zeros of opposite sign differ, and a NaN equals only a NaN with the
// same payload.
inline bool sameBits(const XMM& a, const XMM& b) { return std::memcmp(&a, &b, 16) == 0; }

inline ::testing::AssertionResult xmmEqual(const XMM& expected, const XMM& actual) {
    if (sameBits(expected, actual)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << std::hex << "expected " << expected.uq[1] << ":" << expected.uq[0]
                                         << " got " << actual.uq[1] << ":" << actual.uq[0];
}

// The host's rounding conversions under a given MXCSR. Inline assembly, because the compiler
// does not order intrinsics against an MXCSR change; the host's MXCSR is put back inside. The
// result is early-clobbered: it is written before the last use of the memory operands.
#define SIMD_NATIVE_UNDER_MXCSR(name, instruction, Result, resultConstraint, Source)             \
    inline Result name(Source value, U32 mxcsr) {                                               \
        Result result;                                                                          \
        U32 saved;                                                                              \
        asm volatile("stmxcsr %[saved]\n\tldmxcsr %[mxcsr]\n\t" instruction                    \
                     " %[value], %[result]\n\tldmxcsr %[saved]"                                 \
                     : [result] resultConstraint(result), [saved] "+m"(saved)                    \
                     : [value] "x"(value), [mxcsr] "m"(mxcsr));                                 \
        return result;                                                                          \
    }
// The packed forms return an XMM register, the scalar forms a 32-bit general register. A NaN or an
// out-of-range value gives 0x80000000 in the lane or register concerned, provided the invalid
// exception is masked in the given MXCSR.
SIMD_NATIVE_UNDER_MXCSR(hostCvtpd2dq, "cvtpd2dq", __m128i, "=&x", __m128d)
SIMD_NATIVE_UNDER_MXCSR(hostCvtps2dq, "cvtps2dq", __m128i, "=&x", __m128)
SIMD_NATIVE_UNDER_MXCSR(hostCvtsd2si, "cvtsd2si", int, "=&r", __m128d)
SIMD_NATIVE_UNDER_MXCSR(hostCvtss2si, "cvtss2si", int, "=&r", __m128)
#undef SIMD_NATIVE_UNDER_MXCSR

class Operands {
public:
    explicit Operands(U64 seed) : random(seed) {}

    U32 single() {
        static const U32 edges[] = {0x00000000, 0x80000000, 0x3F800000, 0xBF800000, 0x7F800000, 0xFF800000,
                                    0x7FC00000, 0xFFC00001, 0x7FA00000, 0xFF812345, 0x00000001, 0x807FFFFF,
                                    0x7F7FFFFF, 0x00800000, 0x40200000, 0xC0200000, 0x4F000000, 0xCF000000,
                                    0x4EFFFFFF, 0x3F000000, 0x40400000, 0x4B7FFFFF};
        return pick(edges, std::size(edges), [this] {
            // Mostly numbers of moderate size, so arithmetic and conversions see ordinary values.
            float f = std::uniform_real_distribution<float>(-3e9f, 3e9f)(random);
            // Half of these values come from the narrow range, where fractions matter. The wide
            // range reaches past 2^31, so roughly a quarter of its values overflow a 32-bit
            // integer.
            if (random() & 1) f = std::uniform_real_distribution<float>(-100.f, 100.f)(random);
            U32 bits;
            std::memcpy(&bits, &f, 4);
            // One value in eight is replaced by raw random bits, which can form any encoding. With
            // the edges taking a third of all draws, that is one draw in twelve overall.
            return (random() & 7) ? bits : static_cast<U32>(random());
        });
    }

    U64 doubleBits() {
        static const U64 edges[] = {0, 0x8000000000000000ull, 0x3FF0000000000000ull, 0xBFF0000000000000ull,
                                    0x7FF0000000000000ull, 0xFFF0000000000000ull, 0x7FF8000000000000ull,
                                    0xFFF8000000000001ull, 0x7FF4000000000000ull, 0x0000000000000001ull,
                                    0x800FFFFFFFFFFFFFull, 0x7FEFFFFFFFFFFFFFull, 0x4004000000000000ull,
                                    0xC004000000000000ull, 0x41DFFFFFFFD9999Aull, 0x41DFFFFFFFE66666ull,
                                    0x41E0000000000000ull, 0xC1E0000000000000ull, 0xC1E00000001CCCCDull,
                                    0x400C000000000000ull, 0x7E37E43C8800759Cull};
        return pick(edges, std::size(edges), [this] {
            double d = std::uniform_real_distribution<double>(-3e9, 3e9)(random);
            if (random() & 1) d = std::uniform_real_distribution<double>(-100., 100.)(random);
            // The same mix as for singles, with the generator's full 64 bits as the raw encoding.
            return (random() & 7) ? fpu_bits::doubleBits(d) : random();
        });
    }

    U16 word() {
        static const U16 edges[] = {0, 1, 0x7FFF, 0x8000, 0xFFFF, 0x00FF, 0xFF00, 0x0100, 0xFF80, 0x007F};
        return pick(edges, std::size(edges), [this] { return static_cast<U16>(random()); });
    }

    XMM singles() {
        XMM x;
        for (U32& lane : x.ud) lane = single();
        return x;
    }
    XMM doubles() {
        XMM x;
        for (U64& lane : x.uq) lane = doubleBits();
        return x;
    }
    XMM integers() {
        XMM x;
        for (U16& lane : x.uw) lane = word();
        // A quarter of the vectors are overwritten with random bytes, which drops the word edges
        // just drawn.
        if ((random() & 3) == 0) {
            for (U8& b : x.ub) b = static_cast<U8>(random());
        }
        return x;
    }
    // A shift count: small, at and beyond the lane widths, and with high bits set.
    U64 count() {
        static const U64 counts[] = {0, 1, 3, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 200,
                                     0x100000000ull, 0x8000000000000000ull, 0xFFFFFFFFFFFFFFFFull};
        // Counts come from the table alone, so each run of draws stays on the listed boundaries.
        return counts[random() % std::size(counts)];
    }

    // Yields 64 bits per call; the narrower draws keep the low ones. Public, so a test can draw
    // from the same sequence.
    std::mt19937_64 random;

private:
    template <typename T, typename F>
    T pick(const T* edges, size_t n, F&& other) {
        // The fallback is a callable, so it consumes random numbers only when no edge is chosen.
        return (random() % 3 == 0) ? edges[random() % n] : other();
    }
};

class SimdTest : public ::testing::Test {
protected:
    // Two pages of 4 KiB, ending at DATA + 0x2000. The tests that provoke faults rely on nothing
    // being mapped right after them.
    void SetUp() override { kernel.map(DATA, 0x2000, PAGE_READ | PAGE_WRITE); }

    void put(U32 address, const XMM& x) {
        memory->writeq(address, x.uq[0]);
        memory->writeq(address + 8, x.uq[1]);
    }
    XMM get(U32 address) {
        XMM x;
        x.uq[0] = memory->readq(address);
        x.uq[1] = memory->readq(address + 8);
        return x;
    }
    // Register n is the significand of physical register n, whatever TOP says. Writing through the
    // reference changes only those 64 bits and leaves the tags and the MMX mode alone.
    U64& mmx(U32 n) { return cpu.fpu.regs80[n].significand; }

    TestKernel kernel;
    // Members are initialized in declaration order, so the kernel has to stay ahead of the two
    // members that read from it.
    CPU& cpu = *kernel.cpu;
    KMemory* memory = kernel.memory;
};
