#ifndef ZEMBREL_KERNEL_SYSCALLS_KERNELCALLS_H
#define ZEMBREL_KERNEL_SYSCALLS_KERNELCALLS_H

#include "util/types.h"

class KMemory;
class KThread;

// The kernel-core system calls by family. Each takes the calling thread and the guest arguments
// and returns a value or a negative Linux errno (K_WAIT_INTERRUPTED: the call stores nothing).

// Time (time.cpp).
S32 writeTimespec(KMemory* memory, U32 address, U64 micros, bool time64);
// A guest timespec in microseconds, rounded up; -EFAULT or -EINVAL for a bad record.
S32 readTimespec(KMemory* memory, U32 address, bool time64, U64& micros);
// The micro-counter time at which a clock that reads clockNow reaches clockTarget.
U64 monotonicDeadline(U64 clockNow, U64 clockTarget);
// A deadline span after a start, held at the far future instead of wrapping.
inline U64 saturatingAdd(U64 start, U64 span) {
    return span > ~U64{0} - start ? ~U64{0} : start + span;
}
S32 syscall_clock_nanosleep(KThread* thread, U32 clock, U32 flags, U32 request, U32 remain, bool time64);
S32 syscall_nanosleep(KThread* thread, U32 request, U32 remain);
U32 syscall_time(KThread* thread, U32 address);
S32 syscall_getrandom(KThread* thread, U32 buffer, U32 length, U32 flags);
// Bytes from the host's cryptographic generator.
bool fillRandom(void* buffer, U32 length);

// Timers (ktimer.cpp).
U32 syscall_alarm(KThread* thread, U32 seconds);
S32 syscall_setitimer(KThread* thread, U32 which, U32 newValue, U32 oldValue);
S32 syscall_getitimer(KThread* thread, U32 which, U32 value);

// Futexes (futex.cpp).
S32 syscall_futex(KThread* thread, U32 address, U32 op, U32 value, U32 timeout, U32 address2, U32 value3,
                  bool time64);
S32 syscall_set_robust_list(KThread* thread, U32 head, U32 length);
S32 syscall_get_robust_list(KThread* thread, U32 tid, U32 head, U32 length);
// Wakes up to count waiters of the futex word at a guest address; the number woken.
U32 futexWake(KThread* thread, U32 address, U32 count);

// Memory (memory.cpp).
S32 syscall_mmap(KThread* thread, U32 address, U32 length, U32 prot, U32 flags, S32 fd, U64 offset);
S32 syscall_old_mmap(KThread* thread, U32 arguments);
S32 syscall_munmap(KThread* thread, U32 address, U32 length);
S32 syscall_mprotect(KThread* thread, U32 address, U32 length, U32 prot);
S32 syscall_mremap(KThread* thread, U32 oldAddress, U32 oldSize, U32 newSize, U32 flags);
S32 syscall_mlock(KThread* thread, U32 address, U32 length);
S32 syscall_munlock(KThread* thread, U32 address, U32 length);
S32 syscall_madvise(KThread* thread, U32 address, U32 length, U32 advice);
U32 syscall_brk(KThread* thread, U32 address);

// Processes (process.cpp).
S32 syscall_exit(KThread* thread, U32 code);
S32 syscall_exit_group(KThread* thread, U32 code);
S32 syscall_set_tid_address(KThread* thread, U32 address);
S32 syscall_modify_ldt(KThread* thread, U32 function, U32 address, U32 count);
S32 syscall_sched_yield(KThread* thread);

// Signals (signal.cpp).
S32 syscall_rt_sigaction(KThread* thread, U32 signal, U32 action, U32 oldAction, U32 sigsetSize);
S32 syscall_sigaction(KThread* thread, U32 signal, U32 action, U32 oldAction);
S32 syscall_rt_sigprocmask(KThread* thread, U32 how, U32 set, U32 oldSet, U32 sigsetSize);
S32 syscall_sigprocmask(KThread* thread, U32 how, U32 set, U32 oldSet);
S32 syscall_rt_sigpending(KThread* thread, U32 set, U32 sigsetSize);
S32 syscall_kill(KThread* thread, S32 pid, U32 signal);
S32 syscall_tgkill(KThread* thread, U32 tgid, U32 tid, U32 signal);
S32 syscall_tkill(KThread* thread, U32 tid, U32 signal);
S32 syscall_sigreturn(KThread* thread);

#endif
