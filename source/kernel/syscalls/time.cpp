// Clocks, sleeps, limits and system information.

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "kernel/kerrno.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/kprocess.h"
#include "kernel/ksystem.h"
#include "kernel/kthread.h"
#include "kernel/syscalls/kernelcalls.h"
#include "platform/linux/platform.h"
#include "util/zembrelcondition.h"

namespace {

constexpr U32 K_CLOCK_REALTIME = 0;
constexpr U32 K_CLOCK_MONOTONIC = 1;
constexpr U32 K_CLOCK_PROCESS_CPUTIME_ID = 2;
constexpr U32 K_CLOCK_THREAD_CPUTIME_ID = 3;
constexpr U32 K_CLOCK_MONOTONIC_RAW = 4;
constexpr U32 K_CLOCK_REALTIME_COARSE = 5;
constexpr U32 K_CLOCK_MONOTONIC_COARSE = 6;
constexpr U32 K_CLOCK_BOOTTIME = 7;
constexpr U32 K_CLOCK_TAI = 11;
constexpr U32 K_TIMER_ABSTIME = 1;
constexpr U64 MICROS_PER_SECOND = 1000000;
// times() counts in clock ticks of 1/100 s, the AT_CLKTCK of every program.
constexpr U64 MICROS_PER_TICK = 10000;

std::chrono::steady_clock::time_point& startTime() {
    static std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    return start;
}

// A dynamic CPU clock id: the complement of a process or thread id shifted left by three, the
// per-thread flag and the kind of time in the low bits; id 0 names the caller.
constexpr U32 K_CPU_CLOCK_PER_THREAD = 4;
constexpr U32 K_CPU_CLOCK_KIND_MASK = 3;
constexpr U32 K_CPU_CLOCK_USER_ONLY = 1;  // the virtual clock counts user time alone
constexpr U32 K_CPU_CLOCK_KINDS = 3;      // a kind of 3 is a clock descriptor, none here

// The time a dynamic CPU clock reads: threads only of the caller's process, any process the
// emulator runs (the caller's own thread id naming its process too). False when it names nothing.
bool readCpuClock(KThread* thread, U32 clock, U64& micros) {
    U32 kind = clock & K_CPU_CLOCK_KIND_MASK;
    if (kind >= K_CPU_CLOCK_KINDS) {
        return false;
    }
    U32 id = ~static_cast<U32>(static_cast<S32>(clock) >> 3);
    KCpuTimes times;
    if (clock & K_CPU_CLOCK_PER_THREAD) {
        if (id == 0) {
            times = thread->cpuTimes();
        } else if (!thread->process->threadCpuTimes(id, times)) {
            return false;
        }
    } else if (id == 0 || id == thread->process->id || id == thread->id) {
        times = thread->process->cpuTimes();
    } else if (std::shared_ptr<KProcess> process = KSystem::getProcess(id)) {
        times = process->cpuTimes();
    } else {
        return false;
    }
    micros = kind == K_CPU_CLOCK_USER_ONLY ? times.user : times.total();
    return true;
}

bool isThreadCpuClock(U32 clock) {
    return clock == K_CLOCK_THREAD_CPUTIME_ID ||
           (static_cast<S32>(clock) < 0 && (clock & K_CPU_CLOCK_PER_THREAD));
}

}  // namespace

U64 KSystem::getMicroCounter() {
    if (monotonicSource) {
        return monotonicSource();
    }
    // The start first: a first call that read the time before starting the counter would answer
    // a negative span, which reads as a huge one.
    const std::chrono::steady_clock::time_point start = startTime();
    return static_cast<U64>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
}

U64 KSystem::getSystemTimeAsMicroSeconds() {
    if (wallClockSource) {
        return wallClockSource();
    }
    return static_cast<U64>(std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count());
}

U32 KSystem::getMilliesSinceStart() {
    return static_cast<U32>(getMicroCounter() / 1000);
}

U32 KSystem::getWaitStartMillies() {
    U32 millies = static_cast<U32>((getMicroCounter() + 999) / 1000);
    return millies ? millies : 1;  // 0 means no wait begun
}

void KSystem::startMicroCounter() {
    startTime() = std::chrono::steady_clock::now();
}

bool KSystem::readClock(KThread* thread, U32 clock, U64& micros) {
    switch (clock) {
        case K_CLOCK_REALTIME:
        case K_CLOCK_REALTIME_COARSE:
        case K_CLOCK_TAI:
            micros = getSystemTimeAsMicroSeconds();
            return true;
        case K_CLOCK_MONOTONIC:
        case K_CLOCK_MONOTONIC_RAW:
        case K_CLOCK_MONOTONIC_COARSE:
        case K_CLOCK_BOOTTIME:
            micros = getMicroCounter();
            return true;
        case K_CLOCK_PROCESS_CPUTIME_ID:
            micros = thread->process->cpuTimes().total();
            return true;
        case K_CLOCK_THREAD_CPUTIME_ID:
            micros = thread->cpuTimes().total();
            return true;
        default:
            return static_cast<S32>(clock) < 0 && readCpuClock(thread, clock, micros);
    }
}

