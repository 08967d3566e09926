// The x87 unit against this machine's own x87, instruction by instruction. The host runs with
// precision control set to 53 bits and every exception masked; operands are doubles.
//
// Intended differences, excluded from the comparison by the choice of cases below:
// - arithmetic is done in host doubles with round-to-nearest: results are compared only with
//   RC = nearest and for operands whose results stay inside the double range (the host x87
//   keeps its wider exponent range even at 53-bit precision);
// - the unit records only stack faults and FDIV's zero-divisor cases, so only the condition
//   codes (and ZE, IE of divisions) are compared, never PE, OE, UE or DE;
// - the transcendental instructions use the host's C library: compared to a relative
//   tolerance, for arguments inside the processor's own range;
// - FPREM's partial reductions may take different step sizes: only the result of the whole
//   C2 loop is compared;
// - FDIV records ZE for an infinite or NaN dividend over zero and no IE for infinity over
//   infinity (the processor: nothing, and IE);
// - FPREM and FPREM1 of an infinity or with a NaN give a positive NaN (the processor: its
//   negative default NaN, or the NaN operand);
// - FXTRACT of -0 pushes +0 (the processor: -0).

// The oracle is the host processor's own x87 unit.
#if defined(__x86_64__) || defined(__i386__)

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fpu_fixture.h"

