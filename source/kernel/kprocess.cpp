#include "kernel/kprocess.h"

#include <algorithm>

#include "emulation/cpu/common/cpu.h"
#include "emulation/softmmu/soft_mmu.h"
#include "io/fs.h"
#include "kernel/kerrno.h"
#include "kernel/kfiledescriptor.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/ksystem.h"
#include "kernel/kthread.h"
#include "kernel/kobject.h"
#include "kernel/proc/procfiles.h"
#include "util/log.h"
#include "util/zembrelcondition.h"

KProcess::KProcess(U32 id)
    : id(id),
      processGroup(id),
      sessionId(id),
      exitOrExecCond(std::make_shared<ZembrelCondition>(BString::copy("KProcess::exitOrExecCond"))),
      threadRemovedCondition(
          std::make_shared<ZembrelCondition>(BString::copy("KProcess::threadRemovedCondition"))),
      alarmTimer(std::make_unique<KProcessTimer>()) {
    for (U32 resource = 0; resource < K_RLIMIT_COUNT; resource++) {
        resourceLimits[resource] = defaultResourceLimit(resource);
    }
}

KProcess::~KProcess() = default;

// Every resource Linux knows has a limit, so that tools which list them all (ulimit -a) work.
// They are Linux's defaults, except the stack (the fixed size the loader maps), the open files
// (the descriptor table's size) and the two counts the host's memory sets on Linux.
KResourceLimit KProcess::defaultResourceLimit(U32 resource) {
    static constexpr KResourceLimit limits[K_RLIMIT_COUNT] = {
        {K_RLIM_INFINITY, K_RLIM_INFINITY},    // 0 CPU
        {K_RLIM_INFINITY, K_RLIM_INFINITY},    // 1 FSIZE
        {K_RLIM_INFINITY, K_RLIM_INFINITY},    // 2 DATA
        {0x400000, 0x400000},                  // 3 STACK
        {0, K_RLIM_INFINITY},                  // 4 CORE: no core files are written
        {K_RLIM_INFINITY, K_RLIM_INFINITY},    // 5 RSS
        {4096, 4096},                          // 6 NPROC
        {K_MAX_FILE_DESCRIPTORS, K_MAX_FILE_DESCRIPTORS},  // 7 NOFILE
        {0x800000, 0x800000},                  // 8 MEMLOCK
        {K_RLIM_INFINITY, K_RLIM_INFINITY},    // 9 AS
        {K_RLIM_INFINITY, K_RLIM_INFINITY},    // 10 LOCKS
        {4096, 4096},                          // 11 SIGPENDING
        {819200, 819200},                      // 12 MSGQUEUE
        {0, 0},                                // 13 NICE
        {0, 0},                                // 14 RTPRIO
        {K_RLIM_INFINITY, K_RLIM_INFINITY},    // 15 RTTIME
    };
    return limits[resource];
}

KResourceLimit KProcess::getResourceLimit(U32 resource) {
    std::scoped_lock lock(resourceLimitsMutex);
    return resourceLimits[resource];
}

S32 KProcess::setResourceLimit(U32 resource, KResourceLimit limit) {
    if (resource >= K_RLIMIT_COUNT || limit.current > limit.maximum) {
        return -K_EINVAL;
    }
    if (resource == K_RLIMIT_NOFILE && limit.maximum > static_cast<U64>(K_MAX_FILE_DESCRIPTORS)) {
        return -K_EPERM;
    }
    std::scoped_lock lock(resourceLimitsMutex);
    if (limit.maximum > resourceLimits[resource].maximum && euid != 0) {
        return -K_EPERM;
    }
    resourceLimits[resource] = limit;
    return 0;
}

void KProcess::copyResourceLimits(KProcess& parent) {
    std::scoped_lock lock(resourceLimitsMutex, parent.resourceLimitsMutex);
    std::copy(std::begin(parent.resourceLimits), std::end(parent.resourceLimits), std::begin(resourceLimits));
}

BString KProcess::getCurrentDirectory() {
    std::scoped_lock lock(currentDirectoryMutex);
    return currentDirectory;
}

void KProcess::setCurrentDirectory(const BString& directory) {
    std::scoped_lock lock(currentDirectoryMutex);
    currentDirectory = directory;
}

U32 KProcess::openFileLimit() {
    return static_cast<U32>(getResourceLimit(K_RLIMIT_NOFILE).current);
}

void KProcess::addThread(KThread* thread) {
    std::scoped_lock lock(threadsMutex);
    threads[thread->id] = thread;
}

