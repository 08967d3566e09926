// Memory calls on anonymous memory: placement, protection, remapping, advice and the break.

#include "kernel/kerrno.h"
#include "tests/kernel/core/corekernel.h"

namespace {

constexpr U32 PROT_RW = 3;
constexpr U32 PRIVATE_ANON = 0x22;
constexpr U32 FIXED = 0x10;
constexpr U32 NOREPLACE = 0x100000;

class MemoryCalls : public CoreKernel {
protected:
    S32 mmap(U32 address, U32 length, U32 prot, U32 flags) { return call(192, address, length, prot, flags, ~0u, 0); }
};

TEST_F(MemoryCalls, PlacementSearchedHintedFixedAndNoReplace) {
    // A search starts at 3 GiB unless the Windows layer is 7 or newer.
    U32 searched = static_cast<U32>(mmap(0, 0x3000, PROT_RW, PRIVATE_ANON));
    EXPECT_GE(searched, 0xC0000000u);
    KSystem::wineMajorVersion = 7;
    U32 low = static_cast<U32>(mmap(0, 0x1000, PROT_RW, PRIVATE_ANON));
    KSystem::wineMajorVersion = 0;
    EXPECT_GE(low, 0x10000000u);
    EXPECT_LT(low, 0xC0000000u);
    EXPECT_EQ(static_cast<U32>(mmap(0, 0x1000, PROT_RW, PRIVATE_ANON | 0x80000000)) >= 0xC0000000u, true);
    // A free hint is taken as it is, an occupied one moves up.
    EXPECT_EQ(mmap(0x50000000, 0x2000, PROT_RW, PRIVATE_ANON), 0x50000000);
    EXPECT_EQ(mmap(0x50000000, 0x1000, PROT_RW, PRIVATE_ANON), 0x50002000);
    EXPECT_EQ(mmap(0xBFFFF000, 0x2000, PROT_RW, PRIVATE_ANON), -K_ENOMEM);
    // NOREPLACE refuses an occupied range; FIXED replaces it with fresh zero pages.
    memory->writed(0x50000000, 0x1234);
    EXPECT_EQ(mmap(0x50000000, 0x1000, PROT_RW, PRIVATE_ANON | NOREPLACE), -K_EEXIST);
    EXPECT_EQ(mmap(0x50000001, 0x1000, PROT_RW, PRIVATE_ANON | NOREPLACE), -K_EINVAL);
    EXPECT_EQ(mmap(0x50000000, 0x1000, PROT_RW, PRIVATE_ANON | FIXED), 0x50000000);
    EXPECT_EQ(memory->readd(0x50000000), 0u);
    EXPECT_EQ(mmap(0x60000000, 0x1000, PROT_RW, PRIVATE_ANON | NOREPLACE), 0x60000000);
    // Argument errors.
    EXPECT_EQ(mmap(0, 0, PROT_RW, PRIVATE_ANON), -K_EINVAL);
    EXPECT_EQ(mmap(0, 0x1000, PROT_RW, 0x20), -K_EINVAL);  // neither shared nor private
    EXPECT_EQ(mmap(0x50000100, 0x1000, PROT_RW, PRIVATE_ANON | FIXED), -K_EINVAL);
    EXPECT_EQ(call(192, 0, 0x1000, PROT_RW, 0x02, 3, 0), -9);  // a file mapping of no descriptor
}

TEST_F(MemoryCalls, ProtectionMapFollowsMmapAndMprotect) {
    struct Case {
        U32 prot;
        U32 flags;
    };
    const Case cases[] = {{0, 0}, {1, PAGE_READ}, {2, PAGE_READ | PAGE_WRITE}, {3, PAGE_READ | PAGE_WRITE},
                          {4, PAGE_EXEC}, {5, PAGE_READ | PAGE_EXEC}, {7, PAGE_READ | PAGE_WRITE | PAGE_EXEC}};
    U32 address = static_cast<U32>(mmap(0x40000000, 0x2000, 0, PRIVATE_ANON));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prot);
        ASSERT_EQ(call(125, address, 0x2000, c.prot), 0);
        EXPECT_EQ(memory->getPageFlags(address >> 12), c.flags | PAGE_ALLOCATED);
        EXPECT_EQ(memory->getPageFlags((address >> 12) + 1), c.flags | PAGE_ALLOCATED);
    }
    EXPECT_EQ(call(125, address + 0x1000, 0x2000, 1), -K_ENOMEM);  // runs into an unmapped page
    EXPECT_EQ(call(125, address + 1, 0x1000, 1), -K_EINVAL);
    EXPECT_EQ(mmap(0x41000000, 0x1000, 3, 0x21), 0x41000000);  // shared
    EXPECT_EQ(memory->getPageFlags(0x41000), PAGE_READ | PAGE_WRITE | PAGE_SHARED | PAGE_ALLOCATED);
}

