// What the helpers settle beyond the lane arithmetic: the x87 unit's MMX mode, the SIMD
// floating-point exception of DIVPS and DIVSS, the approximations, the order of memory accesses
// around faults, and the byte-masked stores.

#include <cmath>

#include "emulation/cpu/common/mmx.h"
#include "emulation/cpu/common/sse.h"
#include "emulation/cpu/common/sse2.h"
#include "simd_fixture.h"

namespace {

constexpr U32 SIGFPE_NUMBER = 8;
constexpr U32 SIGSEGV_NUMBER = 11;
constexpr U32 PAGE_END = DATA + 0x2000;  // the first byte after the mapped data

class SimdRules : public SimdTest {
protected:
    // Some x87 state for the MMX helpers to keep or replace.
    void useX87() {
        // The push moves TOP from 0 to 7 and C1 is set by hand, so the status word is nonzero. A
        // helper that enters MMX mode must clear both, and one that does not must keep both, which
        // makes the two cases distinguishable.
        cpu.fpu.FINIT();
        cpu.fpu.PREP_PUSH();
        cpu.fpu.FLD1();
        cpu.fpu.sw |= FPU::SW_C1;
    }
    bool inMmxMode() {
        // SW() includes TOP and the condition bits, so zero means that the state left by useX87 is
        // gone. A tag word of 0xFFFF would mark all eight registers empty.
        return cpu.fpu.mmxMode == 1 && cpu.fpu.top == 0 && cpu.fpu.SW() == 0 && cpu.fpu.GetTag(&cpu) != 0xFFFF;
    }
    // Where the processor gives a zero, an infinity or a NaN, so does the helper; elsewhere both
    // stay within the documented error of the exact value.
    static void expectClose(float x, float native, float got, double exact) {
        // These results are settled first because the relative error below has no meaning for
        // them: the exact value may be a NaN, an infinity or zero.
        if (std::isnan(native) || std::isinf(native) || native == 0) {
            EXPECT_TRUE(sameBitsOrBothNan(native, got)) << x << ": " << native << " " << got;
            return;
        }
        // About 3.66e-4, relative to the exact value. For x = 4 the reciprocal is 0.25, so a
        // result may be off by about 9.2e-5. The host's own result is held to the same bound,
        // which also checks the exact value passed in.
        const double bound = 1.5 * std::ldexp(1.0, -12);
        EXPECT_LE(std::fabs(got - exact) / std::fabs(exact), bound) << x;
        EXPECT_LE(std::fabs(native - exact) / std::fabs(exact), bound) << x;
    }
    // NaN payloads may differ, but everything else must match in every bit, including the sign of
    // a zero.
    static bool sameBitsOrBothNan(float a, float b) {
        return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, 4) == 0;
    }
    // Arguments go from lane 0 upwards, the reverse of the order _mm_set_ps takes.
    static XMM singles(float a, float b, float c, float d) {
        XMM x;
        x.f32[0] = a, x.f32[1] = b, x.f32[2] = c, x.f32[3] = d;
        return x;
    }
};

