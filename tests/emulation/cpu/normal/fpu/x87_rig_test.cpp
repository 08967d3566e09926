// The x87 handlers against the native processor: each case is a short piece of x87 machine
// code that reads inputs at [EBX+...] and writes results there. It runs on the interpreter
// and natively (the same bytes: [EBX+disp8] operands encode alike in 32-bit and 64-bit code),
// and the two data areas must agree.
//
// Intended differences, handled by the choice of inputs and the status masks below:
// - arithmetic runs in host doubles with round-to-nearest: every case first loads a control
//   word with 53-bit precision, and inputs keep results inside the double range;
// - the unit records only stack faults and division by zero: PE, UE, OE and DE are never
//   compared, C1 is compared only where it is not the processor's round-up indicator, and IE
//   is compared only where no invalid operation happens;
// - out-of-range integer stores of a double saturate instead of storing the integer
//   indefinite (no case stores one);
// - transcendental results come from the host's C library: compared to a relative tolerance;
// - FSTENV and FSAVE store no instruction or operand pointers: those words are not compared;
// - stores leave C1 as it was (the processor clears it), and FFREEP ST(0) records a stack
//   fault for the register it has just freed;
// - D9 D1 to D9 D7 run as FNOP; the processor does not define them, so no case uses them.

#if defined(__x86_64__)

#include <sys/mman.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "emulation/cpu/normal/interpreter_fixture.h"

