// Process and thread creation: clone for threads, fork, vfork and a spawn over a shared address
// space, and what a child takes over from its parent.

#include <mutex>
#include <new>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "emulation/cpu/common/cpu.h"
#include "emulation/cpu/normal/normal_thread.h"
#include "kernel/kerrno.h"
#include "kernel/kfiledescriptor.h"
#include "kernel/kfilemap.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/kprocess.h"
#include "kernel/kshm.h"
#include "kernel/ksystem.h"
#include "kernel/kthread.h"
#include "kernel/loader/kprogram.h"
#include "kernel/syscalls/processcalls.h"
#include "util/log.h"
#include "util/zembrelcondition.h"

namespace {

constexpr U32 K_CLONE_VM = 0x100;
constexpr U32 K_CLONE_VFORK = 0x4000;
constexpr U32 K_CLONE_THREAD = 0x10000;
constexpr U32 K_CLONE_PARENT_SETTID = 0x100000;
constexpr U32 K_CLONE_CHILD_CLEARTID = 0x200000;
constexpr U32 K_CLONE_CHILD_SETTID = 0x1000000;
// The one flag set the C library creates threads with: VM, FS, FILES, SIGHAND, THREAD, SYSVSEM,
// SETTLS, PARENT_SETTID and CHILD_CLEARTID.
constexpr U32 THREAD_FLAGS = 0x003D0F00;
// What a process creation may not ask for once VFORK and VM are taken out: anything but the
// thread-id bits.
constexpr U32 UNSUPPORTED_PROCESS_FLAGS = 0xFECEFE00;
constexpr U32 TLS_FIRST_ENTRY = 10;
constexpr U32 TLS_ENTRY_COUNT = 10;
constexpr U32 INT80_LENGTH = 2;

// A thread made here, owned here until its host thread has left the kernel and its creator has
// finished starting it (the start records the host thread in the CPU after the thread may have
// run to its end). A child that runs on its parent's address space keeps the parent, whose
// memory it borrows, alive as long as it runs.
struct OwnedThread {
    std::unique_ptr<KThread> thread;
    std::shared_ptr<KProcess> memoryLender;
    bool started = false;
    bool ended = false;
};
std::mutex ownedThreadsMutex;
std::unordered_map<KThread*, OwnedThread> ownedThreads;  // guarded by ownedThreadsMutex

// Frees an owned thread, called with it out of the table and no lock held.
void finishThread(OwnedThread released) {
    // The thread's CPU is known to the decoded-op cache of the memory it ran on, which for a
    // borrowing child is the lender's; the child's own memory has let go of it by now.
    if (released.memoryLender && released.memoryLender->memory && released.thread) {
        released.memoryLender->memory->threadCleanup(released.thread->id);
    }
}

// Takes the entry out of the table when both its start and its end are done.
void releaseWhen(KThread* thread, bool OwnedThread::*event) {
    OwnedThread released;
    {
        std::scoped_lock lock(ownedThreadsMutex);
        auto found = ownedThreads.find(thread);
        if (found == ownedThreads.end()) {
            return;
        }
        found->second.*event = true;
        if (!found->second.started || !found->second.ended) {
            return;
        }
        released = std::move(found->second);
        ownedThreads.erase(found);
    }
    finishThread(std::move(released));
}

void startThread(KThread* thread) {
    scheduleThread(thread);
    releaseWhen(thread, &OwnedThread::started);
}

KThread* createThread(const std::shared_ptr<KProcess>& process, std::shared_ptr<KProcess> memoryLender = nullptr) {
    auto created = std::make_unique<KThread>(KSystem::getNextThreadId(), process);
    KThread* thread = created.get();
    {
        std::scoped_lock lock(ownedThreadsMutex);
        ownedThreads.emplace(thread, OwnedThread{std::move(created), std::move(memoryLender)});
    }
    process->addThread(thread);
    return thread;
}

// Undoes createThread for a thread that never ran.
void discardThread(KThread* thread) {
    thread->process->removeThread(thread);
    releaseWhen(thread, &OwnedThread::started);
    releaseWhen(thread, &OwnedThread::ended);
}

// What a new thread of a process takes from its creator besides its registers.
void copyThreadState(KThread* to, const KThread* from) {
    to->sigMask = from->sigMask;
    to->alternateStack = from->alternateStack;
    to->alternateStackSize = from->alternateStackSize;
    std::copy(std::begin(from->tls), std::end(from->tls), std::begin(to->tls));
    std::copy(std::begin(from->tlsUsed), std::end(from->tlsUsed), std::begin(to->tlsUsed));
}

S32 cloneThread(KProcess* process, KThread* thread, U32 flags, U32 newStack, U32 parentTidAddress,
                U32 tlsAddress, U32 childTidAddress) {
    if ((flags & 0xFFFFFF00) != THREAD_FLAGS) {
        kpanic_fmt("sys_clone does not implement flags: %X", flags & 0xFFFFFF00);
    }
    KMemory* memory = thread->memory;
    if (!memory->canRead(tlsAddress, 16) || !memory->canRead(newStack + 8, 4)) {
        return -K_EFAULT;
    }
    KThread* created = createThread(thread->process);
    CPU* cpu = created->cpu.get();
    cpu->reset();
    created->sigMask = thread->sigMask;  // the C library unblocks in the new thread itself
    LdtDescriptor descriptor{memory->readd(tlsAddress), memory->readd(tlsAddress + 4),
                             memory->readd(tlsAddress + 8), memory->readd(tlsAddress + 12)};
    if (descriptor.entryNumber && descriptor.baseAddress) {
        U32 entry = descriptor.entryNumber;
        if (entry >= TLS_FIRST_ENTRY && entry < TLS_FIRST_ENTRY + TLS_ENTRY_COUNT) {
            created->tls[entry - TLS_FIRST_ENTRY] = descriptor;
            created->tlsUsed[entry - TLS_FIRST_ENTRY] = true;
        } else {
            std::scoped_lock lock(process->ldtMutex);
            process->ldt[entry] = descriptor;
        }
        ChangeThread running(created);
        cpu->setSegment(GS, entry << 3);
    }
    created->clearChildTid = childTidAddress;
    if (parentTidAddress && memory->canWrite(parentTidAddress, 4)) {
        memory->writed(parentTidAddress, created->id);
    }
    // The new thread enters the function the C library left at newStack + 8, that word standing
    // as its return address and the argument above it; the library's child-side return is skipped.
    cpu->reg[4] = newStack + 8;
    cpu->eip = memory->readd(newStack + 8);
    U32 id = created->id;
    startThread(created);
    return static_cast<S32>(id);
}

}  // namespace

