// The generated /proc files: the open-file behaviour of BufferAccess, the fixed texts, /proc/self,
// the per-process status and cmdline read through the descriptor calls, and the folder a
// process's publication lays out.

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "io/fsvirtualnode.h"
#include "io/scratchroot.h"
#include "kernel/kprocess.h"
#include "kernel/ksystem.h"
#include "kernel/loader/kprogram.h"
#include "kernel/proc/bufferaccess.h"
#include "kernel/proc/procfiles.h"
#include "kernel/syscalls/file.h"
#include "support/testkernel/fakecodecache.h"
#include "support/testkernel/testkernel.h"

namespace {

// Checks the generated /proc tree at three levels: a BufferAccess used directly, nodes opened
// natively, and paths opened through the guest's system calls. The fixture publishes the test
// process, whose id is 10, and then builds the /proc nodes under the scratch root. Tests add the
// per-process folder themselves or let publish() do it. Programs are recorded by process id, so a
// test that sets one forgets it at the end.
constexpr U32 DATA = 0x10000000;

class ProcTest : public ScratchRoot {
protected:
    void prepareHost() override { writeHost(root + "/data.txt", "data"); }
    void SetUp() override {
        ScratchRoot::SetUp();
        kernel.map(DATA, 0x10000, PAGE_READ | PAGE_WRITE);
        KSystem::init();
        // The process enters the system's table here, and TearDown takes it out again before the
        // scratch root goes, so that no entry outlives the test.
        KSystem::publishPreparedProcess(kernel.process->id, kernel.process);
        proc = createProcFiles(Fs::rootNode);
    }
    void TearDown() override {
        KSystem::eraseProcess(kernel.process->id);
        ScratchRoot::TearDown();
    }

    // Collects the text in pieces of up to 700 bytes until a read returns 0, so a file longer than
    // the buffer also exercises the moving read position.
    static std::string readAll(FsOpenNode* open) {
        std::string out;
        U8 buffer[700];
        for (U32 n; (n = open->readNative(buffer, sizeof(buffer))) > 0;) {
            out.append(reinterpret_cast<char*>(buffer), n);
        }
        return out;
    }
    std::string readFile(const char* path) {
        std::shared_ptr<FsNode> found = node(path);
        if (!found) {
            return "<missing>";
        }
        std::unique_ptr<FsOpenNode> open(found->open(0));
        return readAll(open.get());
    }
    // Through open and read, as a guest reads it.
    std::string readGuest(const std::string& path) {
        // The extra byte carries the terminating NUL that the guest's open needs to find the end
        // of the path.
        kernel.memory->memcpy(DATA, path.c_str(), static_cast<U32>(path.size() + 1));
        S32 fd = static_cast<S32>(syscall_open(kernel.thread.get(), DATA, 0, 0));
        if (fd < 0) {
            // A failed open comes back as its negative error in angle brackets, such as "<-2>",
            // which a comparison with the expected text then shows.
            return "<" + std::to_string(fd) + ">";
        }
        // One read of at most 4096 bytes, with no loop, so longer files would come back cut off. A
        // failing read yields an empty string.
        S32 n = static_cast<S32>(syscall_read(kernel.thread.get(), fd, DATA + 0x1000, 0x1000));
        syscall_close(kernel.thread.get(), fd);
        std::string out(static_cast<size_t>(n < 0 ? 0 : n), '\0');
        kernel.memory->memcpy(out.data(), DATA + 0x1000, static_cast<U32>(out.size()));
        return out;
    }

