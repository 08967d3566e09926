#include "kernel/kprocess.h"

#include "emulation/cpu/common/cpu.h"
#include "emulation/softmmu/soft_mmu.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/ksystem.h"
#include "kernel/kthread.h"
#include "util/zembrelcondition.h"

KProcess::KProcess(U32 id)
    : id(id),
      processGroup(id),
      sessionId(id),
      exitOrExecCond(std::make_shared<ZembrelCondition>(BString::copy("KProcess::exitOrExecCond"))),
      threadRemovedCondition(
          std::make_shared<ZembrelCondition>(BString::copy("KProcess::threadRemovedCondition"))),
      alarmTimer(std::make_unique<KProcessTimer>()) {}

KProcess::~KProcess() = default;

void KProcess::addThread(KThread* thread) {
    std::scoped_lock lock(threadsMutex);
    threads[thread->id] = thread;
}

void KProcess::removeThread(KThread* thread) {
    {
        std::scoped_lock lock(threadsMutex);
        threads.erase(thread->id);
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
    if (std::shared_ptr<KProcess> parent = KSystem::getProcess(parentId)) {
        parent->signal(K_SIGCHLD);
    }
    std::unique_lock<std::mutex> lock(KSystem::processesCond->mutex);
    KSystem::wakeThreadsWaitingOnProcessStateChanged();
}
