// The lazy-flag evaluators against this host's processor: each operation runs natively on the
// same operands and every flag the processor defines for it must agree. The flags the published
// manual leaves undefined are checked separately against the fixed values this system gives them.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/testkernel/testcpu.h"
#include "support/testkernel/testkernel.h"

namespace {

// Narrow results are zero-extended to 32 bits, and flags holds the low half of the host's flags
// register.
struct Native {
    U32 result;
    U32 flags;
};

// Runs one instruction with CF preset from carryIn; answers its result and the host flags.
#define NATIVE_BINARY(name, insn, T)                                                          \
    Native name(U32 a, U32 b, U32 carryIn) {                                                  \
        U64 f = carryIn & 1;                                                                  \
        T r = static_cast<T>(a);                                                              \
        T s = static_cast<T>(b);                                                              \
        asm volatile("pushq %[f]\n\tpopfq\n\t" insn " %[s], %[r]\n\tpushfq\n\tpopq %[f]"       \
                     : [r] "+r"(r), [f] "+r"(f)                                               \
                     : [s] "r"(s)                                                             \
                     : "cc");                                                                 \
        return {r, static_cast<U32>(f)};                                                      \
    }
// The second parameter is unused and keeps the signature that Case::native requires. Loading the
// flags with just CF set or clear matters because INC and DEC leave CF alone: the CF read back is
// then the one passed in.
#define NATIVE_UNARY(name, insn, T)                                                           \
    Native name(U32 a, U32, U32 carryIn) {                                                    \
        U64 f = carryIn & 1;                                                                  \
        T r = static_cast<T>(a);                                                              \
        asm volatile("pushq %[f]\n\tpopfq\n\t" insn " %[r]\n\tpushfq\n\tpopq %[f]"             \
                     : [r] "+r"(r), [f] "+r"(f)                                               \
                     :                                                                        \
                     : "cc");                                                                 \
        return {r, static_cast<U32>(f)};                                                      \
    }
// A variable x86 shift takes its count from CL, hence the "c" constraint. The second parameter is
// the count here, not an operand.
#define NATIVE_SHIFT(name, insn, T)                                                           \
    Native name(U32 a, U32 count, U32 carryIn) {                                              \
        U64 f = carryIn & 1;                                                                  \
        T r = static_cast<T>(a);                                                              \
        U8 c = static_cast<U8>(count);                                                        \
        asm volatile("pushq %[f]\n\tpopfq\n\t" insn " %%cl, %[r]\n\tpushfq\n\tpopq %[f]"       \
                     : [r] "+r"(r), [f] "+r"(f)                                               \
                     : "c"(c)                                                                 \
                     : "cc");                                                                 \
        return {r, static_cast<U32>(f)};                                                      \
    }
// Double shifts take the count in the top byte of b's companion: (source, count) packed.
#define NATIVE_DOUBLE(name, insn, T)                                                          \
    Native name(U32 a, U32 source, U32 count) {                                               \
        U64 f = 0;                                                                            \
        T r = static_cast<T>(a);                                                              \
        T s = static_cast<T>(source);                                                         \
        U8 c = static_cast<U8>(count);                                                        \
        asm volatile(insn " %%cl, %[s], %[r]\n\tpushfq\n\tpopq %[f]"                          \
                     : [r] "+r"(r), [f] "=r"(f)                                               \
                     : [s] "r"(s), "c"(c)                                                     \
                     : "cc");                                                                 \
        return {r, static_cast<U32>(f)};                                                      \
    }

// The templates use AT&T order, source before destination, so a is the left operand: sub8 computes
// a - b. These functions share one signature so that the case table can point to them.
NATIVE_BINARY(add8, "addb", U8)
NATIVE_BINARY(add16, "addw", U16)
NATIVE_BINARY(add32, "addl", U32)
NATIVE_BINARY(adc8, "adcb", U8)
NATIVE_BINARY(adc16, "adcw", U16)
NATIVE_BINARY(adc32, "adcl", U32)
NATIVE_BINARY(sub8, "subb", U8)
NATIVE_BINARY(sub16, "subw", U16)
NATIVE_BINARY(sub32, "subl", U32)
NATIVE_BINARY(sbb8, "sbbb", U8)
NATIVE_BINARY(sbb16, "sbbw", U16)
NATIVE_BINARY(sbb32, "sbbl", U32)
NATIVE_BINARY(and8, "andb", U8)
NATIVE_BINARY(and16, "andw", U16)
NATIVE_BINARY(and32, "andl", U32)
NATIVE_BINARY(or8, "orb", U8)
NATIVE_BINARY(or16, "orw", U16)
NATIVE_BINARY(or32, "orl", U32)
NATIVE_BINARY(xor8, "xorb", U8)
NATIVE_BINARY(xor16, "xorw", U16)
NATIVE_BINARY(xor32, "xorl", U32)
NATIVE_UNARY(inc8, "incb", U8)
NATIVE_UNARY(inc16, "incw", U16)
NATIVE_UNARY(inc32, "incl", U32)
NATIVE_UNARY(dec8, "decb", U8)
NATIVE_UNARY(dec16, "decw", U16)
NATIVE_UNARY(dec32, "decl", U32)
NATIVE_UNARY(neg8, "negb", U8)
NATIVE_UNARY(neg16, "negw", U16)
NATIVE_UNARY(neg32, "negl", U32)
NATIVE_SHIFT(shl8, "shlb", U8)
NATIVE_SHIFT(shl16, "shlw", U16)
NATIVE_SHIFT(shl32, "shll", U32)
NATIVE_SHIFT(shr8, "shrb", U8)
NATIVE_SHIFT(shr16, "shrw", U16)
NATIVE_SHIFT(shr32, "shrl", U32)
NATIVE_SHIFT(sar8, "sarb", U8)
NATIVE_SHIFT(sar16, "sarw", U16)
NATIVE_SHIFT(sar32, "sarl", U32)
NATIVE_DOUBLE(shld16, "shldw", U16)
NATIVE_DOUBLE(shld32, "shldl", U32)
NATIVE_DOUBLE(shrd16, "shrdw", U16)
NATIVE_DOUBLE(shrd32, "shrdl", U32)

// CMP and TEST are SUB and AND without the store: the lazy state is the same.
Native cmp8(U32 a, U32 b, U32 c) { return sub8(a, b, c); }
Native cmp16(U32 a, U32 b, U32 c) { return sub16(a, b, c); }
Native cmp32(U32 a, U32 b, U32 c) { return sub32(a, b, c); }
Native test8(U32 a, U32 b, U32 c) { return and8(a, b, c); }
Native test16(U32 a, U32 b, U32 c) { return and16(a, b, c); }
Native test32(U32 a, U32 b, U32 c) { return and32(a, b, c); }

// The kind decides how check passes operands to the native function, how the lazy state is laid
// out and which flags are compared.
enum class Kind { Binary, Carry, Logic, IncDec, Neg, Shift, DoubleLeft, DoubleRight };

struct Case {
    const char* name;
    // The third argument is the carry-in, except for the double shifts, which take their count
    // there.
    Native (*native)(U32, U32, U32);
    LazyFlagsOp op;
    Kind kind;
    U32 width;
    bool arithmeticShift;  // SAR: CF stays defined past the width
};

// A row ties a native function to the lazy operation that must reproduce its flags. The width must
// match both, because it drives the operand masks and the rule for CF after shifts.
const Case cases[] = {
    {"add8", add8, lazyAdd8, Kind::Binary, 8, false},
    {"add16", add16, lazyAdd16, Kind::Binary, 16, false},
    {"add32", add32, lazyAdd32, Kind::Binary, 32, false},
    {"adc8", adc8, lazyAdc8, Kind::Carry, 8, false},
    {"adc16", adc16, lazyAdc16, Kind::Carry, 16, false},
    {"adc32", adc32, lazyAdc32, Kind::Carry, 32, false},
    {"sub8", sub8, lazySub8, Kind::Binary, 8, false},
    {"sub16", sub16, lazySub16, Kind::Binary, 16, false},
    {"sub32", sub32, lazySub32, Kind::Binary, 32, false},
    {"sbb8", sbb8, lazySbb8, Kind::Carry, 8, false},
    {"sbb16", sbb16, lazySbb16, Kind::Carry, 16, false},
    {"sbb32", sbb32, lazySbb32, Kind::Carry, 32, false},
    {"cmp8", cmp8, lazyCmp8, Kind::Binary, 8, false},
    {"cmp16", cmp16, lazyCmp16, Kind::Binary, 16, false},
    {"cmp32", cmp32, lazyCmp32, Kind::Binary, 32, false},
    {"and8", and8, lazyAnd8, Kind::Logic, 8, false},
    {"and16", and16, lazyAnd16, Kind::Logic, 16, false},
    {"and32", and32, lazyAnd32, Kind::Logic, 32, false},
    {"or8", or8, lazyOr8, Kind::Logic, 8, false},
    {"or16", or16, lazyOr16, Kind::Logic, 16, false},
    {"or32", or32, lazyOr32, Kind::Logic, 32, false},
    {"xor8", xor8, lazyXor8, Kind::Logic, 8, false},
    {"xor16", xor16, lazyXor16, Kind::Logic, 16, false},
    {"xor32", xor32, lazyXor32, Kind::Logic, 32, false},
    {"test8", test8, lazyTest8, Kind::Logic, 8, false},
    {"test16", test16, lazyTest16, Kind::Logic, 16, false},
    {"test32", test32, lazyTest32, Kind::Logic, 32, false},
    {"inc8", inc8, lazyInc8, Kind::IncDec, 8, false},
    {"inc16", inc16, lazyInc16, Kind::IncDec, 16, false},
    {"inc32", inc32, lazyInc32, Kind::IncDec, 32, false},
    {"dec8", dec8, lazyDec8, Kind::IncDec, 8, false},
    {"dec16", dec16, lazyDec16, Kind::IncDec, 16, false},
    {"dec32", dec32, lazyDec32, Kind::IncDec, 32, false},
    {"neg8", neg8, lazyNeg8, Kind::Neg, 8, false},
    {"neg16", neg16, lazyNeg16, Kind::Neg, 16, false},
    {"neg32", neg32, lazyNeg32, Kind::Neg, 32, false},
    {"shl8", shl8, lazyShl8, Kind::Shift, 8, false},
    {"shl16", shl16, lazyShl16, Kind::Shift, 16, false},
    {"shl32", shl32, lazyShl32, Kind::Shift, 32, false},
    {"shr8", shr8, lazyShr8, Kind::Shift, 8, false},
    {"shr16", shr16, lazyShr16, Kind::Shift, 16, false},
    {"shr32", shr32, lazyShr32, Kind::Shift, 32, false},
    {"sar8", sar8, lazySar8, Kind::Shift, 8, true},
    {"sar16", sar16, lazySar16, Kind::Shift, 16, true},
    {"sar32", sar32, lazySar32, Kind::Shift, 32, true},
    {"shld16", shld16, lazyDshl16, Kind::DoubleLeft, 16, false},
    {"shld32", shld32, lazyDshl32, Kind::DoubleLeft, 32, false},
    {"shrd16", shrd16, lazyDshr16, Kind::DoubleRight, 16, false},
    {"shrd32", shrd32, lazyDshr32, Kind::DoubleRight, 32, false},
};

// Returns 63 operands: 15 chosen around zero, nibble, byte and sign boundaries, and 48 random
// ones. Some repeat at small widths; for 8 bits, top - 1 is 0x7F, which is already in the list.
std::vector<U32> operandsFor(U32 width) {
    // Width 32 is handled apart because shifting a 32-bit one by 32 is undefined in C++.
    U32 mask = width == 32 ? 0xFFFFFFFF : (1u << width) - 1;
    U32 top = 1u << (width - 1);
    std::vector<U32> values = {0, 1, 2, 0xF, 0x10, 0x7F, 0x80, 0xFF, top - 1, top, top + 1,
                               mask - 1, mask, 0x0F0F0F0F & mask, 0xF0F0F0F0 & mask};
    // The seed depends on the width alone and the generator's sequence is fixed by the C++
    // standard, so a failing operand turns up again on the next run.
    std::mt19937 random(width * 7919);
    for (int i = 0; i < 48; i++) {
        values.push_back(random() & mask);
    }
    for (U32& v : values) {
        v &= mask;
    }
    return values;
}

// Compares in three steps: a native run supplies the result and flags, setLazy puts the same
// operation into the CPU's lazy fields, and lazyFlagsValue asks the evaluators for the flags.
class LazyFlagsTest : public ::testing::Test {
protected:
    TestKernel kernel;
    CPU& cpu = *kernel.cpu;

