// The one wait engine behind poll, select and epoll, and the poll and select front ends.

#include "kernel/kpoll.h"

#include <algorithm>

#include "kernel/kerrno.h"
#include "kernel/kfiledescriptor.h"
#include "kernel/khostwait.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/kobject.h"
#include "kernel/kprocess.h"
#include "kernel/ksystem.h"
#include "kernel/kthread.h"
#include "kernel/syscalls/kernelcalls.h"
#include "util/zembrelcondition.h"

void KPollWaiters::add(const std::shared_ptr<ZembrelCondition>& pollCondition) {
    std::scoped_lock lock(mutex);
    for (auto it = waiters.begin(); it != waiters.end();) {
        std::shared_ptr<ZembrelCondition> existing = it->lock();
        if (existing == pollCondition) {
            return;
        }
        it = existing ? it + 1 : waiters.erase(it);
    }
    waiters.push_back(pollCondition);
}

void KPollWaiters::remove(const std::shared_ptr<ZembrelCondition>& pollCondition) {
    std::scoped_lock lock(mutex);
    std::erase_if(waiters, [&](const std::weak_ptr<ZembrelCondition>& entry) {
        std::shared_ptr<ZembrelCondition> existing = entry.lock();
        return !existing || existing == pollCondition;
    });
}

size_t KPollWaiters::count() {
    std::scoped_lock lock(mutex);
    return waiters.size();
}

void KPollWaiters::notify() {
    std::vector<std::shared_ptr<ZembrelCondition>> live;
    {
        std::scoped_lock lock(mutex);
        for (const auto& entry : waiters) {
            if (std::shared_ptr<ZembrelCondition> condition = entry.lock()) {
                live.push_back(std::move(condition));
            }
        }
    }
    for (const auto& condition : live) {
        std::scoped_lock lock(condition->mutex);
        condition->signalAll();
    }
}

S32 wakeUpResult() {
    KThread* thread = KThread::runningThread;
    if (!thread) {
        return 0;
    }
    if (thread->terminating.load() & 1) {
        return -K_EINTR;
    }
    std::scoped_lock sync(thread->waitingCondSync);
    if (thread->interrupted) {
        thread->interrupted = 0;
        return K_WAIT_INTERRUPTED;
    }
    return 0;
}

U64 pendingSignalsOf(KThread* thread) {
    U64 pending;
    {
        std::scoped_lock lock(thread->pendingSignalMutex);
        pending = thread->pendingSignals;
    }
    std::scoped_lock lock(thread->process->pendingSignalMutex);
    return pending | thread->process->pendingSignals;
}

namespace {

constexpr U32 UNBOUNDED_TIMEOUT = 0xF0000000;

// The poll condition of the guest thread on this host thread. A guest thread always waits on its
// own host thread, and the wait start time that must survive a restarted call lives in KThread.
const std::shared_ptr<ZembrelCondition>& pollCondition() {
    thread_local std::shared_ptr<ZembrelCondition> condition =
        std::make_shared<ZembrelCondition>(BString::copy("KThread::pollCond"));
    return condition;
}

// Registers the poll condition with every open descriptor of the entries and keeps the objects,
// so that the checks and the unregistration need no descriptor-table lock: a closing thread may
// hold that lock while a socket it destroys wakes this poller.
void registerEntries(KProcess* process, KPollData* entries, U32 count, std::vector<std::shared_ptr<KObject>>& objects,
                     const std::shared_ptr<ZembrelCondition>& condition) {
    objects.assign(count, nullptr);
    {
        std::scoped_lock lock(process->fdsMutex);
        for (U32 i = 0; i < count; i++) {
            entries[i].revents = 0;
            if (entries[i].fd < 0) {
                continue;
            }
            if (KFileDescriptor* descriptor = process->getFileDescriptor_nolock(entries[i].fd)) {
                objects[i] = descriptor->kobject;
            } else {
                entries[i].revents = K_POLLNVAL;
            }
        }
    }
    for (U32 i = 0; i < count; i++) {
        if (objects[i]) {
            objects[i]->waitForEvents(condition, entries[i].events | K_POLLERR);
        }
    }
}

void unregisterEntries(std::vector<std::shared_ptr<KObject>>& objects,
                       const std::shared_ptr<ZembrelCondition>& condition) {
    for (auto& object : objects) {
        if (object) {
            object->waitForEvents(condition, 0);
        }
    }
    objects.clear();
}

S32 checkEntries(KPollData* entries, U32 count, const std::vector<std::shared_ptr<KObject>>& objects) {
    S32 found = 0;
    for (U32 i = 0; i < count; i++) {
        KObject* object = objects[i].get();
        if (!object) {
            continue;
        }
        U32 revents = kreadyEvents(object, entries[i].events);
        entries[i].revents = revents;
        if (revents) {
            found++;
        }
    }
    return found;
}

}  // namespace

