// System-call dispatch: the table of i386 numbers and the restart protocol around each call.

#include "kernel/ksyscall.h"

#include <array>
#include <utility>

#include "emulation/cpu/common/cpu.h"
#include "emulation/cpu/common/cpukernel.h"
#include "kernel/kerrno.h"
#include "kernel/kfilemap.h"
#include "kernel/khostwait.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/kprocess.h"
#include "kernel/kshm.h"
#include "kernel/memfd.h"
#include "kernel/ksocket.h"
#include "kernel/ksystem.h"
#include "kernel/kthread.h"
#include "kernel/loader/kprogram.h"
#include "kernel/syscalls/file.h"
#include "kernel/syscalls/kernelcalls.h"
#include "kernel/syscalls/objectcalls.h"
#include "kernel/syscalls/processcalls.h"
#include "util/log.h"

namespace {

// Arguments in the Linux i386 order.
#define ARG1 cpu->reg[3]
// The registers are indexed by their x86 encoding numbers, which is why the indexes do not rise in
// order: EBX is 3, ECX 1, EDX 2, ESI 6, EDI 7 and EBP 5.
#define ARG2 cpu->reg[1]
#define ARG3 cpu->reg[2]
#define ARG4 cpu->reg[6]
#define ARG5 cpu->reg[7]
#define ARG6 cpu->reg[5]
#define THREAD cpu->thread
// Wraps an expression in a lambda that captures nothing, so it can sit in a constant table. The
// parameter has to be called cpu because the argument macros expand to that name, and they read
// the registers when the call is made. The instruction length goes unnamed since no entry uses it.
// The cast lets calls returning U32 and calls returning S32 share one signature, with a negative
// errno keeping its bits.
#define CALL(body) [](CPU* cpu, U32) -> S32 { return static_cast<S32>(body); }

// Rebuilds a 64-bit argument that the guest passes in two registers, low half first: low 0x1000
// and high 1 give 0x100001000. The high half is widened before the shift because shifting a 32-bit
// value by 32 is undefined.
U64 joined(U32 low, U32 high) {
    return (static_cast<U64>(high) << 32) | low;
}

// What becomes of a call that a signal interrupted once the handler has run. Linux makes most
// calls again; the ones that can wait on other processes (its -ERESTARTSYS class) only for a
// handler installed with SA_RESTART, and otherwise they fail with EINTR. The calls that answer
// EINTR themselves when issued again (the sleeps, sigsuspend) or convert their interruption to
// it (poll, select, epoll_wait, futex) keep the default.
enum class AfterHandler : U8 { Restart, RestartWithSaRestart };
constexpr AfterHandler SA_RESTART_ONLY = AfterHandler::RestartWithSaRestart;

// One row of the call list. Both lookup tables below are built from these rows, so a call's
// handler and its restart rule stay together and a new call needs a change in one place only.
struct Entry {
    // Used directly as an array index, so it has to be below K_SYSCALL_COUNT. If two rows had the
    // same number, the later one would win without any message.
    U32 number;
    SyscallHandler handler;
    // A row that leaves this out gets Restart, so a call that can wait on other processes has to
    // name SA_RESTART_ONLY itself to fail with EINTR after a handler without SA_RESTART.
    AfterHandler afterHandler = AfterHandler::Restart;
};

// Number -> call. Every call the kernel answers is listed here and only here.
constexpr Entry ENTRIES[] = {
    {1, CALL(syscall_exit(THREAD, ARG1))},
    {3, CALL(syscall_read(THREAD, ARG1, ARG2, ARG3)), SA_RESTART_ONLY},
    {4, CALL(syscall_write(THREAD, ARG1, ARG2, ARG3)), SA_RESTART_ONLY},
    {5, CALL(syscall_open(THREAD, ARG1, ARG2, ARG3)), SA_RESTART_ONLY},
    {6, CALL(syscall_close(THREAD, ARG1))},
    {7, CALL(KSystem::waitpid(THREAD, static_cast<S32>(ARG1), ARG2, ARG3)), SA_RESTART_ONLY},
    {9, CALL(syscall_link(THREAD, ARG1, ARG2))},
    {10, CALL(syscall_unlink(THREAD, ARG1))},
    {11, CALL(syscall_execve(THREAD, ARG1, ARG2, ARG3))},
    {12, CALL(syscall_chdir(THREAD, ARG1))},
    {13, CALL(syscall_time(THREAD, ARG1))},
    {15, CALL(syscall_chmod(THREAD, ARG1, ARG2))},
    {19, CALL(syscall_lseek(THREAD, ARG1, ARG2, ARG3))},
    {20, CALL(THREAD->process->id)},
    {21, CALL(0)},  // mount: the guest tree is fixed at start-up; the call succeeds without effect
    {24, CALL(THREAD->process->uid)},
    {26, CALL(syscall_ptrace(THREAD, ARG1, ARG2, ARG3, ARG4))},
    {27, CALL(syscall_alarm(THREAD, ARG1))},
    {30, CALL(0)},  // utime: file times are the host's
    {33, CALL(syscall_access(THREAD, ARG1, ARG2))},
    {36, CALL(0)},
    {37, CALL(syscall_kill(THREAD, ARG1, ARG2))},
    {38, CALL(syscall_rename(THREAD, ARG1, ARG2))},
    {39, CALL(syscall_mkdir(THREAD, ARG1, ARG2))},
    {40, CALL(syscall_rmdir(THREAD, ARG1))},
    {41, CALL(syscall_dup(THREAD, ARG1))},
    {42, CALL(syscall_pipe2(THREAD, ARG1, 0))},
    {43, CALL(KSystem::times(THREAD, ARG1))},
    {45, CALL(syscall_brk(THREAD, ARG1))},
    {47, CALL(THREAD->process->gid)},
    {49, CALL(THREAD->process->euid)},
    {50, CALL(THREAD->process->gid)},
    {54, CALL(syscall_ioctl(THREAD, ARG1, ARG2)), SA_RESTART_ONLY},
    {55, CALL(syscall_fcntl(THREAD, ARG1, ARG2, ARG3)), SA_RESTART_ONLY},
    {57, CALL(KSystem::setpgid(ARG1, ARG2))},
    {60, CALL(syscall_umask(THREAD, ARG1))},
    {63, CALL(syscall_dup2(THREAD, ARG1, ARG2))},
    {64, CALL(THREAD->process->parentId)},
    {65, CALL(KSystem::getpgid(0))},
    {66, CALL(KSystem::setsid())},
    {67, CALL(syscall_sigaction(THREAD, ARG1, ARG2, ARG3))},
    {75, CALL(KSystem::setrlimit(THREAD, ARG1, ARG2))},
    {76, CALL(KSystem::ugetrlimit(THREAD, ARG1, ARG2))},
    {77, CALL(THREAD->process->getrusuage(THREAD, ARG1, ARG2))},
    {78, CALL(KSystem::gettimeofday(THREAD, ARG1, ARG2))},
    {83, CALL(syscall_symlink(THREAD, ARG1, ARG2))},
    {85, CALL(syscall_readlink(THREAD, ARG1, ARG2, ARG3))},
    {90, CALL(syscall_old_mmap(THREAD, ARG1))},
    {91, CALL(syscall_munmap(THREAD, ARG1, ARG2))},
    {93, CALL(syscall_ftruncate64(THREAD, ARG1, ARG2))},
    {94, CALL(syscall_fchmod(THREAD, ARG1, ARG2))},
    {97, CALL(0)},
    {99, CALL(syscall_statfs(THREAD, ARG1, ARG2))},
    {101, CALL(0)},
    {102, CALL(syscall_socketcall(THREAD, ARG1, ARG2)), SA_RESTART_ONLY},
    {104, CALL(syscall_setitimer(THREAD, ARG1, ARG2, ARG3))},
    {105, CALL(syscall_getitimer(THREAD, ARG1, ARG2))},
    {110, CALL(0)},
    // wait4: rusage (ESI) is not written
    {114, CALL(KSystem::waitpid(THREAD, static_cast<S32>(ARG1), ARG2, ARG3)), SA_RESTART_ONLY},
    {116, CALL(KSystem::sysinfo(THREAD, ARG1))},
    {117, CALL(syscall_ipc(THREAD, ARG1, ARG2, ARG3, ARG4, ARG5))},
    {118, CALL(syscall_fsync(THREAD, ARG1))},
    {119, CALL(syscall_sigreturn(THREAD))},
    {120, CALL(THREAD->process->clone(THREAD, ARG1, ARG2, ARG3, ARG4, ARG5))},
    {122, CALL(KSystem::uname(THREAD, ARG1))},
    {123, CALL(syscall_modify_ldt(THREAD, ARG1, ARG2, ARG3))},
    {125, CALL(syscall_mprotect(THREAD, ARG1, ARG2, ARG3))},
    {126, CALL(syscall_sigprocmask(THREAD, ARG1, ARG2, ARG3))},
    {132, CALL(KSystem::getpgid(ARG1))},
    {133, CALL(syscall_fchdir(THREAD, ARG1))},
    {140, CALL(syscall__llseek(THREAD, ARG1, ARG2, ARG3, ARG4, ARG5))},
    {141, CALL(syscall_getdents(THREAD, ARG1, ARG2, ARG3, false))},
    {142, CALL(syscall_newselect(THREAD, ARG1, ARG2, ARG3, ARG4, ARG5))},
    {143, CALL(syscall_flock(THREAD, ARG1, ARG2)), SA_RESTART_ONLY},
    {144, CALL(syscall_msync(THREAD, ARG1, ARG2, ARG3))},
    {146, CALL(syscall_writev(THREAD, ARG1, ARG2, ARG3)), SA_RESTART_ONLY},
    {147, CALL(KSystem::getsid(ARG1))},
    {148, CALL(syscall_fsync(THREAD, ARG1))},  // fdatasync
    {150, CALL(syscall_mlock(THREAD, ARG1, ARG2))},
    {151, CALL(syscall_munlock(THREAD, ARG1, ARG2))},
    {155, CALL(-1)},
    {157, CALL(0)},
    {158, CALL(syscall_sched_yield(THREAD))},
    {159, CALL(32)},
    {160, CALL(0)},
    {162, CALL(syscall_nanosleep(THREAD, ARG1, ARG2))},
    {163, CALL(syscall_mremap(THREAD, ARG1, ARG2, ARG3, ARG4))},
    {166, CALL(syscall_vm86(THREAD))},
    {168, CALL(syscall_poll(THREAD, ARG1, ARG2, ARG3))},
    {172, CALL(THREAD->process->prctl(ARG1, ARG2))},
    {173, CALL(syscall_sigreturn(THREAD))},
    {174, CALL(syscall_rt_sigaction(THREAD, ARG1, ARG2, ARG3, ARG4))},
    {175, CALL(syscall_rt_sigprocmask(THREAD, ARG1, ARG2, ARG3, ARG4))},
    {176, CALL(syscall_rt_sigpending(THREAD, ARG1, ARG2))},
    {177, CALL(THREAD->sigtimedwait(ARG1, ARG2, ARG3, ARG4, false))},
    {179, CALL(THREAD->sigsuspend(ARG1, ARG2))},
    {180, CALL(syscall_pread64(THREAD, ARG1, ARG2, ARG3, joined(ARG4, ARG5))), SA_RESTART_ONLY},
    {181, CALL(syscall_pwrite64(THREAD, ARG1, ARG2, ARG3, joined(ARG4, ARG5))), SA_RESTART_ONLY},
    {183, CALL(syscall_getcwd(THREAD, ARG1, ARG2))},
    {186, CALL(THREAD->signalstack(ARG1, ARG2))},
    {190, CALL(syscall_vfork(THREAD))},
    {191, CALL(KSystem::ugetrlimit(THREAD, ARG1, ARG2))},
    {192, CALL(syscall_mmap(THREAD, ARG1, ARG2, ARG3, ARG4, ARG5, static_cast<U64>(ARG6) << 12))},
    {194, CALL(syscall_ftruncate64(THREAD, ARG1, joined(ARG2, ARG3)))},
    {195, CALL(syscall_stat64(THREAD, ARG1, ARG2))},
    {196, CALL(syscall_lstat64(THREAD, ARG1, ARG2))},
    {197, CALL(syscall_fstat64(THREAD, ARG1, ARG2))},
    {198, CALL(syscall_chown(THREAD, ARG1, false))},  // lchown32
    {199, CALL(THREAD->process->uid)},
    {200, CALL(THREAD->process->gid)},
    {201, CALL(THREAD->process->euid)},
    {202, CALL(THREAD->process->gid)},
    {205, CALL(syscall_getgroups32(THREAD, ARG1, ARG2))},
    {206, CALL(syscall_setgroups32(THREAD, ARG1, ARG2))},
    {207, CALL(syscall_fchown(THREAD, ARG1))},  // fchown32
    {208, CALL(syscall_setresuid32(THREAD, ARG1, ARG2))},
    {209, CALL(syscall_getresuid32(THREAD, ARG1, ARG2, ARG3))},
    {210, CALL(syscall_setresgid32(THREAD, ARG1, ARG2))},
    {211, CALL(syscall_getresgid32(THREAD, ARG1, ARG2, ARG3))},
    {212, CALL(syscall_chown(THREAD, ARG1, true))},  // chown32
    {213, CALL((THREAD->process->euid = ARG1, 0))},
    {214, CALL((THREAD->process->gid = ARG1, 0))},
    {218, CALL(syscall_mincore(THREAD, ARG1, ARG2, ARG3))},
    {219, CALL(syscall_madvise(THREAD, ARG1, ARG2, ARG3))},
    {220, CALL(syscall_getdents(THREAD, ARG1, ARG2, ARG3, true))},
    {221, CALL(syscall_fcntl(THREAD, ARG1, ARG2, ARG3)), SA_RESTART_ONLY},
    {224, CALL(THREAD->id)},
    {228, CALL(syscall_fsetxattr(THREAD, ARG1, ARG2, ARG3, ARG4))},
    {229, CALL(syscall_getxattr(THREAD, ARG1, ARG2, ARG3, ARG4, true))},
    {230, CALL(syscall_getxattr(THREAD, ARG1, ARG2, ARG3, ARG4, false))},
    {231, CALL(syscall_fgetxattr(THREAD, ARG1, ARG2, ARG3, ARG4))},
    {234, CALL(syscall_flistxattr(THREAD, ARG1, ARG2, ARG3))},
    {237, CALL(syscall_fremovexattr(THREAD, ARG1, ARG2))},
    {238, CALL(syscall_tkill(THREAD, ARG1, ARG2))},
    {239, CALL(syscall_sendfile64(THREAD, ARG1, ARG2, ARG3, ARG4)), SA_RESTART_ONLY},
    {240, CALL(syscall_futex(THREAD, ARG1, ARG2, ARG3, ARG4, ARG5, ARG6, false))},
    {241, CALL(0)},
    {242, CALL(syscall_sched_getaffinity(THREAD, ARG1, ARG2, ARG3))},
    {243, CALL(THREAD->set_thread_area(ARG1))},
    {244, CALL(THREAD->get_thread_area(ARG1))},
    {252, CALL(syscall_exit_group(THREAD, ARG1))},
    {254, CALL(static_cast<S32>(ARG1) > 0 ? syscall_epoll_create1(THREAD, 0) : -K_EINVAL)},
    {255, CALL(syscall_epoll_ctl(THREAD, ARG1, ARG2, ARG3, ARG4))},
    {256, CALL(syscall_epoll_wait(THREAD, ARG1, ARG2, ARG3, ARG4))},
    {258, CALL(syscall_set_tid_address(THREAD, ARG1))},
    {265, CALL(KSystem::clock_gettime(THREAD, ARG1, ARG2, false))},
    {266, CALL(KSystem::clock_getres(THREAD, ARG1, ARG2, false))},
    {267, CALL(syscall_clock_nanosleep(THREAD, ARG1, ARG2, ARG3, ARG4, false))},
    {268, CALL(syscall_statfs64(THREAD, ARG1, ARG3))},
    {269, CALL(syscall_fstatfs64(THREAD, ARG1, ARG3))},
    {270, CALL(syscall_tgkill(THREAD, ARG1, ARG2, ARG3))},
    {271, CALL(syscall_utimes(THREAD, ARG1, ARG2))},
    {272, CALL(0)},
    {291, CALL(syscall_inotify_init1(THREAD, 0))},
    {292, CALL(syscall_inotify_add_watch(THREAD, ARG1, ARG2, ARG3))},
    {293, CALL(syscall_inotify_rm_watch(THREAD, ARG1, ARG2))},
    {295, CALL(syscall_openat(THREAD, ARG1, ARG2, ARG3, ARG4)), SA_RESTART_ONLY},
    {296, CALL(syscall_mkdirat(THREAD, ARG1, ARG2, ARG3))},
    {298, CALL(syscall_fchownat(THREAD, ARG1, ARG2, ARG5))},
    {300, CALL(syscall_fstatat64(THREAD, ARG1, ARG2, ARG3, ARG4))},
    {301, CALL(syscall_unlinkat(THREAD, ARG1, ARG2, ARG3))},
    {302, CALL(syscall_renameat(THREAD, ARG1, ARG2, ARG3, ARG4))},
    {303, CALL(syscall_linkat(THREAD, ARG1, ARG2, ARG3, ARG4, ARG5))},
    {304, CALL(syscall_symlinkat(THREAD, ARG1, ARG2, ARG3))},
    {305, CALL(syscall_readlinkat(THREAD, ARG1, ARG2, ARG3, ARG4))},
    {306, CALL(syscall_fchmodat(THREAD, ARG1, ARG2, ARG3, 0))},
    {307, CALL(syscall_faccessat(THREAD, ARG1, ARG2, ARG3, 0))},
    {308, CALL(syscall_pselect6(THREAD, ARG1, ARG2, ARG3, ARG4, ARG5, ARG6, false))},
    {311, CALL(syscall_set_robust_list(THREAD, ARG1, ARG2))},
    {312, CALL(syscall_get_robust_list(THREAD, ARG1, ARG2, ARG3))},
    {314, CALL(0)},
    {320, CALL(syscall_utimensat(THREAD, ARG1, ARG2, ARG3, ARG4, false))},
    {322, CALL(syscall_timerfd_create(THREAD, ARG1, ARG2))},
    {324, CALL(syscall_fallocate(THREAD, ARG1, ARG2, static_cast<S64>(joined(ARG3, ARG4)),
                                 static_cast<S64>(joined(ARG5, ARG6))))},
    {325, CALL(syscall_timerfd_settime(THREAD, ARG1, ARG2, ARG3, ARG4))},
    {326, CALL(syscall_timerfd_gettime(THREAD, ARG1, ARG2))},
    {327, CALL(syscall_signalfd4(THREAD, ARG1, ARG2, ARG3, ARG4))},
    {328, CALL(syscall_eventfd2(THREAD, ARG1, ARG2))},
    {329, CALL(syscall_epoll_create1(THREAD, ARG1))},
    {330, CALL(syscall_dup3(THREAD, ARG1, ARG2, ARG3))},
    {331, CALL(syscall_pipe2(THREAD, ARG1, ARG2))},
    {340, CALL(KSystem::prlimit64(THREAD, ARG1, ARG2, ARG3, ARG4))},
    {345, CALL(ksendmmsg(THREAD, ARG1, ARG2, ARG3, ARG4)), SA_RESTART_ONLY},
    {347, CALL(syscall_process_vm(THREAD, ARG1, ARG2, ARG3, ARG4, ARG5, ARG6, false))},
    {348, CALL(syscall_process_vm(THREAD, ARG1, ARG2, ARG3, ARG4, ARG5, ARG6, true))},
    {353, CALL(syscall_renameat(THREAD, ARG1, ARG2, ARG3, ARG4))},  // renameat2: the flags (EDI) are not used
    {355, CALL(syscall_getrandom(THREAD, ARG1, ARG2, ARG3))},
    {356, CALL(syscall_memfd_create(THREAD, ARG1, ARG2))},
    {359, CALL(ksocket(ARG1, ARG2, ARG3))},  // the type carries SOCK_NONBLOCK and SOCK_CLOEXEC
    {360, CALL(ksocketpair(THREAD, ARG1, ARG2, ARG3, ARG4, 0))},
    {361, CALL(kbind(THREAD, ARG1, ARG2, ARG3))},
    {362, CALL(kconnect(THREAD, ARG1, ARG2, ARG3)), SA_RESTART_ONLY},
    {363, CALL(klisten(THREAD, ARG1, ARG2))},
    {364, CALL(kaccept(THREAD, ARG1, ARG2, ARG3, ARG4)), SA_RESTART_ONLY},
    {365, CALL(kgetsockopt(THREAD, ARG1, ARG2, ARG3, ARG4, ARG5))},
    {366, CALL(ksetsockopt(THREAD, ARG1, ARG2, ARG3, ARG4, ARG5))},
    {367, CALL(kgetsockname(THREAD, ARG1, ARG2, ARG3))},
    {368, CALL(kgetpeername(THREAD, ARG1, ARG2, ARG3))},
    {369, CALL(ksendto(THREAD, ARG1, ARG2, ARG3, ARG4, ARG5, ARG6)), SA_RESTART_ONLY},
    {370, CALL(ksendmsg(THREAD, ARG1, ARG2, ARG3)), SA_RESTART_ONLY},
    {371, CALL(krecvfrom(THREAD, ARG1, ARG2, ARG3, ARG4, ARG5, ARG6)), SA_RESTART_ONLY},
    {372, CALL(krecvmsg(THREAD, ARG1, ARG2, ARG3)), SA_RESTART_ONLY},
    {373, CALL(kshutdown(THREAD, ARG1, ARG2))},
    {383, CALL(syscall_statx(THREAD, ARG1, ARG2, ARG3, ARG4, ARG5))},
    {386, CALL(THREAD->rseq(ARG1, ARG2, ARG3, ARG4))},
    {395, CALL(syscall_shmget(THREAD, ARG1, ARG2, ARG3))},
    {396, CALL(syscall_shmctl(THREAD, ARG1, ARG2, ARG3))},
    {397, CALL(syscall_shmat(THREAD, ARG1, ARG2, ARG3))},
    {398, CALL(syscall_shmdt(THREAD, ARG1))},
    {403, CALL(KSystem::clock_gettime(THREAD, ARG1, ARG2, true))},
    {406, CALL(KSystem::clock_getres(THREAD, ARG1, ARG2, true))},
    {407, CALL(syscall_clock_nanosleep(THREAD, ARG1, ARG2, ARG3, ARG4, true))},
    {412, CALL(syscall_utimensat(THREAD, ARG1, ARG2, ARG3, ARG4, true))},
    {413, CALL(syscall_pselect6(THREAD, ARG1, ARG2, ARG3, ARG4, ARG5, ARG6, true))},
    {421, CALL(THREAD->sigtimedwait(ARG1, ARG2, ARG3, ARG4, true))},
    {422, CALL(syscall_futex(THREAD, ARG1, ARG2, ARG3, ARG4, ARG5, ARG6, true))},
    {435, CALL(-K_ENOSYS)},  // clone3: callers fall back to clone
    {439, CALL(syscall_faccessat(THREAD, ARG1, ARG2, ARG3, ARG4))},
};

// Turns the list into an array indexed by call number, so that dispatch is one lookup. The braces
// set every slot to null first, and a number with no row stays null, which ksyscall answers with
// -K_ENOSYS.
constexpr std::array<SyscallHandler, K_SYSCALL_COUNT> buildTable() {
    std::array<SyscallHandler, K_SYSCALL_COUNT> table{};
    for (const Entry& entry : ENTRIES) {
        table[entry.number] = entry.handler;
    }
    return table;
}

// Being constexpr, the table is computed by the compiler, and a row whose number lies beyond the
// array stops the build instead of writing out of bounds at run time.
constexpr std::array<SyscallHandler, K_SYSCALL_COUNT> TABLE = buildTable();

// The same walk over the rows for the restart rule, kept apart from the handlers because it is
// needed only after an interrupted call. Numbers without a row stay false.
constexpr std::array<bool, K_SYSCALL_COUNT> buildRestartsOnlyWithSaRestart() {
    std::array<bool, K_SYSCALL_COUNT> table{};
    for (const Entry& entry : ENTRIES) {
        table[entry.number] = entry.afterHandler == AfterHandler::RestartWithSaRestart;
    }
    return table;
}

constexpr std::array<bool, K_SYSCALL_COUNT> RESTARTS_ONLY_WITH_SA_RESTART = buildRestartsOnlyWithSaRestart();

#undef ARG1
#undef ARG2
#undef ARG3
#undef ARG4
#undef ARG5
#undef ARG6
#undef THREAD
#undef CALL

// Looks at the signals sent to the thread itself and at those sent to its process as a whole; a
// thread without a process has only the first. No signal mask is consulted, so true means only
// that runSignals is worth calling. That is why the callers also test what runSignals returns.
bool hasPendingSignals(KThread* thread) {
    return signalSetLoad(thread->pendingSignals) || (thread->process && signalSetLoad(thread->process->pendingSignals));
}

}  // namespace