void KProcess::removeThread(KThread* thread) {
    {
        std::scoped_lock lock(threadsMutex);
        if (threads.erase(thread->id)) {
            leftThreadsCpu += thread->cpuTimes();
        }
    }
    std::unique_lock<std::mutex> lock(threadRemovedCondition->mutex);
    threadRemovedCondition->signalAll();
}

U32 KProcess::getThreadCount() {
    std::scoped_lock lock(threadsMutex);
    return static_cast<U32>(threads.size());
}

KThread* KProcess::getThreadById(U32 threadId) {
    std::scoped_lock lock(threadsMutex);
    auto found = threads.find(threadId);
    return found == threads.end() ? nullptr : found->second;
}

void KProcess::iterateThreads(const std::function<bool(KThread* thread)>& function) {
    std::scoped_lock lock(threadsMutex);
    for (auto& [threadId, thread] : threads) {
        if (!function(thread)) {
            return;
        }
    }
}

KCpuTimes KProcess::cpuTimes() {
    std::scoped_lock lock(threadsMutex);
    KCpuTimes times = leftThreadsCpu;
    for (auto& [threadId, thread] : threads) {
        times += thread->cpuTimes();
    }
    return times;
}

bool KProcess::threadCpuTimes(U32 threadId, KCpuTimes& times) {
    std::scoped_lock lock(threadsMutex);
    auto found = threads.find(threadId);
    if (found == threads.end()) {
        return false;
    }
    times = found->second->cpuTimes();
    return true;
}

std::shared_ptr<KFilePageSource> KProcess::getMappedFile(U32 index) {
    std::scoped_lock lock(mappedFilesMutex);
    auto found = mappedFileSources.find(index);
    return found == mappedFileSources.end() ? nullptr : found->second;
}

void KProcess::setMappedFile(U32 index, std::shared_ptr<KFilePageSource> source) {
    std::scoped_lock lock(mappedFilesMutex);
    if (source) {
        mappedFileSources[index] = std::move(source);
    } else {
        mappedFileSources.erase(index);
    }
}

BString KProcess::getModuleName(U32) {
    return BString::copy("Unknown");
}

U32 KProcess::getModuleEip(U32) {
    return 0;
}

void KProcess::printMappedFiles() {}

namespace {

// Tells a thread to end and wakes it out of any wait; it leaves at its next check.
void endThread(KThread* thread) {
    std::shared_ptr<ZembrelCondition> waiting;
    {
        std::scoped_lock lock(thread->waitingCondSync);
        thread->terminating.fetch_or(1);
        waiting = thread->waitingCond;
    }
    thread->hostWait.wake();
    if (thread->cpu) {
        thread->cpu->yield = 1;
    }
    if (waiting) {
        std::unique_lock<std::mutex> lock(waiting->mutex);
        waiting->signalAll();
    }
}

}  // namespace

void KProcess::killAllThreads(KThread* except) {
    iterateThreads([except](KThread* thread) {
        if (thread != except) {
            endThread(thread);
        }
        return true;
    });
    std::unique_lock<std::mutex> lock(threadRemovedCondition->mutex);
    for (;;) {
        bool othersLeft = false;
        iterateThreads([except, &othersLeft](KThread* thread) {
            othersLeft = thread != except;
            return !othersLeft;
        });
        if (!othersLeft) {
            return;
        }
        threadRemovedCondition->waitWithTimeout(lock, 1000);
    }
}

void KProcess::killFromHost() {
    exitgroup(K_SIGKILL);
    killAllThreads(nullptr);
}

void KProcess::exitgroup(U32 waitStatus) {
    {
        std::unique_lock<std::mutex> lock(KSystem::processesCond->mutex);
        if (terminated.exchange(true)) {
            return;  // already ending: the first status stands
        }
        exitStatus = waitStatus;
    }
    // No waiting here: the caller may be a sender holding locks the ending threads need.
    iterateThreads([](KThread* thread) {
        endThread(thread);
        return true;
    });
    {
        std::unique_lock<std::mutex> lock(exitOrExecCond->mutex);
        exitOrExecCond->signalAll();
    }
    // With no thread left to run it at its end, the clean-up runs now: the process becomes
    // reapable once its descriptors are closed.
    if (getThreadCount() == 0) {
        cleanupProcess();
    }
    if (std::shared_ptr<KProcess> parent = KSystem::getProcess(parentId)) {
        parent->signal(K_SIGCHLD);
    }
    std::unique_lock<std::mutex> lock(KSystem::processesCond->mutex);
    KSystem::wakeThreadsWaitingOnProcessStateChanged();
}