TEST_F(SimdRules, OnlyTheNamedLoadsEnterMmxMode) {
    struct Entry {
        const char* name;
        void (*run)(CPU*);
        bool enters;
    };
    // The entries marked true fill an MMX register from a general register, from memory or from an
    // XMM register. Moves between MMX registers, arithmetic even with a memory operand, and
    // instructions that only read an MMX register are marked false.
    const Entry entries[] = {
        {"movd mm, r32", [](CPU* c) { common_movPqR32(c, 0, 0); }, true},
        {"movd mm, m32", [](CPU* c) { common_movPqE32(c, 0, DATA); }, true},
        {"movq mm, m64", [](CPU* c) { common_movPqE64(c, 0, DATA); }, true},
        {"pshufw mm, m64", [](CPU* c) { common_pshufwMmxE64(c, 0, DATA, 0x1B); }, true},
        {"cvtps2pi", [](CPU* c) { common_cvtps2piMmxXmm(c, 0, 1); }, true},
        {"cvttps2pi m64", [](CPU* c) { common_cvttps2piMmxE64(c, 0, DATA); }, true},
        {"cvtpd2pi", [](CPU* c) { common_cvtpd2piMmxXmm(c, 0, 1); }, true},
        {"cvttpd2pi m128", [](CPU* c) { common_cvttpd2piMmE128(c, 0, DATA); }, true},
        {"movdq2q", [](CPU* c) { common_movdq2qMmxXmm(c, 0, 1); }, true},
        {"movq mm, mm", [](CPU* c) { common_movPqMmx(c, 0, 1); }, false},
        {"pshufw mm, mm", [](CPU* c) { common_pshufwMmxMmx(c, 0, 1, 0x1B); }, false},
        {"paddb mm, m64", [](CPU* c) { common_paddbE64(c, 0, DATA); }, false},
        {"paddq mm, mm", [](CPU* c) { common_paddqMmxMmx(c, 0, 1); }, false},
        {"cvtpi2ps", [](CPU* c) { common_cvtpi2psXmmMmx(c, 0, 1); }, false},
        {"cvtpi2pd", [](CPU* c) { common_cvtpi2pdXmmMmx(c, 0, 1); }, false},
        {"movq2dq", [](CPU* c) { common_movq2dqXmmMmx(c, 0, 1); }, false},
        {"movd r32, mm", [](CPU* c) { common_movR32Pq(c, 0, 1); }, false},
    };
    for (const Entry& e : entries) {
        // Each entry needs a fresh x87 state: an entry that enters MMX mode leaves mmxMode at 1,
        // and the entries marked false expect 0 afterwards.
        useX87();
        U32 tagsBefore = cpu.fpu.GetTag(&cpu);
        U32 swBefore = cpu.fpu.SW();
        U16 signExp = cpu.fpu.regs80[0].signExp;
        e.run(&cpu);
        if (e.enters) {
            EXPECT_TRUE(inMmxMode()) << e.name;
        } else {
            EXPECT_EQ(cpu.fpu.mmxMode, 0) << e.name;
            EXPECT_EQ(cpu.fpu.GetTag(&cpu), tagsBefore) << e.name;
            EXPECT_EQ(cpu.fpu.SW(), swBefore) << e.name;
        }
        EXPECT_EQ(cpu.fpu.regs80[0].signExp, signExp) << e.name << " touched the exponent word";
    }
    // Enters MMX mode once more so that EMMS has something to leave. Afterwards every register is
    // tagged empty.
    common_movPqR32(&cpu, 0, 0);
    common_emms(&cpu);
    EXPECT_EQ(cpu.fpu.GetTag(&cpu), 0xFFFFu);
    EXPECT_EQ(cpu.fpu.mmxMode, 0);
    EXPECT_EQ(cpu.fpu.top, 0u);
}

TEST_F(SimdRules, MmxRegisterIsThePhysicalRegisterNotTheStackSlot) {
    useX87();  // TOP is 7 now
    cpu.reg[0] = 0x12345678;
    // With TOP at 7, stack slot 2 would be physical register (7 + 2) mod 8 = 1. The value must
    // land in register 2 instead, zero-extended to 64 bits.
    common_movPqR32(&cpu, 2, 0);
    EXPECT_EQ(cpu.fpu.regs80[2].significand, 0x12345678u);
    common_movR32Pq(&cpu, 3, 2);
    EXPECT_EQ(cpu.reg[3], 0x12345678u);
}

