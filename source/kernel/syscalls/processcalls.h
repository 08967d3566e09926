#ifndef ZEMBREL_KERNEL_SYSCALLS_PROCESSCALLS_H
#define ZEMBREL_KERNEL_SYSCALLS_PROCESSCALLS_H

#include <memory>

#include "util/types.h"

class CPU;
class KProcess;
class KThread;

// Process creation, waiting and ptrace calls; each returns a value or a negative Linux errno.

// vfork: a copy of the address space, the caller held until the child execs or exits.
S32 syscall_vfork(KThread* thread);
// ptrace: request, thread id, address, data.
S32 syscall_ptrace(KThread* thread, U32 request, U32 threadId, U32 address, U32 data);
// A peeked word for the tracer: the word itself when the caller's data argument (ESI) is 0,
// else stored there (0, or -EFAULT when it cannot be).
S32 writePtracePeekResult(CPU* cpu, U32 value);
// The process holding a thread id, kept alive by the reference; empty when none does.
std::shared_ptr<KProcess> processOfThread(U32 threadId);
// The CPU's hook for debug traps: a stop for the tracer when the thread is traced, else false.
bool ptraceDebugTrap(KThread* thread, U32 code, U32 dr6Bits);
// Wakes the waiters of waitpid after a thread entered a ptrace stop.
void wakeWaitersForPtraceStop();
// Frees a thread that clone made once its host thread has left the kernel; others are ignored.
void releaseClonedThread(KThread* thread);

// Identities (identity.cpp): the group list is the one group id; saved ids are the real ones.
S32 syscall_getgroups32(KThread* thread, U32 size, U32 list);
S32 syscall_setgroups32(KThread* thread, U32 count, U32 list);
S32 syscall_setresuid32(KThread* thread, U32 real, U32 effective);
S32 syscall_getresuid32(KThread* thread, U32 real, U32 effective, U32 saved);
S32 syscall_setresgid32(KThread* thread, U32 real, U32 effective);
S32 syscall_getresgid32(KThread* thread, U32 real, U32 effective, U32 saved);
[[noreturn]] S32 syscall_vm86(KThread* thread);

// System (system.cpp): the affinity mask of the host's CPUs, and process_vm_readv (toRemote
// false) and process_vm_writev over (base, length) vectors, in pieces of at most 4096 bytes.
S32 syscall_sched_getaffinity(KThread* thread, U32 pid, U32 size, U32 mask);
S32 syscall_process_vm(KThread* thread, U32 pid, U32 localVector, U32 localCount, U32 remoteVector,
                       U32 remoteCount, U32 flags, bool toRemote);

#endif
