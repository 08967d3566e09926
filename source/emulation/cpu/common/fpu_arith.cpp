// x87 arithmetic in host doubles or extended precision, comparisons, register moves, sign changes and constants.

#include <cmath>
#include <utility>

#include "emulation/cpu/common/fpu.h"
#include "emulation/cpu/common/fpu_bits.h"

using namespace fpu_bits;

namespace {

constexpr U64 INDEFINITE_DOUBLE = 0xFFF8000000000000ull;

// The NaN a double operation gives, chosen by the x87 rules rather than the host's: an
// invalid operation gives the negative default NaN, and of two NaN operands the one with the
// larger significand propagates (the positive one on a tie). Hosts disagree on both.
double nanResult(double a, double b) {
    if (!isNaN(a) && !isNaN(b))
        return doubleFromBits(INDEFINITE_DOUBLE);
    extFloat80_t chosen = extF80_add(f64_to_extF80({doubleBits(a)}), f64_to_extF80({doubleBits(b)}));
    return doubleFromBits(extF80_to_f64(chosen).v);
}

enum class Operation { Add, Subtract, ReverseSubtract, Multiply, Divide, ReverseDivide };

template <typename F>
F compute(Operation operation, F a, F b) {
    switch (operation) {
    case Operation::Add: return a + b;
    case Operation::Subtract: return a - b;
    case Operation::ReverseSubtract: return b - a;
    case Operation::Multiply: return a * b;
    case Operation::Divide: return a / b;
    case Operation::ReverseDivide: return b / a;
    }
    return 0;
}

extFloat80_t computeExtended(Operation operation, extFloat80_t a, extFloat80_t b) {
    switch (operation) {
    case Operation::Add: return extF80_add(a, b);
    case Operation::Subtract: return extF80_sub(a, b);
    case Operation::ReverseSubtract: return extF80_sub(b, a);
    case Operation::Multiply: return extF80_mul(a, b);
    case Operation::Divide: return extF80_div(a, b);
    case Operation::ReverseDivide: return extF80_div(b, a);
    }
    return {};
}

// A double result of finite operands that overflowed or underflowed, where the x87's wider
// exponent range still holds the value (x*x + y*y of 1e200 inside hypot). A zero is one only
// when a product or quotient of non-zero operands vanished (sums of doubles cancel exactly),
// an infinity only without a zero operand (a quotient by zero is exact).
bool leftDoubleRange(Operation operation, double x, double y, double result) {
    if (!std::isfinite(x) || !std::isfinite(y) || isNaN(result))
        return false;
    double magnitude = std::fabs(result);
    bool nonZeroOperands = x != 0 && y != 0;
    if (magnitude == 0) {
        bool scaling = operation != Operation::Add && operation != Operation::Subtract &&
                       operation != Operation::ReverseSubtract;
        return scaling && nonZeroOperands;
    }
    return magnitude < 0x1p-1022 || (std::isinf(result) && nonZeroOperands);
}

// The significand precision the control word's PC field selects (24, 53 or 64 bits), in
// SoftFloat's terms; the reserved setting is taken as 64 bits.
U8 roundingPrecision(U32 cw) {
    switch ((cw >> 8) & 3) {
    case 0: return 32;
    case 2: return 64;
    default: return 80;
    }
}

// With 53-bit precision (the C library's setting for decimal conversions, and Windows' default)
// and rounding to nearest, two doubles are combined in host doubles, which round the same way.
// With 64-bit precision, Linux's default, the x87 rounds the result to 64 bits and keeps it so: a
// sum accumulated in a register rounds only when it is stored, and a double operation would round
// every step and drift from the processor's result. An extended operand (a constant, a logarithm,
// an integer of 64 bits, a value loaded with 80 bits or beyond the double range) keeps the x87's
// 64-bit significand and exponent range too, as the C library's x87 code relies on (x log2(e)
// inside exp keeps the fraction bits that 2^x needs). At 64 bits and to nearest the host's own x87
// arithmetic gives the processor's result, NaNs included; every other case is computed in
// SoftFloat at the precision and rounding the control word selects.
void arithmetic(FPU* fpu, Operation operation, U32 a, U32 b) {
    if (fpu->isDouble[a] && fpu->isDouble[b] && (fpu->cw & 0xF00) == 0x200) {
        double x = fpu->regs[a];
        double y = fpu->regs[b];
        double result = compute(operation, x, y);
        if (isNaN(result))
            result = operation == Operation::ReverseSubtract || operation == Operation::ReverseDivide
                         ? nanResult(y, x)
                         : nanResult(x, y);
        if (!leftDoubleRange(operation, x, y, result)) {
            fpu->setDouble(a, result);
            return;
        }
    }
    if (HOST_EXTENDED && (fpu->cw & 0xF00) == 0x300) {
        fpu->setReal(a, compute(operation, fpu->real(a), fpu->real(b)));
        return;
    }
    softfloat_roundingMode = softfloatMode(fpu->roundMode);
    extF80_roundingPrecision = roundingPrecision(fpu->cw);
    fpu->setExtended(a, computeExtended(operation, fpu->extended(a), fpu->extended(b)));
    extF80_roundingPrecision = 80;
}

// The checks before a division; the division itself happens whatever they record.
void checkDivision(FPU* fpu, U32 dividend, U32 divisor) {
    if (fpu->tags[dividend] == FPU::TAG_Empty || fpu->tags[divisor] == FPU::TAG_Empty) {
        fpu->recordStackFault();
        return;
    }
    if (!fpuIsZero(fpu, divisor))
        return;
    fpu->recordException(fpuIsZero(fpu, dividend) ? FPU::SW_IE : FPU::SW_ZE);
}

}  // namespace

