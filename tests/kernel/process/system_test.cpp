// sched_getaffinity and the copies of process_vm_readv and process_vm_writev between the caller
// and a child's own copy of its memory.

#include <sched.h>

#include <algorithm>

#include "tests/kernel/process/processkernel.h"

namespace {

constexpr U32 VECTORS = CoreKernel::DATA + 0x800;

// The mask has as many processors as the host lets this thread use (under taskset too), fewer when
// -cpuAffinity asks.
TEST_F(ProcessKernel, SchedGetaffinityMasksTheHostCpus) {
    cpu_set_t host;
    ASSERT_EQ(sched_getaffinity(0, sizeof host, &host), 0);
    U32 allowed = static_cast<U32>(CPU_COUNT(&host));
    auto lowBits = [](U32 count) { return count >= 32 ? 0xFFFFFFFFu : (1u << count) - 1; };
    EXPECT_GE(call(242, 0, 8, DATA), 4);
    EXPECT_EQ(memory->readd(DATA), lowBits(allowed));
    // Held to one processor, as taskset does.
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
        if (CPU_ISSET(cpu, &host)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(call(242, 0, 8, DATA), 4);
    EXPECT_EQ(memory->readd(DATA), 1u);
    ASSERT_EQ(sched_setaffinity(0, sizeof host, &host), 0);
    U32 asked = std::min(allowed, 6u);
    KSystem::cpuAffinityCountForApp = asked;
    memory->writed(DATA + 4, 0xFFFFFFFF);
    EXPECT_EQ(call(242, 0, 8, DATA), 4);
    EXPECT_EQ(memory->readd(DATA), lowBits(asked));
    EXPECT_EQ(memory->readd(DATA + 4), 0u);  // the whole size is cleared
    EXPECT_EQ(call(242, process->id, 2, DATA), -22);
    EXPECT_EQ(call(242, 0, 4, 0), -14);
    EXPECT_EQ(call(242, 0, 4, 0x1000), -14);
    EXPECT_EQ(call(242, 9999, 4, DATA), -3);
    KSystem::cpuAffinityCountForApp = 0;
}

TEST_F(ProcessKernel, ProcessVmCopiesInPiecesAndStopsAtTheFirstFailingPiece) {
    // The child waits in the kernel for good; its memory is a copy of the parent's.
    code(CODE, join({int80(), waitInKernel(DATA + 0x70), spin()}));
    constexpr U32 REMOTE = DATA + 0x100;
    constexpr U32 LOCAL = DATA + 0x4000;
    memory->writed(REMOTE, 0x11111111);
    S32 child = fork();
    ASSERT_GT(child, 0);
    memory->writed(REMOTE, 0x22222222);  // the parent's copy changes, the child's does not

    auto vectors = [&](U32 localBase, U32 localLength, U32 remoteBase, U32 remoteLength) {
        memory->writed(VECTORS, localBase);
        memory->writed(VECTORS + 4, localLength);
        memory->writed(VECTORS + 8, 0);  // an empty remote entry is skipped
        memory->writed(VECTORS + 12, 0);
        memory->writed(VECTORS + 16, remoteBase);
        memory->writed(VECTORS + 20, remoteLength);
    };
    vectors(LOCAL, 4, REMOTE, 4);
    EXPECT_EQ(call(347, child, VECTORS, 1, VECTORS + 8, 2, 0), 4);
    EXPECT_EQ(memory->readd(LOCAL), 0x11111111u);
    memory->writed(LOCAL, 0x33333333);
    EXPECT_EQ(call(348, child + 1, VECTORS, 1, VECTORS + 8, 2, 0), 4);  // by its thread's id
    memory->writed(LOCAL, 0);
    EXPECT_EQ(call(347, child, VECTORS, 1, VECTORS + 8, 2, 0), 4);
    EXPECT_EQ(memory->readd(LOCAL), 0x33333333u);
    EXPECT_EQ(memory->readd(REMOTE), 0x22222222u);

    // 8192 bytes from a remote range readable for its first 6000: the first piece only.
    vectors(LOCAL, 8192, DATA + DATA_SIZE - 6000, 8192);
    EXPECT_EQ(call(347, child, VECTORS, 1, VECTORS + 8, 2, 0), 4096);
    vectors(LOCAL, 8192, 0x1000, 8192);
    EXPECT_EQ(call(347, child, VECTORS, 1, VECTORS + 8, 2, 0), -14);

    EXPECT_EQ(call(347, child, VECTORS, 1, VECTORS + 8, 2, 1), -22);     // flags
    EXPECT_EQ(call(347, child, VECTORS, 1025, VECTORS + 8, 2, 0), -22);  // too many entries
    EXPECT_EQ(call(347, child, VECTORS, 0, VECTORS + 8, 2, 0), 0);
    EXPECT_EQ(call(347, child, 0x1000, 1, VECTORS + 8, 2, 0), -14);
    EXPECT_EQ(call(347, 9999, VECTORS, 1, VECTORS + 8, 2, 0), -3);

    thread->sigMask = signalBit(K_SIGCHLD);
    ASSERT_EQ(call(37, child, K_SIGKILL), 0);
    EXPECT_EQ(waitpid(child, CoreKernel::DATA + 0x120, 0), child);
}

}  // namespace