// Guest threads run on the interpreter's thread loop; a program linked without the interpreter
// has no way to run a new one.
__attribute__((weak)) void scheduleThread(KThread* thread) {
    kpanic_fmt("thread %u cannot run: the interpreter is not linked in", thread->id);
}

void releaseClonedThread(KThread* thread) {
    releaseWhen(thread, &OwnedThread::ended);
}

void KProcess::cloneMemoryAndProcess(const std::shared_ptr<KProcess>& parent, bool shareMemory) {
    PreparedMappedClone mappings;
    {
        std::scoped_lock lock(*parent->memory, parent->mappedFilesMutex);
        memory->cloneLocked(parent->memory.get(), shareMemory);
        std::scoped_lock own(mappedFilesMutex);
        mappedFileSources = parent->mappedFileSources;
        mappings = prepareMappedCloneLocked(parent.get());
    }
    // File mappings get leases of their own and shared-memory tables their copies; outside the
    // address-space lock, because counting a lease takes the file's locks.
    cloneFromPrepared(this, mappings);
    KSharedMemory::cloneProcess(parent->id, id);
    KProgram::set(id, std::make_shared<KProgram>(*KProgram::of(parent->id)));
    parentId = parent->id;
    gid = parent->gid;
    uid = parent->uid;
    euid = parent->euid;
    egid = parent->egid;
    processGroup = parent->processGroup;
    sessionId = parent->sessionId;
    setCurrentDirectory(parent->getCurrentDirectory());
    brkStart = parent->brkStart;
    brkEnd = parent->brkEnd;
    umaskMode = parent->umaskMode;
    name = parent->name;
    copyResourceLimits(*parent);
    {
        std::scoped_lock lock(parent->fdsMutex);
        for (auto& slot : parent->fds) {
            if (const std::shared_ptr<KFileDescriptor>& descriptor = slot.value) {
                allocFileDescriptor(descriptor->kobject, descriptor->accessFlags.load(),
                                    descriptor->descriptorFlags.load(), descriptor->handle, 0);
            }
        }
    }
    copySigActions(*parent);
    {
        std::scoped_lock lock(parent->ldtMutex);
        ldt = parent->ldt;
    }
    hasSetStackMask = parent->hasSetStackMask;
    std::copy(std::begin(parent->hasSetSeg), std::end(parent->hasSetSeg), std::begin(hasSetSeg));
}

