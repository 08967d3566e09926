#ifndef ZEMBREL_KERNEL_KSYSTEM_H
#define ZEMBREL_KERNEL_KSYSTEM_H

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "kernel/kcputimes.h"
#include "util/bfile.h"
#include "util/bhashtable.h"
#include "util/bstring.h"
#include "util/types.h"

class FsFileIdentity;
class KFile;
class KProcess;
class KThread;
class MappedFileCache;
class ZembrelCondition;

// System-wide kernel state: static members only.
//
// Lock order: processPublicationMutex, then processesCond's mutex, then a process's threadsMutex.
class KSystem {
public:
    // Resets the state for a run: ids restart at 10 and the process table is emptied.
    static void init();
    // Ends the run on the main thread after its loop: ends every guest thread and waits for it
    // to leave its process, empties the process table, abandons pending mapped-file
    // retirements, then shuts down the file tree, the decoded-op cache, the address-space
    // layer, the X server, the RAM pool and the host socket thread. threadsEnded, when given, runs once no
    // guest thread is left and before anything is released: the caller frees the thread
    // objects it owns there, as they still use their process's memory.
    static void destroy(const std::function<void()>& threadsEnded = nullptr);

    // The process table. processes is guarded by processesCond's mutex; publication and erasure
    // also hold processPublicationMutex first.
    static BHashTable<U32, std::shared_ptr<KProcess>> processes;
    static std::recursive_mutex processPublicationMutex;
    static const std::shared_ptr<ZembrelCondition> processesCond;
    inline static std::atomic<bool> shutingDown{false};
    inline static U32 cpuAffinityCountForApp = 0;
    // The X server's part in the end of a process or of its program (exec), and in the end of
    // the run; installed by the server's start-up, null without one.
    inline static void (*xserverProcessExit)(U32 pid) = nullptr;
    inline static void (*xserverShutdown)() = nullptr;
    // Major version of the Windows layer the guest runs, read at start-up; 0 for none. Below 7,
    // mmap searches for room from 3 GiB up.
    inline static U32 wineMajorVersion = 0;

    // Processes and threads draw their ids from one counter that starts at 10.
    static U32 getNextThreadId();
    static U32 getProcessCount();
    static void publishPreparedProcess(U32 pid, const std::shared_ptr<KProcess>& process);
    static std::shared_ptr<KProcess> getProcess(U32 pid);
    static void eraseProcess(U32 pid);
    // The thread with that id in any process, or null. The reference keeps the thread object
    // alive after the table locks are released, even when the thread ends meanwhile. Takes
    // processesCond's mutex and, after letting it go, the thread-table locks.
    static std::shared_ptr<KThread> getThreadById(U32 tid);
    // Logs every process ("process <pid> [TERMINATED ]<command line>") and where each of its
    // threads is: the condition it waits on, or its module address and guest stack walk. For
    // looking at a stuck emulator (the host's Scroll Lock key).
    static void printStacks();
    // Signals by id: 0 or a negative errno.
    static S32 kill(S32 pid, U32 signal);
    static S32 tgkill(U32 tgid, U32 tid, U32 signal);
    // Process groups and sessions are their own ids, apart from the group id of getgid.
    static S32 setpgid(U32 pid, S32 pgid);
    static S32 getpgid(U32 pid);
    static S32 getsid(U32 pid);
    static S32 setsid();
    // Wakes every waiter on processesCond; the caller holds its mutex.
    static void wakeThreadsWaitingOnProcessStateChanged();
    // waitpid and wait4 (syscalls/wait.cpp): reports and reaps an ended child, or reports a
    // ptrace stop or a traced process's end to its tracer. An id, 0 (WNOHANG), or an errno.
    static S32 waitpid(KThread* thread, S32 pid, U32 statusAddress, U32 options);

