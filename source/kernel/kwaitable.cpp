/*
 * Blocks callers on one condition and wakes them together with the object's pollers; waitOnce
 * sleeps a single time, so its caller must retest its own state in a loop.
 */
#include "kernel/kwaitable.h"

#include "kernel/kerrno.h"
#include "kernel/khostwait.h"
#include "kernel/ksystem.h"
#include "kernel/kthread.h"
#include "util/zembrelcondition.h"

KWaitableObject::KWaitableObject(U32 type, const char* conditionName)
    : KObject(type), lockCond(std::make_shared<ZembrelCondition>(BString::copy(conditionName))) {}

U32 KWaitableObject::stat(KProcess* process, U32 address, bool is64) {
    KSystem::writeStat(process, BString::empty, address, is64, 1, 0, 0600, 0, 0, 4096, 0, 0, 0, 0, 0, 0, 0, 1);
    return 0;
}

S32 KWaitableObject::waitOnce(std::unique_lock<std::mutex>& lock) {
    lockCond->wait(lock);
    return wakeUpResult();
}

void KWaitableObject::wake() {
    // Readers and writers share this condition, so waking just one could pick the wrong kind.
    lockCond->signalAll();
    pollWaiters.notify();
}