S32 KProcess::clone(KThread* thread, U32 flags, U32 newStack, U32 parentTidAddress, U32 tlsAddress,
                    U32 childTidAddress) {
    if (flags & K_CLONE_THREAD) {
        return cloneThread(this, thread, flags, newStack, parentTidAddress, tlsAddress, childTidAddress);
    }
    U32 remaining = flags & 0xFFFFFF00;
    if (remaining & K_CLONE_VFORK) {
        remaining &= ~(K_CLONE_VFORK | K_CLONE_THREAD);
    }
    if (remaining & K_CLONE_VM) {
        remaining &= ~(K_CLONE_VM | K_CLONE_THREAD);
    }
    if (remaining & UNSUPPORTED_PROCESS_FLAGS) {
        kpanic_fmt("KProcess::clone - unhandled flag 0x%X", remaining & UNSUPPORTED_PROCESS_FLAGS);
    }
    bool shareMemory = flags & K_CLONE_VM;
    std::shared_ptr<KProcess> child;
    KThread* created = nullptr;
    std::shared_ptr<KProgram> programAtStart;
    try {
        child = std::make_shared<KProcess>(KSystem::getNextThreadId());
        child->memory = KMemory::create(child.get());
        child->parentId = id;
        child->sharesParentMemory = shareMemory;
        child->cloneMemoryAndProcess(shared_from_this(), shareMemory);
        programAtStart = KProgram::of(child->id);
        created = createThread(child, shareMemory ? shared_from_this() : nullptr);
        CPU* cpu = created->cpu.get();
        cpu->clone(thread->cpu.get());
        copyThreadState(created, thread);
        KMemory* childMemory = child->memory.get();
        if (childTidAddress && (flags & K_CLONE_CHILD_SETTID)) {
            ChangeThread running(created);
            if (childMemory->canWrite(childTidAddress, 4)) {
                childMemory->writed(childTidAddress, created->id);
            }
        }
        if (flags & K_CLONE_CHILD_CLEARTID) {
            created->clearChildTid = childTidAddress;
        }
        if (newStack) {
            cpu->reg[4] = newStack;
        }
        if (shareMemory) {
            // The spawn convention: the child enters the function stored on its new stack.
            cpu->reg[4] += 8;
            cpu->eip = childMemory->canRead(cpu->reg[4], 4) ? childMemory->readd(cpu->reg[4]) : 0;
        } else {
            cpu->eip += INT80_LENGTH;  // both sides continue after the INT 0x80
        }
        cpu->reg[0] = 0;
        child->publish();
    } catch (const std::bad_alloc&) {
        if (created) {
            discardThread(created);
        }
        return -K_ENOMEM;
    } catch (const std::length_error&) {
        if (created) {
            discardThread(created);
        }
        return -K_ENOMEM;
    } catch (...) {
        if (created) {
            discardThread(created);
        }
        return -K_EIO;
    }
    if (parentTidAddress && (flags & K_CLONE_PARENT_SETTID) && memory->canWrite(parentTidAddress, 4)) {
        memory->writed(parentTidAddress, created->id);
    }
    if (!(flags & K_CLONE_VFORK)) {
        startThread(created);
        return static_cast<S32>(child->id);
    }
    // vfork: the mutex is taken before the child starts so that its exit cannot slip between the
    // start and the wait; the loop tests the child itself, so a spurious wake changes nothing.
    std::unique_lock<std::mutex> lock(child->exitOrExecCond->mutex);
    startThread(created);
    for (;;) {
        if (thread->terminating.load() & 1) {
            return -K_EINTR;
        }
        if (child->terminated.load() || KProgram::of(child->id) != programAtStart) {
            return static_cast<S32>(child->id);
        }
        // A signal for the parent waits until the child has let go of it.
        thread->interrupted = 0;
        child->exitOrExecCond->wait(lock);
    }
}

S32 syscall_vfork(KThread* thread) {
    return thread->process->clone(thread, K_CLONE_VFORK | K_CLONE_CHILD_CLEARTID | K_CLONE_CHILD_SETTID, 0, 0, 0, 0);
}
