// MUL, IMUL in all forms, DIV and IDIV with the divide error, and the decimal adjusts. A failed
// division or AAM changes nothing, leaves EIP at the instruction and returns to the run loop.

#include "emulation/cpu/common/integer_helpers.h"
#include "emulation/cpu/normal/normal.h"

namespace {

// Vector 0 is the x86 divide error. The two values below it are passed along as the error argument
// and tell a zero divisor from a quotient too wide for its register.
constexpr U32 DIVIDE_ERROR = 0;
constexpr U32 DIVIDE_BY_ZERO = 0;
constexpr U32 QUOTIENT_OVERFLOW = 1;

// Returns false so that a caller can report and fail in one statement. Callers must get here
// before they write a register, because nothing is rolled back.
bool divideError(CPU* cpu, U32 error) {
    cpu->prepareException(DIVIDE_ERROR, error);
    return false;
}

// Quotient to the low register, remainder to the high one: AL/AH, AX/DX or EAX/EDX.
template <typename T>
void storeQuotient(CPU* cpu, T quotient, T remainder) {
    // Bytes need their own case because the remainder goes to AH, not to a second register. The
    // mask keeps the upper half of EAX: AX = 0x0107 (263) divided by 10 gives 26 remainder 3, so
    // AX becomes 0x031A.
    if constexpr (sizeof(T) == 1) {
        cpu->reg[0] = (cpu->reg[0] & 0xFFFF0000) | (static_cast<U32>(remainder) << 8) | quotient;
    } else {
        Operand<T>::setReg(cpu, 0, quotient);
        Operand<T>::setReg(cpu, 2, remainder);
    }
}

}  // namespace

bool div8(CPU* cpu, U8 divisor) {
    if (divisor == 0) {
        return divideError(cpu, DIVIDE_BY_ZERO);
    }
    U32 dividend = static_cast<U16>(cpu->reg[0]);
    U32 quotient = dividend / divisor;
    // Tested at full width, before the cast: 0x0200 / 1 would otherwise be cut to 0 and pass as a
    // valid result.
    if (quotient > 0xFF) {
        return divideError(cpu, QUOTIENT_OVERFLOW);
    }
    storeQuotient<U8>(cpu, static_cast<U8>(quotient), static_cast<U8>(dividend % divisor));
    return true;
}

bool idiv8(CPU* cpu, S8 divisor) {
    if (divisor == 0) {
        return divideError(cpu, DIVIDE_BY_ZERO);
    }
    // The S16 cast takes AX with its sign. Even -32768 / -1 = 32768 fits in S32, so this width
    // needs no test before the division. C++ truncates towards zero and gives the remainder the
    // dividend's sign, as IDIV does: -7 / 2 leaves AL = 0xFD (-3) and AH = 0xFF (-1).
    S32 dividend = static_cast<S16>(cpu->reg[0]);
    S32 quotient = dividend / divisor;
    if (quotient < -128 || quotient > 127) {
        return divideError(cpu, QUOTIENT_OVERFLOW);
    }
    storeQuotient<U8>(cpu, static_cast<U8>(quotient), static_cast<U8>(dividend % divisor));
    return true;
}

bool div16(CPU* cpu, U16 divisor) {
    if (divisor == 0) {
        return divideError(cpu, DIVIDE_BY_ZERO);
    }
    // The dividend is DX:AX. Both halves are masked because the upper words of EDX and EAX may
    // hold unrelated data.
    U32 dividend = ((cpu->reg[2] & 0xFFFF) << 16) | (cpu->reg[0] & 0xFFFF);
    U32 quotient = dividend / divisor;
    if (quotient > 0xFFFF) {
        return divideError(cpu, QUOTIENT_OVERFLOW);
    }
    storeQuotient<U16>(cpu, static_cast<U16>(quotient), static_cast<U16>(dividend % divisor));
    return true;
}

// The most negative dividend over -1 would trap on the host too, so it is refused before dividing.
bool idiv16(CPU* cpu, S16 divisor) {
    if (divisor == 0) {
        return divideError(cpu, DIVIDE_BY_ZERO);
    }
    // The halves are joined as unsigned bits and only then read as signed, so the sign comes from
    // bit 15 of DX.
    S32 dividend = static_cast<S32>(((cpu->reg[2] & 0xFFFF) << 16) | (cpu->reg[0] & 0xFFFF));
    if (divisor == -1 && dividend == INT32_MIN) {
        return divideError(cpu, QUOTIENT_OVERFLOW);
    }
    S32 quotient = dividend / divisor;
    if (quotient < -32768 || quotient > 32767) {
        return divideError(cpu, QUOTIENT_OVERFLOW);
    }
    storeQuotient<U16>(cpu, static_cast<U16>(quotient), static_cast<U16>(dividend % divisor));
    return true;
}

