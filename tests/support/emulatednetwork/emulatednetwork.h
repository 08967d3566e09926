#ifndef ZEMBREL_TESTS_SUPPORT_EMULATEDNETWORK_H
#define ZEMBREL_TESTS_SUPPORT_EMULATEDNETWORK_H

// For tests that hold a guest's view of the network against the emulator's fixed interfaces
// rather than the host's.

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cstring>
#include <string>

// eth0's address as the emulator works it out: the host name through the host resolver, or
// 10.0.2.15 when that gives nothing or the loopback address.
inline std::string emulatedEth0Address() {
    char name[257] = {};
    in_addr_t address = 0;
    if (gethostname(name, sizeof(name) - 1) == 0) {
        if (hostent* entry = gethostbyname(name); entry && entry->h_addrtype == AF_INET && entry->h_addr_list[0]) {
            std::memcpy(&address, entry->h_addr_list[0], 4);
        }
    }
    if (address == 0 || address == htonl(INADDR_LOOPBACK)) {
        address = inet_addr("10.0.2.15");
    }
    in_addr text = {address};
    return inet_ntoa(text);
}

#endif