namespace {

// Data area offsets (EBX points at the area).
enum : U8 {
    IN_A = 0x00,     // double 7.25
    IN_B = 0x08,     // double -2.5
    IN_F = 0x10,     // float 1.5
    IN_I = 0x14,     // int32 1000000
    IN_W = 0x18,     // int16 -300
    IN_Z = 0x1A,     // int16 0
    IN_S = 0x1C,     // float 0.25, a small argument
    IN_Q = 0x20,     // int64 0x0123456789ABCDEF
    IN_E = 0x28,     // extended pi (10 bytes)
    IN_CW = 0x32,    // control word 0x027F: 53-bit precision, all masked
    IN_CW_UP = 0x34, // the same with RC up
    IN_C = 0x38,     // double 3.0
    OUT = 0x40,      // results: OUT + 0, 8, 16, 24 ...
    STATUS = 0x70,   // the status word at the end of a case
};
// Environment and state images, beyond the reach of an 8-bit displacement.
constexpr U32 IMAGE = 0x80;
constexpr U32 AREA = 0x100;

// Status bits compared by default: condition codes, TOP, stack fault, IE and ZE.
constexpr U16 EXACT = 0x7F45;
// Without C1, which reports rounding up on the processor.
constexpr U16 ROUNDED = EXACT & ~0x0200;
// Without IE either, for cases with an invalid operation the unit does not record.
constexpr U16 CODES_ONLY = ROUNDED & ~0x0041;

struct Mask {
    U8 offset;
    U8 size;    // 2 or 4: the masked word; 0: the bytes are ignored
    U32 mask;   // for size 0: the number of bytes ignored
};

struct Case {
    std::string name;
    std::vector<U8> code;
    U16 status;
    std::vector<Mask> masks;
    bool tolerant = false;  // the double at OUT compared to a relative tolerance
};

// ModRM for [EBX + disp8] with reg field n.
std::vector<U8> at(U8 opcode, int n, U8 disp) {
    return {opcode, static_cast<U8>(0x43 | (n << 3)), disp};
}

// ModRM for [EBX + disp32] with reg field n.
std::vector<U8> at32(U8 opcode, int n, U32 disp) {
    return {opcode, static_cast<U8>(0x83 | (n << 3)), static_cast<U8>(disp), static_cast<U8>(disp >> 8),
            static_cast<U8>(disp >> 16), static_cast<U8>(disp >> 24)};
}

std::vector<U8> join_parts(std::initializer_list<std::vector<U8>> parts) {
    std::vector<U8> code;
    for (const auto& part : parts)
        code.insert(code.end(), part.begin(), part.end());
    return code;
}

// A case's code: FLDCW to 53-bit precision, the parts, then FNSTSW.
std::vector<U8> join(std::initializer_list<std::vector<U8>> parts) {
    return join_parts({at(0xD9, 5, IN_CW), join_parts(parts), at(0xDD, 7, STATUS)});
}

const std::vector<U8> LOAD_A = at(0xDD, 0, IN_A);
const std::vector<U8> LOAD_B = at(0xDD, 0, IN_B);
const std::vector<U8> LOAD_C = at(0xDD, 0, IN_C);
const std::vector<U8> STORE_0 = at(0xDD, 3, OUT);      // FSTP m64
const std::vector<U8> STORE_8 = at(0xDD, 3, OUT + 8);
const std::vector<U8> STORE_16 = at(0xDD, 3, OUT + 16);

// The arithmetic and compare families with a memory operand: opcode, operand and name.
std::vector<Case> memoryArithmetic() {
    struct Operand {
        U8 opcode;
        U8 disp;
        const char* name;
    };
    const Operand operands[] = {{0xD8, IN_F, "m32"}, {0xDC, IN_B, "m64"}, {0xDA, IN_I, "m32int"},
                                {0xDE, IN_W, "m16int"}};
    const char* names[] = {"fadd", "fmul", "fcom", "fcomp", "fsub", "fsubr", "fdiv", "fdivr"};
    std::vector<Case> cases;
    for (const Operand& operand : operands) {
        for (int n = 0; n < 8; ++n) {
            bool compare = n == 2 || n == 3;
            cases.push_back({std::string(names[n]) + "_" + operand.name,
                             join({LOAD_C, LOAD_A, at(operand.opcode, n, operand.disp), STORE_0,
                                   n == 3 ? std::vector<U8>{} : STORE_8}),
                             compare ? EXACT : ROUNDED,
                             {}});
        }
    }
    return cases;
}

// ST(0) op ST(i) and ST(i) op ST(0), with and without a pop: ST(0) = 7.25, ST(1) = -2.5,
// ST(2) = 3. DE D8+i is FCOMPP only for i = 1 and has its own case.
std::vector<Case> registerArithmetic() {
    std::vector<Case> cases;
    for (U8 opcode : {0xD8, 0xDC, 0xDE}) {
        for (int n = 0; n < 8; ++n) {
            if (opcode == 0xDE && n == 3)
                continue;
            bool compare = n == 2 || n == 3;
            bool pops = opcode == 0xDE || n == 3;
            U8 modrm = static_cast<U8>(0xC0 | (n << 3) | 1);
            std::vector<U8> stores = pops ? join_parts({STORE_0, STORE_8}) : join_parts({STORE_0, STORE_8, STORE_16});
            char name[16];
            std::snprintf(name, sizeof name, "%02X_%02X", opcode, modrm);
            cases.push_back({name, join({LOAD_C, LOAD_B, LOAD_A, {opcode, modrm}, stores}),
                             compare ? EXACT : ROUNDED, {}});
        }
    }
    return cases;
}

std::vector<Case> otherCases() {
    const std::vector<U8> flagsToOut24 = {0x9C, 0x58, 0x89, 0x43, OUT + 24};  // pushf; pop eax; mov [ebx+..], eax
    const Mask flagBits = {OUT + 24, 4, 0x45};                                // ZF PF CF
    auto simple = [&](const char* name, std::vector<U8> body, U16 status) {
        return Case{name, join({LOAD_C, LOAD_A, body, STORE_0, STORE_8}), status, {}};
    };
    std::vector<Case> cases = {
        // Loads and stores of every width.
        {"m64_round_trip", join({LOAD_A, at(0xDD, 2, OUT), at(0xDD, 3, OUT + 8)}), EXACT, {}},
        {"m32_round_trip", join({at(0xD9, 0, IN_F), at(0xD9, 2, OUT), at(0xD9, 3, OUT + 4)}), EXACT, {}},
        {"m80_round_trip", join({at(0xDB, 5, IN_E), at(0xDB, 7, OUT)}), EXACT, {}},
        {"integer_loads", join({at(0xDF, 0, IN_W), at(0xDB, 0, IN_I), at(0xDF, 5, IN_Q), at(0xDF, 7, OUT),
                                at(0xDB, 3, OUT + 8), at(0xDF, 3, OUT + 12)}), EXACT, {}},
        {"integer_stores_round", join({at(0xD9, 5, IN_CW_UP), LOAD_B, at(0xDF, 2, OUT), at(0xDB, 2, OUT + 4),
                                       at(0xDF, 7, OUT + 8), LOAD_A, at(0xDB, 1, OUT + 16), LOAD_B,
                                       at(0xDD, 1, OUT + 20), LOAD_A, at(0xDF, 1, OUT + 28)}), CODES_ONLY, {}},
        {"bcd", join({at(0xDF, 5, IN_Q), at(0xDF, 6, OUT), at(0xDF, 4, OUT), at(0xDF, 7, OUT + 16)}), EXACT, {}},
        {"fld_st_i", join({LOAD_A, LOAD_B, {0xD9, 0xC1}, STORE_0, STORE_8, STORE_16}), EXACT, {}},
        {"fxch", join({LOAD_A, LOAD_B, {0xD9, 0xC9}, STORE_0, STORE_8}), EXACT, {}},
        {"fxch_dd_df", join({LOAD_A, LOAD_B, LOAD_C, {0xDD, 0xCA}, {0xDF, 0xC9}, STORE_0, STORE_8, STORE_16}), EXACT, {}},
        {"fst_st_i", join({LOAD_A, LOAD_B, LOAD_C, {0xDD, 0xD2}, {0xDD, 0xD9}, STORE_0, STORE_8}), EXACT, {}},
        {"fstp_df_d0", join({LOAD_A, LOAD_B, LOAD_C, {0xDF, 0xD1}, {0xDF, 0xD9}, STORE_0}), EXACT, {}},
        {"fnop", join({LOAD_A, {0xD9, 0xD0}, STORE_0}), EXACT, {}},
        {"fchs_fabs", join({LOAD_B, {0xD9, 0xE0}, at(0xDD, 2, OUT), {0xD9, 0xE1}, {0xD9, 0xE0}, STORE_8}), EXACT, {}},
        {"fchs_of_zero", join({{0xD9, 0xEE}, {0xD9, 0xE0}, STORE_0}), EXACT, {}},
        // The processor's FSTP clears C1 after FXAM set it; the unit's stores leave C1 alone.
        {"ftst_fxam", join({LOAD_B, {0xD9, 0xE4}, at(0xDD, 7, OUT), {0xD9, 0xE5}, at(0xDD, 7, OUT + 2), STORE_8}), ROUNDED, {}},
        {"fxam_empty", join({{0xD9, 0xE5}}), EXACT & ~0x0200, {}},  // C1 is the stale sign
        {"constants", join({{0xD9, 0xE8}, STORE_0, {0xD9, 0xEE}, STORE_8, {0xD9, 0xEB}, STORE_16,
                            {0xD9, 0xEC}, at(0xDD, 3, OUT + 24), {0xD9, 0xED}, at(0xDD, 3, OUT + 32)}), EXACT, {}},
        {"fcompp", join({LOAD_C, LOAD_A, LOAD_B, {0xDE, 0xD9}, STORE_0}), EXACT, {}},
        {"fucompp", join({LOAD_C, LOAD_A, LOAD_A, {0xDA, 0xE9}, STORE_0}), EXACT, {}},
        {"fucom_fucomp", join({LOAD_C, LOAD_A, LOAD_B, {0xDD, 0xE1}, at(0xDD, 7, OUT), {0xDD, 0xE9}, STORE_8, STORE_16}), EXACT, {}},
        {"fcomi", join({LOAD_A, LOAD_B, {0xDB, 0xF1}, flagsToOut24, STORE_0, STORE_8}), EXACT, {flagBits}},
        {"fucomi_pop", join({LOAD_B, LOAD_A, {0xDF, 0xE9}, flagsToOut24, STORE_0}), EXACT, {flagBits}},
        {"fcomip_equal", join({LOAD_A, LOAD_A, {0xDF, 0xF1}, flagsToOut24, STORE_0}), EXACT, {flagBits}},
        {"fcmov", join({LOAD_C, LOAD_A, LOAD_B, {0xDB, 0xF1},  // CF = B < A
                        {0xDA, 0xC2}, at(0xDD, 2, OUT), {0xDB, 0xC2}, at(0xDD, 2, OUT + 8),
                        {0xDA, 0xCA}, at(0xDD, 2, OUT + 16), {0xDB, 0xD2}, STORE_0}), EXACT, {}},
        // FFREEP's pop finds the register it has just freed and records a stack fault, which the
        // processor does not: IE and SF are not compared.
        {"ffree_ffreep", join({LOAD_A, LOAD_B, {0xDD, 0xC1}, {0xDF, 0xC0}, {0xD9, 0xE5}}), CODES_ONLY, {}},
        {"fdecstp_fincstp", join({LOAD_A, {0xD9, 0xF6}, {0xD9, 0xF6}, {0xD9, 0xF7}, {0xD9, 0xF7}, STORE_0}), EXACT, {}},
        {"fnstsw_ax", join({LOAD_A, {0xB8, 0x78, 0x56, 0x34, 0x12}, {0xDF, 0xE0}, {0x89, 0x43, OUT}, STORE_8}),
         EXACT, {{OUT, 4, 0xFFFF7F45}}},
        {"control_word", join({at(0xD9, 5, IN_CW_UP), at(0xD9, 7, OUT), {0xDB, 0xE3}, at(0xD9, 7, OUT + 2)}), EXACT, {}},
        {"fnclex", join({LOAD_A, {0xDD, 0xD8}, {0xDD, 0xD8}, {0xDB, 0xE2}}), EXACT, {}},
        {"fnstenv_fldenv", join({LOAD_A, LOAD_B, at32(0xD9, 6, IMAGE), {0xDB, 0xE3}, at32(0xD9, 4, IMAGE), STORE_0, STORE_8}),
         EXACT, {{IMAGE, 4, 0xFFFF}, {IMAGE + 4, 4, EXACT}, {IMAGE + 8, 4, 0xFFFF}, {IMAGE + 12, 0, 16}}},
        {"fnsave_frstor", join({LOAD_A, at(0xDB, 5, IN_E), at32(0xDD, 6, IMAGE), at32(0xDD, 4, IMAGE), STORE_0, STORE_8}),
         // Registers ST(2) to ST(7) are empty: their bytes are whatever the registers held.
         EXACT, {{IMAGE, 4, 0xFFFF}, {IMAGE + 4, 4, EXACT}, {IMAGE + 8, 4, 0xFFFF}, {IMAGE + 12, 0, 16},
                 {IMAGE + 48, 0, 60}}},
        // Sign, rounding and the operations whose results are exact.
        simple("fsqrt", {0xD9, 0xFA}, ROUNDED),
        simple("frndint", {0xD9, 0xFC}, ROUNDED),
        {"frndint_up", join({at(0xD9, 5, IN_CW_UP), LOAD_B, {0xD9, 0xFC}, STORE_0}), ROUNDED, {}},
        simple("fprem", {0xD9, 0xF8}, EXACT),
        simple("fprem1", {0xD9, 0xF5}, EXACT),
        simple("fscale", {0xD9, 0xFD}, ROUNDED),
        {"fxtract", join({LOAD_A, {0xD9, 0xF4}, STORE_0, STORE_8}), ROUNDED, {}},
        {"fsqrt_negative", join({LOAD_B, {0xD9, 0xFA}, STORE_0}), CODES_ONLY, {}},
        {"fdiv_by_zero", join({{0xD9, 0xEE}, LOAD_A, {0xD8, 0xF1}, STORE_0, STORE_8}), ROUNDED, {}},
        {"fdiv_zero_by_zero", join({{0xD9, 0xEE}, {0xD9, 0xEE}, {0xDE, 0xF9}, STORE_0}), ROUNDED, {}},
        {"fidiv_by_zero", join({LOAD_A, at(0xDE, 6, IN_Z), STORE_0}), ROUNDED, {}},
        {"fstp_of_empty", join({LOAD_A, STORE_0, {0xDD, 0xD8}}), EXACT, {}},
    };
    // The transcendental instructions on small arguments, to a tolerance.
    struct Transcendental {
        const char* name;
        U8 second;
        bool pops;
        bool pushes;
    };
    const Transcendental transcendentals[] = {{"f2xm1", 0xF0, false, false}, {"fyl2x", 0xF1, true, false},
                                              {"fptan", 0xF2, false, true},  {"fpatan", 0xF3, true, false},
                                              {"fyl2xp1", 0xF9, true, false}, {"fsincos", 0xFB, false, true},
                                              {"fsin", 0xFE, false, false},  {"fcos", 0xFF, false, false}};
    const std::vector<U8> LOAD_SMALL = at(0xD9, 0, IN_S);
    for (const Transcendental& t : transcendentals) {
        std::vector<U8> body = {0xD9, 0xE8};  // ST(1) = 1 for the two-operand forms
        body.insert(body.end(), LOAD_SMALL.begin(), LOAD_SMALL.end());
        body.insert(body.end(), {0xD9, t.second});
        std::vector<U8> stores = t.pops ? STORE_0 : join_parts({STORE_0, STORE_8});
        cases.push_back({t.name, join({body, stores}), CODES_ONLY, {}, true});
    }
    return cases;
}

std::vector<Case> allCases() {
    std::vector<Case> cases = memoryArithmetic();
    for (auto& c : registerArithmetic())
        cases.push_back(c);
    for (auto& c : otherCases())
        cases.push_back(c);
    return cases;
}

void fillInputs(U8* area) {
    std::memset(area, 0, AREA);
    double a = 7.25, b = -2.5, c = 3.0;
    float f = 1.5f;
    S32 i = 1000000;
    S16 w = -300;
    S64 q = 0x0123456789ABCDEFll;
    long double e = 3.14159265358979323846264338327950288L;
    U16 cw = 0x027F, cwUp = 0x0A7F;
    float small = 0.25f;
    std::memcpy(area + IN_S, &small, 4);
    std::memcpy(area + IN_A, &a, 8);
    std::memcpy(area + IN_B, &b, 8);
    std::memcpy(area + IN_F, &f, 4);
    std::memcpy(area + IN_I, &i, 4);
    std::memcpy(area + IN_W, &w, 2);
    std::memcpy(area + IN_Q, &q, 8);
    std::memcpy(area + IN_E, &e, 10);
    std::memcpy(area + IN_CW, &cw, 2);
    std::memcpy(area + IN_CW_UP, &cwUp, 2);
    std::memcpy(area + IN_C, &c, 8);
}

// Runs the bytes natively with RBX at the area, from and back to a clean x87 state.
void runNatively(const std::vector<U8>& code, U8* area) {
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    std::memcpy(page, code.data(), code.size());
    static_cast<U8*>(page)[code.size()] = 0xC3;  // ret
    __asm__ volatile(
        "sub $128, %%rsp\n\t"  // keep clear of the red zone
        "push %%rbx\n\t"
        "mov %%rdi, %%rbx\n\t"
        "fninit\n\t"
        "call *%%rsi\n\t"
        "fninit\n\t"
        "pop %%rbx\n\t"
        "add $128, %%rsp"
        :
        : "D"(area), "S"(page)
        : "rax", "rcx", "rdx", "memory", "cc", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)",
          "st(7)");
    munmap(page, 4096);
}