U32 kreadyEvents(KObject* object, U32 events) {
    U32 revents = 0;
    if (!object->isOpen()) {
        revents |= K_POLLHUP;
    }
    revents |= object->errorEvents();
    if ((events & K_POLLPRI) && object->isPriorityReadReady()) {
        revents |= K_POLLPRI;
    }
    if ((events & K_POLLIN) && object->isReadReady()) {
        revents |= K_POLLIN;
    }
    if ((events & K_POLLOUT) && object->isWriteReady()) {
        revents |= K_POLLOUT;
    }
    return revents;
}

// Lock order: the descriptor-table lock only while the objects are gathered; then this thread's
// poll-condition mutex from the check into the wait. Objects wake the poller by taking the poll
// condition's mutex inside their own (KPollWaiters), and the checks take no object mutex.
S32 internal_poll(KThread* thread, KPollData* entries, U32 count, U32 timeout) {
    const std::shared_ptr<ZembrelCondition>& condition = pollCondition();
    std::vector<std::shared_ptr<KObject>> objects;
    for (;;) {
        registerEntries(thread->process.get(), entries, count, objects, condition);
        std::unique_lock<std::mutex> lock(condition->mutex);
        S32 found = checkEntries(entries, count, objects);
        if (found > 0) {
            lock.unlock();
            unregisterEntries(objects, condition);
            thread->sleepStartTime = 0;
            return found;
        }
        if (timeout == 0) {
            lock.unlock();
            unregisterEntries(objects, condition);
            return 0;
        }
        if (timeout <= UNBOUNDED_TIMEOUT) {
            U32 now = KSystem::getMilliesSinceStart();
            if (!thread->sleepStartTime) {
                thread->sleepStartTime = KSystem::getWaitStartMillies();
                condition->waitWithTimeout(lock, timeout);
            } else {
                // The start is rounded up and now down: the first look may come before the start.
                U32 elapsed = now > thread->sleepStartTime ? now - thread->sleepStartTime : 0;
                if (elapsed >= timeout) {
                    lock.unlock();
                    unregisterEntries(objects, condition);
                    thread->sleepStartTime = 0;
                    return 0;
                }
                condition->waitWithTimeout(lock, timeout - elapsed);
            }
        } else {
            condition->wait(lock);
        }
        lock.unlock();
        unregisterEntries(objects, condition);
        if (S32 woken = wakeUpResult()) {
            // Linux never restarts poll, select or epoll_wait after a handler ran: the caller
            // sees EINTR (runtimes that raise from their handlers depend on it). A later call
            // starts a new time budget.
            thread->sleepStartTime = 0;
            return woken == K_WAIT_INTERRUPTED ? -K_EINTR : woken;
        }
    }
}

S32 kpoll(KThread* thread, U32 fds, U32 count, U32 timeout) {
    KMemory* memory = thread->memory;
    if (count > static_cast<U32>(K_MAX_FILE_DESCRIPTORS)) {
        return -K_EINVAL;
    }
    if (count && !memory->canWrite(fds, count * 8)) {
        return -K_EFAULT;
    }
    std::vector<KPollData> entries(count);
    for (U32 i = 0; i < count; i++) {
        entries[i].fd = static_cast<S32>(memory->readd(fds + i * 8));
        entries[i].events = memory->readw(fds + i * 8 + 4);
    }
    // A descriptor that is not open is answered at once with POLLNVAL, which the wait engine
    // leaves uncounted (epoll keeps waiting past a closed number): this call does not wait then.
    bool anyClosed = std::ranges::any_of(entries, [thread](const KPollData& entry) {
        return entry.fd >= 0 && !thread->process->getFileDescriptor(entry.fd);
    });
    S32 result = internal_poll(thread, entries.data(), count, anyClosed ? 0 : timeout);
    if (result >= 0) {
        result += static_cast<S32>(std::ranges::count_if(entries, [](const KPollData& entry) {
            return entry.revents == K_POLLNVAL;
        }));
        for (U32 i = 0; i < count; i++) {
            memory->writew(fds + i * 8 + 6, static_cast<U16>(entries[i].revents));
        }
    }
    return result;
}

