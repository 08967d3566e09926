// Every MMX, SSE and SSE2 lane operation against the same instruction on this host, in its
// register form, its memory form (at an unaligned address) and with source and destination the
// same register. Deliberate differences are tested in simd_rules_test.cpp: the approximations
// (exact here, 12-bit on the processor) and the MXCSR flags (only DIVPS and DIVSS set any).

#include <array>
#include <utility>

#include "emulation/cpu/common/mmx.h"
#include "emulation/cpu/common/sse.h"
#include "emulation/cpu/common/sse2.h"
#include "simd_fixture.h"
#include "support/testkernel/testcpu.h"

// Feeds the same generated operands to an emulator helper and to the matching host intrinsic and
// compares the two results. Tables of cases pair each helper with a native function and a lane
// kind, which picks the operand generator and, in check, how strictly NaNs are compared. The tests
// work out the expected value first, then load the fixture's cpu registers or guest memory, run
// the helper and look at its destination. One Operands object serves a whole test, so a row added
// inside a table shifts the draws that later rows receive.
TEST_CPU_ALLOCATOR

namespace {

// Operand pairs per table row in the two lane-operation tests, and pairs in the single division
// test. The tests that use an immediate set their own counts.
constexpr int ROUNDS = 300;
// The offset is odd, so from an aligned DATA the address misses 2, 4, 8 and 16 byte alignment at
// once.
constexpr U32 UNALIGNED = DATA + 0x123;

using Helper = void (*)(CPU*, U32, U32);
using HelperImm = void (*)(CPU*, U32, U32, U8);
using Native = __m128i (*)(__m128i, __m128i);
using Native64 = U64 (*)(U64, U64);

// Single and Double lanes come from arithmetic whose NaN payloads are left to the host compiler
// (it may swap the operands of a commutative operation), so there any two NaNs match; the
// Selected kinds (min, max, moves, logic) must match bit for bit.
enum class Lanes { Integer, Single, Double, Count, SelectedSingle, SelectedDouble };

// One table row. The native function takes the destination's old value first and the source
// second, the same order as the helper's operands.
struct XmmCase {
    const char* name;
    // Called with the cpu, the destination register number and the source register number.
    Helper reg;
    // Called with the cpu, the destination register number and a guest address. Null means that
    // the row has no memory form, and check then skips that part.
    Helper mem;
    Native native;
    // Chooses both the operand generator and the comparison, so a wrong kind can hide a NaN
    // difference or test floating point code with integer patterns.
    Lanes lanes;
};

// The stem is pasted into both helper names: paddb becomes common_paddbXmmXmm and
// common_paddbXmmE128. The lambda captures nothing, so it converts to a plain function pointer
// even where the intrinsic is a macro or is always inlined.
#define INT_CASE(stem, native) \
    {#stem, common_##stem##XmmXmm, common_##stem##XmmE128, [](__m128i a, __m128i b) { return native(a, b); }, Lanes::Integer}
// Like INT_CASE, but the Count kind makes the test put a drawn shift count in the source's low
// quadword. The shifts read all 64 of those bits as the count, so a fully random value would
// nearly always exceed the lane width and give just zeros or sign fill.
#define SHIFT_CASE(stem, native) \
    {#stem, common_##stem##XmmXmm, common_##stem##XmmE128, [](__m128i a, __m128i b) { return native(a, b); }, Lanes::Count}
// The casts reinterpret bits without converting values, which lets floating point intrinsics share
// the integer vector signature of Native.
#define PS_KIND(name, reg, mem, native, kind)                                                           \
    {name, reg, mem, [](__m128i a, __m128i b) { return _mm_castps_si128(native(_mm_castsi128_ps(a), _mm_castsi128_ps(b))); }, \
     kind}
#define PD_KIND(name, reg, mem, native, kind)                                                           \
    {name, reg, mem, [](__m128i a, __m128i b) { return _mm_castpd_si128(native(_mm_castsi128_pd(a), _mm_castsi128_pd(b))); }, \
     kind}
// For results that are computed: two NaNs in the same lane match whatever their payloads.
#define PS_CASE(name, reg, mem, native) PS_KIND(name, reg, mem, native, Lanes::Single)
#define PD_CASE(name, reg, mem, native) PD_KIND(name, reg, mem, native, Lanes::Double)
// For results that copy or combine operand bits: a NaN has to come through with its exact payload.
#define PS_SELECT(name, reg, mem, native) PS_KIND(name, reg, mem, native, Lanes::SelectedSingle)
#define PD_SELECT(name, reg, mem, native) PD_KIND(name, reg, mem, native, Lanes::SelectedDouble)
// Expands to two rows. With add these are "addps", using common_addpsXmm and common_addpsE128, and
// "addss", using common_addssXmm and common_addssE32. These helper names carry a single Xmm where
// the double precision ones carry XmmXmm, so the two FORMS macros can't be swapped.
#define PS_FORMS(stem, packed, scalar)                                                     \
    PS_CASE(#stem "ps", common_##stem##psXmm, common_##stem##psE128, packed),               \
    PS_CASE(#stem "ss", common_##stem##ssXmm, common_##stem##ssE32, scalar)
#define PD_FORMS(stem, packed, scalar)                                                       \
    PD_CASE(#stem "pd", common_##stem##pdXmmXmm, common_##stem##pdXmmE128, packed),           \
    PD_CASE(#stem "sd", common_##stem##sdXmmXmm, common_##stem##sdXmmE64, scalar)

// The packed square root does not depend on the destination's old value, so the first parameter is
// unnamed. It stays in the signature to fit PS_KIND.
__m128 sqrtPs(__m128, __m128 b) { return _mm_sqrt_ps(b); }
// _mm_sqrt_ss takes its upper three lanes from its own operand, while the instruction keeps those
// of the destination. _mm_move_ss puts the low result into a to restore that. _mm_sqrt_sd already
// takes both operands, so the table uses it directly.
__m128 sqrtSs(__m128 a, __m128 b) { return _mm_move_ss(a, _mm_sqrt_ss(b)); }
__m128d sqrtPd(__m128d, __m128d b) { return _mm_sqrt_pd(b); }
// The float vector is just a container here: b's bits are read as four signed integers. A lane
// drawn as 1.0f has the bits 0x3F800000 and converts to 1065353216.0f.
__m128 cvtdq2ps(__m128, __m128 b) { return _mm_cvtepi32_ps(_mm_castps_si128(b)); }
// Reads the low two 32-bit integers of b; the upper half does not affect the result.
__m128d cvtdq2pd(__m128d, __m128d b) { return _mm_cvtepi32_pd(_mm_castpd_si128(b)); }
// Two doubles narrow into the low two lanes and the upper two become zero. The row has the Single
// kind, so each source double is made of two neighbouring single lanes.
__m128 cvtpd2ps(__m128, __m128 b) { return _mm_cvtpd_ps(_mm_castps_pd(b)); }
// Widens the two singles in the low half of b. Operands are drawn as doubles, so these singles are
// the two halves of one double.
__m128d cvtps2pd(__m128d, __m128d b) { return _mm_cvtps_pd(_mm_castpd_ps(b)); }
// Converts the low double of b and keeps the upper three lanes of a, so a helper that clears them
// fails.
__m128 cvtsd2ss(__m128 a, __m128 b) { return _mm_cvtsd_ss(a, _mm_castps_pd(b)); }
// Converts the low single of b and keeps the high double of a.
__m128d cvtss2sd(__m128d a, __m128d b) { return _mm_cvtss_sd(a, _mm_castpd_ps(b)); }

// por is written out because its memory helper is named common_porXmmXmmE128, which INT_CASE would
// not produce. The register moves have a null memory form: movss and movsd loads zero the rest of
// the register instead of merging, so the same native function could not describe them. divps and
// divss have a test of their own that controls MXCSR.
const XmmCase xmmCases[] = {
    INT_CASE(pand, _mm_and_si128), INT_CASE(pandn, _mm_andnot_si128), INT_CASE(pxor, _mm_xor_si128),
    INT_CASE(paddb, _mm_add_epi8), INT_CASE(paddw, _mm_add_epi16), INT_CASE(paddd, _mm_add_epi32),
    INT_CASE(paddq, _mm_add_epi64), INT_CASE(psubb, _mm_sub_epi8), INT_CASE(psubw, _mm_sub_epi16),
    INT_CASE(psubd, _mm_sub_epi32), INT_CASE(psubq, _mm_sub_epi64), INT_CASE(paddsb, _mm_adds_epi8),
    INT_CASE(paddsw, _mm_adds_epi16), INT_CASE(paddusb, _mm_adds_epu8), INT_CASE(paddusw, _mm_adds_epu16),
    INT_CASE(psubsb, _mm_subs_epi8), INT_CASE(psubsw, _mm_subs_epi16), INT_CASE(psubusb, _mm_subs_epu8),
    INT_CASE(psubusw, _mm_subs_epu16), INT_CASE(pmullw, _mm_mullo_epi16), INT_CASE(pmulhw, _mm_mulhi_epi16),
    INT_CASE(pmulhuw, _mm_mulhi_epu16), INT_CASE(pmaddwd, _mm_madd_epi16), INT_CASE(pmuludq, _mm_mul_epu32),
    INT_CASE(pcmpeqb, _mm_cmpeq_epi8), INT_CASE(pcmpeqw, _mm_cmpeq_epi16), INT_CASE(pcmpeqd, _mm_cmpeq_epi32),
    INT_CASE(pcmpgtb, _mm_cmpgt_epi8), INT_CASE(pcmpgtw, _mm_cmpgt_epi16), INT_CASE(pcmpgtd, _mm_cmpgt_epi32),
    INT_CASE(andpd, _mm_and_si128), INT_CASE(andnpd, _mm_andnot_si128), INT_CASE(orpd, _mm_or_si128),
    INT_CASE(xorpd, _mm_xor_si128), INT_CASE(pavgb, _mm_avg_epu8), INT_CASE(pavgw, _mm_avg_epu16),
    INT_CASE(psadbw, _mm_sad_epu8), INT_CASE(pmaxsw, _mm_max_epi16), INT_CASE(pmaxub, _mm_max_epu8),
    INT_CASE(pminsw, _mm_min_epi16), INT_CASE(pminub, _mm_min_epu8), INT_CASE(packsswb, _mm_packs_epi16),
    INT_CASE(packssdw, _mm_packs_epi32), INT_CASE(packuswb, _mm_packus_epi16),
    INT_CASE(punpcklbw, _mm_unpacklo_epi8), INT_CASE(punpcklwd, _mm_unpacklo_epi16),
    INT_CASE(punpckldq, _mm_unpacklo_epi32), INT_CASE(punpcklqdq, _mm_unpacklo_epi64),
    INT_CASE(punpckhbw, _mm_unpackhi_epi8), INT_CASE(punpckhwd, _mm_unpackhi_epi16),
    INT_CASE(punpckhdq, _mm_unpackhi_epi32), INT_CASE(punpckhqdq, _mm_unpackhi_epi64),
    INT_CASE(unpcklpd, _mm_unpacklo_epi64), INT_CASE(unpckhpd, _mm_unpackhi_epi64),
    {"por", common_porXmmXmm, common_porXmmXmmE128, [](__m128i a, __m128i b) { return _mm_or_si128(a, b); }, Lanes::Integer},
    SHIFT_CASE(psllw, _mm_sll_epi16), SHIFT_CASE(pslld, _mm_sll_epi32), SHIFT_CASE(psllq, _mm_sll_epi64),
    SHIFT_CASE(psrlw, _mm_srl_epi16), SHIFT_CASE(psrld, _mm_srl_epi32), SHIFT_CASE(psrlq, _mm_srl_epi64),
    SHIFT_CASE(psraw, _mm_sra_epi16), SHIFT_CASE(psrad, _mm_sra_epi32),
    PS_FORMS(add, _mm_add_ps, _mm_add_ss), PS_FORMS(sub, _mm_sub_ps, _mm_sub_ss),
    PS_FORMS(mul, _mm_mul_ps, _mm_mul_ss),
    PS_SELECT("maxps", common_maxpsXmm, common_maxpsE128, _mm_max_ps),
    PS_SELECT("maxss", common_maxssXmm, common_maxssE32, _mm_max_ss),
    PS_SELECT("minps", common_minpsXmm, common_minpsE128, _mm_min_ps),
    PS_SELECT("minss", common_minssXmm, common_minssE32, _mm_min_ss), PS_FORMS(sqrt, sqrtPs, sqrtSs),
    PS_SELECT("andps", common_andpsXmmXmm, common_andpsXmmE128, _mm_and_ps),
    PS_SELECT("andnps", common_andnpsXmmXmm, common_andnpsXmmE128, _mm_andnot_ps),
    PS_SELECT("orps", common_orpsXmmXmm, common_orpsXmmE128, _mm_or_ps),
    PS_SELECT("xorps", common_xorpsXmmXmm, common_xorpsXmmE128, _mm_xor_ps),
    PS_SELECT("unpcklps", common_unpcklpsXmmXmm, common_unpcklpsXmmE128, _mm_unpacklo_ps),
    PS_SELECT("unpckhps", common_unpckhpsXmmXmm, common_unpckhpsXmmE128, _mm_unpackhi_ps),
    PS_SELECT("movhlps", common_movhlpsXmmXmm, nullptr, _mm_movehl_ps),
    PS_SELECT("movlhps", common_movlhpsXmmXmm, nullptr, _mm_movelh_ps),
    PS_SELECT("movss", common_movssXmmXmm, nullptr, _mm_move_ss),
    PS_CASE("cvtdq2ps", common_cvtdq2psXmmXmm, common_cvtdq2psXmmE128, cvtdq2ps),
    PS_CASE("cvtpd2ps", common_cvtpd2psXmmXmm, common_cvtpd2psXmmE128, cvtpd2ps),
    PS_CASE("cvtsd2ss", common_cvtsd2ssXmmXmm, common_cvtsd2ssXmmE64, cvtsd2ss),
    PD_FORMS(add, _mm_add_pd, _mm_add_sd), PD_FORMS(sub, _mm_sub_pd, _mm_sub_sd),
    PD_FORMS(mul, _mm_mul_pd, _mm_mul_sd), PD_FORMS(div, _mm_div_pd, _mm_div_sd),
    PD_SELECT("maxpd", common_maxpdXmmXmm, common_maxpdXmmE128, _mm_max_pd),
    PD_SELECT("maxsd", common_maxsdXmmXmm, common_maxsdXmmE64, _mm_max_sd),
    PD_SELECT("minpd", common_minpdXmmXmm, common_minpdXmmE128, _mm_min_pd),
    PD_SELECT("minsd", common_minsdXmmXmm, common_minsdXmmE64, _mm_min_sd),
    PD_FORMS(sqrt, sqrtPd, _mm_sqrt_sd),
    PD_SELECT("movsd", common_movsdXmmXmm, nullptr, _mm_move_sd),
    PD_CASE("cvtdq2pd", common_cvtdq2pdXmmXmm, common_cvtdq2pdXmmE128, cvtdq2pd),
    PD_CASE("cvtps2pd", common_cvtps2pdXmmXmm, common_cvtps2pdXmmE64, cvtps2pd),
    PD_CASE("cvtss2sd", common_cvtss2sdXmmXmm, common_cvtss2sdXmmE32, cvtss2sd),
};

// Floating point kinds draw from their own generators, and Integer and Count share the integer
// one. For Count the caller replaces the low quadword afterwards.
XMM operandFor(Operands& operands, Lanes lanes) {
    switch (lanes) {
        case Lanes::Single:
        case Lanes::SelectedSingle: return operands.singles();
        case Lanes::Double:
        case Lanes::SelectedDouble: return operands.doubles();
        default: return operands.integers();
    }
}

// With the sign masked off, a NaN is any pattern above infinity: 0x7F800000 is infinity and gives
// false, while 0x7FC00000 and 0xFFC00000 both give true.
bool isNanSingle(U32 bits) { return (bits & 0x7FFFFFFF) > 0x7F800000; }
// The same test on 64 bits, where infinity is 0x7FF0000000000000.
bool isNanDouble(U64 bits) { return (bits & 0x7FFFFFFFFFFFFFFFull) > 0x7FF0000000000000ull; }

::testing::AssertionResult lanesEqual(Lanes lanes, const XMM& expected, const XMM& actual) {
    // Works on a copy so that a lane holding a NaN on both sides can take the actual bits before
    // the full comparison. A NaN on one side alone is left as it is and still fails.
    XMM e = expected;
    if (lanes == Lanes::Single) {
        for (int i = 0; i < 4; i++) {
            if (isNanSingle(e.ud[i]) && isNanSingle(actual.ud[i])) e.ud[i] = actual.ud[i];
        }
    } else if (lanes == Lanes::Double) {
        for (int i = 0; i < 2; i++) {
            if (isNanDouble(e.uq[i]) && isNanDouble(actual.uq[i])) e.uq[i] = actual.uq[i];
        }
    }
    // Integer, Count and the Selected kinds arrive here unpatched and are compared bit for bit.
    return xmmEqual(e, actual);
}

// Adds the shared three-way check to the fixture, which supplies the cpu, guest memory and
// conversions to and from the native vector type.
class SimdVsNative : public SimdTest {
protected:
    // Register form with two registers, with one register as both operands, and memory form.
    void check(const char* name, Helper reg, Helper mem, Native native, const XMM& d, const XMM& s,
               Lanes lanes = Lanes::Integer) {
        // Computed from the arguments and not from cpu registers, because the helper overwrites
        // its destination.
        XMM expected = fromNative(native(toNative(d), toNative(s)));
        cpu.xmm[1] = d;
        cpu.xmm[2] = s;
        reg(&cpu, 1, 2);
        EXPECT_TRUE(lanesEqual(lanes, expected, cpu.xmm[1])) << name << " register form";
        // Guards against a helper that uses its source register as scratch space.
        EXPECT_TRUE(sameBits(cpu.xmm[2], s)) << name << " changed its source";
        // With one register in both roles, a helper that writes lanes before it has read them all
        // goes wrong. For punpcklbw, result byte 1 comes from source byte 0, and writing it in
        // place destroys byte 1, which is still needed for result bytes 2 and 3.
        cpu.xmm[3] = d;
        reg(&cpu, 3, 3);
        EXPECT_TRUE(lanesEqual(lanes, fromNative(native(toNative(d), toNative(d))), cpu.xmm[3])) << name << " same register";
        if (mem) {
            // The destination is loaded afresh in another register, so a result left by the
            // register form can't pass for this one.
            cpu.xmm[4] = d;
            put(UNALIGNED, s);
            mem(&cpu, 4, UNALIGNED);
            EXPECT_TRUE(lanesEqual(lanes, expected, cpu.xmm[4])) << name << " memory form";
        }
    }
};

// Draws new operands for each round of each row. A failed expectation does not stop the loop, so
// one broken helper can report many rounds.
TEST_F(SimdVsNative, XmmLaneOperations) {
    Operands operands(0x51AD0001);
    for (const XmmCase& c : xmmCases) {
        for (int i = 0; i < ROUNDS; i++) {
            XMM d = operandFor(operands, c.lanes);
            XMM s = operandFor(operands, c.lanes);
            if (c.lanes == Lanes::Count) {
                // Replaces the low half alone. The high half stays random, which shows that the
                // helper leaves it out of the count. The same-register run inside check uses d as
                // its own count, so it mostly covers oversized counts.
                s.uq[0] = operands.count();
            }
            check(c.name, c.reg, c.mem, c.native, d, s, c.lanes);
        }
    }
}

// DIVPS and DIVSS with the exceptions masked (the reset MXCSR) divide like the host.
TEST_F(SimdVsNative, SingleDivisionWithExceptionsMasked) {
    Operands operands(0x51AD0002);
    for (int i = 0; i < ROUNDS; i++) {
        XMM d = operands.singles();
        XMM s = operands.singles();
        // Written again in each round because the divisions can set sticky flags in MXCSR. 0x1F80
        // has the six exception masks set, the flags clear and rounding to nearest. The
        // same-register run divides d by itself, giving NaN for zero or infinity.
        cpu.mxcsr = 0x1F80;
        check("divps", common_divpsXmm, common_divpsE128,
              [](__m128i a, __m128i b) { return _mm_castps_si128(_mm_div_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b))); }, d, s, Lanes::Single);
        check("divss", common_divssXmm, common_divssE32,
              [](__m128i a, __m128i b) { return _mm_castps_si128(_mm_div_ss(_mm_castsi128_ps(a), _mm_castsi128_ps(b))); }, d, s, Lanes::Single);
    }
    // With all exceptions masked, division by zero or an invalid operation must produce a result
    // and not a guest signal.
    EXPECT_TRUE(kernel.signals.empty());
}

// The MMX forms, against the host's own MMX unit.
struct MmxCase {
    const char* name;
    Helper reg;
    Helper mem;
    // Takes and returns plain 64-bit values, so no host MMX register stays live between calls.
    Native64 native;
    // True for the shifts, whose source operand is then a drawn count instead of random lanes.
    bool count;
};

// Op is a template argument, so each operation gets its own function whose address fits Native64.
// The 64-bit moves to and from __m64 need a 64-bit host.
template <__m64 (*Op)(__m64, __m64)>
U64 nativeMmx(U64 a, U64 b) {
    __m64 r = Op(_mm_cvtsi64_m64(static_cast<long long>(a)), _mm_cvtsi64_m64(static_cast<long long>(b)));
    U64 result = static_cast<U64>(_mm_cvtm64_si64(r));
    // MMX registers overlay the x87 stack and using them marks it full. Without this, later x87
    // code in the process, such as long double arithmetic, could see stack overflows. It must
    // follow the read of r.
    _mm_empty();
    return result;
}

// Wraps the intrinsic in a captureless lambda that converts to a constant function pointer. A
// lambda written inside a template argument needs C++20.
#define MMX_OP(native) [](__m64 a, __m64 b) { return native(a, b); }
// The original MMX helpers are named with one operand: paddb gives common_paddbMmx and
// common_paddbE64.
#define MMX_CASE(stem, native) {#stem, common_##stem##Mmx, common_##stem##E64, nativeMmx<MMX_OP(native)>, false}
// For MMX register operations added with SSE and SSE2, whose helpers name both operands: pavgb
// gives common_pavgbMmxMmx and common_pavgbMmxE64.
#define MMX_SSE_CASE(stem, native) {#stem, common_##stem##MmxMmx, common_##stem##MmxE64, nativeMmx<MMX_OP(native)>, false}
#define MMX_SHIFT_CASE(stem, native) {#stem, common_##stem##Mmx, common_##stem##E64, nativeMmx<MMX_OP(native)>, true}

// Each row has a memory helper, so the loop below calls mem without a null check. A row without
// one would need that check added.
const MmxCase mmxCases[] = {
    MMX_CASE(pand, _mm_and_si64), MMX_CASE(pandn, _mm_andnot_si64), MMX_CASE(por, _mm_or_si64),
    MMX_CASE(pxor, _mm_xor_si64), MMX_CASE(paddb, _mm_add_pi8), MMX_CASE(paddw, _mm_add_pi16),
    MMX_CASE(paddd, _mm_add_pi32), MMX_CASE(psubb, _mm_sub_pi8), MMX_CASE(psubw, _mm_sub_pi16),
    MMX_CASE(psubd, _mm_sub_pi32), MMX_CASE(paddsb, _mm_adds_pi8), MMX_CASE(paddsw, _mm_adds_pi16),
    MMX_CASE(paddusb, _mm_adds_pu8), MMX_CASE(paddusw, _mm_adds_pu16), MMX_CASE(psubsb, _mm_subs_pi8),
    MMX_CASE(psubsw, _mm_subs_pi16), MMX_CASE(psubusb, _mm_subs_pu8), MMX_CASE(psubusw, _mm_subs_pu16),
    MMX_CASE(pmullw, _mm_mullo_pi16), MMX_CASE(pmulhw, _mm_mulhi_pi16), MMX_CASE(pmaddwd, _mm_madd_pi16),
    MMX_CASE(pcmpeqb, _mm_cmpeq_pi8), MMX_CASE(pcmpeqw, _mm_cmpeq_pi16), MMX_CASE(pcmpeqd, _mm_cmpeq_pi32),
    MMX_CASE(pcmpgtb, _mm_cmpgt_pi8), MMX_CASE(pcmpgtw, _mm_cmpgt_pi16), MMX_CASE(pcmpgtd, _mm_cmpgt_pi32),
    MMX_CASE(packsswb, _mm_packs_pi16), MMX_CASE(packssdw, _mm_packs_pi32), MMX_CASE(packuswb, _mm_packs_pu16),
    MMX_CASE(punpcklbw, _mm_unpacklo_pi8), MMX_CASE(punpcklwd, _mm_unpacklo_pi16),
    MMX_CASE(punpckldq, _mm_unpacklo_pi32), MMX_CASE(punpckhbw, _mm_unpackhi_pi8),
    MMX_CASE(punpckhwd, _mm_unpackhi_pi16), MMX_CASE(punpckhdq, _mm_unpackhi_pi32),
    MMX_SSE_CASE(pavgb, _mm_avg_pu8), MMX_SSE_CASE(pavgw, _mm_avg_pu16), MMX_SSE_CASE(psadbw, _mm_sad_pu8),
    MMX_SSE_CASE(pmaxsw, _mm_max_pi16), MMX_SSE_CASE(pmaxub, _mm_max_pu8), MMX_SSE_CASE(pminsw, _mm_min_pi16),
    MMX_SSE_CASE(pminub, _mm_min_pu8), MMX_SSE_CASE(pmulhuw, _mm_mulhi_pu16), MMX_SSE_CASE(paddq, _mm_add_si64),
    MMX_SSE_CASE(psubq, _mm_sub_si64), MMX_SSE_CASE(pmuludq, _mm_mul_su32),
    MMX_SHIFT_CASE(psllw, _mm_sll_pi16), MMX_SHIFT_CASE(pslld, _mm_sll_pi32), MMX_SHIFT_CASE(psllq, _mm_sll_si64),
    MMX_SHIFT_CASE(psrlw, _mm_srl_pi16), MMX_SHIFT_CASE(psrld, _mm_srl_pi32), MMX_SHIFT_CASE(psrlq, _mm_srl_si64),
    MMX_SHIFT_CASE(psraw, _mm_sra_pi16), MMX_SHIFT_CASE(psrad, _mm_sra_pi32),
};

TEST_F(SimdVsNative, MmxLaneOperations) {
    Operands operands(0x51AD0003);
    for (const MmxCase& c : mmxCases) {
        for (int i = 0; i < ROUNDS; i++) {
            U64 d = operands.integers().uq[0];
            // Takes the high quadword of a second draw, so d and s never come from the same half
            // of one value.
            U64 s = c.count ? operands.count() : operands.integers().uq[1];
            U64 expected = c.native(d, s);
            mmx(1) = d;
            mmx(2) = s;
            c.reg(&cpu, 1, 2);
            EXPECT_EQ(mmx(1), expected) << c.name << " register form";
            mmx(3) = d;
            // Same aliasing check as for the XMM registers. For a shift row d also serves as the
            // count.
            c.reg(&cpu, 3, 3);
            EXPECT_EQ(mmx(3), c.native(d, d)) << c.name << " same register";
            mmx(4) = d;
            memory->writeq(UNALIGNED, s);
            c.mem(&cpu, 4, UNALIGNED);
            EXPECT_EQ(mmx(4), expected) << c.name << " memory form";
        }
    }
}

// Forms with an immediate byte, for every value of it: the host's instruction needs the
// immediate at compile time, so each value has its own instantiation.
template <template <int> class Op, int... I>
constexpr std::array<Native, 256> immediateTable(std::integer_sequence<int, I...>) {
    return {&Op<I>::run...};
}
template <template <int> class Op>
constexpr std::array<Native, 256> everyImmediate() {
    return immediateTable<Op>(std::make_integer_sequence<int, 256>());
}

// Each two-bit field of the immediate picks a source dword: 0x1B selects 3, 2, 1, 0 and so
// reverses them. The destination's old value plays no part.
template <int I> struct Pshufd { static __m128i run(__m128i, __m128i b) { return _mm_shuffle_epi32(b, I); } };
template <int I> struct Pshuflw { static __m128i run(__m128i, __m128i b) { return _mm_shufflelo_epi16(b, I); } };
template <int I> struct Pshufhw { static __m128i run(__m128i, __m128i b) { return _mm_shufflehi_epi16(b, I); } };
// The low two result lanes are picked from a and the high two from b, so swapping the operands
// shows up for nearly any immediate.
template <int I> struct Shufps {
    static __m128i run(__m128i a, __m128i b) {
        return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), I));
    }
};
template <int I> struct Shufpd {
    static __m128i run(__m128i a, __m128i b) {
        // The instruction looks at two selector bits, one per lane. Masking keeps the constant in
        // the intrinsic's range, so immediate 0xFE is compared with selector 2.
        return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(a), _mm_castsi128_pd(b), I & 3));
    }
};
// Shifts the whole register by bytes, and a count above 15 leaves zero. The shift templates from
// here on ignore their second operand.
template <int I> struct Pslldq { static __m128i run(__m128i a, __m128i) { return _mm_slli_si128(a, I); } };
template <int I> struct Psrldq { static __m128i run(__m128i a, __m128i) { return _mm_srli_si128(a, I); } };
// Immediate counts cover the full byte, so most values exceed the lane width: here 16 and above
// must give zero.
template <int I> struct Psllw { static __m128i run(__m128i a, __m128i) { return _mm_slli_epi16(a, I); } };
template <int I> struct Pslld { static __m128i run(__m128i a, __m128i) { return _mm_slli_epi32(a, I); } };
template <int I> struct Psllq { static __m128i run(__m128i a, __m128i) { return _mm_slli_epi64(a, I); } };
template <int I> struct Psrlw { static __m128i run(__m128i a, __m128i) { return _mm_srli_epi16(a, I); } };
template <int I> struct Psrld { static __m128i run(__m128i a, __m128i) { return _mm_srli_epi32(a, I); } };
template <int I> struct Psrlq { static __m128i run(__m128i a, __m128i) { return _mm_srli_epi64(a, I); } };
// Arithmetic shifts don't go to zero for large counts. From 16 up each word is filled with its
// sign, so 0x8000 becomes 0xFFFF.
template <int I> struct Psraw { static __m128i run(__m128i a, __m128i) { return _mm_srai_epi16(a, I); } };
template <int I> struct Psrad { static __m128i run(__m128i a, __m128i) { return _mm_srai_epi32(a, I); } };
template <int I> struct Pinsrw {
    // Inserts the low 16 bits of b. The word index wraps at eight lanes, so immediate 0xFF writes
    // word 7.
    static __m128i run(__m128i a, __m128i b) { return _mm_insert_epi16(a, _mm_cvtsi128_si32(b), I & 7); }
};
// The extracted word goes to lane 0 of the result, as the helper's general register holds it.
template <int I> struct Pextrw {
    // The word is zero-extended: 0xFFFF comes out as 0x0000FFFF and not as a negative number.
    static __m128i run(__m128i a, __m128i) { return _mm_cvtsi32_si128(_mm_extract_epi16(a, I & 7)); }
};