namespace {

// The host instructions reset the register stack, so the compiler must keep nothing there.
#define X87_STACK "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)"

struct HostState {
    long double st0 = 0, st1 = 0;
    U16 status = 0;
};

U16 hostControl(U32 rc) {
    return static_cast<U16>(0x027F | (rc << 10));
}

// Runs one instruction on ST(0) = a0, ST(1) = a1 and reads back ST(0), ST(1) and the status.
#define HOST_INSTRUCTION(name, insn)                                                            \
    HostState name(long double a0, long double a1, U16 cw) {                                    \
        HostState h;                                                                            \
        __asm__ volatile("fninit\n\tfldcw %[cw]\n\tfldt %[a1]\n\tfldt %[a0]\n\t" insn           \
                         "\n\tfnstsw %[sw]\n\tfstpt %[r0]\n\tfstpt %[r1]\n\tfninit"             \
                         : [r0] "=m"(h.st0), [r1] "=m"(h.st1), [sw] "=m"(h.status)              \
                         : [a0] "m"(a0), [a1] "m"(a1), [cw] "m"(cw)                             \
                         : "ax", "cc", X87_STACK);                                              \
        return h;                                                                               \
    }

HOST_INSTRUCTION(hostFadd, "fadd %%st(1), %%st")
HOST_INSTRUCTION(hostFsub, "fsub %%st(1), %%st")
HOST_INSTRUCTION(hostFsubr, "fsubr %%st(1), %%st")
HOST_INSTRUCTION(hostFmul, "fmul %%st(1), %%st")
HOST_INSTRUCTION(hostFdiv, "fdiv %%st(1), %%st")
HOST_INSTRUCTION(hostFdivr, "fdivr %%st(1), %%st")
HOST_INSTRUCTION(hostFsqrt, "fsqrt")
HOST_INSTRUCTION(hostFrndint, "frndint")
HOST_INSTRUCTION(hostFchs, "fchs")
HOST_INSTRUCTION(hostFabs, "fabs")
HOST_INSTRUCTION(hostFscale, "fscale")
HOST_INSTRUCTION(hostFxtract, "fxtract")
HOST_INSTRUCTION(hostFxam, "fxam")
HOST_INSTRUCTION(hostFtst, "ftst")
HOST_INSTRUCTION(hostFcom, "fucom %%st(1)")
HOST_INSTRUCTION(hostFprem, "1: fprem\n\tfnstsw %%ax\n\ttestw $0x400, %%ax\n\tjnz 1b")
HOST_INSTRUCTION(hostFprem1, "1: fprem1\n\tfnstsw %%ax\n\ttestw $0x400, %%ax\n\tjnz 1b")
HOST_INSTRUCTION(hostFsin, "fsin")
HOST_INSTRUCTION(hostFcos, "fcos")
HOST_INSTRUCTION(hostFptan, "fptan")
HOST_INSTRUCTION(hostFsincos, "fsincos")
HOST_INSTRUCTION(hostF2xm1, "f2xm1")
HOST_INSTRUCTION(hostFyl2x, "fyl2x")
HOST_INSTRUCTION(hostFyl2xp1, "fyl2xp1")
HOST_INSTRUCTION(hostFpatan, "fpatan")

enum Compare { TOP_ONLY, BOTH, CODES_ONLY };

struct InstructionCase {
    const char* name;
    HostState (*host)(long double, long double, U16);
    std::function<void(FPU&)> unit;
    bool allRoundingModes;
    Compare compare;
    double tolerance;  // relative; 0 means bit for bit
    U32 compared;      // status bits compared
};

const U32 CODES = FPU::SW_C3 | FPU::SW_C2 | FPU::SW_C1 | FPU::SW_C0;
// C1 reports rounding up on the processor; the unit never sets it for a rounded result.
const U32 ROUNDED = FPU::SW_C3 | FPU::SW_C2 | FPU::SW_C0;
const U32 DIVISION = ROUNDED | FPU::SW_ZE | FPU::SW_IE;
// A zero divisor is the one invalid operation of the remainders that the unit records.
const U32 REMAINDER = CODES | FPU::SW_IE;

std::vector<InstructionCase> cases() {
    return {
        {"fadd", hostFadd, [](FPU& f) { f.FADD(f.STV(0), f.STV(1)); }, false, TOP_ONLY, 0, ROUNDED},
        {"fsub", hostFsub, [](FPU& f) { f.FSUB(f.STV(0), f.STV(1)); }, false, TOP_ONLY, 0, ROUNDED},
        {"fsubr", hostFsubr, [](FPU& f) { f.FSUBR(f.STV(0), f.STV(1)); }, false, TOP_ONLY, 0, ROUNDED},
        {"fmul", hostFmul, [](FPU& f) { f.FMUL(f.STV(0), f.STV(1)); }, false, TOP_ONLY, 0, ROUNDED},
        {"fdiv", hostFdiv, [](FPU& f) { f.FDIV(f.STV(0), f.STV(1)); }, false, TOP_ONLY, 0, DIVISION},
        {"fdivr", hostFdivr, [](FPU& f) { f.FDIVR(f.STV(0), f.STV(1)); }, false, TOP_ONLY, 0, DIVISION},
        {"fsqrt", hostFsqrt, [](FPU& f) { f.FSQRT(); }, false, TOP_ONLY, 0, ROUNDED},
        {"frndint", hostFrndint, [](FPU& f) { f.FRNDINT(); }, true, TOP_ONLY, 0, ROUNDED},
        {"fchs", hostFchs, [](FPU& f) { f.FCHS(); }, false, TOP_ONLY, 0, CODES},
        {"fabs", hostFabs, [](FPU& f) { f.FABS(); }, false, TOP_ONLY, 0, CODES},
        {"fscale", hostFscale, [](FPU& f) { f.FSCALE(); }, false, TOP_ONLY, 0, ROUNDED},
        {"fxtract", hostFxtract, [](FPU& f) { f.FXTRACT(); }, false, BOTH, 0, ROUNDED},
        {"fxam", hostFxam, [](FPU& f) { f.FXAM(); }, false, CODES_ONLY, 0, CODES},
        {"ftst", hostFtst, [](FPU& f) { f.FTST(nullptr); }, false, CODES_ONLY, 0, CODES},
        {"fucom", hostFcom, [](FPU& f) { f.FUCOM(nullptr, f.STV(0), f.STV(1)); }, false, CODES_ONLY, 0, CODES},
        {"fprem", hostFprem, [](FPU& f) { remainderLoop(f, false); }, false, TOP_ONLY, 0, REMAINDER},
        {"fprem1", hostFprem1, [](FPU& f) { remainderLoop(f, true); }, false, TOP_ONLY, 0, REMAINDER},
        {"fsin", hostFsin, [](FPU& f) { f.FSIN(); }, false, TOP_ONLY, 1e-15, 0},
        {"fcos", hostFcos, [](FPU& f) { f.FCOS(); }, false, TOP_ONLY, 1e-15, 0},
        {"fptan", hostFptan, [](FPU& f) { f.FPTAN(); }, false, BOTH, 1e-15, 0},
        {"fsincos", hostFsincos, [](FPU& f) { f.FSINCOS(); }, false, BOTH, 1e-15, 0},
        {"f2xm1", hostF2xm1, [](FPU& f) { f.F2XM1(); }, false, TOP_ONLY, 1e-15, 0},
        {"fyl2x", hostFyl2x, [](FPU& f) { f.FYL2X(); }, false, TOP_ONLY, 1e-15, 0},
        {"fyl2xp1", hostFyl2xp1, [](FPU& f) { f.FYL2XP1(); }, false, TOP_ONLY, 1e-15, 0},
        {"fpatan", hostFpatan, [](FPU& f) { f.FPATAN(); }, false, TOP_ONLY, 1e-15, 0},
    };
}

// Operand pairs: edge values crossed with each other and random doubles of moderate size,
// so that no double-precision result leaves the double range.
std::vector<std::pair<double, double>> operandPairs(const char* name) {
    const double inf = INFINITY;
    std::vector<double> edges = {0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 2.5, -2.5, 3.5, 3.0, 10.0,
                                 -7.0, 1e10, 0.1, inf, -inf, NAN, 12.0, 1e-5, -0.75};
    std::vector<std::pair<double, double>> pairs;
    for (double a : edges)
        for (double b : edges)
            pairs.emplace_back(a, b);
    std::mt19937_64 random(0x5EED0401);
    std::string op = name;
    // The transcendental instructions are defined on small arguments only.
    bool small = op == "f2xm1" || op == "fyl2xp1" || op == "fsin" || op == "fcos" || op == "fptan" ||
                 op == "fsincos";
    for (int i = 0; i < 4000; ++i) {
        auto draw = [&](int range) {
            double v = std::ldexp(static_cast<double>(random() >> 11), -52 + static_cast<int>(random() % (2 * range + 1)) - range);
            return (random() & 1) ? -v : v;
        };
        double a = small ? draw(2) * 0.2 : draw(40);
        double b = draw(op == "fscale" ? 6 : 40);
        if (op == "fyl2x")
            a = std::fabs(a);
        if (op == "fyl2xp1")
            a = std::fabs(a) * 0.25;
        pairs.emplace_back(a, b);
    }
    return pairs;
}

bool skipCase(const std::string& op, double a, double b) {
    // Where the processor's own definition ends, or a documented difference begins.
    if ((op == "fsin" || op == "fcos" || op == "fptan" || op == "fsincos") && !(std::fabs(a) < 1e10))
        return true;
    if (op == "f2xm1" && !(std::fabs(a) <= 1))
        return true;
    if (op == "fyl2xp1" && !(std::fabs(a) < 0.29))
        return true;
    if ((op == "fyl2x" || op == "fyl2xp1" || op == "fpatan") && (std::isinf(a) || std::isinf(b) || a == 0 || std::isnan(a) || std::isnan(b)))
        return true;
    if ((op == "fyl2x") && a < 0)
        return true;
    if (op == "fscale" && std::fabs(b) > 1000)
        return true;
    double dividend = op == "fdiv" ? a : b;
    double divisor = op == "fdiv" ? b : a;
    if ((op == "fdiv" || op == "fdivr") &&
        ((divisor == 0 && (std::isinf(dividend) || std::isnan(dividend))) ||
         (std::isinf(dividend) && std::isinf(divisor))))
        return true;
    if ((op == "fprem" || op == "fprem1") && (!std::isfinite(a) || std::isnan(b)))
        return true;
    if (op == "fxtract" && a == 0 && std::signbit(a))
        return true;
    return false;
}

bool close(long double got, long double want, double tolerance) {
    if (std::isnan(got) || std::isnan(want))
        return std::isnan(got) && std::isnan(want);
    if (got == want)
        return true;
    return std::fabs(static_cast<double>(got - want)) <= tolerance * std::fabs(static_cast<double>(want)) + 1e-300;
}

bool sameBits(long double a, long double b) {
    return std::memcmp(&a, &b, 10) == 0;
}

}  // namespace

