// CPU faults turned into Linux signals, the fatal stop with its stack walk, the traps of
// breakpoints, undefined instructions and single-stepping.

#include <cstring>

#include "emulation/cpu/common/cpu.h"
#include "emulation/cpu/common/cpukernel.h"
#include "emulation/cpu/common/decodedop.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/kprocess.h"
#include "kernel/kthread.h"
#include "util/log.h"

namespace {

// The one signal the CPU raises that the kernel's process header does not name.
constexpr U32 SIGNAL_FPE = 8;
// A frame-pointer chain that loops must not hang the fatal path.
constexpr U32 MAX_STACK_WALK_FRAMES = 64;

bool hasHandler(CPU* cpu, U32 signal) {
    return cpu->thread && cpu->thread->process && cpu->thread->process->getSigHandler(signal) >= 2;
}

// Fills the process's siginfo record of the signal: number, errno, code, address, trap number.
void fillSigInfo(CPU* cpu, U32 signal, U32 errorNumber, U32 code, U32 address, U32 trap) {
    U32 info[10] = {signal, errorNumber, code, address, trap};
    cpu->thread->process->recordSigInfo(signal, info);
}

// The op at EIP for fatal messages; never decodes.
void describeOpAtEip(CPU* cpu, const char*& name, U32& value) {
    DecodedOp* op = cpu->memory ? cpu->memory->getDecodedOp(cpu->getEipAddress()) : nullptr;
    name = op ? op->name() : "Unknown";
    value = op ? static_cast<U32>(op->inst) : 0;
}

const char* programName(CPU* cpu) {
    return cpu->thread && cpu->thread->process ? cpu->thread->process->name.c_str() : "";
}

// Without a guest handler for the signal the emulator ends, naming the program, the thread, EIP
// and the instruction there.
[[noreturn]] void endWithoutHandler(CPU* cpu, const char* what) {
    const char* name;
    U32 value;
    describeOpAtEip(cpu, name, value);
    kpanic_fmt("%s tid=%04X eip=%08X %s but no signal handler set up for it: %s (%X)", programName(cpu),
               cpu->thread ? cpu->thread->id : 0, cpu->eip, what, name, value);
}

// Ends the single-stepped op: EIP moves past it and the step's chain returns to runNextSingleOp.
void onLastOp(CPU* cpu, DecodedOp* sentinel) {
    cpu->eip = sentinel->address - cpu->seg[CS].address;
}

}  // namespace

CPUKernel cpuKernelServices;

void CPU::prepareException(U32 code, U32 error) {
    // General protection, and the overflow trap of INTO, which Linux also turns into SIGSEGV.
    if ((code == 13 || code == 4) && hasHandler(this, K_SIGSEGV)) {
        fillSigInfo(this, K_SIGSEGV, error, 0, 0, code);
        thread->runSignal(K_SIGSEGV, code, error);
        return;
    }
    if (code == 0 && error == 1 && hasHandler(this, SIGNAL_FPE)) {
        fillSigInfo(this, SIGNAL_FPE, 0, 2, eip, 4);
        thread->runSignal(SIGNAL_FPE, 4, 1);
        return;
    }
    if ((code == 12 || code == 11) && hasHandler(this, K_SIGSEGV)) {
        fillSigInfo(this, K_SIGSEGV, 0, 0, eip, code);
        thread->runSignal(K_SIGSEGV, code, error);
        return;
    }
    if (code == 0 && error == 0 && hasHandler(this, SIGNAL_FPE)) {
        fillSigInfo(this, SIGNAL_FPE, 0, 1, eip, 0);
        thread->runSignal(SIGNAL_FPE, 0, 0);
        return;
    }
    walkStack(eip, reg[5], 2);
    kpanic_fmt("unhandled exception: code=%d error=%d", code, error);
}

void CPU::prepareFpuException(U32 code, U32 trapNumber, U32 error) {
    if (hasHandler(this, SIGNAL_FPE)) {
        fillSigInfo(this, SIGNAL_FPE, error, code, eip, trapNumber);
        thread->runSignal(SIGNAL_FPE, trapNumber, error);
        return;
    }
    walkStack(eip, reg[5], 2);
    kpanic_fmt("unhandled exception: code=%d error=%d", code, error);
}

void CPU::walkStack(U32 startEip, U32 ebp, U32 indent) {
    ChangeThread change(thread);
    U32 at = startEip;
    for (U32 frame = 0; frame < MAX_STACK_WALK_FRAMES; frame++) {
        U32 linear = seg[CS].address + at;
        BString module;
        U32 moduleEip = 0;
        if (thread && thread->process) {
            module = thread->process->getModuleName(linear);
            moduleEip = thread->process->getModuleEip(linear);
        }
        const char* path = module.length() ? module.c_str() : "Unknown";
        const char* slash = std::strrchr(path, '/');
        klog_fmt("%*s %-20s %-40s %08x / %08x", static_cast<int>(indent), "", slash ? slash + 1 : path, "", at,
                 moduleEip);
        if (!memory || !memory->canRead(ebp, 8)) {
            return;
        }
        U32 savedEbp = memory->readd(ebp);
        U32 returnAddress = memory->readd(ebp + 4);
        if (savedEbp == 0) {
            return;
        }
        at = returnAddress;
        ebp = savedEbp;
    }
}

// Debug traps.

