// x87 arithmetic in host doubles, comparisons, register moves, sign changes and constants.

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

double compute(Operation operation, double a, double b) {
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

void arithmetic(FPU* fpu, Operation operation, U32 a, U32 b) {
    fpu->toDouble(a);
    fpu->toDouble(b);
    double x = fpu->regs[a];
    double y = fpu->regs[b];
    double result = compute(operation, x, y);
    if (isNaN(result))
        result = operation == Operation::ReverseSubtract || operation == Operation::ReverseDivide
                     ? nanResult(y, x)
                     : nanResult(x, y);
    fpu->setDouble(a, result);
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
    std::swap(regs80[a], regs80[b]);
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

void pushConstant(FPU* fpu, U64 bits) {
    fpu->PREP_PUSH();
    fpu->setDouble(fpu->STV(0), doubleFromBits(bits));
}

}  // namespace

void FPU::FLD1() {
    pushConstant(this, 0x3FF0000000000000ull);
}

void FPU::FLDL2T() {
    pushConstant(this, 0x400A934F0979A371ull);
}

void FPU::FLDL2E() {
    pushConstant(this, 0x3FF71547652B82FEull);
}

void FPU::FLDPI() {
    pushConstant(this, 0x400921FB54442D18ull);
}

void FPU::FLDLG2() {
    pushConstant(this, 0x3FD34413509F79FFull);
}

void FPU::FLDLN2() {
    pushConstant(this, 0x3FE62E42FEFA39EFull);
}

void FPU::FLDZ() {
    pushConstant(this, 0);
}
