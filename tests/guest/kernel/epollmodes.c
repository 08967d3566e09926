// epoll's edge-triggered and one-shot registrations, re-arming by EPOLL_CTL_MOD, and the objects
// and numbers epoll_ctl refuses. Each wait prints the events it reported by registration name,
// sorted, so the transcript does not depend on the order of the ready list.
//
// Only what Linux guarantees is shown: an edge-triggered registration that nothing happened to
// since its last report stays quiet, and one whose object got new data, or that the program
// drained and that then got new data, reports again.

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "callreport.h"

static const char* names[8];

static int byName(const void* a, const void* b) {
    return strcmp(*(const char* const*)a, *(const char* const*)b);
}

// Waits timeoutMs and prints "what: NAME=EVENTS ..." or "what: none".
static void showWait(const char* what, int epoll, int timeoutMs) {
    struct epoll_event events[8];
    int count = epoll_wait(epoll, events, 8, timeoutMs);
    if (count < 0) {
        report(what, -1);
        return;
    }
    char lines[8][64];
    const char* sorted[8];
    for (int i = 0; i < count; i++) {
        uint32_t e = events[i].events;
        snprintf(lines[i], sizeof lines[i], "%s=%s%s%s%s", names[events[i].data.u32], e & EPOLLIN ? "IN" : "",
                 e & EPOLLOUT ? "|OUT" : "", e & EPOLLHUP ? "|HUP" : "", e & EPOLLERR ? "|ERR" : "");
        sorted[i] = lines[i];
    }
    qsort(sorted, (size_t)count, sizeof sorted[0], byName);
    printf("%s:", what);
    for (int i = 0; i < count; i++) {
        printf(" %s", sorted[i]);
    }
    printf("%s\n", count ? "" : " none");
}

static int add(int epoll, int op, int fd, uint32_t events, uint32_t name) {
    struct epoll_event event = {.events = events, .data.u32 = name};
    return epoll_ctl(epoll, op, fd, &event);
}

static void edgeTriggered(void) {
    puts("-- edge-triggered socket pair");
    int pair[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
    names[0] = "a";
    names[1] = "b";
    int epoll = epoll_create1(0);
    CASE(add(epoll, EPOLL_CTL_ADD, pair[0], EPOLLIN | EPOLLOUT | EPOLLET, 0));
    CASE(add(epoll, EPOLL_CTL_ADD, pair[1], EPOLLIN | EPOLLOUT | EPOLLET, 1));
    showWait("first wait", epoll, 1000);
    showWait("nothing new", epoll, 50);
    write(pair[0], "hello", 5);
    write(pair[1], "world!", 6);
    showWait("after both wrote", epoll, 1000);
    showWait("nothing new again", epoll, 0);
    // b drained by the program, then new data: reported again. a leaves the set first, since
    // Linux wakes a writer whose data the reader consumed, which this does not show.
    CASE(epoll_ctl(epoll, EPOLL_CTL_DEL, pair[0], NULL));
    char buffer[16];
    read(pair[1], buffer, sizeof buffer);
    write(pair[0], "again", 5);
    showWait("new data for the drained b", epoll, 1000);

    puts("-- EPOLL_CTL_MOD re-arms");
    CASE(add(epoll, EPOLL_CTL_MOD, pair[1], EPOLLOUT, 1));
    showWait("b for writing, level-triggered", epoll, 1000);
    showWait("b reports again", epoll, 1000);
    CASE(add(epoll, EPOLL_CTL_MOD, pair[1], EPOLLIN | EPOLLOUT | EPOLLET, 1));
    showWait("b edge-triggered again", epoll, 1000);
    showWait("b quiet", epoll, 0);
    close(epoll);
    close(pair[0]);
    close(pair[1]);
}

static void oneShot(void) {
    puts("-- one-shot eventfd");
    int event = eventfd(0, EFD_NONBLOCK);
    names[2] = "e";
    int epoll = epoll_create1(0);
    CASE(add(epoll, EPOLL_CTL_ADD, event, EPOLLIN | EPOLLONESHOT, 2));
    showWait("empty", epoll, 0);
    uint64_t one = 1;
    write(event, &one, sizeof one);
    showWait("written", epoll, 1000);
    write(event, &one, sizeof one);
    showWait("disarmed", epoll, 50);
    CASE(add(epoll, EPOLL_CTL_MOD, event, EPOLLIN | EPOLLONESHOT, 2));
    showWait("re-armed", epoll, 1000);
    showWait("disarmed again", epoll, 0);
    close(epoll);

    puts("-- edge-triggered eventfd");
    epoll = epoll_create1(0);
    CASE(add(epoll, EPOLL_CTL_ADD, event, EPOLLIN | EPOLLET, 2));
    showWait("counter set", epoll, 1000);
    showWait("nothing new", epoll, 0);
    write(event, &one, sizeof one);
    showWait("written once more", epoll, 1000);
    uint64_t value;
    CASE(read(event, &value, sizeof value));
    showWait("read to zero", epoll, 0);
    close(epoll);
    close(event);
}

static void refused(void) {
    puts("-- refused registrations");
    int epoll = epoll_create1(0);
    int file = open("/proc/self/exe", O_RDONLY);
    int folder = open("/", O_RDONLY | O_DIRECTORY);
    int pair[2];
    pipe(pair);
    CASE(add(epoll, EPOLL_CTL_ADD, file, EPOLLIN, 0));
    CASE(add(epoll, EPOLL_CTL_ADD, folder, EPOLLIN, 0));
    CASE(add(epoll, EPOLL_CTL_MOD, file, EPOLLIN | EPOLLOUT, 0));
    CASE(add(epoll, EPOLL_CTL_ADD, epoll, EPOLLIN, 0));
    CASE(add(epoll, EPOLL_CTL_DEL, pair[0], 0, 0));
    CASE(add(epoll, EPOLL_CTL_MOD, pair[0], EPOLLIN, 0));
    CASE(add(epoll, EPOLL_CTL_ADD, pair[0], EPOLLIN, 0));
    CASE(add(epoll, EPOLL_CTL_ADD, pair[0], EPOLLIN, 0));
    CASE(add(epoll, EPOLL_CTL_ADD, 999, EPOLLIN, 0));
    close(epoll);
    close(file);
    close(folder);
    close(pair[0]);
    close(pair[1]);
}

int main(void) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    edgeTriggered();
    oneShot();
    refused();
    puts("done");
    return 0;
}
