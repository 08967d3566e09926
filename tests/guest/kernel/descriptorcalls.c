// Calls every kind of descriptor answers alike: the close-on-exec, non-blocking and async
// ioctls, fsync and fdatasync, and flock, on a file, a pipe, a socket and an eventfd; what
// closed descriptors, missing names and bad offsets answer; dup3, and freopen that uses it.

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "callreport.h"

int main(int argc, char** argv) {
    setvbuf(stdout, NULL, _IONBF, 0);
    if (argc > 2) {
        // After exec: which of the descriptors named survived.
        for (int i = 2; i < argc; i++) {
            int fd = atoi(argv[i]);
            printf("after exec %s: %s\n", argv[i], fcntl(fd, F_GETFD) < 0 ? "closed" : "open");
        }
        return 0;
    }
    int pipeEnds[2];
    int sockets[2];
    pipe(pipeEnds);
    socketpair(AF_UNIX, SOCK_STREAM, 0, sockets);
    struct {
        const char* name;
        int fd;
    } kinds[] = {
        {"file", open(argv[0], O_RDONLY)},
        {"pipe", pipeEnds[0]},
        {"socket", sockets[0]},
        {"eventfd", eventfd(0, 0)},
    };
    char exec[4][12];
    int on = 1;
    int off = 0;
    for (int i = 0; i < 4; i++) {
        int fd = kinds[i].fd;
        printf("%s\n", kinds[i].name);
        CASE(ioctl(fd, FIOCLEX));
        CASE(fcntl(fd, F_GETFD));
        CASE(ioctl(fd, FIONCLEX));
        CASE(fcntl(fd, F_GETFD));
        CASE(ioctl(fd, FIONBIO, &on));
        CASE(fcntl(fd, F_GETFL) & O_NONBLOCK);
        CASE(ioctl(fd, FIONBIO, &off));
        CASE(fcntl(fd, F_GETFL) & O_NONBLOCK);
        CASE(ioctl(fd, FIOASYNC, &on));
        CASE(fcntl(fd, F_GETFL) & O_ASYNC);
        CASE(ioctl(fd, FIOASYNC, &off));
        CASE(fcntl(fd, F_GETFL) & O_ASYNC);
        CASE(ioctl(fd, FIONBIO, NULL));
        CASE(fsync(fd));
        CASE(fdatasync(fd));
        CASE(flock(fd, LOCK_SH | LOCK_NB));
        CASE(flock(fd, LOCK_UN));
        snprintf(exec[i], sizeof(exec[i]), "%d", fd);
    }
    puts("closed");
    close(40);
    CASE(fsync(40));
    CASE(fdatasync(40));
    CASE(flock(40, LOCK_EX));
    CASE(ioctl(40, FIOCLEX));
    CASE(fchown(40, 0, 0));
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(40, &readable);
    struct timeval now = {0, 0};
    CASE(select(41, &readable, NULL, NULL, &now));

    puts("missing names, bad offsets");
    CASE(chown("/zembrel-none", 0, 0));
    CASE(lchown("/zembrel-none", 0, 0));
    CASE(fchownat(AT_FDCWD, "/zembrel-none", 0, 0, 0));
    CASE(chown(argv[0], getuid(), getgid()));
    long long before = -1;
    CASE(syscall(SYS_sendfile64, sockets[1], kinds[0].fd, &before, 16));

    puts("root's access");
    char copy[] = "zembrel-access-XXXXXX";  // in the working folder, which both runs can write
    int made = mkstemp(copy);
    fchmod(made, 0);
    // Root reads and writes whatever the mode says; others are refused.
    CASE(access(copy, R_OK | W_OK) == 0 || getuid() != 0);
    close(made);
    unlink(copy);

    puts("non-blocking through FIONBIO");
    ioctl(pipeEnds[0], FIONBIO, &on);
    char byte;
    CASE(read(pipeEnds[0], &byte, 1));
    ioctl(sockets[0], FIONBIO, &on);
    CASE(recv(sockets[0], &byte, 1, 0));

    puts("dup3");
    CASE(dup3(pipeEnds[1], 50, O_CLOEXEC));
    CASE(fcntl(50, F_GETFD));
    CASE(dup3(pipeEnds[1], 50, 0));
    CASE(fcntl(50, F_GETFD));
    CASE(dup3(50, 50, 0));
    CASE(dup3(pipeEnds[1], 51, O_NONBLOCK));
    CASE(dup3(40, 51, 0));
    CASE(dup3(pipeEnds[1], -1, 0));
    close(50);
    // freopen puts the new file on the stream's own descriptor with dup3.
    FILE* again = freopen(argv[0], "r", stdin);
    CASE(again == stdin && fileno(stdin) == 0);
    CASE(getchar());

    puts("close-on-exec through FIOCLEX");
    ioctl(kinds[0].fd, FIOCLEX);
    ioctl(kinds[2].fd, FIOCLEX);
    pid_t child = fork();
    if (child == 0) {
        execl("/proc/self/exe", argv[0], "exec", exec[0], exec[1], exec[2], exec[3], (char*)NULL);
        _exit(99);
    }
    waitpid(child, NULL, 0);
    puts("done");
    return 0;
}
