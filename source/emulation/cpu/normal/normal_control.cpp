// Jumps, calls, returns, the LOOP family, far transfers, IRET, ENTER and LEAVE. Near transfers
// continue in the same chain with the op they lead to (unless the thread must yield); far
// transfers and IRET return to the run loop.

#include <mutex>

#include "emulation/cpu/normal/normal.h"

namespace {

// Moves EIP past a conditional branch and answers the op it leads to.
__attribute__((always_inline)) inline DecodedOp* branch(CPU* cpu, DecodedOp* op, bool taken) {
    if (taken) {
        cpu->eip += op->imm + op->len;
        return normalBranchTarget(cpu, op);
    }
    cpu->eip += op->len;
    DecodedOp* next = op->next.load(std::memory_order_acquire);
    return next ? next : normalLinkFallThrough(cpu, op);
}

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

inline DecodedOp* jumpTo(CPU* cpu, U32 target) {
    cpu->eip = target;
    return cpu->getIndirectTarget();
}

template <typename T>
inline DecodedOp* callTo(CPU* cpu, DecodedOp* op, T target) {
    if (sizeof(T) == 2) {
        stackPush<U16>(cpu, static_cast<U16>(cpu->eip + op->len));
    } else {
        stackPush<U32>(cpu, cpu->eip + op->len);
    }
    return jumpTo(cpu, target);
}

// Far pointer in memory: the offset, then the selector word after it.
template <typename T>
inline void readFarPointer(CPU* cpu, DecodedOp* op, U32& offset, U32& selector) {
    U32 address = eaa(cpu, op);
    offset = Operand<T>::read(cpu, address);
    selector = Operand<U16>::read(cpu, address + sizeof(T));
}

}  // namespace

// The fall-through of a branch not taken, linked into the block on first use. The link is made
// under the address-space lock and only while both ops are still cached, so a removed op is
// never linked.
DecodedOp* normalLinkFallThrough(CPU* cpu, DecodedOp* op) {
    DecodedOp* next = cpu->getNextOp(0);
    if (!next) {
        return nullptr;
    }
    KMemory* memory = cpu->memory;
    U32 address = cpu->getEipAddress();
    std::scoped_lock lock(*memory);
    if (memory->getDecodedOp(address - op->len) == op && memory->getDecodedOp(address) == next &&
        !op->next.load(std::memory_order_relaxed)) {
        op->next.store(next, std::memory_order_release);
    }
    return next;
}

#define NORMAL_JUMP(name, code)                             \
    NORMAL_HANDLER(jump##name) {                            \
        NORMAL_CONTINUE_AT(branch(cpu, op, condition(cpu, code))); \
    }
NORMAL_CONDITIONS(NORMAL_JUMP)
#undef NORMAL_JUMP

NORMAL_HANDLER(loopnz) {
    NORMAL_CONTINUE_AT(branch(cpu, op, decrementCount(cpu, op) != 0 && !cpu->getZF()));
}

NORMAL_HANDLER(loopz) {
    NORMAL_CONTINUE_AT(branch(cpu, op, decrementCount(cpu, op) != 0 && cpu->getZF()));
}

NORMAL_HANDLER(loop) {
    NORMAL_CONTINUE_AT(branch(cpu, op, decrementCount(cpu, op) != 0));
}

NORMAL_HANDLER(jcxz) {
    NORMAL_CONTINUE_AT(branch(cpu, op, countRegister(cpu, op) == 0));
}

// Relative JMP and CALL add to the full EIP; only CALL rel16's pushed return address is cut.
NORMAL_HANDLER(jmp8) {
    cpu->eip += static_cast<U32>(static_cast<S32>(static_cast<S8>(op->imm))) + op->len;
    NORMAL_CONTINUE_AT(normalBranchTarget(cpu, op));
}

NORMAL_HANDLER(jmp16) {
    cpu->eip += static_cast<U32>(static_cast<S32>(static_cast<S16>(op->imm))) + op->len;
    NORMAL_CONTINUE_AT(normalBranchTarget(cpu, op));
}

