/* What sockets say of their family, type and protocol, local stream connections made before
   accept, pipes, socket pairs with a passed descriptor, datagrams, eventfd, epoll, timerfd,
   signalfd, poll and select in one process, and waits a signal handler cuts short. Every line is
   the same natively and in the emulator; where the emulator deliberately differs (a pipe is a
   socket pair: a hang-up also reads as POLLIN) only the bits both agree on are printed. */
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include "../network/socketidentity.h"
#include "passdescriptor.h"

static void pipes(void) {
    int p[2];
    char buffer[16];
    pipe(p);
    struct pollfd entry = {p[0], POLLIN, 0};
    printf("pipe empty poll %d\n", poll(&entry, 1, 0));
    write(p[1], "hello", 5);
    int ready = poll(&entry, 1, 0);
    printf("pipe poll %d revents %x\n", ready, entry.revents);
    close(p[1]);
    printf("pipe read %zd\n", read(p[0], buffer, sizeof(buffer)));
    poll(&entry, 1, 0);
    printf("pipe hangup %d\n", (entry.revents & POLLHUP) != 0);
    printf("pipe eof %zd\n", read(p[0], buffer, sizeof(buffer)));
    close(p[0]);

    signal(SIGPIPE, SIG_IGN);
    pipe(p);
    close(p[0]);
    errno = 0;
    ssize_t written = write(p[1], "x", 1);
    printf("write to closed reader %zd errno %d\n", written, errno);
    close(p[1]);
}

static void passedDescriptor(void) {
    int pair[2], p[2];
    char buffer[16];
    socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
    pipe(p);
    printf("sendmsg %d\n", sendDescriptor(pair[0], p[1]));
    close(p[1]);
    size_t controlLength = 0;
    int passed = receiveDescriptor(pair[1], &controlLength);
    printf("received a descriptor %d controllen %zu\n", passed >= 0, controlLength);
    write(passed, "via", 3);
    printf("through the passed descriptor %zd\n", read(p[0], buffer, sizeof(buffer)));

    struct ucred credentials;
    socklen_t length = sizeof(credentials);
    getsockopt(pair[1], SOL_SOCKET, SO_PEERCRED, &credentials, &length);
    printf("peer is this process %d\n", credentials.pid == getpid());
    close(pair[0]);
    close(pair[1]);
    close(p[0]);
    close(passed);

    socketpair(AF_UNIX, SOCK_DGRAM, 0, pair);
    write(pair[0], "one", 3);
    write(pair[0], "second", 6);
    printf("datagram %zd\n", read(pair[1], buffer, sizeof(buffer)));
    printf("datagram cut %zd\n", read(pair[1], buffer, 3));
    close(pair[0]);
    close(pair[1]);
}

static void events(void) {
    int event = eventfd(3, 0);
    uint64_t value = 4;
    write(event, &value, sizeof(value));
    int epoll = epoll_create1(EPOLL_CLOEXEC);
    struct epoll_event registration = {EPOLLIN, {.u64 = 77}};
    epoll_ctl(epoll, EPOLL_CTL_ADD, event, &registration);
    struct epoll_event ready[4];
    int count = epoll_wait(epoll, ready, 4, 0);
    printf("epoll %d data %llu\n", count, (unsigned long long)ready[0].data.u64);
    read(event, &value, sizeof(value));
    printf("eventfd %llu\n", (unsigned long long)value);
    printf("epoll after read %d\n", epoll_wait(epoll, ready, 4, 10));
    int again = epoll_ctl(epoll, EPOLL_CTL_ADD, event, &registration);
    printf("epoll add twice %d errno %d\n", again, errno);
    close(epoll);
    close(event);

    int timer = timerfd_create(CLOCK_MONOTONIC, 0);
    struct itimerspec once = {{0, 0}, {0, 20000000}};
    timerfd_settime(timer, 0, &once, NULL);
    read(timer, &value, sizeof(value));
    printf("timerfd expirations %llu\n", (unsigned long long)value);
    close(timer);

    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGUSR1);
    sigprocmask(SIG_BLOCK, &mask, NULL);
    int signals = signalfd(-1, &mask, 0);
    kill(getpid(), SIGUSR1);
    struct signalfd_siginfo info;
    printf("signalfd read %zd\n", read(signals, &info, sizeof(info)));
    printf("signal %u from this process %d\n", info.ssi_signo, (pid_t)info.ssi_pid == getpid());
    close(signals);
}