struct ImmediateCase {
    const char* name;
    HelperImm reg;
    // Null for the shifts by an immediate, which have no memory form.
    HelperImm mem;
    std::array<Native, 256> natives;
    // Chooses the operand generator alone. The test compares bit for bit even for Single and
    // Double, because shuffles move lanes without arithmetic.
    Lanes lanes;
};

const ImmediateCase immediateCases[] = {
    {"pshufd", common_pshufdXmmXmm, common_pshufdXmmE128, everyImmediate<Pshufd>(), Lanes::Integer},
    {"pshuflw", common_pshuflwXmmXmm, common_pshuflwXmmE128, everyImmediate<Pshuflw>(), Lanes::Integer},
    {"pshufhw", common_pshufhwXmmXmm, common_pshufhwXmmE128, everyImmediate<Pshufhw>(), Lanes::Integer},
    {"shufps", common_shufpsXmmXmm, common_shufpsXmmE128, everyImmediate<Shufps>(), Lanes::Single},
    {"shufpd", common_shufpdXmmXmm, common_shufpdXmmE128, everyImmediate<Shufpd>(), Lanes::Double},
    {"pslldq", common_pslldqXmm, nullptr, everyImmediate<Pslldq>(), Lanes::Integer},
    {"psrldq", common_psrldqXmm, nullptr, everyImmediate<Psrldq>(), Lanes::Integer},
    {"psllw", common_psllwXmm, nullptr, everyImmediate<Psllw>(), Lanes::Integer},
    {"pslld", common_pslldXmm, nullptr, everyImmediate<Pslld>(), Lanes::Integer},
    {"psllq", common_psllqXmm, nullptr, everyImmediate<Psllq>(), Lanes::Integer},
    {"psrlw", common_psrlwXmm, nullptr, everyImmediate<Psrlw>(), Lanes::Integer},
    {"psrld", common_psrldXmm, nullptr, everyImmediate<Psrld>(), Lanes::Integer},
    {"psrlq", common_psrlqXmm, nullptr, everyImmediate<Psrlq>(), Lanes::Integer},
    {"psraw", common_psrawXmm, nullptr, everyImmediate<Psraw>(), Lanes::Integer},
    {"psrad", common_psradXmm, nullptr, everyImmediate<Psrad>(), Lanes::Integer},
};

