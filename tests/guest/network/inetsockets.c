/* Internet sockets over the loopback of a private network namespace: a TCP echo between two
   processes with a transfer larger than the socket buffers, a non-blocking connect to a closed
   port and one made again, urgent data as poll and select report it, listeners sharing a port,
   UDP datagrams read with MSG_PEEK, a TCP exchange on descriptors numbered above 1,100 (beyond
   what a select set can hold), and what the sockets say of their family and protocol. Prints
   only what Linux answers the same way every time. A wait for an event is bounded only by a
   minute, far beyond any load. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "loopback.h"
#include "socketidentity.h"

static int listener(void) {
    int server = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = loopback(0);
    if (bind(server, (struct sockaddr*)&address, sizeof(address)) != 0 || listen(server, 4) != 0) {
        printf("listener failed: %s\n", strerror(errno));
        exit(1);
    }
    return server;
}

static unsigned checksum(const unsigned char* bytes, size_t length) {
    unsigned sum = 0;
    for (size_t i = 0; i < length; i++) {
        sum = sum * 31 + bytes[i];
    }
    return sum;
}

static ssize_t writeAll(int fd, const unsigned char* bytes, size_t length) {
    size_t done = 0;
    while (done < length) {
        ssize_t n = write(fd, bytes + done, length - done);
        if (n <= 0) {
            return -1;
        }
        done += (size_t)n;
    }
    return (ssize_t)done;
}

/* The child echoes whatever arrives until the client shuts its side down. */
static void echoServer(int server) {
    int connection = accept(server, NULL, NULL);
    unsigned char buffer[4096];
    ssize_t n;
    while ((n = read(connection, buffer, sizeof(buffer))) > 0) {
        if (writeAll(connection, buffer, (size_t)n) < 0) {
            _exit(3);
        }
    }
    close(connection);
    _exit(n == 0 ? 0 : 4);
}