bool CPU::startDebugInstruction() {
    bool resuming = flags & RESUME_FLAG;
    flags &= ~RESUME_FLAG;
    if (thread && !resuming && debugTrapBeforeInstruction(this)) {
        singleStepPending = 0;
        nextOp = getNextOp(0);
        return false;
    }
    singleStepPending = (thread && (flags & TF)) ? 1 : 0;
    return true;
}

bool CPU::finishDebugInstruction() {
    bool result;
    if (!thread) {
        singleStepPending = 0;
        dataTrapPending = 0;
        dataTrapCode = 0;
        dataTrapStatus = 0;
        result = false;
    } else if (dataTrapPending) {
        U32 code = dataTrapCode;
        U32 status = dataTrapStatus | (singleStepPending ? 0x4000 : 0);
        singleStepPending = 0;
        dataTrapPending = 0;
        dataTrapCode = 0;
        dataTrapStatus = 0;
        signalDebugTrap(this, code, status);
        result = true;
    } else if (singleStepPending) {
        singleStepPending = 0;
        signalDebugTrap(this, 2, 0x4000);
        result = true;
    } else {
        result = (flags & TF) != 0;
    }
    if (result) {
        nextOp = getNextOp(0);
    }
    updateDebugTrapActive();
    return result;
}

bool CPU::runNextSingleOp() {
    DecodedOp* op = nullptr;
    try {
        op = getNextOp(0);
    } catch (int) {
        op = nullptr;
    }
    if (!op) {
        if (thread) {
            thread->seg_instructionFetch(getEipAddress(), false);
        }
        try {
            op = getNextOp(0);
        } catch (int) {
            op = nullptr;
        }
        if (!op) {
            kpanic_fmt("Single step: no code at %X", getEipAddress());
        }
    }
    if (!startDebugInstruction()) {
        return false;
    }
    // A private copy followed by a sentinel that returns at once with EIP after the
    // instruction, so exactly one instruction runs; both live on this stack so that threads
    // stepping at once share nothing.
    DecodedOp pair[2];
    DecodedOp& copy = pair[0];
    DecodedOp& sentinel = pair[1];
    copy = *op;
    if (OpHandler alone = DecodedOp::aloneHandler(op, copy.handler())) {
        copy.setHandler(alone);
    }
    sentinel.inst = Instruction::lastOpMarker;
    // The copy runs alone; the sentinel ends the step as a removed op would (EIP at its
    // address), so handlers that look at their op's successor see that the copy has none.
    OpHandler removed = DecodedOp::removedHandler();
    sentinel.setHandler(removed ? removed : onLastOp);
    sentinel.address = op->address + op->len;
    sentinel.decodedBig = op->decodedBig;
    nextOp = nullptr;
    // A branch would otherwise chain into its target; the next pass clears the request.
    requestYield();
    try {
        copy.handler()(this, &copy);
    } catch (int) {
        nextOp = getNextOp(0);
        return false;
    }
    if (finishDebugInstruction()) {
        return false;
    }
    nextOp = getNextOp(0);
    return true;
}

// Signals for traps and undefined instructions.

void signalTrap(CPU* cpu, U32 code) {
    if (hasHandler(cpu, K_SIGTRAP)) {
        fillSigInfo(cpu, K_SIGTRAP, 0, code, cpu->eip, 0);
        if (code == 1) {
            cpu->eip += 1;
        }
        cpu->thread->runSignal(K_SIGTRAP, 3, 0);
        return;
    }
    endWithoutHandler(cpu, "Breakpoint");
}

void signalIllegalInstruction(CPU* cpu, U32 code) {
    if (hasHandler(cpu, K_SIGILL)) {
        fillSigInfo(cpu, K_SIGILL, 0, code, cpu->eip, 13);
        cpu->thread->runSignal(K_SIGILL, 13, 0);
        return;
    }
    endWithoutHandler(cpu, "Illegal instruction");
}

void signalDebugTrap(CPU* cpu, U32 code, U32 status) {
    CPUKernel& kernel = cpuKernel();
    if (cpu->thread && kernel.ptraceDebugTrap && kernel.ptraceDebugTrap(cpu->thread, code, status)) {
        return;
    }
    if (cpu->thread) {
        cpu->thread->debugRegisters[6] |= status;
    }
    cpu->flags &= ~TF;
    cpu->updateDebugTrapActive();
    if (hasHandler(cpu, K_SIGTRAP)) {
        fillSigInfo(cpu, K_SIGTRAP, 0, code, cpu->eip, 1);
        cpu->thread->runSignal(K_SIGTRAP, 1, 0);
        return;
    }
    endWithoutHandler(cpu, "Debug trap");
}

bool debugTrapBeforeInstruction(CPU* cpu) {
    KThread* thread = cpu->thread;
    if (!thread || thread->inSignal) {
        return false;
    }
    U32 dr7 = thread->debugRegisters[7];
    if (!(dr7 & 0xFF)) {
        return false;
    }
    U32 address = cpu->getEipAddress();
    if (!(cpu->memory->getPageFlags(address >> 12) & PAGE_EXEC)) {
        return false;
    }
    for (U32 i = 0; i < 4; i++) {
        bool enabled = (dr7 >> (2 * i)) & 3;
        bool onExecute = ((dr7 >> (16 + 4 * i)) & 3) == 0;
        if (enabled && onExecute && thread->debugRegisters[i] == address) {
            cpu->flags |= RESUME_FLAG;
            signalDebugTrap(cpu, 4, 1u << i);
            return true;
        }
    }
    return false;
}
