// The identity calls and the entries of the system-call table that answer without effect.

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

}  // namespace