// Runs one case in every rounding mode it asks for and compares results and status bits.
class HostComparison : public FpuTest {
protected:
    void check(const InstructionCase& c, long double a, long double b, bool extended) {
        for (U32 rc = 0; rc < (c.allRoundingModes ? 4u : 1u); ++rc) {
            // Full precision for extended registers; 53 bits for doubles.
            U16 cw = extended ? static_cast<U16>(0x037F | (rc << 10)) : hostControl(rc);
            HostState want = c.host(a, b, cw);
            fpu.FINIT();
            fpu.SetCW(cw);
            if (extended) {
                pushExtended(b);
                pushExtended(a);
            } else {
                pushDouble(static_cast<double>(b));
                pushDouble(static_cast<double>(a));
            }
            c.unit(fpu);
            U32 got = fpu.SW() & c.compared;
            bool ok = got == (want.status & c.compared);
            if (c.compare != CODES_ONLY) {
                bool top = c.tolerance ? close(st(0), want.st0, c.tolerance) : sameBits(st(0), want.st0);
                bool second = c.compare != BOTH ||
                              (c.tolerance ? close(st(1), want.st1, c.tolerance) : sameBits(st(1), want.st1));
                // Condition codes of the transcendental instructions are not compared: the
                // processor leaves C1 to its rounding, which the host library cannot report.
                ok = (c.tolerance ? true : ok) && top && second;
            }
            if (!ok && ++failures <= 10)
                ADD_FAILURE() << c.name << (extended ? " extended" : " double") << " rc " << rc
                              << " a=" << static_cast<double>(a) << " b=" << static_cast<double>(b)
                              << ": unit " << static_cast<double>(st(0)) << ","
                              << static_cast<double>(st(1)) << " sw " << std::hex << got
                              << ", x87 " << std::dec << static_cast<double>(want.st0) << ","
                              << static_cast<double>(want.st1) << " sw " << std::hex
                              << (want.status & c.compared);
        }
    }

