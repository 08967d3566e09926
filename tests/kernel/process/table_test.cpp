// The identity calls, prctl, getrusage and rseq, and the entries of the system-call table that
// answer without effect.

#include <cstring>
#include <string>
#include <vector>

#include "kernel/kerrno.h"
#include "tests/kernel/process/processkernel.h"

namespace {

TEST_F(ProcessKernel, IdentityCalls) {
    process->uid = 7;
    process->gid = 8;
    EXPECT_EQ(call(208, 0xFFFFFFFF, 5, 0xFFFFFFFF), 0);  // setresuid32: only the effective id
    EXPECT_EQ(call(209, DATA, DATA + 4, DATA + 8), 0);
    EXPECT_EQ(memory->readd(DATA), 7u);
    EXPECT_EQ(memory->readd(DATA + 4), 5u);
    EXPECT_EQ(memory->readd(DATA + 8), 7u);
    EXPECT_EQ(call(210, 0xFFFFFFFF, 9, 0), 0);  // setresgid32
    EXPECT_EQ(call(211, DATA, 0, DATA + 8), 0);  // an address of 0 is skipped
    EXPECT_EQ(memory->readd(DATA), 8u);
    EXPECT_EQ(process->egid, 9u);
    memory->writed(DATA, 0);
    EXPECT_EQ(call(205, 0, DATA), 1);  // getgroups32 writes the group even for size 0
    EXPECT_EQ(memory->readd(DATA), 8u);
    memory->writed(DATA, 12);
    EXPECT_EQ(call(206, 1, DATA), 0);  // setgroups32 takes the first entry as the group id
    EXPECT_EQ(call(47), 12);
    EXPECT_EQ(call(213, 3), 0);  // setuid32 sets the effective id
    EXPECT_EQ(call(49), 3);
    EXPECT_EQ(call(214, 4), 0);  // setgid32
    EXPECT_EQ(call(200), 4);
}

TEST_F(ProcessKernel, CallsWithAFixedAnswer) {
    struct Case {
        U32 number;
        S32 result;
    };
    const Case cases[] = {{21, 0},  {30, 0},  {36, 0},  {97, 0},  {101, 0}, {110, 0}, {118, 0},
                          {143, 0}, {148, 0}, {155, -1}, {157, 0}, {159, 32}, {160, 0}, {198, 0},
                          {207, 0}, {212, 0}, {241, 0}, {272, 0}, {298, 0}, {314, 0}, {435, -38},
                          {2, -38}, {8, -38}, {284, -38}, {439 + 1, -38}};
    for (const Case& c : cases) {
        EXPECT_EQ(call(c.number), c.result) << "call " << c.number;
    }
    EXPECT_DEATH(call(166), "Application tried to enter DOS mode \\(vm86\\).  Zembrel does not support this.");
}

TEST_F(ProcessKernel, PrctlNamesTheProcessAndRefusesOtherOptions) {
    struct Case {
        const char* text;  // written at DATA, NUL-terminated
        const char* name;  // the process name afterwards
    };
    // Linux keeps 15 bytes of a task name; a longer one is cut there.
    const Case cases[] = {{"worker", "worker"}, {"", ""}, {"a-name-of-twenty-bytes", "a-name-of-twent"}};
    for (const Case& c : cases) {
        memory->memcpy(DATA, c.text, static_cast<U32>(std::strlen(c.text) + 1));
        EXPECT_EQ(call(172, 15, DATA), 0) << c.text;
        EXPECT_STREQ(process->name.c_str(), c.name);
    }
    // A name without its NUL at the end of the mapping stops there instead of faulting.
    memory->memcpy(DATA + DATA_SIZE - 3, "abc", 3);
    EXPECT_EQ(call(172, 15, DATA + DATA_SIZE - 3), 0);
    EXPECT_STREQ(process->name.c_str(), "abc");
    EXPECT_EQ(call(172, 15, DATA + DATA_SIZE), -K_EFAULT);
    EXPECT_STREQ(process->name.c_str(), "abc");
    // PR_GET_NAME fills the 16-byte field, NUL-padded.
    memory->memcpy(DATA, "a-name-of-twenty-bytes", 22);
    ASSERT_EQ(call(172, 16, DATA), 0);
    std::string field;
    for (U32 i = 0; i < 16; i++) {
        field += static_cast<char>(memory->readb(DATA + i));
    }
    EXPECT_EQ(field, std::string("abc") + std::string(13, '\0'));
    EXPECT_EQ(call(172, 16, DATA + DATA_SIZE - 8), -K_EFAULT);
    EXPECT_EQ(call(172, 38, 1), 0);  // PR_SET_NO_NEW_PRIVS
    EXPECT_EQ(call(172, 23, 12), 1);  // PR_CAPBSET_READ of CAP_NET_ADMIN
    EXPECT_EQ(call(172, 23, 41), -K_EINVAL);
    EXPECT_EQ(call(172, 4, 0), -K_EINVAL);
}

TEST_F(ProcessKernel, GetrusageOfTheProcessTheThreadAndTheChildren) {
    U64 now = 0;
    KSystem::monotonicSource = [&now] { return now; };
    thread->startTime = 0;
    thread->kernelTime = 1500000;
    now = 4250000;  // 2.75 s of user time, 1.5 s in the kernel
    auto fill = [this] {
        for (U32 offset = 0; offset < 72; offset += 4) {
            memory->writed(DATA + offset, 0xFFFFFFFF);
        }
    };
    auto words = [this] {
        std::vector<U32> all;
        for (U32 offset = 0; offset < 72; offset += 4) {
            all.push_back(memory->readd(DATA + offset));
        }
        return all;
    };
    std::vector<U32> expected(18, 0);
    expected[0] = 2;
    expected[1] = 750000;
    expected[2] = 1;
    expected[3] = 500000;
    for (U32 who : {0u, 1u}) {  // RUSAGE_SELF of a one-thread process, RUSAGE_THREAD
        fill();
        EXPECT_EQ(call(77, who, DATA), 0);
        EXPECT_EQ(words(), expected) << "who " << who;
    }
    fill();
    EXPECT_EQ(call(77, static_cast<U32>(-1), DATA), 0);  // RUSAGE_CHILDREN: all zero
    EXPECT_EQ(words(), std::vector<U32>(18, 0));
    EXPECT_EQ(call(77, 0, DATA + DATA_SIZE - 8), -K_EFAULT);
}

TEST_F(ProcessKernel, GetrusageOfTheProcessSumsItsThreadsAndCarriesSeconds) {
    U64 now = 0;
    KSystem::monotonicSource = [&now] { return now; };
    KThread* second = addThread(process);
    thread->startTime = 0;
    thread->kernelTime = 600000;
    second->startTime = 0;
    second->kernelTime = 700000;
    now = 1900000;  // user 1.3 s and 1.2 s, kernel 0.6 s and 0.7 s
    ASSERT_EQ(call(77, 0, DATA), 0);
    EXPECT_EQ(memory->readd(DATA), 2u);
    EXPECT_EQ(memory->readd(DATA + 4), 500000u);
    EXPECT_EQ(memory->readd(DATA + 8), 1u);
    EXPECT_EQ(memory->readd(DATA + 12), 300000u);
}

TEST_F(ProcessKernel, RseqRegistersNothing) {
    memory->writed(DATA, 0x11111111);
    memory->writed(DATA + 4, 0x22222222);
    EXPECT_EQ(call(386, DATA, 32, 0, 0x53053053), -K_EACCES);
    EXPECT_EQ(memory->readd(DATA), 0u);
    EXPECT_EQ(memory->readd(DATA + 4), 0xFFFFFFFEu);  // cpu_id: registration failed
    EXPECT_EQ(call(386, DATA + DATA_SIZE - 4, 32, 0, 0x53053053), -K_EFAULT);
}

}  // namespace
