// Thread and process ends, TLS slots and LDT entries.

#include "tests/kernel/core/corekernel.h"

namespace {

TEST_F(CoreKernel, ExitOfTheLastThreadEndsTheProcessWithItsCode) {
    auto child = makeProcess(process->id);
    KThread* first = addThread(child);
    KThread* second = addThread(child);
    // With every signal blocked, the SIGCHLD from the child's end stays pending for the last check
    // instead of being delivered.
    thread->sigMask = ~U64{0};
    {
        ChangeThread running(first);
        // Call 1 ends only the calling thread, so the child must survive it while the second
        // thread remains.
        first->cpu->reg[0] = 1;
        first->cpu->reg[3] = 3;
        ksyscall(first->cpu.get(), 2);
    }
    EXPECT_TRUE(first->terminating & 1);
    EXPECT_FALSE(child->terminated);  // another thread still runs
    {
        ChangeThread running(second);
        second->cpu->reg[0] = 252;
        // Only the low byte of the code survives, placed in bits 8 to 15 of the wait status: 0x107
        // gives 7, so 0x700.
        second->cpu->reg[3] = 0x107;
        ksyscall(second->cpu.get(), 2);
        EXPECT_EQ(second->cpu->reg[0], 252u);  // nothing stored for an ended thread
    }
    EXPECT_TRUE(child->terminated);
    EXPECT_EQ(child->exitStatus, 0x700u);
    EXPECT_TRUE((process->pendingSignals | thread->pendingSignals) & signalBit(K_SIGCHLD));
}

TEST_F(CoreKernel, ThreadAreaSlotsAndTheirDescriptors) {
    // Entry -1 asks the kernel to pick a free slot and write its number back into the record.
    memory->writed(DATA, 0xFFFFFFFF);
    memory->writed(DATA + 4, 0x12345000);
    memory->writed(DATA + 8, 0xFFFFF);
    memory->writed(DATA + 12, 0x51);
    ASSERT_EQ(call(243, DATA), 0);
    U32 entry = memory->readd(DATA);
    EXPECT_EQ(entry, 10u);
    LdtDescriptor descriptor;
    ASSERT_TRUE(thread->getLDT(entry, descriptor));
    EXPECT_EQ(descriptor.baseAddress, 0x12345000u);
    // The selector is the index shifted past three low bits, with privilege level 3: entry 10
    // gives 0x53.
    EXPECT_TRUE(cpu->setSegment(GS, (entry << 3) | 3));
    EXPECT_EQ(cpu->seg[GS].address, 0x12345000u);
    memory->writed(DATA + 16, entry);
    ASSERT_EQ(call(244, DATA + 16), 0);
    EXPECT_EQ(memory->readd(DATA + 20), 0x12345000u);
    // 30 is outside the TLS slots, giving EINVAL; the unreadable record address below gives
    // EFAULT.
    memory->writed(DATA, 30);
    EXPECT_EQ(call(243, DATA), -22);
    EXPECT_EQ(call(243, 0x1000), -14);
    EXPECT_FALSE(thread->getLDT(11, descriptor));
}

TEST_F(CoreKernel, ModifyLdtWritesAndClearsEntries) {
    memory->writed(DATA, 5);
    memory->writed(DATA + 4, 0x7000);
    memory->writed(DATA + 8, 0xFFF);
    memory->writed(DATA + 12, 0x01);
    ASSERT_EQ(call(123, 1, DATA, 16), 0);
    LdtDescriptor descriptor;
    ASSERT_TRUE(thread->getLDT(5, descriptor));
    EXPECT_EQ(descriptor.baseAddress, 0x7000u);
    memory->writed(DATA + 4, 0);
    memory->writed(DATA + 8, 0);
    // The entry number at DATA is still 5, so this clears the entry written above.
    memory->writed(DATA + 12, 0x28);  // an empty descriptor
    ASSERT_EQ(call(123, 0x11, DATA, 16), 0);
    EXPECT_FALSE(thread->getLDT(5, descriptor));
    EXPECT_EQ(call(123, 1, DATA, 8), -22);
    // An LDT holds 8192 entries, so 9000 is out of range.
    memory->writed(DATA, 9000);
    EXPECT_EQ(call(123, 1, DATA, 16), -22);
    EXPECT_EQ(call(123, 0, DATA, 16), 0);
}

}  // namespace