TEST_F(SimdRules, DivisionExceptionsFollowTheMasks) {
    struct Case {
        U32 mxcsr;
        XMM dividend;
        XMM divisor;
        bool scalar;
        U32 flags;       // MXCSR flags afterwards
        U32 signalCode;  // 0: no signal, the quotient is written
    };
    const float inf = INFINITY, qnan = NAN;
    const XMM ones = singles(1, 1, 1, 1);
    // In MXCSR, 0x80 masks invalid and 0x200 masks division by zero; their flags are 0x1 and 0x4.
    // The first row has 1/0 and 0/0, so it collects 0x4 and 0x1 into 0x5 with both masked. The
    // fourth row collects the same flags, but division by zero is unmasked and is signalled with
    // code 3. Invalid is signalled with code 7. Infinity or a quiet NaN divided by zero raises
    // neither flag, while infinity over infinity is invalid.
    const Case cases[] = {
        {0x1F80, singles(1, 0, 2, 4), singles(0, 0, 2, 2), false, 0x5, 0},
        {0x1F80 & ~0x200u, singles(1, 2, 3, 4), singles(0, 1, 1, 1), true, 0x4, 3},
        {0x1F80 & ~0x80u, singles(0, 2, 3, 4), singles(0, 1, 1, 1), true, 0x1, 7},
        {0x1F80 & ~0x200u, singles(0, 1, 3, 4), singles(0, 0, 1, 1), false, 0x5, 3},
        {0x1F80 & ~0x280u, singles(inf, qnan, 3, 4), singles(0, 0, 1, 1), false, 0, 0},
        {0x1F80 & ~0x280u, singles(inf, 1, 3, 4), singles(inf, 1, 1, 1), false, 0x1, 7},
        {0x1F80 & ~0x280u, ones, singles(1, 1, 0, 1), true, 0, 0},  // DIVSS looks at lane 0 only
    };
    for (const Case& c : cases) {
        // Signals accumulate in the kernel, and the check below expects exactly one from this
        // case.
        kernel.signals.clear();
        cpu.mxcsr = c.mxcsr;
        cpu.xmm[1] = c.dividend;
        cpu.xmm[2] = c.divisor;
        if (c.scalar) {
            common_divssXmm(&cpu, 1, 2);
        } else {
            common_divpsXmm(&cpu, 1, 2);
        }
        EXPECT_EQ(cpu.mxcsr & 0x3F, c.flags);
        // No case starts with a flag set, so everything above the six flag bits must come back as
        // it went in.
        EXPECT_EQ(cpu.mxcsr & ~0x3Fu, c.mxcsr);
        if (c.signalCode) {
            // Stops the test here if the signal is missing, because the next lines index the list.
            ASSERT_EQ(kernel.signals.size(), 1u);
            EXPECT_EQ(kernel.signals[0].signal, SIGFPE_NUMBER);
            EXPECT_EQ(kernel.signals[0].trapNumber, 19u);
            EXPECT_EQ(kernel.signals[0].code, c.signalCode);
            EXPECT_TRUE(sameBits(cpu.xmm[1], c.dividend)) << "the destination changed";
        } else {
            EXPECT_TRUE(kernel.signals.empty());
            __m128 q = _mm_div_ps(_mm_castsi128_ps(toNative(c.dividend)), _mm_castsi128_ps(toNative(c.divisor)));
            // The host divides all four lanes. For the scalar form only lane 0 of the quotient is
            // taken, and lanes 1 to 3 come from the dividend, which is also the destination.
            XMM expected = c.scalar ? fromNative(_mm_move_ss(_mm_castsi128_ps(toNative(c.dividend)), q)) : fromNative(q);
            EXPECT_TRUE(xmmEqual(expected, cpu.xmm[1]));
        }
    }
    // The double-precision division never raises anything, whatever the masks.
    kernel.signals.clear();
    // Zero unmasks every exception and clears every flag. 1/0 must still give infinity, send no
    // signal and leave even the division flag unset.
    cpu.mxcsr = 0;
    cpu.xmm[1].f64[0] = 1.0;
    cpu.xmm[2].f64[0] = 0.0;
    common_divsdXmmXmm(&cpu, 1, 2);
    EXPECT_TRUE(std::isinf(cpu.xmm[1].f64[0]));
    EXPECT_EQ(cpu.mxcsr, 0u);
    EXPECT_TRUE(kernel.signals.empty());
}