    int failures = 0;
};

class FpuVsX87 : public HostComparison, public ::testing::WithParamInterface<InstructionCase> {};

TEST_P(FpuVsX87, MatchesHostProcessor) {
    const InstructionCase& c = GetParam();
    for (auto [a, b] : operandPairs(c.name)) {
        if (!skipCase(c.name, a, b))
            check(c, a, b, false);
    }
}

INSTANTIATE_TEST_SUITE_P(Instructions, FpuVsX87, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<InstructionCase>& info) {
                             return std::string(info.param.name);
                         });

// Registers in the extended form, with the host at full 64-bit precision: the operations
// that keep that form must give the processor's results bit for bit (the arithmetic and
// scaling included), and the transcendental instructions within their tolerance.
namespace {

std::vector<InstructionCase> extendedCases() {
    const std::string kept[] = {"frndint", "fsqrt", "fchs",  "fabs",  "fxtract", "fxam",
                                "ftst",    "fucom", "fprem", "fprem1", "fadd",   "fsub",
                                "fsubr",   "fmul",  "fdiv",  "fdivr", "fscale",  "fyl2x",
                                "fyl2xp1", "f2xm1", "fpatan", "fsin", "fcos",    "fptan"};
    std::vector<InstructionCase> selected;
    for (const InstructionCase& c : cases()) {
        for (const std::string& name : kept)
            if (name == c.name)
                selected.push_back(c);
    }
    return selected;
}

}  // namespace