// Null stands both for a number past the table and for one with no row, so callers need a single
// test. The number is unsigned: a guest's -1 arrives as 0xFFFFFFFF and fails the range check.
SyscallHandler syscallFunc(U32 number) {
    return number < K_SYSCALL_COUNT ? TABLE[number] : nullptr;
}

// Carries out one INT 0x80 of the guest. On entry EIP still points at the instruction and length
// is its size, so leaving EIP alone means the call is met again, while adding length finishes it.
// The steps run in a fixed order: a thread that is ending leaves, a stopped one waits, pending
// signals are delivered, and only then is the handler looked up and run. Its result then decides
// between storing a value and keeping the call open for a restart.
void ksyscall(CPU* cpu, U32 length) {
    // Saved first because EAX is overwritten by the result and a handler may change the registers.
    // The log line and the restart lookup after the call need the number as the guest issued it.
    U32 issued = cpu->reg[0];
    KThread* thread = cpu->thread;
    // Bit 0 marks a thread that is to end. Returning here leaves EAX and EIP as they are, and no
    // handler is started for it.
    if (thread->terminating.load() & 1) {
        return;  // the thread ends at the interpreter's next check
    }
    // A stopped thread must not begin a call. Waiting comes before the signal check so that
    // signals that arrived during the stop are seen before the handler starts.
    thread->waitWhileStopped();
    if (hasPendingSignals(thread) && thread->runSignals()) {
        // The handler runs first; its return comes back to this INT 0x80. A stop signal's
        // default action stops the thread here, and the call is made after the continue.
        thread->waitWhileStopped();
        // This path stores no result and does not add length, so the call counts as not yet made.
        // Going on to the dispatch instead would run it ahead of the signal handler.
        cpu->nextOp = cpu->getNextOp(0);
        return;
    }
    // The length doubles as a flag, with 0 meaning that no interrupted call is on record. It is
    // cleared before each dispatch so that a record left by an earlier call is not taken for this
    // one.
    thread->interruptedCallLength = 0;  // a call issued again is made again
    SyscallHandler handler = syscallFunc(cpu->reg[0]);
    // This answer stands when the lookup gives null, so the guest sees an ordinary missing call
    // and can fall back.
    S32 result = -K_ENOSYS;
    if (handler) {
        try {
            // Lives exactly as long as the handler runs. If the handler throws, it is destroyed
            // during unwinding, before the catch block sets the result.
            KSystemCallAccess access;
            // A memory fault inside the handler comes out as an exception and becomes an errno
            // below. Nothing is rolled back here: what the handler had done before the fault stays
            // done.
            result = handler(cpu, length);
        } catch (const KGuestMemoryFault&) {
            result = -K_EFAULT;  // a path or record the call read or wrote was not the guest's
        }
    }
    // Read again because the handler had the cpu in its hands; the checks below must look at the
    // thread the cpu refers to now.
    thread = cpu->thread;
    // A handler is expected to have dealt with the interrupted flag by the time it returns. If it
    // is still set on a thread that is not ending, it is cleared so that it cannot disturb the
    // next call, and this branch leaves EAX and EIP as the handler left them.
    if (!(thread->terminating.load() & 1) && thread->interrupted) {
        thread->interrupted = 0;
        klog_fmt("syscall %d was not interrupted correctly by signal", issued);
    } else if (result != K_WAIT_INTERRUPTED && result != -999) {
        // Counts and errors travel the same way: 5 is stored as 5, and -K_EPIPE, which is -32, as
        // 0xFFFFFFE0. The two results excluded above are not answers for the guest, so neither of
        // them may reach EAX.
        cpu->reg[0] = static_cast<U32>(result);
        // Steps past the instruction, which for INT 0x80 is 2 bytes: a call made at 0x1000
        // continues at 0x1002.
        cpu->eip += length;
    } else if (result == K_WAIT_INTERRUPTED && issued < K_SYSCALL_COUNT && RESTARTS_ONLY_WITH_SA_RESTART[issued]) {
        // EIP stays on the INT 0x80; the handler's frame decides whether it is made again.
        thread->interruptedCallEip = cpu->eip;
        // Set only for calls in the SA_RESTART class. Together with the saved EIP it identifies
        // the instruction and where it ends. For the other interrupted calls the length stays 0
        // from the start of this function, and with EIP unmoved the call is simply made again.
        thread->interruptedCallLength = length;
    }
}

