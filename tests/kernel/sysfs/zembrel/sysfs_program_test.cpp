// Debian's own programs read /sys under the zembrel executable: the network, processor, link and
// identity entries print as the tree describes them, and the processor counts that the C
// library derives from the tree agree with the native run of the same programs in a chroot.

#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hostrun.h"
#include "testroot.h"

namespace {

class SysfsProgram : public testing::Test {
protected:
    void SetUp() override {
        if (!testRoot().missing.empty()) {
            GTEST_SKIP() << testRoot().missing;
        }
        const GuestRunner& runner = guestRunner(Runner::ZembrelRoot);
        if (!runner.cannotStart.empty()) {
            GTEST_SKIP() << runner.cannotStart;
        }
        if (!runner.cannotRunDynamic.empty()) {
            GTEST_SKIP() << runner.cannotRunDynamic;
        }
    }

    // The guest's output of a shell command run under zembrel with extra options.
    static std::string emulated(const std::string& command, const std::vector<std::string>& options = {}) {
        const GuestRunner& runner = guestRunner(Runner::ZembrelRoot);
        ScratchFolder scratch;
        HostLaunch launch = runner.launch({"/bin/sh", "-c", command}, scratch.path());
        launch.argv.insert(launch.argv.begin() + 1, options.begin(), options.end());
        HostOutcome outcome = runOnHost(launch);
        std::string guestOut;
        EXPECT_TRUE(outcome.failure.empty() && !outcome.timedOut) << outcome.describe();
        EXPECT_TRUE(zembrelGuestPart(outcome.out, guestOut)) << outcome.describe();
        EXPECT_EQ(outcome.err, "") << outcome.describe();
        return guestOut;
    }

    static HostOutcome native(const std::string& command) {
        HostLaunch launch;
        launch.argv = {"/bin/sh", "-c", command};
        launch.environment = guestEnvironment();
        launch.chrootTo = testRoot().debootstrap;
        return runOnHost(launch);
    }
};

TEST_F(SysfsProgram, EntriesReadAsTheTreeDescribesThem) {
    struct Case {
        const char* command;
        const char* expected;
    } cases[] = {
        {"cat /sys/class/net/lo/address /sys/class/net/eth0/address /sys/class/net/eth0/flags "
         "/sys/class/net/eth0/uevent",
         "00:00:00:00:00:00\n02:00:5e:10:00:02\n0x1043\nINTERFACE=eth0\nIFINDEX=2\n"},
        // The guest's standard output is the emulator's terminal: one name a line asked for.
        {"ls -1 /sys/class/net /sys/devices/system/cpu",
         "/sys/class/net:\neth0\nlo\n\n/sys/devices/system/cpu:\ncpu0\ncpu1\ncpu2\nonline\npresent\n"},
        {"readlink /sys/class/graphics/fb0 /sys/dev/block/8:1 /sys/bus/usb/devices/1-1 /sys/bus/usb/drivers/usb/module",
         "../../devices/virtual/graphics/fb0\n"
         "../../devices/pci0000:00/0000:00:10.0/host2/target2:0:0/2:0:0:0/block/sda/sda1\n"
         "../../../devices/pci0000:00/0000:00:11.0/0000:02:00.0/usb1/1-1\n../../../../module/usbcore\n"},
        // online has no newline of its own.
        {"cat /sys/devices/system/cpu/online; echo; cat /sys/devices/system/cpu/present "
         "/sys/devices/system/cpu/cpu2/cache/index3/shared_cpu_map /sys/devices/system/cpu/cpu2/topology/thread_siblings",
         "0-2\n0-2\n7\n4\n"},
        {"stat -c '%a %n' /sys/devices/virtual/dmi/id/product_uuid; cat /sys/devices/virtual/dmi/id/product_uuid; echo",
         "400 /sys/devices/virtual/dmi/id/product_uuid\nf8e74d56-edec-a658-f24b-abaaf1374900\n"},
        // The frame buffer's depth is the one of start-up, before any guest opened the device.
        {"cat /sys/devices/virtual/graphics/fb0/bits_per_pixel; echo", "0\n"},
    };
    std::string script;
    std::string expected;
    for (const Case& c : cases) {
        script += std::string(c.command) + "; echo --; ";
        expected += std::string(c.expected) + "--\n";
    }
    EXPECT_EQ(emulated(script, {"-cpuAffinity", "3"}), expected);
}

// nproc counts the processors the thread may run on, as the host allows them (under taskset too);
// getconf's online count is read from /sys/devices/system/cpu/online: every processor of the
// host, which the tree caps at 32 (a native host with more reports them all: the deliberate
// difference). The chroot has no /sys, so natively getconf falls back to the allowed count.
TEST_F(SysfsProgram, ProcessorCountsAgreeWithTheNativeRun) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "the native run chroots into the root, which needs root";
    }
    HostOutcome host = native("nproc; getconf _NPROCESSORS_ONLN");
    ASSERT_EQ(host.status, 0) << host.describe();
    size_t newline = host.out.find('\n');
    ASSERT_NE(newline, std::string::npos) << host.describe();
    unsigned online = std::thread::hardware_concurrency();
    std::string expected = host.out.substr(0, newline + 1) + std::to_string(std::min(online, 32u)) + "\n";
    EXPECT_EQ(emulated("nproc; getconf _NPROCESSORS_ONLN"), expected);
    EXPECT_EQ(emulated("nproc; getconf _NPROCESSORS_ONLN", {"-cpuAffinity", "3"}), "3\n3\n");
}

}  // namespace