// Draws one operand pair per immediate value, so each row runs 256 times.
TEST_F(SimdVsNative, XmmFormsWithAnImmediate) {
    Operands operands(0x51AD0004);
    for (const ImmediateCase& c : immediateCases) {
        for (int imm = 0; imm < 256; imm++) {
            XMM d = operandFor(operands, c.lanes);
            XMM s = operandFor(operands, c.lanes);
            XMM expected = fromNative(c.natives[imm](toNative(d), toNative(s)));
            cpu.xmm[1] = d;
            cpu.xmm[2] = s;
            // Passes the whole byte unmasked, so the helper has to ignore or saturate the extra
            // bits by itself.
            c.reg(&cpu, 1, 2, static_cast<U8>(imm));
            EXPECT_TRUE(xmmEqual(expected, cpu.xmm[1])) << c.name << " " << imm;
            if (c.mem) {
                cpu.xmm[3] = d;
                put(UNALIGNED, s);
                c.mem(&cpu, 3, UNALIGNED, static_cast<U8>(imm));
                EXPECT_TRUE(xmmEqual(expected, cpu.xmm[3])) << c.name << " memory form " << imm;
            }
        }
    }
}

// The insert and extract helpers mix general registers, 16-bit memory and vector registers, which
// does not fit the table above, so the calls are written out here.
TEST_F(SimdVsNative, WordInsertAndExtract) {
    const auto inserts = everyImmediate<Pinsrw>();
    const auto extracts = everyImmediate<Pextrw>();
    Operands operands(0x51AD0006);
    for (int imm = 0; imm < 256; imm++) {
        XMM d = operands.integers();
        XMM s = operands.integers();
        XMM inserted = fromNative(inserts[imm](toNative(d), toNative(s)));
        U32 extracted = fromNative(extracts[imm](toNative(d), toNative(s))).ud[0];
        cpu.xmm[1] = d;
        // The upper half of the general register holds random bits that the insert must ignore.
        cpu.reg[2] = s.ud[0];
        common_pinsrwXmmR32(&cpu, 1, 2, static_cast<U8>(imm));
        EXPECT_TRUE(xmmEqual(inserted, cpu.xmm[1])) << "pinsrw " << imm;
        // Reloaded because the register form has just changed one word; otherwise the memory form
        // could pass without writing anything.
        cpu.xmm[1] = d;
        memory->writew(UNALIGNED, s.uw[0]);
        common_pinsrwXmmE16(&cpu, 1, UNALIGNED, static_cast<U8>(imm));
        EXPECT_TRUE(xmmEqual(inserted, cpu.xmm[1])) << "pinsrw memory " << imm;
        cpu.xmm[1] = d;
        // A nonzero filler, so the comparison also proves that the extract clears the upper 16
        // bits.
        cpu.reg[3] = 0xDEADBEEF;
        common_pextrwR32Xmm(&cpu, 3, 1, static_cast<U8>(imm));
        EXPECT_EQ(cpu.reg[3], extracted) << "pextrw " << imm;
        // The arguments are the source register and then the address, whereas the register form
        // above takes its destination first. The store replaces the word that the insert read from
        // the same address.
        common_pextrwE16Xmm(&cpu, 1, UNALIGNED, static_cast<U8>(imm));
        EXPECT_EQ(memory->readw(UNALIGNED), extracted) << "pextrw memory " << imm;

        // The MMX forms take the selector modulo 4.
        U64 m = d.uq[0];
        XMM low{};
        low.uq[0] = m;
        // Indexes 0 to 3 keep the XMM operation inside the low quadword, so its result can stand
        // for the MMX one. Immediate 6 means word 2 here but word 6 in the XMM forms above.
        const int wordImm = imm & 3;
        XMM insertedLow = fromNative(inserts[wordImm](toNative(low), toNative(s)));
        mmx(1) = m;
        // Register 2 still holds the low dword of s loaded for the XMM insert, so that assignment
        // must stay ahead of this call.
        common_pinsrwMmxR32(&cpu, 1, 2, static_cast<U8>(imm));
        EXPECT_EQ(mmx(1), insertedLow.uq[0]) << "pinsrw mm " << imm;
        common_pextrwR32Mmx(&cpu, 3, 1, static_cast<U8>(imm));
        // Reads back from the register just modified, hence the expectation built from insertedLow
        // and not from low.
        EXPECT_EQ(cpu.reg[3], fromNative(extracts[wordImm](toNative(insertedLow), toNative(s))).ud[0]);
        mmx(2) = m;
        common_pshufwMmxMmx(&cpu, 4, 2, static_cast<U8>(imm));
        // pshuflw applies the same four selectors to the low four words, so its low quadword is
        // the pshufw result.
        XMM shuffled = fromNative(everyImmediate<Pshuflw>()[imm](toNative(low), toNative(low)));
        EXPECT_EQ(mmx(4), shuffled.uq[0]) << "pshufw " << imm;
    }
}

