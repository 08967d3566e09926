// Interrupts, traps and the system instructions a user-mode program may run.

#include <chrono>

#include "emulation/cpu/common/cpukernel.h"
#include "emulation/cpu/normal/normal.h"
#include "kernel/kthread.h"
#include "util/log.h"

namespace {

constexpr U32 GP = 13;
constexpr U32 OVERFLOW_TRAP = 4;

// The time-stamp counter runs with host monotonic time (one tick per nanosecond), so a guest
// that polls it sees progress however the interpreter spends its time.
U64 hostTicks() {
    static const auto start = std::chrono::steady_clock::now();
    return static_cast<U64>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
}

template <typename T, typename S>
bool bound(CPU* cpu, DecodedOp* op, U32 r, U32 address) {
    S value = static_cast<S>(Operand<T>::reg(cpu, r));
    if (value >= static_cast<S>(Operand<T>::read(cpu, op, address)) &&
        value <= static_cast<S>(Operand<T>::read(cpu, op, address + sizeof(T)))) {
        return true;
    }
    cpu->prepareException(5, 0);
    return false;
}

template <typename T>
bool loadFarPointer(CPU* cpu, DecodedOp* op) {
    U32 address = eaa(cpu, op);
    T offset = Operand<T>::read(cpu, op, address);
    U16 selector = cpu->memory->readw(address + sizeof(T));
    if (!cpu->setSegment(op->imm, selector)) {
        return false;
    }
    Operand<T>::setReg(cpu, op->reg, offset);
    return true;
}

}  // namespace

// Interrupt gates.

NORMAL_HANDLER(int80) {
    CPUKernel& kernel = cpuKernel();
    if (kernel.syscall) {
        kernel.syscall(cpu, op->len);
    } else {
        cpu->reg[0] = static_cast<U32>(-38);  // ENOSYS: a kernel without system calls
        cpu->eip += op->len;
    }
    if (cpu->thread->terminating.load(std::memory_order_acquire) & 1) {
        return;
    }
    NORMAL_LEAVE();
}

// The OpenGL bridge does nothing in this system.
NORMAL_HANDLER(int99) {
    NORMAL_NEXT();
}

NORMAL_HANDLER(int9A) {
    NORMAL_NEXT();
}

NORMAL_HANDLER(int9B) {
    U32 call = cpu->peek32(0);
    CPUKernel& kernel = cpuKernel();
    if (!kernel.callX11) {
        kpanic_fmt("x11 not compiled into Zembrel: %d", call);
    }
    kernel.callX11(cpu, call);
    NORMAL_NEXT();
}

// Traps and faults: each returns to the run loop at the op the signal left at EIP.

NORMAL_HANDLER(int3) {
    signalTrap(cpu, 1);
    NORMAL_LEAVE();
}

NORMAL_HANDLER(intIb) {
    if ((op->imm & 0xFF) == 3) {
        cpu->eip += op->len - 1;
        signalTrap(cpu, 1);
    } else {
        cpu->prepareException(GP, (op->imm & 0xFF) * 8 + 2);
    }
    NORMAL_LEAVE();
}

// INTO: nothing unless OF is set; then the overflow trap, which Linux delivers as SIGSEGV with
// EIP after the instruction.
NORMAL_HANDLER(intO) {
    if (!cpu->getOF()) {
        NORMAL_NEXT();
    }
    cpu->eip += op->len;
    cpu->prepareException(OVERFLOW_TRAP, 0);
    NORMAL_LEAVE();
}

NORMAL_HANDLER(icebp) {
    cpu->eip += op->len;
    signalDebugTrap(cpu, 2, 0);
    NORMAL_LEAVE();
}

#define NORMAL_PRIVILEGED(name)            \
    NORMAL_HANDLER(name) {                 \
        cpu->prepareException(GP, 0);      \
        NORMAL_LEAVE();                    \
    }
NORMAL_PRIVILEGED(hlt)
NORMAL_PRIVILEGED(cli)
NORMAL_PRIVILEGED(sti)
NORMAL_PRIVILEGED(InAlIb)
NORMAL_PRIVILEGED(InAxIb)
NORMAL_PRIVILEGED(InEaxIb)
NORMAL_PRIVILEGED(OutIbAl)
NORMAL_PRIVILEGED(OutIbAx)
NORMAL_PRIVILEGED(OutIbEax)
NORMAL_PRIVILEGED(InAlDx)
NORMAL_PRIVILEGED(InAxDx)
NORMAL_PRIVILEGED(InEaxDx)
NORMAL_PRIVILEGED(OutDxAl)
NORMAL_PRIVILEGED(OutDxAx)
NORMAL_PRIVILEGED(OutDxEax)
#undef NORMAL_PRIVILEGED

void normal_invalid(CPU* cpu, DecodedOp* op) {
    normalSyncEip(cpu, op);
    signalIllegalInstruction(cpu, 5);
    cpu->nextOp = cpu->getNextOp(0);
}

