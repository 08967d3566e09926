// Jumps, calls, returns, the LOOP family, far transfers, IRET, ENTER and LEAVE. Near transfers
// continue in the same chain with the op they lead to (unless the thread must yield) and set EIP
// only where they leave it or where the target is found through EIP; far transfers and IRET
// return to the run loop.

#include "emulation/cpu/normal/normal.h"

namespace {

// The count register of the LOOP family: CX with 16-bit addressing, else ECX.
inline U32 decrementCount(CPU* cpu, DecodedOp* op) {
    if (op->opFlags & OP_FLAG_ADDRESS16) {
        U32 cx = (cpu->reg[1] - 1) & 0xFFFF;
        cpu->reg[1] = (cpu->reg[1] & 0xFFFF0000) | cx;
        return cx;
    }
    return --cpu->reg[1];
}

inline U32 countRegister(CPU* cpu, DecodedOp* op) {
    return (op->opFlags & OP_FLAG_ADDRESS16) ? (cpu->reg[1] & 0xFFFF) : cpu->reg[1];
}

// Pushes the return address and moves EIP to the target.
template <typename T>
inline void callTo(CPU* cpu, DecodedOp* op, T target) {
    if (sizeof(T) == 2) {
        stackPush<U16>(cpu, op, static_cast<U16>(normalEipAfter(cpu, op)));
    } else {
        stackPush<U32>(cpu, op, normalEipAfter(cpu, op));
    }
    cpu->eip = target;
}

// Far pointer in memory: the offset, then the selector word after it.
template <typename T>
inline void readFarPointer(CPU* cpu, DecodedOp* op, U32& offset, U32& selector) {
    U32 address = eaa(cpu, op);
    offset = Operand<T>::read(cpu, op, address);
    selector = Operand<U16>::read(cpu, op, address + sizeof(T));
}

// JMP and CALL through memory, specialised by address form (see Ea).
template <Ea F>
__attribute__((flatten)) void jumpMemory(CPU* cpu, DecodedOp* op) {
    U32 address = normalEa<F>(cpu, op);
    NORMAL_HOST(F, U32, host, address, MMU::DIRECT_READ);
    cpu->eip = normalLoad<F, U32>(cpu, op, host, address);
    NORMAL_CONTINUE_INDIRECT();
}

template <Ea F>
__attribute__((flatten)) void callMemory(CPU* cpu, DecodedOp* op) {
    U32 address = normalEa<F>(cpu, op);
    if constexpr (F == Ea::General) {
        callTo<U32>(cpu, op, Operand<U32>::read(cpu, op, address));
        NORMAL_CONTINUE_INDIRECT();
    } else {
        NORMAL_HOST(F, U32, host, address, MMU::DIRECT_READ);
        U8* slot;
        U32 newEsp;
        if (!normalPushSlot<U32>(cpu, slot, newEsp)) [[unlikely]] {
            OpHandler general = normalOps[static_cast<U32>(op->inst)];
            [[clang::musttail]] return general(cpu, op);
        }
        U32 target = normalLoad<F, U32>(cpu, op, host, address);
        U32 returnEip = normalEipAfter(cpu, op);
        normalHostStore<U32>(slot, returnEip);
        cpu->reg[4] = newEsp;
        cpu->eip = target;
        NORMAL_CONTINUE_INDIRECT();
    }
}

}  // namespace

// An indirect target that the CPU's cache of targets does not know yet (or a yield): looked up
// and remembered out of line, so that the handlers that jump through the cache need no frame.
__attribute__((noinline)) void normalIndirectSlow(CPU* cpu, DecodedOp*) {
    NORMAL_CONTINUE_AT(cpu->getIndirectTarget());
}