S32 KSystem::clock_gettime(KThread* thread, U32 clock, U32 address, bool time64) {
    U64 micros;
    if (!readClock(thread, clock, micros)) {
        return -K_EINVAL;
    }
    return writeTimespec(thread->memory, address, micros, time64);
}

S32 KSystem::clock_getres(KThread* thread, U32 clock, U32 address, bool time64) {
    U64 ignored;
    if (!readClock(thread, clock, ignored)) {
        return -K_EINVAL;
    }
    if (!address) {
        return 0;
    }
    // The clocks advance in steps of one microsecond.
    return writeTimespec(thread->memory, address, 1, time64) < 0 ? -K_EFAULT : 0;
}

S32 KSystem::gettimeofday(KThread* thread, U32 address, U32 timezone) {
    KMemory* memory = thread->memory;
    if (address) {
        if (!memory->canWrite(address, 8)) {
            return -K_EFAULT;
        }
        U64 now = getSystemTimeAsMicroSeconds();
        memory->writed(address, static_cast<U32>(now / MICROS_PER_SECOND));
        memory->writed(address + 4, static_cast<U32>(now % MICROS_PER_SECOND));
    }
    if (timezone) {
        if (!memory->canWrite(timezone, 8)) {
            return -K_EFAULT;
        }
        memory->writed(timezone, 0);
        memory->writed(timezone + 4, 0);
    }
    return 0;
}

U32 KSystem::times(KThread* thread, U32 address) {
    KMemory* memory = thread->memory;
    if (address) {
        if (!memory->canWrite(address, 16)) {
            return static_cast<U32>(-K_EFAULT);
        }
        KCpuTimes used = thread->process->cpuTimes();
        memory->writed(address, static_cast<U32>(used.user / MICROS_PER_TICK));
        memory->writed(address + 4, static_cast<U32>(used.system / MICROS_PER_TICK));
        memory->writed(address + 8, 0);
        memory->writed(address + 12, 0);
    }
    return static_cast<U32>(getMicroCounter() / MICROS_PER_TICK);
}

S32 KSystem::sysinfo(KThread* thread, U32 address) {
    KMemory* memory = thread->memory;
    if (!memory->canWrite(address, 64)) {
        return -K_EFAULT;
    }
    const U32 words[] = {getMilliesSinceStart() / 1000, 0, 0, 0, 0x40000, 0x30000, 0, 0, 0, 0};
    for (U32 i = 0; i < 10; i++) {
        memory->writed(address + 4 * i, words[i]);
    }
    memory->writew(address + 40, static_cast<U16>(getProcessCount()));
    memory->writew(address + 42, 0);
    memory->writed(address + 44, 0);
    memory->writed(address + 48, 0);
    memory->writed(address + 52, 4096);
    return 0;
}

S32 KSystem::uname(KThread* thread, U32 address) {
    constexpr U32 FIELD = 65;
    KMemory* memory = thread->memory;
    if (!memory->canWrite(address, FIELD * 6)) {
        return -K_EFAULT;
    }
    bool smp = cpuAffinityCountForApp != 1 && std::thread::hardware_concurrency() > 1;
    const char* fields[] = {"Linux", "Zembrel", "5.15.10-20-generic", smp ? "SMP Zembrel" : "Zembrel",
                            "i686", "(none)"};
    for (U32 i = 0; i < 6; i++) {
        memory->memset(address + FIELD * i, 0, FIELD);
        memory->strcpy(address + FIELD * i, fields[i]);
    }
    return 0;
}

namespace {

// The 32-bit record saturates at RLIM_INFINITY's 32-bit form, as Linux's compat call does.
U32 clampLimit(U64 value) {
    return value > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<U32>(value);
}

// What the 32-bit call has always answered for three limits while they keep the system's value.
bool legacyLimit(U32 resource, U32& value) {
    switch (resource) {
    case 4:  // CORE
        value = 0x400000;
        return true;
    case 6:  // NPROC
        value = 0x4000000;
        return true;
    case 9:  // AS
        value = 0xFFFF0000;
        return true;
    default:
        return false;
    }
}

// The target of prlimit64: the calling process for pid 0 or its own id, else the one named.
std::shared_ptr<KProcess> limitTarget(KThread* thread, U32 pid) {
    return pid == 0 || pid == thread->process->id ? thread->process : KSystem::getProcess(pid);
}

}  // namespace