NORMAL_HANDLER(ud2) {
    normal_invalid(cpu, op);
}

NORMAL_HANDLER(wait) {
    int code = cpu->fpu.getPendingExceptionCode();
    if (code) {
        cpu->prepareFpuException(static_cast<U32>(code), 16, 0);
        NORMAL_LEAVE();
    }
    NORMAL_NEXT();
}

// System instructions that chain.

NORMAL_HANDLER(nop) {
    NORMAL_NEXT();
}

NORMAL_HANDLER(cpuid) {
    cpu->cpuid();
    NORMAL_NEXT();
}

NORMAL_HANDLER(rdtsc) {
    U64 value = cpu->instructionCount + cpu->blockInstructionCount + op->imm + hostTicks();
    cpu->reg[0] = static_cast<U32>(value);
    cpu->reg[2] = static_cast<U32>(value >> 32);
    NORMAL_NEXT();
}

NORMAL_HANDLER(cmc) {
    cpu->fillFlags();
    cpu->flags ^= CF;
    NORMAL_NEXT();
}

NORMAL_HANDLER(clc) {
    cpu->fillFlags();
    cpu->removeCF();
    NORMAL_NEXT();
}

NORMAL_HANDLER(stc) {
    cpu->fillFlags();
    cpu->addCF();
    NORMAL_NEXT();
}

NORMAL_HANDLER(cld) {
    cpu->removeFlag(DF);
    NORMAL_NEXT();
}

NORMAL_HANDLER(std) {
    cpu->addFlag(DF);
    NORMAL_NEXT();
}

// LAR and LSL: the selector from a register or a memory word, the result in the destination at
// the operand width (the descriptor operation sets ZF).
template <typename T>
inline void descriptorLoad(CPU* cpu, DecodedOp* op, U32 selector, U32 (CPU::*operation)(U32, U32)) {
    Operand<T>::setReg(cpu, op->reg, static_cast<T>((cpu->*operation)(selector, Operand<T>::reg(cpu, op->reg))));
}

NORMAL_HANDLER(larr16r16) {
    descriptorLoad<U16>(cpu, op, cpu->reg[op->rm] & 0xFFFF, &CPU::lar);
    NORMAL_NEXT();
}

NORMAL_HANDLER(larr16e16) {
    descriptorLoad<U16>(cpu, op, cpu->memory->readw(eaa(cpu, op)), &CPU::lar);
    NORMAL_NEXT();
}

NORMAL_HANDLER(lslr16r16) {
    descriptorLoad<U16>(cpu, op, cpu->reg[op->rm] & 0xFFFF, &CPU::lsl);
    NORMAL_NEXT();
}

NORMAL_HANDLER(lslr16e16) {
    descriptorLoad<U16>(cpu, op, cpu->memory->readw(eaa(cpu, op)), &CPU::lsl);
    NORMAL_NEXT();
}

NORMAL_HANDLER(lslr32r32) {
    descriptorLoad<U32>(cpu, op, cpu->reg[op->rm], &CPU::lsl);
    NORMAL_NEXT();
}

NORMAL_HANDLER(lslr32e32) {
    descriptorLoad<U32>(cpu, op, cpu->memory->readw(eaa(cpu, op)), &CPU::lsl);
    NORMAL_NEXT();
}

NORMAL_HANDLER(verre16) {
    cpu->verr(cpu->memory->readw(eaa(cpu, op)));
    NORMAL_NEXT();
}

NORMAL_HANDLER(verwe16) {
    cpu->verw(cpu->memory->readw(eaa(cpu, op)));
    NORMAL_NEXT();
}

NORMAL_HANDLER(sidt) {
    U32 address = eaa(cpu, op);
    cpu->memory->preflightWrite(address, 6);
    cpu->memory->writew(address, 0x3FF);
    cpu->memory->writed(address + 2, 0);
    NORMAL_NEXT();
}

// Instructions that can fault through a helper.

NORMAL_HANDLER(bound16) {
    if (!bound<U16, S16>(cpu, op, op->reg, eaa(cpu, op))) {
        NORMAL_LEAVE();
    }
    NORMAL_NEXT();
}

NORMAL_HANDLER(bound32) {
    if (!bound<U32, S32>(cpu, op, op->reg, eaa(cpu, op))) {
        NORMAL_LEAVE();
    }
    NORMAL_NEXT();
}

NORMAL_HANDLER(loadSegment16) {
    if (!loadFarPointer<U16>(cpu, op)) {
        NORMAL_LEAVE();
    }
    NORMAL_NEXT();
}

NORMAL_HANDLER(loadSegment32) {
    if (!loadFarPointer<U32>(cpu, op)) {
        NORMAL_LEAVE();
    }
    NORMAL_NEXT();
}
