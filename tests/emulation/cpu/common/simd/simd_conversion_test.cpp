// Conversions to integers under every MXCSR rounding mode against the host's instructions run
// under the same MXCSR, and the compares that write EFLAGS against the host's flags.

#include "emulation/cpu/common/mmx.h"
#include "emulation/cpu/common/sse.h"
#include "emulation/cpu/common/sse2.h"
#include "simd_fixture.h"

namespace {

constexpr U32 ROUNDS = 400;
// The address is odd, so each memory form below reads an unaligned operand. The 16 bytes end at
// DATA + 0x47, well inside the mapped range.
constexpr U32 ADDRESS = DATA + 0x37;

class SimdConversions : public SimdTest {
protected:
    // 0x1F80 masks all six SIMD exceptions. The masks matter on the host too: NaN and out-of-range
    // operands would trap there once this value is loaded. The rounding control sits in bits 13
    // and 14: 0 is nearest with ties to even, 1 down, 2 up, 3 toward zero. So rc 3 gives 0x7F80.
    static U32 mxcsrFor(U32 rc) { return 0x1F80 | (rc << 13); }
};

TEST_F(SimdConversions, DoublesToIntegersUnderEveryRoundingMode) {
    Operands operands(0xC0417001);
    for (U32 rc = 0; rc < 4; rc++) {
        cpu.mxcsr = mxcsrFor(rc);
        for (U32 i = 0; i < ROUNDS; i++) {
            XMM s = operands.doubles();
            __m128d v = _mm_castsi128_pd(toNative(s));
            XMM rounded = fromNative(hostCvtpd2dq(v, mxcsrFor(rc)));
            // Truncation ignores the rounding control, so the plain intrinsics serve as the
            // reference for every rc. Only the rounding forms need the host functions that load
            // MXCSR.
            XMM truncated = fromNative(_mm_cvttpd_epi32(v));
            U32 scalar = static_cast<U32>(hostCvtsd2si(v, mxcsrFor(rc)));
            U32 scalarTruncated = static_cast<U32>(_mm_cvttsd_si32(v));

            cpu.xmm[2] = s;
            // The destination starts with unrelated bits because the instruction writes two
            // integers and zeroes the upper half. Leftovers in lanes 2 and 3 would show up in the
            // comparison.
            cpu.xmm[1] = operands.integers();
            common_cvtpd2dqXmmXmm(&cpu, 1, 2);
            EXPECT_TRUE(xmmEqual(rounded, cpu.xmm[1])) << "cvtpd2dq rc " << rc;
            put(ADDRESS, s);
            cpu.xmm[1] = operands.integers();
            common_cvttpd2dqXmmE128(&cpu, 1, ADDRESS);
            EXPECT_TRUE(xmmEqual(truncated, cpu.xmm[1])) << "cvttpd2dq rc " << rc;
            // The MMX forms produce the same two integers as the XMM form, so the low quadword of
            // the XMM result is their expected value.
            common_cvtpd2piMmxE128(&cpu, 3, ADDRESS);
            EXPECT_EQ(mmx(3), rounded.uq[0]);
            common_cvttpd2piMmxXmm(&cpu, 4, 2);
            EXPECT_EQ(mmx(4), truncated.uq[0]);
            common_cvtsd2siR32Xmm(&cpu, 0, 2);
            EXPECT_EQ(cpu.reg[0], scalar) << std::hex << s.uq[0] << " rc " << rc;
            common_cvttsd2siR32E64(&cpu, 1, ADDRESS);
            EXPECT_EQ(cpu.reg[1], scalarTruncated) << std::hex << s.uq[0];
            // The shared rounding function is also called directly, with the guest's MXCSR, and
            // must agree with the host's scalar result.
            EXPECT_EQ(commonSse2RoundToI32(cpu.mxcsr, s.f64[0]), scalar);
        }
    }
}

TEST_F(SimdConversions, SinglesToIntegersUnderEveryRoundingMode) {
    Operands operands(0xC0417002);
    for (U32 rc = 0; rc < 4; rc++) {
        cpu.mxcsr = mxcsrFor(rc);
        for (U32 i = 0; i < ROUNDS; i++) {
            XMM s = operands.singles();
            __m128 v = _mm_castsi128_ps(toNative(s));
            XMM rounded = fromNative(hostCvtps2dq(v, mxcsrFor(rc)));
            XMM truncated = fromNative(_mm_cvttps_epi32(v));
            U32 scalar = static_cast<U32>(hostCvtss2si(v, mxcsrFor(rc)));
            U32 scalarTruncated = static_cast<U32>(_mm_cvttss_si32(v));

            cpu.xmm[2] = s;
            // All four lanes are written here, so the destination needs no refill between the
            // register form and the memory form.
            common_cvtps2dqXmmXmm(&cpu, 1, 2);
            EXPECT_TRUE(xmmEqual(rounded, cpu.xmm[1])) << "cvtps2dq rc " << rc;
            put(ADDRESS, s);
            common_cvttps2dqXmmE128(&cpu, 1, ADDRESS);
            EXPECT_TRUE(xmmEqual(truncated, cpu.xmm[1])) << "cvttps2dq rc " << rc;
            common_cvtps2piMmxXmm(&cpu, 3, 2);
            EXPECT_EQ(mmx(3), rounded.uq[0]);
            common_cvttps2piMmxE64(&cpu, 4, ADDRESS);
            EXPECT_EQ(mmx(4), truncated.uq[0]);
            // This form reads four bytes, which are lane 0 of the vector stored at ADDRESS.
            common_cvtss2siR32E32(&cpu, 0, ADDRESS);
            EXPECT_EQ(cpu.reg[0], scalar) << std::hex << s.ud[0] << " rc " << rc;
            common_cvttss2siR32Xmm(&cpu, 1, 2);
            EXPECT_EQ(cpu.reg[1], scalarTruncated) << std::hex << s.ud[0];
            EXPECT_EQ(commonSseRoundF32ToI32(s.ud[0], cpu.mxcsr), scalar);
        }
    }
}

// Conversions to floating point round to nearest whatever MXCSR says.
TEST_F(SimdConversions, IntegersToFloatingPointIgnoreTheRoundingControl) {
    Operands operands(0xC0417003);
    // The guest asks for truncation while the host intrinsics run under the default rounding to
    // nearest, so a helper that followed cpu.mxcsr would differ. For example, 16777219 lies midway
    // between two singles: nearest-even gives 16777220, truncation 16777218. Conversions to double
    // are exact for every 32-bit integer.
    cpu.mxcsr = mxcsrFor(3);
    for (U32 i = 0; i < ROUNDS; i++) {
        XMM s = operands.integers();
        XMM d = operands.singles();
        XMM singles = fromNative(_mm_cvtepi32_ps(toNative(s)));
        XMM pairToSingles = fromNative(_mm_cvtpi32_ps(_mm_castsi128_ps(toNative(d)), _mm_cvtsi64_m64(static_cast<long long>(s.uq[0]))));
        // The intrinsic above used an MMX register, which marks the host's x87 registers as
        // occupied. They are released before any x87 code can run.
        _mm_empty();
        XMM scalarSingle = fromNative(_mm_cvtsi32_ss(_mm_castsi128_ps(toNative(d)), static_cast<int>(s.ud[0])));
        XMM scalarDouble = fromNative(_mm_cvtsi32_sd(_mm_castsi128_pd(toNative(d)), static_cast<int>(s.ud[0])));
        XMM pairToDoubles = fromNative(_mm_cvtepi32_pd(toNative(s)));

        cpu.xmm[2] = s;
        common_cvtdq2psXmmXmm(&cpu, 1, 2);
        EXPECT_TRUE(xmmEqual(singles, cpu.xmm[1]));
        mmx(5) = s.uq[0];
        // The destination is reloaded with d before each form that writes only part of it, so the
        // lanes it must keep are compared as well.
        cpu.xmm[1] = d;
        common_cvtpi2psXmmMmx(&cpu, 1, 5);
        EXPECT_TRUE(xmmEqual(pairToSingles, cpu.xmm[1]));
        cpu.xmm[1] = d;
        // The later memory forms reuse this quadword: CVTSI2SD reads its low four bytes, CVTPI2PD
        // all eight.
        memory->writeq(ADDRESS, s.uq[0]);
        common_cvtpi2psXmmE64(&cpu, 1, ADDRESS);
        EXPECT_TRUE(xmmEqual(pairToSingles, cpu.xmm[1]));
        cpu.xmm[1] = d;
        cpu.reg[6] = s.ud[0];
        common_cvtsi2ssXmmR32(&cpu, 1, 6);
        EXPECT_TRUE(xmmEqual(scalarSingle, cpu.xmm[1]));
        cpu.xmm[1] = d;
        common_cvtsi2sdXmmE32(&cpu, 1, ADDRESS);
        EXPECT_TRUE(xmmEqual(scalarDouble, cpu.xmm[1]));
        common_cvtpi2pdXmmMmx(&cpu, 1, 5);
        EXPECT_TRUE(xmmEqual(pairToDoubles, cpu.xmm[1]));
        common_cvtpi2pdXmmE64(&cpu, 1, ADDRESS);
        EXPECT_TRUE(xmmEqual(pairToDoubles, cpu.xmm[1]));
    }
}

TEST_F(SimdConversions, EdgeValuesOfTheRoundingConversions) {
    struct Case {
        double value;
        U32 rc;
        U32 rounded;
    };
    // The range check applies to the rounded value. 2147483647.4 rounds to the largest integer and
    // fits, while 2147483647.6 rounds to 2^31 and yields 0x80000000, the result for anything out
    // of range. For -2147483648.4 the same bits are the true answer under rc 0, 2 and 3, since
    // each of them rounds to -2^31.
    const Case cases[] = {
        {2.5, 0, 2}, {3.5, 0, 4}, {-2.5, 0, static_cast<U32>(-2)}, {2.5, 1, 2}, {-2.5, 1, static_cast<U32>(-3)},
        {2.5, 2, 3}, {-2.5, 3, static_cast<U32>(-2)}, {2147483647.4, 0, 2147483647u},
        {2147483647.6, 0, 0x80000000u}, {-2147483648.4, 0, 0x80000000u}, {-2147483648.4, 2, 0x80000000u},
        {-2147483648.4, 3, 0x80000000u}, {3e9, 0, 0x80000000u}, {-0.0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(commonSse2RoundToI32(mxcsrFor(c.rc), c.value), c.rounded) << c.value << " rc " << c.rc;
    }
    // Truncation comes before the range check as well: the fraction .9 is dropped on both sides,
    // leaving the largest and the smallest integer, both in range.
    cpu.xmm[0].f64[0] = 2147483647.9;
    common_cvttsd2siR32Xmm(&cpu, 0, 0);
    EXPECT_EQ(cpu.reg[0], 2147483647u);
    cpu.xmm[0].f64[0] = -2147483648.9;
    common_cvttsd2siR32Xmm(&cpu, 0, 0);
    EXPECT_EQ(cpu.reg[0], 0x80000000u);
    cpu.xmm[0].f32[0] = 2147483520.0f;  // the largest single below 2^31
    common_cvttss2siR32Xmm(&cpu, 0, 0);
    EXPECT_EQ(cpu.reg[0], 2147483520u);
}

// COMISS, COMISD and their unordered twins against the host's flags.
TEST_F(SimdConversions, CompareFlagsMatchTheHost) {
    Operands operands(0xC0417004);
    for (U32 i = 0; i < ROUNDS; i++) {
        XMM a = operands.singles();
        XMM b = operands.singles();
        // Random pairs are seldom equal, so every fifth pair is made identical to reach the equal
        // result, or the unordered one when the value is a NaN.
        if (i % 5 == 0) b = a;
        U64 host;
        __m128 va = _mm_castsi128_ps(toNative(a));
        __m128 vb = _mm_castsi128_ps(toNative(b));
        // In this operand order a is compared with b. Unordered sets ZF, PF and CF, less sets CF,
        // equal sets ZF, greater sets none. COMISS and UCOMISS differ only in which NaNs signal
        // invalid, so one host instruction gives the flags for both helpers.
        asm("ucomiss %2, %1\n\tpushfq\n\tpopq %0" : "=r"(host) : "x"(va), "x"(vb) : "cc");
        cpu.flags = 0x8D5 | 0x200;  // stale arithmetic flags are replaced
        cpu.lazyFlagsIndex = 0;
        cpu.xmm[1] = a;
        cpu.xmm[2] = b;
        common_comissXmmXmm(&cpu, 1, 2);
        // 0x8D5 covers OF, SF, ZF, AF, PF and CF. Bit 0x200 lies outside it and has to survive the
        // compare.
        EXPECT_EQ(cpu.flags, (host & 0x8D5) | 0x200) << std::hex << a.ud[0] << " " << b.ud[0];
        memory->writed(ADDRESS, b.ud[0]);
        common_ucomissXmmE32(&cpu, 1, ADDRESS);
        EXPECT_EQ(cpu.flags, (host & 0x8D5) | 0x200);

        XMM c = operands.doubles();
        XMM d = operands.doubles();
        if (i % 5 == 0) d = c;
        __m128d vc = _mm_castsi128_pd(toNative(c));
        __m128d vd = _mm_castsi128_pd(toNative(d));
        asm("comisd %2, %1\n\tpushfq\n\tpopq %0" : "=r"(host) : "x"(vc), "x"(vd) : "cc");
        cpu.xmm[1] = c;
        cpu.xmm[2] = d;
        common_ucomisdXmmXmm(&cpu, 1, 2);
        EXPECT_EQ(cpu.flags & 0x8D5, host & 0x8D5) << std::hex << c.uq[0] << " " << d.uq[0];
        memory->writeq(ADDRESS, d.uq[0]);
        common_comisdXmmE64(&cpu, 1, ADDRESS);
        EXPECT_EQ(cpu.flags & 0x8D5, host & 0x8D5);
        // The index was 0 before the compares and must still be 0, with the result in cpu.flags
        // itself.
        EXPECT_EQ(cpu.lazyFlagsIndex, 0);
    }
}

}  // namespace
