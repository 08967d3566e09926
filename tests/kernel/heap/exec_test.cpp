// Exec empties the guest heap: its pages go before the address space is reset, and the process
// goes on with the same, now empty, heap.

#include <cstring>
#include <string>

#include "emulation/cpu/common/decodedopcache.h"
#include "io/scratchroot.h"
#include "kernel/khostwait.h"
#include "kernel/loader/kprogram.h"
#include "kernel/ksystem.h"
#include "support/testkernel/testkernel.h"

namespace {

// A static i386 program of one segment at 0x08048000 whose entry loops on itself.
std::string loopingProgram() {
    std::string file(0x100, '\0');
    auto put32 = [&](U32 at, U32 v) { std::memcpy(&file[at], &v, 4); };
    auto put16 = [&](U32 at, U16 v) { std::memcpy(&file[at], &v, 2); };
    file.replace(0, 6, "\x7F" "ELF\x01\x01");
    file[6] = 1;
    put16(16, 2);            // executable
    put16(18, 3);            // i386
    put32(20, 1);
    put32(24, 0x08048080);   // entry
    put32(28, 52);           // program headers
    put16(40, 52);
    put16(42, 32);
    put16(44, 1);
    put32(52, 1);            // PT_LOAD of the whole file
    put32(56, 0);
    put32(60, 0x08048000);
    put32(64, 0x08048000);
    put32(68, 0x100);
    put32(72, 0x100);
    put32(76, 5);
    put32(80, 0x1000);
    file[0x80] = static_cast<char>(0xEB);  // jmp $
    file[0x81] = static_cast<char>(0xFE);
    return file;
}

class HeapAcrossExec : public ScratchRoot {
protected:
    static void SetUpTestSuite() { installDecodedOpCache(); }
    static void TearDownTestSuite() { KMemoryData::codeCacheFactory = nullptr; }

    TestKernel kernel;
};

TEST_F(HeapAcrossExec, ExecUnmapsTheHeapAndStartsItEmpty) {
    writeHost(root + "/bin/prog", loopingProgram());
    restart();
    KProcess* process = kernel.process.get();
    KThread* thread = kernel.thread.get();
    U32 small = process->alloc(thread, 24);
    process->alloc(thread, 300);
    ASSERT_NE(small, 0u);
    ASSERT_EQ(process->heap.pages.size(), 2u);

    std::vector<BString> args = {BString::copy("/bin/prog")};
    ASSERT_EQ(execveProgram(thread, BString::copy("/bin/prog"), args, {}), K_WAIT_INTERRUPTED);
    EXPECT_EQ(kernel.cpu->eip, 0x08048080u);
    EXPECT_TRUE(process->heap.pages.empty());
    for (const std::vector<U32>& list : process->heap.freeLists) {
        EXPECT_TRUE(list.empty());
    }
    // A block after exec lies in a page of the new address space, not in a list left from before.
    U32 after = process->alloc(thread, 24);
    ASSERT_NE(after, 0u);
    EXPECT_TRUE(kernel.memory->canWrite(after, 28));
    kernel.memory->writed(after, 7);
    EXPECT_EQ(process->heap.pages.size(), 1u);
    KSystem::eraseProcess(process->id);
    KProgram::forget(process->id);
}

}  // namespace