static void selects(void) {
    int p[2];
    pipe(p);
    fd_set reads, writes;
    FD_ZERO(&reads);
    FD_ZERO(&writes);
    FD_SET(p[0], &reads);
    FD_SET(p[1], &writes);
    struct timeval none = {0, 0};
    int found = select(p[1] + 1, &reads, &writes, NULL, &none);
    printf("select %d read %d write %d\n", found, FD_ISSET(p[0], &reads), FD_ISSET(p[1], &writes));
    FD_ZERO(&reads);
    FD_SET(p[0], &reads);
    struct timeval short_wait = {0, 30000};
    printf("select timeout %d\n", select(p[0] + 1, &reads, NULL, NULL, &short_wait));
    close(p[0]);
    close(p[1]);
}

static volatile sig_atomic_t handled;

static void onAlarm(int signal) {
    (void)signal;
    handled++;
}

/* A handled signal ends poll, select, pselect and epoll_wait with EINTR, after the handler ran and
   whether or not the handler asked for restarts; the sets select was given stay as they were. The
   timer repeats every 50 ms, so a wait that began late is still cut short, and the waits are
   bounded only far beyond that. */
static void interruptedWaits(void) {
    int p[2];
    pipe(p);
    int epoll = epoll_create1(0);
    struct epoll_event event = {EPOLLIN, {.fd = p[0]}};
    epoll_ctl(epoll, EPOLL_CTL_ADD, p[0], &event);
    for (int restart = 0; restart < 2; restart++) {
        struct sigaction action;
        memset(&action, 0, sizeof(action));
        action.sa_handler = onAlarm;
        action.sa_flags = restart ? SA_RESTART : 0;
        sigaction(SIGALRM, &action, NULL);
        for (int call = 0; call < 4; call++) {
            struct itimerval every50ms = {{0, 50000}, {0, 50000}};
            struct itimerval off = {{0, 0}, {0, 0}};
            handled = 0;
            setitimer(ITIMER_REAL, &every50ms, NULL);
            int result;
            const char* name;
            fd_set reads;
            FD_ZERO(&reads);
            FD_SET(p[0], &reads);
            if (call == 0) {
                struct pollfd entry = {p[0], POLLIN, 0};
                name = "poll";
                result = poll(&entry, 1, 600000);
            } else if (call == 1) {
                struct timeval wait = {600, 0};
                name = "select";
                result = select(p[0] + 1, &reads, NULL, NULL, &wait);
            } else if (call == 2) {
                struct timespec wait = {600, 0};
                sigset_t none;
                sigemptyset(&none);
                name = "pselect";
                result = pselect(p[0] + 1, &reads, NULL, NULL, &wait, &none);
            } else {
                struct epoll_event got;
                name = "epoll_wait";
                result = epoll_wait(epoll, &got, 1, 600000);
            }
            int error = errno;
            setitimer(ITIMER_REAL, &off, NULL);
            printf("%s%s %d %s handler ran %d", name, restart ? " with SA_RESTART" : "", result,
                   result < 0 ? strerror(error) : "", handled > 0);
            if (call == 1 || call == 2) {
                printf(" set kept %d", FD_ISSET(p[0], &reads) != 0);
            }
            printf("\n");
        }
    }
    signal(SIGALRM, SIG_DFL);
    close(epoll);
    close(p[0]);
    close(p[1]);
}