S32 kselect(KThread* thread, U32 nfds, U32 readfds, U32 writefds, U32 exceptfds, U32 timeout, bool timeIsTimeval,
            U32 sigmask, bool time64) {
    KMemory* memory = thread->memory;
    // Linux refuses more descriptors than a process may have; the sets are read only that far.
    if (static_cast<S32>(nfds) < 0 || nfds > static_cast<U32>(K_MAX_FILE_DESCRIPTORS)) {
        return -K_EINVAL;
    }
    U32 setBytes = (nfds + 7) / 8;
    for (U32 set : {readfds, writefds, exceptfds}) {
        if (set && setBytes && !memory->canWrite(set, setBytes)) {
            return -K_EFAULT;
        }
    }
    // The span is rounded up, never down: Linux does not end the wait before it has passed.
    U64 begun = KSystem::getMicroCounter();
    U64 span = 0;
    U32 limit = 0x7FFFFFFF;
    if (timeout) {
        U64 seconds = memory->readd(timeout);
        U32 fraction = memory->readd(timeout + (time64 ? 8 : 4));
        span = seconds * 1000000 + (timeIsTimeval ? fraction : (static_cast<U64>(fraction) + 999) / 1000);
        limit = static_cast<U32>(std::min<U64>((span + 999) / 1000, 0x7FFFFFFF));
    }
    // Like Linux, the call leaves what was left of the span in the caller's record, however it
    // ended; a record it cannot write is left alone.
    auto reportLeft = [&](S32 result) {
        if (!timeout) {
            return;
        }
        U64 now = KSystem::getMicroCounter();
        U64 left = result == 0 || now >= begun + span ? 0 : begun + span - now;
        if (!timeIsTimeval) {
            writeTimespec(memory, timeout, left, time64);
        } else if (memory->canWrite(timeout, 8)) {
            memory->writed(timeout, static_cast<U32>(left / 1000000));
            memory->writed(timeout + 4, static_cast<U32>(left % 1000000));
        }
    };
    if (nfds == 0 && limit < 20) {
        S32 slept = thread->sleepUntil(begun + span);
        slept = slept == K_WAIT_INTERRUPTED ? -K_EINTR : slept;
        reportLeft(slept);
        return slept;
    }
    std::vector<KPollData> entries;
    for (U32 group = 0; group < setBytes; group++) {
        U8 readBits = readfds ? memory->readb(readfds + group) : 0;
        U8 writeBits = writefds ? memory->readb(writefds + group) : 0;
        U8 exceptBits = exceptfds ? memory->readb(exceptfds + group) : 0;
        for (U32 bit = 0; bit < 8 && group * 8 + bit < nfds; bit++) {
            U32 events = 0;
            if (readBits & (1 << bit)) {
                events |= K_POLLIN;
            }
            if (writeBits & (1 << bit)) {
                events |= K_POLLOUT;
            }
            // As on Linux, the exceptional condition is urgent data; an error or hang-up marks
            // the descriptor readable and writable instead.
            if (exceptBits & (1 << bit)) {
                events |= K_POLLPRI;
            }
            if (events) {
                entries.push_back({static_cast<S32>(group * 8 + bit), events, 0, 0});
            }
        }
    }
    // Unlike poll, which reports POLLNVAL, select refuses a descriptor that is not open.
    for (const KPollData& entry : entries) {
        if (!thread->process->getFileDescriptor(entry.fd)) {
            return -K_EBADF;
        }
    }
    U64 savedMask = thread->sigMask;
    bool maskChanged = false;
    if (sigmask) {
        U32 set = memory->readd(sigmask);
        if (set) {
            thread->sigMask = memory->readd(set);
            maskChanged = true;
        }
    }
    S32 result = internal_poll(thread, entries.data(), static_cast<U32>(entries.size()), limit);
    if (maskChanged) {
        thread->sigMask = savedMask;
    }
    reportLeft(result);
    // A failed or interrupted select leaves the caller's sets as they were.
    if (result < 0) {
        return result;
    }
    for (U32 set : {readfds, writefds, exceptfds}) {
        if (set) {
            memory->memset(set, 0, setBytes);
        }
    }
    if (result <= 0) {
        return result;
    }
    // Like Linux, select counts the bits it sets, not the descriptors.
    S32 counted = 0;
    auto setBit = [&](U32 set, S32 fd) {
        memory->writeb(set + fd / 8, memory->readb(set + fd / 8) | (1 << (fd % 8)));
        counted++;
    };
    for (const KPollData& entry : entries) {
        if ((entry.events & K_POLLIN) && (entry.revents & (K_POLLIN | K_POLLHUP | K_POLLERR))) {
            setBit(readfds, entry.fd);
        }
        if ((entry.events & K_POLLOUT) && (entry.revents & (K_POLLOUT | K_POLLERR))) {
            setBit(writefds, entry.fd);
        }
        if ((entry.events & K_POLLPRI) && (entry.revents & K_POLLPRI)) {
            setBit(exceptfds, entry.fd);
        }
    }
    return counted;
}