// The approximations are held to the processor's documented error rather than its exact bits.
TEST_F(SimdRules, ApproximationsStayWithinTheDocumentedError) {
    Operands operands(0xA9920001);
    for (int i = 0; i < 2000; i++) {
        XMM x = operands.singles();
        XMM native = fromNative(_mm_rcp_ps(_mm_castsi128_ps(toNative(x))));
        XMM nativeRoot = fromNative(_mm_rsqrt_ps(_mm_castsi128_ps(toNative(x))));
        cpu.xmm[2] = x;
        // The reciprocal is taken from a register and the root from memory, so the loop covers one
        // form of each.
        common_rcppsXmm(&cpu, 1, 2);
        put(DATA, x);
        common_rsqrtpsE128(&cpu, 3, DATA);
        for (int lane = 0; lane < 4; lane++) {
            // The exact value is computed in double, whose own rounding error is negligible beside
            // the bound. For a negative x the exact root is a NaN, but then the host's result is a
            // NaN too and the exact value is not used.
            expectClose(x.f32[lane], native.f32[lane], cpu.xmm[1].f32[lane], 1.0 / x.f32[lane]);
            expectClose(x.f32[lane], nativeRoot.f32[lane], cpu.xmm[3].f32[lane],
                        1.0 / std::sqrt(static_cast<double>(x.f32[lane])));
        }
    }
    // Zeros and infinities are exact, as on the processor.
    cpu.xmm[2] = singles(0.0f, -0.0f, INFINITY, -INFINITY);
    common_rcppsXmm(&cpu, 1, 2);
    EXPECT_TRUE(xmmEqual(singles(INFINITY, -INFINITY, 0.0f, -0.0f), cpu.xmm[1]));
    common_rsqrtpsXmm(&cpu, 1, 2);
    // Lane 3, the root of negative infinity, is left out of these checks. Lane 2 is compared as
    // bits so that a negative zero would fail.
    EXPECT_EQ(cpu.xmm[1].f32[0], INFINITY);
    EXPECT_EQ(cpu.xmm[1].f32[1], -INFINITY);
    EXPECT_EQ(cpu.xmm[1].ud[2], 0u);
    // The scalar forms write lane 0 only, from the register and from memory.
    cpu.xmm[1] = singles(9, 9, 9, 9);
    memory->writed(DATA, 0x40800000);  // 4.0
    common_rsqrtssE32(&cpu, 1, DATA);
    // This asks for exactly 0.5, and the next check for exactly 0.25, which is stricter than the
    // error bound above.
    EXPECT_TRUE(xmmEqual(singles(0.5f, 9, 9, 9), cpu.xmm[1]));
    cpu.xmm[2] = singles(4, 1, 1, 1);
    common_rcpssXmm(&cpu, 1, 2);
    EXPECT_TRUE(xmmEqual(singles(0.25f, 9, 9, 9), cpu.xmm[1]));
}

TEST_F(SimdRules, FaultingSourcesLeaveTheDestination) {
    struct Load {
        const char* name;
        void (*run)(CPU*, U32 address);
        U32 fromEnd;  // how far before the end of the mapped memory the operand starts
    };
    // Each operand starts inside the last mapped page and runs past its end: 8 of 16 bytes are
    // readable, or 4 of 8. A helper that wrote the first half before reading the second would
    // change the destination and be caught.
    const Load loads[] = {
        {"paddb mm, m64", [](CPU* c, U32 a) { common_paddbE64(c, 0, a); }, 4},
        {"addpd", [](CPU* c, U32 a) { common_addpdXmmE128(c, 0, a); }, 8},
        {"cmpps", [](CPU* c, U32 a) { common_cmppsXmmE128(c, 0, a, 1); }, 8},
        {"shufps", [](CPU* c, U32 a) { common_shufpsXmmE128(c, 0, a, 0); }, 8},
        {"unpckhpd", [](CPU* c, U32 a) { common_unpckhpdXmmE128(c, 0, a); }, 8},
        {"psllw", [](CPU* c, U32 a) { common_psllwXmmE128(c, 0, a); }, 8},
        {"cvtpd2pi", [](CPU* c, U32 a) { common_cvtpd2piMmxE128(c, 0, a); }, 8},
        {"divps", [](CPU* c, U32 a) { common_divpsE128(c, 0, a); }, 8},
    };
    for (const Load& l : loads) {
        useX87();
        XMM before = cpu.xmm[0];
        U64 mmxBefore = mmx(0);
        EXPECT_TRUE(kernel.faults([&] { l.run(&cpu, PAGE_END - l.fromEnd); })) << l.name;
        EXPECT_TRUE(sameBits(before, cpu.xmm[0])) << l.name;
        EXPECT_EQ(mmx(0), mmxBefore) << l.name;
        // CVTPD2PI enters MMX mode when it succeeds, so this also requires the read to come before
        // the mode switch.
        EXPECT_EQ(cpu.fpu.mmxMode, 0) << l.name;
    }
    // Sources that read only what they use do not fault at the end of the page.
    memory->writeq(PAGE_END - 8, 0x0000000300000002ull);
    mmx(1) = 5;
    EXPECT_FALSE(kernel.faults([&] { common_pmuludqMmxE64(&cpu, 1, PAGE_END - 4); }));
    EXPECT_EQ(mmx(1), 15u);
    EXPECT_FALSE(kernel.faults([&] { common_cvtdq2pdXmmE128(&cpu, 1, PAGE_END - 8); }));
    EXPECT_EQ(cpu.xmm[1].f64[1], 3.0);
}

