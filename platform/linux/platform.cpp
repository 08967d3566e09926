/*
 * Answers the emulator's questions to a Linux host: time, processor usage, page sizes, raw memory,
 * folders and pixel formats. The microsecond counter is the wall clock less a base held in one
 * shared atomic, so the base has to be stored first. A thread's usage takes two steps: the thread
 * itself fetches its clock and id, and any thread may later turn that pair into user and system
 * time. Memory is likewise reserved without access first and opened page by page afterwards.
 */
#include "platform/linux/platform.h"

#include <SDL.h>
#include <dirent.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "kernel/ksystem.h"
#include "util/bfile.h"
#include "util/log.h"

namespace {

// Written once at start-up, before guest threads exist.
std::atomic<U64> counterStart{0};

U64 timevalMicros(const struct timeval& value) {
    return (U64)value.tv_sec * 1000000ull + (U64)value.tv_usec;
}

// The system time of another thread of this process, from its host statistics in clock ticks.
U64 otherThreadSystemMicros(S32 threadId) {
    BReadFile file;
    BString path = BString::copy("/proc/self/task/");
    path += (int)threadId;
    path += "/stat";
    if (!file.open(path)) {
        return 0;
    }
    // The search runs from the end because the name itself may contain a closing parenthesis; only
    // the last one surely ends it.
    BString stat = file.readAll();
    // The name in parentheses may hold spaces; the fields after it start with the state (third).
    const char* fields = strrchr(stat.c_str(), ')');
    if (!fields) {
        return 0;
    }
    unsigned long long userTicks = 0, systemTicks = 0;
    // The skipped items are fields 3 to 13, which leaves user and system ticks as fields 14 and
    // 15. Suppressed conversions do not count in the result, hence the check for 2.
    if (sscanf(fields + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &userTicks, &systemTicks) != 2) {
        return 0;
    }
    long ticksPerSecond = sysconf(_SC_CLK_TCK);
    // With 100 ticks per second, 7 ticks become 70000 microseconds.
    return ticksPerSecond > 0 ? (U64)systemTicks * 1000000ull / (U64)ticksPerSecond : 0;
}

U32 hostPageGranularity() {
    // A host page of 16384 bytes gives 4, one of 4096 gives 1.
    static const U32 granularity = Platform::granularityForPageSize(sysconf(_SC_PAGESIZE));
    return granularity;
}

} // namespace

void Platform::init() {
}

U64 Platform::getSystemTimeAsMicroSeconds() {
    struct timeval now;
    gettimeofday(&now, nullptr);
    return (U64)now.tv_sec * 1000000ull + (U64)now.tv_usec;
}

void Platform::startMicroCounter() {
    counterStart.store(getSystemTimeAsMicroSeconds());
}

U64 Platform::getMicroCounter() {
    // Until startMicroCounter has run the base is zero, and the result is the whole time since the
    // epoch.
    return getSystemTimeAsMicroSeconds() - counterStart.load();
}

U32 Platform::nanoSleep(U64 nanoseconds) {
    U64 seconds, remainder;
    // nanosleep rejects a nanosecond part of a full second or more, so 2500000000 goes in as 2
    // seconds and 500000000 nanoseconds.
    splitNanoseconds(nanoseconds, seconds, remainder);
    struct timespec request = {(time_t)seconds, (long)remainder};
    nanosleep(&request, nullptr);
    return 0;
}

U32 Platform::getCpuCount() {
    return (U32)SDL_GetCPUCount();
}

void Platform::currentThreadCpuClock(S32& clock, S32& threadId) {
    clockid_t id;
    if (pthread_getcpuclockid(pthread_self(), &id) != 0) {
        id = CLOCK_THREAD_CPUTIME_ID;
    }
    clock = (S32)id;
    threadId = (S32)gettid();
}

