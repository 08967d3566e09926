#ifndef ZEMBREL_KERNEL_KPROCESS_H
#define ZEMBREL_KERNEL_KPROCESS_H

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "emulation/cpu/common/cpukernel.h"
#include "kernel/bheap.h"
#include "kernel/kcputimes.h"
#include "kernel/ktimer.h"
#include "util/bhashtable.h"
#include "util/bstring.h"
#include "util/types.h"

class FsNode;
class KFileDescriptor;
class KFilePageSource;
class KObject;
class KMemory;
class KThread;
class ZembrelCondition;

// One signal's action and the siginfo last recorded for it.
struct KSigAction {
    U32 handler = 0;  // 0 default, 1 ignore, else the guest handler
    U64 mask = 0;
    U32 flags = 0;
    U32 restorer = 0;
    // i386 siginfo prefix: signo, errno, code, then five words whose meaning depends on the code
    // (the fault address first for SIGSEGV).
    U32 sigInfo[10] = {};

    // The guest sigaction record (rt_sigaction's layout: handler, flags, restorer, mask of 4 or
    // 8 bytes); false for another set size, leaving the mask untouched.
    bool readSigAction(KMemory* memory, U32 address, U32 sigsetSize);
    bool writeSigAction(KMemory* memory, U32 address, U32 sigsetSize) const;
};

constexpr U32 K_SIGNAL_COUNT = 64;
constexpr U32 K_SIGQUIT = 3;
constexpr U32 K_SIGILL = 4;
constexpr U32 K_SIGTRAP = 5;
constexpr U32 K_SIGKILL = 9;
constexpr U32 K_SIGUSR1 = 10;
constexpr U32 K_SIGALRM = 14;
constexpr U32 K_SIGCHLD = 17;
constexpr U32 K_SIGCONT = 18;
constexpr U32 K_SIGSTOP = 19;
constexpr U32 K_SIGTSTP = 20;
constexpr U32 K_SIGTTIN = 21;
constexpr U32 K_SIGTTOU = 22;
constexpr U32 K_SIGIO = 29;
constexpr U32 K_SIGVTALRM = 26;
constexpr U32 K_SIGPROF = 27;
constexpr U32 K_SIGXFSZ = 25;
// siginfo codes of sent signals; the C library's thread cancellation trusts only SI_TKILL.
constexpr U32 K_SI_USER = 0;
constexpr U32 K_SI_TKILL = static_cast<U32>(-6);
constexpr U32 K_SA_NOCLDSTOP = 0x1;
constexpr U32 K_SA_SIGINFO = 0x4;
constexpr U32 K_SA_ONSTACK = 0x08000000;
constexpr U32 K_SA_RESTART = 0x10000000;
constexpr U32 K_SA_NODEFER = 0x40000000;
constexpr U32 K_SA_RESETHAND = 0x80000000;
// The bit of a signal in a mask or pending set.
constexpr U64 signalBit(U32 signal) {
    return U64{1} << (signal - 1);
}
constexpr U32 K_SIGSEGV = 11;
constexpr U32 K_SEGV_MAPERR = 1;
constexpr U32 K_SEGV_ACCERR = 2;

// A resource limit as getrlimit and setrlimit carry it.
struct KResourceLimit {
    U64 current;
    U64 maximum;
    bool operator==(const KResourceLimit&) const = default;
};
constexpr U32 K_RLIMIT_COUNT = 16;
constexpr U32 K_RLIMIT_FSIZE = 1;
constexpr U32 K_RLIMIT_NOFILE = 7;
constexpr U64 K_RLIM_INFINITY = ~U64{0};

// One guest process: its address space, its threads and its signal actions.
class KProcess : public std::enable_shared_from_this<KProcess> {
public:
    explicit KProcess(U32 id);
    ~KProcess();
    KProcess(const KProcess&) = delete;
    KProcess& operator=(const KProcess&) = delete;

