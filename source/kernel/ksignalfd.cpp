/*
 * Turns pending signals into signalfd records. A read drains the running thread's pending set and
 * then its process's set, and a blocking read that finds nothing waits on the descriptor's
 * condition and looks again. Descriptors made by create are kept in a shared weak list, through
 * which the code that queues a signal wakes those whose mask holds it. A read takes the condition
 * mutex before a pending-signal mutex, so signalQueued must not be called with a pending-signal
 * mutex held.
 */
#include "kernel/ksignalfd.h"

#include <cstring>
#include <vector>

#include "kernel/kerrno.h"
#include "kernel/kprocess.h"
#include "kernel/kthread.h"
#include "util/zembrelcondition.h"

namespace {

constexpr U32 RECORD_SIZE = 128;
constexpr U32 SIGCHLD = 17;
constexpr U32 SIGIO = 29;
// Until the sender hooks in, a blocked reader looks again this often.
constexpr U32 RECHECK_MILLIES = 10;

std::mutex& liveMutex() {
    static std::mutex mutex;
    return mutex;
}

// Every signal descriptor alive; guarded by liveMutex.
std::vector<std::weak_ptr<KObject>>& live() {
    static std::vector<std::weak_ptr<KObject>> objects;
    return objects;
}

// One signalfd_siginfo record. The sender's ids and the code come from the siginfo the kernel
// recorded for the signal when it was sent.
void writeRecord(U8* record, KProcess* process, U32 signal) {
    memset(record, 0, 84);
    KSigAction action = process->getSigAction(signal);
    const U32* info = action.sigInfo;
    // The siginfo counts only if its first word names this signal; otherwise the record carries
    // the signal number without sender details.
    bool recorded = info[0] == signal;
    auto put = [&](U32 offset, U32 value) { memcpy(record + offset, &value, 4); };
    put(0, signal);
    if (recorded) {
        put(8, info[2]);
        // For SIGIO the same two words hold the band and the descriptor instead of the sender's
        // process and user ids, so they go to other offsets.
        if (signal == SIGIO) {
            put(28, info[3]);
            put(20, info[4]);
        } else {
            put(12, info[3]);
            put(16, info[4]);
        }
        if (signal == SIGCHLD) {
            put(40, info[5]);
        }
    }
}

// Takes the lowest signals of the mask from one pending set into records; the bytes written.
// The caller holds the set's pending-signal mutex.
template <typename PendingSet>
U32 takeSignals(PendingSet& pending, U64 mask, KProcess* process, U8* buffer, U32 len, U32 written) {
    // Callers pass written no greater than len, so the unsigned subtraction cannot wrap. With len
    // 300 two records fit, and the 44 bytes left end the loop.
    for (U32 bit = 0; bit < 32 && len - written >= RECORD_SIZE; bit++) {
        U64 flag = U64{1} << bit;
        if (signalSetLoad(pending) & mask & flag) {
            signalSetRemove(pending, flag);
            writeRecord(buffer + written, process, bit + 1);
            written += RECORD_SIZE;
        }
    }
    return written;
}

}  // namespace

std::shared_ptr<KSignal> KSignal::create() {
    auto created = std::make_shared<KSignal>();
    std::scoped_lock lock(liveMutex());
    // Entries of destroyed descriptors are dropped here, so the list does not grow with each
    // descriptor ever made.
    std::erase_if(live(), [](const auto& entry) { return entry.expired(); });
    live().push_back(created);
    return created;
}

bool KSignal::isReadReady() {
    KThread* thread = KThread::runningThread;
    return thread && (pendingSignalsOf(thread) & mask.load()) != 0;
}

U32 KSignal::readNative(U8* buffer, U32 len) {
    if (len < RECORD_SIZE) {
        return static_cast<U32>(-K_EINVAL);
    }
    KThread* thread = KThread::runningThread;
    if (!thread) {
        return static_cast<U32>(-K_EINVAL);
    }
    std::unique_lock<std::mutex> lock(lockCond->mutex);
    for (;;) {
        U32 written;
        {
            std::scoped_lock threadLock(thread->pendingSignalMutex);
            written = takeSignals(thread->pendingSignals, mask, thread->process.get(), buffer, len, 0);
        }
        {
            std::scoped_lock processLock(thread->process->pendingSignalMutex);
            // Continues after the thread's records, and returns the total of both sets.
            written = takeSignals(thread->process->pendingSignals, mask, thread->process.get(), buffer, len, written);
        }
        if (written) {
            return written;
        }
        if (!blocking) {
            return static_cast<U32>(-K_EAGAIN);
        }
        lockCond->waitWithTimeout(lock, RECHECK_MILLIES);
        if (S32 woken = wakeUpResult()) {
            return static_cast<U32>(woken);
        }
    }
}

void KSignal::signalQueued(U32 signal) {
    std::vector<std::shared_ptr<KObject>> targets;
    {
        std::scoped_lock lock(liveMutex());
        for (const auto& entry : live()) {
            if (auto object = entry.lock()) {
                targets.push_back(std::move(object));
            }
        }
    }
    // The strong references keep the objects alive once liveMutex is released, so no descriptor's
    // mutex is taken under it.
    for (const auto& object : targets) {
        auto* descriptor = static_cast<KSignal*>(object.get());
        if (descriptor->mask.load() & (U64{1} << (signal - 1))) {
            std::scoped_lock lock(descriptor->lockCond->mutex);
            descriptor->wake();
        }
    }
}
