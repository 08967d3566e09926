// Debian i386 iproute2 from the cached root is a real route-netlink client: under zembrel its
// ip shows the emulator's fixed interfaces "lo" and "eth0", not the host's. The host's own
// interfaces differ, so the expected text is built from the emulated list: eth0 carries the
// host name's IPv4 address, or 10.0.2.15 when that is missing or the loopback address.

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "hostrun.h"
#include "support/emulatednetwork/emulatednetwork.h"
#include "testroot.h"

namespace {

std::string withLastByte255(const std::string& address) {
    return address.substr(0, address.rfind('.')) + ".255";
}

// Lines the emulator itself logs on the output the guest shares, each with why it is there.
const char* const kEmulatorNotes[] = {
    // ip asks for extended acknowledgements and strict checking at netlink level; the socket
    // accepts and ignores options of levels other than SOL_SOCKET with a warning.
    "KNetLinkObject::setsockopt level 270 not implemented",
    // The interface queue length is no interface query the emulated interfaces answer.
    "KNativeSocketObject::ioctl request=8942 not implemented",
    // A route dump is no request the netlink socket answers.
    "KNetLinkObject::sendto unhandled type 1a",
};

// ip's own complaint when it asks for the queue length (once per interface it shows).
const char kQueueLengthComplaint[] = "ioctl(SIOCGIFTXQLEN) failed: Inappropriate ioctl for device";

struct Split {
    std::string shown;     // ip's standard output lines
    int complaints = 0;    // kQueueLengthComplaint lines
    std::string unknown;   // anything else, which fails the test
};

Split splitGuestOutput(const std::string& guestOut) {
    Split split;
    std::istringstream lines(guestOut);
    for (std::string line; std::getline(lines, line);) {
        bool note = false;
        for (const char* known : kEmulatorNotes) {
            note = note || line == known;
        }
        if (note) {
            continue;
        }
        if (line == kQueueLengthComplaint) {
            split.complaints++;
        } else {
            split.shown += line + "\n";
        }
    }
    return split;
}

struct IpCase {
    const char* name;
    std::vector<std::string> argv;
    std::string (*expected)();
    int complaints;  // interfaces shown in the long form, each asking for its queue length
};

// ip hides IFF_RUNNING; the emulated flags carry no IFF_LOWER_UP, so no LOWER_UP, and no
// attribute names a queueing discipline, a state or a lifetime.
std::string addressDump() {
    std::string eth0 = emulatedEth0Address();
    return "1: lo: <LOOPBACK,UP> mtu 65536 \n"
           "    inet 127.0.0.1/8 scope host lo\n"
           "2: eth0: <BROADCAST,MULTICAST,UP> mtu 1500 \n"
           "    inet " + eth0 + "/24 brd " + withLastByte255(eth0) + " scope global eth0\n";
}

std::string linkDump() {
    return "1: lo: <LOOPBACK,UP> mtu 65536 \n"
           "    link/loopback 00:00:00:00:00:00 brd 00:00:00:00:00:00\n"
           "2: eth0: <BROADCAST,MULTICAST,UP> mtu 1500 \n"
           "    link/ether 02:00:5e:10:00:02 brd ff:ff:ff:ff:ff:ff\n";
}

std::string briefAddresses() {
    std::string eth0 = emulatedEth0Address();
    // No operational state is reported, so the brief form leaves its column out.
    return "lo               127.0.0.1/8 \n"
           "eth0             " + eth0 + "/24 \n";
}

// Route dumps are not among the requests the netlink socket answers: refused at once.
std::string routeDumpRefused() {
    return "Cannot send dump request: Operation not permitted\n";
}

const IpCase kIpCases[] = {
    {"AddressDump", {"/bin/ip", "-4", "addr"}, addressDump, 2},
    {"LinkDump", {"/bin/ip", "link"}, linkDump, 2},
    {"BriefAddresses", {"/bin/ip", "-4", "-br", "addr"}, briefAddresses, 0},
    {"RouteDumpRefused", {"/bin/ip", "-4", "route"}, routeDumpRefused, 0},
};

void PrintTo(const IpCase& c, std::ostream* out) {
    *out << c.name;
}

class IpCommand : public testing::TestWithParam<IpCase> {};

TEST_P(IpCommand, ShowsTheEmulatedInterfaces) {
    if (!testRootUnusable().empty()) {
        GTEST_SKIP() << testRootUnusable();
    }
    if (!std::filesystem::exists(testRoot().debootstrap + "/usr/bin/ip")) {
        GTEST_SKIP() << "the cached root has no iproute2 (an older recipe)";
    }
    const GuestRunner& runner = guestRunner(Runner::ZembrelRoot);
    if (!runner.cannotRun().empty()) {
        GTEST_SKIP() << runner.cannotRun();
    }
    const IpCase& c = GetParam();
    ScratchFolder scratch;
    HostOutcome emulated = runOnHost(runner.launch(c.argv, scratch.path()));
    ASSERT_TRUE(emulated.failure.empty() && !emulated.timedOut) << emulated.describe();
    std::string guestOut;
    ASSERT_TRUE(zembrelGuestPart(emulated.out, guestOut)) << emulated.describe();
    Split split = splitGuestOutput(guestOut);
    EXPECT_EQ(split.shown, c.expected()) << emulated.describe();
    EXPECT_EQ(split.complaints, c.complaints) << emulated.describe();
}

std::string caseName(const testing::TestParamInfo<IpCase>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Iproute2, IpCommand, testing::ValuesIn(kIpCases), caseName);

}  // namespace