S32 KSystem::ugetrlimit(KThread* thread, U32 resource, U32 address) {
    if (resource >= K_RLIMIT_COUNT) {
        return -K_EINVAL;
    }
    KResourceLimit limit = thread->process->getResourceLimit(resource);
    U32 current = clampLimit(limit.current);
    U32 maximum = clampLimit(limit.maximum);
    U32 legacy;
    if (limit == KProcess::defaultResourceLimit(resource) && legacyLimit(resource, legacy)) {
        current = maximum = legacy;
    }
    thread->memory->writed(address, current);
    thread->memory->writed(address + 4, maximum);
    return 0;
}

S32 KSystem::setrlimit(KThread* thread, U32 resource, U32 address) {
    if (resource >= K_RLIMIT_COUNT) {
        return -K_EINVAL;
    }
    // The 32-bit record's all-ones value means no limit.
    auto widen = [](U32 value) { return value == 0xFFFFFFFF ? K_RLIM_INFINITY : U64{value}; };
    KResourceLimit limit = {widen(thread->memory->readd(address)), widen(thread->memory->readd(address + 4))};
    return thread->process->setResourceLimit(resource, limit);
}

S32 KSystem::prlimit64(KThread* thread, U32 pid, U32 resource, U32 newLimit, U32 oldLimit) {
    std::shared_ptr<KProcess> target = limitTarget(thread, pid);
    if (!target) {
        return -K_ESRCH;
    }
    if (resource >= K_RLIMIT_COUNT) {
        return -K_EINVAL;
    }
    KMemory* memory = thread->memory;
    KResourceLimit wanted = {};
    if (newLimit) {
        wanted = {memory->readq(newLimit), memory->readq(newLimit + 8)};
    }
    KResourceLimit old = target->getResourceLimit(resource);
    if (newLimit) {
        if (S32 error = target->setResourceLimit(resource, wanted)) {
            return error;
        }
    }
    if (oldLimit) {
        memory->writeq(oldLimit, old.current);
        memory->writeq(oldLimit + 8, old.maximum);
    }
    return 0;
}

S32 writeTimespec(KMemory* memory, U32 address, U64 micros, bool time64) {
    U32 size = time64 ? 16 : 8;
    if (!memory->canWrite(address, size)) {
        return -K_EFAULT;
    }
    U64 seconds = micros / MICROS_PER_SECOND;
    U32 nanos = static_cast<U32>(micros % MICROS_PER_SECOND) * 1000;
    if (time64) {
        memory->writeq(address, seconds);
        memory->writed(address + 8, nanos);
        memory->writed(address + 12, 0);
    } else {
        memory->writed(address, static_cast<U32>(seconds));
        memory->writed(address + 4, nanos);
    }
    return 0;
}

namespace {

// A guest timespec's whole seconds and nanoseconds: EFAULT when it cannot be read, EINVAL when
// negative or its fraction is not below a second.
S32 readTimespecParts(KMemory* memory, U32 address, bool time64, U64& whole, U32& nanos) {
    U32 size = time64 ? 12 : 8;
    if (!memory->canRead(address, size)) {
        return -K_EFAULT;
    }
    S64 seconds = time64 ? static_cast<S64>(memory->readq(address)) : static_cast<S32>(memory->readd(address));
    nanos = memory->readd(address + (time64 ? 8 : 4));
    if (seconds < 0 || nanos >= 1000000000) {
        return -K_EINVAL;
    }
    whole = static_cast<U64>(seconds);
    return 0;
}

}  // namespace

S32 readTimespec(KMemory* memory, U32 address, bool time64, U64& micros) {
    U64 whole;
    U32 nanos;
    if (S32 error = readTimespecParts(memory, address, time64, whole, nanos)) {
        return error;
    }
    // Rounded up so that a sleep is never shorter than asked; saturated far in the future.
    micros = whole > (~U64{0} / MICROS_PER_SECOND) - 1 ? ~U64{0} : whole * MICROS_PER_SECOND + (nanos + 999) / 1000;
    return 0;
}

U64 monotonicDeadline(U64 clockNow, U64 clockTarget) {
    U64 now = KSystem::getMicroCounter();
    if (clockTarget <= clockNow) {
        return now;
    }
    U64 left = clockTarget - clockNow;
    return saturatingAdd(now, left);
}

namespace {

// A guest timespec in nanoseconds, saturated far in the future.
S32 readTimespecNanos(KMemory* memory, U32 address, bool time64, U64& nanos) {
    U64 whole;
    U32 fraction;
    if (S32 error = readTimespecParts(memory, address, time64, whole, fraction)) {
        return error;
    }
    nanos = whole >= ~U64{0} / 1000000000 ? ~U64{0} : whole * 1000000000 + fraction;
    return 0;
}

// Rounded up, so that a sleep is never shorter than asked.
U64 nanosToMicros(U64 nanos) {
    return nanos / 1000 + (nanos % 1000 != 0);
}

}  // namespace