// The last thread of an ended process hands back what outlives its threads. Two threads ending at
// once may both get here; the clean-up runs once.
static void releaseEndedProcess(KProcess& process) {
    // The caller must have removed its own thread already, or the count could not reach 0. The
    // test and the call are not one atomic step, so running the clean-up once rests on
    // cleanupProcess.
    if (process.getThreadCount() == 0) {
        process.cleanupProcess();
    }
}

// Connects the CPU emulation to the kernel: the emulation calls through this table of hooks, so it
// needs no direct knowledge of processes or signals. The hooks have to be in place before guest
// code runs that uses them. None of the lambdas captures anything; each works from the thread it
// is given.
void installKernelServices() {
    CPUKernel& services = cpuKernel();
    services.syscall = ksyscall;
    // Delivers signals outside system calls, with the same test as ksyscall. False means that
    // nothing was run and the thread can carry on as it was.
    services.runSignals = [](KThread* thread) {
        if (!hasPendingSignals(thread) || !thread->runSignals()) {
            return false;
        }
        thread->waitWhileStopped();  // a stop signal's default action stops the thread here
        return true;
    };
    services.getLDT = [](KThread* thread, U32 index, LdtDescriptor& descriptor) {
        return thread->getLDT(index, descriptor);
    };
    // Takes apart a thread that has ended. The order matters: the thread's own clean-up needs the
    // process memory, the process must lose the thread before its remaining threads are counted,
    // and the thread object goes last.
    services.deleteThread = [](KThread* thread) {
        // Once the process has ended as a whole its memory is released: nothing is left to clear.
        if (!thread->process->terminated) {
            // Reached when a thread ends while its process lives on, so the memory it may have to
            // clear is still there for the other threads.
            thread->cleanupOnExit();
        }
        // A counted reference of its own keeps the process alive to the end of this function, even
        // if removing the thread drops other references to it.
        std::shared_ptr<KProcess> process = thread->process;
        // Comes while the thread object is still whole and attached to its process; whoever waits
        // on it has to be let go before it is freed.
        thread->wakeSignalSenders();
        process->removeThread(thread);
        // The process's clean-up closes descriptors, whose release may still ask which thread
        // runs: the thread object is freed only after it.
        if (process->terminated) {
            // For a process that has ended as a whole, each of its threads passes here, and all
            // but the last find a count above 0 and leave the clean-up alone.
            releaseEndedProcess(*process);
        }
        // Nothing may use the thread pointer after this line.
        releaseClonedThread(thread);
    };
    services.ptraceDebugTrap = ptraceDebugTrap;
    // A thread with no process counts as not terminated, so the hook can be asked about it without
    // a check beforehand.
    services.processTerminated = [](KThread* thread) {
        return thread->process && thread->process->terminated.load();
    };
}
