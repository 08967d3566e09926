// The extended-float module against this machine's own x87 unit, bit for bit, in all four
// rounding modes. The x87 runs with 64-bit precision control and every exception masked, so
// its results are the IEEE results with x87 NaN rules, which the module must reproduce.

// The oracle is the host processor's own x87 unit.
#if defined(__x86_64__) || defined(__i386__)

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "operands.h"

using namespace extf80_test;

namespace {

// x87 status-word bits compared with the module's flags.
constexpr uint16_t X87_IE = 0x01, X87_ZE = 0x04, X87_OE = 0x08, X87_UE = 0x10, X87_PE = 0x20;

// The compiler must keep nothing on the register stack across the host instructions.
#define X87_STACK "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)"

// Shared result of all the host wrappers. Each fills status and the one field its kind of
// instruction yields: value for arithmetic and loads, integer for stores to narrower formats,
// truth for compares. The zero defaults matter for integer, since a four-byte store result is
// copied into its low half and the upper half must stay zero.
struct Host {
    extFloat80_t value{};
    int64_t integer = 0;
    bool truth = false;
    uint16_t status = 0;
};

// Copies the ten bytes of the x87 format, a 64-bit significand followed by the 16-bit sign and
// exponent, so extFloat80_t must keep that layout. A byte copy carries unnormals, pseudo-denormals
// and signalling NaNs over with their bits unchanged, which a numeric conversion would not
// promise.
long double toLong(extFloat80_t a) {
    long double x = 0;
    std::memcpy(&x, &a, 10);
    return x;
}

// Takes only the ten bytes that fstpt writes. A long double occupies 12 or 16 bytes in memory, and
// its padding holds nothing meaningful.
extFloat80_t fromLong(long double x) {
    extFloat80_t a;
    std::memcpy(&a, &x, 10);
    return a;
}

// Precision control of the host runs: 3 is 64 bits, 2 is 53 and 0 is 24.
int hostPrecisionControl = 3;

// The low bits mask the six exceptions, so a faulting operation delivers its default result
// instead of trapping. Precision control sits in bits 8 and 9 and rounding control in bits 10 and
// 11: with precision control 3 and rc 1 the word is 0x007F | 0x0300 | 0x0400 = 0x077F.
uint16_t controlWord(int rc) {
    return static_cast<uint16_t>(0x007F | (hostPrecisionControl << 8) | (rc << 10));
}

// One x87 instruction sequence on ST(0) = a, ST(1) = b with a given rounding control.
#define HOST_BINARY(name, insn)                                                              \
    Host name(extFloat80_t a, extFloat80_t b, int rc) {                                      \
        long double x = toLong(a), y = toLong(b), r;                                         \
        uint16_t cw = controlWord(rc), status;                                               \
        __asm__ volatile("fnclex\n\tfldcw %[cw]\n\tfldt %[y]\n\tfldt %[x]\n\t" insn         \
                         "\n\tfstpt %[r]\n\tfstp %%st(0)\n\tfnstsw %[sw]"                    \
                         : [r] "=m"(r), [sw] "=m"(status)                                    \
                         : [x] "m"(x), [y] "m"(y), [cw] "m"(cw)      \
                         : X87_STACK);                            \
        Host h;                                                                              \
        h.value = fromLong(r);                                                               \
        h.status = status;                                                                   \
        return h;                                                                            \
    }

// The wrapper loads b first and a second, which leaves a in ST(0), so the non-commutative forms
// yield a - b and a / b. The status word is cleared before the loads and read after the pops;
// 80-bit loads and stores raise no flags on these operand encodings, so what remains belongs to
// the arithmetic instruction.
HOST_BINARY(hostAdd, "fadd %%st(1), %%st")
HOST_BINARY(hostSub, "fsub %%st(1), %%st")
HOST_BINARY(hostMul, "fmul %%st(1), %%st")
HOST_BINARY(hostDiv, "fdiv %%st(1), %%st")

#define HOST_UNARY(name, insn)                                                               \
    Host name(extFloat80_t a, int rc) {                                                      \
        long double x = toLong(a), r;                                                        \
        uint16_t cw = controlWord(rc), status;                                               \
        __asm__ volatile("fnclex\n\tfldcw %[cw]\n\tfldt %[x]\n\t" insn "\n\tfstpt %[r]\n\t"  \
                         "fnstsw %[sw]"                                                      \
                         : [r] "=m"(r), [sw] "=m"(status)                                    \
                         : [x] "m"(x), [cw] "m"(cw)      \
                         : X87_STACK);                                        \
        Host h;                                                                              \
        h.value = fromLong(r);                                                               \
        h.status = status;                                                                   \
        return h;                                                                            \
    }

HOST_UNARY(hostSqrt, "fsqrt")
HOST_UNARY(hostRoundToInt, "frndint")

// Stores of ST(0) to a narrower memory format.
#define HOST_STORE(name, type, insn)                                                         \
    Host name(extFloat80_t a, int rc) {                                                      \
        long double x = toLong(a);                                                           \
        type r;                                                                              \
        uint16_t cw = controlWord(rc), status;                                               \
        __asm__ volatile("fnclex\n\tfldcw %[cw]\n\tfldt %[x]\n\t" insn " %[r]\n\t"           \
                         "fnstsw %[sw]"                                                      \
                         : [r] "=m"(r), [sw] "=m"(status)                                    \
                         : [x] "m"(x), [cw] "m"(cw)      \
                         : X87_STACK);                                        \
        Host h;                                                                              \
        std::memcpy(&h.integer, &r, sizeof r);                                               \
        h.status = status;                                                                   \
        return h;                                                                            \
    }

HOST_STORE(hostToF32, uint32_t, "fstps")
HOST_STORE(hostToF64, uint64_t, "fstpl")
HOST_STORE(hostToI32, int32_t, "fistpl")
HOST_STORE(hostToI64, int64_t, "fistpll")
HOST_STORE(hostToI32Trunc, int32_t, "fisttpl")
HOST_STORE(hostToI64Trunc, int64_t, "fisttpll")

// Loads from a memory format into an extended register.
#define HOST_LOAD(name, type, insn)                                                          \
    Host name(type v) {                                                                      \
        long double r;                                                                       \
        uint16_t status;                                                                     \
        __asm__ volatile("fnclex\n\t" insn " %[v]\n\tfstpt %[r]\n\tfnstsw %[sw]"             \
                         : [r] "=m"(r), [sw] "=m"(status)                                    \
                         : [v] "m"(v)      \
                         : X87_STACK);                                                      \
        Host h;                                                                              \
        h.value = fromLong(r);                                                               \
        h.status = status;                                                                   \
        return h;                                                                            \
    }

HOST_LOAD(hostFromF32, uint32_t, "flds")
HOST_LOAD(hostFromF64, uint64_t, "fldl")
HOST_LOAD(hostFromI32, int32_t, "fildl")
HOST_LOAD(hostFromI64, int64_t, "fildll")

// Compares: FUCOMI (quiet) for equality, FCOMI (signalling) for less-than.
#define HOST_COMPARE(name, insn, condition)                                                  \
    Host name(extFloat80_t a, extFloat80_t b) {                                              \
        long double x = toLong(a), y = toLong(b);                                            \
        uint8_t result;                                                                      \
        uint16_t status;                                                                     \
        __asm__ volatile("fnclex\n\tfldt %[y]\n\tfldt %[x]\n\t" insn " %%st(1), %%st\n\t"    \
                         condition " %[res]\n\tfstp %%st(0)\n\tfstp %%st(0)\n\tfnstsw %[sw]" \
                         : [res] "=m"(result), [sw] "=m"(status)                             \
                         : [x] "m"(x), [y] "m"(y)                                            \
                         : "cc", X87_STACK);                                                            \
        Host h;                                                                              \
        h.truth = result != 0;                                                               \
        h.status = status;                                                                   \
        return h;                                                                            \
    }

// Unordered sets ZF, PF and CF together; ZF alone is equality, CF alone is less.
HOST_COMPARE(hostEqRaw, "fucomi", "sete")
HOST_COMPARE(hostLtRaw, "fcomi", "setb")
HOST_COMPARE(hostUnordered, "fucomi", "setp")

Host hostEq(extFloat80_t a, extFloat80_t b) {
    // The status reported is that of this compare. The second run only supplies the parity flag,
    // because SETE alone also answers true for a NaN operand: unordered sets ZF as well.
    Host h = hostEqRaw(a, b);
    h.truth = h.truth && !hostUnordered(a, b).truth;
    return h;
}

// FCOMI raises IE for quiet NaNs too, so the status has to come from it and not from the quiet
// FUCOMI run that detects unordered operands. With a NaN, CF is set and the raw answer is true;
// the parity check then turns it into false.
Host hostLt(extFloat80_t a, extFloat80_t b) {
    Host h = hostLtRaw(a, b);
    h.truth = h.truth && !hostUnordered(a, b).truth;
    return h;
}

// Prints sign and exponent, a colon and the significand, all in hexadecimal, so that encodings of
// equal value stay distinguishable: 1.0 appears as 3FFF:8000000000000000. These 21 characters and
// the terminator fit the buffer.
std::string show(extFloat80_t a) {
    char text[40];
    std::snprintf(text, sizeof text, "%04X:%016llX", a.signExp,
                  static_cast<unsigned long long>(a.signif));
    return text;
}

// The module's flags in x87 status-word bits.
uint16_t moduleStatus() {
    // Translates the global flags as they stand at the call, so callers clear them before an
    // operation and call this before the next one. An overflow that is also inexact gives 0x08 |
    // 0x20 = 0x28. The x87 denormal-operand bit, 0x02, has no counterpart here, and COMPARED_FLAGS
    // drops it from the host status too.
    uint16_t status = 0;
    uint8_t flags = softfloat_exceptionFlags;
    if (flags & softfloat_flag_invalid)
        status |= X87_IE;
    if (flags & softfloat_flag_infinite)
        status |= X87_ZE;
    if (flags & softfloat_flag_overflow)
        status |= X87_OE;
    if (flags & softfloat_flag_underflow)
        status |= X87_UE;
    if (flags & softfloat_flag_inexact)
        status |= X87_PE;
    return status;
}

// Flags compared for a result. The x87 sets UE on a tiny result only when it is also
// inexact (masked underflow), which is what the module reports too.
constexpr uint16_t COMPARED_FLAGS = X87_IE | X87_ZE | X87_OE | X87_UE | X87_PE;

// Operands, or operand pairs, drawn per test. The arithmetic and narrowing tests run each of them
// in four rounding modes, which makes up to 80000 comparisons for one operation.
const int CASES = 20000;

// Pairs a module function with the host wrapper of the same operation. The wrapper takes the x87
// rounding control as its last argument, while the module function reads softfloat_roundingMode,
// so the test must set that global to the matching mode before each call.
struct BinaryCase {
    const char* name;
    extFloat80_t (*module)(extFloat80_t, extFloat80_t);
    Host (*host)(extFloat80_t, extFloat80_t, int);
};

class BinaryVsX87 : public ::testing::TestWithParam<BinaryCase> {};

// Runs each operand pair through both sides in the four modes and compares result bits and flags.
// The failure limit is tested only between pairs, so a pair that starts at nine failures can still
// add four and bring the total to 13.
TEST_P(BinaryVsX87, MatchesHostInEveryRoundingMode) {
    const BinaryCase& op = GetParam();
    // The generator is created inside the test body from a constant seed, so each operation is
    // given the same sequence of pairs, and a failing pair turns up again on the next run.
    OperandSource source(0x5EED0001);
    int failures = 0;
    for (int i = 0; i < CASES && failures < 10; ++i) {
        extFloat80_t a = source.any();
        extFloat80_t b = source.near(a);
        for (int rc = 0; rc < 4; ++rc) {
            softfloat_roundingMode = modeForRc(rc);
            // SoftFloat flags are sticky: operations set them and never clear them. Without this
            // reset, an inexact result in one mode would show up as a false mismatch in the next.
            softfloat_exceptionFlags = 0;
            extFloat80_t got = op.module(a, b);
            uint16_t gotStatus = moduleStatus();
            Host want = op.host(a, b, rc);
            if (!sameBits(got, want.value) || gotStatus != (want.status & COMPARED_FLAGS)) {
                ADD_FAILURE() << op.name << " rc " << rc << " " << show(a) << " , " << show(b)
                              << ": got " << show(got) << " flags " << gotStatus << ", x87 "
                              << show(want.value) << " flags "
                              << (want.status & COMPARED_FLAGS);
                ++failures;
            }
        }
    }
    // The rounding mode is global state that outlives the test, and the last pass leaves it at the
    // mode for rc 3, truncation. Tests that run later and set no mode of their own expect round to
    // nearest even.
    softfloat_roundingMode = softfloat_round_near_even;
}

INSTANTIATE_TEST_SUITE_P(
    Operations, BinaryVsX87,
    ::testing::Values(BinaryCase{"add", extF80_add, hostAdd}, BinaryCase{"sub", extF80_sub, hostSub},
                      BinaryCase{"mul", extF80_mul, hostMul}, BinaryCase{"div", extF80_div, hostDiv}),
    [](const ::testing::TestParamInfo<BinaryCase>& info) { return std::string(info.param.name); });

// The module function receives its mode as an argument as well, because extF80_roundToInt takes
// one while extF80_sqrt reads the global. The small adapters below give both the same signature.
struct UnaryCase {
    const char* name;
    extFloat80_t (*module)(extFloat80_t, uint8_t mode);
    Host (*host)(extFloat80_t, int);
};

// The unnamed mode argument is dropped on purpose: the square root rounds by
// softfloat_roundingMode, which the test sets to the same mode before the call.
extFloat80_t moduleSqrt(extFloat80_t a, uint8_t) {
    return extF80_sqrt(a);
}

// The final true asks for the inexact flag whenever the rounded value differs from the operand.
// FRNDINT reports PE in that case, so with false the flag comparison would fail for operands with
// a fraction.
extFloat80_t moduleRoundToInt(extFloat80_t a, uint8_t mode) {
    return extF80_roundToInt(a, mode, true);
}

class UnaryVsX87 : public ::testing::TestWithParam<UnaryCase> {};

// Supplies the mode twice, through the global and as the argument, so that either kind of module
// function rounds the way the host does under rc.
TEST_P(UnaryVsX87, MatchesHostInEveryRoundingMode) {
    const UnaryCase& op = GetParam();
    OperandSource source(0x5EED0002);
    int failures = 0;
    for (int i = 0; i < CASES && failures < 10; ++i) {
        extFloat80_t a = source.any();
        for (int rc = 0; rc < 4; ++rc) {
            softfloat_roundingMode = modeForRc(rc);
            softfloat_exceptionFlags = 0;
            extFloat80_t got = op.module(a, modeForRc(rc));
            uint16_t gotStatus = moduleStatus();
            Host want = op.host(a, rc);
            if (!sameBits(got, want.value) || gotStatus != (want.status & COMPARED_FLAGS)) {
                ADD_FAILURE() << op.name << " rc " << rc << " " << show(a) << ": got "
                              << show(got) << " flags " << gotStatus << ", x87 "
                              << show(want.value) << " flags " << (want.status & COMPARED_FLAGS);
                ++failures;
            }
        }
    }
    softfloat_roundingMode = softfloat_round_near_even;
}

INSTANTIATE_TEST_SUITE_P(
    Operations, UnaryVsX87,
    ::testing::Values(UnaryCase{"sqrt", moduleSqrt, hostSqrt},
                      UnaryCase{"roundToInt", moduleRoundToInt, hostRoundToInt}),
    [](const ::testing::TestParamInfo<UnaryCase>& info) { return std::string(info.param.name); });

// Conversions out of the extended format: results compared as integers of the stored width.
struct NarrowCase {
    const char* name;
    int64_t (*module)(extFloat80_t, uint8_t mode);
    Host (*host)(extFloat80_t, int);
    // Selects the bits of the stored width. For a 32-bit result of -1 the module side is
    // sign-extended to 64 ones, while the host side holds 0x00000000FFFFFFFF in its zeroed
    // integer; masking both with 0xFFFFFFFF makes them equal.
    uint64_t mask;
};

// Returns the encoding of the float, not its numeric value, so NaN payloads and the sign of zero
// take part in the comparison.
int64_t moduleToF32(extFloat80_t a, uint8_t) {
    return extF80_to_f32(a).v;
}
int64_t moduleToF64(extFloat80_t a, uint8_t) {
    return static_cast<int64_t>(extF80_to_f64(a).v);
}
// Out-of-range values and NaNs are compared too: FISTP then stores the integer indefinite,
// 0x80000000 at this width, and sets IE without PE, and the module has to give the same pattern
// and flags.
int64_t moduleToI32(extFloat80_t a, uint8_t mode) {
    return extF80_to_i32(a, mode, true);
}
int64_t moduleToI64(extFloat80_t a, uint8_t mode) {
    return extF80_to_i64(a, mode, true);
}
// FISTTP truncates whatever the rounding control says, so the mode is ignored here. The test still
// runs it under all four modes, which also checks that the module's result does not depend on the
// global one.
int64_t moduleToI32Trunc(extFloat80_t a, uint8_t) {
    return extF80_to_i32_r_minMag(a, true);
}
int64_t moduleToI64Trunc(extFloat80_t a, uint8_t) {
    return extF80_to_i64_r_minMag(a, true);
}

class NarrowVsX87 : public ::testing::TestWithParam<NarrowCase> {};

TEST_P(NarrowVsX87, MatchesHostInEveryRoundingMode) {
    const NarrowCase& op = GetParam();
    OperandSource source(0x5EED0003);
    int failures = 0;
    for (int i = 0; i < CASES && failures < 10; ++i) {
        // Every third operand is then replaced by a normal number with this one's sign and an
        // unbiased exponent from 0 to 65. Magnitudes from 1 up to just below 2^66 fall on both
        // sides of the 32-bit and 64-bit limits, including -2^63, which still fits although +2^63
        // does not.
        extFloat80_t a = source.any();
        // Integer conversions need values around the integer ranges too.
        if (i % 3 == 0)
            a = make(a.signExp >> 15, static_cast<uint16_t>(0x3FFF + source.bits() % 66),
                     source.significand());
        for (int rc = 0; rc < 4; ++rc) {
            softfloat_roundingMode = modeForRc(rc);
            softfloat_exceptionFlags = 0;
            uint64_t got = static_cast<uint64_t>(op.module(a, modeForRc(rc))) & op.mask;
            uint16_t gotStatus = moduleStatus();
            Host want = op.host(a, rc);
            uint64_t wanted = static_cast<uint64_t>(want.integer) & op.mask;
            if (got != wanted || gotStatus != (want.status & COMPARED_FLAGS)) {
                ADD_FAILURE() << op.name << " rc " << rc << " " << show(a) << ": got " << std::hex
                              << got << " flags " << gotStatus << ", x87 " << wanted << " flags "
                              << (want.status & COMPARED_FLAGS);
                ++failures;
            }
        }
    }
    softfloat_roundingMode = softfloat_round_near_even;
}

INSTANTIATE_TEST_SUITE_P(
    Conversions, NarrowVsX87,
    ::testing::Values(NarrowCase{"toF32", moduleToF32, hostToF32, 0xFFFFFFFFull},
                      NarrowCase{"toF64", moduleToF64, hostToF64, ~0ull},
                      NarrowCase{"toI32", moduleToI32, hostToI32, 0xFFFFFFFFull},
                      NarrowCase{"toI64", moduleToI64, hostToI64, ~0ull},
                      NarrowCase{"toI32MinMag", moduleToI32Trunc, hostToI32Trunc, 0xFFFFFFFFull},
                      NarrowCase{"toI64MinMag", moduleToI64Trunc, hostToI64Trunc, ~0ull}),
    [](const ::testing::TestParamInfo<NarrowCase>& info) { return std::string(info.param.name); });

// Reads each 64-bit pattern four ways: as a double, its low half as a float, and the same bits as
// signed integers. Each of these values fits the extended format exactly, so no rounding mode is
// varied; the flag that can differ is invalid, raised for signalling NaNs.
TEST(WidenVsX87, FloatsAndIntegersLoadExactly) {
    OperandSource source(0x5EED0004);
    std::vector<uint64_t> patterns = {0,
                                      0x8000000000000000ull,
                                      0x7FF0000000000000ull,
                                      0xFFF0000000000000ull,
                                      0x7FF8000000000000ull,
                                      0x7FF0000000000001ull,
                                      0x000FFFFFFFFFFFFFull,
                                      0x0000000000000001ull,
                                      0x7FFFFFFFFFFFFFFFull};
    // About half of the random patterns keep all 64 bits; the others are shifted right by up to 63
    // places, which yields small integers and denormal encodings that uniform bits would almost
    // never produce.
    for (int i = 0; i < CASES; ++i)
        patterns.push_back(source.bits() >> (source.bits() % 2 ? 0 : source.bits() % 64));
    for (uint64_t bits : patterns) {
        // Reads the module's flags after both conversions have run. That works because the host
        // wrapper leaves softfloat_exceptionFlags alone, but it makes the reset before each call
        // necessary.
        auto check = [&](const char* what, extFloat80_t got, Host want) {
            uint16_t gotStatus = moduleStatus();
            EXPECT_TRUE(sameBits(got, want.value) && gotStatus == (want.status & COMPARED_FLAGS))
                << what << " " << std::hex << bits << ": got " << show(got) << " x87 "
                << show(want.value);
        };
        uint32_t low = static_cast<uint32_t>(bits);
        softfloat_exceptionFlags = 0;
        check("f64", f64_to_extF80({bits}), hostFromF64(bits));
        softfloat_exceptionFlags = 0;
        check("f32", f32_to_extF80({low}), hostFromF32(low));
        softfloat_exceptionFlags = 0;
        check("i64", i64_to_extF80(static_cast<int64_t>(bits)), hostFromI64(static_cast<int64_t>(bits)));
        softfloat_exceptionFlags = 0;
        check("i32", i32_to_extF80(static_cast<int32_t>(low)), hostFromI32(static_cast<int32_t>(low)));
    }
}

TEST(CompareVsX87, EqualAndLessMatchHost) {
    OperandSource source(0x5EED0005);
    int failures = 0;
    for (int i = 0; i < CASES && failures < 10; ++i) {
        extFloat80_t a = source.any();
        // Random operands are almost never equal, so every fourth pair compares an operand with
        // itself. For a NaN that pair must still come out unequal.
        extFloat80_t b = i % 4 == 0 ? a : source.near(a);
        // Exponent fields 0 and 1 have the same scale, so 0001:8000000000000000 and
        // 0000:8000000000000000 are one value in two encodings and must compare equal. For other
        // operands b becomes a zero of the opposite sign, which equals a only when a is itself a
        // zero.
        if (i % 7 == 0)  // the same value in another encoding or with the other zero sign
            b = (a.signExp & 0x7FFF) == 1 && (a.signif >> 63) ? make(a.signExp >> 15, 0, a.signif)
                                                             : make(!(a.signExp >> 15), 0, 0);
        softfloat_exceptionFlags = 0;
        bool eq = extF80_eq(a, b);
        // A compare rounds nothing, so invalid is the one flag of interest. The two operations
        // need separate readings: equality is quiet and raises it only for signalling NaNs and
        // unsupported encodings, less-than for quiet NaNs as well.
        uint16_t eqStatus = moduleStatus() & X87_IE;
        softfloat_exceptionFlags = 0;
        bool lt = extF80_lt(a, b);
        uint16_t ltStatus = moduleStatus() & X87_IE;
        Host wantEq = hostEq(a, b);
        Host wantLt = hostLt(a, b);
        if (eq != wantEq.truth || lt != wantLt.truth || eqStatus != (wantEq.status & X87_IE) ||
            ltStatus != (wantLt.status & X87_IE)) {
            ADD_FAILURE() << show(a) << " , " << show(b) << ": eq " << eq << "/" << wantEq.truth
                          << " lt " << lt << "/" << wantLt.truth << " IE " << eqStatus << ltStatus
                          << "/" << (wantEq.status & X87_IE) << (wantLt.status & X87_IE);
            ++failures;
        }
    }
}

// Reduced precision control: the x87 rounds to 24 or 53 bits and keeps its exponent range,
// which the module does with extF80_roundingPrecision 32 and 64.
TEST(PrecisionVsX87, ReducedPrecisionMatchesHost) {
    // One precision in the two notations: control goes into the x87 control word, bits into the
    // module's global setting.
    struct Precision {
        int control;
        uint8_t bits;
    };
    const Precision precisions[] = {{0, 32}, {2, 64}};
    const BinaryCase operations[] = {{"add", extF80_add, hostAdd}, {"mul", extF80_mul, hostMul},
                                     {"div", extF80_div, hostDiv}};
    OperandSource source(0x5EED0006);
    int failures = 0;
    for (const Precision& precision : precisions) {
        // Both settings have to change together. The host wrappers pick this one up through
        // controlWord on each call, so no wrapper needs a precision argument.
        hostPrecisionControl = precision.control;
        extF80_roundingPrecision = precision.bits;
        // The failure count is shared by both precisions: ten mismatches at the first one end its
        // loop and leave the second without a run.
        for (int i = 0; i < 5000 && failures < 10; ++i) {
            extFloat80_t a = source.any();
            extFloat80_t b = source.near(a);
            for (int rc = 0; rc < 4; ++rc) {
                softfloat_roundingMode = modeForRc(rc);
                for (const BinaryCase& op : operations) {
                    softfloat_exceptionFlags = 0;
                    extFloat80_t got = op.module(a, b);
                    Host want = op.host(a, b, rc);
                    // The count goes up only on a mismatch, because && stops at equal bits, and it
                    // goes on rising past ten while the reports stop there. This test compares
                    // result bits alone, not flags.
                    if (!sameBits(got, want.value) && ++failures <= 10)
                        ADD_FAILURE() << op.name << " precision " << int(precision.bits) << " rc "
                                      << rc << " " << show(a) << " , " << show(b) << ": got "
                                      << show(got) << ", x87 " << show(want.value);
                }
                softfloat_exceptionFlags = 0;
                extFloat80_t root = extF80_sqrt(a);
                Host want = hostSqrt(a, rc);
                if (!sameBits(root, want.value) && ++failures <= 10)
                    ADD_FAILURE() << "sqrt precision " << int(precision.bits) << " rc " << rc
                                  << " " << show(a) << ": got " << show(root) << ", x87 "
                                  << show(want.value);
            }
        }
    }
    // All three settings are globals that other tests in the process rely on. Left at reduced
    // precision, the host or the module would round later results to 53 bits instead of 64.
    hostPrecisionControl = 3;
    extF80_roundingPrecision = 80;
    softfloat_roundingMode = softfloat_round_near_even;
}

}  // namespace

#endif