    // Which flags the processor defines for one run of the case; the rest are compared with the
    // fixed values in the separate tests below.
    static U32 definedFlags(const Case& c, U32 count) {
        switch (c.kind) {
            case Kind::Binary:
            case Kind::Carry:
            case Kind::Neg:
            case Kind::IncDec:
                // INC and DEC belong here too: they leave CF unchanged, which is a defined outcome
                // and is checked against the preset carry.
                return ARITHMETIC_FLAGS;
            case Kind::Logic:
                return ARITHMETIC_FLAGS & ~AF;
            case Kind::Shift: {
                U32 defined = SF | ZF | PF;
                // An 8-bit SHL by 9 is compared on SF, ZF and PF alone, while an 8-bit SAR by 9
                // also has CF compared, because it keeps shifting out copies of the sign.
                if (count < c.width || c.arithmeticShift) {
                    defined |= CF;
                }
                if (count == 1) {
                    defined |= OF;
                }
                return defined;
            }
            case Kind::DoubleLeft:
            case Kind::DoubleRight:
                return SF | ZF | PF | CF | (count == 1 ? OF : 0);
        }
        // A kind added without its own case would end here, and its comparison would pass without
        // looking at a single flag.
        return 0;
    }

    void setLazy(const Case& c, U32 a, U32 b, U32 carryIn, U32 result) {
        // The carry-in is stored both in the flags register and in oldCF, where the lazy state
        // keeps the carry from before the operation.
        cpu.flags = carryIn ? CF : 0;
        cpu.oldCF = carryIn;
        cpu.dst = a;
        cpu.src = b;
        cpu.result = result;
        // NEG is 0 minus its operand, and the evaluator expects that operand in src. The b passed
        // in is unrelated to the native run, so it is replaced.
        if (c.kind == Kind::Neg) {
            cpu.src = a;
        }
        cpu.lazyFlagsIndex = c.op;
    }

