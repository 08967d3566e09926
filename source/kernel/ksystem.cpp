// System state: the process table, ids, signals by id and process groups.

#include "kernel/ksystem.h"

#include <chrono>
#include <thread>
#include <vector>

#include "emulation/cpu/common/cpu.h"
#include "emulation/cpu/common/decodedop.h"
#include "emulation/softmmu/soft_ram.h"
#include "io/fs.h"
#include "kernel/kerrno.h"
#include "kernel/kfilemap.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/knativesocket.h"
#include "kernel/loader/kprogram.h"
#include "kernel/proc/procfiles.h"
#include "kernel/kprocess.h"
#include "kernel/kthread.h"
#include "util/log.h"
#include "util/zembrelcondition.h"

BHashTable<U32, std::shared_ptr<KProcess>> KSystem::processes;
std::recursive_mutex KSystem::processPublicationMutex;
const std::shared_ptr<ZembrelCondition> KSystem::processesCond =
    std::make_shared<ZembrelCondition>(BString::copy("KSystem::processesCond"));

namespace {

std::recursive_mutex& nextThreadIdMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

U32 nextThreadId = 10;  // guarded by nextThreadIdMutex

// The processes a kill() pid names: the process itself, a group, or every process but the
// caller's. Collected under the table lock, signalled after it is released.
std::vector<std::shared_ptr<KProcess>> killTargets(S32 pid) {
    std::vector<std::shared_ptr<KProcess>> targets;
    KThread* caller = KThread::runningThread;
    KProcess* self = caller ? caller->process.get() : nullptr;
    std::unique_lock<std::mutex> lock(KSystem::processesCond->mutex);
    if (pid > 0) {
        if (auto* slot = KSystem::processes.get_slot(static_cast<U32>(pid))) {
            targets.push_back(slot->value);
        }
        return targets;
    }
    S32 group = pid == 0 ? (self ? static_cast<S32>(self->processGroup) : -1) : -pid;
    for (auto& slot : KSystem::processes) {
        const std::shared_ptr<KProcess>& process = slot.value;
        if (process->terminated) {
            continue;
        }
        if (pid == -1 ? process.get() != self : static_cast<S32>(process->processGroup) == group) {
            targets.push_back(process);
        }
    }
    return targets;
}

std::shared_ptr<KProcess> processOrCaller(U32 pid) {
    if (pid == 0) {
        KThread* caller = KThread::runningThread;
        return caller ? caller->process : nullptr;
    }
    std::unique_lock<std::mutex> lock(KSystem::processesCond->mutex);
    auto* slot = KSystem::processes.get_slot(pid);
    return slot ? slot->value : nullptr;
}

}  // namespace

void KSystem::init() {
    {
        std::scoped_lock idLock(nextThreadIdMutex());
        nextThreadId = 10;
    }
    std::scoped_lock publication(processPublicationMutex);
    std::unique_lock<std::mutex> lock(processesCond->mutex);
    processes.clear();
    shutingDown = false;
}

void KSystem::destroy(const std::function<void()>& threadsEnded) {
    KThread::runningThread = nullptr;
    shutingDown = true;
    // One process at a time, found under the table lock and ended outside it: its threads
    // take the table lock on their way out.
    for (;;) {
        std::shared_ptr<KProcess> running;
        {
            std::unique_lock<std::mutex> lock(processesCond->mutex);
            for (auto& slot : processes) {
                if (slot.value->getThreadCount()) {
                    running = slot.value;
                    break;
                }
            }
        }
        if (!running) {
            break;
        }
        running->killFromHost();
    }
    if (threadsEnded) {
        threadsEnded();
    }
    BHashTable<U32, std::shared_ptr<KProcess>> ended;  // released after the locks
    {
        std::scoped_lock publication(processPublicationMutex);
        std::unique_lock<std::mutex> lock(processesCond->mutex);
        std::swap(ended, processes);
    }
    ended.clear();
    shutdownPendingMappedFileRetirements();
    shutingDown = false;
    Fs::shutDown();
    DecodedOp::clearCache();
    KMemory::shutdown();
    if (xserverShutdown) {
        xserverShutdown();
    }
    shutdownRam();
    stopNativeSocketsThread();
}