bool div32(CPU* cpu, U32 divisor) {
    if (divisor == 0) {
        return divideError(cpu, DIVIDE_BY_ZERO);
    }
    // EDX is widened before the shift, since shifting a 32-bit value by 32 is undefined. EDX = 1,
    // EAX = 0 and divisor 1 give 0x100000000, which the check below refuses.
    U64 dividend = (static_cast<U64>(cpu->reg[2]) << 32) | cpu->reg[0];
    U64 quotient = dividend / divisor;
    if (quotient > 0xFFFFFFFFull) {
        return divideError(cpu, QUOTIENT_OVERFLOW);
    }
    storeQuotient<U32>(cpu, static_cast<U32>(quotient), static_cast<U32>(dividend % divisor));
    return true;
}

bool idiv32(CPU* cpu, S32 divisor) {
    if (divisor == 0) {
        return divideError(cpu, DIVIDE_BY_ZERO);
    }
    S64 dividend = static_cast<S64>((static_cast<U64>(cpu->reg[2]) << 32) | cpu->reg[0]);
    // This dividend is EDX = 0x80000000 with EAX = 0. Its quotient, 2^63, does not fit even in
    // S64, so the range check after the division would come too late.
    if (divisor == -1 && dividend == INT64_MIN) {
        return divideError(cpu, QUOTIENT_OVERFLOW);
    }
    S64 quotient = dividend / divisor;
    if (quotient < INT32_MIN || quotient > INT32_MAX) {
        return divideError(cpu, QUOTIENT_OVERFLOW);
    }
    storeQuotient<U32>(cpu, static_cast<U32>(quotient), static_cast<U32>(dividend % divisor));
    return true;
}

namespace {

// The adjusts write AX through the word operand and read AL back here, so they depend on reg8[0]
// pointing at the low byte of reg[0].
U8 al(CPU* cpu) {
    return *cpu->reg8[0];
}

void setAL(CPU* cpu, U32 v) {
    *cpu->reg8[0] = static_cast<U8>(v);
}

void setAX(CPU* cpu, U32 v) {
    Operand<U16>::setReg(cpu, 0, static_cast<U16>(v));
}

void setFlag(CPU* cpu, U32 mask, bool v) {
    if (v) {
        cpu->addFlag(mask);
    } else {
        cpu->removeFlag(mask);
    }
}

// Reads AL back from the register, so the adjusted value must be stored first.
void setSZPOfAL(CPU* cpu) {
    U8 v = al(cpu);
    cpu->setSF(v & 0x80);
    cpu->setZF(v == 0);
    cpu->setPFonValue(v);
}

// Reads AF straight from the flags word, so pending lazy flags must be filled in before the call.
bool lowAdjust(CPU* cpu, U8 al0) {
    return (al0 & 0x0F) > 9 || (cpu->flags & AF);
}

// AAD and AAM drop the pending flags and set all six.
void setAsciiAdjustFlags(CPU* cpu) {
    // Nothing pending needs computing first, because each arithmetic flag gets a new value here.
    cpu->lazyFlagsIndex = lazyNone;
    cpu->removeFlag(CF | OF | AF);
    setSZPOfAL(cpu);
}

}  // namespace

// Both corrections are decided from the original AL. BCD 79 + 35 leaves 0xAE: it is above 0x99 and
// its low digit is above 9, so 0x66 is added, giving 0x14 with CF set, that is 114.
void daa(CPU* cpu) {
    cpu->fillFlags();
    U8 al0 = al(cpu);
    bool high = al0 > 0x99 || (cpu->flags & CF);
    bool low = lowAdjust(cpu, al0);
    setAL(cpu, al0 + (high ? 0x60 : 0) + (low ? 6 : 0));
    // The low correction alone cannot carry: AL is then at most 0x99, and adding 6 stays within a
    // byte.
    setFlag(cpu, CF, high);
    setFlag(cpu, AF, low);
    setSZPOfAL(cpu);
}

