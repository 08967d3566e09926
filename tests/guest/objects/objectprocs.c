/* Sockets between processes: an AF_UNIX server and client across fork passing a descriptor (and
   the name it bound, which stays after it closes until it is removed),
   a TCP echo over 127.0.0.1, a non-blocking connect to a closed port and UDP with MSG_PEEK. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../network/loopback.h"
#include "passdescriptor.h"

/* The type a folder's listing gives the name, or -1 when it does not list it. */
static int listedType(const char* folder, const char* name) {
    DIR* listing = opendir(folder);
    int type = -1;
    struct dirent* entry;
    // A folder that cannot be opened leaves listing null, which ends the loop before readdir and
    // keeps the result at -1.
    while (listing && (entry = readdir(listing))) {
        if (strcmp(entry->d_name, name) == 0) {
            type = entry->d_type;
        }
    }
    if (listing) {
        closedir(listing);
    }
    return type;
}

// The parent is the server and the forked child the client. The child sends the write end of a
// pipe over the socket, the parent writes into it and reads its own text back, and the child's
// exit code tells whether the closing answer arrived. The parent then probes the name left in the
// folder.
static void localServerAndClient(void) {
    const char* folder = "/tmp/objectprocs.d";
    const char* path = "/tmp/objectprocs.d/sock";
    // The name must go before the folder, since rmdir removes only empty folders; a leftover name
    // would also make bind fail.
    unlink(path);
    rmdir(folder);
    mkdir(folder, 0700);
    int server = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address = {AF_UNIX, ""};
    strcpy(address.sun_path, path);
    printf("bind %d\n", bind(server, (struct sockaddr*)&address, sizeof(address)));
    printf("listen %d\n", listen(server, 4));
    int p[2];
    pipe(p);
    // The server already listens before the fork, so the child may connect before the parent
    // reaches accept.
    pid_t child = fork();
    if (child == 0) {
        close(p[0]);
        int client = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(client, (struct sockaddr*)&address, sizeof(address)) != 0) {
            _exit(2);
        }
        // A descriptor in flight keeps the pipe's write end open, so the child can close its own
        // copy straight after sending.
        sendDescriptor(client, p[1]);
        close(p[1]);
        char answer[8] = {0};
        read(client, answer, sizeof(answer) - 1);
        // Exit code 0 means the answer matched, 3 that it did not, and 2 above that connect
        // failed.
        _exit(strcmp(answer, "thanks") == 0 ? 0 : 3);
    }
    // With its own write end closed, the parent can reach the pipe only through the descriptor it
    // receives.
    close(p[1]);
    int connection = accept(server, NULL, NULL);
    printf("accepted %d\n", connection >= 0);
    int passed = receiveDescriptor(connection, NULL);
    printf("received a descriptor %d\n", passed >= 0);
    write(passed, "from the parent", 15);
    close(passed);
    char buffer[32] = {0};
    // The 15 bytes written through the passed descriptor are already in the pipe, so this read
    // returns 15.
    printf("read through the child's pipe %zd\n", read(p[0], buffer, sizeof(buffer)));
    write(connection, "thanks", 6);
    int status;
    waitpid(child, &status, 0);
    printf("child status %d\n", WEXITSTATUS(status));
    close(connection);
    close(server);
    close(p[0]);

    // The name outlives the socket until it is removed.
    struct stat status_;
    int result = stat(path, &status_);
    // The mode is examined only when stat succeeded, as status_ is not filled in otherwise.
    printf("name after close: stat %d socket %d listed as %d\n", result, result == 0 && S_ISSOCK(status_.st_mode),
           listedType(folder, "sock"));
    int again = socket(AF_UNIX, SOCK_STREAM, 0);
    // The name still exists but no socket listens behind it, so Linux answers ECONNREFUSED.
    result = connect(again, (struct sockaddr*)&address, sizeof(address));
    printf("connect to the closed name %d errno %d\n", result, result ? errno : 0);
    // The same socket can be tried again because the failed connect left it unbound; the existing
    // name makes bind fail with EADDRINUSE.
    result = bind(again, (struct sockaddr*)&address, sizeof(address));
    printf("bind the closed name %d errno %d\n", result, result ? errno : 0);
    // A socket's name cannot be opened as a file; Linux reports ENXIO.
    result = open(path, O_RDWR);
    printf("open the closed name %d errno %d\n", result, result < 0 ? errno : 0);
    close(again);
    result = unlink(path);
    printf("unlink %d\n", result);
    result = stat(path, &status_);
    printf("after unlink: stat %d errno %d\n", result, result ? errno : 0);
    printf("rmdir %d\n", rmdir(folder));
}

