// A process's /proc folder lives exactly as long as its entry in the process table, whichever
// path erases the entry.

#include "filekernel.h"
#include "io/fs.h"
#include "kernel/ksystem.h"
#include "kernel/proc/procfiles.h"

namespace {

TEST_F(FileKernel, ErasingAProcessTakesItsProcFolderAway) {
    std::shared_ptr<FsNode> proc = createProcFiles(Fs::rootNode);
    ASSERT_TRUE(proc);
    kernel.process->publish();
    BString folder = BString::copy(("/proc/" + std::to_string(process->id)).c_str());
    ASSERT_TRUE(Fs::getNodeFromLocalPath(BString(), folder, true));
    ASSERT_TRUE(Fs::getNodeFromLocalPath(BString(), folder + "/status", true));
    KSystem::eraseProcess(process->id);
    EXPECT_FALSE(KSystem::getProcess(process->id));
    EXPECT_FALSE(Fs::getNodeFromLocalPath(BString(), folder, true));
    EXPECT_FALSE(Fs::getNodeFromLocalPath(BString(), folder + "/status", true));
    // Erasing an id that has no entry (or was erased already) is harmless.
    KSystem::eraseProcess(process->id);
    EXPECT_TRUE(Fs::getNodeFromLocalPath(BString(), BString::copy("/proc/self"), false));
}

}  // namespace