    // Members are built in order and destroyed in reverse, so the fake cache is installed before
    // the kernel exists and stays until after it is gone. Keep it declared first.
    FakeCodeCache::Install fakeCache;
    TestKernel kernel;
    std::shared_ptr<FsNode> proc;
};

TEST_F(ProcTest, BufferAccessReadsSeeksAndWrites) {
    BufferAccess open(nullptr, 2, BString::copy("hello"));
    U8 buffer[16];
    EXPECT_EQ(open.readNative(buffer, 3), 3u);
    // Only "lo" is left after the first three bytes, so a request for 16 gets 2, and the next one
    // gets 0 for end of text.
    EXPECT_EQ(open.readNative(buffer, 16), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), "lo");
    EXPECT_EQ(open.readNative(buffer, 16), 0u);
    // Seeks are clamped to the text: past its end gives 5, the length of "hello", and a negative
    // position gives 0.
    EXPECT_EQ(open.seek(100), 5);
    EXPECT_EQ(open.seek(-4), 0);
    EXPECT_EQ(open.seek(2), 2);
    // Writing at position 2 keeps "he" and drops the rest of the old text, hence "heab" and not
    // "heabo". The reopen puts the position back to the start for the full read.
    EXPECT_EQ(open.writeNative(reinterpret_cast<U8*>(const_cast<char*>("ab")), 2), 2u);
    open.reopen();
    EXPECT_EQ(readAll(&open), "heab");
    EXPECT_FALSE(open.setLength(0));
    EXPECT_FALSE(open.canMap());
    EXPECT_EQ(static_cast<S32>(open.ioctl(nullptr, 0x5401)), -19);
    // Ready both ways whatever the access mode, as a regular file polled on Linux.
    BufferAccess writeOnly(nullptr, 1, BString());
    EXPECT_TRUE(writeOnly.isReadReady());
    EXPECT_TRUE(writeOnly.isWriteReady());
    // The caller's-text form writes through to the caller's text.
    BString name = BString::copy("worker");
    BufferAccess comm(nullptr, 2, &name);
    // A write at the start replaces the whole text: "worker" becomes "io", not "iorker".
    comm.writeNative(reinterpret_cast<U8*>(const_cast<char*>("io")), 2);
    EXPECT_EQ(name, "io");
}

