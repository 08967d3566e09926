/* The kind of generated files, and status flags changed after the open, in a scratch folder (the
   first argument) that holds a named pipe "fifo" made by the test: stat of /proc and /sys files,
   O_NONBLOCK set and cleared through fcntl on a file and on the named pipe (a non-blocking read
   of the empty pipe must fail at once instead of waiting), and SIGIO from an inotify descriptor
   with O_ASYNC. Linux sends SIGIO only to the owner F_SETOWN names; the emulator sends it to the
   process that set O_ASYNC, the same one here. */

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "transcript.h"

static const char* kind(mode_t mode) {
    if (S_ISREG(mode)) {
        return "regular";
    }
    if (S_ISDIR(mode)) {
        return "directory";
    }
    if (S_ISCHR(mode)) {
        return "character device";
    }
    if (S_ISFIFO(mode)) {
        return "fifo";
    }
    return (mode & S_IFMT) ? "other" : "no type";
}

static void showKind(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) {
        printf("stat %s = -1 %s\n", path, errorName(errno));
        return;
    }
    printf("stat %s: %s\n", path, kind(st.st_mode));
    int fd = open(path, O_RDONLY);
    if (fd < 0 || fstat(fd, &st) != 0) {
        printf("fstat %s = -1 %s\n", path, errorName(errno));
    } else {
        printf("fstat %s: %s\n", path, kind(st.st_mode));
    }
    if (fd >= 0) {
        close(fd);
    }
}

static void showNonBlocking(const char* what, int fd) {
    int flags = fcntl(fd, F_GETFL);
    printf("%s: O_NONBLOCK %s\n", what, flags < 0 ? "?" : (flags & O_NONBLOCK) ? "set" : "clear");
}

static volatile sig_atomic_t sigioCount;

static void onSigio(int signal) {
    (void)signal;
    sigioCount++;
}

int main(int argc, char** argv) {
    if (argc != 2 || chdir(argv[1]) != 0) {
        printf("usage: descriptorflags folder\n");
        return 1;
    }
    setvbuf(stdout, NULL, _IONBF, 0);

    showKind("/proc/self/status");
    showKind("/sys/devices/system/cpu/online");

    int file = open("plain", O_RDWR | O_CREAT, 0644);
    showNonBlocking("file as opened", file);
    fcntl(file, F_SETFL, O_NONBLOCK);
    showNonBlocking("file after F_SETFL O_NONBLOCK", file);
    fcntl(file, F_SETFL, 0);
    showNonBlocking("file after F_SETFL 0", file);
    close(file);

    /* Read-write, so the open itself does not wait for a writer. */
    int fifo = open("fifo", O_RDWR);
    show("open fifo", fifo >= 0 ? 0 : -1);
    char buffer[8];
    show("F_SETFL O_NONBLOCK", fcntl(fifo, F_SETFL, O_NONBLOCK));
    showNonBlocking("fifo", fifo);
    show("read of the empty fifo", read(fifo, buffer, sizeof(buffer)));
    show("write", write(fifo, "ab", 2));
    show("read", read(fifo, buffer, sizeof(buffer)));
    show("F_SETFL 0", fcntl(fifo, F_SETFL, 0));
    showNonBlocking("fifo", fifo);
    show("write", write(fifo, "c", 1));
    show("blocking read of a filled fifo", read(fifo, buffer, sizeof(buffer)));
    close(fifo);

    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = onSigio;
    sigaction(SIGIO, &action, NULL);
    mkdir("watched", 0755);
    int inotify = inotify_init();
    show("add watch", inotify_add_watch(inotify, "watched", IN_CREATE));
    show("F_SETOWN", fcntl(inotify, F_SETOWN, getpid()));
    show("F_SETFL O_ASYNC", fcntl(inotify, F_SETFL, O_ASYNC | O_NONBLOCK));
    printf("O_ASYNC %s\n", (fcntl(inotify, F_GETFL) & O_ASYNC) ? "set" : "clear");
    printf("SIGIO before an event: %d\n", (int)sigioCount);
    close(open("watched/new", O_WRONLY | O_CREAT, 0644));
    for (int i = 0; i < 12000 && !sigioCount; i++) {  // a minute: far beyond any load
        struct timespec pause = {0, 5000000};
        nanosleep(&pause, NULL);
    }
    printf("SIGIO after an event: %s\n", sigioCount ? "yes" : "no");
    show("F_SETFL without O_ASYNC", fcntl(inotify, F_SETFL, O_NONBLOCK));
    sigioCount = 0;
    close(open("watched/second", O_WRONLY | O_CREAT, 0644));
    printf("SIGIO once O_ASYNC is off: %d\n", (int)sigioCount);
    close(inotify);
    printf("done\n");
    return 0;
}
