/* Local sockets with abstract names (sun_path starts with a NUL; the name is every byte up to the
   address length, NULs included): stream and datagram, EADDRINUSE while a name is held and a free
   name once its socket closes, the exact lengths getsockname, getpeername and recvfrom report,
   refusals, and autobind. The names carry the process id, at a fixed width, so that runs at the
   same time on one machine never meet; only lengths and comparisons are printed, never names. */
#define _GNU_SOURCE
#include <ctype.h>
#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// The length of an address that holds the family and no name at all, 2 bytes on Linux. Path bytes
// in an address are its length less this.
#define FAMILY_LENGTH ((socklen_t)offsetof(struct sockaddr_un, sun_path))

// An abstract name from the tag's bytes (tagLength of them, NULs allowed), after a prefix.
static socklen_t abstractName(struct sockaddr_un* address, const char* tag, size_t tagLength) {
    // Clearing the address also sets sun_path[0] to the NUL that marks an abstract name, which is
    // why the text is written from sun_path + 1.
    memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    // The prefix is 19 characters: 8 for "zembrel-", 10 digits and a dash. With the 6 bytes of
    // "stream" the address length is 2 + 1 + 19 + 6 = 28, whatever the process id.
    int prefix = snprintf(address->sun_path + 1, sizeof(address->sun_path) - 1, "zembrel-%010d-", (int)getpid());
    // memcpy rather than a string copy, because the tag may hold NULs. It overwrites the
    // terminator snprintf left, and nothing checks the room: prefix and tag must fit in sun_path
    // after the first byte.
    memcpy(address->sun_path + 1 + prefix, tag, tagLength);
    return FAMILY_LENGTH + 1 + (socklen_t)prefix + (socklen_t)tagLength;
}

// Reads errno as the call just made left it, so no other library call may come between the two. On
// success 0 is printed, since a successful call need not reset errno.
static void result(const char* what, int value) {
    printf("  %s %d errno %d\n", what, value, value < 0 ? errno : 0);
}

static int bindTo(int fd, const struct sockaddr_un* address, socklen_t length) {
    errno = 0;
    return bind(fd, (const struct sockaddr*)address, length);
}

static int connectTo(int fd, const struct sockaddr_un* address, socklen_t length) {
    errno = 0;
    return connect(fd, (const struct sockaddr*)address, length);
}

// A name getsockname or getpeername reports: its length, and whether it is the one expected.
static void reportName(const char* what, int (*ask)(int, struct sockaddr*, socklen_t*), int fd,
                       const struct sockaddr_un* expected, socklen_t expectedLength) {
    struct sockaddr_un name;
    // The filler keeps bytes the kernel did not write from passing for the expected name, whose
    // path starts with a NUL.
    memset(&name, 0x55, sizeof(name));
    socklen_t length = sizeof(name);
    int asked = ask(fd, (struct sockaddr*)&name, &length);
    // The lengths are compared first, so memcmp runs only when they agree and never reads beyond
    // the expected name.
    printf("  %s %d length %u same %d\n", what, asked, length,
           length == expectedLength && memcmp(&name, expected, length) == 0);
}

static void streams(void) {
    printf("stream\n");
    struct sockaddr_un address;
    socklen_t length = abstractName(&address, "stream", 6);
    int server = socket(AF_UNIX, SOCK_STREAM, 0);
    int client = socket(AF_UNIX, SOCK_STREAM, 0);
    // An abstract name nobody holds gives ECONNREFUSED, not the ENOENT of a missing socket file.
    // The same client is used for the attempts below, as a refused connect leaves it unconnected
    // and usable.
    result("connect before bind", connectTo(client, &address, length));
    result("bind", bindTo(server, &address, length));
    reportName("getsockname", getsockname, server, &address, length);
    // The name exists now, but without listen the connect is still refused.
    result("connect before listen", connectTo(client, &address, length));
    result("listen", listen(server, 4));
    result("connect", connectTo(client, &address, length));
    write(client, "ping", 4);
    struct sockaddr_un from;
    socklen_t fromLength = sizeof(from);
    // The client never bound a name, so Linux reports only the family here, a length of 2.
    int accepted = accept(server, (struct sockaddr*)&from, &fromLength);
    char buffer[8] = {0};
    // The read is finished before printf looks at the buffer, so the text is there whichever
    // argument is evaluated first. Four bytes in a zeroed buffer of eight leave a terminator.
    printf("  accepted %d from length %u read %zd %s\n", accepted >= 0, fromLength, read(accepted, buffer, 4), buffer);
    reportName("client getpeername", getpeername, client, &address, length);
    // An accepted socket carries the name of its listener, so both ends report the same address.
    reportName("server end getsockname", getsockname, accepted, &address, length);

    int second = socket(AF_UNIX, SOCK_STREAM, 0);
    // Fails with EADDRINUSE while the server holds the name. The socket stays unbound and can take
    // the name further down.
    result("second bind", bindTo(second, &address, length));
    struct sockaddr_un other;
    socklen_t otherLength = abstractName(&other, "other", 5);
    // The other name is free, so the refusal (EINVAL) comes from the socket having a name already.
    result("bind of a bound socket", bindTo(server, &other, otherLength));
    close(accepted);
    close(client);
    close(server);
    client = socket(AF_UNIX, SOCK_STREAM, 0);
    // With the server closed its name is gone at once, with no file to unlink: connect is refused
    // again, and the bind that failed before now succeeds.
    result("connect after close", connectTo(client, &address, length));
    result("bind after close", bindTo(second, &address, length));
    close(second);
    close(client);
}

