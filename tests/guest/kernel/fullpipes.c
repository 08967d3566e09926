// A pipe or socket pair nobody reads from fills up: a non-blocking writer gets EAGAIN and poll
// stops reporting POLLOUT until the reader has taken what was queued, and a blocking writer waits for the reader
// instead of queueing without end. A writer whose reader has gone is writable to select, and its
// write fails with EPIPE. A writer blocked in the middle of one long write whose reader closes
// returns what it stored (yes | head). A pipe holds 64 KiB, and a write of up to 4 KiB goes in whole
// or not at all.

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/select.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#define TOTAL (4 * 1024 * 1024)

static int ends[2];
static char chunk[65536];

static int writable(int fd) {
    struct pollfd p = {fd, POLLOUT, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLOUT);
}

static void* writeAll(void* unused) {
    (void)unused;
    long left = TOTAL;
    while (left > 0) {
        ssize_t n = write(ends[1], chunk, left < (long)sizeof(chunk) ? (size_t)left : sizeof(chunk));
        if (n <= 0) {
            break;
        }
        left -= n;
    }
    return NULL;
}

static void fill(const char* what) {
    printf("-- %s\n", what);
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    long stored = 0;
    ssize_t n;
    while ((n = write(ends[1], chunk, 4096)) > 0) {
        stored += n;
    }
    printf("fills up: %s, after at least 64 KiB: %d\n", strerrorname_np(errno), stored >= 65536);
    printf("writable when full: %d\n", writable(ends[1]));
    char buffer[4096];
    long taken = 0;
    while (taken < stored) {
        taken += read(ends[0], buffer, sizeof(buffer));
    }
    printf("writable once read: %d\n", writable(ends[1]));
    // A blocking writer of more than any queue holds finishes only as the reader reads.
    fcntl(ends[1], F_SETFL, 0);
    pthread_t writer;
    pthread_create(&writer, NULL, writeAll, NULL);
    long got = 0;
    while (got < TOTAL) {
        ssize_t r = read(ends[0], buffer, sizeof(buffer));
        if (r <= 0) {
            break;
        }
        got += r;
    }
    pthread_join(writer, NULL);
    printf("a blocking writer's bytes all arrive: %d\n", got == TOTAL);
    close(ends[0]);
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(ends[1], &writable);
    struct timeval now = {0, 0};
    int ready = select(ends[1] + 1, NULL, &writable, NULL, &now);
    printf("reader gone, select: %d, writable: %d\n", ready, FD_ISSET(ends[1], &writable) != 0);
    printf("write: %s\n", write(ends[1], chunk, 1) < 0 ? strerrorname_np(errno) : "stored");
    close(ends[1]);
}

static char whole[TOTAL];
static ssize_t wholeWritten;

static void* writeWhole(void* unused) {
    (void)unused;
    wholeWritten = write(ends[1], whole, sizeof(whole));
    return NULL;
}

// The reader takes a little of a write no queue holds, then closes its end.
static void readerLeaves(const char* what) {
    printf("-- %s: the reader closes during a long write\n", what);
    pthread_t writer;
    pthread_create(&writer, NULL, writeWhole, NULL);
    char buffer[4096];
    long got = 0;
    while (got < 100000) {
        ssize_t r = read(ends[0], buffer, sizeof(buffer));
        if (r <= 0) {
            break;
        }
        got += r;
    }
    close(ends[0]);
    pthread_join(writer, NULL);
    printf("the write returns a part: %d\n", wholeWritten >= got && wholeWritten < TOTAL);
    printf("the next write: %s\n", write(ends[1], chunk, 1) < 0 ? strerrorname_np(errno) : "stored");
    close(ends[1]);
}

// What one non-blocking write of 3 MiB stores in an empty pipe, what one read of 1 MiB then takes
// (dd bs=3M | dd bs=1M count=1 copies that much), and the all-or-nothing small writes.
static void pipeCapacity(void) {
    printf("-- pipe capacity\n");
    static char big[3 * 1024 * 1024];
    pipe(ends);
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    printf("a 3 MiB write stores %zd\n", write(ends[1], big, sizeof(big)));
    printf("writable when full: %d\n", writable(ends[1]));
    printf("a 1 MiB read takes %zd\n", read(ends[0], big, 1024 * 1024));
    printf("refilled with %zd\n", write(ends[1], big, sizeof(big)));
    char buffer[4096];
    printf("read %zd\n", read(ends[0], buffer, 50));
    errno = 0;
    ssize_t n = write(ends[1], chunk, 100);
    printf("100 bytes into 50 free: %zd %s\n", n, n < 0 ? strerrorname_np(errno) : "");
    printf("read %zd\n", read(ends[0], buffer, 4096 - 50));
    printf("writable with 4 KiB free: %d\n", writable(ends[1]));
    printf("100 bytes into 4 KiB free: %zd\n", write(ends[1], chunk, 100));
    printf("read %zd\n", read(ends[0], buffer, 4096));
    printf("5000 bytes into %d free: %zd\n", 4096 - 100 + 4096, write(ends[1], chunk, 5000));
    close(ends[0]);
    close(ends[1]);
}

int main(void) {
    setvbuf(stdout, NULL, _IONBF, 0);
    signal(SIGPIPE, SIG_IGN);
    pipe(ends);
    fill("pipe");
    socketpair(AF_UNIX, SOCK_STREAM, 0, ends);
    fill("socket pair");
    pipe(ends);
    readerLeaves("pipe");
    socketpair(AF_UNIX, SOCK_STREAM, 0, ends);
    readerLeaves("socket pair");
    pipeCapacity();
    puts("done");
    return 0;
}
