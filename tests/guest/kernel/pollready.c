// What poll and select answer at once, without a timeout to end them: a descriptor that is not
// open is POLLNVAL for poll and EBADF for select; files, directories and in-memory files are
// ready for reading and writing whatever their access mode, and what was not asked for is not
// reported.

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <unistd.h>

static void pollOne(const char* name, int fd, short events) {
    struct pollfd entry = {fd, events, 0};
    int ready = poll(&entry, 1, -1);
    printf("poll %s: %d revents %#x\n", name, ready, entry.revents);
}

static void selectOne(const char* name, int fd) {
    fd_set readable;
    fd_set writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_SET(fd, &readable);
    FD_SET(fd, &writable);
    int ready = select(fd + 1, &readable, &writable, NULL, NULL);
    if (ready < 0) {
        printf("select %s: %s\n", name, strerrorname_np(errno));
    } else {
        printf("select %s: %d read %d write %d\n", name, ready, FD_ISSET(fd, &readable) != 0,
               FD_ISSET(fd, &writable) != 0);
    }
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
            selectOne(entries[i].name, entries[i].fd);
        }
    }

    // Among waiting entries: only the closed one is counted, and an ignored entry stays quiet.
    int ends[2];
    pipe(ends);
    struct pollfd mixed[] = {{ends[0], POLLIN, 0}, {closed, POLLIN, 0}, {-1, POLLIN, 0}};
    int ready = poll(mixed, 3, -1);
    printf("poll mixed: %d revents %#x %#x %#x\n", ready, mixed[0].revents, mixed[1].revents, mixed[2].revents);
    unlink(path);
    return 0;
}
