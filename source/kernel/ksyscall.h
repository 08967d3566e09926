#ifndef ZEMBREL_KERNEL_KSYSCALL_H
#define ZEMBREL_KERNEL_KSYSCALL_H

#include "util/types.h"

class CPU;

// The one door into the kernel: runs the i386 system call in EAX for the CPU's thread, stores
// the result in EAX and moves EIP past the INT 0x80 of the given length, unless the call answers
// K_WAIT_INTERRUPTED (restart after a handler, or the call set EAX and EIP itself).
void ksyscall(CPU* cpu, U32 length);

constexpr U32 K_SYSCALL_COUNT = 440;
using SyscallHandler = S32 (*)(CPU* cpu, U32 length);
// The table's entry for a number, or null.
SyscallHandler syscallFunc(U32 number);

// Makes this kernel the one the CPU core and the interpreter call: system calls, signal
// delivery, descriptor tables and thread bookkeeping.
void installKernelServices();

#endif