/* What a program that is handed a socket descriptor asks of it (Python's socket(fileno=...)). */
static void socketIdentity(void) {
    int pair[2];
    socketpair(AF_UNIX, SOCK_DGRAM, 0, pair);
    showSocketIdentity("unix", 0, socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    showSocketIdentity("unix", 1, pair[0]);
    close(pair[1]);
}

/* A connected local datagram socket connects again to another name, and AF_UNSPEC dissolves the
   association: sends without an address then fail (ENOTCONN for a local socket). */
static void datagramConnectAgain(void) {
    const char* paths[] = {"/tmp/objectcalls.first", "/tmp/objectcalls.second"};
    int receivers[2];
    struct sockaddr_un addresses[2];
    for (int i = 0; i < 2; i++) {
        unlink(paths[i]);
        memset(&addresses[i], 0, sizeof(addresses[i]));
        addresses[i].sun_family = AF_UNIX;
        strcpy(addresses[i].sun_path, paths[i]);
        receivers[i] = socket(AF_UNIX, SOCK_DGRAM, 0);
        bind(receivers[i], (struct sockaddr*)&addresses[i], sizeof(addresses[i]));
    }
    int sender = socket(AF_UNIX, SOCK_DGRAM, 0);
    for (int i = 0; i < 2; i++) {
        errno = 0;
        int result = connect(sender, (struct sockaddr*)&addresses[i], sizeof(addresses[i]));
        printf("datagram connect %d: %d errno %d\n", i, result, result < 0 ? errno : 0);
        send(sender, i ? "two" : "one", 3, 0);
    }
    for (int i = 0; i < 2; i++) {
        char buffer[8] = {0};
        ssize_t got = recv(receivers[i], buffer, sizeof(buffer) - 1, MSG_DONTWAIT);
        printf("receiver %d got %zd %s\n", i, got, buffer);
    }
    struct sockaddr unspecified = {0};
    unspecified.sa_family = AF_UNSPEC;
    errno = 0;
    int result = connect(sender, &unspecified, sizeof(unspecified));
    printf("datagram dissolve %d errno %d\n", result, result < 0 ? errno : 0);
    errno = 0;
    ssize_t sent = send(sender, "three", 5, 0);
    printf("datagram send unconnected %zd errno %d\n", sent, sent < 0 ? errno : 0);
    close(sender);
    for (int i = 0; i < 2; i++) {
        close(receivers[i]);
        unlink(paths[i]);
    }
}

/* A bound datagram socket waiting for its first message is writable and neither readable nor hung
   up (a poller that saw it hung up would read it and block). */
static void datagramPolls(void) {
    const char* path = "/tmp/objectcalls.dgram";
    unlink(path);
    struct sockaddr_un address = {AF_UNIX, ""};
    strcpy(address.sun_path, path);
    int receiver = socket(AF_UNIX, SOCK_DGRAM, 0);
    bind(receiver, (struct sockaddr*)&address, sizeof(address));
    struct pollfd entry = {receiver, POLLIN | POLLOUT, 0};
    int ready = poll(&entry, 1, 0);
    printf("bound datagram socket poll %d revents %x\n", ready, entry.revents);
    int sender = socket(AF_UNIX, SOCK_DGRAM, 0);
    sendto(sender, "x", 1, 0, (struct sockaddr*)&address, sizeof(address));
    ready = poll(&entry, 1, 0);
    printf("with a message poll %d revents %x\n", ready, entry.revents);
    char byte;
    recv(receiver, &byte, 1, 0);
    close(sender);
    ready = poll(&entry, 1, 0);
    printf("read and the sender closed poll %d revents %x\n", ready, entry.revents);
    close(receiver);
    unlink(path);
}

/* Local stream connections are queued on the listener as Linux does: connect returns at once while
   the backlog has room (one more than listen() asked for), so one thread connects, writes, then
   accepts; past the backlog a non-blocking connect fails with EAGAIN and a blocking one waits for
   an accept. A listener closed before accepting resets its clients. */
static struct sockaddr_un listenAddress = {AF_UNIX, "/tmp/objectcalls.listen"};

static int listenOn(int backlog) {
    unlink(listenAddress.sun_path);
    int server = socket(AF_UNIX, SOCK_STREAM, 0);
    bind(server, (struct sockaddr*)&listenAddress, sizeof(listenAddress));
    listen(server, backlog);
    return server;
}

static int connectTo(int flags) {
    int client = socket(AF_UNIX, SOCK_STREAM | flags, 0);
    errno = 0;
    int result = connect(client, (struct sockaddr*)&listenAddress, sizeof(listenAddress));
    printf("  connect %d errno %d\n", result, result ? errno : 0);
    return client;
}

static void* connectLate(void* unused) {
    (void)unused;
    int client = socket(AF_UNIX, SOCK_STREAM, 0);
    connect(client, (struct sockaddr*)&listenAddress, sizeof(listenAddress));
    write(client, "late", 4);
    return (void*)(intptr_t)client;
}

static void connectBeforeAccept(void) {
    char buffer[16] = {0};
    printf("one thread connects, writes, then accepts\n");
    int server = listenOn(1);
    int client = connectTo(0);
    printf("  early write %zd\n", write(client, "early", 5));
    struct pollfd entry = {server, POLLIN, 0};
    int ready = poll(&entry, 1, 0);
    printf("  listener poll %d revents %x\n", ready, entry.revents);
    int accepted = accept(server, NULL, NULL);
    printf("  accepted %d read %zd\n", accepted >= 0, read(accepted, buffer, sizeof(buffer) - 1));
    printf("  got %s\n", buffer);
    int sockets[] = {client, accepted};
    for (int i = 0; i < 2; i++) {
        struct sockaddr_un name;
        memset(&name, 0, sizeof(name));
        socklen_t length = sizeof(name);
        int named = getpeername(sockets[i], (struct sockaddr*)&name, &length);
        struct ucred credentials = {0};
        socklen_t credentialsLength = sizeof(credentials);
        int asked = getsockopt(sockets[i], SOL_SOCKET, SO_PEERCRED, &credentials, &credentialsLength);
        printf("  %s: peer name %d length %u '%s' credentials %d this process %d\n", i ? "server" : "client", named,
               length, name.sun_path, asked, credentials.pid == getpid());
    }
    close(accepted);
    close(client);
    close(server);

    for (int backlog = 0; backlog <= 1; backlog++) {
        printf("non-blocking connects, backlog %d\n", backlog);
        server = listenOn(backlog);
        int clients[3];
        for (int i = 0; i < backlog + 2; i++) {
            clients[i] = connectTo(SOCK_NONBLOCK);
        }
        for (int i = 0; i < backlog + 2; i++) {
            close(clients[i]);
        }
        close(server);
    }

    printf("a blocking connect waits for an accept past the backlog\n");
    server = listenOn(0);
    client = connectTo(0);
    pthread_t late;
    pthread_create(&late, NULL, connectLate, NULL);
    int first = accept(server, NULL, NULL);
    int second = accept(server, NULL, NULL);
    memset(buffer, 0, sizeof(buffer));
    printf("  second read %zd %s\n", read(second, buffer, 4), buffer);
    void* lateClient;
    pthread_join(late, &lateClient);
    close((int)(intptr_t)lateClient);
    close(first);
    close(second);
    close(client);
    close(server);

    printf("the listener closes before accepting\n");
    server = listenOn(4);
    int reader = connectTo(0);
    int asker = connectTo(0);
    write(asker, "lost", 4);
    close(server);
    entry = (struct pollfd){reader, POLLIN, 0};
    ready = poll(&entry, 1, 0);
    printf("  poll %d revents %x\n", ready, entry.revents);
    for (int i = 0; i < 2; i++) {
        errno = 0;
        ssize_t got = read(reader, buffer, sizeof(buffer));
        printf("  read %zd errno %d\n", got, got < 0 ? errno : 0);
    }
    errno = 0;
    ssize_t sent = send(reader, "x", 1, MSG_NOSIGNAL);
    printf("  send %zd errno %d\n", sent, sent < 0 ? errno : 0);
    for (int i = 0; i < 2; i++) {
        int failure = -1;
        socklen_t length = sizeof(failure);
        int asked = getsockopt(asker, SOL_SOCKET, SO_ERROR, &failure, &length);
        printf("  SO_ERROR %d %d\n", asked, failure);
    }
    printf("  read after SO_ERROR %zd\n", read(asker, buffer, sizeof(buffer)));
    close(reader);
    close(asker);
    unlink(listenAddress.sun_path);
}

/* A stream socket closed while data it was sent lies unread resets its peer, as on Linux: the
   peer polls POLLERR, reads what it holds, then fails once with ECONNRESET (or SO_ERROR answers it
   once), then reads end of file. Closed with nothing unread, the peer reads only end of file. */
static void closeWithUnreadData(void) {
    static const struct {
        const char* what;
        int unreadAtCloser;  // bytes sent to the closing end and never read there
        int unreadAtPeer;    // bytes the closing end sent before it closed
        int askError;        // SO_ERROR before reading
    } cases[] = {
        {"nothing unread", 0, 0, 0},
        {"unread at the closer", 3, 0, 0},
        {"unread at both ends", 3, 2, 0},
        {"unread at the closer, SO_ERROR first", 3, 0, 1},
        {"unread only at the peer", 0, 2, 0},
    };
    for (size_t c = 0; c < sizeof(cases) / sizeof(cases[0]); c++) {
        printf("close with %s\n", cases[c].what);
        int pair[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
        int closer = pair[0], peer = pair[1];
        if (cases[c].unreadAtCloser) {
            write(peer, "abc", cases[c].unreadAtCloser);
        }
        if (cases[c].unreadAtPeer) {
            write(closer, "xy", cases[c].unreadAtPeer);
        }
        close(closer);
        struct pollfd entry = {peer, POLLIN | POLLOUT, 0};
        int ready = poll(&entry, 1, 0);
        printf("  poll %d revents %x\n", ready, entry.revents);
        if (cases[c].askError) {
            for (int i = 0; i < 2; i++) {
                int failure = -1;
                socklen_t length = sizeof(failure);
                int asked = getsockopt(peer, SOL_SOCKET, SO_ERROR, &failure, &length);
                printf("  SO_ERROR %d %d\n", asked, failure);
            }
        }
        for (int i = 0; i < 3; i++) {
            char buffer[8] = {0};
            errno = 0;
            ssize_t got = read(peer, buffer, sizeof(buffer) - 1);
            printf("  read %zd errno %d '%s'\n", got, got < 0 ? errno : 0, buffer);
        }
        entry.revents = 0;
        ready = poll(&entry, 1, 0);
        printf("  poll after reading %d revents %x\n", ready, entry.revents);
        errno = 0;
        ssize_t sent = send(peer, "z", 1, MSG_NOSIGNAL);
        printf("  send %zd errno %d\n", sent, sent < 0 ? errno : 0);
        close(peer);
    }
}

int main(void) {
    setvbuf(stdout, NULL, _IONBF, 0);
    socketIdentity();
    datagramPolls();
    datagramConnectAgain();
    connectBeforeAccept();
    closeWithUnreadData();
    pipes();
    passedDescriptor();
    events();
    selects();
    interruptedWaits();
    printf("objectcalls done\n");
    return 0;
}