void das(CPU* cpu) {
    cpu->fillFlags();
    U8 al0 = al(cpu);
    bool high = al0 > 0x99 || (cpu->flags & CF);
    bool low = lowAdjust(cpu, al0);
    // A result below zero wraps when it is cut to a byte. BCD 42 - 15 leaves 0x2D, and subtracting
    // 6 gives 0x27.
    setAL(cpu, al0 - (high ? 0x60 : 0) - (low ? 6 : 0));
    // The second term is the borrow of the low correction. It needs AF on entry, as AL below 6 has
    // a valid low digit: 3 - 6 wraps to 0xFD and sets CF.
    setFlag(cpu, CF, high || (low && al0 < 6));
    setFlag(cpu, AF, low);
    // OF is set when the subtraction turned a negative AL positive, so this must follow the store.
    setFlag(cpu, OF, (al0 & 0x80) && !(al(cpu) & 0x80));
    setSZPOfAL(cpu);
}

void aaa(CPU* cpu) {
    cpu->fillFlags();
    U8 al0 = al(cpu);
    // One range serves all three branches. With an adjustment, 0x7A to 0xF9 are the values whose
    // sum with 6 has bit 7 set; without one the low digit is at most 9, and the range amounts to
    // bit 7 of AL.
    setFlag(cpu, SF, al0 >= 0x7A && al0 <= 0xF9);
    if ((al0 & 0x0F) > 9) {
        setFlag(cpu, OF, (al0 & 0xF0) == 0x70);
        // A single 16-bit add raises AH by 1 and AL by 6, and a carry out of AL reaches AH too:
        // 0x00FA becomes 0x0200. In the usual case 0x000B becomes 0x0111, and the final mask
        // leaves 0x0101.
        setAX(cpu, cpu->reg[0] + 0x106);
        setFlag(cpu, ZF, al(cpu) == 0);
        cpu->addFlag(CF | AF);
    } else if (cpu->flags & AF) {
        setAX(cpu, cpu->reg[0] + 0x106);
        // With a low digit of at most 9, adding 6 can neither cross from 0x7F to 0x80 nor wrap to
        // 0, so OF and ZF are clear.
        cpu->removeFlag(OF | ZF);
        cpu->addFlag(CF | AF);
    } else {
        cpu->removeFlag(OF | CF | AF);
        setFlag(cpu, ZF, al0 == 0);
    }
    // PF is taken before the high digit is masked off. 0x11 has even parity, but the stored 0x01
    // does not.
    cpu->setPFonValue(al(cpu));
    setAL(cpu, al(cpu) & 0x0F);
}

void aas(CPU* cpu) {
    cpu->fillFlags();
    U8 al0 = al(cpu);
    if ((al0 & 0x0F) > 9) {
        setFlag(cpu, SF, al0 > 0x85);
        setAX(cpu, cpu->reg[0] - 0x106);
        cpu->removeFlag(OF);
        cpu->addFlag(CF | AF);
    } else if (cpu->flags & AF) {
        // Here the low digit is at most 9. Subtracting 6 from 0x80 to 0x85 lands in 0x7A to 0x7F,
        // a signed overflow, while AL below 6 wraps to a negative byte.
        setFlag(cpu, OF, al0 >= 0x80 && al0 <= 0x85);
        setFlag(cpu, SF, al0 < 6 || al0 > 0x85);
        // The borrow out of AL reaches AH: 0x0203 - 0x106 = 0x00FD, and the mask leaves 0x000D.
        setAX(cpu, cpu->reg[0] - 0x106);
        cpu->addFlag(CF | AF);
    } else {
        setFlag(cpu, SF, al0 & 0x80);
        cpu->removeFlag(OF | CF | AF);
    }
    // ZF and PF describe the difference before masking, so both must come ahead of the last line.
    setFlag(cpu, ZF, al(cpu) == 0);
    cpu->setPFonValue(al(cpu));
    setAL(cpu, al(cpu) & 0x0F);
}

void aad(CPU* cpu, U32 base) {
    U32 ah = (cpu->reg[0] >> 8) & 0xFF;
    // The sum is cut to a byte, which also clears AH. AX = 0x0305 with base 10 gives 35, so AX =
    // 0x0023.
    setAX(cpu, (ah * base + al(cpu)) & 0xFF);
    setAsciiAdjustFlags(cpu);
}

bool aam(CPU* cpu, U32 base) {
    if (base == 0) {
        return divideError(cpu, DIVIDE_BY_ZERO);
    }
    U8 al0 = al(cpu);
    // The inverse of AAD: AL = 35 with base 10 gives AH = 3 and AL = 5. SF, ZF and PF then follow
    // the remainder.
    setAX(cpu, ((al0 / base) << 8) | (al0 % base));
    setAsciiAdjustFlags(cpu);
    return true;
}

