// The emulated network configuration: interfaces, eth0's counters, interface ioctls and the
// host identity files.

#include "kernel/knetworkinterfaces.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "kernel/kerrno.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/proc/bufferaccess.h"

namespace {

// These codes are part of the guest's Linux ABI, so they must keep these values whatever the
// host's own headers define.
constexpr U32 SIOCGIFNAME = 0x8910;
constexpr U32 SIOCGIFCONF = 0x8912;
constexpr U32 SIOCGIFFLAGS = 0x8913;
constexpr U32 SIOCGIFADDR = 0x8915;
constexpr U32 SIOCGIFBRDADDR = 0x8919;
constexpr U32 SIOCGIFNETMASK = 0x891B;
constexpr U32 SIOCGIFMTU = 0x8921;
constexpr U32 SIOCGIFHWADDR = 0x8927;
constexpr U32 SIOCGIFINDEX = 0x8933;
// The i386 ifreq: a 16-byte name and a 16-byte union (a sockaddr is the largest member).
constexpr U32 IFREQ_SIZE = 32;

// Copying the bytes rather than shifting them puts a at the lowest address on any host, which is
// network byte order. On a little-endian host 127, 0, 0, 1 gives 0x0100007F.
U32 address(U8 a, U8 b, U8 c, U8 d) {
    U8 bytes[4] = {a, b, c, d};
    U32 value;
    memcpy(&value, bytes, 4);
    return value;
}

std::recursive_mutex& networkStatsMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

KNetworkStats& stats() {
    static KNetworkStats counters;  // guarded by networkStatsMutex
    return counters;
}

// The buffer has one zeroed byte more than gethostname is told about, so a name that fills all 256
// bytes is still terminated. A failure gives the empty string, which callers test for.
BString hostName() {
    char name[257] = {};
    if (gethostname(name, 256) != 0) {
        return BString::empty;
    }
    return BString::copy(name);
}

}  // namespace

// The AF_INET hint restricts the results to IPv4, which is what makes the cast to sockaddr_in
// valid. The first result wins, and its address is copied out before the list is freed.
U32 ipAddress() {
    BString name = hostName();
    if (name.isEmpty()) {
        return 0;
    }
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) {
        return 0;
    }
    U32 ip = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return ip;
}

// The static initialiser runs once, even with several threads arriving together, so eth0 keeps the
// address found at that first call for the life of the process. The list never changes afterwards,
// so references and pointers into it stay valid without a lock.
const std::vector<KEmulatedNetworkInterface>& getEmulatedNetworkInterfaces() {
    static const std::vector<KEmulatedNetworkInterface> interfaces = [] {
        std::vector<KEmulatedNetworkInterface> list(2);
        KEmulatedNetworkInterface& lo = list[0];
        lo.name = BString::copy("lo");
        lo.index = 1;
        lo.ip = address(127, 0, 0, 1);
        lo.netmask = address(255, 0, 0, 0);
        lo.flags = 0x49;
        lo.mtu = 65536;
        lo.hardwareType = 772;
        lo.prefixLength = 8;
        KEmulatedNetworkInterface& eth0 = list[1];
        eth0.name = BString::copy("eth0");
        eth0.index = 2;
        U32 host = ipAddress();
        eth0.ip = host && host != lo.ip ? host : address(10, 0, 2, 15);
        eth0.netmask = address(255, 255, 255, 0);
        eth0.broadcast = eth0.ip | address(0, 0, 0, 255);
        eth0.flags = 0x1043;
        eth0.mtu = 1500;
        eth0.hardwareType = 1;
        const U8 mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x02};
        memcpy(eth0.mac, mac, 6);
        eth0.prefixLength = 24;
        return list;
    }();
    return interfaces;
}

