// File mappings through mmap, munmap and msync: private and shared pages, write-back when the
// last piece goes, records split and shortened by unmapping, fixed mappings over files, fork
// copies with leases of their own, memfd files mapped like host files, and objects that map
// themselves (devices) asked before a fixed mapping is placed and after any other is.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <vector>

#include "io/fsfilenode.h"
#include "io/fsfileopennode.h"
#include "io/scratchroot.h"
#include "kernel/kfile.h"
#include "kernel/kfiledescriptor.h"
#include "kernel/kfilemap.h"
#include "kernel/kprocess.h"
#include "kernel/memfd.h"
#include "kernel/syscalls/file.h"
#include "kernel/syscalls/kernelcalls.h"
#include "support/testkernel/fakecodecache.h"
#include "support/testkernel/testkernel.h"

namespace {

constexpr U32 DATA = 0x10000000;
constexpr U32 PROT_RW = 3;
constexpr U32 MAP_SHARED = 1;
constexpr U32 MAP_PRIVATE = 2;
constexpr U32 MAP_FIXED = 0x10;
constexpr U32 MAP_FIXED_NOREPLACE = 0x100000;

class FileMapTest : public ScratchRoot {
protected:
    void prepareHost() override {
        std::string bytes;
        for (int page = 0; page < 3; page++) {
            bytes += std::string(4096, static_cast<char>('a' + page));
        }
        writeHost(root + "/data.bin", bytes);
    }
    void SetUp() override {
        ScratchRoot::SetUp();
        kernel.map(DATA, 0x1000, PAGE_READ | PAGE_WRITE);
        thread = kernel.thread.get();
    }
    void TearDown() override {
        retireAllMappedFiles(kernel.process.get());
        ScratchRoot::TearDown();
    }
    S32 open(const char* path, U32 flags) {
        kernel.memory->memcpy(DATA, path, static_cast<U32>(strlen(path) + 1));
        return static_cast<S32>(syscall_open(thread, DATA, flags, 0644));
    }
    U32 map(S32 fd, U32 length, U32 flags, U64 offset = 0, U32 address = 0) {
        S32 result = syscall_mmap(thread, address, length, PROT_RW, flags, fd, offset);
        EXPECT_FALSE(result < 0 && result >= -4095) << "mmap: " << result;
        return static_cast<U32>(result);
    }
    char at(U32 address) { return static_cast<char>(kernel.memory->readb(address)); }
    std::string host() { return readHost(root + "/data.bin"); }

