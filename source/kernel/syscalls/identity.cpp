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

// setres*id: -1 leaves an id as it is; the saved id is not kept apart.
S32 setIds(U32& realId, U32& effectiveId, U32 real, U32 effective) {
    if (real != UNCHANGED) {
        realId = real;
    }
    if (effective != UNCHANGED) {
        effectiveId = effective;
    }
    return 0;
}

// getres*id: the saved id reads as the real one.
S32 writeIds(KMemory* memory, U32 real, U32 effective, U32 saved, U32 realId, U32 effectiveId) {
    writeIfGiven(memory, real, realId);
    writeIfGiven(memory, effective, effectiveId);
    writeIfGiven(memory, saved, realId);
    return 0;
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
    return setIds(thread->process->uid, thread->process->euid, real, effective);
}

S32 syscall_getresuid32(KThread* thread, U32 real, U32 effective, U32 saved) {
    return writeIds(thread->memory, real, effective, saved, thread->process->uid, thread->process->euid);
}

S32 syscall_setresgid32(KThread* thread, U32 real, U32 effective) {
    return setIds(thread->process->gid, thread->process->egid, real, effective);
}

S32 syscall_getresgid32(KThread* thread, U32 real, U32 effective, U32 saved) {
    return writeIds(thread->memory, real, effective, saved, thread->process->gid, thread->process->egid);
}

S32 syscall_vm86(KThread*) {
    kpanic("Application tried to enter DOS mode (vm86).  Zembrel does not support this.");
}
