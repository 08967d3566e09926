// The open-file limit: a full table answers EMFILE to every call that makes a descriptor, a
// lowered RLIMIT_NOFILE is kept, reported, inherited by a child and kept across exec, and dup2
// onto a descriptor another thread is blocked reading works as on Linux. RLIMIT_FSIZE cuts writes
// into files short at the limit and refuses them past it, with SIGXFSZ.

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "callreport.h"

static long softLimit(void) {
    struct rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    return (long)limit.rlim_cur;
}

// Opens /dev/null until the table is full; the highest descriptor it got.
static int fillTable(void) {
    int last = -1;
    for (;;) {
        int fd = open("/dev/null", O_RDONLY);
        if (fd < 0) {
            printf("filling stopped with %s\n", strerrorname_np(errno));
            return last;
        }
        last = fd;
    }
}

static int blockedReader;
static char received[16];

static void* readBlocked(void* unused) {
    (void)unused;
    ssize_t n = read(blockedReader, received, sizeof(received) - 1);
    received[n > 0 ? n : 0] = 0;
    return NULL;
}

// The results of calls made while the limit is low, printed once it is lifted again: the limit
// holds for standard output too when that is a file.
static struct {
    const char* text;
    long result;
    int error;
} made[16];
static int madeCount;

#define MADE(call) (made[madeCount].text = #call, made[madeCount].result = (long)(call), made[madeCount++].error = errno)

static void setFileSizeLimit(rlim_t soft) {
    struct rlimit limit = {soft, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &limit);
}

static void printMade(void) {
    setFileSizeLimit(RLIM_INFINITY);
    for (int i = 0; i < madeCount; i++) {
        errno = made[i].error;
        report(made[i].text, made[i].result);
    }
    madeCount = 0;
}

static void fileSizeLimit(void) {
    puts("-- the file-size limit");
    char name[] = "/tmp/zfsize.XXXXXX";
    mkdir("/tmp", 01777);  // the emulated root may have none
    int fd = mkstemp(name);
    int appending = open(name, O_WRONLY | O_APPEND);
    unlink(name);
    static char bytes[5000];
    pid_t child = fork();
    if (child == 0) {
        setFileSizeLimit(1000);
        MADE(write(fd, bytes, 600));
        MADE(write(fd, bytes, 600));
        printMade();
        setFileSizeLimit(1000);
        write(fd, bytes, 1);  // SIGXFSZ ends the process
        _exit(0);
    }
    int status;
    waitpid(child, &status, 0);
    printf("the writer past the limit: signal %d\n", WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        int ends[2];
        pipe(ends);
        int null = open("/dev/null", O_WRONLY);
        setFileSizeLimit(1000);
        MADE(write(fd, bytes, 0));
        MADE(write(fd, bytes, 1));
        MADE(pwrite(fd, bytes, 20, 990));
        MADE(pwrite(fd, bytes, 20, 1000));
        MADE(pwrite(fd, bytes, 20, 100));
        MADE(write(appending, bytes, 1));
        MADE(write(ends[1], bytes, 2000));
        MADE(write(null, bytes, sizeof(bytes)));
        printMade();
        _exit(0);
    }
    waitpid(child, &status, 0);
    struct stat st;
    fstat(fd, &st);
    printf("the file's size: %lld\n", (long long)st.st_size);
    close(fd);
    close(appending);
}

int main(int argc, char** argv) {
    setvbuf(stdout, NULL, _IONBF, 0);
    if (argc > 1) {
        printf("after exec: soft limit %ld\n", softLimit());
        return 0;
    }
    fileSizeLimit();

    puts("-- the system's limit");
    int last = fillTable();
    printf("highest below the limit: %d\n", last == softLimit() - 1);
    for (int fd = 3; fd <= last; fd++) {
        close(fd);
    }

    puts("-- a lowered limit");
    struct rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    long hard = (long)limit.rlim_max;
    limit.rlim_cur = 32;
    CASE(setrlimit(RLIMIT_NOFILE, &limit));
    printf("soft limit %ld, hard kept %d\n", softLimit(), getrlimit(RLIMIT_NOFILE, &limit) == 0 && (long)limit.rlim_max == hard);
    limit.rlim_cur = limit.rlim_max + 1;
    CASE(setrlimit(RLIMIT_NOFILE, &limit));
    printf("highest: %d\n", fillTable());
    int fds[2];
    CASE(dup(0));
    CASE(fcntl(0, F_DUPFD, 0));
    CASE(fcntl(0, F_DUPFD_CLOEXEC, 10));
    CASE(fcntl(0, F_DUPFD, 32));
    CASE(dup2(0, 32));
    CASE(dup2(0, 31));
    CASE(pipe(fds));
    CASE(socket(AF_UNIX, SOCK_STREAM, 0));
    CASE(socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    CASE(epoll_create1(0));
    CASE(eventfd(0, 0));
    CASE(open("/dev/null", O_RDONLY));
    close(30);
    CASE(socketpair(AF_UNIX, SOCK_STREAM, 0, fds));  // room for one end only
    CASE(open("/dev/null", O_RDONLY));
    // Lowered below descriptors already open: they stay usable, new ones are refused.
    limit.rlim_cur = 8;
    CASE(setrlimit(RLIMIT_NOFILE, &limit));
    CASE(fcntl(31, F_GETFD));
    CASE(close(5));
    CASE(open("/dev/null", O_RDONLY));
    for (int fd = 3; fd < 32; fd++) {
        close(fd);
    }
    CASE(open("/dev/null", O_RDONLY));

    puts("-- inherited");
    pid_t child = fork();
    if (child == 0) {
        printf("child: soft limit %ld\n", softLimit());
        _exit(0);
    }
    waitpid(child, NULL, 0);
    child = fork();
    if (child == 0) {
        execl("/proc/self/exe", argv[0], "exec", (char*)NULL);
        _exit(99);
    }
    waitpid(child, NULL, 0);

    puts("-- dup2 onto a descriptor being read");
    limit.rlim_cur = 64;
    setrlimit(RLIMIT_NOFILE, &limit);
    // The reader must be inside its read when dup2 comes, and nothing tells beforehand. A reader
    // that started late reads the other pipe, and then nothing reads the first one any more: the
    // write to it fails with EPIPE, and the round is done again. Only the awaited order is printed.
    signal(SIGPIPE, SIG_IGN);
    for (int round = 1;; round++) {
        int reading[2];
        int other[2];
        pipe(reading);
        pipe(other);
        blockedReader = reading[0];
        pthread_t thread;
        pthread_create(&thread, NULL, readBlocked, NULL);
        usleep(50000);  // most often the reader is blocked by then
        int replaced = dup2(other[0], reading[0]) == reading[0];
        // The read in progress keeps the pipe it started on; the number now names the other one.
        ssize_t wroteOld = write(reading[1], "old", 3);
        int late = wroteOld < 0 && errno == EPIPE;
        if (late) {
            write(other[1], "new", 3);  // what the late reader waits for
        }
        pthread_join(thread, NULL);
        if (late && round < 100) {
            close(reading[0]);
            close(reading[1]);
            close(other[0]);
            close(other[1]);
            continue;
        }
        printf("dup2(other[0], reading[0]) == reading[0]: %d\n", replaced);
        printf("the reader got: %s\n", received);
        write(other[1], "new", 3);
        char buffer[8] = {0};
        CASE(read(reading[0], buffer, 3));
        printf("the number reads: %s\n", buffer);
        break;
    }
    puts("done");
    return 0;
}