    FakeCodeCache::Install fakeCache;
    TestKernel kernel;
    KThread* thread = nullptr;
};

TEST_F(FileMapTest, PrivateMappingsReadTheFileAndKeepTheirStores) {
    S32 fd = open("/data.bin", 0);
    U32 address = map(fd, 8192, MAP_PRIVATE, 4096);
    EXPECT_EQ(at(address), 'b');
    EXPECT_EQ(at(address + 4096), 'c');
    kernel.memory->writeb(address, 'X');
    EXPECT_EQ(at(address), 'X');
    EXPECT_EQ(syscall_munmap(thread, address, 8192), 0);
    EXPECT_EQ(host()[4096], 'b');
    EXPECT_EQ(syscall_mmap(thread, 0, 4096, PROT_RW, MAP_SHARED, fd, 0), -13);  // read-only descriptor
    EXPECT_EQ(syscall_mmap(thread, 0, 4096, PROT_RW, MAP_PRIVATE, 77, 0), -9);
}

TEST_F(FileMapTest, SharedStoresReachTheFileByMsyncAndAtTheLastUnmap) {
    S32 fd = open("/data.bin", 2);
    U32 address = map(fd, 3 * 4096, MAP_SHARED);
    U32 second = map(fd, 4096, MAP_SHARED);
    kernel.memory->writeb(address, 'Q');
    EXPECT_EQ(at(second), 'Q');  // both map the cache's page
    EXPECT_EQ(syscall_msync(thread, address, 4096, 4), 0);
    EXPECT_EQ(host()[0], 'Q');
    EXPECT_EQ(syscall_msync(thread, address, 4096, 5), -22);
    EXPECT_EQ(syscall_msync(thread, address + 1, 4096, 4), -22);
    EXPECT_EQ(syscall_msync(thread, 0x50000000, 4096, 4), -12);

    // Unmapping the middle page leaves two pieces; the store through the tail reaches the file
    // only when the last piece goes.
    kernel.memory->writeb(address + 2 * 4096 + 5, 'T');
    EXPECT_EQ(syscall_munmap(thread, address + 4096, 4096), 0);
    EXPECT_EQ(at(address + 2 * 4096 + 5), 'T');
    EXPECT_EQ(at(address + 2 * 4096), 'c');
    EXPECT_EQ(syscall_munmap(thread, address, 4096), 0);
    EXPECT_EQ(syscall_munmap(thread, second, 4096), 0);
    EXPECT_EQ(host()[2 * 4096 + 5], 'c');
    EXPECT_EQ(syscall_munmap(thread, address + 2 * 4096, 4096), 0);
    EXPECT_EQ(host()[2 * 4096 + 5], 'T');
}

TEST_F(FileMapTest, SplitPiecesKeepTheirFileOffsets) {
    S32 fd = open("/data.bin", 0);
    U32 address = map(fd, 3 * 4096, MAP_PRIVATE);
    // Unmapping the head moves the record's offset on; the middle is cut out before any page of
    // the tail was loaded, so the tail's pages are renumbered to the new piece.
    EXPECT_EQ(syscall_munmap(thread, address, 4096), 0);
    EXPECT_EQ(syscall_munmap(thread, address + 4096, 4096), 0);
    EXPECT_EQ(at(address + 2 * 4096), 'c');
    // A fixed anonymous mapping over a loaded page replaces it.
    U32 other = map(fd, 3 * 4096, MAP_PRIVATE);
    EXPECT_EQ(at(other + 4096), 'b');
    ASSERT_EQ(syscall_mmap(thread, other + 4096, 4096, PROT_RW, MAP_PRIVATE | MAP_FIXED | 0x20, -1, 0),
              static_cast<S32>(other + 4096));
    EXPECT_EQ(at(other + 4096), 0);
    EXPECT_EQ(at(other + 2 * 4096), 'c');
    EXPECT_EQ(at(other), 'a');
}

// mremap shrinks a file mapping as munmap of its tail would: the record is shortened, so the
// lease goes with the last piece and the stores reach the file then. Growing one is refused,
// moved or not, and leaves it as it was.
TEST_F(FileMapTest, MremapShrinksFileMappingsAndRefusesToGrowThem) {
    constexpr U32 MREMAP_MAYMOVE = 1;
    S32 fd = open("/data.bin", 2);
    U32 address = map(fd, 3 * 4096, MAP_SHARED);
    kernel.memory->writeb(address + 2 * 4096 + 5, 'T');
    for (U32 flags : {0u, MREMAP_MAYMOVE}) {
        EXPECT_EQ(syscall_mremap(thread, address, 3 * 4096, 4 * 4096, flags), -12) << "flags " << flags;
    }
    EXPECT_EQ(at(address + 2 * 4096 + 5), 'T');
    EXPECT_EQ(syscall_mremap(thread, address, 3 * 4096, 3 * 4096, 0), static_cast<S32>(address));
    ASSERT_EQ(syscall_mremap(thread, address, 3 * 4096, 4096, 0), static_cast<S32>(address));
    EXPECT_EQ(kernel.memory->getPageFlags((address >> 12) + 1) & PAGE_ALLOCATED, 0u);
    EXPECT_EQ(at(address), 'a');
    EXPECT_EQ(host()[2 * 4096 + 5], 'c');
    EXPECT_EQ(syscall_munmap(thread, address, 4096), 0);
    EXPECT_EQ(host()[2 * 4096 + 5], 'T');

    // A private file mapping shrinks too; an anonymous one still grows.
    U32 copy = map(fd, 2 * 4096, MAP_PRIVATE, 4096);
    ASSERT_EQ(syscall_mremap(thread, copy, 2 * 4096, 4096, 0), static_cast<S32>(copy));
    EXPECT_EQ(at(copy), 'b');
    EXPECT_EQ(syscall_munmap(thread, copy, 4096), 0);
    U32 anonymous = map(-1, 4096, MAP_PRIVATE | 0x20);
    S32 grown = syscall_mremap(thread, anonymous, 4096, 3 * 4096, MREMAP_MAYMOVE);
    EXPECT_FALSE(grown < 0 && grown >= -4095) << grown;
}

TEST_F(FileMapTest, ForkedChildKeepsItsOwnLease) {
    S32 fd = open("/data.bin", 2);
    U32 address = map(fd, 4096, MAP_SHARED);
    auto child = std::make_shared<KProcess>(40);
    child->memory = KMemory::create(child.get());
    PreparedMappedClone prepared;
    {
        std::scoped_lock lock(*kernel.memory);
        child->memory->cloneLocked(kernel.memory, false);
        prepared = prepareMappedCloneLocked(kernel.process.get());
    }
    // A parent munmap while the fork holds the reservation waits in the queue without writing.
    kernel.memory->writeb(address + 2, 'P');
    EXPECT_EQ(syscall_munmap(thread, address, 4096), 0);
    EXPECT_EQ(host()[2], 'a');
    cloneFromPrepared(child.get(), prepared);
    EXPECT_EQ(child->memory->readb(address), 'a');
    child->memory->writeb(address + 1, 'C');
    EXPECT_EQ(host()[1], 'a');  // the child's lease holds the cache's dirty page
    retireAllMappedFiles(child.get());
    EXPECT_EQ(host()[1], 'C');
    EXPECT_EQ(host()[2], 'P');
}

// Writing through a read-only descriptor is refused with EBADF, never a stop of the emulator.
TEST_F(FileMapTest, PositionedWritesAndSendfileToAReadOnlyDescriptor) {
    S32 readOnly = open("/data.bin", 0);
    S32 source = open("/data.bin", 0);
    EXPECT_EQ(static_cast<S32>(syscall_pwrite64(thread, readOnly, DATA, 4, 0)), -9);
    EXPECT_EQ(static_cast<S32>(syscall_sendfile64(thread, readOnly, source, 0, 4)), -9);
    EXPECT_EQ(host()[0], 'a');
}

TEST_F(FileMapTest, MincoreReportsAllocatedPages) {
    S32 fd = open("/data.bin", 0);
    U32 address = map(fd, 3 * 4096, MAP_PRIVATE);
    ASSERT_EQ(syscall_munmap(thread, address + 4096, 4096), 0);
    ASSERT_EQ(syscall_mincore(thread, address + 5, 3 * 4096 - 5, DATA + 0x200), 0);
    EXPECT_EQ(kernel.memory->readb(DATA + 0x200), 1);
    EXPECT_EQ(kernel.memory->readb(DATA + 0x201), 0);
    EXPECT_EQ(kernel.memory->readb(DATA + 0x202), 1);
    EXPECT_EQ(syscall_mincore(thread, 0xFFFFF000, 0x2000, DATA + 0x200), -12);
}

TEST_F(FileMapTest, MemfdMapsThroughTheCache) {
    kernel.memory->memcpy(DATA, "mem", 4);
    S32 fd = syscall_memfd_create(thread, DATA, 0);
    ASSERT_EQ(syscall_ftruncate64(thread, fd, 8192), 0u);
    U32 address = map(fd, 8192, MAP_SHARED);
    kernel.memory->writed(address + 4096, 0x12345678);
    EXPECT_EQ(syscall_munmap(thread, address, 8192), 0);
    syscall_lseek(thread, fd, 4096, 0);
    ASSERT_EQ(static_cast<S32>(syscall_read(thread, fd, DATA + 0x100, 4)), 4);
    EXPECT_EQ(kernel.memory->readd(DATA + 0x100), 0x12345678u);
}

// A host file that maps itself where the test says: it records what it was asked and whether
// the asked range was reserved at that moment.
class SelfMappingFile : public FsFileOpenNode {
public:
    struct Call {
        U32 address;
        U32 flags;
        bool occupied;  // the asked range was taken when the object was asked
    };
    SelfMappingFile(const std::shared_ptr<FsFileNode>& node, int handle, U32 answer)
        : FsFileOpenNode(node, 0, handle), answer(answer) {}
    static constexpr U32 HERE = 1;  // answer: map anonymous memory at the asked address
    U32 map(KThread* thread, U32 address, U32 len, S32, S32 flags, U64) override {
        calls.push_back({address, static_cast<U32>(flags), (thread->memory->getPageFlags(address >> 12) & PAGE_ALLOCATED) != 0});
        // An object that maps itself where it is asked (an anonymous mapping of its own).
        if (answer == HERE) {
            return static_cast<U32>(syscall_mmap(thread, address, len, 3, 0x22 | flags, -1, 0));
        }
        return answer;
    }
    U32 answer;
    std::vector<Call> calls;
};

TEST_F(FileMapTest, AnObjectThatMapsItselfAnswersForTheMapping) {
    constexpr U32 FIXED_AT = 0x30000000;
    constexpr U32 ELSEWHERE = 0x50000000;
    constexpr U32 EINVAL_ANSWER = static_cast<U32>(-22);
    struct Case {
        const char* name;
        U32 flags;
        U32 answer;
        S32 result;  // 0: an ordinary mapping of the file at the address the call chose; -1: the object's own there
        bool askedToPlace;  // asked with MAP_FIXED_NOREPLACE at a free address the call chose
    };
    const Case cases[] = {
        {"fixed, the object maps itself elsewhere", MAP_PRIVATE | MAP_FIXED, ELSEWHERE, static_cast<S32>(ELSEWHERE), false},
        {"fixed, the object refuses", MAP_PRIVATE | MAP_FIXED, EINVAL_ANSWER, -22, false},
        {"fixed, a plain file", MAP_PRIVATE | MAP_FIXED, 0, 0, false},
        {"placed, the object maps itself elsewhere", MAP_PRIVATE, ELSEWHERE, static_cast<S32>(ELSEWHERE), true},
        {"placed, the object maps itself there", MAP_PRIVATE, SelfMappingFile::HERE, -1, true},
        {"placed, a plain file", MAP_PRIVATE, 0, 0, true},
    };
    S32 plain = open("/data.bin", 0);
    auto opened = std::dynamic_pointer_cast<KFile>(thread->process->getFileDescriptor(plain)->kobject);
    auto node = std::dynamic_pointer_cast<FsFileNode>(opened->openFile->node);
    ASSERT_TRUE(node);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int handle = ::open((root + "/data.bin").c_str(), O_RDONLY);
        ASSERT_GE(handle, 0);
        auto self = std::make_unique<SelfMappingFile>(node, handle, c.answer);
        SelfMappingFile* asked = self.get();
        auto file = std::make_shared<KFile>(std::move(self));
        S32 fd = thread->process->allocFileDescriptor(file, 0, 0, -1, 0)->handle;
        U32 hint = (c.flags & MAP_FIXED) ? FIXED_AT : 0;
        S32 result = syscall_mmap(thread, hint, 8192, PROT_RW, c.flags, fd, 0);
        ASSERT_EQ(asked->calls.size(), 1u);
        U32 askedAt = asked->calls[0].address;
        EXPECT_FALSE(asked->calls[0].occupied);
        EXPECT_EQ((asked->calls[0].flags & MAP_FIXED_NOREPLACE) != 0, c.askedToPlace);
        if (c.flags & MAP_FIXED) {
            EXPECT_EQ(askedAt, FIXED_AT);
        }
        if (c.result == -1) {
            // Its own anonymous pages, where the call chose: zero-filled, not the file's bytes.
            EXPECT_EQ(static_cast<U32>(result), askedAt);
            EXPECT_EQ(at(askedAt + 4096), 0);
            EXPECT_EQ(syscall_munmap(thread, askedAt, 8192), 0);
        } else if (c.result) {
            EXPECT_EQ(result, c.result);
            // Nothing of the call's own stays behind: no reservation, no file pages.
            EXPECT_EQ(kernel.memory->getPageFlags(askedAt >> 12), 0u);
        } else {
            EXPECT_EQ(static_cast<U32>(result), askedAt);
            EXPECT_EQ(at(askedAt + 4096), 'b');
            EXPECT_EQ(syscall_munmap(thread, askedAt, 8192), 0);
        }
        syscall_close(thread, fd);
    }
}

}  // namespace