void applyMasks(const Case& c, U8* area) {
    U16 status;
    std::memcpy(&status, area + STATUS, 2);
    status &= c.status;
    std::memcpy(area + STATUS, &status, 2);
    for (const Mask& m : c.masks) {
        if (m.size == 0) {
            std::memset(area + m.offset, 0, m.mask);
        } else if (m.size == 2) {
            U16 v;
            std::memcpy(&v, area + m.offset, 2);
            v &= static_cast<U16>(m.mask);
            std::memcpy(area + m.offset, &v, 2);
        } else {
            U32 v;
            std::memcpy(&v, area + m.offset, 4);
            v &= m.mask;
            std::memcpy(area + m.offset, &v, 4);
        }
    }
}

class X87RigTest : public InterpreterTest, public ::testing::WithParamInterface<Case> {};

TEST_P(X87RigTest, MatchesNativeProcessor) {
    const Case& c = GetParam();
    alignas(16) U8 native[AREA];
    fillInputs(native);
    runNatively(c.code, native);

    U8 inputs[AREA];
    fillInputs(inputs);
    memory->memcpy(DATA, inputs, AREA);
    load(c.code);
    cpu->reg[3] = DATA;  // EBX
    ASSERT_TRUE(run()) << c.name << ": signal " << (kernel.signals.empty() ? 0 : kernel.signals.back().signal)
                       << " faulted " << faulted << " eip " << std::hex << cpu->eip;
    U8 emulated[AREA];
    memory->memcpy(emulated, DATA, AREA);

    if (c.tolerant) {
        for (U8 offset : {static_cast<U8>(OUT), static_cast<U8>(OUT + 8)}) {
            double got, want;
            std::memcpy(&got, emulated + offset, 8);
            std::memcpy(&want, native + offset, 8);
            EXPECT_NEAR(got, want, std::fabs(want) * 1e-15) << c.name << " at " << int(offset);
            std::memset(emulated + offset, 0, 8);
            std::memset(native + offset, 0, 8);
        }
    }
    applyMasks(c, native);
    applyMasks(c, emulated);
    for (U32 i = 0; i < AREA; ++i)
        EXPECT_EQ(int(emulated[i]), int(native[i])) << c.name << " byte " << std::hex << i;
}

INSTANTIATE_TEST_SUITE_P(Forms, X87RigTest, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace

#endif
