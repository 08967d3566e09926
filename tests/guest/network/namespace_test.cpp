// Programs that use Internet sockets run only inside a network namespace made for the run, with
// nothing but its loopback up, so they neither see nor disturb the machine's own ports. Each runs
// natively and under zembrel in a fresh namespace and must print the same. The interface queries
// see the emulator's fixed "lo" and "eth0" instead of the host's, so that program's emulated
// output is held against the emulated list.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/emulatednetwork/emulatednetwork.h"
#include "support/hostcommand/hostcommand.h"

namespace {

// The command inside a new network namespace whose loopback is up.
std::string inNamespace(const std::string& command) {
    return "unshare -n sh -c 'ip link set lo up && " + command + "' < /dev/null 2>&1";
}

// Empty when namespaces can be made here, else why not (the tests skip with it).
const std::string& namespaceUnavailable() {
    static const std::string why = [] {
        if (geteuid() != 0) {
            return std::string("making a network namespace needs root");
        }
        HostCommandRun probe = runHostCommand(inNamespace("ip -4 addr show lo | grep -q 127.0.0.1"));
        if (probe.status != 0) {
            return "no network namespace with a loopback could be made (unshare -n; ip link set lo up): " +
                   probe.output;
        }
        return std::string();
    }();
    return why;
}

// Runs a program of ZEMBREL_BINARY_DIR/guest under zembrel from a root of its own; `wrap` turns
// the host command into the one to run (a namespace, or none).
HostCommandRun runUnderZembrel(const std::string& name, std::string (*wrap)(const std::string&)) {
    std::string program = std::string(ZEMBREL_BINARY_DIR) + "/guest/" + name;
    char pattern[] = "/tmp/zembrel-network-XXXXXX";
    if (!mkdtemp(pattern)) {
        return {};
    }
    std::string home = pattern;
    std::filesystem::create_directories(home + "/root/bin");
    std::filesystem::create_directories(home + "/root/tmp");
    std::filesystem::copy_file(program, home + "/root/bin/" + name);
    HostCommandRun emulated = runHostCommand(wrap("cd " + home + " && HOME=" + home + " XDG_DATA_HOME=" + home +
                                      "/.local/share SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy " + ZEMBREL_PATH +
                                      " -novideo -nosound -root " + home + "/root /bin/" + name));
    std::filesystem::remove_all(home);
    return emulated;
}

std::string asIs(const std::string& command) {
    return command + " < /dev/null 2>&1";
}

// getifaddrs and if_nameindex (route netlink dumps through the C library), if_nametoindex and
// if_indextoname (interface queries on a local socket) and SIOCGIFCONF (i386 ifreq records of 32 bytes).
TEST(EmulatedInterfaces, AsTheCLibrarySeesThem) {
    std::string program = std::string(ZEMBREL_BINARY_DIR) + "/guest/interfaces";
    HostCommandRun native = runHostCommand(asIs(program));
    ASSERT_EQ(native.status, 0) << native.output;
    ASSERT_NE(native.output.find("ifaddrs lo packet flags"), std::string::npos) << native.output;

    HostCommandRun emulated = runUnderZembrel("interfaces", asIs);
    EXPECT_EQ(emulated.status, 0) << emulated.output;
    std::string guestOut;
    ASSERT_TRUE(zembrelGuestPart(emulated.output, guestOut)) << emulated.output;
    std::string eth0 = emulatedEth0Address();
    std::string broadcast = eth0.substr(0, eth0.rfind('.')) + ".255";
    EXPECT_EQ(guestOut,
              "ifaddrs lo packet flags 49 index 1 type 772 mac 00:00:00:00:00:00\n"
              "ifaddrs eth0 packet flags 1043 index 2 type 1 mac 02:00:5e:10:00:02\n"
              "ifaddrs lo inet flags 49 address 127.0.0.1 netmask 255.0.0.0 broadcast -\n"
              "ifaddrs eth0 inet flags 1043 address " + eth0 + " netmask 255.255.255.0 broadcast " + broadcast + "\n"
              "nameindex 1 lo\n"
              "nameindex 2 eth0\n"
              "index of eth0 2, of nope0 0\n"
              "name of index 2 eth0, of index 99 - refused\n"
              "ifconf 0 length 64\n"
              "ifconf lo 127.0.0.1\n"
              "ifconf eth0 " + eth0 + "\n"
              "interfaces done\n");
}

class NetworkNamespace : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (!namespaceUnavailable().empty()) {
            GTEST_SKIP() << namespaceUnavailable();
        }
        // 1,100 sockets at once, natively and in the emulator's host process.
        rlimit limit;
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
        if (limit.rlim_max < 2048) {
            GTEST_SKIP() << "the descriptor limit (" << limit.rlim_max << ") is below 2048";
        }
        limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, 2048);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
};

TEST_P(NetworkNamespace, SameTranscriptNativelyAndUnderZembrel) {
    std::string name = GetParam();
    std::string program = std::string(ZEMBREL_BINARY_DIR) + "/guest/" + name;
    HostCommandRun native = runHostCommand(inNamespace(program));
    ASSERT_EQ(native.status, 0) << native.output;
    ASSERT_NE(native.output.find(name + " done"), std::string::npos) << native.output;

    HostCommandRun emulated = runUnderZembrel(name, inNamespace);
    EXPECT_EQ(emulated.status, 0) << emulated.output;
    std::string guestOut;
    ASSERT_TRUE(zembrelGuestPart(emulated.output, guestOut)) << emulated.output;
    EXPECT_EQ(guestOut, native.output);
}

// inetsockets: TCP echo with a transfer past the socket buffers, a non-blocking connect to a
// closed port and one made again, urgent data, a shared port, UDP with MSG_PEEK and connected
// again, 1,100
// descriptors. objectprocs: an AF_UNIX server and client across fork, a TCP echo, a refused
// connect and UDP with MSG_PEEK.
INSTANTIATE_TEST_SUITE_P(Programs, NetworkNamespace, ::testing::Values("inetsockets", "objectprocs"));

}  // namespace