    void addThread(KThread* thread);
    // Removes the thread and wakes whoever waits for it to be gone.
    void removeThread(KThread* thread);
    U32 getThreadCount();
    KThread* getThreadById(U32 threadId);
    // Calls the function for each live thread until it answers false.
    void iterateThreads(const std::function<bool(KThread* thread)>& function);
    // The processor time of the process: of its live threads and of those that have left.
    KCpuTimes cpuTimes();
    // The processor time of one of its threads; false when it has none of that id.
    bool threadCpuTimes(U32 threadId, KCpuTimes& times);

    // The mapping a FilePage entry names by its index, or null.
    std::shared_ptr<KFilePageSource> getMappedFile(U32 index);
    void setMappedFile(U32 index, std::shared_ptr<KFilePageSource> source);
    BString getModuleName(U32 eip);
    U32 getModuleEip(U32 eip);
    void printMappedFiles();

    // Signals (ksignal.cpp).
    S32 sigaction(U32 signal, U32 action, U32 oldAction, U32 sigsetSize);
    // Sends a signal to the process: to a thread that waits for it in sigtimedwait, else the
    // first thread that does not block it, else it stays pending on the process.
    S32 signal(U32 signal);
    // Marks the signal pending on the process and lets a blocked thread take it at once.
    void signalProcess(U32 signal);
    // SIGIO for signal-driven input: the siginfo carries the code (POLL_IN ...), the band and
    // the descriptor, then signalProcess.
    void signalIO(U32 code, U32 band, U32 fd);

    // Job control (ksignal.cpp). Every signal sent to the process or to one of its threads passes
    // here first, before any lock of the process is taken: SIGCONT resumes a stopped process and
    // drops pending stop signals, and a stop signal drops a pending SIGCONT, as on Linux. Other
    // signals wait, pending, for the continue; SIGKILL alone ends a stopped process.
    void prepareSignal(U32 signal);
    // The default action of SIGSTOP, SIGTSTP, SIGTTIN and SIGTTOU: every thread stops at its next
    // pass (one blocked in a call when the call returns) until SIGCONT, and the parent hears of it
    // (SIGCHLD unless it asked for SA_NOCLDSTOP, and waitpid with WUNTRACED).
    void stopForSignal(U32 signal);
    // Reports a stop to the parent once every thread stands still (KThread::standsStill): run by
    // stopForSignal and by each thread as it stops.
    void announceStopWhenStill();
    // Set while stopped by a signal; changed under KSystem::processesCond's mutex.
    std::atomic<bool> jobStopped{false};
    // What waitpid reports with WUNTRACED and WCONTINUED: the stopping signal and whether the
    // stop or the continue is still unreported. Guarded by KSystem::processesCond's mutex.
    U32 stopSignal = 0;
    bool stopAnnounced = false;
    bool stopUnreported = false;
    bool continueUnreported = false;

    // Lifecycle (kprocess.cpp). Ends every thread but the one given (null: all) and returns
    // when they are gone; the caller holds no lock an ending thread needs.
    void killAllThreads(KThread* except);
    // Ends the process with a wait status (exit code << 8, or the killing signal): marks it
    // terminated, tells every thread to end, sends the parent SIGCHLD. Returns at once.
    void exitgroup(U32 waitStatus);
    // Ends the process as SIGKILL does and returns when its threads are gone, for the host's side
    // (a quit, the system's teardown): its clean-up runs as at any end, so its descriptors close
    // and its shared mappings reach their files.
    void killFromHost();
    // Gives back what an ended process holds apart from its table entry: its alarm, its
    // descriptors, System V attachments, file mappings and program record. Run when the last
    // thread of an ended process is gone; it runs once, later calls do nothing.
    // When done it wakes the waiters on KSystem::processesCond: a parent may wait for it.
    void cleanupProcess();
    std::mutex cleanupMutex;
    std::atomic<bool> cleanedUp{false};  // set once under cleanupMutex, read without it
    // Enters the process into the table and, when the tree has a /proc, /proc/<pid> with a link
    // per open descriptor (kept by the descriptor table from then on); both under the
    // publication lock. The table entry and /proc/<pid> are dropped together when reaped.
    void publish();
    // prctl: PR_SET_NO_NEW_PRIVS is accepted, PR_SET_NAME and PR_GET_NAME set and read the
    // process name, PR_CAPBSET_READ finds every capability; others -EINVAL.
    S32 prctl(U32 option, U32 argument);
    // getrusage: the i386 rusage record of the process (0), its children (negative, all zero)
    // or the calling thread (positive).
    S32 getrusuage(KThread* thread, U32 who, U32 address);

