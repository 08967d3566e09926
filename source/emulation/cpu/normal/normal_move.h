#ifndef ZEMBREL_CPU_NORMAL_NORMAL_MOVE_H
#define ZEMBREL_CPU_NORMAL_NORMAL_MOVE_H

// The memory forms of MOV, MOVZX, MOVSX, LEA and PUSH specialised by address form, shared by their
// handlers and the paired handlers, which compare an op's handler with them.

#include "emulation/cpu/normal/normal.h"

namespace normal_move {

// MOV to and from memory, MOVZX and MOVSX from memory, LEA and PUSH from memory, specialised by
// address form (see Ea).
template <Ea F, typename T, bool Imm>
__attribute__((flatten)) void moveToMemory(CPU* cpu, DecodedOp* op) {
    U32 address = normalEa<F>(cpu, op);
    NORMAL_HOST(F, T, host, address, MMU::DIRECT_WRITE);
    normalStore<F, T>(cpu, op, host, address, Imm ? static_cast<T>(op->imm) : Operand<T>::reg(cpu, op->reg));
    NORMAL_NEXT();
}

// Loads an S and extends it through C to the register's width D.
template <Ea F, typename D, typename S, typename C>
__attribute__((flatten)) void moveFromMemory(CPU* cpu, DecodedOp* op) {
    U32 address = normalEa<F>(cpu, op);
    NORMAL_HOST(F, S, host, address, MMU::DIRECT_READ);
    Operand<D>::setReg(cpu, op->reg, static_cast<D>(static_cast<C>(normalLoad<F, S>(cpu, op, host, address))));
    NORMAL_NEXT();
}

template <Ea F>
__attribute__((flatten)) void loadEffectiveAddress(CPU* cpu, DecodedOp* op) {
    cpu->reg[op->reg] = normalEa<F>(cpu, op);
    NORMAL_NEXT();
}

// The operand is read before the stack is written; both are checked first.
template <Ea F>
__attribute__((flatten)) void pushFromMemory(CPU* cpu, DecodedOp* op) {
    U32 address = normalEa<F>(cpu, op);
    U32 esp = cpu->reg[4];
    U32 newEsp = (esp & cpu->stackNotMask) | ((esp - 4) & cpu->stackMask);
    U32 slot = cpu->seg[SS].address + (newEsp & cpu->stackMask);
    NORMAL_HOST(F, U32, host, address, MMU::DIRECT_READ);
    NORMAL_HOST(F, U32, stackHost, slot, MMU::DIRECT_WRITE);
    if constexpr (F == Ea::General) {
        stackPush<U32>(cpu, op, Operand<U32>::read(cpu, op, address));
    } else {
        normalHostStore<U32>(stackHost, normalHostLoad<U32>(host));
        cpu->reg[4] = newEsp;
    }
    NORMAL_NEXT();
}

}  // namespace normal_move

#endif