U32 KSystem::getNextThreadId() {
    std::scoped_lock lock(nextThreadIdMutex());
    return nextThreadId++;
}

U32 KSystem::getProcessCount() {
    std::unique_lock<std::mutex> lock(processesCond->mutex);
    return static_cast<U32>(processes.size());
}

void KSystem::publishPreparedProcess(U32 pid, const std::shared_ptr<KProcess>& process) {
    std::scoped_lock publication(processPublicationMutex);
    std::unique_lock<std::mutex> lock(processesCond->mutex);
    processes.reserve(processes.size() + 1);
    processes.set(pid, process);
}

std::shared_ptr<KProcess> KSystem::getProcess(U32 pid) {
    std::scoped_lock publication(processPublicationMutex);
    std::unique_lock<std::mutex> lock(processesCond->mutex);
    auto* slot = processes.get_slot(pid);
    return slot ? slot->value : nullptr;
}

void KSystem::eraseProcess(U32 pid) {
    std::shared_ptr<KProcess> erased;  // released after the locks
    std::scoped_lock publication(processPublicationMutex);
    std::unique_lock<std::mutex> lock(processesCond->mutex);
    if (auto* slot = processes.get_slot(pid)) {
        erased = slot->value;
        processes.remove(pid);
    }
    processesCond->signalAll();
    lock.unlock();
    // /proc/<pid> goes with the entry, whichever path erases it; the publication lock, which
    // guards the listing of /proc, is still held.
    removeProcessProcFiles(pid);
}

std::shared_ptr<KThread> KSystem::getThreadById(U32 tid) {
    // The table is copied under its mutex and searched without it: a signal's sender holds a
    // thread-table lock while it takes the mutex of the condition its target waits on, which is
    // the table's own for a thread in waitpid.
    std::vector<std::shared_ptr<KProcess>> snapshot;
    {
        std::unique_lock<std::mutex> lock(processesCond->mutex);
        snapshot.reserve(processes.size());
        for (auto& slot : processes) {
            snapshot.push_back(slot.value);
        }
    }
    std::shared_ptr<KThread> found;
    for (const std::shared_ptr<KProcess>& process : snapshot) {
        // The reference is taken before the thread table is unlocked: a thread leaves the table
        // under this lock before its object may go.
        std::scoped_lock threadsLock(process->threadsMutex);
        if (KThread* thread = process->getThreadById(tid)) {
            found = thread->referenceFromTable();
            break;
        }
    }
    snapshot.clear();  // processes are released before the thread is handed out, with no lock held
    return found;
}

