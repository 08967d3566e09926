/*
 * Opens the terminal, zero, null, random and input devices through their opener functions and
 * calls them directly, with no system call dispatcher between. Each test takes a device from the
 * fixture's open, then uses native reads and writes or the ioctl helper, whose records lie in one
 * mapped guest page. The terminal keeps its host descriptors and flags in static members, so the
 * fixture points them at two pipes before each test and puts them back afterwards. What a guest
 * writes to the terminal is then read from the far end of those pipes.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "emulation/cpu/common/cpu.h"
#include "io/fsvirtualnode.h"
#include "kernel/devs/devinput.h"
#include "kernel/devs/devsimple.h"
#include "kernel/devs/devtty.h"
#include "kernel/ksystem.h"
#include "kernel/kthread.h"
#include "support/testkernel/fakecodecache.h"
#include "support/testkernel/testkernel.h"

namespace {

constexpr U32 DATA = 0x10000000;
// Index of the register that carries the third system call argument on 32-bit x86, which for an
// ioctl is the record's address or a plain value.
constexpr U32 EDX = 2;

// A device made by its opener for one open of its virtual file, with a guest process whose
// memory holds the ioctl records.
class DeviceTest : public testing::Test {
protected:
    void SetUp() override {
        kernel.map(DATA, 0x1000, PAGE_READ | PAGE_WRITE);
        kernel.process->name = "app";
        // These members are static and outlive a test. Resetting them and removing the variable
        // keeps one test's protocol channel or prefix setting from reaching the next.
        DevTTY::protocolEnvironmentChecked = false;
        DevTTY::protocolInputFd = -1;
        DevTTY::protocolOutputFd = -1;
        DevTTY::ttyPrepend = false;
        unsetenv("ZEMBREL_PROTOCOL_STDIO");
        ASSERT_EQ(pipe(out), 0);
        ASSERT_EQ(pipe(err), 0);
        DevTTY::hostStdout = out[1];
        DevTTY::hostStderr = err[1];
    }
    void TearDown() override {
        // Restored before the pipes close, so the static members are not left naming descriptor
        // numbers that the host may hand out again.
        DevTTY::hostStdout = 1;
        DevTTY::hostStderr = 2;
        DevTTY::ttyPrepend = false;
        for (int fd : {out[0], out[1], err[0], err[1]}) {
            close(fd);
        }
        unsetenv("ZEMBREL_PROTOCOL_STDIO");
    }

    // The cast is unchecked, so Device must be the type the opener really makes. The caller owns
    // the result. The node member keeps only the newest node, and a second open in the same test
    // replaces it.
    template <typename Device>
    std::unique_ptr<Device> open(FsOpenFunction opener) {
        // Mode 020600 is the character device type, 020000, with read and write for the owner;
        // flag 2 in the next line is O_RDWR.
        node = std::make_shared<FsVirtualNode>(1, 0, BString::copy("/dev/x"), opener, 020600, nullptr, 0);
        return std::unique_ptr<Device>(static_cast<Device*>(opener(node, 2, 0)));
    }
    // Errors come back as negative errno values in an unsigned result: -25 reads as 0xFFFFFFE7
    // until the caller casts it.
    U32 ioctl(FsOpenNode* device, U32 request, U32 argument = DATA) {
        kernel.cpu->reg[EDX] = argument;
        return device->ioctl(kernel.thread.get(), request);
    }
    U32 write(FsOpenNode* device, const std::string& text) {
        return device->writeNative(reinterpret_cast<U8*>(const_cast<char*>(text.data())), (U32)text.size());
    }
    // What is waiting in a pipe, without blocking on an empty one.
    static std::string drain(int fd) {
        std::string result;
        char buffer[256];
        while (true) {
            // select overwrites the set and may change the timeout, so both are built anew each
            // round. The fixture still holds the write end open, so a read from an empty pipe
            // would block instead of reporting end of file.
            fd_set set;
            FD_ZERO(&set);
            FD_SET(fd, &set);
            timeval zero = {0, 0};
            if (select(fd + 1, &set, nullptr, nullptr, &zero) <= 0) {
                return result;
            }
            ssize_t n = read(fd, buffer, sizeof(buffer));
            if (n <= 0) {
                return result;
            }
            result.append(buffer, (size_t)n);
        }
    }

    // Declared before the kernel so that the fake code cache is installed before the kernel is
    // built and removed only after it is gone.
    FakeCodeCache::Install codeCache;
    TestKernel kernel;
    std::shared_ptr<FsNode> node;
    // With -1, closing a pipe that was never made merely fails, as TearDown also runs after a
    // failed assertion in SetUp.
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
};

// The result counts the guest's bytes only: "hello\n" returns 6 although 14 bytes, prefix
// included, reach the host.
TEST_F(DeviceTest, TtyPrefixStartsEveryLineWithTheProcessName) {
    auto tty = open<DevTTY>(openDevTTY);
    DevTTY::ttyPrepend = true;
    EXPECT_EQ(write(tty.get(), "hello\n"), 6u);
    EXPECT_EQ(write(tty.get(), "again\n"), 6u);
    EXPECT_EQ(drain(out[0]), "TTY:app:hello\nTTY:app:again\n");
}

// A dropped line still reports all its 25 bytes as written, so the guest sees a complete write and
// has nothing to retry.
TEST_F(DeviceTest, TtyDropsWineNoiseWithoutOutput) {
    auto tty = open<DevTTY>(openDevTTY);
    EXPECT_EQ(write(tty.get(), "err:winebus:probe failed\n"), 25u);
    EXPECT_EQ(drain(out[0]), "");
}

TEST_F(DeviceTest, TtyRoutesTheEngineHostToTheProtocolChannelAndOthersToStandardError) {
    setenv("ZEMBREL_PROTOCOL_STDIO", "", 1);
    auto tty = open<DevTTY>(openDevTTY);
    write(tty.get(), "other");
    // The name changes while the same open stays in use, so the route has to follow the process
    // name at each write, not the one at open time.
    kernel.process->name = "/mnt/drive_d/vorl.exe";
    write(tty.get(), "engine");
    EXPECT_EQ(drain(err[0]), "other");
    EXPECT_EQ(drain(out[0]), "engine");
}

TEST_F(DeviceTest, TtyReadWithoutProtocolChannelIsEndOfInput) {
    auto tty = open<DevTTY>(openDevTTY);
    U8 buffer[8];
    EXPECT_EQ(tty->readNative(buffer, sizeof(buffer)), 0u);
}

// The i386 kernel record has 36 bytes: four 32-bit flag words, the line discipline byte and 19
// control characters. The values 1 to 36 all differ, so a shifted or missing byte shows.
TEST_F(DeviceTest, TermiosBelongsToOneOpen) {
    auto tty = open<DevTTY>(openDevTTY);
    kernel.memory->memset(DATA, 0xAA, 36);
    EXPECT_EQ(ioctl(tty.get(), 0x5401), 0u);  // TCGETS
    for (U32 i = 0; i < 36; i++) {
        EXPECT_EQ(kernel.memory->readb(DATA + i), 0) << i;
    }
    for (U32 i = 0; i < 36; i++) {
        kernel.memory->writeb(DATA + i, (U8)(i + 1));
    }
    EXPECT_EQ(ioctl(tty.get(), 0x5402), 0u);  // TCSETS
    kernel.memory->memset(DATA, 0, 36);
    EXPECT_EQ(ioctl(tty.get(), 0x5401), 0u);
    for (U32 i = 0; i < 36; i++) {
        EXPECT_EQ(kernel.memory->readb(DATA + i), i + 1) << i;
    }
    // Guest memory still holds the first open's pattern here, so a zero word can only come from
    // the second open's own record.
    auto second = open<DevTTY>(openDevTTY);
    EXPECT_EQ(ioctl(second.get(), 0x5401), 0u);
    EXPECT_EQ(kernel.memory->readd(DATA), 0u);
}

// The terminal's records cross guest memory like every call's: inside a system call a record the
// guest cannot give fails the call (the dispatcher answers EFAULT) instead of ending the emulator.
TEST_F(DeviceTest, TermiosRecordsTheGuestCannotGiveFailTheCall) {
    auto tty = open<DevTTY>(openDevTTY);
    KSystemCallAccess inCall;
    for (U32 request : {0x5401u, 0x5402u}) {  // TCGETS writes the record, TCSETS reads it
        SCOPED_TRACE(request);
        EXPECT_THROW(ioctl(tty.get(), request, 0x10), KGuestMemoryFault);
    }
}

TEST_F(DeviceTest, TtyIoctls) {
    auto tty = open<DevTTY>(openDevTTY);
    // The caller's process group is the foreground one; its session is the terminal's.
    kernel.process->processGroup = 41;
    kernel.process->sessionId = 40;
    EXPECT_EQ(ioctl(tty.get(), 0x540F), 0u);  // TIOCGPGRP
    EXPECT_EQ(kernel.memory->readd(DATA), 41u);
    EXPECT_EQ(ioctl(tty.get(), 0x5429), 0u);  // TIOCGSID
    EXPECT_EQ(kernel.memory->readd(DATA), 40u);
    // A request no terminal knows is ENOTTY, as on Linux (not EPERM).
    EXPECT_EQ(static_cast<S32>(ioctl(tty.get(), 0x5499)), -25);
    // KDGKBENT: table 1 gives the upper-case form.
    kernel.memory->writeb(DATA, 1);
    // The record is a table byte, a key index byte and a 16-bit value at offset 2, which the call
    // fills in.
    kernel.memory->writeb(DATA + 1, 'a');
    EXPECT_EQ(ioctl(tty.get(), 0x4B46), 0u);
    EXPECT_EQ(kernel.memory->readw(DATA + 2), 'A');
    kernel.memory->writeb(DATA, 0);
    EXPECT_EQ(ioctl(tty.get(), 0x4B46), 0u);
    EXPECT_EQ(kernel.memory->readw(DATA + 2), 'a');
    // VT_GETSTATE
    EXPECT_EQ(ioctl(tty.get(), 0x5603), 0u);
    EXPECT_EQ(kernel.memory->readw(DATA), 0);
    EXPECT_EQ(kernel.memory->readw(DATA + 2), 0);
    EXPECT_EQ(kernel.memory->readw(DATA + 4), 1);
    // KDGKBMODE starts at K_UNICODE; KDSKBMODE changes it.
    EXPECT_EQ(ioctl(tty.get(), 0x4B44), 0u);
    EXPECT_EQ(kernel.memory->readd(DATA), 3u);
    // KDSKBMODE takes the mode as the argument itself, while KDGKBMODE takes an address and stores
    // a 32-bit word there.
    EXPECT_EQ(ioctl(tty.get(), 0x4B45, 1), 0u);
    EXPECT_EQ(ioctl(tty.get(), 0x4B44), 0u);
    EXPECT_EQ(kernel.memory->readd(DATA), 1u);
    // VT_SETMODE then VT_GETMODE
    kernel.memory->writeb(DATA, 1);
    kernel.memory->writeb(DATA + 1, 2);
    kernel.memory->writew(DATA + 2, 10);
    kernel.memory->writew(DATA + 4, 12);
    EXPECT_EQ(ioctl(tty.get(), 0x5602), 0u);
    // The fill shows that the whole 8-byte record is written back: mode, wait flag, then the
    // release, acquire and third signal numbers, the last expected to be 0.
    kernel.memory->memset(DATA, 0xFF, 8);
    EXPECT_EQ(ioctl(tty.get(), 0x5601), 0u);
    EXPECT_EQ(kernel.memory->readb(DATA), 1);
    EXPECT_EQ(kernel.memory->readb(DATA + 1), 2);
    EXPECT_EQ(kernel.memory->readw(DATA + 2), 10);
    EXPECT_EQ(kernel.memory->readw(DATA + 4), 12);
    EXPECT_EQ(kernel.memory->readw(DATA + 6), 0);
    // VT_OPENQRY, VT_ACTIVATE and a VT_WAITACTIVE for the active terminal.
    EXPECT_EQ(ioctl(tty.get(), 0x5600), 0u);
    EXPECT_EQ(kernel.memory->readd(DATA), 2u);
    // Activation comes first, so the wait that follows names a terminal that is already active.
    EXPECT_EQ(ioctl(tty.get(), 0x5606, 2), 0u);
    EXPECT_EQ(ioctl(tty.get(), 0x5607, 2), 0u);
}

// Both devices accept every written byte and answer an unknown ioctl with ENODEV, -19. They differ
// in reading, where zero fills the buffer and null reports end of file, and in mapping, which only
// zero allows.
TEST_F(DeviceTest, SimpleDevices) {
    auto zero = open<DevZero>(openDevZero);
    U8 buffer[16];
    memset(buffer, 0x55, sizeof(buffer));
    EXPECT_EQ(zero->readNative(buffer, 16), 16u);
    for (U8 b : buffer) {
        EXPECT_EQ(b, 0);
    }
    EXPECT_EQ(write(zero.get(), "abc"), 3u);
    EXPECT_TRUE(zero->canMap());
    EXPECT_EQ(ioctl(zero.get(), 1), (U32)-19);

    auto null = open<DevNull>(openDevNull);
    EXPECT_EQ(null->readNative(buffer, 16), 0u);
    EXPECT_EQ(write(null.get(), "abcd"), 4u);
    EXPECT_EQ(ioctl(null.get(), 1), (U32)-19);
    EXPECT_TRUE(null->isReadReady());
    EXPECT_TRUE(null->isWriteReady());
    EXPECT_FALSE(null->canMap());
}

// Comparing a with b catches an open that repeats its bytes; comparing a with c catches opens that
// all start from the same state. Two honest 32-byte draws match by chance once in 2^256.
TEST_F(DeviceTest, RandomBytesDifferBetweenReadsAndOpens) {
    auto first = open<DevURandom>(openDevURandom);
    auto second = open<DevURandom>(openDevURandom);
    U8 a[32], b[32], c[32];
    EXPECT_EQ(first->readNative(a, 32), 32u);
    EXPECT_EQ(first->readNative(b, 32), 32u);
    EXPECT_EQ(second->readNative(c, 32), 32u);
    EXPECT_NE(memcmp(a, b, 32), 0);
    EXPECT_NE(memcmp(a, c, 32), 0);
    EXPECT_EQ(write(first.get(), "x"), 0u);
    EXPECT_EQ(ioctl(first.get(), 1), (U32)-19);
}

TEST_F(DeviceTest, ZeroMapsAnAnonymousZeroFilledRange) {
    auto zero = open<DevZero>(openDevZero);
    U32 address = zero->map(kernel.thread.get(), 0, 0x2000, 1, 2 /* MAP_PRIVATE */, 0);
    // Failures are small negative errno values, which sit at the top of the unsigned range: -22
    // would be 0xFFFFFFEA.
    ASSERT_LT(address, 0xFFFFF000u) << "mmap failed";
    EXPECT_EQ(kernel.memory->readd(address), 0u);
    // The last word of the two pages, 0x2000 - 4, shows that the full length was mapped.
    EXPECT_EQ(kernel.memory->readd(address + 0x1FFC), 0u);
}