TEST_F(SimdRules, SixteenByteMovesAcrossAMissingPage) {
    memory->writeq(PAGE_END - 8, 0x1111222233334444ull);
    cpu.xmm[5].uq[0] = cpu.xmm[5].uq[1] = 0xAAAAAAAAAAAAAAAAull;
    // Unlike the arithmetic forms, a plain 16-byte load writes the register half by half. A fault
    // in the second read therefore leaves a mix of new and old data.
    EXPECT_TRUE(kernel.faults([&] { common_movdquXmmE128(&cpu, 5, PAGE_END - 8); }));
    EXPECT_EQ(cpu.xmm[5].uq[0], 0x1111222233334444ull);  // the low half is already loaded
    EXPECT_EQ(cpu.xmm[5].uq[1], 0xAAAAAAAAAAAAAAAAull);
    EXPECT_TRUE(kernel.faults([&] { common_movapsE128Xmm(&cpu, 5, PAGE_END - 8); }));
    EXPECT_EQ(memory->readq(PAGE_END - 8), 0x1111222233334444ull);
    // No alignment is required of the aligned forms.
    put(DATA + 8, singles(1, 2, 3, 4));
    common_movdqaXmmE128(&cpu, 6, DATA + 8);
    EXPECT_TRUE(xmmEqual(singles(1, 2, 3, 4), cpu.xmm[6]));
    common_movapdE128Xmm(&cpu, 6, DATA + 0x101);
    EXPECT_TRUE(xmmEqual(singles(1, 2, 3, 4), get(DATA + 0x101)));
}

TEST_F(SimdRules, CompareFlagsAreClearedBeforeAFaultingRead) {
    cpu.flags = 0x8D5 | 0x200;
    cpu.lazyFlagsIndex = 0;
    // The operand lies wholly outside the mapping. The arithmetic flags are cleared before the
    // read, so the fault leaves only 0x200, which is not one of them.
    EXPECT_TRUE(kernel.faults([&] { common_comisdXmmE64(&cpu, 0, PAGE_END); }));
    EXPECT_EQ(cpu.flags, 0x200u);
    cpu.flags = 0x8D5;
    // The four-byte operand has two bytes on either side of the end, and the read faults with the
    // flags already cleared.
    EXPECT_TRUE(kernel.faults([&] { common_ucomissXmmE32(&cpu, 0, PAGE_END - 2); }));
    EXPECT_EQ(cpu.flags, 0u);
}

