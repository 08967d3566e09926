/* Addresses on 127.0.0.1 for the guest programs that talk to themselves over Internet sockets. */
#ifndef ZEMBREL_TESTS_GUEST_NETWORK_LOOPBACK_H
#define ZEMBREL_TESTS_GUEST_NETWORK_LOOPBACK_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

static struct sockaddr_in loopback(unsigned short port) {
    struct sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

/* The port a socket bound to port 0 was given. */
static unsigned short boundPort(int socket) {
    struct sockaddr_in address;
    socklen_t length = sizeof(address);
    getsockname(socket, (struct sockaddr*)&address, &length);
    return ntohs(address.sin_port);
}

#endif