void FPU::FADD(U32 a, U32 b) {
    arithmetic(this, Operation::Add, a, b);
}

void FPU::FSUB(U32 a, U32 b) {
    arithmetic(this, Operation::Subtract, a, b);
}

void FPU::FSUBR(U32 a, U32 b) {
    arithmetic(this, Operation::ReverseSubtract, a, b);
}

void FPU::FMUL(U32 a, U32 b) {
    arithmetic(this, Operation::Multiply, a, b);
}

void FPU::FDIV(U32 a, U32 b) {
    checkDivision(this, a, b);
    arithmetic(this, Operation::Divide, a, b);
}

void FPU::FDIVR(U32 a, U32 b) {
    checkDivision(this, b, a);
    arithmetic(this, Operation::ReverseDivide, a, b);
}

void FPU::FADD_EA() {
    FADD(STV(0), OPERAND_SLOT);
}

void FPU::FMUL_EA() {
    FMUL(STV(0), OPERAND_SLOT);
}

void FPU::FSUB_EA() {
    FSUB(STV(0), OPERAND_SLOT);
}

void FPU::FSUBR_EA() {
    FSUBR(STV(0), OPERAND_SLOT);
}

void FPU::FDIV_EA() {
    FDIV(STV(0), OPERAND_SLOT);
}

void FPU::FDIVR_EA() {
    FDIVR(STV(0), OPERAND_SLOT);
}

// Neither NaNs of any kind nor empty operands record anything in a comparison.
FPU::Order FPU::compare(U32 a, U32 b) {
    bool empty = GetTag(nullptr, a) == TAG_Empty || GetTag(nullptr, b) == TAG_Empty;
    if (isDouble[a] && isDouble[b]) {
        double x = regs[a];
        double y = regs[b];
        if (empty || isNaN(x) || isNaN(y))
            return Order::Unordered;
        return x == y ? Order::Equal : x < y ? Order::Less : Order::Greater;
    }
    toExtended(a);
    toExtended(b);
    auto isExtendedNaN = [](const FPUReg80& r) {
        return (r.signExp & 0x7FFF) == 0x7FFF && (r.significand << 1) != 0;
    };
    if (empty || isExtendedNaN(regs80[a]) || isExtendedNaN(regs80[b]))
        return Order::Unordered;
    extFloat80_t x = extended(a);
    extFloat80_t y = extended(b);
    if (extF80_eq(x, y))
        return Order::Equal;
    return extF80_lt(x, y) ? Order::Less : Order::Greater;
}