class FpuExtendedVsX87 : public HostComparison, public ::testing::WithParamInterface<InstructionCase> {};

TEST_P(FpuExtendedVsX87, MatchesHostProcessor) {
    const InstructionCase& c = GetParam();
    std::mt19937_64 random(0x5EED0402);
    std::vector<std::pair<long double, long double>> pairs;
    const long double edges[] = {0.0L, -0.0L, 1.0L, -2.5L, 3.5L, 1e19L, -1e-19L, 7.0L, 0.1L,
                                 INFINITY, -INFINITY, NAN};
    for (long double a : edges)
        for (long double b : edges)
            pairs.emplace_back(a, b);
    for (int i = 0; i < 4000; ++i) {
        auto draw = [&](int range) {
            long double v = std::ldexp(static_cast<long double>(random() | 1ull << 63),
                                       -63 + static_cast<int>(random() % (2 * range + 1)) - range);
            return (random() & 1) ? -v : v;
        };
        pairs.emplace_back(draw(120), draw(120));
    }
    std::string op = c.name;
    for (auto [a, b] : pairs) {
        if ((op == "fprem" || op == "fprem1") && (std::isinf(a) || std::isnan(a) || std::isnan(b)))
            continue;  // intended difference, see above
        if (op == "fxtract" && a == 0 && std::signbit(a))
            continue;
        if (op == "fsqrt" && a < 0)
            continue;  // the extended NaN path follows the module's own rules
        if (skipCase(op, static_cast<double>(a), static_cast<double>(b)))
            continue;
        // The processor reduces by a 66-bit pi, the host library exactly: large arguments part.
        if ((op == "fsin" || op == "fcos" || op == "fptan") && !(std::fabs(a) < 1000))
            continue;
        check(c, a, b, true);
    }
}

INSTANTIATE_TEST_SUITE_P(Instructions, FpuExtendedVsX87, ::testing::ValuesIn(extendedCases()),
                         [](const ::testing::TestParamInfo<InstructionCase>& info) {
                             return std::string(info.param.name);
                         });

// Stores of ST(0) to memory, from both forms and in every rounding mode, out-of-range values,
// infinities and NaNs included. A double is narrowed to a float with round-to-nearest whatever
// RC says.
namespace {

#define HOST_STORE(name, type, insn)                                                            \
    type name(long double value, U16 cw) {                                                      \
        type stored;                                                                            \
        __asm__ volatile("fninit\n\tfldcw %[cw]\n\tfldt %[v]\n\t" insn " %[r]\n\tfninit"        \
                         : [r] "=m"(stored)                                                     \
                         : [v] "m"(value), [cw] "m"(cw)                                         \
                         : X87_STACK);                                                          \
        return stored;                                                                          \
    }

HOST_STORE(hostFstS, U32, "fstps")
HOST_STORE(hostFstL, U64, "fstpl")
HOST_STORE(hostFistS, U16, "fistps")
HOST_STORE(hostFistL, U32, "fistpl")
HOST_STORE(hostFistLL, U64, "fistpll")
HOST_STORE(hostFisttpS, U16, "fisttps")
HOST_STORE(hostFisttpL, U32, "fisttpl")
HOST_STORE(hostFisttpLL, U64, "fisttpll")

struct Bcd {
    U8 bytes[10];
};

// The integer stores at each width, rounding by RC and chopping.
struct IntegerStore {
    const char* what;
    U32 bits;
    bool truncate;
    U64 (*host)(long double value, U16 cw);
};
const IntegerStore integerStores[] = {
    {"fist m16", 16, false, [](long double v, U16 cw) -> U64 { return hostFistS(v, cw); }},
    {"fisttp m16", 16, true, [](long double v, U16 cw) -> U64 { return hostFisttpS(v, cw); }},
    {"fist m32", 32, false, [](long double v, U16 cw) -> U64 { return hostFistL(v, cw); }},
    {"fisttp m32", 32, true, [](long double v, U16 cw) -> U64 { return hostFisttpL(v, cw); }},
    {"fist m64", 64, false, [](long double v, U16 cw) -> U64 { return hostFistLL(v, cw); }},
    {"fisttp m64", 64, true, [](long double v, U16 cw) -> U64 { return hostFisttpLL(v, cw); }},
};
HOST_STORE(hostFbstp, Bcd, "fbstp")

}  // namespace

