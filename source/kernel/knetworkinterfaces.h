#ifndef ZEMBREL_KERNEL_KNETWORKINTERFACES_H
#define ZEMBREL_KERNEL_KNETWORKINTERFACES_H

#include <memory>
#include <vector>

#include "util/bstring.h"
#include "util/types.h"

class FsNode;
class FsOpenNode;
class KMemory;

// One interface of the fixed network configuration the guest sees. Addresses are in network
// byte order.
struct KEmulatedNetworkInterface {
    BString name;
    U32 index = 0;
    U32 ip = 0;
    U32 netmask = 0;
    U32 broadcast = 0;
    U32 flags = 0;
    U32 mtu = 0;
    U16 hardwareType = 0;
    U8 mac[6] = {};
    U32 prefixLength = 0;
};

// "lo" and "eth0", built once on first use.
const std::vector<KEmulatedNetworkInterface>& getEmulatedNetworkInterfaces();
const KEmulatedNetworkInterface* getEmulatedNetworkInterfaceByName(const BString& name);
// The host's IPv4 address from its own name, network byte order; 0 when it does not resolve.
U32 ipAddress();
void writeEmulatedNetworkSockAddr(KMemory* memory, U32 address, U32 ip);

// eth0's traffic: every Internet socket counts here, loopback included.
void recordEth0Rx(U64 bytes);
void recordEth0Tx(U64 bytes);
struct KNetworkStats {
    U64 rxBytes = 0;
    U64 rxPackets = 0;
    U64 txBytes = 0;
    U64 txPackets = 0;
};
KNetworkStats eth0Stats();

// The interface queries of the socket ioctls; argument is the guest address of the ifreq or
// ifconf. handled is false for a request that is not one of them.
S32 emulatedInterfaceIoctl(KMemory* memory, U32 request, U32 argument, bool& handled);

// The texts of /proc/net/dev, /etc/hosts and /etc/hostname, and their openers for the virtual
// files, which render them at each open.
BString procNetDevText();
BString hostsText();
BString hostnameText();
FsOpenNode* openProcNetDev(const std::shared_ptr<FsNode>& node, U32 flags, U32 data);
FsOpenNode* openHosts(const std::shared_ptr<FsNode>& node, U32 flags, U32 data);
FsOpenNode* openHostname(const std::shared_ptr<FsNode>& node, U32 flags, U32 data);

#endif
