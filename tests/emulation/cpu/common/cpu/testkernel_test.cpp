// The test kernel itself: it loads a static freestanding program the way the processor would
// see it, records faults instead of delivering them and answers its system calls.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/testkernel/testcpu.h"
#include "support/testkernel/testkernel.h"

namespace {

// Checks the test kernel from three sides: a real program driven through system calls by hand,
// files that must be refused, and small mapped code that is made to fault. No test here runs guest
// instructions; each sets registers or touches guest memory directly, then reads the outcome from
// the kernel's fields. Each test builds its own TestKernel, so nothing carries over between them.
const std::string guestDir = std::string(ZEMBREL_BINARY_DIR) + "/guest/";
const char MESSAGE[] = "hello from a freestanding guest\n";

// Finds the message among the loaded pages, as the program's own pointer would name it.
U32 findMessage(KMemory& memory) {
    // The terminating NUL is left out, so the search and the later write cover only the visible
    // text.
    U32 length = sizeof(MESSAGE) - 1;
    for (U32 address = 0x08048000; address < 0x08100000; address += 0x1000) {
        if (!memory.canRead(address, 0x1000)) {
            continue;
        }
        std::string page(0x1000, '\0');
        memory.memcpy(page.data(), address, 0x1000);
        size_t at = page.find(std::string(MESSAGE, length));
        if (at != std::string::npos) {
            return address + static_cast<U32>(at);
        }
    }
    // Zero means that no readable page in the range holds the whole message; the caller asserts
    // against it.
    return 0;
}

TEST(TestKernelTest, LoadsAStaticProgramAndAnswersItsSystemCalls) {
    std::string program = guestDir + "freestanding";
    // Running the program natively first shows that it was built and exits with 7, the status the
    // emulated exit repeats below.
    int native = std::system((program + " > /dev/null").c_str());
    ASSERT_TRUE(WIFEXITED(native));
    ASSERT_EQ(WEXITSTATUS(native), 7);

    TestKernel kernel;
    std::string error;
    ASSERT_TRUE(kernel.loadElf(program, &error)) << error;
    KMemory& memory = *kernel.memory;
    U32 entry = kernel.cpu->eip;
    EXPECT_TRUE(memory.getPageFlags(entry >> 12) & PAGE_EXEC);
    EXPECT_FALSE(memory.getPageFlags(entry >> 12) & PAGE_WRITE);
    // reg[4] is ESP, and the stack grows down, so the bytes below it must be writable.
    EXPECT_TRUE(memory.canWrite(kernel.cpu->reg[4] - 64, 64));

    U32 message = findMessage(memory);
    ASSERT_NE(message, 0u);
    EXPECT_FALSE(memory.canWrite(message, 1));  // read-only data stays read-only

    U32* reg = kernel.cpu->reg;
    // Linux i386 convention: number in EAX (reg[0]), arguments in EBX, ECX and EDX (reg[3],
    // reg[1], reg[2]). The result replaces the number, so reg[0] is set again before each call.
    reg[0] = 4;
    reg[3] = 1;
    reg[1] = message;
    reg[2] = sizeof(MESSAGE) - 1;
    kernel.syscall();
    EXPECT_EQ(reg[0], sizeof(MESSAGE) - 1);
    EXPECT_EQ(kernel.output, MESSAGE);

    reg[0] = 20;
    kernel.syscall();
    EXPECT_EQ(reg[0], kernel.process->id);
    // brk(0) only reports the current break, which the next call raises by two pages.
    reg[0] = 45;
    reg[3] = 0;
    kernel.syscall();
    U32 brk = reg[0];
    EXPECT_EQ(brk & 0xFFF, 0u);
    reg[0] = 45;
    reg[3] = brk + 0x2000;
    kernel.syscall();
    EXPECT_EQ(reg[0], brk + 0x2000);
    EXPECT_TRUE(memory.canWrite(brk, 0x2000));
    reg[0] = 999;
    kernel.syscall();
    // -38 is -ENOSYS, the answer to an unknown call number.
    EXPECT_EQ(reg[0], static_cast<U32>(-38));
    reg[0] = 1;
    reg[3] = 7;
    kernel.syscall();
    EXPECT_TRUE(kernel.exited);
    EXPECT_EQ(kernel.exitCode, 7u);
}

TEST(TestKernelTest, RefusesDynamicProgramsAndOtherFiles) {
    TestKernel kernel;
    std::string error;
    EXPECT_FALSE(kernel.loadElf(guestDir + "enterleave", &error));  // dynamically linked
    EXPECT_NE(error.find("dynamically linked"), std::string::npos) << error;
    EXPECT_FALSE(kernel.loadElf(std::string(ZEMBREL_SOURCE_DIR) + "/README.md", &error));
    EXPECT_FALSE(kernel.loadElf(guestDir + "does-not-exist", &error));
}

TEST(TestKernelTest, MapsCodeAndRecordsFaults) {
    TestKernel kernel;
    kernel.mapCode(0x1000000, {0x90, 0xC3});
    EXPECT_EQ(kernel.cpu->eip, 0x1000000u);
    EXPECT_EQ(kernel.memory->readb(0x1000001), 0xC3);
    EXPECT_TRUE(kernel.cpu->isValidExecutableAddress(0x1000000));
    EXPECT_TRUE(kernel.faults([&] { kernel.memory->writeb(0x1000000, 0xCC); }));
    EXPECT_TRUE(kernel.faults([&] { kernel.memory->readb(0x2000000); }));
    ASSERT_EQ(kernel.signals.size(), 2u);
    // Code 2 is SEGV_ACCERR, since the page is mapped but not writable; code 1 is SEGV_MAPERR, for
    // no mapping.
    EXPECT_EQ(kernel.signals[0].code, 2u);
    EXPECT_EQ(kernel.signals[1].code, 1u);
    EXPECT_EQ(kernel.signals[1].address, 0x2000000u);
    kernel.thread->seg_instructionFetch(0x1000000 + 0x1000, false);  // unmapped: mapping error
    ASSERT_EQ(kernel.signals.size(), 3u);
    // Bit 4 of the x86 page-fault error code marks an instruction fetch; bit 0 stays clear because
    // the page is absent.
    EXPECT_EQ(kernel.signals[2].errorCode, 0x10u);
}

}  // namespace