// Signal-driven input: the process that set O_ASYNC gets SIGIO for every batch of events, with
// code POLL_IN, band 0 and the descriptor of its fcntl call; once it clears O_ASYNC, none.
// SIGIO is blocked, so it stays pending to be read.
TEST_F(DeviceTest, InputEventsRaiseSigioForTheAsyncOwner) {
    KProcess* process = kernel.process.get();
    KSystem::publishPreparedProcess(process->id, kernel.process);
    // Takes the process out of the global table however the test ends. The keyboard is declared
    // later, so it is destroyed while the process is still listed.
    struct Unpublish {
        U32 pid;
        ~Unpublish() { KSystem::eraseProcess(pid); }
    } unpublish{process->id};
    kernel.thread->sigMask = signalBit(K_SIGIO);
    auto keyboard = open<DevInput>(openDevInputKeyboard);
    // Has to be set before setAsync, because the signal is expected to report this descriptor, 7,
    // in its last word.
    kernel.cpu->reg[3] = 7;  // fcntl's descriptor argument
    keyboard->setAsync(true);
    EXPECT_TRUE(keyboard->isAsync());
    keyboard->post({{1, 1, 30, 1}});
    EXPECT_TRUE(signalSetLoad(process->pendingSignals) & signalBit(K_SIGIO));
    KSigAction recorded = process->getSigAction(K_SIGIO);
    const U32* info = recorded.sigInfo;
    // The words are signal number, errno, code, band and descriptor; POLL_IN is 1.
    EXPECT_EQ(std::vector<U32>(info, info + 5), (std::vector<U32>{K_SIGIO, 0, 1, 0, 7}));

    // A blocked signal stays pending, so without this the first SIGIO would be mistaken for one
    // raised by the second post.
    signalSetStore(process->pendingSignals, 0);
    keyboard->setAsync(false);
    EXPECT_FALSE(keyboard->isAsync());
    keyboard->post({{2, 1, 30, 0}});
    EXPECT_FALSE(signalSetLoad(process->pendingSignals) & signalBit(K_SIGIO));
    // Clearing O_ASYNC stops the signal, not the queueing. Two posts of one event each leave four
    // entries, so posting adds entries of its own.
    EXPECT_EQ(keyboard->queued(), 4u);
}


}  // namespace
