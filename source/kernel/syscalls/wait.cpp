// Waiting for children: waitpid and wait4, with the ptrace stops and traced ends they report to a
// tracer.
//
// Lock order while reaping: KSystem::processPublicationMutex, then processesCond's mutex. A waiter
// holds the publication mutex from its search through the erase of what it reaps (the erase takes
// the table mutex again; /proc/<pid> goes after it, under the publication mutex alone, which is
// also the /proc node's visibility mutex), so reaping and publication never take the two in
// opposite orders and two waiters cannot reap the same child. The publication mutex is let go
// while the waiter sleeps.
//
// Ptrace stops are searched with neither of them held, under each process's thread-table lock
// and then a thread's ptraceCond mutex: a signal sender holds a thread-table lock while it wakes
// the condition a thread waits on, which for a waiter here is processesCond. A stop entered after
// that search is caught by the stop generation, which only moves under the table mutex.

#include <mutex>
#include <vector>

#include "kernel/kerrno.h"
#include "kernel/khostwait.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/kprocess.h"
#include "kernel/ksystem.h"
#include "kernel/kthread.h"
#include "kernel/proc/procfiles.h"
#include "kernel/syscalls/processcalls.h"
#include "util/zembrelcondition.h"

namespace {

constexpr U32 K_WNOHANG = 1;
constexpr U32 K_WUNTRACED = 2;
constexpr U32 K_WCONTINUED = 8;
constexpr U32 CONTINUED_STATUS = 0xFFFF;
// Counts ptrace stops entered; changed under processesCond's mutex.
U64 ptraceStopGeneration = 0;
constexpr U32 STOPPED_BY_SIGSTOP = 0x137F;

// What a wait found, taken while the locks were held; nothing in it points into the tables.
struct WaitResult {
    S32 id = 0;
    U32 status = 0;
    U32 reapId = 0;  // the table entry to erase, 0 for none
};

bool groupSelected(const KProcess& process, S32 pid, U32 callerGroup) {
    if (pid == -1) {
        return true;
    }
    U32 group = pid == 0 ? callerGroup : static_cast<U32>(-pid);
    return process.processGroup == group;
}

// Reports a thread's pending ptrace stop when the caller may see it: clears the unreported mark
// and fills the result. Called with the thread's process's threadsMutex held.
bool takePtraceStop(KThread* thread, U32 callerId, bool& sawTraced, WaitResult& result) {
    std::unique_lock<std::mutex> lock(thread->ptraceCond->mutex);
    U32 tracer = thread->ptraceTracer.load();
    bool pending = thread->ptraceStopUnreported != 0;
    if (tracer ? tracer == callerId : pending) {
        sawTraced = true;
    }
    if (!pending || (tracer && tracer != callerId)) {
        return false;
    }
    thread->ptraceStopUnreported = 0;
    result.id = static_cast<S32>(thread->id);
    result.status = thread->ptraceStopSignal ? (thread->ptraceStopSignal << 8) | 0x7F : STOPPED_BY_SIGSTOP;
    return true;
}

// Over a snapshot of the table, taken under its mutex and searched without it. A thread is only
// used under its process's thread-table lock.
bool findSelectedPtraceStop(const std::vector<std::shared_ptr<KProcess>>& processes, U32 callerId, S32 pid,
                            U32 callerGroup, bool& sawTraced, WaitResult& result) {
    bool found = false;
    for (const std::shared_ptr<KProcess>& entry : processes) {
        KProcess& process = *entry;
        if (pid < 1 && !groupSelected(process, pid, callerGroup)) {
            continue;
        }
        process.iterateThreads([&](KThread* thread) {
            if (pid >= 1) {
                // A tracer knows its tracee by the process id fork gave it, which names the
                // traced thread; the answer is the id asked for, as on Linux.
                bool byProcess = process.id == static_cast<U32>(pid) && thread->id == process.tracedThreadId.load();
                if (thread->id != static_cast<U32>(pid) && !byProcess) {
                    return true;
                }
                found = takePtraceStop(thread, callerId, sawTraced, result);
                if (found) {
                    result.id = pid;
                }
                return false;
            }
            if (thread->ptraceTracer.load() && thread->ptraceTracer.load() != callerId) {
                return true;
            }
            found = takePtraceStop(thread, callerId, sawTraced, result);
            return !found;
        });
        if (found) {
            return true;
        }
    }
    return false;
}

// An ended process becomes reapable once it has closed its descriptors and let go of its locks
// and mappings, as on Linux: a parent that has waited for it sees its pipe ends closed and its
// byte-range locks free. The clean-up wakes the waiters on the process table when done.
bool reapable(const KProcess& process) {
    return process.terminated.load() && process.cleanedUp.load();
}

// Ended but still closing: already a child Linux would report, so even WNOHANG waits the moment
// until its clean-up is done (a SIGCHLD handler's WNOHANG wait must find it).
bool closing(const KProcess& process) {
    return process.terminated.load() && !process.cleanedUp.load();
}

// With the table mutex held: an ended process traced by the caller.
bool findSelectedPtraceTermination(U32 callerId, S32 pid, U32 callerGroup, bool& sawTraced, bool& sawClosing,
                                   WaitResult& result) {
    for (auto& slot : KSystem::processes) {
        KProcess& process = *slot.value;
        U32 tracer = process.tracerId.load();
        if (!process.terminated.load() || !tracer || tracer != callerId) {
            continue;
        }
        U32 tracedThread = process.tracedThreadId.load();
        bool selected = pid > 0 ? (process.id == static_cast<U32>(pid) || tracedThread == static_cast<U32>(pid))
                                : groupSelected(process, pid, callerGroup);
        if (!selected) {
            continue;
        }
        sawTraced = true;
        if (closing(process)) {
            sawClosing = true;
            continue;
        }
        result.id = pid > 0 ? pid : static_cast<S32>(tracedThread ? tracedThread : process.id);
        result.status = process.exitStatus.load();
        result.reapId = process.id;
        return true;
    }
    return false;
}

// With the table mutex held: what a child has to report, its end first, then (when the options
// ask for them) a stop or a continue not yet reported, which is taken. False when nothing.
bool takeChildReport(KProcess& process, U32 options, bool& sawClosing, WaitResult& result) {
    sawClosing = sawClosing || closing(process);
    result.id = static_cast<S32>(process.id);
    if (reapable(process)) {
        result.status = process.exitStatus.load();
        result.reapId = process.id;
        return true;
    }
    if (process.terminated.load()) {
        return false;
    }
    if ((options & K_WUNTRACED) && process.stopUnreported) {
        process.stopUnreported = false;
        result.status = (process.stopSignal << 8) | 0x7F;
        return true;
    }
    if ((options & K_WCONTINUED) && process.continueUnreported) {
        process.continueUnreported = false;
        result.status = CONTINUED_STATUS;
        return true;
    }
    return false;
}

// With the table mutex held: a child's report, 0 when children run on, -ECHILD when there is
// none. sawClosing tells of a selected child that has ended but is still closing.
S32 findChildReport(const KProcess& caller, S32 pid, U32 options, bool sawTraced, bool& sawClosing,
                    WaitResult& result) {
    if (pid > 0) {
        auto* slot = KSystem::processes.get_slot(static_cast<U32>(pid));
        if (!slot || slot->value->parentId != caller.id) {
            return sawTraced ? 0 : -K_ECHILD;
        }
        return takeChildReport(*slot->value, options, sawClosing, result) ? 1 : 0;
    }
    bool counted = false;
    for (auto& slot : KSystem::processes) {
        KProcess& process = *slot.value;
        if (process.parentId != caller.id || !groupSelected(process, pid, caller.processGroup)) {
            continue;
        }
        counted = true;
        if (takeChildReport(process, options, sawClosing, result)) {
            return 1;
        }
    }
    return counted || sawTraced ? 0 : -K_ECHILD;
}

}  // namespace

