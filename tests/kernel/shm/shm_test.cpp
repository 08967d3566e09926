// System V shared memory: ids, keys, attaching and detaching, the status record, and segments
// that stay shared between a parent and its forked child.

#include <gtest/gtest.h>

#include "kernel/kshm.h"
#include "kernel/ksystem.h"
#include "support/testkernel/fakecodecache.h"
#include "support/testkernel/testkernel.h"

namespace {

constexpr U32 DATA = 0x10000000;
constexpr U32 IPC_CREAT = 0x200;
constexpr U32 IPC_EXCL = 0x400;
constexpr U32 SHM_RND = 0x2000;
constexpr U32 SHM_RDONLY = 0x1000;

class ShmTest : public ::testing::Test {
protected:
    void SetUp() override {
        KSharedMemory::reset();
        kernel.map(DATA, 0x1000, PAGE_READ | PAGE_WRITE);
        thread = kernel.thread.get();
    }
    void TearDown() override {
        KSharedMemory::releaseProcess(kernel.process->id);
        KSharedMemory::reset();
    }
    U32 attach(S32 id, U32 address = 0, U32 flags = 0) {
        S32 result = syscall_shmat(thread, static_cast<U32>(id), address, flags);
        EXPECT_FALSE(failed(result)) << "shmat: " << result;
        return static_cast<U32>(result);
    }

    // Addresses at or above 0x80000000 read as negative; errors are -1 to -4095.
    static bool failed(S32 result) { return result < 0 && result >= -4095; }

