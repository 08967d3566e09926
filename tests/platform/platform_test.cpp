/*
 * Runs the host-side helpers of Platform, the pixel format table and KNativeThread directly on the
 * Linux host, with no guest program involved. Expected values are either worked out from fixed
 * inputs or read from the host, as with the page size from sysconf. Most cases stand alone; the
 * folder listing works in the directory its fixture provides, and one case sets a KSystem global
 * that outlives it.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "kernel/ksystem.h"
#include "platform/knativethread.h"
#include "platform/linux/platform.h"
#include "util/tempfolder.h"

namespace {

TEST(Platform, GranularityIsHostPagesOfFourKilobytes) {
    // Granularity counts 4096-byte pages per host page: 16384 / 4096 = 4.
    EXPECT_EQ(Platform::granularityForPageSize(16384), 4u);
    EXPECT_EQ(Platform::granularityForPageSize(4096), 1u);
    EXPECT_EQ(Platform::getPageAllocationGranularity(), (U32)(sysconf(_SC_PAGESIZE) / 4096));
    EXPECT_EQ(Platform::getPagePermissionGranularity(), Platform::getPageAllocationGranularity());
}

TEST(Platform, SleepsSplitIntoSecondsAndNanoseconds) {
    struct Case {
        U64 in, seconds, rest;
    } cases[] = {{1500000000ull, 1, 500000000}, {999999999ull, 0, 999999999}, {0, 0, 0}, {3000000000ull, 3, 0}};
    // 1500000000 ns splits into 1 s and 500000000 ns, while 999999999 ns must not round up to a
    // full second.
    for (const Case& c : cases) {
        U64 s, r;
        Platform::splitNanoseconds(c.in, s, r);
        EXPECT_EQ(s, c.seconds) << c.in;
        EXPECT_EQ(r, c.rest) << c.in;
    }
    U64 before = Platform::getSystemTimeAsMicroSeconds();
    EXPECT_EQ(Platform::nanoSleep(2000000), 0u);
    // 2000000 ns are 2000 microseconds. Only the lower bound is checked, because a busy host may
    // wake the thread later.
    EXPECT_GE(Platform::getSystemTimeAsMicroSeconds() - before, 2000u);
}

TEST(Platform, MicroCounterStartsAtZero) {
    Platform::startMicroCounter();
    U64 first = Platform::getMicroCounter();
    EXPECT_LT(first, 1000000u);
    // Equality is allowed since both readings can fall in the same microsecond.
    EXPECT_GE(Platform::getMicroCounter(), first);
}

class PlatformFolder : public TempFolderTest {};

TEST_F(PlatformFolder, ListNodesReportsEveryEntryButDotAndDotDot) {
    std::string base = dir;
    ASSERT_EQ(mkdir((base + "/a").c_str(), 0755), 0);
    close(creat((base + "/.hidden").c_str(), 0644));
    // A legal file name that merely begins like "..", so skipping by prefix instead of by whole
    // name would lose it.
    close(creat((base + "/...").c_str(), 0644));
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::string socketPath = base + "/sock";
    strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(bind(s, (sockaddr*)&address, sizeof(address)), 0);

    std::vector<Platform::ListNodeResult> entries;
    // An entry already in the vector must survive in front: listNodes appends, giving 1 + 4 = 5
    // entries.
    entries.push_back({BString::copy("kept"), false});
    ASSERT_TRUE(Platform::listNodes(BString::copy(base.c_str()), entries));
    close(s);
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].name, "kept");
    std::vector<std::string> names;
    for (size_t i = 1; i < entries.size(); i++) {
        names.push_back(entries[i].name.c_str());
        EXPECT_EQ(entries[i].isDirectory, names.back() == "a") << names.back();
    }
    // Directory order is unspecified, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"...", ".hidden", "a", "sock"}));

    std::vector<Platform::ListNodeResult> untouched;
    EXPECT_FALSE(Platform::listNodes(BString::copy((base + "/missing").c_str()), untouched));
    EXPECT_TRUE(untouched.empty());
}

TEST(Platform, PixelFormats) {
    tagPixelFormat formats[3];
    // The fill pattern makes an unwritten 16-bit nSize read 0x7777.
    memset(formats, 0x77, sizeof(formats));
    EXPECT_EQ(getPixelFormats(formats, 2), 0);
    EXPECT_EQ(formats[0].nSize, 0x7777) << "a short table is not written";
    EXPECT_EQ(getPixelFormats(nullptr, 3), 0);
    ASSERT_EQ(getPixelFormats(formats, 3), 2);
    tagPixelFormat zero = {};
    // Slot 0 stays zeroed and the formats are numbered from 1, so two formats need a table of
    // three.
    EXPECT_EQ(memcmp(&formats[0], &zero, sizeof(zero)), 0);
    for (int i = 1; i <= 2; i++) {
        EXPECT_EQ(formats[i].nSize, 40);
        EXPECT_EQ(formats[i].nVersion, 1);
        EXPECT_EQ(formats[i].cColorBits, 32);
        EXPECT_EQ(formats[i].cRedBits, 8);
        EXPECT_EQ(formats[i].cDepthBits, 24);
        EXPECT_EQ(formats[i].cStencilBits, 8);
        EXPECT_EQ(formats[i].cAlphaBits, 0);
    }
    EXPECT_EQ(formats[1].dwFlags, 0x65u);
    EXPECT_EQ(formats[2].dwFlags, 0x25u);
}

TEST(Platform, SocketPairIsConnected) {
    int fds[2];
    ASSERT_EQ(Platform::nativeSocketPair(fds), 0);
    EXPECT_EQ(write(fds[0], "x", 1), 1);
    char c = 0;
    EXPECT_EQ(read(fds[1], &c, 1), 1);
    EXPECT_EQ(c, 'x');
    close(fds[0]);
    close(fds[1]);
}

TEST(Platform, MemoryIsReservedWithoutAccessAndCommittedByPage) {
    // Reserving counts in 64K units but releasing in bytes: 2 * 65536 = 131072. Offset 65536 is
    // the start of the second unit, which must be committed before the write below.
    U8* p = static_cast<U8*>(Platform::reserveNativeMemory64k(2));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Platform::commitNativeMemoryPage(p + 65536), 0);
    p[65536] = 7;
    EXPECT_EQ(p[65536], 7);
    Platform::releaseNativeMemory(p, 131072);
}

TEST(Platform, HostTextsAndStubs) {
    EXPECT_EQ(Platform::getResourceFilePath(BString::copy("cmd.txt")), "cmd.txt");
    EXPECT_TRUE(Platform::procStat().startsWith("cpu"));
    EXPECT_GE(Platform::getCpuCount(), 1u);
    EXPECT_EQ(Platform::getCpuFreqMHz(), 0u);
    KSystem::cpuAffinityCountForApp = 0;
    Platform::setCpuAffinityForThread(nullptr, 4);  // without the switch nothing is touched
}

TEST(KNativeThread, RunsNamedAndReturnsItsStatus) {
    int value = 0;
    auto thread = KNativeThread::createAndStartThread(
        [](void* data) -> S32 {
            *static_cast<int*>(data) = 5;
            return 42;
        },
        BString::copy("TestThread"), &value);
    ASSERT_NE(thread, nullptr);
    // The wait must come before value is read, as the thread writes to this stack variable through
    // its data pointer.
    EXPECT_EQ(thread->wait(), 42);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(thread->name, "TestThread");
    EXPECT_EQ(thread->wait(), 0) << "a second wait has nothing to wait for";
}

} // namespace
