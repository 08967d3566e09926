// What poll and select answer at once, without a timeout to end them: a descriptor that is not
// open is POLLNVAL for poll and EBADF for select; files, directories and in-memory files are
// ready for reading and writing whatever their access mode, and what was not asked for is not
// reported. Only an Internet socket has urgent data (tests/guest/network/inetsockets.c).

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

static void pollOne(const char* name, int fd, short events) {
    struct pollfd entry = {fd, events, 0};
    int ready = poll(&entry, 1, -1);
    printf("poll %s: %d revents %#x\n", name, ready, entry.revents);
}

// Asks for reading and the exceptional condition, and for writing when askWritable is set.
static void selectOne(const char* name, int fd, int askWritable) {
    fd_set readable;
    fd_set writable;
    fd_set exceptional;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&exceptional);
    FD_SET(fd, &readable);
    if (askWritable) {
        FD_SET(fd, &writable);
    }
    FD_SET(fd, &exceptional);
    int ready = select(fd + 1, &readable, &writable, &exceptional, NULL);
    if (ready < 0) {
        printf("select %s: %s\n", name, strerrorname_np(errno));
    } else {
        printf("select %s: %d read %d write %d exceptional %d\n", name, ready, FD_ISSET(fd, &readable) != 0,
               FD_ISSET(fd, &writable) != 0, FD_ISSET(fd, &exceptional) != 0);
    }
}

// Objects with something to read but no urgent data: POLLPRI is not reported, nor the
// exceptional condition of select, which stands for urgent data only.
static void noUrgentData(void) {
    int ends[2];
    pipe(ends);
    write(ends[1], "x", 1);
    int pair[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
    write(pair[1], "x", 1);
    int gone[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, gone);
    close(gone[1]);
    int server = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address = {AF_UNIX, ""};
    snprintf(address.sun_path, sizeof(address.sun_path), "pollready-%d.socket", (int)getpid());
    bind(server, (struct sockaddr*)&address, sizeof(address));
    listen(server, 1);
    int client = socket(AF_UNIX, SOCK_STREAM, 0);
    connect(client, (struct sockaddr*)&address, sizeof(address));
    struct {
        const char* name;
        int fd;
        short events;
    } entries[] = {
        {"pipe with data", ends[0], POLLIN | POLLPRI},
        {"socket pair with data", pair[0], POLLIN | POLLPRI | POLLOUT},
        {"socket pair without peer", gone[0], POLLIN | POLLPRI | POLLOUT},
        {"listener with a connection", server, POLLIN | POLLPRI},
        {"eventfd", eventfd(1, 0), POLLIN | POLLPRI | POLLOUT},
    };
    for (size_t i = 0; i < sizeof(entries) / sizeof(entries[0]); i++) {
        pollOne(entries[i].name, entries[i].fd, entries[i].events);
        selectOne(entries[i].name, entries[i].fd, entries[i].events & POLLOUT);
    }
    unlink(address.sun_path);
}

static void showPipeEnd(const char* name, int fd) {
    struct stat st;
    fstat(fd, &st);
    printf("pipe %s: FIFO %d, access mode %d\n", name, S_ISFIFO(st.st_mode), fcntl(fd, F_GETFL) & O_ACCMODE);
    pollOne(name, fd, POLLIN | POLLPRI | POLLOUT);
    selectOne(name, fd, 1);
}

// Each end of a pipe goes one way: its descriptor is read-only or write-only, the read end is
// never writable nor the write end readable, an empty read end without writers is hung up, and a
// write end without readers has an error, never a hang-up.
static void pipeEnds(void) {
    signal(SIGPIPE, SIG_IGN);
    int ends[2];
    pipe(ends);
    write(ends[1], "x", 1);
    showPipeEnd("read end with data", ends[0]);
    showPipeEnd("write end", ends[1]);
    char byte = 0;
    ssize_t result = write(ends[0], "y", 1);
    printf("write to the read end: %zd %s\n", result, result < 0 ? strerrorname_np(errno) : "");
    result = read(ends[1], &byte, 1);
    printf("read from the write end: %zd %s\n", result, result < 0 ? strerrorname_np(errno) : "");
    close(ends[1]);
    showPipeEnd("read end with data, writer gone", ends[0]);
    read(ends[0], &byte, 1);
    showPipeEnd("empty read end, writer gone", ends[0]);
    close(ends[0]);
    pipe(ends);
    close(ends[0]);
    showPipeEnd("write end, reader gone", ends[1]);
    close(ends[1]);
}

int main(int argc, char** argv) {
    (void)argc;
    setvbuf(stdout, NULL, _IONBF, 0);
    char path[] = "pollready-XXXXXX";  // in the working folder, which both runs can write
    close(mkstemp(path));
    // Above every descriptor the program opens, yet inside the table (select ignores the rest).
    int closed = dup2(0, 900);
    close(closed);
    int memory = memfd_create("pollready", 0);
    struct {
        const char* name;
        int fd;
        short events;
    } entries[] = {
        {"closed", closed, POLLIN},
        {"closed asking nothing", closed, 0},
        {"write-only file", open(path, O_WRONLY), POLLIN | POLLPRI | POLLOUT},
        {"read-only file for writing", open(path, O_RDONLY), POLLOUT},
        {"program", open(argv[0], O_RDONLY), POLLIN},
        {"directory", open(".", O_RDONLY | O_DIRECTORY), POLLIN | POLLOUT},
        {"memfd", memory, POLLIN | POLLOUT},
    };
    for (size_t i = 0; i < sizeof(entries) / sizeof(entries[0]); i++) {
        pollOne(entries[i].name, entries[i].fd, entries[i].events);
    }
    for (size_t i = 0; i < sizeof(entries) / sizeof(entries[0]); i++) {
        if (entries[i].events) {
            selectOne(entries[i].name, entries[i].fd, 1);
        }
    }

    // Among waiting entries: only the closed one is counted, and an ignored entry stays quiet.
    int ends[2];
    pipe(ends);
    struct pollfd mixed[] = {{ends[0], POLLIN, 0}, {closed, POLLIN, 0}, {-1, POLLIN, 0}};
    int ready = poll(mixed, 3, -1);
    printf("poll mixed: %d revents %#x %#x %#x\n", ready, mixed[0].revents, mixed[1].revents, mixed[2].revents);
    unlink(path);
    noUrgentData();
    pipeEnds();
    return 0;
}
