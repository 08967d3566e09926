// The system-call table's entries, the identity calls, prctl, getrusage and rseq, and the entries
// that answer without effect.

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "kernel/kerrno.h"
#include "kernel/ksyscall.h"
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

// The 204 numbers the kernel answers; every other number answers -38 (waitid, 284, among them).
constexpr U32 kAnsweredCalls[] = {
    1, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 15, 19, 20, 21, 24, 26, 27,
    30, 33, 36, 37, 38, 39, 40, 41, 42, 43, 45, 47, 49, 50, 54, 55, 57, 60,
    63, 64, 65, 66, 75, 77, 78, 83, 85, 90, 91, 93, 94, 97, 99, 101, 102, 104,
    110, 114, 116, 117, 118, 119, 120, 122, 123, 125, 132, 133, 140, 141, 142, 143, 144, 146,
    148, 150, 151, 155, 157, 158, 159, 160, 162, 163, 166, 168, 172, 174, 175, 179, 180, 181,
    183, 186, 190, 191, 192, 194, 195, 196, 197, 198, 199, 200, 201, 202, 205, 206, 207, 208,
    209, 210, 211, 212, 213, 214, 218, 219, 220, 221, 224, 228, 229, 230, 231, 234, 237, 239,
    240, 241, 242, 243, 252, 254, 255, 256, 258, 265, 266, 267, 268, 269, 270, 271, 272, 291,
    292, 293, 295, 296, 298, 300, 301, 302, 304, 305, 306, 307, 308, 311, 314, 320, 322, 324,
    325, 326, 327, 328, 329, 331, 340, 345, 347, 348, 353, 355, 356, 359, 360, 361, 362, 363,
    364, 365, 366, 367, 368, 369, 370, 371, 372, 373, 383, 386, 395, 396, 397, 403, 406, 407,
    412, 413, 421, 422, 435, 439,
};

TEST_F(ProcessKernel, EveryAnsweredCallHasItsEntry) {
    EXPECT_EQ(std::size(kAnsweredCalls), 204u);
    for (U32 number : kAnsweredCalls) {
        EXPECT_NE(syscallFunc(number), nullptr) << "call " << number;
    }
    for (U32 number : {0u, 2u, 8u, 284u, 436u, 440u, 0xFFFFFFFFu}) {
        EXPECT_EQ(syscallFunc(number), nullptr) << "call " << number;
    }
}

TEST_F(ProcessKernel, CallsWithAFixedAnswer) {
    struct Case {
        U32 number;
        S32 result;
    };
    // fsync, flock, fdatasync and fchown32 look their descriptor up (none is open here), the
    // chown calls their path (a null one is a bad address).
    const Case cases[] = {{21, 0},  {30, 0},  {36, 0},  {97, 0},  {101, 0}, {110, 0}, {118, -9},
                          {143, -9}, {148, -9}, {155, -1}, {157, 0}, {159, 32}, {160, 0}, {198, -14},
                          {207, -9}, {212, -14}, {241, 0}, {272, 0}, {298, -14}, {314, 0}, {435, -38},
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
    KSystem::cpuTimesSource = [](const KThread*) { return KCpuTimes{2750000, 1500000}; };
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
    KThread* second = addThread(process);
    KSystem::cpuTimesSource = [this](const KThread* each) {
        // user 1.3 s and 1.2 s, kernel 0.6 s and 0.7 s
        return each == thread.get() ? KCpuTimes{1300000, 600000} : KCpuTimes{1200000, 700000};
    };
    ASSERT_EQ(call(77, 0, DATA), 0);
    EXPECT_EQ(memory->readd(DATA), 2u);
    EXPECT_EQ(memory->readd(DATA + 4), 500000u);
    EXPECT_EQ(memory->readd(DATA + 8), 1u);
    EXPECT_EQ(memory->readd(DATA + 12), 300000u);
    // A thread that leaves keeps counting for the process, as times() shows.
    process->removeThread(second);
    ASSERT_EQ(call(77, 0, DATA), 0);
    EXPECT_EQ(memory->readd(DATA), 2u);
    EXPECT_EQ(memory->readd(DATA + 4), 500000u);
    call(43, DATA);
    EXPECT_EQ(memory->readd(DATA), 250u);
    EXPECT_EQ(memory->readd(DATA + 4), 130u);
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