namespace {

// The op cached at the linear address when it is of the op's mode. Kept in the op's link while
// the CPU is registered with the cache (a CPU's epoch is 0 until then): the target was in its
// slot, so it cannot be freed before every registered CPU has passed this CPU's epoch.
DecodedOp* resolveLink(CPU* cpu, DecodedOp* op, U32 address) {
    DecodedOp* target = cpu->memory->getDecodedOp(address);
    if (!target || target->decodedBig != op->decodedBig) {
        return nullptr;
    }
    U32 epoch = cpu->codeEpoch.load(std::memory_order_relaxed);
    if (epoch) {
        op->setLink(epoch, target);
    }
    return target;
}

}  // namespace

// A direct branch whose link is not of the CPU's epoch, or a yield; EIP holds the target.
__attribute__((noinline)) void normalBranchSlow(CPU* cpu, DecodedOp* branchOp) {
    NORMAL_CONTINUE_AT(resolveLink(cpu, branchOp, cpu->getEipAddress()));
}

__attribute__((noinline)) void normalLinkSlow(CPU* cpu, DecodedOp* linkOp) {
    if (!cpu->yield.load(std::memory_order_relaxed)) {
        if (DecodedOp* target = resolveLink(cpu, linkOp, linkOp->address)) {
            [[clang::musttail]] return target->handler()(cpu, target);
        }
    }
    normalSyncEip(cpu, linkOp);
    cpu->nextOp = nullptr;
}

// A conditional branch ends its block, so the op after it is the block's link op.
#define NORMAL_CONDITIONAL_BRANCH(taken)                                                   \
    do {                                                                                   \
        if (taken) {                                                                       \
            NORMAL_BRANCH_TO(op, normalEipAfter(cpu, op) + op->imm);                       \
        }                                                                                  \
        NORMAL_FOLLOW_LINK(op + 1);                                                        \
    } while (0)

namespace {

// A jump after another flag producer than the common ones, whose flags come from the evaluators.
template <U32 CODE>
__attribute__((noinline)) void jumpByEvaluators(CPU* cpu, DecodedOp* op) {
    NORMAL_CONDITIONAL_BRANCH(conditionFromEvaluators(cpu, CODE));
}

}  // namespace

// The common flag producers are read inline, so that the jump calls nothing and needs no frame.
#define NORMAL_JUMP(name, code)                                                  \
    NORMAL_FAST_HANDLER(jump##name) {                                            \
        bool known_;                                                             \
        bool taken_ = quickCondition(cpu, code, known_);                         \
        if (!known_) [[unlikely]] {                                              \
            [[clang::musttail]] return jumpByEvaluators<code>(cpu, op);          \
        }                                                                        \
        NORMAL_CONDITIONAL_BRANCH(taken_);                                       \
    }
NORMAL_CONDITIONS(NORMAL_JUMP)
#undef NORMAL_JUMP

NORMAL_FAST_HANDLER(loopnz) {
    NORMAL_CONDITIONAL_BRANCH(decrementCount(cpu, op) != 0 && !cpu->getZF());
}

NORMAL_FAST_HANDLER(loopz) {
    NORMAL_CONDITIONAL_BRANCH(decrementCount(cpu, op) != 0 && cpu->getZF());
}

NORMAL_FAST_HANDLER(loop) {
    NORMAL_CONDITIONAL_BRANCH(decrementCount(cpu, op) != 0);
}

NORMAL_FAST_HANDLER(jcxz) {
    NORMAL_CONDITIONAL_BRANCH(countRegister(cpu, op) == 0);
}

// Relative JMP and CALL add to the full EIP; only CALL rel16's pushed return address is cut.
NORMAL_FAST_HANDLER(jmp8) {
    NORMAL_BRANCH_TO(op, normalEipAfter(cpu, op) + static_cast<U32>(static_cast<S32>(static_cast<S8>(op->imm))));
}

NORMAL_FAST_HANDLER(jmp16) {
    NORMAL_BRANCH_TO(op, normalEipAfter(cpu, op) + static_cast<U32>(static_cast<S32>(static_cast<S16>(op->imm))));
}