static void datagrams(void) {
    printf("datagram\n");
    struct sockaddr_un address, senderAddress;
    socklen_t length = abstractName(&address, "datagram", 8);
    socklen_t senderLength = abstractName(&senderAddress, "sender", 6);
    int receiver = socket(AF_UNIX, SOCK_DGRAM, 0);
    int sender = socket(AF_UNIX, SOCK_DGRAM, 0);
    errno = 0;
    result("sendto nobody", (int)sendto(sender, "x", 1, 0, (struct sockaddr*)&address, length));
    result("bind", bindTo(receiver, &address, length));
    // A sender needs no name to send. For such a datagram Linux gives recvfrom an address length
    // of 0, unlike the 2 that accept reports for an unnamed client.
    result("sendto unbound sender", (int)sendto(sender, "one", 3, 0, (struct sockaddr*)&address, length));
    struct sockaddr_un from;
    socklen_t fromLength = sizeof(from);
    char buffer[8] = {0};
    ssize_t got = recvfrom(receiver, buffer, sizeof(buffer) - 1, 0, (struct sockaddr*)&from, &fromLength);
    printf("  recvfrom %zd %s from length %u\n", got, buffer, fromLength);

    // Once bound, the sender's name must arrive with its datagrams; the second recvfrom compares
    // both its length and its bytes.
    result("sender bind", bindTo(sender, &senderAddress, senderLength));
    result("connect", connectTo(sender, &address, length));
    reportName("getpeername", getpeername, sender, &address, length);
    reportName("getsockname", getsockname, sender, &senderAddress, senderLength);
    result("send", (int)send(sender, "two", 3, 0));
    // Cleared so that nothing left from the first datagram can pass for the second, and fromLength
    // is set again because recvfrom overwrote it.
    memset(&from, 0, sizeof(from));
    memset(buffer, 0, sizeof(buffer));
    fromLength = sizeof(from);
    got = recvfrom(receiver, buffer, sizeof(buffer) - 1, 0, (struct sockaddr*)&from, &fromLength);
    printf("  recvfrom %zd %s from length %u same %d\n", got, buffer, fromLength,
           fromLength == senderLength && memcmp(&from, &senderAddress, fromLength) == 0);

    // A stream socket may hold the same name: each type has names of its own.
    int stream = socket(AF_UNIX, SOCK_STREAM, 0);
    result("stream bind of a datagram name", bindTo(stream, &address, length));
    int late = socket(AF_UNIX, SOCK_DGRAM, 0);
    result("second bind", bindTo(late, &address, length));
    close(receiver);
    errno = 0;
    // The sender is connected to the closed socket itself, not to its name, so the send is
    // refused.
    result("send after the receiver closed", (int)send(sender, "three", 5, 0));
    // The earlier attempt failed with EADDRINUSE and left this socket unbound; closing the
    // receiver has freed the name.
    result("bind after close", bindTo(late, &address, length));
    close(late);
    close(stream);
    close(sender);
}