// The forked child accepts one connection, echoes one read and exits, while the parent acts as
// client. The second half looks at a refused non-blocking connect.
static void tcpEcho(void) {
    int server = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = loopback(0);
    bind(server, (struct sockaddr*)&address, sizeof(address));
    listen(server, 4);
    // The port is read back after bind and before the fork, so the client has it for its target
    // address.
    unsigned short port = boundPort(server);
    pid_t child = fork();
    if (child == 0) {
        int connection = accept(server, NULL, NULL);
        char buffer[64];
        ssize_t n = read(connection, buffer, sizeof(buffer));
        write(connection, buffer, n);
        close(connection);
        _exit(0);
    }
    int client = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in target = loopback(port);
    printf("tcp connect %d\n", connect(client, (struct sockaddr*)&target, sizeof(target)));
    write(client, "echo this", 9);
    char buffer[64] = {0};
    ssize_t n = read(client, buffer, sizeof(buffer));
    printf("tcp echo %zd %s\n", n, buffer);
    // The child closes its connection after the echo, so this second read returns 0 once the nine
    // echoed bytes are consumed.
    printf("tcp end %zd\n", read(client, buffer, sizeof(buffer)));
    waitpid(child, NULL, 0);
    close(client);

    close(server);

    // A port nobody listens on: refused, whether at once or after the wait.
    int unused = socket(AF_INET, SOCK_STREAM, 0);
    // Binding and closing a socket yields a port number that has no listener behind it.
    bind(unused, (struct sockaddr*)&address, sizeof(address));
    struct sockaddr_in closed = loopback(boundPort(unused));
    close(unused);
    int late = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    int result = connect(late, (struct sockaddr*)&closed, sizeof(closed));
    int error = 0;
    // A connect still in progress reports its outcome through SO_ERROR once poll returns, whereas
    // an immediate failure leaves it in errno. If connect succeeds, error stays 0 and the line
    // prints 0.
    if (result != 0 && errno == EINPROGRESS) {
        struct pollfd entry = {late, POLLOUT, 0};
        poll(&entry, 1, -1);  // refused at once or after the wait: either way it ends
        socklen_t length = sizeof(error);
        getsockopt(late, SOL_SOCKET, SO_ERROR, &error, &length);
    } else if (result != 0) {
        error = errno;
    }
    printf("closed port %d\n", error == ECONNREFUSED);
    close(late);
}

static void udpPeek(void) {
    int receiver = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in address = loopback(0);
    bind(receiver, (struct sockaddr*)&address, sizeof(address));
    struct sockaddr_in target = loopback(boundPort(receiver));
    int sender = socket(AF_INET, SOCK_DGRAM, 0);
    sendto(sender, "datagram", 8, 0, (struct sockaddr*)&target, sizeof(target));
    char buffer[16] = {0};
    // Peeking copies four bytes but leaves the whole datagram queued, so the next recv still
    // returns all eight.
    printf("udp peek %zd\n", recv(receiver, buffer, 4, MSG_PEEK));
    // The buffer is passed as a pointer, so printf sees what recv stored; its zeroed tail ends the
    // string.
    printf("udp read %zd %s\n", recv(receiver, buffer, sizeof(buffer), 0), buffer);
    close(sender);
    close(receiver);
}

int main(void) {
    // Without buffering, no pending output is copied into the children by fork.
    setvbuf(stdout, NULL, _IONBF, 0);
    localServerAndClient();
    tcpEcho();
    udpPeek();
    printf("objectprocs done\n");
    return 0;
}
