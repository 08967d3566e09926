// In-memory files through their descriptor: reads and writes with gaps, truncation, the 32-bit
// size limit, seals, stat, close and reopen of the entry.

#include "kernel/memfd.h"

#include <gtest/gtest.h>

#include "kernel/kfile.h"
#include "kernel/kfiledescriptor.h"
#include "kernel/ksystem.h"
#include "kernel/syscalls/file.h"
#include "support/testkernel/fakecodecache.h"
#include "support/testkernel/testkernel.h"

namespace {

// Guest memory is split by offset from here: file names at 0, bytes to write at 0x100, read
// results at 0x1000 and the stat record at 0x2000. A write of more than 0xF00 bytes would run into
// the read area.
constexpr U32 DATA = 0x10000000;
constexpr U32 MFD_CLOEXEC = 1;
constexpr U32 MFD_ALLOW_SEALING = 2;

class MemfdTest : public ::testing::Test {
protected:
    void SetUp() override {
        kernel.map(DATA, 0x10000, PAGE_READ | PAGE_WRITE);
        thread = kernel.thread.get();
        KSystem::wallClockSource = [this] { return clock; };
    }
    // The clock source is static and its lambda captures this fixture, so leaving it set would let
    // later clock reads reach a destroyed object.
    void TearDown() override { KSystem::wallClockSource = nullptr; }

    S32 create(const char* name, U32 flags = 0) {
        kernel.memory->memcpy(DATA, name, static_cast<U32>(strlen(name) + 1));
        return syscall_memfd_create(thread, DATA, flags);
    }
    S32 write(S32 fd, const std::string& bytes) {
        kernel.memory->memcpy(DATA + 0x100, bytes.data(), static_cast<U32>(bytes.size()));
        return static_cast<S32>(syscall_write(thread, fd, DATA + 0x100, static_cast<U32>(bytes.size())));
    }
    std::string read(S32 fd, U32 length) {
        S32 n = static_cast<S32>(syscall_read(thread, fd, DATA + 0x1000, length));
        if (n < 0) {
            return "<" + std::to_string(n) + ">";
        }
        std::string out(static_cast<size_t>(n), '\0');
        kernel.memory->memcpy(out.data(), DATA + 0x1000, static_cast<U32>(n));
        return out;
    }
    // Both casts are unchecked, so the descriptor must be open and refer to an in-memory file. The
    // pointer is borrowed from the KFile.
    FsMemOpenNode* entry(S32 fd) {
        auto* file = static_cast<KFile*>(kernel.process->getFileDescriptor(fd)->kobject.get());
        return static_cast<FsMemOpenNode*>(file->openFile.get());
    }

    // Microseconds: 1600000000 seconds times 1000000.
    U64 clock = U64{1600000000} * 1000000;
    // Declared before the kernel, so it is constructed first and destroyed after it.
    FakeCodeCache::Install fakeCache;
    TestKernel kernel;
    KThread* thread = nullptr;
};

TEST_F(MemfdTest, ReadsWritesAndLengths) {
    S32 fd = create("buffer");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(read(fd, 10), "");
    // Seeking past the end of the empty file leaves a gap: the three bytes land at 10 to 12, the
    // position becomes 13 and the gap reads as zeros.
    syscall_lseek(thread, fd, 10, 0);
    EXPECT_EQ(write(fd, "abc"), 3);
    EXPECT_EQ(syscall_lseek(thread, fd, 0, 1), 13);
    syscall_lseek(thread, fd, 0, 0);
    EXPECT_EQ(read(fd, 100), std::string(10, '\0') + "abc");
    // Shrinking to 5 drops "abc"; growing to 8 must bring back zeros.
    EXPECT_EQ(syscall_ftruncate64(thread, fd, 5), 0u);
    EXPECT_EQ(entry(fd)->data.size(), 5u);
    EXPECT_EQ(syscall_ftruncate64(thread, fd, 8), 0u);
    syscall_lseek(thread, fd, 0, 0);
    EXPECT_EQ(read(fd, 100), std::string(8, '\0'));
    EXPECT_FALSE(entry(fd)->setLength(S64{1} << 32));
    // 4294967290 + 10 passes the 32-bit limit of 4294967295, so the write answers -27 (EFBIG). The
    // final size of 8 shows that the refused calls left the data alone.
    entry(fd)->position = 4294967290;
    U8 bytes[10] = {};
    EXPECT_EQ(static_cast<S32>(entry(fd)->writeNative(bytes, 10)), -27);
    entry(fd)->position = -1;
    EXPECT_EQ(static_cast<S32>(entry(fd)->readNative(bytes, 10)), -22);
    // The entry keeps its bytes while closed.
    entry(fd)->position = 0;
    entry(fd)->close();
    EXPECT_FALSE(entry(fd)->isOpen());
    entry(fd)->reopen();
    EXPECT_EQ(entry(fd)->data.size(), 8u);
}

TEST_F(MemfdTest, Seals) {
    S32 plain = create("plain");
    // Without MFD_ALLOW_SEALING the file starts with seal 1 (F_SEAL_SEAL), which refuses any
    // further seal.
    EXPECT_EQ(memfdSeals(kernel.process->getFileDescriptor(plain)->kobject, true, 8), -1);
    EXPECT_EQ(memfdSeals(kernel.process->getFileDescriptor(plain)->kobject, false, 0), 1);
    S32 sealing = create("sealing", MFD_ALLOW_SEALING);
    auto object = kernel.process->getFileDescriptor(sealing)->kobject;
    EXPECT_EQ(memfdSeals(object, true, 8), 0);
    EXPECT_EQ(memfdSeals(object, false, 0), 8);
    // Seals accumulate: 8 | 1 = 9. Once seal 1 is set, adding 4 fails and the mask stays 9, not
    // 13.
    EXPECT_EQ(memfdSeals(object, true, 1), 0);
    EXPECT_EQ(memfdSeals(object, true, 4), -1);
    EXPECT_EQ(memfdSeals(object, false, 0), 9);
}

TEST_F(MemfdTest, DescriptorAndStat) {
    S32 fd = create("named", MFD_CLOEXEC);
    auto descriptor = kernel.process->getFileDescriptor(fd);
    EXPECT_EQ(descriptor->descriptorFlags.load(), 1u);
    EXPECT_TRUE(descriptor->canRead());
    EXPECT_TRUE(descriptor->canWrite());
    // Five seconds pass between creation and write, so st_mtime 1600000005 must come from the
    // write.
    clock += 5000000;
    write(fd, "hello");
    ASSERT_EQ(syscall_fstat64(thread, fd, DATA + 0x2000), 0u);
    EXPECT_EQ(kernel.memory->readd(DATA + 0x2000 + 16), 0100600u);     // st_mode
    EXPECT_EQ(kernel.memory->readd(DATA + 0x2000 + 44), 5u);           // st_size (low word)
    EXPECT_EQ(kernel.memory->readd(DATA + 0x2000 + 80), 1600000005u);  // st_mtime
    EXPECT_EQ(entry(fd)->node->getPath(), "named");
}

}  // namespace