static void unusualNames(void) {
    printf("names\n");
    struct sockaddr_un address, prefix;
    // The tag is 10 bytes: "nul", a NUL and "inside". Code that took the name for a C string would
    // stop after "nul" and confuse it with `prefix`.
    socklen_t length = abstractName(&address, "nul\0inside", 10);
    socklen_t prefixLength = abstractName(&prefix, "nul", 3);
    int server = socket(AF_UNIX, SOCK_STREAM, 0);
    result("bind with a NUL inside", bindTo(server, &address, length));
    listen(server, 4);
    reportName("getsockname", getsockname, server, &address, length);
    int client = socket(AF_UNIX, SOCK_STREAM, 0);
    result("connect to the part before the NUL", connectTo(client, &prefix, prefixLength));
    // The extra byte is a NUL from the cleared address, but the length counts it, so this is a
    // different name and the connect is refused.
    result("connect to one byte more", connectTo(client, &address, length + 1));
    result("connect", connectTo(client, &address, length));
    close(client);

    // The longest name fills sun_path; the room given to getsockname cuts the copy, not the length.
    int longest = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un full;
    // An empty tag leaves the leading NUL and the 19 characters of the prefix, 20 bytes in all, so
    // the filler starts at offset 20. The returned length is dropped because the whole structure
    // is the address.
    abstractName(&full, "", 0);
    memset(full.sun_path + 20, 'h', sizeof(full.sun_path) - 20);
    result("bind of the longest name", bindTo(longest, &full, sizeof(full)));
    reportName("getsockname", getsockname, longest, &full, sizeof(full));
    struct sockaddr_un name;
    memset(&name, 0, sizeof(name));
    // Room for 12 bytes is 2 of family and 10 of path, so sun_path[10] must keep its zero; in the
    // full name that byte is a digit character. The length reported is still that of the whole
    // address.
    socklen_t small = 12;
    int asked = getsockname(longest, (struct sockaddr*)&name, &small);
    printf("  getsockname with room 12: %d length %u copied %d untouched %d\n", asked, small,
           memcmp(&name, &full, 12) == 0, name.sun_path[10] == 0);
    int tooLong = socket(AF_UNIX, SOCK_STREAM, 0);
    // Four bytes longer than any local address, which gives EINVAL. Its first part is the name
    // `longest` still holds, so cutting it to size would show up as EADDRINUSE instead.
    char bigger[sizeof(struct sockaddr_un) + 4];
    memset(bigger, 'h', sizeof(bigger));
    memcpy(bigger, &full, sizeof(full));
    errno = 0;
    result("bind of a name too long", bind(tooLong, (struct sockaddr*)bigger, sizeof(bigger)));
    close(tooLong);
    close(longest);
    close(server);

    // The family alone: bind picks a free abstract name; connect names nothing.
    int automatic = socket(AF_UNIX, SOCK_DGRAM, 0);
    struct sockaddr_un family = {AF_UNIX, ""};
    result("autobind", bindTo(automatic, &family, FAMILY_LENGTH));
    memset(&name, 0, sizeof(name));
    socklen_t nameLength = sizeof(name);
    getsockname(automatic, (struct sockaddr*)&name, &nameLength);
    // Linux picks a NUL and five hexadecimal digits, a length of 2 + 1 + 5 = 8. The flag is also
    // the loop's condition, so the scan starts after the NUL and stops at the first byte that is
    // no digit.
    int hex = nameLength > FAMILY_LENGTH + 1 && name.sun_path[0] == 0;
    for (socklen_t i = 1; hex && i < nameLength - FAMILY_LENGTH; i++) {
        hex = isxdigit((unsigned char)name.sun_path[i]) != 0;
    }
    printf("  autobound name length %u abstract hex %d\n", nameLength, hex);
    int reaching = socket(AF_UNIX, SOCK_DGRAM, 0);
    errno = 0;
    result("sendto the autobound name", (int)sendto(reaching, "a", 1, 0, (struct sockaddr*)&name, nameLength));
    // Linux answers 0 for a socket that already has a name and keeps that name, whereas binding it
    // to an explicit second name is refused.
    result("autobind again", bindTo(automatic, &family, FAMILY_LENGTH));
    // Only bind gives the bare family a meaning; as a destination it names nobody, and both
    // connect and sendto fail with EINVAL.
    result("connect to the family alone", connectTo(reaching, &family, FAMILY_LENGTH));
    errno = 0;
    result("sendto the family alone", (int)sendto(reaching, "a", 1, 0, (struct sockaddr*)&family, FAMILY_LENGTH));
    close(reaching);
    close(automatic);
}

int main(void) {
    // Without buffering, the lines printed before a crash or a hang still come out.
    setvbuf(stdout, NULL, _IONBF, 0);
    streams();
    datagrams();
    unusualNames();
    printf("abstractsockets done\n");
    return 0;
}