NORMAL_FAST_HANDLER(jmp32) {
    NORMAL_BRANCH_TO(op, normalEipAfter(cpu, op) + op->imm);
}

NORMAL_FAST_HANDLER(callJw) {
    stackPush<U16>(cpu, op, static_cast<U16>(normalEipAfter(cpu, op)));
    NORMAL_BRANCH_TO(op, normalEipAfter(cpu, op) + static_cast<U32>(static_cast<S32>(static_cast<S16>(op->imm))));
}

NORMAL_SLOW_TWIN(callRelative) {
    stackPush<U32>(cpu, op, normalEipAfter(cpu, op));
    NORMAL_BRANCH_TO(op, normalEipAfter(cpu, op) + op->imm);
}

NORMAL_FAST_HANDLER(callJd) {
    NORMAL_PUSH_SLOT(slot, newEsp, callRelative);
    U32 returnEip = normalEipAfter(cpu, op);
    normalHostStore<U32>(slot, returnEip);
    cpu->reg[4] = newEsp;
    NORMAL_BRANCH_TO(op, returnEip + op->imm);
}

NORMAL_FAST_HANDLER(jmpR16) {
    cpu->eip = cpu->reg[op->reg] & 0xFFFF;
    NORMAL_CONTINUE_INDIRECT();
}

NORMAL_FAST_HANDLER(jmpR32) {
    cpu->eip = cpu->reg[op->reg];
    NORMAL_CONTINUE_INDIRECT();
}

NORMAL_FAST_HANDLER(jmpE16) {
    cpu->eip = Operand<U16>::read(cpu, op, eaa(cpu, op));
    NORMAL_CONTINUE_INDIRECT();
}

NORMAL_FAST_HANDLER(jmpE32) {
    [[clang::musttail]] return jumpMemory<Ea::General>(cpu, op);
}

NORMAL_FAST_HANDLER(callR16) {
    callTo<U16>(cpu, op, static_cast<U16>(cpu->reg[op->reg]));
    NORMAL_CONTINUE_INDIRECT();
}

NORMAL_SLOW_TWIN(callRegister) {
    callTo<U32>(cpu, op, cpu->reg[op->reg]);
    NORMAL_CONTINUE_INDIRECT();
}

NORMAL_FAST_HANDLER(callR32) {
    NORMAL_PUSH_SLOT(slot, newEsp, callRegister);
    U32 target = cpu->reg[op->reg];
    U32 returnEip = normalEipAfter(cpu, op);
    normalHostStore<U32>(slot, returnEip);
    cpu->reg[4] = newEsp;
    cpu->eip = target;
    NORMAL_CONTINUE_INDIRECT();
}

NORMAL_FAST_HANDLER(callE16) {
    callTo<U16>(cpu, op, Operand<U16>::read(cpu, op, eaa(cpu, op)));
    NORMAL_CONTINUE_INDIRECT();
}

NORMAL_FAST_HANDLER(callE32) {
    [[clang::musttail]] return callMemory<Ea::General>(cpu, op);
}

NORMAL_FAST_HANDLER(retn16) {
    cpu->eip = stackPop<U16>(cpu, op);
    NORMAL_CONTINUE_INDIRECT();
}

// RET imm16 with a 16-bit operand releases within SP alone; with a 32-bit operand on all of ESP.
NORMAL_FAST_HANDLER(retn16Iw) {
    U32 target = stackPop<U16>(cpu, op);
    cpu->reg[4] = (cpu->reg[4] & 0xFFFF0000) | ((cpu->reg[4] + (op->imm & 0xFFFF)) & 0xFFFF);
    cpu->eip = target;
    NORMAL_CONTINUE_INDIRECT();
}

