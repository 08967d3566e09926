#ifndef ZEMBREL_CPU_CPUKERNEL_H
#define ZEMBREL_CPU_CPUKERNEL_H

#include <atomic>
#include <functional>
#include <memory>

#include "util/types.h"

class CPU;
class KProcess;
class KThread;

// The Linux user_desc record of one LDT or TLS descriptor.
struct LdtDescriptor {
    U32 entryNumber;
    U32 baseAddress;
    U32 limit;
    U32 flags;  // bit 0 32-bit, bits 1-2 contents (2 code), bit 3 read/exec only, bit 5 not present
};

constexpr U32 LDT_FLAG_32BIT = 0x01;
constexpr U32 LDT_FLAG_READ_EXEC_ONLY = 0x08;
constexpr U32 LDT_FLAG_NOT_PRESENT = 0x20;

// The kernel services that the CPU core and the interpreter call and that the kernel core
// supplies. Until its descriptor tables, signal queues, system calls and thread bookkeeping
// exist, the front that runs guest code (test fixtures, zembrel-run) installs them here; every
// service left empty behaves as a kernel without that feature.
struct CPUKernel {
    // The descriptor of an index (selector >> 3): 10 to 19 the thread's TLS slots, others the
    // process's LDT. False when there is none.
    std::function<bool(KThread* thread, U32 index, LdtDescriptor& descriptor)> getLDT;
    // INT 0x80 with the instruction's length: stores the result and advances EIP.
    std::function<void(CPU* cpu, U32 length)> syscall;
    // Delivers one pending signal; true when one was delivered (EIP is then at its handler).
    // Asked on every interpreter pass, so a plain function rather than a std::function.
    bool (*runSignals)(KThread* thread) = nullptr;
    // The X11 call gate of INT 0x9B.
    std::function<void(CPU* cpu, U32 call)> callX11;
    // Ends a guest thread's kernel life after its loop: leaves the thread tables and frees it.
    std::function<void(KThread* thread)> deleteThread;
    // Whether the thread's process has exited as a whole.
    std::function<bool(KThread* thread)> processTerminated;
    // A debug trap (code, DR6 bits) of a thread under ptrace becomes a stop for its tracer; false
    // when the thread is not traced, and the trap becomes SIGTRAP.
    bool (*ptraceDebugTrap)(KThread* thread, U32 code, U32 status) = nullptr;

    // The emulated processor level that CPUID leaf 1 reports (2, 3 or 4).
    U32 pentiumLevel = 4;
};

// EFLAGS.RF: set when an execute breakpoint traps, so that the thread, once it goes on, runs the
// instruction it stopped at instead of trapping again; spent by that instruction, and dropped
// when no breakpoint is armed.
constexpr U32 RESUME_FLAG = 0x10000;

// Read on every interpreter pass, so a plain global rather than a function-local static.
extern CPUKernel cpuKernelServices;
inline CPUKernel& cpuKernel() {
    return cpuKernelServices;
}

// Signals raised on the running guest thread for traps and undefined instructions. Each fills the
// process's siginfo record of the signal and delivers it, or ends the emulator when the process
// has no handler for it.
void signalTrap(CPU* cpu, U32 code);
void signalIllegalInstruction(CPU* cpu, U32 code);
void signalDebugTrap(CPU* cpu, U32 code, U32 status);
// True after raising SIGTRAP (code 4) for an armed execution breakpoint at the current EIP.
bool debugTrapBeforeInstruction(CPU* cpu);

#endif
