// The epoll object: registrations, level-triggered waits, the record layout shared with the
// native i386 headers, and epoll sets inside other waits.

#include <map>
#include <sstream>

#include "kernel/kthread.h"
#include "support/hostcommand/hostcommand.h"
#include "objectkernel.h"

namespace {

// Operation numbers of the epoll_ctl call as Linux defines them; the 9 passed in
// RegistrationErrors matches none of them.
constexpr U32 ADD = 1;
constexpr U32 DEL = 2;
constexpr U32 MOD = 3;

// The request record and the result array lie 0x100 bytes apart in guest memory, so registering
// again between waits leaves earlier results intact.
class EPollTest : public ObjectKernel {
protected:
    static constexpr U32 EVENT = DATA + 0x100;
    static constexpr U32 EVENTS = DATA + 0x200;

    // Writes a 12-byte epoll_event into guest memory and passes its address, as a guest caller
    // would. The result is 0 or a negative errno. DEL gets a record too, though its contents do
    // not matter there.
    S32 ctl(S32 epfd, U32 op, S32 fd, U32 events, U64 data) {
        memory->writed(EVENT, events);
        // The 64-bit data follows the 32-bit event mask directly, at offset 4 with no padding,
        // which is the i386 layout.
        memory->writeq(EVENT + 4, data);
        return syscall_epoll_ctl(thread, epfd, op, fd, EVENT);
    }
};

TEST_F(EPollTest, RegistrationErrors) {
    S32 epfd = syscall_epoll_create1(thread, 0);
    ASSERT_GE(epfd, 0);
    auto [in, out] = pipe();
    EXPECT_EQ(ctl(epfd, ADD, in, K_POLLIN, 1), 0);
    // The descriptor is already in the set, so a second ADD gives EEXIST, even with an identical
    // record.
    EXPECT_EQ(ctl(epfd, ADD, in, K_POLLIN, 1), -17);
    // The write end is open but was never registered, hence ENOENT for DEL and MOD rather than
    // EBADF.
    EXPECT_EQ(ctl(epfd, DEL, out, 0, 0), -2);
    EXPECT_EQ(ctl(epfd, MOD, out, K_POLLIN, 0), -2);
    EXPECT_EQ(ctl(epfd, 9, in, K_POLLIN, 0), -22);
    // 77 and, below, 55 are not open descriptors and give EBADF. An open descriptor of the wrong
    // kind, such as a pipe used as the set, gives EINVAL, and so does a set added to itself.
    EXPECT_EQ(ctl(epfd, ADD, 77, K_POLLIN, 0), -9);
    EXPECT_EQ(ctl(epfd, ADD, epfd, K_POLLIN, 0), -22);
    EXPECT_EQ(ctl(55, ADD, in, K_POLLIN, 0), -9);
    EXPECT_EQ(ctl(in, ADD, out, K_POLLIN, 0), -22);
    EXPECT_EQ(syscall_epoll_wait(thread, in, EVENTS, 4, 0), -22);
    EXPECT_EQ(syscall_epoll_wait(thread, 55, EVENTS, 4, 0), -9);
    EXPECT_EQ(syscall_epoll_wait(thread, epfd, EVENTS, 0, 0), -22);
    EXPECT_EQ(syscall_epoll_create1(thread, 1), -22);
}

TEST_F(EPollTest, WaitReportsReadyRegistrationsWithTheirData) {
    S32 epfd = syscall_epoll_create1(thread, 0x80000);
    // 0x80000 is EPOLL_CLOEXEC; it must end up as the descriptor's close-on-exec flag, which is 1.
    EXPECT_EQ(process->getFileDescriptor(epfd)->descriptorFlags.load(), 1u);
    auto [in, out] = pipe();
    // All eight bytes differ, so a truncated value or swapped halves would show.
    ASSERT_EQ(ctl(epfd, ADD, in, K_POLLIN, 0x1122334455667788ull), 0);
    EXPECT_EQ(syscall_epoll_wait(thread, epfd, EVENTS, 4, 0), 0);
    ASSERT_EQ(write(out, "ab"), 2);
    // Level-triggered: reported at every wait while data is there.
    for (int pass = 0; pass < 2; pass++) {
        ASSERT_EQ(syscall_epoll_wait(thread, epfd, EVENTS, 4, 0), 1);
        EXPECT_EQ(memory->readd(EVENTS), K_POLLIN);
        EXPECT_EQ(memory->readq(EVENTS + 4), 0x1122334455667788ull);
    }
    // A pipe's read end is never ready for writing; its write end is.
    ASSERT_EQ(ctl(epfd, MOD, in, K_POLLOUT, 7), 0);
    EXPECT_EQ(syscall_epoll_wait(thread, epfd, EVENTS, 4, 0), 0);
    // The read end stays registered with data 7, so a single record carrying 8 shows which of the
    // two was reported.
    ASSERT_EQ(ctl(epfd, ADD, out, K_POLLOUT, 8), 0);
    ASSERT_EQ(syscall_epoll_wait(thread, epfd, EVENTS, 4, 0), 1);
    EXPECT_EQ(memory->readd(EVENTS), K_POLLOUT);
    EXPECT_EQ(memory->readq(EVENTS + 4), 8u);
    ASSERT_EQ(ctl(epfd, DEL, out, 0, 0), 0);
    ASSERT_EQ(ctl(epfd, DEL, in, 0, 0), 0);
    EXPECT_EQ(syscall_epoll_wait(thread, epfd, EVENTS, 4, 0), 0);
}

TEST_F(EPollTest, MoreReadyThanMaxeventsWritesOnlyMaxevents) {
    S32 epfd = syscall_epoll_create1(thread, 0);
    for (U64 i = 0; i < 3; i++) {
        auto [in, out] = pipe();
        ASSERT_EQ(ctl(epfd, ADD, out, K_POLLOUT, i), 0);
        (void)in;
    }
    // Two records of 12 bytes end at offset 24, so this marker sits where a third record would
    // start and must survive the wait.
    memory->writed(EVENTS + 24, 0xABCDEF);
    EXPECT_EQ(syscall_epoll_wait(thread, epfd, EVENTS, 2, 0), 2);
    EXPECT_EQ(memory->readd(EVENTS + 24), 0xABCDEFu);
}

// Linux forgets a registration whose file is gone instead of reporting it.
TEST_F(EPollTest, ClosedDescriptorIsNotReported) {
    S32 epfd = syscall_epoll_create1(thread, 0);
    auto [in, out] = pipe();
    ASSERT_EQ(ctl(epfd, ADD, in, K_POLLIN, 3), 0);
    ASSERT_EQ(close(in), 0);
    // The 20 ms timeout must run out with nothing to report, although the pipe's write end is
    // still open.
    EXPECT_EQ(syscall_epoll_wait(thread, epfd, EVENTS, 4, 20), 0);
    (void)out;
}

TEST_F(EPollTest, WaitWakesWhenAnotherThreadWrites) {
    S32 epfd = syscall_epoll_create1(thread, 0);
    auto [in, out] = pipe();
    ASSERT_EQ(ctl(epfd, ADD, in, K_POLLIN, 9), 0);
    // Arranged before the wait, since a timeout of 0xFFFFFFFF, -1 when signed, has no limit and
    // this write is what ends it.
    WhenBlocked other = writeWhenBlocked(out, "w");
    EXPECT_EQ(syscall_epoll_wait(thread, epfd, EVENTS, 4, 0xFFFFFFFF), 1);
    EXPECT_EQ(memory->readq(EVENTS + 4), 9u);
    other.join();
}

// An epoll descriptor can itself be polled and nested, as on Linux; a loop is refused.
TEST_F(EPollTest, EpollSetInsidePollAndInsideAnotherSet) {
    S32 inner = syscall_epoll_create1(thread, 0);
    S32 outer = syscall_epoll_create1(thread, 0);
    auto [in, out] = pipe();
    ASSERT_EQ(ctl(inner, ADD, in, K_POLLIN, 1), 0);
    ASSERT_EQ(ctl(outer, ADD, inner, K_POLLIN, 2), 0);
    // The outer set already watches the inner one, so this registration would close a circle and
    // gives ELOOP.
    EXPECT_EQ(ctl(inner, ADD, outer, K_POLLIN, 3), -40);
    EXPECT_EQ(pollOne(inner, K_POLLIN, 0), std::make_pair(0, 0u));
    EXPECT_EQ(syscall_epoll_wait(thread, outer, EVENTS, 4, 0), 0);
    ASSERT_EQ(write(out, "n"), 1);
    EXPECT_EQ(pollOne(inner, K_POLLIN, 0), std::make_pair(1, K_POLLIN));
    ASSERT_EQ(syscall_epoll_wait(thread, outer, EVENTS, 4, 0), 1);
    // The data is the 2 given when the inner set was registered, not the 1 that belongs to the
    // pipe inside it.
    EXPECT_EQ(memory->readq(EVENTS + 4), 2u);
}

TEST_F(EPollTest, NestedSetWakesAWaiter) {
    S32 inner = syscall_epoll_create1(thread, 0);
    auto [in, out] = pipe();
    ASSERT_EQ(ctl(inner, ADD, in, K_POLLIN, 1), 0);
    WhenBlocked other = writeWhenBlocked(out, "w");
    EXPECT_EQ(pollOne(inner, K_POLLIN, 0xFFFFFFFF), std::make_pair(1, K_POLLIN));
    other.join();
}

// The guest records the socket, poll and epoll calls read and write, against the native i386
// C library's headers.
TEST(ObjectLayout, MatchesTheNativeHeaders) {
    // The helper program prints name and value pairs; its output becomes the failure message if it
    // exits with an error.
    HostCommandRun printed = runHostCommand(std::string(ZEMBREL_BINARY_DIR) + "/guest/objectlayout");
    ASSERT_EQ(printed.status, 0) << printed.output;
    std::map<std::string, unsigned> native;
    std::istringstream in(printed.output);
    std::string name;
    unsigned value;
    while (in >> name >> value) {
        native[name] = value;
    }
    // Offsets and sizes are in bytes. For example, msg_len comes right after the 28-byte msghdr,
    // making mmsghdr 32, and CMSG_LEN(4) is the 12-byte header plus 4, which is 16.
    const std::map<std::string, unsigned> ours = {
        {"sockaddr_un.sun_path", 2}, {"msghdr.size", 28}, {"msghdr.msg_namelen", 4}, {"msghdr.msg_iov", 8},
        {"msghdr.msg_iovlen", 12}, {"msghdr.msg_control", 16}, {"msghdr.msg_controllen", 20},
        {"msghdr.msg_flags", 24}, {"mmsghdr.size", 32}, {"mmsghdr.msg_len", 28}, {"cmsghdr.size", 12},
        {"cmsghdr.cmsg_level", 4}, {"cmsghdr.cmsg_type", 8}, {"CMSG_LEN(4)", 16}, {"CMSG_LEN(8)", 20},
        {"CMSG_SPACE(4)", 16}, {"ucred.size", 12}, {"ucred.uid", 4}, {"ucred.gid", 8},
        {"epoll_event.size", 12}, {"epoll_event.data", 4}, {"pollfd.size", 8}, {"pollfd.revents", 6},
        {"SCM_RIGHTS", K_SCM_RIGHTS}, {"SOL_SOCKET", K_SOL_SOCKET}, {"SO_PEERCRED", K_SO_PEERCRED},
        {"MSG_PEEK", K_MSG_PEEK}, {"MSG_TRUNC", K_MSG_TRUNC}, {"MSG_CTRUNC", 8}, {"MSG_NOSIGNAL", K_MSG_NOSIGNAL},
        {"MSG_CMSG_CLOEXEC", K_MSG_CMSG_CLOEXEC}, {"EPOLL_CLOEXEC", 0x80000}, {"SOCK_NONBLOCK", K_SOCK_NONBLOCK},
        {"SOCK_CLOEXEC", K_SOCK_CLOEXEC}};
    for (const auto& [key, expected] : ours) {
        // Checked before the lookup, because operator[] would insert a missing name with value 0
        // and hide that it was never printed.
        ASSERT_TRUE(native.count(key)) << key;
        EXPECT_EQ(native[key], expected) << key;
    }
}

}  // namespace