/* 256 KiB one way while reading the echo back: neither side may block the other for good. */
static void tcpEcho(void) {
    int server = listener();
    struct sockaddr_in target = loopback(boundPort(server));
    pid_t child = fork();
    if (child == 0) {
        echoServer(server);
    }
    close(server);
    int client = socket(AF_INET, SOCK_STREAM, 0);
    printf("tcp connect %d\n", connect(client, (struct sockaddr*)&target, sizeof(target)));
    struct sockaddr_in peer;
    socklen_t length = sizeof(peer);
    getpeername(client, (struct sockaddr*)&peer, &length);
    printf("tcp peer %s same port %d\n", inet_ntoa(peer.sin_addr), ntohs(peer.sin_port) == ntohs(target.sin_port));

    write(client, "echo this", 9);
    char small[16] = {0};
    printf("tcp echo %zd %s\n", read(client, small, sizeof(small)), small);

    enum { TOTAL = 256 * 1024 };
    static unsigned char sent[TOTAL], received[TOTAL];
    for (size_t i = 0; i < TOTAL; i++) {
        sent[i] = (unsigned char)(i * 7 + i / 251);
    }
    fcntl(client, F_SETFL, fcntl(client, F_GETFL) | O_NONBLOCK);
    size_t written = 0, read_ = 0;
    while (read_ < TOTAL) {
        struct pollfd entry = {client, (short)(POLLIN | (written < TOTAL ? POLLOUT : 0)), 0};
        if (poll(&entry, 1, 60000) <= 0) {
            printf("tcp stalled at %zu written %zu read\n", written, read_);
            break;
        }
        if ((entry.revents & POLLOUT) && written < TOTAL) {
            ssize_t n = write(client, sent + written, TOTAL - written);
            if (n > 0) {
                written += (size_t)n;
            } else if (errno != EAGAIN) {
                printf("tcp write failed: %s\n", strerror(errno));
                break;
            }
        }
        if (entry.revents & POLLIN) {
            ssize_t n = read(client, received + read_, TOTAL - read_);
            if (n > 0) {
                read_ += (size_t)n;
            } else if (n == 0 || errno != EAGAIN) {
                printf("tcp read ended early: %zd\n", n);
                break;
            }
        }
    }
    printf("tcp bulk %zu bytes intact %d\n", read_, read_ == TOTAL && checksum(sent, TOTAL) == checksum(received, TOTAL));
    fcntl(client, F_SETFL, fcntl(client, F_GETFL) & ~O_NONBLOCK);
    printf("tcp shutdown %d\n", shutdown(client, SHUT_WR));
    printf("tcp end %zd\n", read(client, small, sizeof(small)));
    int status = -1;
    waitpid(child, &status, 0);
    printf("tcp server status %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    close(client);
}

/* A port nobody listens on: Linux may refuse at once or report it through the wait. */
static void closedPort(void) {
    int unused = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = loopback(0);
    bind(unused, (struct sockaddr*)&address, sizeof(address));
    struct sockaddr_in closed = loopback(boundPort(unused));
    close(unused);

    int late = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    int result = connect(late, (struct sockaddr*)&closed, sizeof(closed));
    int error = result == 0 ? 0 : errno;
    if (error == EINPROGRESS) {
        struct pollfd entry = {late, POLLOUT, 0};
        int ready = poll(&entry, 1, 60000);
        printf("closed port ready %d error flagged %d\n", ready, (entry.revents & POLLERR) != 0);
        socklen_t length = sizeof(error);
        getsockopt(late, SOL_SOCKET, SO_ERROR, &error, &length);
    }
    printf("closed port refused %d\n", error == ECONNREFUSED);
    int again = -1;
    socklen_t length = sizeof(again);
    getsockopt(late, SOL_SOCKET, SO_ERROR, &again, &length);
    printf("closed port error cleared %d\n", again);
    char byte;
    ssize_t n = read(late, &byte, 1);
    printf("closed port read %zd %s\n", n, n < 0 ? strerror(errno) : "");
    close(late);

    int blocking = socket(AF_INET, SOCK_STREAM, 0);
    result = connect(blocking, (struct sockaddr*)&closed, sizeof(closed));
    printf("blocking connect %d %s\n", result, result < 0 ? strerror(errno) : "");
    struct pollfd entry = {blocking, POLLIN | POLLOUT, 0};
    int ready = poll(&entry, 1, 0);
    printf("after the refusal poll %d revents %x\n", ready, entry.revents);
    errno = 0;
    n = read(blocking, &byte, 1);
    printf("after the refusal read %zd %s\n", n, n < 0 ? strerror(errno) : "");
    close(blocking);
}

static void udpPeek(void) {
    int receiver = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in address = loopback(0);
    bind(receiver, (struct sockaddr*)&address, sizeof(address));
    struct sockaddr_in target = loopback(boundPort(receiver));
    int sender = socket(AF_INET, SOCK_DGRAM, 0);
    sendto(sender, "datagram", 8, 0, (struct sockaddr*)&target, sizeof(target));
    sendto(sender, "second one", 10, 0, (struct sockaddr*)&target, sizeof(target));

    char buffer[32] = {0};
    struct sockaddr_in from;
    socklen_t length = sizeof(from);
    ssize_t n = recvfrom(receiver, buffer, 4, MSG_PEEK, (struct sockaddr*)&from, &length);
    printf("udp peek %zd %.4s from sender %d\n", n, buffer, ntohs(from.sin_port) == boundPort(sender));
    memset(buffer, 0, sizeof(buffer));
    printf("udp peek again %zd %s\n", recv(receiver, buffer, sizeof(buffer), MSG_PEEK), buffer);
    struct pollfd entry = {receiver, POLLIN, 0};
    printf("udp readable after peeks %d\n", poll(&entry, 1, 0));
    memset(buffer, 0, sizeof(buffer));
    printf("udp truncated %zd %.3s\n", recv(receiver, buffer, 3, 0), buffer);
    memset(buffer, 0, sizeof(buffer));
    printf("udp next %zd %s\n", recv(receiver, buffer, sizeof(buffer), 0), buffer);
    n = recv(receiver, buffer, sizeof(buffer), MSG_DONTWAIT);
    printf("udp empty %zd %s\n", n, n < 0 ? strerror(errno) : "");
    close(sender);
    close(receiver);
}

/* A connected UDP socket connects again to another peer, and AF_UNSPEC dissolves the association:
   sends without an address then fail with EDESTADDRREQ. */
static void udpConnectAgain(void) {
    int first = socket(AF_INET, SOCK_DGRAM, 0), second = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in any = loopback(0);
    bind(first, (struct sockaddr*)&any, sizeof(any));
    bind(second, (struct sockaddr*)&any, sizeof(any));
    struct sockaddr_in toFirst = loopback(boundPort(first)), toSecond = loopback(boundPort(second));
    int sender = socket(AF_INET, SOCK_DGRAM, 0);
    int result = connect(sender, (struct sockaddr*)&toFirst, sizeof(toFirst));
    printf("udp connect %d\n", result);
    send(sender, "one", 3, 0);
    errno = 0;
    result = connect(sender, (struct sockaddr*)&toSecond, sizeof(toSecond));
    printf("udp connect again %d %s\n", result, result < 0 ? strerror(errno) : "");
    send(sender, "two", 3, 0);
    char buffer[8] = {0};
    printf("udp first got %zd %s\n", recv(first, buffer, sizeof(buffer) - 1, MSG_DONTWAIT), buffer);
    memset(buffer, 0, sizeof(buffer));
    printf("udp second got %zd %s\n", recv(second, buffer, sizeof(buffer) - 1, 0), buffer);
    struct sockaddr unspecified = {0};
    unspecified.sa_family = AF_UNSPEC;
    errno = 0;
    result = connect(sender, &unspecified, sizeof(unspecified));
    printf("udp dissolve %d %s\n", result, result < 0 ? strerror(errno) : "");
    errno = 0;
    ssize_t sent = send(sender, "three", 5, 0);
    printf("udp send unconnected %zd %s\n", sent, sent < 0 ? strerror(errno) : "");
    close(sender);
    close(first);
    close(second);
}

/* 1,100 open descriptors, then a TCP exchange on the highest numbers, waited for with poll. */
static void manyDescriptors(void) {
    enum { COUNT = 1100 };
    static int held[COUNT];
    int opened = 0;
    for (int i = 0; i < COUNT; i++) {
        held[i] = socket(AF_INET, SOCK_DGRAM, 0);
        if (held[i] < 0) {
            printf("socket %d failed: %s\n", i, strerror(errno));
            break;
        }
        opened++;
    }
    printf("descriptors opened %d all above 2 %d\n", opened, held[0] > 2);

    int server = listener();
    struct sockaddr_in target = loopback(boundPort(server));
    int client = socket(AF_INET, SOCK_STREAM, 0);
    int ready;
    printf("high descriptors %d %d\n", server > COUNT, client > COUNT);
    printf("high connect %d\n", connect(client, (struct sockaddr*)&target, sizeof(target)));
    struct pollfd wait = {server, POLLIN, 0};
    ready = poll(&wait, 1, 60000);
    printf("high accept ready %d %d\n", ready, wait.revents);
    int connection = accept(server, NULL, NULL);
    printf("high accepted %d\n", connection > COUNT);
    write(client, "ping", 4);
    struct pollfd entries[2] = {{connection, POLLIN, 0}, {held[0], POLLIN, 0}};
    ready = poll(entries, 2, 60000);
    printf("high poll %d %d %d\n", ready, entries[0].revents == POLLIN, entries[1].revents);
    char buffer[8] = {0};
    printf("high read %zd %s\n", read(connection, buffer, sizeof(buffer)), buffer);
    close(connection);
    close(client);
    close(server);

    int closed = 0;
    for (int i = 0; i < opened; i++) {
        closed += close(held[i]) == 0;
    }
    printf("descriptors closed %d\n", closed);
}

/* One byte of urgent data: poll reports it as POLLPRI and select as an exceptional condition,
   while a connection without any reports neither. */
static void urgentData(void) {
    int server = listener();
    struct sockaddr_in target = loopback(boundPort(server));
    int client = socket(AF_INET, SOCK_STREAM, 0);
    connect(client, (struct sockaddr*)&target, sizeof(target));
    int connection = accept(server, NULL, NULL);
    for (int sent = 0; sent < 2; sent++) {
        if (sent) {
            send(client, "!", 1, MSG_OOB);
        }
        struct pollfd entry = {connection, POLLPRI, 0};
        int ready = poll(&entry, 1, sent ? 60000 : 0);
        fd_set exceptional;
        FD_ZERO(&exceptional);
        FD_SET(connection, &exceptional);
        struct timeval none = {0, 0};
        int selected = select(connection + 1, NULL, NULL, &exceptional, &none);
        printf("urgent %d poll %d %#x select %d %d\n", sent, ready, entry.revents, selected,
               FD_ISSET(connection, &exceptional) != 0);
    }
    char byte = 0;
    ssize_t n = recv(connection, &byte, 1, MSG_OOB);
    printf("urgent read %zd %c\n", n, byte);
    close(connection);
    close(client);
    close(server);
}

/* A non-blocking connect made again: to a port bound but not listening it reports the refusal,
   then, once the port listens, starts over, and answers 0 once it is done (event loops connect
   so after a cancelled attempt), then EISCONN. */
static void connectAgain(void) {
    int server = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = loopback(0);
    bind(server, (struct sockaddr*)&address, sizeof(address));
    struct sockaddr_in target = loopback(boundPort(server));
    int client = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    for (int attempt = 0; attempt < 5; attempt++) {
        if (attempt == 2) {
            listen(server, 1);
        }
        int result = connect(client, (struct sockaddr*)&target, sizeof(target));
        printf("connect again %d: %d %s\n", attempt, result, result < 0 ? strerror(errno) : "");
        if (result < 0 && errno == EINPROGRESS) {
            struct pollfd entry = {client, POLLOUT, 0};
            poll(&entry, 1, 60000);  // done or refused; SO_ERROR is left for the next connect
        }
    }
    close(client);
    close(server);
}

/* SO_REUSEADDR and SO_REUSEPORT read back as set; two listeners share a port only when both
   asked for SO_REUSEPORT. */
static void reuseOptions(void) {
    const int names[] = {SO_REUSEADDR, SO_REUSEPORT};
    for (int i = 0; i < 2; i++) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        int before = -1, after = -1, on = 1;
        socklen_t length = sizeof(before);
        int got = getsockopt(s, SOL_SOCKET, names[i], &before, &length);
        int set = setsockopt(s, SOL_SOCKET, names[i], &on, sizeof(on));
        length = sizeof(after);
        getsockopt(s, SOL_SOCKET, names[i], &after, &length);
        printf("%s: get %d value %d, set %d, then %d\n", i ? "SO_REUSEPORT" : "SO_REUSEADDR", got, before, set,
               after != 0);
        close(s);
    }
    for (int shared = 0; shared < 2; shared++) {
        int first = socket(AF_INET, SOCK_STREAM, 0);
        int second = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(first, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on));
        if (shared) {
            setsockopt(second, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on));
        }
        struct sockaddr_in address = loopback(0);
        bind(first, (struct sockaddr*)&address, sizeof(address));
        listen(first, 1);
        address = loopback(boundPort(first));
        int result = bind(second, (struct sockaddr*)&address, sizeof(address));
        printf("second bind, %s: %d %s\n", shared ? "both reuse the port" : "one reuses the port", result,
               result < 0 ? strerror(errno) : "");
        close(second);
        close(first);
    }
}

/* The family, type and protocol a socket reports; protocol 0 reads as the one its type implies. */
static void socketIdentity(void) {
    showSocketIdentity("inet", 0, socket(AF_INET, SOCK_STREAM, 0));
    showSocketIdentity("inet", 1, socket(AF_INET, SOCK_DGRAM, 0));
    showSocketIdentity("inet", 2, socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
}

int main(void) {
    setvbuf(stdout, NULL, _IONBF, 0);
    socketIdentity();
    tcpEcho();
    closedPort();
    urgentData();
    connectAgain();
    reuseOptions();
    udpPeek();
    udpConnectAgain();
    manyDescriptors();
    printf("inetsockets done\n");
    return 0;
}
