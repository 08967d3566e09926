/* What a socket says of its family, type and protocol: the three questions a program handed a
   socket descriptor asks of it. Prints the answers and closes the socket. */
#ifndef ZEMBREL_GUEST_SOCKETIDENTITY_H
#define ZEMBREL_GUEST_SOCKETIDENTITY_H

#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

static void showSocketIdentity(const char* kind, int index, int fd) {
    int domain = -1, type = -1, protocol = -1;
    socklen_t length = sizeof(int);
    int a = getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length);
    int b = getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length);
    int c = getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length);
    printf("%s socket %d: domain %d %d type %d %d protocol %d %d\n", kind, index, a, domain, b, type, c, protocol);
    close(fd);
}

#endif