void FPU::setConditionCodes(Order order) {
    constexpr U32 codes = SW_C3 | SW_C2 | SW_C0;
    switch (order) {
    case Order::Unordered: sw |= codes; break;
    case Order::Equal: sw = (sw & ~codes) | SW_C3; break;
    case Order::Less: sw = (sw & ~codes) | SW_C0; break;
    case Order::Greater: sw &= ~codes; break;
    }
}

void FPU::FCOM(CPU*, U32 a, U32 b) {
    setConditionCodes(compare(a, b));
}

void FPU::FUCOM(CPU* cpu, U32 a, U32 b) {
    FCOM(cpu, a, b);
}

void FPU::FCOM_EA(CPU* cpu) {
    FCOM(cpu, STV(0), OPERAND_SLOT);
}

void FPU::FTST(CPU* cpu) {
    U32 p = STV(0);
    if (isDouble[p])
        setDouble(OPERAND_SLOT, 0.0);
    else
        LD80(OPERAND_SLOT, 0, 0);
    tags[OPERAND_SLOT] = TAG_Zero;
    FCOM(cpu, p, OPERAND_SLOT);
}

void FPU::FST(U32 a, U32 b) {
    if (tags[a] == TAG_Empty)
        recordStackFault();
    tags[b] = tags[a];
    if (isDouble[a])
        setDouble(b, regs[a]);
    else
        LD80(b, regs80[a].significand, regs80[a].signExp);
}

void FPU::FXCH(U32 a, U32 b) {
    std::swap(tags[a], tags[b]);
    std::swap(regs[a], regs[b]);
    // Field by field: a whole-register copy would wait on the x87 store that wrote either one.
    std::swap(regs80[a].significand, regs80[b].significand);
    std::swap(regs80[a].signExp, regs80[b].signExp);
    std::swap(isDouble[a], isDouble[b]);
}

// The sign bit is flipped in both forms, so +0 becomes -0 (which `-x` in compiled code
// relies on) and NaN payloads stay as they were.
void FPU::FCHS() {
    U32 p = STV(0);
    if (isDouble[p])
        regs[p] = doubleFromBits(doubleBits(regs[p]) ^ 0x8000000000000000ull);
    else
        regs80[p].signExp ^= 0x8000;
    sw &= ~SW_C1;
}

void FPU::FABS() {
    U32 p = STV(0);
    if (isDouble[p])
        regs[p] = doubleFromBits(doubleBits(regs[p]) & 0x7FFFFFFFFFFFFFFFull);
    else
        regs80[p].signExp &= 0x7FFF;
    sw &= ~SW_C1;
}

namespace {

// The constants have 64-bit significands, rounded by RC: `roundedUp` says whether the nearest
// one lies above the exact value, so that rounding toward it or away from it differs by one.
void pushConstant(FPU* fpu, U64 nearest, U16 signExp, bool roundedUp) {
    U64 significand = nearest;
    U32 rounding = fpu->roundMode & 3;
    if (roundedUp && (rounding == 1 || rounding == 3))
        --significand;
    else if (!roundedUp && rounding == 2)
        ++significand;
    fpu->PREP_PUSH();
    fpu->LD80(fpu->STV(0), significand, signExp);
}

}  // namespace

void FPU::FLD1() {
    PREP_PUSH();
    setDouble(STV(0), 1.0);
}

void FPU::FLDL2T() {
    pushConstant(this, 0xD49A784BCD1B8AFEull, 0x4000, false);
}

void FPU::FLDL2E() {
    pushConstant(this, 0xB8AA3B295C17F0BCull, 0x3FFF, true);
}

void FPU::FLDPI() {
    pushConstant(this, 0xC90FDAA22168C235ull, 0x4000, true);
}

void FPU::FLDLG2() {
    pushConstant(this, 0x9A209A84FBCFF799ull, 0x3FFD, true);
}

void FPU::FLDLN2() {
    pushConstant(this, 0xB17217F7D1CF79ACull, 0x3FFE, true);
}

void FPU::FLDZ() {
    PREP_PUSH();
    setDouble(STV(0), 0.0);
}