    // Process and thread creation (kprocess_create.cpp): the clone call for threads, fork,
    // vfork and a spawn over a shared address space. The new thread's or child's id, or an errno.
    S32 clone(KThread* thread, U32 flags, U32 newStack, U32 parentTidAddress, U32 tlsAddress,
              U32 childTidAddress);
    // Gives this new, unpublished child the parent's address space (shared or copied) and its
    // descriptors, signal actions, identity and program state.
    void cloneMemoryAndProcess(const std::shared_ptr<KProcess>& parent, bool shareMemory);

    U32 id;
    U32 parentId = 0;
    // The process group and session; kept apart from the group id gid.
    U32 processGroup = 0;
    U32 sessionId = 0;
    std::unique_ptr<KMemory> memory;
    // Signal actions (ksignal.cpp). sigaction replaces them while senders, faults and timers on
    // other threads read them, so every read and change goes through these, under
    // sigActionsMutex, and readers keep copies.
    KSigAction getSigAction(U32 signal);
    U32 getSigHandler(U32 signal);
    // Replaces a signal's handler, mask, flags and restorer, keeping its recorded siginfo.
    void setSigAction(U32 signal, const KSigAction& action);
    // Records the siginfo of a signal being sent or raised.
    void recordSigInfo(U32 signal, const U32 (&info)[10]);
    // The action a delivery runs; with SA_RESETHAND the handler goes back to the default in the
    // same step, so two threads cannot both run a one-shot handler.
    KSigAction takeSigActionForDelivery(U32 signal);
    // exec: handled signals go back to their default, ignored ones stay ignored, as on Linux.
    void resetSigActionsForExec();
    void copySigActions(KProcess& parent);
    // Signals no thread could take; guarded by pendingSignalMutex.
    U64 pendingSignals = 0;
    std::recursive_mutex pendingSignalMutex;
    // Set once under KSystem::processesCond's mutex when the process has ended as a whole.
    std::atomic<bool> terminated{false};
    // The wait status a parent reaps: exit code << 8, or the number of the killing signal.
    std::atomic<U32> exitStatus{0};
    // Signalled (all) when the process exits and when it runs a new program.
    const std::shared_ptr<ZembrelCondition> exitOrExecCond;
    // Signalled (all) whenever a thread leaves the thread table.
    const std::shared_ptr<ZembrelCondition> threadRemovedCondition;
    // SIGALRM of alarm and setitimer; its process reference is set when first armed.
    const std::unique_ptr<KProcessTimer> alarmTimer;
    // The program break; changed only by brk under the address-space lock.
    U32 brkStart = 0;
    U32 brkEnd = 0;
    // The LDT entries of modify_ldt, by index; guarded by ldtMutex.
    std::unordered_map<U32, LdtDescriptor> ldt;
    std::mutex ldtMutex;
    // Set by the CPU core: a 16-bit stack segment was loaded, a segment got a non-zero base.
    bool hasSetStackMask = false;
    bool hasSetSeg[6] = {false, false, false, false, true, true};

    // Resource limits (getrlimit, setrlimit, prlimit64): a new process starts with the system's,
    // a fork's child inherits its parent's, exec keeps them.
    static KResourceLimit defaultResourceLimit(U32 resource);
    KResourceLimit getResourceLimit(U32 resource);
    // 0; -EINVAL for an unknown resource or a current value above the maximum; -EPERM for a
    // raised maximum without root's rights, or descriptors beyond what the table can hold.
    S32 setResourceLimit(U32 resource, KResourceLimit limit);
    void copyResourceLimits(KProcess& parent);
    // The soft RLIMIT_NOFILE: every descriptor the table chooses or a caller names lies below.
    U32 openFileLimit();

