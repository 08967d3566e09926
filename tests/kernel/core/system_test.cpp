// The process table, ids, kill and process groups; clocks, limits and system information.

#include <sys/utsname.h>


#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "kernel/ktimer.h"
#include "util/zembrelcondition.h"
#include "kernel/kerrno.h"
#include "tests/kernel/core/corekernel.h"

namespace {


TEST_F(CoreKernel, IdsStartAtTenAndAreNeverReused) {
    EXPECT_EQ(process->id, 10u);
    EXPECT_EQ(thread->id, 11u);
    auto other = makeProcess(process->id);
    EXPECT_EQ(other->id, 12u);
    EXPECT_EQ(KSystem::getProcess(12), other);
    EXPECT_EQ(KSystem::getProcessCount(), 2u);
    KSystem::eraseProcess(12);
    EXPECT_EQ(KSystem::getProcess(12), nullptr);
    EXPECT_EQ(KSystem::getNextThreadId(), 13u);
    EXPECT_EQ(KSystem::getThreadById(11).get(), thread.get());
    EXPECT_EQ(KSystem::getThreadById(99), nullptr);
}

// A thread found by id may end and be freed while the finder still uses it (tgkill, robust-list
// reads): the object stays until the finder lets go of its reference.
TEST_F(CoreKernel, AThreadFoundByIdOutlivesItsEndUntilTheFinderLetsGo) {
    std::unique_ptr<KThread> ending = makeThread(process);
    U32 id = ending->id;
    std::shared_ptr<KThread> found = KSystem::getThreadById(id);
    ASSERT_EQ(found.get(), ending.get());
    process->removeThread(ending.get());
    EXPECT_EQ(KSystem::getThreadById(id), nullptr);
    std::atomic<bool> freed{false};
    std::thread owner([&] {
        ending.reset();
        freed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(freed);
    EXPECT_EQ(found->id, id);
    found.reset();
    owner.join();
    EXPECT_TRUE(freed);
}

// The lookup by thread id finds threads of every process; a process id names no thread. It does
// not hold the table's mutex while it takes thread-table locks (a signal's sender takes them the
// other way round), so a holder of a thread-table lock may look a thread up.
TEST_F(CoreKernel, ThreadLookupFindsThreadsOfEveryProcess) {
    auto other = makeProcess(process->id);
    KThread* second = addThread(other);
    std::scoped_lock held(other->threadsMutex);
    EXPECT_EQ(KSystem::getThreadById(thread->id).get(), thread.get());
    EXPECT_EQ(KSystem::getThreadById(second->id).get(), second);
    EXPECT_EQ(KSystem::getThreadById(other->id), nullptr);
    EXPECT_EQ(KSystem::getThreadById(99), nullptr);
}

// The stack log names each process and tells a waiting thread by its condition from a running one
// (whose guest stack is walked as far as memory allows).
TEST_F(CoreKernel, PrintStacksListsProcessesAndTheirThreads) {
    KThread* running = addThread(process);
    running->cpu->eip = 0x1234;
    {
        std::scoped_lock lock(thread->waitingCondSync);
        thread->waitingCond = thread->sleepCond;
    }
    testing::internal::CaptureStdout();
    KSystem::printStacks();
    std::string log = testing::internal::GetCapturedStdout();
    {
        std::scoped_lock lock(thread->waitingCondSync);
        thread->waitingCond = nullptr;
    }
    EXPECT_NE(log.find("process A "), std::string::npos) << log;
    EXPECT_NE(log.find("  thread B WAITING KThread::sleepCond\n"), std::string::npos) << log;
    char runningLine[40];
    std::snprintf(runningLine, sizeof(runningLine), "  thread %X RUNNING\n", running->id);
    EXPECT_NE(log.find(runningLine), std::string::npos) << log;
    EXPECT_NE(log.find("    0x00000000 Unknown\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("TERMINATED"), std::string::npos) << log;
}

TEST_F(CoreKernel, KillChecksTargetsAndSignals) {
    auto other = makeProcess(process->id);
    addThread(other);
    EXPECT_EQ(call(37, 99999, 0), -K_ESRCH);
    EXPECT_EQ(call(37, other->id, 0), 0);
    EXPECT_EQ(call(37, other->id, 65), -K_EINVAL);
    EXPECT_EQ(call(37, other->id, 10), 0);
    EXPECT_EQ(threads[0]->pendingSignals, signalBit(10));
    // A negative pid names a process group.
    EXPECT_EQ(call(37, static_cast<U32>(-static_cast<S32>(other->processGroup)), 12), 0);
    EXPECT_EQ(threads[0]->pendingSignals, signalBit(10) | signalBit(12));
    EXPECT_EQ(call(37, static_cast<U32>(-4242), 12), -K_ESRCH);
}

TEST_F(CoreKernel, KillZeroAndMinusOneFollowGroupsAndSparesTheCaller) {
    auto sameGroup = makeProcess(process->id);
    auto elsewhere = makeProcess(process->id);
    KThread* inGroup = addThread(sameGroup);
    KThread* outside = addThread(elsewhere);
    sameGroup->processGroup = process->processGroup;
    thread->sigMask = ~U64{0};  // the caller's own copy stays pending where we can see it
    EXPECT_EQ(call(37, 0, 12), 0);
    EXPECT_EQ(inGroup->pendingSignals, signalBit(12));
    EXPECT_EQ(outside->pendingSignals, 0u);
    EXPECT_EQ(process->pendingSignals | thread->pendingSignals, signalBit(12));
    thread->pendingSignals = process->pendingSignals = 0;
    EXPECT_EQ(call(37, static_cast<U32>(-1), 14), 0);
    EXPECT_EQ(outside->pendingSignals, signalBit(14));
    EXPECT_EQ(inGroup->pendingSignals, signalBit(12) | signalBit(14));
    EXPECT_EQ(process->pendingSignals | thread->pendingSignals, 0u);
}

TEST_F(CoreKernel, TgkillReachesTheThreadAndChecksItsGroup) {
    KThread* second = addThread(process);
    second->sigMask = signalBit(10);
    EXPECT_EQ(call(270, process->id, second->id, 10), 0);
    EXPECT_EQ(second->pendingSignals, signalBit(10));
    EXPECT_EQ(call(270, process->id + 100, second->id, 10), -K_ESRCH);
    EXPECT_EQ(call(270, process->id, 5000, 10), -K_ESRCH);
    EXPECT_EQ(call(238, second->id, 64), 0);
    EXPECT_EQ(second->pendingSignals, signalBit(10) | signalBit(64));
}

TEST_F(CoreKernel, ProcessGroupsAndSessionsAreApartFromTheGroupId) {
    process->gid = 1000;
    auto child = makeProcess(process->id);
    child->processGroup = process->id;
    child->sessionId = process->id;
    EXPECT_EQ(call(65), static_cast<S32>(process->id));  // getpgrp
    EXPECT_EQ(call(47), 1000);                            // getgid
    EXPECT_EQ(call(66), -K_EPERM);                           // a group leader cannot setsid
    EXPECT_EQ(call(57, child->id, 0), 0);                 // setpgid(child, 0): its own group
    EXPECT_EQ(call(132, child->id), static_cast<S32>(child->id));
    EXPECT_EQ(child->gid, 0u);
    EXPECT_EQ(call(57, child->id, static_cast<U32>(-5)), -K_EINVAL);
    EXPECT_EQ(call(132, 4242), -K_ESRCH);
    EXPECT_EQ(call(147, 0), static_cast<S32>(process->sessionId));
}

TEST_F(CoreKernel, ClockGettimeAnswersEveryClockAndRejectsUnknownIds) {
    U64 mono = 5'000'001;
    KSystem::monotonicSource = [&mono] { return mono; };
    KSystem::wallClockSource = [] { return U64{1'700'000'000'123'456}; };
    struct Case {
        U32 clock;
        S32 result;
    };
    const Case cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0},
                          {8, -K_EINVAL}, {9, -K_EINVAL}, {10, -K_EINVAL}, {11, 0}, {12, -K_EINVAL}, {0x80000000, -K_EINVAL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clock);
        EXPECT_EQ(call(265, c.clock, DATA), c.result);
        EXPECT_EQ(call(403, c.clock, DATA + 16), c.result);
        EXPECT_EQ(call(266, c.clock, DATA + 32), c.result);
    }
    call(265, 0, DATA);
    EXPECT_EQ(memory->readd(DATA), 1'700'000'000u);
    EXPECT_EQ(memory->readd(DATA + 4), 123'456'000u);
    call(403, 1, DATA + 16);
    EXPECT_EQ(memory->readq(DATA + 16), 5u);
    EXPECT_EQ(memory->readd(DATA + 24), 1000u);
    call(78, DATA + 40, 0);  // gettimeofday
    EXPECT_EQ(memory->readd(DATA + 44), 123'456u);
}

// Dynamic CPU clock ids: ~id << 3, the per-thread flag 4, the kind in the low bits (0 user and
// system, 1 user alone, 2 scheduled time, 3 a clock descriptor).
TEST_F(CoreKernel, CpuClockIdsNameThreadsOfTheCallerAndAnyProcess) {
    KThread* sibling = addThread(process);
    std::shared_ptr<KProcess> other = makeProcess(process->id);
    KThread* otherThread = addThread(other);
    KSystem::cpuTimesSource = [&](const KThread* each) {
        if (each == thread.get()) {
            return KCpuTimes{1'000'000, 250'000};
        }
        return each == sibling ? KCpuTimes{2'000'000, 0} : KCpuTimes{7'000'000, 0};
    };
    auto cpuClock = [](U32 id, U32 low) { return (~id << 3) | low; };
    struct Case {
        U32 clock;
        S32 result;
        U64 micros;
    };
    const Case cases[] = {
        {cpuClock(0, 6), 0, 1'250'000},                   // the calling thread
        {cpuClock(thread->id, 6), 0, 1'250'000},
        {cpuClock(sibling->id, 6), 0, 2'000'000},
        {cpuClock(sibling->id, 5), 0, 2'000'000},         // user time alone
        {cpuClock(thread->id, 5), 0, 1'000'000},
        {cpuClock(0, 2), 0, 3'250'000},                   // the calling process
        {cpuClock(process->id, 2), 0, 3'250'000},
        {cpuClock(process->id, 0), 0, 3'250'000},
        {cpuClock(process->id, 1), 0, 3'000'000},
        {cpuClock(other->id, 2), 0, 7'000'000},           // another process
        {cpuClock(otherThread->id, 6), -K_EINVAL, 0},     // a thread of another process
        {cpuClock(process->id, 3), -K_EINVAL, 0},         // a clock descriptor
        {cpuClock(thread->id, 7), -K_EINVAL, 0},
        {cpuClock(999'999, 2), -K_EINVAL, 0},             // nothing of that id
        {cpuClock(999'999, 6), -K_EINVAL, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.clock);
        EXPECT_EQ(call(266, c.clock, DATA + 32), c.result);
        ASSERT_EQ(call(403, c.clock, DATA), c.result);
        if (c.result == 0) {
            EXPECT_EQ(memory->readq(DATA) * 1'000'000 + memory->readd(DATA + 8) / 1000, c.micros);
        }
    }
    // A thread's CPU clock cannot be slept on.
    EXPECT_EQ(call(407, cpuClock(0, 6), 0, DATA + 48, 0), -K_EINVAL);
    EXPECT_EQ(call(407, 3, 0, DATA + 48, 0), -K_EINVAL);
    // No timer descriptor counts a dynamic CPU clock.
    EXPECT_EQ(call(322, cpuClock(0, 2), 0), -K_EINVAL);
}

TEST_F(CoreKernel, MonotonicClockNeverGoesBackOnTheHost) {
    U64 last = 0;
    for (int i = 0; i < 1000; i++) {
        call(403, 1, DATA);
        U64 now = memory->readq(DATA) * 1'000'000 + memory->readd(DATA + 8) / 1000;
        ASSERT_GE(now, last);
        last = now;
    }
}

TEST_F(CoreKernel, TimesCountsInHundredthsOfASecond) {
    KSystem::monotonicSource = [] { return U64{2'500'000}; };
    KSystem::cpuTimesSource = [](const KThread*) { return KCpuTimes{2'000'000, 500'000}; };
    U32 ticks = static_cast<U32>(call(43, DATA));
    EXPECT_EQ(ticks, 250u);
    EXPECT_EQ(memory->readd(DATA), 200u);     // user
    EXPECT_EQ(memory->readd(DATA + 4), 50u);  // system
}

TEST_F(CoreKernel, UnameAndSysinfoFillTheirRecords) {
    memory->memset(DATA, 0x55, sizeof(struct utsname));
    ASSERT_EQ(call(122, DATA), 0);
    auto field = [this](U32 index) { return std::string(memory->readString(DATA + 65 * index).c_str()); };
    EXPECT_EQ(field(0), "Linux");
    EXPECT_EQ(field(1), "Zembrel");
    EXPECT_EQ(field(2), "5.15.10-20-generic");
    EXPECT_TRUE(field(3) == "SMP Zembrel" || field(3) == "Zembrel");
    EXPECT_EQ(field(4), "i686");
    makeProcess(process->id);
    ASSERT_EQ(call(116, DATA), 0);
    EXPECT_EQ(memory->readd(DATA + 16), 0x40000u);
    EXPECT_EQ(memory->readd(DATA + 20), 0x30000u);
    EXPECT_EQ(memory->readw(DATA + 40), 2u);
    EXPECT_EQ(memory->readd(DATA + 52), 4096u);
}

TEST_F(CoreKernel, EveryResourceLimitAnswers) {
    for (U32 resource = 0; resource < 16; resource++) {
        SCOPED_TRACE(resource);
        EXPECT_EQ(call(191, resource, DATA), 0);
        EXPECT_EQ(call(340, 0, resource, 0, DATA + 16), 0);
        U64 current = memory->readq(DATA + 16);
        U64 maximum = memory->readq(DATA + 24);
        EXPECT_LE(current, maximum);
    }
    EXPECT_EQ(call(191, 16, DATA), -K_EINVAL);
    EXPECT_EQ(call(340, 0, 99, 0, DATA), -K_EINVAL);
    EXPECT_EQ(call(340, 99999, 7, 0, DATA), -K_ESRCH);
    call(340, 0, 7, 0, DATA);
    EXPECT_EQ(memory->readq(DATA), 0x4000u);
    call(191, 9, DATA);
    EXPECT_EQ(memory->readd(DATA), 0xFFFF0000u);
}

// A changed limit is kept and both calls report it; the old record of prlimit64 shows the limit
// before the change. The current value may not pass the maximum, nor the open-file maximum the
// descriptor table's size.
TEST_F(CoreKernel, ResourceLimitsAreKeptAndReported) {
    memory->writeq(DATA + 64, 64);
    memory->writeq(DATA + 72, 128);
    EXPECT_EQ(call(340, 0, 7, DATA + 64, DATA + 80), 0);
    EXPECT_EQ(memory->readq(DATA + 80), 0x4000u);
    EXPECT_EQ(call(191, 7, DATA), 0);
    EXPECT_EQ(memory->readd(DATA), 64u);
    EXPECT_EQ(memory->readd(DATA + 4), 128u);
    struct Case {
        const char* name;
        U32 current, maximum;
        S32 result;
    } cases[] = {
        {"lowered", 16, 100, 0},
        {"current above maximum", 50, 40, -K_EINVAL},
        {"no limit on descriptors", 0xFFFFFFFF, 0xFFFFFFFF, -K_EPERM},
        {"more descriptors than the table holds", 16, 0x4001, -K_EPERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        memory->writed(DATA + 96, c.current);
        memory->writed(DATA + 100, c.maximum);
        EXPECT_EQ(call(75, 7, DATA + 96), c.result);
    }
    EXPECT_EQ(call(340, 0, 7, 0, DATA + 80), 0);
    EXPECT_EQ(memory->readq(DATA + 80), 16u);
    EXPECT_EQ(memory->readq(DATA + 88), 100u);
    // Lowering the maximum is for good: only root may raise it again.
    process->euid = 1000;
    memory->writed(DATA + 96, 16);
    memory->writed(DATA + 100, 200);
    EXPECT_EQ(call(75, 7, DATA + 96), -K_EPERM);
    process->euid = 0;
    EXPECT_EQ(call(75, 7, DATA + 96), 0);
}

TEST_F(CoreKernel, GetrandomFillsTheBufferFromTheHost) {
    memory->memset(DATA, 0, 64);
    EXPECT_EQ(call(355, DATA, 64, 0), 64);
    bool anyNonZero = false;
    for (U32 i = 0; i < 64; i++) {
        anyNonZero |= memory->readb(DATA + i) != 0;
    }
    EXPECT_TRUE(anyNonZero);
    EXPECT_EQ(call(355, DATA, 16, 0x100), -K_EINVAL);
    EXPECT_EQ(call(355, 0x1000, 16, 0), -14);
}

}  // namespace