// Returns nullptr for an unknown name; otherwise a pointer into the static list, which the caller
// must not free.
const KEmulatedNetworkInterface* getEmulatedNetworkInterfaceByName(const BString& name) {
    for (const KEmulatedNetworkInterface& entry : getEmulatedNetworkInterfaces()) {
        if (entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

// Fills exactly 16 bytes: family 2 (AF_INET), port 0, the address and 8 bytes of padding. Callers
// check that the range is writable first.
void writeEmulatedNetworkSockAddr(KMemory* memory, U32 at, U32 ip) {
    memory->writew(at, 2);
    memory->writew(at + 2, 0);
    memory->writed(at + 4, ip);
    memory->writeq(at + 8, 0);
}

// Each call with a nonzero count is one packet, whatever its size; a call with 0 bytes changes
// nothing.
void recordEth0Rx(U64 bytes) {
    if (bytes) {
        std::scoped_lock lock(networkStatsMutex());
        stats().rxBytes += bytes;
        stats().rxPackets++;
    }
}

void recordEth0Tx(U64 bytes) {
    if (bytes) {
        std::scoped_lock lock(networkStatsMutex());
        stats().txBytes += bytes;
        stats().txPackets++;
    }
}

// Returns a copy made under the lock, so the byte and packet counts belong together.
KNetworkStats eth0Stats() {
    std::scoped_lock lock(networkStatsMutex());
    return stats();
}

S32 emulatedInterfaceIoctl(KMemory* memory, U32 request, U32 argument, bool& handled) {
    handled = true;
    const auto& interfaces = getEmulatedNetworkInterfaces();
    if (request == SIOCGIFCONF) {
        if (!argument || !memory->canWrite(argument, 8)) {
            return -K_EFAULT;
        }
        U32 length = memory->readd(argument);
        U32 buffer = memory->readd(argument + 4);
        if (!buffer) {
            // Linux answers the room all entries need when asked without a buffer.
            memory->writed(argument, length ? 0 : static_cast<U32>(interfaces.size()) * IFREQ_SIZE);
            // With length 0 the answer is 2 * 32 = 64 and success; with any other length the guest
            // gets a length of 0 and EFAULT.
            return length ? -K_EFAULT : 0;
        }
        // Only whole entries are written: a length of 40 yields one entry and reports 32, while 31
        // yields none, skips the buffer check and reports 0. The cap at the list size also keeps
        // count * IFREQ_SIZE from overflowing.
        U32 count = std::min<U32>(length / IFREQ_SIZE, static_cast<U32>(interfaces.size()));
        if (count && !memory->canWrite(buffer, count * IFREQ_SIZE)) {
            return -K_EFAULT;
        }
        for (U32 i = 0; i < count; i++) {
            U32 entry = buffer + i * IFREQ_SIZE;
            memory->memset(entry, 0, IFREQ_SIZE);
            // The copy includes the terminator, so a name may have at most 15 characters before it
            // runs into the address at offset 16.
            memory->memcpy(entry, interfaces[i].name.c_str(), static_cast<U32>(interfaces[i].name.length()) + 1);
            writeEmulatedNetworkSockAddr(memory, entry + 16, interfaces[i].ip);
        }
        memory->writed(argument, count * IFREQ_SIZE);
        return 0;
    }
    if (request == SIOCGIFNAME) {
        // The name of the interface with the index in ifr_ifindex (if_indextoname).
        if (!argument || !memory->canWrite(argument, IFREQ_SIZE)) {
            return -K_EFAULT;
        }
        U32 index = memory->readd(argument + 16);
        for (const KEmulatedNetworkInterface& entry : interfaces) {
            if (entry.index == index) {
                // Clearing the field first supplies the terminator that the copy below leaves out.
                memory->memset(argument, 0, 16);
                memory->memcpy(argument, entry.name.c_str(), static_cast<U32>(entry.name.length()));
                return 0;
            }
        }
        return -K_ENODEV;
    }
    // Unknown requests leave here before the argument is touched. A request added to this list
    // also needs its own case in the second switch, or its default would answer with the interface
    // index.
    switch (request) {
    case SIOCGIFFLAGS:
    case SIOCGIFADDR:
    case SIOCGIFBRDADDR:
    case SIOCGIFNETMASK:
    case SIOCGIFMTU:
    case SIOCGIFHWADDR:
    case SIOCGIFINDEX:
        break;
    default:
        handled = false;
        return 0;
    }
    if (!argument || !memory->canWrite(argument, IFREQ_SIZE)) {
        return -K_EFAULT;
    }
    // The guest may fill all 16 name bytes without a terminator; the 17th stays zero and ends the
    // string.
    char name[17] = {};
    memory->memcpy(name, argument, 16);
    const KEmulatedNetworkInterface* entry = getEmulatedNetworkInterfaceByName(BString::copy(name));
    if (!entry) {
        return -K_ENODEV;
    }
    U32 field = argument + 16;
    switch (request) {
    case SIOCGIFFLAGS:
        memory->writew(field, static_cast<U16>(entry->flags));
        break;
    case SIOCGIFADDR:
        writeEmulatedNetworkSockAddr(memory, field, entry->ip);
        break;
    case SIOCGIFBRDADDR:
        // lo has no broadcast address, so it answers with its own, 127.0.0.1.
        writeEmulatedNetworkSockAddr(memory, field, entry->broadcast ? entry->broadcast : entry->ip);
        break;
    case SIOCGIFNETMASK:
        writeEmulatedNetworkSockAddr(memory, field, entry->netmask);
        break;
    case SIOCGIFMTU:
        memory->writed(field, entry->mtu);
        break;
    case SIOCGIFHWADDR:
        // The hardware type takes the place of the address family; 2 + 6 + 8 bytes then fill the
        // 16-byte union.
        memory->writew(field, entry->hardwareType);
        memory->memcpy(field + 2, entry->mac, 6);
        memory->writeq(field + 8, 0);
        break;
    default:  // SIOCGIFINDEX
        memory->writed(field, entry->index);
        break;
    }
    return 0;
}

BString procNetDevText() {
    // One snapshot serves the whole table. Only eth0 has counters, so other interfaces print
    // zeros.
    KNetworkStats counters = eth0Stats();
    BString text = BString::copy(
        "Inter-|   Receive                                                |  Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls "
        "carrier compressed\n");
    for (const KEmulatedNetworkInterface& entry : getEmulatedNetworkInterfaces()) {
        bool isEth0 = entry.name == "eth0";
        char line[256];
        snprintf(line, sizeof(line),
                 "%6s:%8llu %7llu    0    0    0     0          0         0 %8llu %7llu    0    0    0     0       0  "
                 "        0\n",
                 entry.name.c_str(), static_cast<unsigned long long>(isEth0 ? counters.rxBytes : 0),
                 static_cast<unsigned long long>(isEth0 ? counters.rxPackets : 0),
                 static_cast<unsigned long long>(isEth0 ? counters.txBytes : 0),
                 static_cast<unsigned long long>(isEth0 ? counters.txPackets : 0));
        text = text + line;
    }
    return text;
}

BString hostnameText() {
    BString name = hostName();
    return name.isEmpty() ? BString::copy("Zembrel") : name;
}

BString hostsText() {
    char text[256];
    snprintf(text, sizeof(text), "127.0.0.1\tlocalhost\n127.0.1.1\t%s\n::1\tip6-localhost ip6-loopback",
             hostnameText().c_str());
    return BString::copy(text);
}

FsOpenNode* openProcNetDev(const std::shared_ptr<FsNode>& node, U32 flags, U32) {
    return new BufferAccess(node, flags, procNetDevText());
}

FsOpenNode* openHosts(const std::shared_ptr<FsNode>& node, U32 flags, U32) {
    return new BufferAccess(node, flags, hostsText());
}

FsOpenNode* openHostname(const std::shared_ptr<FsNode>& node, U32 flags, U32) {
    return new BufferAccess(node, flags, hostnameText());
}