NORMAL_HANDLER(jmp32) {
    cpu->eip += op->imm + op->len;
    NORMAL_CONTINUE_AT(normalBranchTarget(cpu, op));
}

NORMAL_HANDLER(callJw) {
    stackPush<U16>(cpu, static_cast<U16>(cpu->eip + op->len));
    cpu->eip += static_cast<U32>(static_cast<S32>(static_cast<S16>(op->imm))) + op->len;
    NORMAL_CONTINUE_AT(normalBranchTarget(cpu, op));
}

NORMAL_HANDLER(callJd) {
    stackPush<U32>(cpu, cpu->eip + op->len);
    cpu->eip += op->imm + op->len;
    NORMAL_CONTINUE_AT(normalBranchTarget(cpu, op));
}

NORMAL_HANDLER(jmpR16) {
    NORMAL_CONTINUE_AT(jumpTo(cpu, cpu->reg[op->reg] & 0xFFFF));
}

NORMAL_HANDLER(jmpR32) {
    NORMAL_CONTINUE_AT(jumpTo(cpu, cpu->reg[op->reg]));
}

NORMAL_HANDLER(jmpE16) {
    NORMAL_CONTINUE_AT(jumpTo(cpu, Operand<U16>::read(cpu, eaa(cpu, op))));
}

NORMAL_HANDLER(jmpE32) {
    NORMAL_CONTINUE_AT(jumpTo(cpu, Operand<U32>::read(cpu, eaa(cpu, op))));
}

NORMAL_HANDLER(callR16) {
    NORMAL_CONTINUE_AT(callTo<U16>(cpu, op, static_cast<U16>(cpu->reg[op->reg])));
}

NORMAL_HANDLER(callR32) {
    NORMAL_CONTINUE_AT(callTo<U32>(cpu, op, cpu->reg[op->reg]));
}

NORMAL_HANDLER(callE16) {
    NORMAL_CONTINUE_AT(callTo<U16>(cpu, op, Operand<U16>::read(cpu, eaa(cpu, op))));
}

NORMAL_HANDLER(callE32) {
    NORMAL_CONTINUE_AT(callTo<U32>(cpu, op, Operand<U32>::read(cpu, eaa(cpu, op))));
}

NORMAL_HANDLER(retn16) {
    cpu->eip = stackPop<U16>(cpu);
    NORMAL_CONTINUE_AT(cpu->getIndirectTarget());
}

NORMAL_HANDLER(retn32) {
    cpu->eip = stackPop<U32>(cpu);
    NORMAL_CONTINUE_AT(cpu->getIndirectTarget());
}

// RET imm16 with a 16-bit operand releases within SP alone; with a 32-bit operand on all of ESP.
NORMAL_HANDLER(retn16Iw) {
    U32 target = stackPop<U16>(cpu);
    cpu->reg[4] = (cpu->reg[4] & 0xFFFF0000) | ((cpu->reg[4] + (op->imm & 0xFFFF)) & 0xFFFF);
    cpu->eip = target;
    NORMAL_CONTINUE_AT(cpu->getIndirectTarget());
}

NORMAL_HANDLER(retn32Iw) {
    U32 target = stackPop<U32>(cpu);
    cpu->reg[4] += op->imm & 0xFFFF;
    cpu->eip = target;
    NORMAL_CONTINUE_AT(cpu->getIndirectTarget());
}

NORMAL_HANDLER(callAp) {
    cpu->call(false, op->imm, op->disp, cpu->eip + op->len);
    NORMAL_LEAVE();
}

NORMAL_HANDLER(callFar) {
    cpu->call(true, op->imm, op->disp, cpu->eip + op->len);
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
    cpu->call(false, selector, offset, cpu->eip + op->len);
    NORMAL_LEAVE();
}

NORMAL_HANDLER(callFarE32) {
    U32 offset, selector;
    readFarPointer<U32>(cpu, op, offset, selector);
    cpu->call(true, selector, offset, cpu->eip + op->len);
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
    cpu->iret(false, cpu->eip + op->len);
    NORMAL_LEAVE();
}

NORMAL_HANDLER(iret32) {
    cpu->iret(true, cpu->eip + op->len);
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