void Platform::threadCpuTimes(S32 clock, S32 threadId, U64& user, U64& system) {
    user = system = 0;
    // RUSAGE_THREAD reports on the calling thread alone, so any other thread has to be measured
    // through its clock below.
    if (threadId == (S32)gettid()) {
        struct rusage usage;
        if (getrusage(RUSAGE_THREAD, &usage) == 0) {
            user = timevalMicros(usage.ru_utime);
            system = timevalMicros(usage.ru_stime);
        }
        return;
    }
    struct timespec used;
    if (clock_gettime((clockid_t)clock, &used) != 0) {
        return;
    }
    U64 total = (U64)used.tv_sec * 1000000ull + (U64)used.tv_nsec / 1000;
    // The tick count can run ahead of the precise total. Without the cap the unsigned subtraction
    // below would wrap: a total of 8000 against one 10000 microsecond tick gives system 8000 and
    // user 0.
    system = std::min(total, otherThreadSystemMicros(threadId));
    user = total - system;
}

void Platform::setCurrentThreadPriorityHigh() {
    MacPlatormSetThreadPriority();
}

void Platform::setCpuAffinityForThread(KThread* thread, U32 count) {
    (void)thread;
    (void)count;
    if (KSystem::cpuAffinityCountForApp == 0 || getCpuCount() < 2) {
        return;
    }
    // The affinity tag that groups pinned threads into one set is a mobile-host policy; this host
    // has no such grouping, so the scheduler keeps its own placement.
}

U32 Platform::getPageAllocationGranularity() {
    return hostPageGranularity();
}

U32 Platform::getPagePermissionGranularity() {
    return hostPageGranularity();
}

void* Platform::reserveNativeMemory64k(U32 count) {
    U32 length = count * 65536u;
    // PROT_NONE claims address space only; touching a page faults until commitNativeMemoryPage has
    // opened it. A count of 16 reserves 1 MiB.
    void* p = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANON, -1, 0);
    if (p == MAP_FAILED) {
        kpanic_fmt("reserveNativeMemory64k: failed to commit memory : %s", strerror(errno));
    }
    return p;
}

int Platform::commitNativeMemoryPage(void* address) {
    // Returns 0 on success and -1 on failure, as mprotect does, which also requires the address to
    // lie on a host page boundary.
    return mprotect(address, 4096, PROT_READ | PROT_WRITE);
}

void Platform::releaseNativeMemory(void* address, U64 length) {
    munmap(address, length);
}

bool Platform::listNodes(const BString& path, std::vector<ListNodeResult>& results) {
    DIR* dir = opendir(path.c_str());
    if (!dir) {
        return false;
    }
    while (struct dirent* entry = readdir(dir)) {
        if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, "..")) {
            continue;
        }
        results.push_back(ListNodeResult{BString::copy(entry->d_name), entry->d_type == DT_DIR});
    }
    closedir(dir);
    return true;
}

int Platform::nativeSocketPair(int fds[2]) {
    return socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0 ? 0 : -1;
}

BString Platform::procStat() {
    BReadFile file;
    if (!file.open(BString::copy("/proc/stat"))) {
        return BString();
    }
    return file.readAll();
}

BString Platform::getResourceFilePath(const BString& name) {
    return MacPlatformGetResourcePath(name);
}

void MacPlatormSetThreadPriority() {
}

BString MacPlatformGetResourcePath(const BString& name) {
    return name;
}

void callOpenGL(CPU* cpu, U32 value) {
    (void)cpu;
    (void)value;
}

S32 getPixelFormats(tagPixelFormat* formats, S32 capacity) {
    // Formats are numbered from 1 and slot 0 stays zeroed, so two formats need room for three
    // entries. With less room nothing is written.
    if (!formats || capacity < 3) {
        return 0;
    }
    memset(formats, 0, sizeof(tagPixelFormat) * (size_t)capacity);
    for (int i = 1; i <= 2; i++) {
        tagPixelFormat& f = formats[i];
        f.nSize = 40;
        f.nVersion = 1;
        f.iPixelType = 0;
        f.cColorBits = 32;
        f.cRedBits = 8;
        f.cGreenBits = 8;
        f.cBlueBits = 8;
        f.cDepthBits = 24;
        f.cStencilBits = 8;
    }
    // Draw to window, OpenGL, double buffer; the first also generic.
    formats[1].dwFlags = 0x65;
    // 0x25 is the first format's 0x65 without the generic bit, 0x40.
    formats[2].dwFlags = 0x25;
    return 2;
}