TEST_F(MemoryCalls, MunmapFreesPagesAndChecksArguments) {
    U32 address = static_cast<U32>(mmap(0x40000000, 0x3000, PROT_RW, PRIVATE_ANON));
    EXPECT_EQ(call(91, address + 0x1000, 0x1000), 0);
    EXPECT_EQ(memory->getPageFlags((address >> 12) + 1), 0u);
    EXPECT_NE(memory->getPageFlags(address >> 12), 0u);
    EXPECT_EQ(call(91, address + 1, 0x1000), -K_EINVAL);
    EXPECT_EQ(call(91, address, 0), -K_EINVAL);
    EXPECT_EQ(call(91, 0xFFFFF000, 0x2000), -K_EINVAL);
}

TEST_F(MemoryCalls, DontNeedMakesPrivatePagesReadZeroAndKeepsSharedOnes) {
    U32 privateRange = static_cast<U32>(mmap(0x40000000, 0x2000, PROT_RW, PRIVATE_ANON));
    U32 sharedRange = static_cast<U32>(mmap(0x41000000, 0x1000, PROT_RW, 0x21));
    memory->writed(privateRange, 0xAABBCCDD);
    memory->writed(privateRange + 0x1004, 0x11223344);
    memory->writed(sharedRange, 0x55667788);
    EXPECT_EQ(call(219, privateRange, 0x2000, 4), 0);
    EXPECT_EQ(call(219, sharedRange, 0x1000, 4), 0);
    EXPECT_EQ(memory->readd(privateRange), 0u);
    EXPECT_EQ(memory->readd(privateRange + 0x1004), 0u);
    EXPECT_EQ(memory->readd(sharedRange), 0x55667788u);
    EXPECT_EQ(memory->getPageFlags(privateRange >> 12), PAGE_READ | PAGE_WRITE | PAGE_ALLOCATED);
    EXPECT_EQ(call(219, 0x70000000, 0x1000, 4), -K_ENOMEM);
    EXPECT_EQ(call(219, privateRange, 0x1000, 3), 0);  // MADV_WILLNEED: no visible effect
}

TEST_F(MemoryCalls, MremapShrinksGrowsInPlaceAndMoves) {
    U32 address = static_cast<U32>(mmap(0x40000000, 0x2000, PROT_RW, PRIVATE_ANON));
    memory->writed(address + 0x1000, 77);
    EXPECT_EQ(call(163, address, 0x2000, 0x3000, 0), static_cast<S32>(address));  // grown into free pages
    EXPECT_EQ(memory->readd(address + 0x1000), 77u);
    mmap(address + 0x3000, 0x1000, PROT_RW, PRIVATE_ANON | NOREPLACE);
    EXPECT_EQ(call(163, address, 0x3000, 0x5000, 0), -K_ENOMEM);  // blocked, may not move
    S32 moved = call(163, address, 0x3000, 0x5000, 1);
    ASSERT_GT(static_cast<U32>(moved), 0x1000u);
    EXPECT_NE(static_cast<U32>(moved), address);
    EXPECT_EQ(memory->readd(static_cast<U32>(moved) + 0x1000), 77u);
    EXPECT_EQ(memory->getPageFlags(address >> 12), 0u);
    EXPECT_EQ(call(163, static_cast<U32>(moved), 0x5000, 0x1000, 0), moved);
    EXPECT_EQ(memory->getPageFlags((static_cast<U32>(moved) >> 12) + 1), 0u);
    EXPECT_EQ(call(163, address + 1, 0x1000, 0x2000, 1), -K_EINVAL);
    EXPECT_EQ(call(163, address, 0x1000, 0x2000, 8), -K_EINVAL);
}

TEST_F(MemoryCalls, MlockChecksTheRange) {
    U32 address = static_cast<U32>(mmap(0x40000000, 0x2000, PROT_RW, PRIVATE_ANON));
    EXPECT_EQ(call(150, address, 0x2000), 0);
    EXPECT_EQ(call(150, address, 0x3000), -K_ENOMEM);
    EXPECT_EQ(call(151, address, 0x2000), 0);
    EXPECT_EQ(call(150, address, 0), 0);
}

TEST_F(MemoryCalls, BreakGrowsOverFreshPagesAndShrinks) {
    process->brkStart = process->brkEnd = 0x09000000;
    EXPECT_EQ(call(45, 0), 0x09000000);
    EXPECT_EQ(call(45, 0x09002100), 0x09002100);
    memory->writed(0x09002000, 5);
    EXPECT_EQ(memory->getPageFlags(0x09002), PAGE_READ | PAGE_WRITE | PAGE_ALLOCATED);
    EXPECT_EQ(call(45, 0x09001000), 0x09001000);
    EXPECT_EQ(memory->getPageFlags(0x09002), 0u);
    mmap(0x09003000, 0x1000, PROT_RW, PRIVATE_ANON | NOREPLACE);
    EXPECT_EQ(call(45, 0x09005000), 0x09001000);  // would run into a mapping
}

}  // namespace