namespace {

// Where one thread is: the condition it waits on, or its place in the guest code.
void printThreadStack(KProcess* process, KThread* thread) {
    std::shared_ptr<ZembrelCondition> waiting;
    {
        std::scoped_lock lock(thread->waitingCondSync);
        waiting = thread->waitingCond;
    }
    if (waiting) {
        klog_fmt("  thread %X WAITING %s", thread->id, waiting->name.c_str());
        return;
    }
    klog_fmt("  thread %X RUNNING", thread->id);
    CPU* cpu = thread->cpu.get();
    if (!cpu) {
        return;
    }
    U32 eip = cpu->seg[CS].address + cpu->eip;
    BString module = process->getModuleName(eip);
    klog_fmt("    0x%.8X %s", process->getModuleEip(eip), module.isEmpty() ? "Unknown" : module.c_str());
    ChangeThread running(thread);
    cpu->walkStack(cpu->eip, cpu->reg[5], 6);
}

// Waits a second at most: the lock may be held for good by the very hang being looked at.
template <typename Lock>
bool lockWithinASecond(Lock& lock) {
    for (int attempt = 0; attempt < 100 && !lock.try_lock(); attempt++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lock.owns_lock();
}

}  // namespace

void KSystem::printStacks() {
    // A snapshot of the table, so the walk itself holds no lock a stuck thread may need; walking
    // the table unlocked could read it mid-change.
    std::vector<std::shared_ptr<KProcess>> snapshot;
    {
        std::unique_lock<std::mutex> lock(processesCond->mutex, std::defer_lock);
        if (!lockWithinASecond(lock)) {
            klog("process table busy: no stacks");
            return;
        }
        for (auto& slot : processes) {
            snapshot.push_back(slot.value);
        }
    }
    for (const std::shared_ptr<KProcess>& process : snapshot) {
        BString commandLine;
        for (const BString& arg : KProgram::of(process->id)->args) {
            if (!commandLine.isEmpty()) {
                commandLine += ' ';
            }
            commandLine += arg;
        }
        klog_fmt("process %X %s%s", process->id, process->terminated.load() ? "TERMINATED " : "", commandLine.c_str());
        std::unique_lock<std::recursive_mutex> threadsLock(process->threadsMutex, std::defer_lock);
        if (!lockWithinASecond(threadsLock)) {
            klog("  thread table busy");
            continue;
        }
        process->iterateThreads([&process](KThread* thread) {
            printThreadStack(process.get(), thread);
            return true;
        });
    }
}

void KSystem::wakeThreadsWaitingOnProcessStateChanged() {
    processesCond->signalAll();
}

S32 KSystem::kill(S32 pid, U32 signal) {
    if (signal > K_SIGNAL_COUNT) {
        return -K_EINVAL;
    }
    if (pid == INT32_MIN) {
        return -K_ESRCH;
    }
    std::vector<std::shared_ptr<KProcess>> targets = killTargets(pid);
    if (targets.empty()) {
        return -K_ESRCH;
    }
    if (signal == 0) {
        return 0;
    }
    for (const std::shared_ptr<KProcess>& target : targets) {
        target->signal(signal);
    }
    return 0;
}

S32 KSystem::tgkill(U32 tgid, U32 tid, U32 signal) {
    if (signal > K_SIGNAL_COUNT || static_cast<S32>(tid) <= 0) {
        return -K_EINVAL;
    }
    std::shared_ptr<KThread> thread = getThreadById(tid);
    if (!thread || (tgid && thread->process->id != tgid)) {
        return -K_ESRCH;
    }
    thread->process->prepareSignal(signal);
    return thread->signal(signal, signal == K_SIGQUIT, K_SI_TKILL);
}

S32 KSystem::setpgid(U32 pid, S32 pgid) {
    if (pgid < 0) {
        return -K_EINVAL;
    }
    std::shared_ptr<KProcess> process = processOrCaller(pid);
    if (!process) {
        return -K_ESRCH;
    }
    if (process->sessionId == process->id) {
        return -K_EPERM;  // a session leader cannot change its group
    }
    process->processGroup = pgid ? static_cast<U32>(pgid) : process->id;
    return 0;
}

S32 KSystem::getpgid(U32 pid) {
    std::shared_ptr<KProcess> process = processOrCaller(pid);
    return process ? static_cast<S32>(process->processGroup) : -K_ESRCH;
}

S32 KSystem::getsid(U32 pid) {
    std::shared_ptr<KProcess> process = processOrCaller(pid);
    return process ? static_cast<S32>(process->sessionId) : -K_ESRCH;
}

S32 KSystem::setsid() {
    KThread* caller = KThread::runningThread;
    if (!caller) {
        return -K_EPERM;
    }
    KProcess* process = caller->process.get();
    if (process->processGroup == process->id) {
        return -K_EPERM;  // a group leader cannot start a session
    }
    process->processGroup = process->id;
    process->sessionId = process->id;
    return static_cast<S32>(process->id);
}
