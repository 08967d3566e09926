// inotify: watches, the events the file operations report through the hooks, and reads of
// whole events.

#include "kernel/kinotify.h"
#include "objectkernel.h"

namespace {

// Drives an inotify descriptor from a guest thread and checks the raw bytes it delivers. The
// fixture makes /w and opens the descriptor; a test adds watches, calls the KInotifyObject notify
// functions itself in place of file operations, then reads the records back from guest memory. A
// record is four 32-bit words (watch, mask, cookie, name length) followed by the padded name.
constexpr U32 IN_MODIFY = 0x2;
constexpr U32 IN_CREATE = 0x100;
constexpr U32 IN_DELETE = 0x200;
constexpr U32 IN_MOVED_FROM = 0x40;
constexpr U32 IN_MOVED_TO = 0x80;
constexpr U32 IN_MASK_ADD = 0x20000000;
constexpr U32 IN_ONLYDIR = 0x1000000;

class InotifyTest : public ObjectKernel {
protected:
    static constexpr U32 EVENTS = DATA + 0x1000;

    void SetUp() override {
        ObjectKernel::SetUp();
        put(DATA, std::string("/w") + '\0');
        ASSERT_EQ(static_cast<S32>(syscall_mkdir(thread, DATA, 0777)), 0);
        // 0x800 is the non-blocking flag, so a read of an empty queue answers -11 (EAGAIN) instead
        // of hanging the test.
        fd = syscall_inotify_init1(thread, 0x800);
        ASSERT_GE(fd, 0);
    }
    S32 watch(const std::string& path, U32 mask) {
        put(DATA + 0x100, path + '\0');
        return syscall_inotify_add_watch(thread, fd, DATA + 0x100, mask);
    }
    S32 readEvents(U32 size) { return static_cast<S32>(syscall_read(thread, fd, EVENTS, size)); }

    S32 fd = -1;
};

TEST_F(InotifyTest, CreateInAWatchedDirectory) {
    S32 wd = watch("/w", IN_CREATE | IN_DELETE);
    ASSERT_EQ(wd, 1);
    EXPECT_EQ(pollOne(fd, K_POLLIN, 0), std::make_pair(0, 0u));
    KInotifyObject::notifyPath(BString::copy("/w/a.txt"), IN_CREATE);
    KInotifyObject::notifyPath(BString::copy("/w/a.txt"), IN_MODIFY);  // not watched for
    KInotifyObject::notifyPath(BString::copy("/other/a.txt"), IN_CREATE);
    EXPECT_EQ(pollOne(fd, K_POLLIN, 0), std::make_pair(1, K_POLLIN));
    EXPECT_EQ(readEvents(16), -22) << "the first event does not fit";
    // 24 is the 16-byte header plus 8 name bytes. One record means that the unwatched modify and
    // the create under /other queued nothing, and that the refused 16-byte read left the event in
    // place.
    ASSERT_EQ(readEvents(100), 24);
    EXPECT_EQ(memory->readd(EVENTS), 1u);
    EXPECT_EQ(memory->readd(EVENTS + 4), IN_CREATE);
    EXPECT_EQ(memory->readd(EVENTS + 8), 0u);
    EXPECT_EQ(memory->readd(EVENTS + 12), 8u);
    EXPECT_EQ(get(EVENTS + 16, 8), std::string("a.txt\0\0\0", 8));
    EXPECT_EQ(readEvents(100), -11);
    // A four-letter name gets four NUL bytes; two events fit in one read.
    KInotifyObject::notifyPath(BString::copy("/w/abcd"), IN_CREATE);
    KInotifyObject::notifyPath(BString::copy("/w/abcd"), IN_DELETE);
    ASSERT_EQ(readEvents(100), 48);
    EXPECT_EQ(memory->readd(EVENTS + 12), 8u);
    EXPECT_EQ(memory->readd(EVENTS + 24 + 4), IN_DELETE);
}

TEST_F(InotifyTest, MovesShareOneCookie) {
    watch("/w", IN_MOVED_FROM | IN_MOVED_TO);
    KInotifyObject::notifyMove(BString::copy("/w/old"), BString::copy("/w/new"), false);
    // Three-letter names take four bytes: 20-byte events.
    ASSERT_EQ(readEvents(200), 40);
    EXPECT_EQ(memory->readd(EVENTS + 4), IN_MOVED_FROM);
    // The second record starts at byte 20, right after the first, and its mask lies 4 bytes in.
    EXPECT_EQ(memory->readd(EVENTS + 20 + 4), IN_MOVED_TO);
    EXPECT_NE(memory->readd(EVENTS + 8), 0u);
    EXPECT_EQ(memory->readd(EVENTS + 8), memory->readd(EVENTS + 20 + 8));
}

TEST_F(InotifyTest, WatchesAreKeptPerNode) {
    S32 wd = watch("/w", IN_CREATE);
    EXPECT_EQ(watch("/w", IN_DELETE), wd);
    KInotifyObject::notifyPath(BString::copy("/w/x"), IN_CREATE);
    EXPECT_EQ(readEvents(100), -11) << "the second mask replaced the first";
    EXPECT_EQ(watch("/w", IN_CREATE | IN_MASK_ADD), wd);
    // IN_MASK_ADD kept the earlier IN_DELETE, so this delete is still reported: 16 bytes plus "x"
    // padded to 4 make 20.
    KInotifyObject::notifyPath(BString::copy("/w/x"), IN_DELETE);
    EXPECT_EQ(readEvents(100), 20);
    EXPECT_EQ(syscall_inotify_rm_watch(thread, fd, wd), 0);
    EXPECT_EQ(readEvents(100), -11) << "removal queues nothing";
    EXPECT_EQ(syscall_inotify_rm_watch(thread, fd, wd), -22);
    // A removed watch's number is not handed out again, even for the same directory.
    EXPECT_GT(watch("/w", IN_CREATE), wd);
    EXPECT_EQ(watch("/w", IN_ONLYDIR), -22) << "no event bits";
    EXPECT_EQ(watch("/missing", IN_CREATE), -2);
    EXPECT_EQ(syscall_inotify_rm_watch(thread, 60, 1), -9);
    EXPECT_EQ(syscall_inotify_init1(thread, 1), -22);
}

}  // namespace
