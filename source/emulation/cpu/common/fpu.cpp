// Whole-unit state of the x87: initialisation, status and control words, tags, the stack
// pointer, exception recording and the two register representations.

#include <cstring>

#include "emulation/cpu/common/fpu.h"
#include "emulation/cpu/common/fpu_bits.h"

using namespace fpu_bits;

void FPU::reset() {
    std::memset(this, 0, sizeof *this);
}

void FPU::FINIT() {
    cw = 0x037F;
    sw = 0;
    top = 0;
    roundMode = 0;
    for (U32 i = 0; i < 8; ++i)
        tags[i] = TAG_Empty;
    for (U32& pointer : envPointers)
        pointer = 0;
    toExtendedForm();
    mmxMode = 0;
}

// Every slot ends in the extended form with its value kept: FLDENV after FNINIT finds the
// old values again, and MMX registers alias the significands of the values.
void FPU::toExtendedForm() {
    for (U32 p = 0; p < 9; ++p)
        toExtended(p);
}

void FPU::FCLEX() {
    sw &= 0x7F00;
}

U32 FPU::SW() {
    sw = (sw & ~0x3800u) | ((top & 7) << 11);
    return sw;
}

void FPU::SetSW(U16 value) {
    sw = value;
    updateES();
    top = (value >> 11) & 7;
}

void FPU::SetCW(U16 value) {
    roundMode = (value >> 10) & 3;
    cw = value;
    updateES();
}

void FPU::updateES() {
    if (sw & ~cw & 0x3F)
        sw |= SW_ES;
    else
        sw &= ~SW_ES;
}

void FPU::recordException(U32 bits) {
    sw |= bits;
    updateES();
}

// A stack fault reports no replacement value: the operation goes on with the stale content.
void FPU::recordStackFault() {
    recordException(SW_IE | SW_SF);
}

U32 FPU::GetTag(CPU*, U32 p) {
    U32 stored = mmxMode ? TAG_Valid : tags[p] & 3;
    if (stored == TAG_Empty)
        return TAG_Empty;
    if (isDouble[p]) {
        U64 magnitude = doubleBits(regs[p]) & 0x7FFFFFFFFFFFFFFFull;
        if (magnitude == 0)
            return TAG_Zero;
        if (magnitude >= 0x7FF0000000000000ull)
            return TAG_Special;
        return stored;
    }
    U32 exp = regs80[p].signExp & 0x7FFF;
    if (exp == 0 && regs80[p].significand == 0)
        return TAG_Zero;
    if (exp == 0x7FFF)
        return TAG_Special;
    return stored;
}

U32 FPU::GetTag(CPU* cpu) {
    U32 word = 0;
    for (U32 i = 0; i < 8; ++i)
        word |= GetTag(cpu, i) << (2 * i);
    return word;
}

void FPU::SetTag(U32 tagWord) {
    for (U32 i = 0; i < 8; ++i)
        tags[i] = (tagWord >> (2 * i)) & 3;
}

U8 FPU::GetAbridgedTag(CPU* cpu) {
    U8 abridged = 0;
    for (U32 i = 0; i < 8; ++i) {
        if (GetTag(cpu, i) != TAG_Empty)
            abridged |= 1 << i;
    }
    return abridged;
}

void FPU::SetTagFromAbridged(U8 abridged) {
    for (U32 i = 0; i < 8; ++i)
        tags[i] = (abridged & (1 << i)) ? TAG_Valid : TAG_Empty;
}

// No overflow check: a push onto a full stack overwrites the register under ST(7).
void FPU::PREP_PUSH() {
    top = (top - 1) & 7;
    tags[top] = TAG_Valid;
}

void FPU::FPOP() {
    if (tags[top] == TAG_Empty)
        recordStackFault();
    tags[top] = TAG_Empty;
    top = (top + 1) & 7;
}

void FPU::FDECSTP() {
    top = (top - 1) & 7;
}

void FPU::FINCSTP() {
    top = (top + 1) & 7;
}

void FPU::FFREE_STi(U32 p) {
    tags[p] = TAG_Empty;
}

void FPU::startMMX() {
    sw = 0;
    top = 0;
    for (U32 i = 0; i < 8; ++i)
        tags[i] = TAG_Valid;
    toExtendedForm();
    mmxMode = 1;
}

int FPU::getPendingExceptionCode() const {
    U32 unmasked = sw & ~cw & 0x3F;
    if (!unmasked)
        return 0;
    // Linux si_code values for SIGFPE, in the x87's order of precedence.
    if (unmasked & SW_IE)
        return 7;  // FPE_FLTINV
    if (unmasked & SW_ZE)
        return 3;  // FPE_FLTDIV
    if (unmasked & SW_OE)
        return 4;  // FPE_FLTOVF
    if (unmasked & SW_UE)
        return 5;  // FPE_FLTUND
    if (unmasked & SW_PE)
        return 6;  // FPE_FLTRES
    return 7;      // a denormal operand alone reports an invalid operation
}

void FPU::LD80(U32 p, U64 significand, U16 signExp) {
    regs80[p] = {significand, signExp};
    isDouble[p] = 0;
}

extFloat80_t FPU::extended(U32 p) const {
    if (isDouble[p])
        return f64_to_extF80({doubleBits(regs[p])});
    return {regs80[p].significand, regs80[p].signExp};
}

void FPU::convertToExtended(U32 p) {
    setExtended(p, extended(p));
}

void FPU::convertToDouble(U32 p) {
    softfloat_roundingMode = softfloat_round_near_even;
    toDoubleCurrentMode(p);
}

void FPU::toDoubleCurrentMode(U32 p) {
    if (isDouble[p])
        return;
    setDouble(p, doubleFromBits(extF80_to_f64(extended(p)).v));
}

void FPU::setDouble(U32 p, double value) {
    regs[p] = value;
    isDouble[p] = 1;
}

void FPU::setExtended(U32 p, extFloat80_t value) {
    regs80[p] = {value.signif, value.signExp};
    isDouble[p] = 0;
}

long double FPU::real(U32 p) const {
    if (isDouble[p])
        return regs[p];
    if constexpr (HOST_EXTENDED && sizeof(long double) == sizeof(FPUReg80)) {
        long double value;
        std::memcpy(&value, &regs80[p], sizeof value);
        return value;
    }
    return toReal(extended(p));
}

void FPU::setReal(U32 p, long double value) {
    if constexpr (HOST_EXTENDED && sizeof(long double) == sizeof(FPUReg80)) {
        std::memcpy(&regs80[p], &value, sizeof value);
        isDouble[p] = 0;
    } else {
        setExtended(p, fromReal(static_cast<Real>(value)));
    }
}

bool fpuIsZero(FPU* fpu, U32 p) {
    if (fpu->tags[p] == FPU::TAG_Zero)
        return true;
    // Read in place: converting an extended value beyond the double range would lose it.
    if (fpu->isDouble[p])
        return fpu->regs[p] == 0.0;
    return (fpu->regs80[p].signExp & 0x7FFF) == 0 && fpu->regs80[p].significand == 0;
}