namespace {

constexpr U32 PR_SET_NAME = 15;
constexpr U32 PR_GET_NAME = 16;
constexpr U32 PR_CAPBSET_READ = 23;
// The highest capability number of the kernel version the guest is told.
constexpr U32 LAST_CAPABILITY = 40;
constexpr U32 PR_SET_NO_NEW_PRIVS = 38;
// Linux keeps a task name in 16 bytes with its NUL.
constexpr U32 TASK_NAME_LENGTH = 15;
constexpr U32 RUSAGE_RECORD_SIZE = 72;
constexpr U64 MICROS_PER_SECOND = 1000000;

}  // namespace

S32 KProcess::prctl(U32 option, U32 argument) {
    if (option == PR_SET_NO_NEW_PRIVS) {
        return 0;
    }
    if (option == PR_SET_NAME) {
        // Read byte by byte up to the task-name length, so that a name without its NUL at the
        // end of a mapping is cut there rather than faulting.
        BString newName;
        for (U32 i = 0; i < TASK_NAME_LENGTH; i++) {
            if (!memory->canRead(argument + i, 1)) {
                if (i == 0) {
                    return -K_EFAULT;
                }
                break;
            }
            U8 c = memory->readb(argument + i);
            if (!c) {
                break;
            }
            newName.append(static_cast<char>(c));
        }
        name = newName;
        return 0;
    }
    if (option == PR_GET_NAME) {
        // Asked at every start of some static programs; the 16-byte field, NUL-padded.
        if (!memory->canWrite(argument, TASK_NAME_LENGTH + 1)) {
            return -K_EFAULT;
        }
        U32 length = std::min(static_cast<U32>(name.length()), TASK_NAME_LENGTH);
        for (U32 i = 0; i <= TASK_NAME_LENGTH; i++) {
            memory->writeb(argument + i, i < length ? static_cast<U8>(name.c_str()[i]) : 0);
        }
        return 0;
    }
    if (option == PR_CAPBSET_READ) {
        // Asked by network tools at start; every capability stays in the bounding set.
        return argument <= LAST_CAPABILITY ? 1 : -K_EINVAL;
    }
    kwarn_fmt("prctl not implemented for option: %d", static_cast<int>(option));
    return -K_EINVAL;
}

S32 KProcess::getrusuage(KThread* thread, U32 who, U32 address) {
    if (!memory->canWrite(address, RUSAGE_RECORD_SIZE)) {
        return -K_EFAULT;
    }
    KCpuTimes used;
    S32 selector = static_cast<S32>(who);
    if (selector == 0) {
        used = cpuTimes();
    } else if (selector < 0) {
        klog("getrusuage: RUSAGE_CHILDREN not implemented");
    } else {
        used = thread->cpuTimes();
    }
    memory->writed(address, static_cast<U32>(used.user / MICROS_PER_SECOND));
    memory->writed(address + 4, static_cast<U32>(used.user % MICROS_PER_SECOND));
    memory->writed(address + 8, static_cast<U32>(used.system / MICROS_PER_SECOND));
    memory->writed(address + 12, static_cast<U32>(used.system % MICROS_PER_SECOND));
    for (U32 offset = 16; offset < RUSAGE_RECORD_SIZE; offset += 4) {
        memory->writed(address + offset, 0);
    }
    return 0;
}

// Lock order: the publication mutex (also the /proc node's visibility mutex), then fdsMutex; the
// table's own mutex is taken by publishPreparedProcess after fdsMutex is let go.
void KProcess::publish() {
    std::scoped_lock publication(KSystem::processPublicationMutex);
    std::shared_ptr<FsNode> proc = procFolderNode();
    std::shared_ptr<FsNode> folder;
    if (proc) {
        folder = addProcessProcFiles(proc, id, weak_from_this());
        std::scoped_lock lock(fdsMutex);
        procFdNode = folder->getChildByName(BString::copy("fd"));
        for (auto& slot : fds) {
            if (const std::shared_ptr<KFileDescriptor>& descriptor = slot.value) {
                addDescriptorLink(procFdNode, slot.key, descriptor->kobject);
            }
        }
    }
    try {
        KSystem::publishPreparedProcess(id, shared_from_this());
    } catch (...) {
        if (folder) {
            removeProcessProcFiles(id);
        }
        throw;
    }
}