    // The kernel clocks. The monotonic source is a steady host clock; tests replace either
    // source to move time by hand.
    static U64 getMicroCounter();
    static U64 getSystemTimeAsMicroSeconds();
    static U32 getMilliesSinceStart();
    // The start of a timed wait in milliseconds, rounded up: a deadline counted from it never
    // comes before the asked-for span has passed, as Linux never ends a wait early.
    static U32 getWaitStartMillies();
    static void startMicroCounter();
    inline static std::function<U64()> monotonicSource;  // microseconds, never goes back
    inline static std::function<U64()> wallClockSource;  // microseconds since the epoch
    // Replaces the host's processor-time figures of threads in tests.
    inline static std::function<KCpuTimes(const KThread*)> cpuTimesSource;

    // Clocks, limits and system information. Each writes its guest record and returns 0 or a
    // negative errno.
    static S32 clock_gettime(KThread* thread, U32 clock, U32 address, bool time64);
    static S32 clock_getres(KThread* thread, U32 clock, U32 address, bool time64);
    static S32 gettimeofday(KThread* thread, U32 address, U32 timezone);
    static U32 times(KThread* thread, U32 address);
    static S32 sysinfo(KThread* thread, U32 address);
    static S32 uname(KThread* thread, U32 address);
    static S32 ugetrlimit(KThread* thread, U32 resource, U32 address);
    static S32 setrlimit(KThread* thread, U32 resource, U32 address);
    static S32 prlimit64(KThread* thread, U32 pid, U32 resource, U32 newLimit, U32 oldLimit);
    // The current time of a clock in microseconds; false for an unknown clock id.
    static bool readClock(KThread* thread, U32 clock, U64& micros);
    // The "-log" file; open only when that start-up option named a path. Written only under the
    // log mutex. Defined inline here so the foundation library links without the kernel's.
    inline static BWriteFile logFile;
    // 0: the emulator runs with a host window; 1: started with "-novideo". Set once at start-up.
    inline static U32 videoOption = 0;

    // Switches copied from the start-up options before the first guest thread runs; plain
    // values read afterwards; soundEnabled is atomic as the host audio threads read it too.
    inline static std::atomic<bool> soundEnabled{true};  // off with "-nosound"
    inline static U32 pentiumLevel = 4;                  // "-p2", "-p3"
    inline static U32 skipFrameFPS = 0;
    inline static U32 pollRate = 0;
    inline static BString openglLib;
    inline static bool ttyPrepend = false;
    inline static bool disableHideCursor = false;
    inline static bool forceRelativeMouse = false;
    inline static bool cacheReads = false;
    inline static bool disableWasmJitForWrittenCode = false;
    inline static BString title;  // the window title; empty shows the version and guest memory
    // The emulator's own folder with its trailing separator, empty for a bare program name.
    inline static BString exePath;
    // The marker file the host screen writes when the window is first shown; empty for none.
    inline static BString showWindowTimestamp;
    // When set, sees every text written to the terminal device.
    inline static std::function<void(const BString&)> watchTTY;

    // Clock adjustment: emulated time runs at adjustClockFactor percent of host time.
    inline static bool adjustClock = false;
    inline static U32 adjustClockFactor = 100;

    // The file-cache registry (mappedfilecache.cpp). fileCacheMutex guards the weak cache
    // reference of every FsFileIdentity and is never held together with a cache mutex.
    inline static std::recursive_mutex fileCacheMutex;
    static std::shared_ptr<MappedFileCache> getFileCache(const std::shared_ptr<FsFileIdentity>& identity);
    static std::shared_ptr<MappedFileCache> getOrCreateFileCache(const std::shared_ptr<FsFileIdentity>& identity,
                                                                 const BString& name,
                                                                 const std::shared_ptr<KFile>& file,
                                                                 U64 length, bool writable);

    // The Linux i386 stat64 record (kstat.cpp). Times are in milliseconds.
    static void writeStat(KProcess* process, const BString& path, U32 address, bool is64, U64 dev,
                          U64 ino, U32 mode, U64 rdev, S64 size, U32 blksize, U64 blocks,
                          U64 atimeMs, U32 atimeNs, U64 mtimeMs, U32 mtimeNs, U64 ctimeMs,
                          U32 ctimeNs, U32 nlink);

    static U32 emulatedMilliesToHost(U32 millies) {
        if (!adjustClock) {
            return millies;
        }
        if (adjustClockFactor == 0) {
            return 0;
        }
        return millies * 100 / adjustClockFactor;
    }
};

#endif