TEST_F(SimdRules, MaskedStoresRewriteEveryByte) {
    XMM data;
    XMM mask{};
    for (U32 i = 0; i < 16; i++) {
        data.ub[i] = static_cast<U8>(0xA0 + i);
        // Only bit 7 of a mask byte counts. 0x80 selects the byte, while 0x7F sets every other bit
        // and must not. Bytes 0, 3, 6, 9, 12 and 15 are therefore stored.
        mask.ub[i] = (i % 3 == 0) ? 0x80 : 0x7F;
    }
    XMM old;
    for (U32 i = 0; i < 16; i++) old.ub[i] = static_cast<U8>(i);
    put(DATA + 0xFFA, old);  // unaligned and crossing nothing
    cpu.xmm[1] = data;
    cpu.xmm[2] = mask;
    common_maskmovdquE128XmmXmm(&cpu, 1, 2, DATA + 0xFFA);
    XMM expected = old;
    for (U32 i = 0; i < 16; i++) {
        if (i % 3 == 0) expected.ub[i] = data.ub[i];
    }
    EXPECT_TRUE(xmmEqual(expected, get(DATA + 0xFFA)));
    // The MMX form gets the low eight bytes of the same data and mask, so the low quadword of the
    // expected vector serves again.
    mmx(1) = data.uq[0];
    mmx(2) = mask.uq[0];
    memory->writeq(DATA + 0x300, old.uq[0]);
    common_maskmovqEDIMmxMmx(&cpu, 1, 2, DATA + 0x300);
    EXPECT_EQ(memory->readq(DATA + 0x300), expected.uq[0]);

    // A page that cannot be both read and written raises SIGSEGV before anything is stored, even
    // with no mask bit set.
    kernel.map(PAGE_END, 0x1000, PAGE_READ);
    memory->writeq(PAGE_END - 8, 0x5555555555555555ull);
    cpu.xmm[2] = XMM{};
    EXPECT_TRUE(kernel.faults([&] { common_maskmovdquE128XmmXmm(&cpu, 1, 2, PAGE_END - 8); }));
    EXPECT_EQ(memory->readq(PAGE_END - 8), 0x5555555555555555ull);
    // The list must not be empty before back() is used on it.
    ASSERT_FALSE(kernel.signals.empty());
    EXPECT_EQ(kernel.signals.back().signal, SIGSEGV_NUMBER);
    // Here the mask selects every byte and the whole operand lies in the read-only page.
    mmx(2) = 0x8080808080808080ull;
    EXPECT_TRUE(kernel.faults([&] { common_maskmovqEDIMmxMmx(&cpu, 1, 2, PAGE_END); }));
}

TEST_F(SimdRules, HintsTouchNoMemory) {
    EXPECT_FALSE(kernel.faults([&] {
        // The fixture maps nothing at this address, so a helper that read or wrote the line would
        // fault.
        common_clflush(&cpu, 0x7000000);
        common_prefetchT0(&cpu);
        common_prefetchNTA(&cpu);
        common_pause(&cpu);
        common_sfence(&cpu);
        common_lfence(&cpu);
        common_mfence(&cpu);
    }));
}

TEST_F(SimdRules, MxcsrLoadsAndStoresEveryBit) {
    memory->writed(DATA, 0xFFFFFFFF);
    // A processor refuses reserved MXCSR bits with a general-protection fault. The helper takes
    // all 32 bits as they are.
    common_ldmxcsr(&cpu, 0, DATA);
    EXPECT_EQ(cpu.mxcsr, 0xFFFFFFFFu);
    cpu.mxcsr = 0x1F80;
    common_stmxcsr(&cpu, 0, DATA + 4);
    EXPECT_EQ(memory->readd(DATA + 4), 0x1F80u);
}

