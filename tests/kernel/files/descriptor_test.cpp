/*
 * Drives the emulated kernel's file syscalls from a guest thread and checks their results, the
 * descriptor state and the host files behind them. Failures come back as negative Linux errno
 * numbers in an unsigned value, hence the many casts to S32. The fixtures lay out host files under
 * root, which the guest then reaches by the same paths. The lock tests add a second process and
 * swap its thread in as the running one, since a lock's owner is read from the running thread.
 * Tests of blocking calls run the call on a host thread and then release, interrupt or end it from
 * the test.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "filekernel.h"
#include "io/fsfilenode.h"
#include "kernel/kfile.h"
#include "kernel/kfiledescriptor.h"
#include "support/testkernel/testcpu.h"
#include "support/testkernel/whenblocked.h"

TEST_CPU_ALLOCATOR

namespace {

class DescriptorTest : public FileKernel {
protected:
    void prepareHost() override {
        // Ten digits, so the byte at offset n is the digit n. Expected strings further down can be
        // read as offsets: "456" is what starts at offset 4.
        writeHost(root + "/tmp/f", "0123456789");
        // This makes both dir and sub. With hello they fix the entry count that the getdents test
        // expects for /tmp/dir.
        std::filesystem::create_directories(root + "/tmp/dir/sub");
        writeHost(root + "/tmp/dir/hello", "h");
        // The host has this name with a capital only, which sets up the case clash with the
        // guest's /tmp/upper.
        writeHost(root + "/tmp/Upper", "u");
    }
};

TEST_F(DescriptorTest, HandlesAreLowestFreeAndDuplicatesDropCloseOnExec) {
    S32 a = open("/tmp/f", 0);
    // 0x80000 is O_CLOEXEC, so b is the one descriptor here that starts with the flag set.
    S32 b = open("/tmp/f", 0 | 0x80000);
    S32 c = open("/tmp/f", 0);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 2);
    // Closing 0 and 2 leaves a hole on either side of b. The second close of 2 must answer EBADF,
    // and the next two opens must fill 0 first and then 2.
    EXPECT_EQ(syscall_close(thread, 0), 0u);
    EXPECT_EQ(syscall_close(thread, 2), 0u);
    EXPECT_EQ(static_cast<S32>(syscall_close(thread, 2)), -9);
    EXPECT_EQ(open("/tmp/f", 0), 0);
    EXPECT_EQ(open("/tmp/f", 0), 2);
    // Slots 0 to 2 are taken, so the duplicate gets 3. Command 1 is F_GETFD: it reads 0 on the
    // copy and still 1 on b, because the flag belongs to the descriptor and not to the open file
    // behind both.
    S32 copy = static_cast<S32>(syscall_dup(thread, b));
    EXPECT_EQ(copy, 3);
    EXPECT_EQ(syscall_fcntl(thread, copy, 1, 0), 0u);
    EXPECT_EQ(syscall_fcntl(thread, b, 1, 0), 1u);
    // dup2 onto the same number returns it and must not clear close-on-exec as a real duplication
    // would. The number still has to be open, so 9 onto 9 is EBADF.
    EXPECT_EQ(syscall_dup2(thread, b, b), static_cast<U32>(b));
    EXPECT_EQ(syscall_fcntl(thread, b, 1, 0), 1u);
    EXPECT_EQ(static_cast<S32>(syscall_dup2(thread, 9, 9)), -9);
    EXPECT_EQ(syscall_dup2(thread, b, 7), 7u);
    EXPECT_EQ(syscall_fcntl(thread, 7, 1, 0), 0u);
    // 0, 1, 2, 3 and 7 are in use, so the search from 5 stops at 5 itself. Unlike dup and dup2,
    // this command sets the flag on the new descriptor.
    EXPECT_EQ(syscall_fcntl(thread, b, 1030, 5), 5u);  // F_DUPFD_CLOEXEC at or above 5
    EXPECT_EQ(syscall_fcntl(thread, 5, 1, 0), 1u);
}

TEST_F(DescriptorTest, OpenErrorsAsTabled) {
    // The results are ENOTDIR (-20), EISDIR (-21), ENOENT (-2) and EINVAL (-22). A trailing slash
    // asks for a directory just as O_DIRECTORY does, and 0x41 (O_CREAT with O_WRONLY) creates the
    // last name of a path but not a missing parent.
    const struct {
        const char* path;
        U32 flags;
        S32 result;
    } cases[] = {
        {"/tmp/f/", 0, -20},
        {"/tmp/f", 0x10000, -20},  // O_DIRECTORY
        {"/tmp/dir", 2, -21},
        {"/tmp/missing", 0, -2},
        {"/tmp/missing/x", 0x41, -2},
        {"/tmp/dir", 0x400000, -22},  // O_TMPFILE read-only
        {"/tmp/nodir", 0x400002, -2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(open(c.path, c.flags), c.result) << c.path;
    }
    EXPECT_GE(open("/tmp/dir", 0), 0);
    // The same flag with read-write access succeeds. The unnamed file is backed by a host file in
    // /tmp/del, so nothing shows up in the directory that was named.
    S32 tmp = open("/tmp/dir", 0x400002);
    EXPECT_GE(tmp, 0);
    EXPECT_TRUE(hostExists(root + "/tmp/del/del0.tmp"));
    EXPECT_FALSE(hostExists(root + "/tmp/dir/del0.tmp"));
}

TEST_F(DescriptorTest, CreationHonoursOwnerAndCaseClashes) {
    // Guest names differ by case, so O_CREAT must make a new file here and not open Upper. The new
    // one is stored on the host with a .mixed suffix, which keeps the two apart and leaves Upper's
    // content alone.
    S32 fd = open("/tmp/upper", 0x41, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(hostExists(root + "/tmp/upper.mixed"));
    EXPECT_EQ(readHost(root + "/tmp/Upper"), "u");
    EXPECT_TRUE(node("/tmp/upper"));
    // 0100000 is the regular file type and 0600 the mode given to open.
    EXPECT_EQ(node("/tmp/upper")->getMode(), 0100600u);
    Fs::makeLocalDirs(text("/usr/lib"));
    EXPECT_EQ(open("/usr/lib/new", 0x41), -13);  // /usr reports itself unwritable to user 1000
    // The same create passes once the effective user is root.
    process->euid = 0;
    EXPECT_GE(open("/usr/lib/new", 0x41), 0);
}

// A mode set by chmod binds every user but root, who reads and writes any file as on Linux
// (Python's own tests took root for a user without that power and expected EACCES elsewhere).
TEST_F(DescriptorTest, ChmodModesBindAllButRoot) {
    // In the owner digit 4 allows reading and 2 writing; flags 0, 1 and 2 ask for reading, writing
    // and both. Mode 0400 with flags 2 therefore fails with EACCES (-13) although half of the
    // request is allowed.
    const struct {
        U32 mode;
        U32 flags;
        S32 asUser;
    } cases[] = {
        {0400, 1, -13}, {0400, 2, -13}, {0400, 0, 0}, {0200, 0, -13}, {0200, 1, 0}, {0, 0, -13}, {0, 2, -13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.mode << " flags " << c.flags);
        // From the second pass on this runs with euid 0, left over from the end of the pass
        // before.
        ASSERT_EQ(syscall_chmod(thread, path("/tmp/f"), c.mode), 0u);
        process->euid = 1000;
        S32 fd = open("/tmp/f", c.flags);
        // min turns any valid descriptor into 0 and keeps an error as it is, so the table can say
        // 0 for success.
        EXPECT_EQ(std::min(fd, 0), c.asUser);
        if (fd >= 0) {
            syscall_close(thread, fd);
        }
        process->euid = 0;
        fd = open("/tmp/f", c.flags);
        EXPECT_GE(fd, 0);
        if (fd >= 0) {
            syscall_close(thread, fd);
        }
    }
    // The write opens carry no O_TRUNC, so the content must have survived all of them.
    EXPECT_EQ(readHost(root + "/tmp/f"), "0123456789");
}

TEST_F(DescriptorTest, TransfersPositionsAndTheirErrors) {
    S32 fd = open("/tmp/f", 2);
    // The read moves the position to 4 and the seek by -1 from there gives 3. Whence 3 is refused
    // with EINVAL. Two bytes beyond the end is 10 + 2 = 12, since seeking past the end is allowed.
    EXPECT_EQ(read(fd, 4), "0123");
    EXPECT_EQ(syscall_lseek(thread, fd, -1, 1), 3);
    EXPECT_EQ(syscall_lseek(thread, fd, 0, 3), -22);
    EXPECT_EQ(syscall_llseek(thread, fd, 2, 2), 12);
    EXPECT_EQ(static_cast<S32>(syscall__llseek(thread, fd, 0, 3, DATA + 0x800, 3)), -22);
    // _llseek takes the offset as a high and a low half and returns 0; the new position goes to
    // guest memory as 64 bits.
    EXPECT_EQ(syscall__llseek(thread, fd, 0, 8, DATA + 0x800, 0), 0u);
    EXPECT_EQ(kernel.memory->readq(DATA + 0x800), 8u);
    // Written at position 8, the two bytes replace "89" and leave the position at 10.
    EXPECT_EQ(write(fd, "AB"), 2);
    EXPECT_EQ(readHost(root + "/tmp/f"), "01234567AB");
    put(DATA, "zz");
    // The positioned calls take their own offset. "zz" lands on bytes 1 and 2, the position stays
    // at 10, and the first four bytes then read "0zz3". A read at 100, past the end, returns 0 and
    // is no error.
    EXPECT_EQ(syscall_pwrite64(thread, fd, DATA, 2, 1), 2u);
    EXPECT_EQ(syscall_lseek(thread, fd, 0, 1), 10);
    EXPECT_EQ(syscall_pread64(thread, fd, DATA, 4, 0), 4u);
    EXPECT_EQ(get(DATA, 4), "0zz3");
    EXPECT_EQ(syscall_pread64(thread, fd, DATA, 4, 100), 0u);
    // As a signed offset this is -1, which is refused with EINVAL without touching the position.
    EXPECT_EQ(static_cast<S32>(syscall_pwrite64(thread, fd, DATA, 1, static_cast<U64>(-1))), -22);
    EXPECT_EQ(syscall_lseek(thread, fd, 0, 1), 10);
    // Nothing is mapped at this guest address, so the read answers EFAULT.
    EXPECT_EQ(static_cast<S32>(syscall_read(thread, fd, 0x30000000, 4)), -14);
    S32 writeOnly = open("/tmp/f", 1);
    // Not open for the transfer: EBADF, as Linux answers; truncation answers EINVAL.
    EXPECT_EQ(read(writeOnly, 1), "<-9>");
    S32 readOnly = open("/tmp/f", 0);
    EXPECT_EQ(write(readOnly, "x"), -9);
    EXPECT_EQ(static_cast<S32>(syscall_ftruncate64(thread, readOnly, 0)), -22);
    EXPECT_EQ(syscall_ftruncate64(thread, fd, 3), 0u);
    EXPECT_EQ(readHost(root + "/tmp/f"), "0zz");
    S32 dir = open("/tmp/dir", 0);
    EXPECT_EQ(static_cast<S32>(syscall_pread64(thread, dir, DATA, 1, 0)), -21);
    EXPECT_EQ(static_cast<S32>(syscall_ftruncate64(thread, dir, 0)), -21);
    // Offset plus length passes the largest signed 64-bit value, which answers EFBIG (-27). Mode 1
    // is refused as unsupported (-95), and the directory, open for reading, gives EBADF.
    EXPECT_EQ(static_cast<S32>(syscall_fallocate(thread, fd, 0, 0x7FFFFFFFFFFFFFFFll, 1)), -27);
    EXPECT_EQ(static_cast<S32>(syscall_fallocate(thread, fd, 1, 0, 1)), -95);
    EXPECT_EQ(static_cast<S32>(syscall_fallocate(thread, dir, 0, 0, 1)), -9);
    // The range 0 to 99 reaches past the three bytes left by the truncation, so the file grows to
    // 100.
    EXPECT_EQ(syscall_fallocate(thread, fd, 0, 0, 100), 0u);
    EXPECT_EQ(readHost(root + "/tmp/f").size(), 100u);
}

TEST_F(DescriptorTest, StatusFlagsKeepTheAccessMode) {
    // 0x401 is O_WRONLY with O_APPEND. Commands 3 and 4 below are F_GETFL and F_SETFL.
    S32 fd = open("/tmp/f", 0x401);
    EXPECT_EQ(syscall_fcntl(thread, fd, 3, 0), 0x401u);  // as on Linux: O_NONBLOCK only once it is set
    EXPECT_EQ(syscall_fcntl(thread, fd, 4, 0xC01), 0u);
    EXPECT_EQ(syscall_fcntl(thread, fd, 3, 0), 0xC01u);
    // Leaving out 0x400 clears O_APPEND. The access bits of the argument are 0 here and 2 in the
    // next call, yet the file stays write-only (1), because F_SETFL must not change how it was
    // opened.
    EXPECT_EQ(syscall_fcntl(thread, fd, 4, 0x800), 0u);
    EXPECT_EQ(syscall_fcntl(thread, fd, 3, 0), 0x801u);
    EXPECT_EQ(syscall_fcntl(thread, fd, 4, 2), 0u);
    EXPECT_EQ(syscall_fcntl(thread, fd, 3, 0) & 3, 1u);
    EXPECT_EQ(static_cast<S32>(syscall_fcntl(thread, fd, 9, 0)), -22);
    EXPECT_EQ(static_cast<S32>(syscall_fcntl(thread, 99, 1, 0)), -9);
}

TEST_F(DescriptorTest, SendfileWithOffsetLeavesThePosition) {
    S32 in = open("/tmp/f", 0);
    S32 out = open("/tmp/copy", 0x41);
    ASSERT_GE(out, 0);
    // The input's position is 1 while the offset in guest memory is 4, so the result tells which
    // was used. Bytes 4 to 6 are copied, the stored offset becomes 7 and the position remains 1.
    syscall_lseek(thread, in, 1, 0);
    kernel.memory->writeq(DATA + 0x900, 4);
    EXPECT_EQ(syscall_sendfile64(thread, out, in, DATA + 0x900, 3), 3u);
    EXPECT_EQ(kernel.memory->readq(DATA + 0x900), 7u);
    EXPECT_EQ(syscall_lseek(thread, in, 0, 1), 1);
    EXPECT_EQ(readHost(root + "/tmp/copy"), "456");
    EXPECT_EQ(static_cast<S32>(syscall_sendfile64(thread, 40, in, 0, 3)), -9);
    // An output that refuses the bytes: its error, and the input keeps its position.
    S32 refusing = open("/tmp/dir", 0);
    EXPECT_EQ(static_cast<S32>(syscall_sendfile64(thread, refusing, in, 0, 3)), -21);
    EXPECT_EQ(syscall_lseek(thread, in, 0, 1), 1);
    // The first transfer advanced the stored offset to 7, so it is set to 4 again. A refused
    // transfer must leave it there.
    kernel.memory->writeq(DATA + 0x900, 4);
    EXPECT_EQ(static_cast<S32>(syscall_sendfile64(thread, refusing, in, DATA + 0x900, 3)), -21);
    EXPECT_EQ(kernel.memory->readq(DATA + 0x900), 4u);
}

TEST_F(DescriptorTest, FstatUsesTheOpenFileAfterUnlink) {
    S32 fd = open("/tmp/f", 2);
    // Unlinking takes the name away while the descriptor keeps the file usable. Four bytes
    // appended to the ten already there give the size of 14 read from the stat record.
    EXPECT_EQ(syscall_unlink(thread, path("/tmp/f")), 0u);
    EXPECT_FALSE(node("/tmp/f"));
    syscall_lseek(thread, fd, 0, 2);
    EXPECT_EQ(write(fd, "more"), 4);
    EXPECT_EQ(syscall_fstat64(thread, fd, DATA + 0x100), 0u);
    EXPECT_EQ(kernel.memory->readq(DATA + 0x100 + 44), 14u);  // st_size
    EXPECT_EQ(kernel.memory->readd(DATA + 0x100 + 52), 8192u);  // st_blksize of an open file
}

TEST_F(DescriptorTest, GetdentsRecordsAndTheirBounds) {
    S32 fd = open("/tmp/dir", 0);
    // Ten bytes cannot hold even one record, which is EINVAL. A result of 0 would read as the end
    // of the directory.
    EXPECT_EQ(static_cast<S32>(syscall_getdents(thread, fd, DATA, 10, true)), -22);
    U32 total = syscall_getdents(thread, fd, DATA, 4096, true);
    ASSERT_GT(static_cast<S32>(total), 0);
    std::vector<std::string> names;
    U32 at = 0;
    while (at < total) {
        // In the 64-bit record the inode is at 0, the next offset at 8, the record length at 16,
        // the type at 18 and the name at 19.
        U16 reclen = kernel.memory->readw(DATA + at + 16);
        std::string name = kernel.memory->readString(DATA + at + 19).c_str();
        if (name == ".") {
            EXPECT_EQ(kernel.memory->readq(DATA + at + 8), 2u);
            EXPECT_EQ(kernel.memory->readb(DATA + at + 18), 4u);
        }
        if (name == "hello") {
            // 19 header bytes, five letters and the terminating zero make 25, rounded up to 28.
            // Type 8 is a regular file, and 4 above is a directory.
            EXPECT_EQ(reclen, 28u);
            EXPECT_EQ(kernel.memory->readb(DATA + at + 18), 8u);
            EXPECT_EQ(kernel.memory->readq(DATA + at), node("/tmp/dir/hello")->id);
        }
        names.push_back(name);
        at += reclen;
    }
    // The entries are ".", "..", sub and hello. The first call took them all, so the next one
    // returns 0 for the end.
    EXPECT_EQ(names.size(), 4u);
    EXPECT_EQ(syscall_getdents(thread, fd, DATA, 4096, true), 0u);
    S32 again = open("/tmp/dir", 0);
    total = syscall_getdents(thread, again, DATA, 4096, false);
    at = 0;
    bool sawHello = false;
    while (at < total) {
        // The older record has the length at 8 and the name at 10, with the type in its last byte.
        // For hello that is 10 + 5 + 1 + 1 = 17, rounded up to 20.
        U16 reclen = kernel.memory->readw(DATA + at + 8);
        std::string name = kernel.memory->readString(DATA + at + 10).c_str();
        if (name == "hello") {
            sawHello = true;
            EXPECT_EQ(reclen, 20u);
            EXPECT_EQ(kernel.memory->readb(DATA + at + reclen - 1), 8u);
        }
        at += reclen;
    }
    EXPECT_TRUE(sawHello);
    EXPECT_EQ(static_cast<S32>(syscall_getdents(thread, open("/tmp/f", 0), DATA, 4096, true)), -20);
}

class LockTest : public DescriptorTest {
protected:
    // Runs f as the thread of another process (id 99).
    template <typename F> auto asOtherProcess(F&& f) {
        // The swap covers the call of f. Locks meant for the other process have to be built inside
        // f, because lock() takes the pid from the running thread.
        ChangeThread change(other.get());
        return f();
    }
    void SetUp() override {
        DescriptorTest::SetUp();
        otherProcess = std::make_shared<KProcess>(99);
        otherProcess->memory = KMemory::create(otherProcess.get());
        other = std::make_unique<KThread>(100, otherProcess);
        fileNode = node("/tmp/f");
    }
    // Type 1 is a write lock and 0 a read lock. A length of 0 reaches to the end of the file.
    KFileLock lock(S64 start, S64 len, U32 type = 1) {
        KFileLock l;
        l.type = type;
        l.start = start;
        l.len = len;
        l.pid = KThread::runningThread->process->id;
        return l;
    }
    std::shared_ptr<KProcess> otherProcess;
    std::unique_ptr<KThread> other;
    std::shared_ptr<FsNode> fileNode;
};

TEST_F(LockTest, ConflictsOnlyWithOtherProcessesAndUnlocksWhole) {
    ASSERT_EQ(fileNode->addLock(lock(0, 100)), 0u);
    // The first process holds bytes 0 to 99. A range from 99 meets it in one byte and fails with
    // EAGAIN (-11), while one from 100 just misses it. The read lock at 50 fails too, because the
    // lock held is a write lock.
    const struct {
        S64 start;
        S64 len;
        U32 type;
        S32 result;
    } cases[] = {{10, 11, 1, -11}, {99, 102, 1, -11}, {100, 101, 1, 0}, {50, 1, 0, -11}, {5000, 0, 1, 0}};
    for (const auto& c : cases) {
        U32 r = asOtherProcess([&]() { return fileNode->addLock(lock(c.start, c.len, c.type)); });
        EXPECT_EQ(static_cast<S32>(r), c.result) << c.start;
        asOtherProcess([&]() { return fileNode->unlock(lock(c.start, c.len ? c.len : 1)); });
    }
    EXPECT_EQ(fileNode->addLock(lock(0, 100)), 0u);  // its own range never conflicts
    // Giving up the first ten bytes releases the whole lock: the second unlock finds nothing left,
    // and the other process can take bytes 50 to 59.
    EXPECT_TRUE(fileNode->unlock(lock(0, 10)));
    EXPECT_FALSE(fileNode->unlock(lock(0, 10)));
    EXPECT_EQ(asOtherProcess([&]() { return fileNode->addLock(lock(50, 10)); }), 0u);
}

// Read locks of two processes share their bytes; a write lock stands in the way of either kind.
// A process that takes a lock over its own changes it in place (a read lock made a write lock
// and back), so the other process sees the new type.
TEST_F(LockTest, ReadLocksShareAndOwnLocksChangeTypeInPlace) {
    ASSERT_EQ(fileNode->addLock(lock(0, 100, KFileLock::READ)), 0u);
    // Against a read lock on 0 to 99, reads pass wherever they fall, and a write passes only from
    // 100 on. The rows with start and length 0 cover the whole file.
    const struct {
        S64 start;
        S64 len;
        U32 type;
        S32 result;
    } cases[] = {{10, 11, KFileLock::READ, 0}, {10, 11, KFileLock::WRITE, -11}, {99, 5, KFileLock::READ, 0},
                 {100, 5, KFileLock::WRITE, 0}, {0, 0, KFileLock::WRITE, -11}, {0, 0, KFileLock::READ, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        asOtherProcess([&]() {
            KFileLock wanted = lock(c.start, c.len, c.type);
            // The query must agree with the attempt that follows. The unlock at the end keeps one
            // row's lock from affecting the next.
            EXPECT_EQ(fileNode->getLock(wanted, true).has_value(), c.result != 0);
            EXPECT_EQ(static_cast<S32>(fileNode->addLock(wanted)), c.result);
            return fileNode->unlock(wanted);
        });
    }
    // The other process reads 0-9; this one cannot make its read lock a write lock over them.
    ASSERT_EQ(asOtherProcess([&]() { return fileNode->addLock(lock(0, 10, KFileLock::READ)); }), 0u);
    EXPECT_EQ(static_cast<S32>(fileNode->addLock(lock(0, 100, KFileLock::WRITE))), -11);
    asOtherProcess([&]() { return fileNode->unlock(lock(0, 10)); });
    EXPECT_EQ(fileNode->addLock(lock(0, 100, KFileLock::WRITE)), 0u);
    // A reader is now blocked and is told of a write lock, which shows that the upgrade took
    // effect on the range held before.
    auto blocking = asOtherProcess([&]() { return fileNode->getLock(lock(5, 1, KFileLock::READ), true); });
    ASSERT_TRUE(blocking);
    EXPECT_EQ(blocking->type, KFileLock::WRITE);
    EXPECT_EQ(fileNode->addLock(lock(0, 100, KFileLock::READ)), 0u);
    EXPECT_EQ(asOtherProcess([&]() { return fileNode->addLock(lock(5, 1, KFileLock::READ)); }), 0u);
}

// flock: a whole-file lock of one open file, shared by its descriptors (dup, fork), apart from
// fcntl's record locks; LOCK_NB answers EAGAIN; the last descriptor's close lets it go.
TEST_F(LockTest, FlockBelongsToTheOpenFile) {
    // Two opens of one path give two open files, so their flocks can conflict although both belong
    // to the same process.
    S32 first = open("/tmp/f", 0);
    S32 second = open("/tmp/f", 0);
    auto file = [&](S32 fd) { return std::static_pointer_cast<KFile>(process->getFileDescriptor(fd)->kobject); };
    constexpr U32 SH = 1, EX = 2, NB = 4, UN = 8;
    EXPECT_EQ(file(first)->flock(SH), 0u);
    EXPECT_EQ(file(second)->flock(SH | NB), 0u);
    EXPECT_EQ(static_cast<S32>(file(second)->flock(EX | NB)), -11);
    // The failed conversion gave up the shared lock too, as on Linux.
    EXPECT_EQ(file(first)->flock(EX | NB), 0u);
    EXPECT_EQ(file(first)->flock(EX | NB), 0u) << "its own lock is never in the way";
    S32 copy = static_cast<S32>(syscall_dup(thread, first));
    EXPECT_EQ(file(copy)->flock(EX | NB), 0u) << "a duplicate shares the open file's lock";
    EXPECT_EQ(static_cast<S32>(file(second)->flock(SH | NB)), -11);
    // fcntl's locks of another process do not see it.
    EXPECT_EQ(asOtherProcess([&]() { return fileNode->addLock(lock(0, 0, KFileLock::WRITE)); }), 0u);
    EXPECT_EQ(static_cast<S32>(file(second)->flock(SH | NB)), -11);
    // 3 asks for shared and exclusive at once and 0 for no operation; both are EINVAL.
    EXPECT_EQ(static_cast<S32>(file(first)->flock(3)), -22);
    EXPECT_EQ(static_cast<S32>(file(first)->flock(0)), -22);
    // A blocking request waits for the release.
    std::atomic<S32> result{1};
    std::thread waiter([&]() {
        ChangeThread change(other.get());
        result = static_cast<S32>(file(second)->flock(EX));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(syscall_close(thread, first), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(result.load(), 1) << "the duplicate still holds the open file";
    EXPECT_EQ(syscall_close(thread, copy), 0u);
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    S32 third = open("/tmp/f", 0);
    // The woken request now holds the exclusive lock, so a third open file is refused until
    // LOCK_UN.
    EXPECT_EQ(static_cast<S32>(file(third)->flock(SH | NB)), -11);
    EXPECT_EQ(file(second)->flock(UN), 0u);
    EXPECT_EQ(file(third)->flock(SH | NB), 0u);
}

TEST_F(LockTest, FcntlRecordsBothLayoutsAndWaitsForRelease) {
    S32 fd = open("/tmp/f", 2);
    // flock: l_type, l_whence, l_start 0, l_len -1, l_pid
    kernel.memory->writew(DATA, 1);
    kernel.memory->writew(DATA + 2, 0);
    kernel.memory->writed(DATA + 4, 0);
    kernel.memory->writed(DATA + 8, static_cast<U32>(-1));
    // The 32-bit length 0xFFFFFFFF has to be sign-extended. Read as unsigned it would be a huge
    // positive length and not -1.
    KFileLock read32 = KFileLock::readFileLock(thread, DATA, false);
    EXPECT_EQ(read32.start, 0);
    EXPECT_EQ(read32.len, -1);
    kernel.memory->writed(DATA + 8, 10);
    // Command 6 is F_SETLK and 5, used below, is F_GETLK. This puts a write lock on bytes 0 to 9.
    EXPECT_EQ(syscall_fcntl(thread, fd, 6, DATA), 0u);
    // F_GETLK64 from the other process finds it and writes it back in the 64-bit layout.
    kernel.memory->writew(DATA + 0x40, 1);
    // The 64-bit layout has the start at 4, the length at 12 and the pid at 20. The query for byte
    // 5 is overwritten with the lock in its way, so the length reads 10 afterwards.
    kernel.memory->writeq(DATA + 0x44, 5);
    kernel.memory->writeq(DATA + 0x4C, 1);
    KFileLock wanted = KFileLock::readFileLock(thread, DATA + 0x40, true);
    auto conflict = asOtherProcess([&]() { return fileNode->getLock(wanted, true); });
    ASSERT_TRUE(conflict);
    conflict->writeFileLock(thread, DATA + 0x40, true);
    EXPECT_EQ(kernel.memory->readd(DATA + 0x40 + 20), process->id);
    EXPECT_EQ(kernel.memory->readq(DATA + 0x40 + 12), 10u);
    // No conflict: only the type field changes to F_UNLCK.
    kernel.memory->writew(DATA + 0x80, 1);
    kernel.memory->writed(DATA + 0x84, 500);
    kernel.memory->writed(DATA + 0x88, 1);
    kernel.memory->writed(DATA + 0x8C, 1234);
    EXPECT_EQ(syscall_fcntl(thread, fd, 5, DATA + 0x80), 0u);
    EXPECT_EQ(kernel.memory->readw(DATA + 0x80), 2u);
    EXPECT_EQ(kernel.memory->readd(DATA + 0x8C), 1234u);
    // Unlocking a range never locked succeeds.
    kernel.memory->writew(DATA + 0xC0, 2);
    kernel.memory->writed(DATA + 0xC4, 700);
    kernel.memory->writed(DATA + 0xC8, 1);
    EXPECT_EQ(syscall_fcntl(thread, fd, 6, DATA + 0xC0), 0u);
    // A write lock needs write access.
    S32 readOnly = open("/tmp/f", 0);
    kernel.memory->writew(DATA + 0x100, 1);
    EXPECT_EQ(static_cast<S32>(syscall_fcntl(thread, readOnly, 6, DATA + 0x100)), -9);

    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; i++) {
        // Both waiters act for the same other process, so their locks do not conflict with each
        // other and one release has to wake both. If it woke one, the join below would never end.
        waiters.emplace_back([&]() {
            ChangeThread change(other.get());
            KFileLock l = lock(0, 5);
            EXPECT_EQ(fileNode->addLockAndWait(l, true), 0u);
            woken++;
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(woken.load(), 0);
    // Changing the type to F_UNLCK is enough, as the record at DATA still describes bytes 0 to 9.
    kernel.memory->writew(DATA, 2);
    EXPECT_EQ(syscall_fcntl(thread, fd, 6, DATA), 0u);
    for (std::thread& t : waiters) {
        t.join();
    }
    EXPECT_EQ(woken.load(), 2);
}

TEST_F(LockTest, ClosingADescriptorDropsTheProcessLocks) {
    S32 fd = open("/tmp/f", 2);
    kernel.memory->writew(DATA, 1);
    kernel.memory->writed(DATA + 4, 0);
    kernel.memory->writed(DATA + 8, 10);
    EXPECT_EQ(syscall_fcntl(thread, fd, 6, DATA), 0u);
    EXPECT_NE(asOtherProcess([&]() { return fileNode->addLock(lock(0, 1)); }), 0u);
    // No unlock is sent before this; the close alone must free the range for the other process.
    EXPECT_EQ(syscall_close(thread, fd), 0u);
    EXPECT_EQ(asOtherProcess([&]() { return fileNode->addLock(lock(0, 1)); }), 0u);
}

class PipeTest : public FileKernel {
protected:
    void prepareHost() override {
        std::filesystem::create_directories(root + "/tmp");
        mkfifo((root + "/tmp/pipe").c_str(), 0600);
    }
};

TEST_F(PipeTest, BlockingReadWaitsForDataAndIsInterruptible) {
    // The host side holds both ends, as the speech extension does, so the guest open returns.
    int hostEnd = ::open((root + "/tmp/pipe").c_str(), O_RDWR);
    ASSERT_GE(hostEnd, 0);
    S32 fd = open("/tmp/pipe", 0);
    ASSERT_GE(fd, 0);
    // Each read runs on a host thread of its own; the test acts once it sleeps in its wait.
    std::atomic<S32> result{1};
    std::atomic<bool> returned{false};
    auto startRead = [&] {
        // Both are reset before the thread starts. A true left in returned by the read before
        // would mislead the wait for the new one to block.
        result = 1;
        returned = false;
        return std::thread([&]() {
            ChangeThread change(thread);
            result = static_cast<S32>(syscall_read(thread, fd, DATA, 16));
            returned = true;
        });
    };
    std::thread reader = startRead();
    // The data is written after the reader sleeps, since bytes already in the pipe would let the
    // read return without waiting.
    EXPECT_TRUE(waitUntilBlocked(thread, returned));
    ASSERT_EQ(::write(hostEnd, "frame", 5), 5);
    reader.join();
    EXPECT_EQ(result.load(), 5);
    EXPECT_EQ(get(DATA, 5), "frame");

    std::thread interrupted = startRead();
    EXPECT_TRUE(waitUntilBlocked(thread, returned));
    {
        // The flag is set under the mutex that goes with the thread's wait, and the wake follows
        // once the mutex is free.
        std::scoped_lock lock(thread->waitingCondSync);
        thread->interrupted = 1;
    }
    thread->hostWait.wake();
    interrupted.join();
    EXPECT_EQ(result.load(), -998);
    {
        std::scoped_lock lock(thread->waitingCondSync);
        // The interrupted read has to use up the flag, or the next read would be cut short by it
        // as well.
        EXPECT_EQ(thread->interrupted, 0);
    }

    std::thread ended = startRead();
    EXPECT_TRUE(waitUntilBlocked(thread, returned));
    // A thread being terminated leaves its wait with EINTR (-4), unlike the interrupted one above.
    thread->terminating = 1;
    thread->hostWait.wake();
    ended.join();
    EXPECT_EQ(result.load(), -4);
    // Cleared again because the thread belongs to the fixture, which still has to be torn down.
    thread->terminating = 0;
    ::close(hostEnd);
}

}  // namespace

namespace {

// A guest name the host cannot hold once escaped (40 bytes of 0x80 and up, each escaped to
// several host bytes, pass the host's 255): the create fails with the host's reason, and no
// name is left in the tree that could be found but never opened.
TEST_F(DescriptorTest, ACreateTheHostRefusesLeavesNoName) {
    std::string name = "/tmp/" + std::string(40, '\xE9');
    // -36 is ENAMETOOLONG. The path lookup and the node tree are both checked afterwards, as
    // either could have kept the name.
    EXPECT_EQ(open(name, 0x41), -36);
    EXPECT_EQ(static_cast<S32>(syscall_access(thread, path(name), 0)), -2);
    EXPECT_FALSE(node(name.c_str()));
    EXPECT_GE(open("/tmp/" + std::string(20, '\xE9'), 0x41), 0) << "a shorter one fits";
}

}  // namespace

namespace {

// An ended process's table can outlive the process object; its descriptors still give back the
// process's locks when they go.
TEST_F(LockTest, LocksGoWithTheDescriptorsOfAnEndedProcess) {
    std::shared_ptr<KFileDescriptor> descriptor;
    // Opens the file directly in the other process's table and keeps a reference to the
    // descriptor.
    ASSERT_EQ(openFileDescriptor(otherProcess.get(), BString(), text("/tmp/f"), 2, 0, -1, 0, &descriptor, 0), 0u);
    ASSERT_EQ(asOtherProcess([&]() { return fileNode->addLock(lock(0, 100)); }), 0u);
    EXPECT_EQ(static_cast<S32>(fileNode->addLock(lock(10, 1))), -11);
    // The order is the point of the test: the entry leaves the table, the thread and process
    // references go next, and the descriptor is let go last. The lock on 0 to 99 must be gone
    // after that, which the final request for byte 10 shows.
    otherProcess->clearFdHandle(descriptor->handle);
    other.reset();
    otherProcess.reset();
    descriptor.reset();
    EXPECT_EQ(fileNode->addLock(lock(10, 1)), 0u);
}

}  // namespace