namespace {

template <bool Releasing>
__attribute__((noinline)) void returnNearGeneral(CPU* cpu, DecodedOp* op) {
    U32 target = stackPop<U32>(cpu, op);
    if (Releasing) {
        cpu->reg[4] += op->imm & 0xFFFF;
    }
    cpu->eip = target;
    NORMAL_CONTINUE_INDIRECT();
}

template <bool Releasing>
__attribute__((flatten)) void returnNear(CPU* cpu, DecodedOp* op) {
    NORMAL_POP_SLOT(slot, newEsp, returnNearGeneral<Releasing>);
    cpu->eip = normalHostLoad<U32>(slot);
    cpu->reg[4] = Releasing ? newEsp + (op->imm & 0xFFFF) : newEsp;
    NORMAL_CONTINUE_INDIRECT();
}

}  // namespace

NORMAL_FAST_HANDLER(retn32) {
    [[clang::musttail]] return returnNear<false>(cpu, op);
}

NORMAL_FAST_HANDLER(retn32Iw) {
    [[clang::musttail]] return returnNear<true>(cpu, op);
}

NORMAL_HANDLER(callAp) {
    cpu->call(false, op->imm, op->disp, normalEipAfter(cpu, op));
    NORMAL_LEAVE();
}

NORMAL_HANDLER(callFar) {
    cpu->call(true, op->imm, op->disp, normalEipAfter(cpu, op));
    NORMAL_LEAVE();
}

NORMAL_HANDLER(jmpAp) {
    cpu->jmp(false, op->imm, op->disp);
    NORMAL_LEAVE();
}

NORMAL_HANDLER(jmpFar) {
    cpu->jmp(true, op->imm, op->disp);
    NORMAL_LEAVE();
}

NORMAL_HANDLER(callFarE16) {
    U32 offset, selector;
    readFarPointer<U16>(cpu, op, offset, selector);
    cpu->call(false, selector, offset, normalEipAfter(cpu, op));
    NORMAL_LEAVE();
}

NORMAL_HANDLER(callFarE32) {
    U32 offset, selector;
    readFarPointer<U32>(cpu, op, offset, selector);
    cpu->call(true, selector, offset, normalEipAfter(cpu, op));
    NORMAL_LEAVE();
}

NORMAL_HANDLER(jmpFarE16) {
    U32 offset, selector;
    readFarPointer<U16>(cpu, op, offset, selector);
    cpu->jmp(false, selector, offset);
    NORMAL_LEAVE();
}

NORMAL_HANDLER(jmpFarE32) {
    U32 offset, selector;
    readFarPointer<U32>(cpu, op, offset, selector);
    cpu->jmp(true, selector, offset);
    NORMAL_LEAVE();
}

NORMAL_HANDLER(retf16) {
    cpu->ret(false, op->imm);
    NORMAL_LEAVE();
}

NORMAL_HANDLER(retf32) {
    cpu->ret(true, op->imm);
    NORMAL_LEAVE();
}

NORMAL_HANDLER(iret) {
    cpu->iret(false, normalEipAfter(cpu, op));
    NORMAL_LEAVE();
}

NORMAL_HANDLER(iret32) {
    cpu->iret(true, normalEipAfter(cpu, op));
    NORMAL_LEAVE();
}

NORMAL_HANDLER(enter16) {
    cpu->enter(false, op->imm & 0xFFFF, op->disp);
    NORMAL_NEXT();
}

NORMAL_HANDLER(enter32) {
    cpu->enter(true, op->imm & 0xFFFF, op->disp);
    NORMAL_NEXT();
}

NORMAL_HANDLER(leave16) {
    cpu->leave(false);
    NORMAL_NEXT();
}

NORMAL_HANDLER(leave32) {
    cpu->leave(true);
    NORMAL_NEXT();
}

extern const NormalFormEntry normalControlForms[] = {
    {Instruction::jmpE32, {jumpMemory<Ea::NoIndex>, jumpMemory<Ea::Indexed>}},
    {Instruction::callE32, {callMemory<Ea::NoIndex>, callMemory<Ea::Indexed>}},
};
extern const U32 normalControlFormCount = sizeof(normalControlForms) / sizeof(normalControlForms[0]);