void wakeWaitersForPtraceStop() {
    std::unique_lock<std::mutex> lock(KSystem::processesCond->mutex);
    ptraceStopGeneration++;
    KSystem::wakeThreadsWaitingOnProcessStateChanged();
}

S32 KSystem::waitpid(KThread* thread, S32 pid, U32 statusAddress, U32 options) {
    const KProcess& caller = *thread->process;
    WaitResult result;
    std::vector<std::shared_ptr<KProcess>> snapshot;
    {
        std::unique_lock<std::recursive_mutex> publication(processPublicationMutex);
        std::unique_lock<std::mutex> lock(processesCond->mutex);
        bool signalled = false;
        for (;;) {
            U64 generation = ptraceStopGeneration;
            snapshot.clear();
            for (auto& slot : processes) {
                snapshot.push_back(slot.value);
            }
            lock.unlock();
            publication.unlock();
            bool sawTraced = false;
            bool stopped = findSelectedPtraceStop(snapshot, caller.id, pid, caller.processGroup, sawTraced, result);
            snapshot.clear();  // processes are released with no lock held
            if (stopped) {
                break;
            }
            publication.lock();
            lock.lock();
            if (generation != ptraceStopGeneration) {
                continue;  // a stop came after the search
            }
            bool sawClosing = false;
            if (findSelectedPtraceTermination(caller.id, pid, caller.processGroup, sawTraced, sawClosing, result)) {
                break;
            }
            S32 found = findChildReport(caller, pid, options, sawTraced, sawClosing, result);
            if (found < 0) {
                return found;
            }
            if (found > 0) {
                break;
            }
            if (signalled && !sawClosing) {
                return K_WAIT_INTERRUPTED;  // else a child that is ending is reported first
            }
            if ((options & K_WNOHANG) && !sawClosing) {
                return 0;
            }
            publication.unlock();
            processesCond->wait(lock);
            if (thread->terminating.load() & 1) {
                return -K_EINTR;
            }
            if (thread->interrupted) {
                // The children are looked at once more first, as on Linux: the change that sent
                // the signal (a child's SIGCHLD) is reported rather than cut short by it.
                thread->interrupted = 0;
                signalled = true;
            }
            lock.unlock();
            publication.lock();
            lock.lock();
        }
        if (result.reapId) {
            if (lock.owns_lock()) {
                lock.unlock();
            }
            eraseProcess(result.reapId);
            removeProcessProcFiles(result.reapId);
        }
    }
    // Written after the locks: a fault on the status address must not find them held.
    if (statusAddress) {
        thread->memory->writed(statusAddress, result.status);
    }
    return result.id;
}