S32 KThread::clockNanoSleep(U32 clock, U32 flags, U64 nanos, U32 remainAddress, bool time64) {
    U64 requested = nanosToMicros(nanos);
    U64 clockNow;
    if (isThreadCpuClock(clock) || !KSystem::readClock(this, clock, clockNow)) {
        return -K_EINVAL;
    }
    bool absolute = flags & K_TIMER_ABSTIME;
    if (!sleepStartTime) {
        sleepStartTime = KSystem::getWaitStartMillies();
        sleepHandlerReturned = false;
    }
    U64 started = static_cast<U64>(sleepStartTime) * 1000;
    U64 firstDeadline = saturatingAdd(started, requested);
    if (sleepHandlerReturned) {
        // Issued again after the handler of the signal that cut it short: Linux answers EINTR
        // with what was left, whatever SA_RESTART says.
        sleepStartTime = 0;
        sleepHandlerReturned = false;
        if (remainAddress && !absolute) {
            U64 now = KSystem::getMicroCounter();
            if (writeTimespec(memory, remainAddress, firstDeadline > now ? firstDeadline - now : 0, time64) < 0) {
                return -K_EFAULT;
            }
        }
        return -K_EINTR;
    }
    // An absolute sleep reissued after a dropped signal aims at the same time again.
    U64 deadline = absolute ? monotonicDeadline(clockNow, requested) : firstDeadline;
    S32 result = sleepUntil(deadline);
    if (result == K_WAIT_INTERRUPTED) {
        return result;  // the start stays for the reissued call
    }
    sleepStartTime = 0;
    return 0;
}

S32 KThread::nanoSleep(U64 nanos, U32 remainAddress) {
    return clockNanoSleep(K_CLOCK_MONOTONIC, 0, nanos, remainAddress);
}

void KThread::recordHostThread() {
    Platform::currentThreadCpuClock(hostCpuClock, hostThreadId);
    hostThreadRecorded.store(true, std::memory_order_release);
}

KCpuTimes KThread::cpuTimes() const {
    if (KSystem::cpuTimesSource) {
        return KSystem::cpuTimesSource(this);
    }
    KCpuTimes times;
    if (hostThreadRecorded.load(std::memory_order_acquire)) {
        Platform::threadCpuTimes(hostCpuClock, hostThreadId, times.user, times.system);
    }
    return times;
}

S32 syscall_clock_nanosleep(KThread* thread, U32 clock, U32 flags, U32 request, U32 remain, bool time64) {
    U64 nanos;
    S32 result = readTimespecNanos(thread->memory, request, time64, nanos);
    if (result < 0) {
        return result;
    }
    return thread->clockNanoSleep(clock, flags, nanos, remain, time64);
}

S32 syscall_nanosleep(KThread* thread, U32 request, U32 remain) {
    U64 nanos;
    S32 result = readTimespecNanos(thread->memory, request, false, nanos);
    if (result < 0) {
        return result;
    }
    return thread->nanoSleep(nanos, remain);
}

U32 syscall_time(KThread* thread, U32 address) {
    U32 seconds = static_cast<U32>(KSystem::getSystemTimeAsMicroSeconds() / MICROS_PER_SECOND);
    if (address) {
        if (!thread->memory->canWrite(address, 4)) {
            return static_cast<U32>(-K_EFAULT);
        }
        thread->memory->writed(address, seconds);
    }
    return seconds;
}

S32 syscall_getrandom(KThread* thread, U32 buffer, U32 length, U32 flags) {
    if (flags & ~7u) {
        return -K_EINVAL;
    }
    length = std::min<U32>(length, 33554431);  // Linux's cap on one call
    if (!thread->memory->canWrite(buffer, length)) {
        return -K_EFAULT;
    }
    U8 block[256];
    U32 done = 0;
    while (done < length) {
        U32 chunk = std::min<U32>(length - done, sizeof(block));
        if (!fillRandom(block, chunk)) {
            return done ? static_cast<S32>(done) : -K_EIO;
        }
        thread->memory->memcpy(buffer + done, block, chunk);
        done += chunk;
    }
    return static_cast<S32>(done);
}

bool fillRandom(void* buffer, U32 length) {
    U8* bytes = static_cast<U8*>(buffer);
    U32 done = 0;
    while (done < length) {
        ssize_t got = ::getrandom(bytes + done, length - done, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<U32>(got);
    }
    return true;
}