    // The descriptor table (its operations live in kfiledescriptor.cpp).
    // Makes and stores a descriptor; a handle below 0 asks for the lowest free one at or above
    // afterHandle and below the open-file limit. Null when there is none (EMFILE).
    std::shared_ptr<KFileDescriptor> allocFileDescriptor(const std::shared_ptr<KObject>& kobject,
                                                         U32 accessFlags, U32 descriptorFlags,
                                                         S32 handle, U32 afterHandle);
    // The same for the callers that only want the new handle: the handle, or -EMFILE.
    S32 allocFileDescriptorHandle(const std::shared_ptr<KObject>& kobject, U32 accessFlags, U32 descriptorFlags);
    // The lowest free handle at or above start and below the open-file limit; -EMFILE when none.
    S32 getNextFileDescriptorHandle(S32 start);
    std::shared_ptr<KFileDescriptor> getFileDescriptor(S32 handle);
    KFileDescriptor* getFileDescriptor_nolock(S32 handle);  // the caller holds fdsMutex
    void clearFdHandle(S32 handle);
    U32 close(S32 handle);
    U32 dup(S32 handle);
    // descriptorFlags go to the new descriptor (dup3's close-on-exec); dup2 passes none.
    U32 dup2(S32 oldHandle, S32 newHandle, U32 descriptorFlags = 0);

    BHashTable<U32, std::shared_ptr<KFileDescriptor>> fds;  // guarded by fdsMutex
    std::recursive_mutex fdsMutex;
    std::shared_ptr<FsNode> procFdNode;  // /proc/<pid>/fd once published; guarded by fdsMutex
    BString name;
    // The working directory: chdir replaces it while other threads resolve paths from it, so it
    // is read and replaced under its own lock (a leaf lock), the reader keeping a copy.
    BString getCurrentDirectory();
    void setCurrentDirectory(const BString& directory);
    U32 umaskMode = 022;
    U32 uid = 0;
    U32 gid = 0;
    U32 euid = 0;
    U32 egid = 0;
    // A child made with CLONE_VM runs on its parent's address space until it execs.
    bool sharesParentMemory = false;
    // The process whose debugger traces one of this process's threads, and that thread; set
    // and cleared by ptrace, read by the tracer's wait for the end of the traced process.
    std::atomic<U32> tracerId{0};
    std::atomic<U32> tracedThreadId{0};

    // Guest blocks the kernel hands out (kprocess_heap.cpp): a block of the process's heap, 0
    // when none could be mapped; its release; a copy of the text with its NUL in a new block of
    // the heap of the thread's process.
    U32 alloc(KThread* thread, U32 length);
    void free(U32 address);
    U32 createString(KThread* thread, const BString& text);
    // Empty for every new process, a fork's child included; emptied again at exec.
    BHeap heap;                       // guarded by heapMutex
    std::recursive_mutex heapMutex;

    std::recursive_mutex mappedFilesMutex;  // guards mappedFileSources
    std::recursive_mutex threadsMutex;      // guards threads

private:
    KSigAction sigActions[K_SIGNAL_COUNT + 1];  // guarded by sigActionsMutex
    // A leaf lock: no guest memory is touched while it is held (a fault there delivers SIGSEGV,
    // which reads the actions).
    std::mutex sigActionsMutex;
    BString currentDirectory = BString::copy("/");  // guarded by currentDirectoryMutex
    std::mutex currentDirectoryMutex;
    KResourceLimit resourceLimits[K_RLIMIT_COUNT];  // guarded by resourceLimitsMutex
    std::mutex resourceLimitsMutex;                 // a leaf lock
    std::unordered_map<U32, std::shared_ptr<KFilePageSource>> mappedFileSources;
    std::unordered_map<U32, KThread*> threads;
    // What the threads that left had used, added as each leaves (on its own host thread, which
    // still runs); guarded by threadsMutex.
    KCpuTimes leftThreadsCpu;
};

#endif