TEST_F(ProcTest, FixedTexts) {
    struct Case {
        const char* path;
        std::string text;
    } cases[] = {
        {"/proc/meminfo", "MemTotal: 1048576 kB\nMemFree: 786432 kB\n"},
        {"/proc/sys/kernel/ngroups_max", "65536"},
        {"/proc/cmdline", ""},
        {"/proc/mounts",
         "proc /proc proc rw,nosuid,nodev,noexec,relatime 0 0\n/dev/nvme0n1p5 / ext4 rw,relatime,errors=remount-ro 0 "
         "0\nudev /dev devtmpfs rw,nosuid,relatime,size=16371216k,nr_inodes=4092804,mode=755,inode64 0 0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readFile(c.path), c.text) << c.path;
        EXPECT_EQ(node(c.path)->getMode() & 0777, 0400u) << c.path;
    }
    std::string filesystems = readFile("/proc/filesystems");
    // The newlines on both sides make this match a whole line, not part of a longer entry.
    EXPECT_NE(filesystems.find("\nnodev\tmqueue\n"), std::string::npos);
    EXPECT_NE(filesystems.find("\next4\n"), std::string::npos);
    std::string cpuinfo = readFile("/proc/cpuinfo");
    // rfind with position 0 can only match at the very start, so this is a prefix check.
    EXPECT_EQ(cpuinfo.rfind("processor\t: 0\nvendor_id\t: GenuineIntel\n", 0), 0u);
    EXPECT_NE(cpuinfo.find("bogomips\t: 0.00\n"), std::string::npos);
    // The figures change from run to run, so only the shape is checked: a space between values and
    // a closing newline.
    std::string uptime = readFile("/proc/uptime");
    EXPECT_EQ(uptime.back(), '\n');
    EXPECT_NE(uptime.find(' '), std::string::npos);
    EXPECT_EQ(readFile("/proc/stat").substr(0, 3), "cpu");
    // Passing false looks at the link itself instead of the folder it leads to; its target is the
    // bare process id.
    EXPECT_EQ(node("/proc/self", false)->getLink(), "10");
}

TEST_F(ProcTest, ProcessFiles) {
    kernel.process->name = BString::copy("stacklayout");
    kernel.process->parentId = 1;
    auto program = std::make_shared<KProgram>();
    program->args = {text("/bin/prog"), text("-x"), text("two words")};
    KProgram::set(kernel.process->id, program);
    addProcessProcFiles(proc, kernel.process->id);
    // Each argument ends in a NUL: 10 + 3 + 10 bytes make 23. The explicit length is needed
    // because a plain C string would stop at the first NUL.
    EXPECT_EQ(readGuest("/proc/10/cmdline"), std::string("/bin/prog\0-x\0two words\0", 23));
    EXPECT_EQ(readGuest("/proc/self/cmdline"), std::string("/bin/prog\0-x\0two words\0", 23));
    EXPECT_EQ(readGuest("/proc/10/status"),
              "Name:\tstacklayout\nPid:\t10\nPPid:\t1\nVmPeak:\t262144 kB\nVmSize:\t262144 kB\nVmHWM:\t65536 kB\n"
              "VmRSS:\t65536 kB\nRssAnon:\t32768 kB\nVmSwap:\t0 kB\n");
    // A process that has left the table.
    addProcessProcFiles(proc, 77);
    // With no process to ask, the name falls back to "zembrel" and the parent to 0. The three
    // lines are 14, 8 and 8 characters long, hence the 30.
    EXPECT_EQ(readGuest("/proc/77/status").substr(0, 30), "Name:\tzembrel\nPid:\t77\nPPid:\t0\n");
    KProgram::forget(kernel.process->id);
}

// Publication lays out /proc/<pid> with a link per descriptor open by then, and the descriptor
// table keeps the links from then on; the exe link follows the program while the process lives;
// the reaper's removal takes the folder away.
TEST_F(ProcTest, PublishedProcessFolderAndItsRemoval) {
    kernel.memory->memcpy(DATA, "/data.txt", 10);
    // Opened before publish(), so its link can only come from the pass over descriptors already
    // open; the later open tests the links added one at a time.
    S32 before = static_cast<S32>(syscall_open(kernel.thread.get(), DATA, 0, 0));
    ASSERT_GE(before, 0);
    auto program = std::make_shared<KProgram>();
    program->exe = text("/data.txt");
    KProgram::set(kernel.process->id, program);
    kernel.process->publish();
    std::string fd = "/proc/10/fd/" + std::to_string(before);
    ASSERT_NE(node(fd.c_str(), false), nullptr);
    EXPECT_EQ(node(fd.c_str(), false)->getLink(), "/data.txt");
    // The path at DATA is still the one placed above. The readGuest calls overwrite it, so they
    // come after this open.
    S32 after = static_cast<S32>(syscall_open(kernel.thread.get(), DATA, 0, 0));
    std::string second = "/proc/10/fd/" + std::to_string(after);
    EXPECT_NE(node(second.c_str(), false), nullptr);
    syscall_close(kernel.thread.get(), after);
    EXPECT_EQ(node(second.c_str(), false), nullptr);
    EXPECT_EQ(node("/proc/10/exe", false)->getLink(), "/data.txt");
    EXPECT_EQ(readGuest("/proc/self/loginuid"), "1");
    EXPECT_NE(node("/proc/10/task"), nullptr);
    // A program recorded by a relative path is named whole.
    kernel.process->setCurrentDirectory(text("/"));
    // Changing the recorded program after publication shows that the link target is worked out
    // when asked for. The relative path is joined to the current directory, and the file need not
    // exist.
    program->exe = text("missing/prog");
    EXPECT_EQ(node("/proc/10/exe", false)->getLink(), "/missing/prog");
    {
        // The removal runs with the publication mutex held; the block lets go of it before the
        // lookups and the close below.
        std::scoped_lock publication(KSystem::processPublicationMutex);
        removeProcessProcFiles(kernel.process->id);
    }
    EXPECT_EQ(node("/proc/10"), nullptr);
    // This descriptor outlives the folder that held its link, so the close also covers a link that
    // is already gone.
    syscall_close(kernel.thread.get(), before);
    KProgram::forget(kernel.process->id);
}

TEST_F(ProcTest, TheExeLinkOfAProcessThatIsGoneIsEmpty) {
    std::shared_ptr<KProcess> gone = std::make_shared<KProcess>(77);
    addProcessProcFiles(proc, 77, gone);
    // Drops the test's own reference while the /proc nodes remain. The exe link must then answer
    // with empty text, without needing the process.
    gone.reset();
    EXPECT_EQ(node("/proc/77/exe", false)->getLink(), "");
}

}  // namespace