TEST_F(SimdRules, LaneWritesOfTheMovesAndScalarForms) {
    // In the expected values a 9 marks a lane that was kept and a 0 a lane that was cleared. MOVSS
    // and MOVSD clear the rest of the register when loading from memory but keep it when copying
    // between registers; MOVQ clears the upper half in both cases.
    const XMM filled = singles(9, 9, 9, 9);
    struct Case {
        const char* name;
        void (*run)(CPU*);
        XMM expected;
    };
    // Register 2 holds 1, 2, 3, 4; memory at DATA holds 5, 6, 7, 8.
    const Case cases[] = {
        {"movss xmm, m32", [](CPU* c) { common_movssXmmE32(c, 1, DATA); }, singles(5, 0, 0, 0)},
        {"movss xmm, xmm", [](CPU* c) { common_movssXmmXmm(c, 1, 2); }, singles(1, 9, 9, 9)},
        {"movsd xmm, m64", [](CPU* c) { common_movsdXmmE64(c, 1, DATA); }, singles(5, 6, 0, 0)},
        {"movsd xmm, xmm", [](CPU* c) { common_movsdXmmXmm(c, 1, 2); }, singles(1, 2, 9, 9)},
        {"movq xmm, xmm", [](CPU* c) { common_movqXmmXmm(c, 1, 2); }, singles(1, 2, 0, 0)},
        {"movq xmm, m64", [](CPU* c) { common_movqXmmE64(c, 1, DATA); }, singles(5, 6, 0, 0)},
        {"movd xmm, m32", [](CPU* c) { common_movdXmmE32(c, 1, DATA); }, singles(5, 0, 0, 0)},
        {"movhps", [](CPU* c) { common_movhpsXmmE64(c, 1, DATA); }, singles(9, 9, 5, 6)},
        {"movlps", [](CPU* c) { common_movlpsXmmE64(c, 1, DATA); }, singles(5, 6, 9, 9)},
        {"movhpd", [](CPU* c) { common_movhpdXmmE64(c, 1, DATA); }, singles(9, 9, 5, 6)},
        {"movlpd", [](CPU* c) { common_movlpdXmmE64(c, 1, DATA); }, singles(5, 6, 9, 9)},
        {"sqrtss", [](CPU* c) { common_sqrtssXmm(c, 1, 2); }, singles(1, 9, 9, 9)},
        {"addss m32", [](CPU* c) { common_addssE32(c, 1, DATA); }, singles(14, 9, 9, 9)},
        {"cvtpd2ps", [](CPU* c) { common_cvtpd2psXmmE128(c, 1, DATA + 16); }, singles(1, -1, 0, 0)},
        {"cvtsd2ss", [](CPU* c) { common_cvtsd2ssXmmE64(c, 1, DATA + 16); }, singles(1, 9, 9, 9)},
        {"movq2dq", [](CPU* c) { common_movq2dqXmmMmx(c, 1, 7); }, singles(5, 6, 0, 0)},
    };
    for (const Case& c : cases) {
        // Registers and memory are set up again for every case, so no case sees what an earlier
        // one wrote. For ADDSS the kept 9 also takes part: 9 + 5 = 14.
        cpu.xmm[1] = filled;
        cpu.xmm[2] = singles(1, 2, 3, 4);
        put(DATA, singles(5, 6, 7, 8));
        memory->writeq(DATA + 16, 0x3FF0000000000000ull);
        memory->writeq(DATA + 24, 0xBFF0000000000000ull);
        mmx(7) = singles(5, 6, 0, 0).uq[0];
        c.run(&cpu);
        EXPECT_TRUE(xmmEqual(c.expected, cpu.xmm[1])) << c.name;
    }
    cpu.xmm[2] = singles(-1, 2, -3, 0);
    // Lanes 0 and 2 are negative, which gives 1 + 4 = 5.
    common_movmskpsR32Xmm(&cpu, 0, 2);
    EXPECT_EQ(cpu.reg[0], 5u);
    // The byte form takes the top bit of every byte, not only the sign. -1.0f is 0xBF800000, so
    // its byte 2, 0x80, counts beside byte 3; -3.0f is 0xC0400000 and adds only byte 11.
    common_pmovmskbR32Xmm(&cpu, 0, 2);
    EXPECT_EQ(cpu.reg[0], 0x080Cu);  // bytes 2, 3 and 11 carry the sign bits
    cpu.xmm[2].f64[0] = 1.0;
    // A negative zero still has its sign bit set, so lane 1 contributes 2.
    cpu.xmm[2].f64[1] = -0.0;
    common_movmskpdR32Xmm(&cpu, 0, 2);
    EXPECT_EQ(cpu.reg[0], 2u);
    // Byte 0 is 0xFF and byte 7 is 0x80, so bits 0 and 7 of the result are set.
    mmx(0) = 0x80000000000000FFull;
    common_pmovmskbR32Mmx(&cpu, 1, 0);
    EXPECT_EQ(cpu.reg[1], 0x81u);
}

}  // namespace
