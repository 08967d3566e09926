// Calls handed paths and records the program cannot give: an unmapped address, a page without
// access, a read-only page for a record the call writes and a path that runs off its page. Each
// must fail with EFAULT (or the error Linux checks first) and the program must live on; a line
// per call with the errno's name.

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/times.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include "callreport.h"

// Not null, yet inside the lowest page, which is not mapped. It reaches the pointer check in calls
// that accept NULL as "not given".
static char* unmapped = (char*)16;
static char* noAccess;
static char* readOnly;
static char* runsOff;  // "abc" with no NUL before a page without access
static const char* self;
static int selfFd;
static int pipeEnds[2];

int main(int argc, char** argv) {
    (void)argc;
    // Without a buffer, the last line printed before a crash shows how far the program got.
    setvbuf(stdout, NULL, _IONBF, 0);
    // A path that exists, for the calls where only the other argument is to be bad.
    self = argv[0];
    // One mapping cut in three: page 0 stays writable, page 1 loses all access and page 2 becomes
    // read-only. The text "abc" fills bytes 4093 to 4095, so a search for its NUL steps straight
    // into page 1.
    char* pages = mmap(NULL, 3 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    noAccess = pages + 4096;
    readOnly = pages + 2 * 4096;
    runsOff = noAccess - 3;
    memcpy(runsOff, "abc", 3);
    mprotect(noAccess, 4096, PROT_NONE);
    mprotect(readOnly, 4096, PROT_READ);
    selfFd = open(self, O_RDONLY);
    pipe(pipeEnds);

    puts("-- paths");
    char* paths[] = {NULL, unmapped, noAccess, runsOff};
    const char* pathNames[] = {"null", "unmapped", "noaccess", "runsoff"};
    struct stat64 st;
    char linkText[16];
    char statBuffer[128];
    int watches = inotify_init();
    for (int i = 0; i < 4; i++) {
        char* p = paths[i];
        printf("%s\n", pathNames[i]);
        CASE(syscall(SYS_open, p, O_RDONLY));
        CASE(syscall(SYS_openat, AT_FDCWD, p, O_RDONLY | O_CREAT, 0600));
        CASE(syscall(SYS_stat64, p, &st));
        CASE(syscall(SYS_lstat64, p, &st));
        CASE(syscall(SYS_fstatat64, AT_FDCWD, p, &st, 0));
        CASE(syscall(SYS_access, p, F_OK));
        CASE(syscall(SYS_faccessat, AT_FDCWD, p, F_OK));
        CASE(syscall(SYS_chdir, p));
        CASE(syscall(SYS_mkdir, p, 0700));
        CASE(syscall(SYS_rmdir, p));
        CASE(syscall(SYS_unlink, p));
        CASE(syscall(SYS_chmod, p, 0600));
        // The bad pointer is tried as the source and then as the target, each time beside a usable
        // path. Both must fail before anything moves, as self is the program's own file and is
        // used again below.
        CASE(syscall(SYS_rename, p, "zembrel-never-made"));
        CASE(syscall(SYS_rename, self, p));
        CASE(syscall(SYS_link, p, "zembrel-never-made"));
        CASE(syscall(SYS_symlink, p, "zembrel-never-made"));
        CASE(syscall(SYS_symlink, "target", p));
        CASE(syscall(SYS_readlink, p, linkText, sizeof(linkText)));
        // The 84 is the record size that statfs64 takes before the buffer; a size the kernel does
        // not expect gives EINVAL and hides the pointer check.
        CASE(syscall(SYS_statfs64, p, 84, statBuffer));
        // A null value with size 0 only asks for the length, which leaves the path, and in the
        // next call the attribute name, as the one bad pointer.
        CASE(syscall(SYS_getxattr, p, "user.x", NULL, 0));
        CASE(syscall(SYS_getxattr, self, p, NULL, 0));
        CASE(syscall(SYS_execve, p, NULL, NULL));
        CASE(syscall(SYS_utimes, p, NULL));
        CASE(syscall(SYS_inotify_add_watch, watches, p, IN_ALL_EVENTS));
    }

    puts("-- records");
    // NULL is left out because several of these calls take it to mean that no record is wanted.
    char* records[] = {unmapped, noAccess, readOnly};
    const char* recordNames[] = {"unmapped", "noaccess", "readonly"};
    for (int i = 0; i < 3; i++) {
        void* r = records[i];
        printf("%s\n", recordNames[i]);
        CASE(syscall(SYS_stat64, "/", r));
        CASE(syscall(SYS_fstat64, selfFd, r));
        CASE(syscall(SYS_statx, AT_FDCWD, "/", 0, 0x7FF, r));
        CASE(syscall(SYS_statfs64, "/", 84, r));
        // F_GETLK reads the record before it writes it. The read-only page is all zeros, which is
        // a valid F_RDLCK request from the start of the file, so that case fails only on the way
        // back.
        CASE(syscall(SYS_fcntl64, selfFd, F_GETLK, r));
        CASE(syscall(SYS_uname, r));
        CASE(syscall(SYS_sysinfo, r));
        CASE(syscall(SYS_gettimeofday, r, NULL));
        CASE(syscall(SYS_clock_gettime, CLOCK_MONOTONIC, r));
        CASE(syscall(SYS_getcwd, r, 64));
        CASE(syscall(SYS_pipe, r));
        CASE(syscall(SYS_ugetrlimit, RLIMIT_NOFILE, r));
        CASE(syscall(SYS_getrusage, RUSAGE_SELF, r));
        // The null new set makes this a query. The 8 is the size of the kernel's signal set in
        // bytes; another size is refused with EINVAL first.
        CASE(syscall(SYS_rt_sigprocmask, SIG_BLOCK, NULL, r, 8));
        CASE(syscall(SYS_rt_sigaction, SIGUSR1, NULL, r, 8));
        CASE(syscall(SYS_read, selfFd, r, 16));
        CASE(syscall(SYS_getdents64, open("/", O_RDONLY | O_DIRECTORY), r, 4096));
    }

    puts("-- inputs");
    // The read-only page is missing here since these calls only read their argument and would
    // accept it. The first two recordNames still match by index.
    char* inputs[] = {unmapped, noAccess};
    for (int i = 0; i < 2; i++) {
        void* r = inputs[i];
        printf("%s\n", recordNames[i]);
        CASE(syscall(SYS_fcntl64, selfFd, F_SETLK, r));
        CASE(syscall(SYS_write, pipeEnds[1], r, 16));
        CASE(syscall(SYS_writev, pipeEnds[1], r, 1));
        CASE(syscall(SYS_nanosleep, r, NULL));
        CASE(syscall(SYS_rt_sigaction, SIGUSR1, r, NULL, 8));
        CASE(syscall(SYS_rt_sigprocmask, SIG_BLOCK, r, NULL, 8));
        CASE(syscall(SYS_poll, r, 1, 0));
        CASE(syscall(SYS__newselect, 1, r, NULL, NULL, NULL));
        // On 32-bit x86 this call takes one pointer to a block holding its six arguments, so that
        // pointer can itself be bad.
        CASE(syscall(SYS_mmap, r));
        CASE(syscall(SYS_utimensat, AT_FDCWD, self, r, 0));
        CASE(syscall(SYS_setrlimit, RLIMIT_NOFILE, r));
        // The path is good and the argument array is not; if this succeeded, the program would
        // start over instead of going on.
        CASE(syscall(SYS_execve, self, r, NULL));
        int sock = socket(AF_UNIX, SOCK_STREAM, 0);
        CASE(syscall(SYS_connect, sock, r, sizeof(struct sockaddr_un)));
        close(sock);
    }

    puts("-- partial");
    // A read that fills the first page and meets the bad one returns the part it moved.
    char* two = mmap(NULL, 2 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    mprotect(two + 4096, 4096, PROT_NONE);
    static char payload[100];
    // Fills the pipe first, so the read below has data waiting and cannot block.
    write(pipeEnds[1], payload, sizeof(payload));
    // The buffer starts 10 bytes before the page without access: 10 of the 100 bytes fit and 90 do
    // not.
    CASE(read(pipeEnds[0], two + 4096 - 10, 100));
    puts("done");
    return 0;
}