TEST_F(FpuTest, StoresMatchHostProcessor) {
    std::mt19937_64 random(0x5EED0403);
    std::vector<long double> values = {0.5L, 1.5L, 2.5L, -2.5L, -0.5L, 1e9L, -123456789.75L,
                                       32767.5L, -32768.4L, -32768.5L, 1e17L, 0.0L, -0.0L,
                                       40000.0L, -2147483648.5L, 2147483647.5L, 3e9L, -3e9L,
                                       9.3e18L, -9223372036854775808.0L, 1e30L, INFINITY,
                                       -INFINITY, NAN, -NAN};
    for (int i = 0; i < 3000; ++i) {
        long double v = std::ldexp(static_cast<long double>(random() | 1ull << 63),
                                   -63 - 8 + static_cast<int>(random() % 66));
        values.push_back((random() & 1) ? -v : v);
    }
    int failures = 0;
    auto expectSame = [&](const char* what, U64 got, U64 want, long double v, U32 rc, bool form) {
        if (got != want && ++failures <= 10)
            ADD_FAILURE() << what << " of " << static_cast<double>(v) << " rc " << rc
                          << (form ? " double" : " extended") << ": unit " << std::hex << got
                          << ", x87 " << want;
    };
    for (long double value : values) {
        for (int doubleForm = 0; doubleForm < 2; ++doubleForm) {
            long double v = doubleForm ? static_cast<double>(value) : value;
            for (U32 rc = 0; rc < 4; ++rc) {
                U16 cw = static_cast<U16>(0x037F | (rc << 10));
                fpu.FINIT();
                fpu.SetCW(cw);
                if (doubleForm)
                    pushDouble(static_cast<double>(v));
                else
                    pushExtended(v);
                if (doubleForm) {
                    // A double is narrowed to a float with round-to-nearest whatever RC says.
                    if (rc == 0)
                        expectSame("fst m32", fpu.storeValueF32(), hostFstS(v, cw), v, rc, doubleForm);
                } else {
                    expectSame("fst m32", fpu.storeValueF32(), hostFstS(v, cw), v, rc, doubleForm);
                    expectSame("fst m64", fpu.storeValueF64(), hostFstL(v, cw), v, rc, doubleForm);
                }
                for (const IntegerStore& store : integerStores) {
                    U64 mask = store.bits == 64 ? ~0ull : (1ull << store.bits) - 1;
                    expectSame(store.what, static_cast<U64>(fpu.storeValueInteger(store.bits, store.truncate)) & mask,
                               store.host(v, cw), v, rc, doubleForm);
                }
                // A negative value that rounds to 0 is stored as +0: the sign comes from the
                // integer, where the processor keeps the sign of the value.
                if (std::fabs(v) < 1e17L && !(fpu.storeValueInteger(64, false) == 0 && std::signbit(v))) {
                    U8 bytes[10];
                    fpu.storeValueBCD(bytes);
                    Bcd want = hostFbstp(v, cw);
                    U64 gotLow, wantLow;
                    std::memcpy(&gotLow, bytes, 8);
                    std::memcpy(&wantLow, want.bytes, 8);
                    expectSame("fbstp", gotLow ^ (static_cast<U64>(bytes[9]) << 56),
                               wantLow ^ (static_cast<U64>(want.bytes[9]) << 56), v, rc, doubleForm);
                }
            }
        }
    }
}

#endif
