#ifndef ZEMBREL_CPU_NORMAL_NORMAL_ALU_H
#define ZEMBREL_CPU_NORMAL_NORMAL_ALU_H

// The computation and lazy flags of ADD, OR, ADC, SBB, AND, SUB, XOR, CMP and TEST, shared by
// their handlers and the paired handlers.

#include "emulation/cpu/normal/normal.h"

namespace normal_alu {

enum class Alu { Add, Or, Adc, Sbb, And, Sub, Xor, Cmp, Test };

template <Alu O>
constexpr U8 lazy8() {
    switch (O) {
        case Alu::Add: return lazyAdd8;
        case Alu::Or: return lazyOr8;
        case Alu::Adc: return lazyAdc8;
        case Alu::Sbb: return lazySbb8;
        case Alu::And: return lazyAnd8;
        case Alu::Sub: return lazySub8;
        case Alu::Xor: return lazyXor8;
        case Alu::Cmp: return lazyCmp8;
        default: return lazyTest8;
    }
}

template <Alu O>
constexpr bool writesBack() {
    return O != Alu::Cmp && O != Alu::Test;
}

template <Alu O>
constexpr bool usesCarry() {
    return O == Alu::Adc || O == Alu::Sbb;
}

template <Alu O, typename T>
inline T compute(T d, T s, U32 carry) {
    switch (O) {
        case Alu::Add: return static_cast<T>(d + s);
        case Alu::Or: return static_cast<T>(d | s);
        case Alu::Adc: return static_cast<T>(d + s + carry);
        case Alu::Sbb: return static_cast<T>(d - (s + carry));
        case Alu::And:
        case Alu::Test: return static_cast<T>(d & s);
        case Alu::Xor: return static_cast<T>(d ^ s);
        default: return static_cast<T>(d - s);
    }
}

template <Alu O>
constexpr bool isLogic() {
    return O == Alu::Or || O == Alu::And || O == Alu::Xor || O == Alu::Test;
}

// The flags of a logical operation follow from its result alone, so its operands are not stored.
template <Alu O, typename T>
inline void setLazy(CPU* cpu, T d, T s, T r, U32 carry) {
    if (usesCarry<O>()) {
        cpu->oldCF = carry;
    }
    if (!isLogic<O>()) {
        cpu->dst = d;
        cpu->src = s;
    }
    cpu->result = r;
    cpu->lazyFlagsIndex = lazyAt<T>(lazy8<O>());
}

template <Alu O>
inline U32 carryIn(CPU* cpu) {
    return usesCarry<O>() ? cpu->getCF() : 0;
}

// Register destination with a register or an immediate source; both are read before the write.
template <Alu O, typename T>
inline void aluReg(CPU* cpu, DecodedOp* op, T s) {
    U32 carry = carryIn<O>(cpu);
    T d = Operand<T>::reg(cpu, op->reg);
    T r = compute<O, T>(d, s, carry);
    if (writesBack<O>()) {
        Operand<T>::setReg(cpu, op->reg, r);
    }
    setLazy<O, T>(cpu, d, s, r, carry);
}

}  // namespace normal_alu

#endif