    FakeCodeCache::Install fakeCache;
    TestKernel kernel;
    KThread* thread = nullptr;
};

TEST_F(ShmTest, PrivateAndPublicIds) {
    EXPECT_EQ(syscall_shmget(thread, 0, 100, 0), 0x40000000);
    EXPECT_EQ(syscall_shmget(thread, 0, 100, 0), 0x40000001);
    struct Case {
        U32 key;
        U32 flags;
        S32 expected;
    } cases[] = {
        {1234, 0, -2},                      // no such key and no IPC_CREAT
        {1234, IPC_CREAT, 1},               // the first public segment
        {1234, IPC_CREAT, 1},               // the same one again
        {1234, 0, 1},                       // found without IPC_CREAT, as on Linux
        {1234, IPC_EXCL, 1},                // IPC_EXCL alone asks for nothing new
        {1234, IPC_CREAT | IPC_EXCL, -17},  // EEXIST
        {99, IPC_CREAT | 0600, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(syscall_shmget(thread, c.key, 4096, c.flags), c.expected) << c.key << " " << c.flags;
    }
}

TEST_F(ShmTest, AttachPlacesPagesAndDetachUnmapsThem) {
    S32 id = syscall_shmget(thread, 0, 5000, 0);
    U32 first = attach(id);
    EXPECT_GE(first, 0xC0000000u);
    EXPECT_TRUE(kernel.memory->getPageFlags((first >> 12) + 1) & PAGE_ALLOCATED);
    EXPECT_FALSE(kernel.memory->getPageFlags((first >> 12) + 2) & PAGE_ALLOCATED);
    // Two attachments see each other's stores at once.
    U32 second = attach(id, 0x20000000);
    EXPECT_EQ(second, 0x20000000u);
    kernel.memory->writed(first + 4100, 0xCAFE);
    EXPECT_EQ(kernel.memory->readd(second + 4100), 0xCAFEu);

    EXPECT_EQ(syscall_shmat(thread, static_cast<U32>(id), 0x30000010, 0), -22);
    EXPECT_EQ(attach(id, 0x30000010, SHM_RND), 0x30000000u);
    EXPECT_EQ(syscall_shmat(thread, static_cast<U32>(id), 0x30000000, 0), -22);  // in use
    EXPECT_EQ(syscall_shmat(thread, 77, 0, 0), -22);
    U32 readOnly = attach(id, 0, SHM_RDONLY);
    EXPECT_FALSE(kernel.memory->getPageFlags(readOnly >> 12) & PAGE_WRITE);

    EXPECT_EQ(syscall_shmdt(thread, first), 0);
    EXPECT_FALSE(kernel.memory->getPageFlags(first >> 12) & PAGE_ALLOCATED);
    EXPECT_FALSE(kernel.memory->getPageFlags((first >> 12) + 1) & PAGE_ALLOCATED);
    EXPECT_EQ(syscall_shmdt(thread, first), -22);
    EXPECT_EQ(kernel.memory->readd(second + 4100), 0xCAFEu);
}

TEST_F(ShmTest, StatusRecordAndRemoval) {
    KSystem::wallClockSource = [] { return U64{1700000000} * 1000000 + 5; };
    S32 id = syscall_shmget(thread, 4321, 3000, IPC_CREAT);
    U32 address = attach(id);
    EXPECT_EQ(syscall_shmctl(thread, static_cast<U32>(id), 0, 0), 0);  // IPC_RMID keeps the segment
    EXPECT_FALSE(failed(syscall_shmat(thread, static_cast<U32>(id), 0, 0)));
    EXPECT_EQ(syscall_shmdt(thread, static_cast<U32>(syscall_shmat(thread, static_cast<U32>(id), 0, 0))), 0);
    EXPECT_EQ(syscall_shmctl(thread, static_cast<U32>(id), 2, 0), -14);
    EXPECT_EQ(syscall_shmctl(thread, 999, 2, DATA), -22);
    std::vector<U8> records[2];
    for (U32 command : {2u, 0x102u}) {
        kernel.memory->memset(DATA, 0xEE, 84);
        ASSERT_EQ(syscall_shmctl(thread, static_cast<U32>(id), command, DATA), 0);
        records[command >> 8].resize(84);
        kernel.memory->memcpy(records[command >> 8].data(), DATA, 84);
    }
    EXPECT_EQ(records[0], records[1]);
    KMemory* m = kernel.memory;
    EXPECT_EQ(m->readd(DATA), 4321u);
    EXPECT_EQ(m->readw(DATA + 20), 0777);
    EXPECT_EQ(m->readw(DATA + 24), static_cast<U16>(id));
    EXPECT_EQ(m->readd(DATA + 36), 3000u);
    EXPECT_EQ(m->readd(DATA + 40), 1700000000u);
    EXPECT_EQ(m->readd(DATA + 56), 1700000000u);
    EXPECT_EQ(m->readd(DATA + 64), kernel.process->id);
    EXPECT_EQ(m->readd(DATA + 68), kernel.process->id);
    EXPECT_EQ(m->readd(DATA + 72), 2u);  // the first attachment and the one of the RMID check
    EXPECT_EQ(m->readd(DATA + 76), 0u);
    KSystem::wallClockSource = nullptr;
    (void)address;
}

TEST_F(ShmTest, IpcMultiplexer) {
    S32 id = syscall_ipc(thread, 23, 0, 8192, 0, 0);  // SHMGET
    EXPECT_EQ(id, 0x40000000);
    EXPECT_EQ(syscall_ipc(thread, 21, static_cast<U32>(id), 0, DATA, 0x40000000), 0);  // SHMAT
    EXPECT_EQ(kernel.memory->readd(DATA), 0x40000000u);
    EXPECT_EQ(syscall_ipc(thread, 22, 0, 0, 0, 0x40000000), 0);  // SHMDT
    EXPECT_EQ(syscall_ipc(thread, 1, 0, 0, 0, 0), -38);          // SEMOP is not offered
}

// Unlike a copy-on-write private mapping, a segment attached before a fork stays one segment.
TEST_F(ShmTest, StaysSharedAfterFork) {
    S32 privateId = syscall_shmget(thread, 0, 4096, 0);
    U32 address = attach(privateId);
    kernel.memory->writed(address, 1);

    auto child = std::make_shared<KProcess>(30);
    child->memory = KMemory::create(child.get());
    {
        std::scoped_lock lock(*kernel.memory);
        child->memory->cloneLocked(kernel.memory, false);
    }
    KSharedMemory::cloneProcess(kernel.process->id, child->id);
    KThread childThread(31, child);
    EXPECT_EQ(child->memory->readd(address), 1u);
    child->memory->writed(address, 2);
    EXPECT_EQ(kernel.memory->readd(address), 2u);
    kernel.memory->writed(address + 8, 3);
    EXPECT_EQ(child->memory->readd(address + 8), 3u);
    {
        // The child's own next private id follows the copied table; it can attach the parent's.
        ChangeThread running(&childThread);
        EXPECT_EQ(syscall_shmget(&childThread, 0, 10, 0), 0x40000001);
        S32 again = syscall_shmat(&childThread, static_cast<U32>(privateId), 0, 0);
        ASSERT_FALSE(failed(again));
        EXPECT_EQ(child->memory->readd(static_cast<U32>(again) + 8), 3u);
        EXPECT_EQ(syscall_shmdt(&childThread, address), 0);
    }
    EXPECT_EQ(kernel.memory->readd(address), 2u);
    KSharedMemory::releaseProcess(child->id);
}

}  // namespace