    // Turns the getters' answers into flag bits at their architectural positions, so that the
    // value can be masked and compared directly with the host's flags.
    U32 lazyFlagsValue() {
        return (cpu.getCF() ? CF : 0) | (cpu.getPF() ? PF : 0) | (cpu.getAF() ? AF : 0) |
               (cpu.getZF() ? ZF : 0) | (cpu.getSF() ? SF : 0) | (cpu.getOF() ? OF : 0);
    }

    // Runs one case natively and lazily and compares the flags that are defined for it. For single
    // shifts b plays no part, and count is ignored for the kinds that do not shift.
    void check(const Case& c, U32 a, U32 b, U32 carryIn, U32 count) {
        Native native;
        U32 dst = a;
        U32 src = b;
        if (c.kind == Kind::Shift) {
            native = c.native(a, count, carryIn);
            // For shifts the lazy src field holds the count, not a second operand.
            src = count;
        } else if (c.kind == Kind::DoubleLeft || c.kind == Kind::DoubleRight) {
            native = c.native(a, b, count);
            src = count;
            // The 16-bit SHRD state keeps the source word above the destination word: a = 0x0002
            // and b = 0x8001 give 0x80010002.
            if (c.kind == Kind::DoubleRight && c.width == 16) {
                dst = (b << 16) | a;
            }
            // The native double shift had no carry preset, so the lazy state and the failure
            // message use 0 as well.
            carryIn = 0;
        } else {
            native = c.native(a, b, carryIn);
        }
        // The result comes from the native run, so this test covers the flag evaluators and not
        // the emulator's arithmetic.
        setLazy(c, dst, src, carryIn, native.result);
        U32 defined = definedFlags(c, count);
        // A failed assertion leaves check but not the loops that call it, so one wrong evaluator
        // can report many operand pairs.
        ASSERT_EQ(lazyFlagsValue() & defined, native.flags & defined)
            << c.name << " a=" << std::hex << a << " b=" << b << " carry=" << carryIn
            << " count=" << std::dec << count << " result=" << std::hex << native.result;
    }
};

TEST_F(LazyFlagsTest, DefinedFlagsMatchTheProcessor) {
    for (const Case& c : cases) {
        std::vector<U32> operands = operandsFor(c.width);
        if (c.kind == Kind::Shift || c.kind == Kind::DoubleLeft || c.kind == Kind::DoubleRight) {
            // Double shifts of words are defined up to the width; single shifts to 31.
            U32 maxCount = (c.kind == Kind::Shift || c.width == 32) ? 31 : 16;
            for (U32 a : operands) {
                // Starts at 1 because a shift by 0 leaves the flags unchanged and so has no flags
                // of its own to evaluate.
                for (U32 count = 1; count <= maxCount; count++) {
                    // The index varies the source operand with a and count while staying
                    // repeatable. It reaches the double shifts only, since single shifts ignore
                    // it.
                    check(c, a, operands[(a + count) % operands.size()], 0, count);
                    // The second run uses an all-ones source of the case's width, 0xFF for 8 bits,
                    // so that the bits shifted in are ones.
                    check(c, a, 0xFFFFFFFF >> (32 - c.width), 1, count);
                }
            }
            continue;
        }
        // Tries 63 x 63 operand pairs with the carry clear and set. The unary operations ignore b
        // and merely repeat, but they need both carries.
        for (U32 a : operands) {
            for (U32 b : operands) {
                check(c, a, b, 0, 0);
                check(c, a, b, 1, 0);
            }
        }
    }
}

// The values this system fixes where the published manual leaves a flag undefined.
TEST_F(LazyFlagsTest, UndefinedFlagsHaveTheirFixedValues) {
    // The states are written by hand and nothing runs natively, since a processor's own choice for
    // an undefined flag proves nothing. flag is the one bit looked at, and expected is 0 or 1.
    struct Fixed {
        LazyFlagsOp op;
        U32 dst, src, result;
        U32 flag;
        U32 expected;
    };
    // For SHL of 0x20 by 2 the result is 0x80; the XOR is 0xA0, its top bit is set and OF is 1.
    // For 0x40 by 2 the result is truncated to 0, the XOR is 0x40 and OF is 0.
    const Fixed fixedCases[] = {
        // AF is clear after the logical instructions, whatever the operands.
        {lazyAnd8, 0x0F, 0x01, 0x01, AF, 0},
        {lazyOr16, 0x0F, 0xF1, 0xFF, AF, 0},
        {lazyXor32, 0x18, 0x08, 0x10, AF, 0},
        {lazyTest8, 0xFF, 0x10, 0x10, AF, 0},
        // AF is set after any shift with a nonzero count.
        {lazyShl8, 0x01, 3, 0x08, AF, 1},
        {lazyShr32, 0x100, 4, 0x10, AF, 1},
        {lazySar16, 0x8000, 31, 0xFFFF, AF, 1},
        // ... and clear after the double shifts.
        {lazyDshl32, 0x0F, 4, 0xF0, AF, 0},
        {lazyDshr16, 0x00F0, 4, 0x000F, AF, 0},
        // OF after SHL follows result XOR dst at the top for every count.
        {lazyShl8, 0x40, 2, 0x00, OF, 0},
        {lazyShl8, 0x20, 2, 0x80, OF, 1},
        {lazyShl32, 0x20000000, 2, 0x80000000, OF, 1},
        // OF after SHR is 0 for counts other than 1.
        {lazyShr8, 0x80, 2, 0x20, OF, 0},
        {lazyShr16, 0x8000, 3, 0x1000, OF, 0},
        // OF after SAR is always 0.
        {lazySar8, 0x80, 1, 0xC0, OF, 0},
        {lazySar32, 0x80000000, 5, 0xFC000000, OF, 0},
        // OF after SHLD and SHRD follows the same formula for every count.
        {lazyDshl16, 0x8000, 3, 0x0000, OF, 1},
        {lazyDshl32, 0x20000000, 2, 0x80000000, OF, 1},
        {lazyDshr32, 0x80000000, 3, 0x10000000, OF, 1},
        {lazyDshr16, 0x00000002, 2, 0x0000, OF, 0},
    };
    for (const Fixed& f : fixedCases) {
        // The flags register and oldCF are not set here, so the table suits flags that follow from
        // dst, src and result alone.
        cpu.dst = f.dst;
        cpu.src = f.src;
        cpu.result = f.result;
        cpu.lazyFlagsIndex = f.op;
        // Reduces the bit to 0 or 1, because AF and OF sit at different positions.
        U32 actual = (lazyFlagsValue() & f.flag) ? 1 : 0;
        EXPECT_EQ(actual, f.expected) << "op " << static_cast<int>(f.op) << " flag " << f.flag;
    }
}

// Hand-written states with known answers. Bits in set must be 1 and bits in clear must be 0; a
// flag named in neither is not checked.
TEST_F(LazyFlagsTest, EdgeCases) {
    struct Edge {
        const char* what;
        LazyFlagsOp op;
        U32 dst, src, result, oldCF;
        U32 set, clear;
    };
    // In the SBB row 0x42 - 0xFF - 1 gives 0x42 again, so comparing result with dst cannot reveal
    // the borrow and the evaluator needs oldCF. The INC row leaves dst and src at 0: OF has to
    // follow from the result 0x80 alone.
    const Edge edges[] = {
        {"ADD AL,0xFF with AL=1", lazyAdd8, 1, 0xFF, 0, 0, CF | ZF | AF | PF, OF},
        {"SUB 0x80-1", lazySub8, 0x80, 1, 0x7F, 0, OF, CF | SF},
        {"SBB borrow-in, src 0xFF", lazySbb8, 0x42, 0xFF, 0x42, 1, CF, 0},
        {"INC 0x7F keeps CF", lazyInc8, 0, 0, 0x80, 1, OF | CF, 0},
        {"NEG 0", lazyNeg8, 0, 0, 0, 0, ZF, CF},
        {"NEG 0x80000000", lazyNeg32, 0, 0x80000000, 0x80000000, 0, OF | CF, 0},
        {"SHR 0x80 by 1", lazyShr8, 0x80, 1, 0x40, 0, OF, CF},
        {"SHR 0x80 by 2", lazyShr8, 0x80, 2, 0x20, 0, 0, OF},
        {"SAR 0x80 by 1", lazySar8, 0x80, 1, 0xC0, 0, SF, CF | OF},
        {"AND", lazyAnd32, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 1, SF, CF | OF | AF},
    };
    for (const Edge& e : edges) {
        // With the flags register cleared, the CF expected from INC can only come from oldCF.
        cpu.flags = 0;
        cpu.dst = e.dst;
        cpu.src = e.src;
        cpu.result = e.result;
        cpu.oldCF = e.oldCF;
        cpu.lazyFlagsIndex = e.op;
        U32 value = lazyFlagsValue();
        EXPECT_EQ(value & e.set, e.set) << e.what;
        EXPECT_EQ(value & e.clear, 0u) << e.what;
    }
}

// Filling computes the arithmetic flags of the pending operation, stores them and sets the index
// to lazyNone. Here 1 + 0xFF wraps to 0, which gives CF, ZF, AF and PF, while ID, IF and DF must
// survive.
TEST_F(LazyFlagsTest, FillFlagsMaterialisesAndKeepsOtherBits) {
    cpu.flags = ID | IF | DF | OF;  // OF stale: the evaluator decides it
    cpu.dst = 1;
    cpu.src = 0xFF;
    cpu.result = 0;
    cpu.lazyFlagsIndex = lazyAdd8;
    cpu.fillFlags();
    EXPECT_EQ(cpu.lazyFlagsIndex, lazyNone);
    EXPECT_EQ(cpu.flags, ID | IF | DF | CF | ZF | AF | PF);

    // Makes the same ADD pending again; dst, src and result still hold its values, so the index is
    // all that has to be set.
    cpu.lazyFlagsIndex = lazyAdd8;
    cpu.fillFlagsNoCF();
    EXPECT_EQ(cpu.flags & CF, 0u);
    EXPECT_EQ(cpu.flags & ZF, ZF);
    cpu.flags |= CF;
    cpu.fillFlagsNoCF();  // already materialised: CF still comes out clear
    EXPECT_EQ(cpu.flags & CF, 0u);

    cpu.lazyFlagsIndex = lazyAdd8;
    // Now ZF must come out clear although the result is 0, while CF is still taken from the ADD.
    cpu.fillFlagsNoZF();
    EXPECT_EQ(cpu.flags & (ZF | CF), CF);
}

// Covers an operation that changes CF and OF but leaves the other flags to the one before it.
// lazyFlagsCFOF saves the pending index and makes lazyCFOF current; CF and OF are then written
// directly, and ZF, AF and PF still come from the saved ADD.
TEST_F(LazyFlagsTest, CFOFKeepsTheOtherFlagsOfThePreviousOperation) {
    cpu.flags = 0;
    cpu.dst = 1;
    cpu.src = 0xFF;
    cpu.result = 0;  // ADD8: ZF, CF, AF, PF
    cpu.lazyFlagsIndex = lazyAdd8;
    cpu.lazyFlagsCFOF(true);
    EXPECT_EQ(cpu.lazyFlagsIndex, lazyCFOF);
    EXPECT_EQ(cpu.lazyFlagsSavedIndex, lazyAdd8);
    EXPECT_EQ(cpu.flags & CF, CF);  // kept from the ADD
    cpu.setOF(1);
    cpu.setCF(0);
    EXPECT_EQ(cpu.getZF(), 1u);
    EXPECT_EQ(cpu.getOF(), 1u);
    EXPECT_EQ(cpu.getCF(), 0u);

    // Were lazyCFOF itself saved here, the link to the ADD would be lost and its ZF, AF and PF
    // could no longer be worked out.
    cpu.lazyFlagsCFOF(false);  // twice in a row keeps the first saved index
    EXPECT_EQ(cpu.lazyFlagsSavedIndex, lazyAdd8);
    cpu.fillFlags();
    // ZF, AF and PF come from the ADD and OF from setOF; the ADD's CF is gone because setCF(0)
    // replaced it.
    EXPECT_EQ(cpu.flags & ARITHMETIC_FLAGS, ZF | AF | PF | OF);
}

// PF is set for an even number of one bits: 3 has two and 0xFF has eight, but 1 and 0x80 have one.
TEST(LazyFlagsTable, ParityAndTableShape) {
    EXPECT_EQ(parity_lookup[0], PF);
    EXPECT_EQ(parity_lookup[1], 0);
    EXPECT_EQ(parity_lookup[3], PF);
    EXPECT_EQ(parity_lookup[0xFF], PF);
    EXPECT_EQ(parity_lookup[0x80], 0);
    for (U32 i = 0; i < lazyFlagsOpCount; i++) {
        EXPECT_NE(lazyFlags[i], nullptr) << i;
    }
    // The table has one more entry than there are operations, and that last one is null.
    EXPECT_EQ(lazyFlags[lazyFlagsOpCount], nullptr);
    // One evaluator serves the operations that share a rule.
    EXPECT_EQ(lazyFlags[lazyOr8], lazyFlags[lazyAnd8]);
    // Sharing works because both operations clear CF and OF and take the remaining flags from the
    // result, and CMP sets flags exactly as SUB does. Giving one of them its own evaluator would
    // fail here even if its flags were right.
    EXPECT_EQ(lazyFlags[lazyXor32], lazyFlags[lazyTest32]);
    EXPECT_EQ(lazyFlags[lazyCmp16], lazyFlags[lazySub16]);
}

}  // namespace

TEST_CPU_ALLOCATOR