// The compare predicates, bits 3-7 of the immediate ignored.
TEST_F(SimdVsNative, ComparePredicates) {
    using NativeCompare = __m128i (*)(__m128i, __m128i);
    // The position is the predicate's encoding, so the order must not change. The negated forms
    // are not the opposite orderings: with a NaN operand, not-less-than is true while
    // greater-or-equal would be false.
    const NativeCompare singles[8] = {
        [](__m128i a, __m128i b) { return _mm_castps_si128(_mm_cmpeq_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b))); },
        [](__m128i a, __m128i b) { return _mm_castps_si128(_mm_cmplt_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b))); },
        [](__m128i a, __m128i b) { return _mm_castps_si128(_mm_cmple_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b))); },
        [](__m128i a, __m128i b) { return _mm_castps_si128(_mm_cmpunord_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b))); },
        [](__m128i a, __m128i b) { return _mm_castps_si128(_mm_cmpneq_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b))); },
        [](__m128i a, __m128i b) { return _mm_castps_si128(_mm_cmpnlt_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b))); },
        [](__m128i a, __m128i b) { return _mm_castps_si128(_mm_cmpnle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b))); },
        [](__m128i a, __m128i b) { return _mm_castps_si128(_mm_cmpord_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b))); },
    };
    // Same predicate order as the array for singles.
    const NativeCompare doubles[8] = {
        [](__m128i a, __m128i b) { return _mm_castpd_si128(_mm_cmpeq_pd(_mm_castsi128_pd(a), _mm_castsi128_pd(b))); },
        [](__m128i a, __m128i b) { return _mm_castpd_si128(_mm_cmplt_pd(_mm_castsi128_pd(a), _mm_castsi128_pd(b))); },
        [](__m128i a, __m128i b) { return _mm_castpd_si128(_mm_cmple_pd(_mm_castsi128_pd(a), _mm_castsi128_pd(b))); },
        [](__m128i a, __m128i b) { return _mm_castpd_si128(_mm_cmpunord_pd(_mm_castsi128_pd(a), _mm_castsi128_pd(b))); },
        [](__m128i a, __m128i b) { return _mm_castpd_si128(_mm_cmpneq_pd(_mm_castsi128_pd(a), _mm_castsi128_pd(b))); },
        [](__m128i a, __m128i b) { return _mm_castpd_si128(_mm_cmpnlt_pd(_mm_castsi128_pd(a), _mm_castsi128_pd(b))); },
        [](__m128i a, __m128i b) { return _mm_castpd_si128(_mm_cmpnle_pd(_mm_castsi128_pd(a), _mm_castsi128_pd(b))); },
        [](__m128i a, __m128i b) { return _mm_castpd_si128(_mm_cmpord_pd(_mm_castsi128_pd(a), _mm_castsi128_pd(b))); },
    };
    Operands operands(0x51AD0005);
    for (int i = 0; i < 64 * 8; i++) {
        // Keeps all eight bits: the helper receives the whole byte while the native table is
        // indexed with the low three.
        U8 imm = static_cast<U8>(operands.random());
        XMM d = operands.singles();
        XMM s = operands.singles();
        if (i & 1) s.ud[i % 4] = d.ud[i % 4];  // equal lanes, NaNs with identical bits included
        XMM packed = fromNative(singles[imm & 7](toNative(d), toNative(s)));
        // The scalar compare writes lane 0 and keeps the destination's other lanes, so its
        // expectation is built from the packed result and d.
        XMM scalar = d;
        scalar.ud[0] = packed.ud[0];
        cpu.xmm[1] = d;
        cpu.xmm[2] = s;
        common_cmppsXmmXmm(&cpu, 1, 2, imm);
        // Compared exactly because a true lane is all ones, which is itself a NaN pattern; the
        // tolerant comparison would accept other NaNs in its place.
        EXPECT_TRUE(xmmEqual(packed, cpu.xmm[1])) << "cmpps " << int(imm);
        cpu.xmm[1] = d;
        put(UNALIGNED, s);
        common_cmpssXmmE32(&cpu, 1, UNALIGNED, imm);
        EXPECT_TRUE(xmmEqual(scalar, cpu.xmm[1])) << "cmpss " << int(imm);

        XMM dd = operands.doubles();
        XMM sd = operands.doubles();
        if (i & 1) sd.uq[i % 2] = dd.uq[i % 2];
        XMM packedD = fromNative(doubles[imm & 7](toNative(dd), toNative(sd)));
        XMM scalarD = dd;
        scalarD.uq[0] = packedD.uq[0];
        cpu.xmm[1] = dd;
        // The forms are crossed relative to the singles: here the packed compare reads memory and
        // the scalar one uses registers.
        put(UNALIGNED, sd);
        common_cmppdXmmE128(&cpu, 1, UNALIGNED, imm);
        EXPECT_TRUE(xmmEqual(packedD, cpu.xmm[1])) << "cmppd " << int(imm);
        cpu.xmm[1] = dd;
        cpu.xmm[2] = sd;
        common_cmpsdXmmXmm(&cpu, 1, 2, imm);
        EXPECT_TRUE(xmmEqual(scalarD, cpu.xmm[1])) << "cmpsd " << int(imm);
    }
}

}  // namespace
