// The identity calls: user and group ids as one process keeps them (the supplementary group
// list is the one group id), and the refusal of DOS mode.

#include "kernel/kmemory/kmemory.h"
#include "kernel/kprocess.h"
#include "kernel/kthread.h"
#include "kernel/syscalls/processcalls.h"
#include "util/log.h"

namespace {

constexpr U32 UNCHANGED = 0xFFFFFFFF;

void writeIfGiven(KMemory* memory, U32 address, U32 value) {
    if (address) {
        memory->writed(address, value);
    }
}

}  // namespace

S32 syscall_getgroups32(KThread* thread, U32, U32 list) {
    // One group whatever the size asked for: the list is the group id.
    writeIfGiven(thread->memory, list, thread->process->gid);
    return 1;
}

S32 syscall_setgroups32(KThread* thread, U32 count, U32 list) {
    if (count) {
        thread->process->gid = thread->memory->readd(list);
    }
    return 0;
}

S32 syscall_setresuid32(KThread* thread, U32 real, U32 effective) {
    if (real != UNCHANGED) {
        thread->process->uid = real;
    }
    if (effective != UNCHANGED) {
        thread->process->euid = effective;
    }
    return 0;
}

S32 syscall_getresuid32(KThread* thread, U32 real, U32 effective, U32 saved) {
    KProcess* process = thread->process.get();
    writeIfGiven(thread->memory, real, process->uid);
    writeIfGiven(thread->memory, effective, process->euid);
    writeIfGiven(thread->memory, saved, process->uid);
    return 0;
}

S32 syscall_setresgid32(KThread* thread, U32 real, U32 effective) {
    if (real != UNCHANGED) {
        thread->process->gid = real;
    }
    if (effective != UNCHANGED) {
        thread->process->egid = effective;
    }
    return 0;
}

S32 syscall_getresgid32(KThread* thread, U32 real, U32 effective, U32 saved) {
    KProcess* process = thread->process.get();
    writeIfGiven(thread->memory, real, process->gid);
    writeIfGiven(thread->memory, effective, process->egid);
    writeIfGiven(thread->memory, saved, process->gid);
    return 0;
}

S32 syscall_vm86(KThread*) {
    kpanic("Application tried to enter DOS mode (vm86).  Zembrel does not support this.");
}
