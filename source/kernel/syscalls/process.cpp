// Process and thread calls of the kernel core: exit, exit_group, thread ids and descriptors.

#include <sched.h>

#include "kernel/kerrno.h"
#include "kernel/khostwait.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/kprocess.h"
#include "kernel/ksystem.h"
#include "kernel/kthread.h"
#include "kernel/syscalls/kernelcalls.h"

namespace {

// Ends threads and processes, hands out thread ids, and edits the descriptor table that a
// process's threads share. Both exit calls run the thread's cleanup first and set bit 0 of
// terminating last; a later syscall_exit reads that bit in the other threads to learn whether it
// is the last one alive.
constexpr U32 LDT_ENTRIES = 8192;
constexpr U32 USER_DESC_SIZE = 16;

}  // namespace

S32 syscall_exit(KThread* thread, U32 code) {
    thread->cleanupOnExit();
    bool last = true;
    // Returning false stops the walk, so it ends at the first other thread still running.
    thread->process->iterateThreads([thread, &last](KThread* other) {
        if (other != thread && !(other->terminating.load() & 1)) {
            last = false;
        }
        return last;
    });
    if (last) {
        // The low byte of the code moves to bits 8-15, where a wait status keeps it: exit(3) gives
        // 0x300, and so does exit(259).
        thread->process->exitgroup((code & 0xFF) << 8);
    }
    thread->terminating.fetch_or(1);
    return K_WAIT_INTERRUPTED;  // the thread has ended: nothing is stored
}

S32 syscall_exit_group(KThread* thread, U32 code) {
    thread->cleanupOnExit();
    thread->process->exitgroup((code & 0xFF) << 8);
    thread->terminating.fetch_or(1);
    return K_WAIT_INTERRUPTED;
}

S32 syscall_set_tid_address(KThread* thread, U32 address) {
    // The address is only recorded here, not checked, so a bad one still yields the thread id.
    thread->clearChildTid = address;
    return static_cast<S32>(thread->id);
}

S32 syscall_modify_ldt(KThread* thread, U32 function, U32 address, U32 count) {
    KMemory* memory = thread->memory;
    KProcess* process = thread->process.get();
    if (function == 0 || function == 2) {
        return 0;  // reading: this LDT has no descriptors in the hardware's format to show
    }
    if (function != 1 && function != 0x11) {
        return -K_ENOSYS;
    }
    if (count != USER_DESC_SIZE) {
        return -K_EINVAL;
    }
    if (!memory->canRead(address, USER_DESC_SIZE)) {
        return -K_EFAULT;
    }
    LdtDescriptor descriptor{memory->readd(address), memory->readd(address + 4), memory->readd(address + 8),
                             memory->readd(address + 12)};
    // Valid entries are 0 to 8191; the test comes before the lock, so a bad number leaves the
    // table untouched.
    if (descriptor.entryNumber >= LDT_ENTRIES) {
        return -K_EINVAL;
    }
    std::scoped_lock lock(process->ldtMutex);
    // Base 0, limit 0 and both flags set together mean "clear this entry". With either flag
    // missing, the zero descriptor is stored like any other. Clearing an entry that was never set
    // still succeeds.
    bool empty = descriptor.baseAddress == 0 && descriptor.limit == 0 &&
                 (descriptor.flags & (LDT_FLAG_READ_EXEC_ONLY | LDT_FLAG_NOT_PRESENT)) ==
                     (LDT_FLAG_READ_EXEC_ONLY | LDT_FLAG_NOT_PRESENT);
    if (empty) {
        process->ldt.erase(descriptor.entryNumber);
    } else {
        process->ldt[descriptor.entryNumber] = descriptor;
    }
    return 0;
}

S32 syscall_sched_yield(KThread*) {
    ::sched_yield();
    return 0;
}

S32 KThread::rseq(U32 address, U32, U32, U32) {
    // cpu_id_start 0 and cpu_id -2 (registration failed), so the C library never uses the area.
    if (!memory->canWrite(address, 8)) {
        return -K_EFAULT;
    }
    // Both words are written although the call then fails, because the caller reads the outcome
    // from the area as well as from the result.
    memory->writed(address, 0);
    memory->writed(address + 4, 0xFFFFFFFE);
    return -K_EACCES;
}