// One-operand multiplies and divides: the register operand is in DecodedOp::reg.
#define NORMAL_ONE_OPERAND(name, T, bits, call)                 \
    NORMAL_FAST_HANDLER(name##R##bits) {                             \
        call(cpu, Operand<T>::reg(cpu, op->reg));               \
        NORMAL_NEXT();                                          \
    }                                                           \
    NORMAL_FAST_HANDLER(name##E##bits) {                             \
        call(cpu, Operand<T>::read(cpu, op, eaa(cpu, op)));         \
        NORMAL_NEXT();                                          \
    }

// T is the width read and S the signedness the division works in; for IDIV the cast turns byte
// 0xFF into -1. A false result leaves the chain instead of running the next op.
#define NORMAL_DIVIDE(name, T, S, bits, call)                   \
    NORMAL_HANDLER(name##R##bits) {                             \
        if (!call(cpu, static_cast<S>(Operand<T>::reg(cpu, op->reg)))) { \
            NORMAL_LEAVE();                                     \
        }                                                       \
        NORMAL_NEXT();                                          \
    }                                                           \
    NORMAL_HANDLER(name##E##bits) {                             \
        if (!call(cpu, static_cast<S>(Operand<T>::read(cpu, op, eaa(cpu, op))))) { \
            NORMAL_LEAVE();                                     \
        }                                                       \
        NORMAL_NEXT();                                          \
    }

NORMAL_ONE_OPERAND(mul, U8, 8, common_mul8)
NORMAL_ONE_OPERAND(mul, U16, 16, common_mul16)
NORMAL_ONE_OPERAND(mul, U32, 32, common_mul32)
NORMAL_ONE_OPERAND(imul, U8, 8, common_imul8)
NORMAL_ONE_OPERAND(imul, U16, 16, common_imul16)
NORMAL_ONE_OPERAND(imul, U32, 32, common_imul32)
NORMAL_DIVIDE(div, U8, U8, 8, div8)
NORMAL_DIVIDE(div, U16, U16, 16, div16)
NORMAL_DIVIDE(div, U32, U32, 32, div32)
NORMAL_DIVIDE(idiv, U8, S8, 8, idiv8)
NORMAL_DIVIDE(idiv, U16, S16, 16, idiv16)
NORMAL_DIVIDE(idiv, U32, S32, 32, idiv32)

// IMUL reg, r/m and IMUL reg, r/m, imm: the product lands in DecodedOp::reg.
#define NORMAL_SIGNED_MULTIPLY(bits, T, call)                                           \
    NORMAL_FAST_HANDLER(dimulr##bits##r##bits) {                                             \
        call(cpu, cpu->reg[op->rm], cpu->reg[op->reg], op->reg);                        \
        NORMAL_NEXT();                                                                  \
    }                                                                                   \
    NORMAL_FAST_HANDLER(dimulr##bits##e##bits) {                                             \
        call(cpu, Operand<T>::read(cpu, op, eaa(cpu, op)), cpu->reg[op->reg], op->reg);     \
        NORMAL_NEXT();                                                                  \
    }                                                                                   \
    NORMAL_FAST_HANDLER(dimulcr##bits##r##bits) {                                            \
        call(cpu, cpu->reg[op->rm], op->imm, op->reg);                                  \
        NORMAL_NEXT();                                                                  \
    }                                                                                   \
    NORMAL_FAST_HANDLER(dimulcr##bits##e##bits) {                                            \
        call(cpu, Operand<T>::read(cpu, op, eaa(cpu, op)), op->imm, op->reg);               \
        NORMAL_NEXT();                                                                  \
    }

NORMAL_SIGNED_MULTIPLY(16, U16, common_dimul16)
NORMAL_SIGNED_MULTIPLY(32, U32, common_dimul32)

NORMAL_HANDLER(daa) {
    daa(cpu);
    NORMAL_NEXT();
}

NORMAL_HANDLER(das) {
    das(cpu);
    NORMAL_NEXT();
}

NORMAL_HANDLER(aaa) {
    aaa(cpu);
    NORMAL_NEXT();
}

NORMAL_HANDLER(aas) {
    aas(cpu);
    NORMAL_NEXT();
}

NORMAL_HANDLER(aad) {
    // The base is the instruction's immediate, so it need not be 10.
    aad(cpu, op->imm);
    NORMAL_NEXT();
}

NORMAL_HANDLER(aam) {
    // An immediate of 0 is the one failing case among the adjusts, so this is the only one of
    // their handlers with a way out of the chain.
    if (!aam(cpu, op->imm)) {
        NORMAL_LEAVE();
    }
    NORMAL_NEXT();
}
