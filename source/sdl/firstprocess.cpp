// The first guest process of a run (pid 10): address space, first thread, the terminal as its
// standard streams, the program loaded, then its own host thread.

#include <memory>
#include <optional>

#include "emulation/cpu/common/decodedopcache.h"
#include "emulation/cpu/normal/normal_thread.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/kprocess.h"
#include "kernel/ksyscall.h"
#include "kernel/ksystem.h"
#include "kernel/kthread.h"
#include "io/fsopennode.h"
#include "kernel/loader/elfloader.h"
#include "kernel/loader/kprogram.h"
#include "kernel/proc/procfiles.h"
#include "kernel/syscalls/file.h"
#include "source/sdl/startupstandins.h"
#include "util/log.h"
#include "util/zembrelcondition.h"

namespace {

constexpr U32 K_O_RDWR = 2;

// The first thread is made here rather than by clone, so it is owned here; its host thread has
// left the kernel once the main loop ends.
std::unique_ptr<KThread> firstThread;
// Kept to read how it ended once the main loop is over.
std::shared_ptr<KProcess> firstProcess;
std::optional<U32> firstProcessStatus;

} // namespace

KThread* startFirstProcess(const BString& workingDir, const std::vector<BString>& args,
                           const std::vector<BString>& env, U32 uid, U32 gid, U32 euid, U32 egid) {
    firstProcessStatus.reset();
    static bool servicesInstalled = false;
    if (!servicesInstalled) {
        installDecodedOpCache();
        installKernelServices();
        servicesInstalled = true;
    }
    auto process = std::make_shared<KProcess>(KSystem::getNextThreadId());
    process->memory = KMemory::create(process.get());
    process->processGroup = process->id;
    process->sessionId = process->id;
    process->uid = uid;
    process->gid = gid;
    process->euid = euid;
    process->egid = egid;
    process->setCurrentDirectory(workingDir);
    auto thread = std::make_unique<KThread>(KSystem::getNextThreadId(), process);
    process->addThread(thread.get());
    BString tty = BString::copy("/dev/tty");
    for (S32 handle = 0; handle < 3; handle++) {
        U32 result = openFileDescriptor(process.get(), workingDir, tty, K_O_RDWR, 0, handle, 0, nullptr, 0);
        if ((S32)result < 0) {
            klog_fmt("Could not open %s for the first process: %d", tty.c_str(), (S32)result);
        }
    }
    process->publish();
    bool loaded;
    {
        ChangeThread running(thread.get());
        loaded = loadFirstProgram(thread.get(), workingDir, args, env, KProgramIds{uid, gid, euid, egid});
    }
    if (!loaded) {
        klog_fmt("Could not start %s", args.empty() ? "" : args[0].c_str());
        process->removeThread(thread.get());
        std::scoped_lock publication(KSystem::processPublicationMutex);
        KSystem::eraseProcess(process->id);
        removeProcessProcFiles(process->id);
        return nullptr;
    }
    firstThread = std::move(thread);
    firstProcess = process;
    scheduleThread(firstThread.get());
    return firstThread.get();
}

void releaseFirstProcess() {
    // Every guest thread has left; the first thread object still points into its process's
    // memory, so it goes before the kernel releases the processes.
    firstThread.reset();
    if (firstProcess) {
        firstProcessStatus = firstProcess->exitStatus.load();
        firstProcess.reset();
    }
}

std::optional<U32> firstProcessWaitStatus() {
    return firstProcessStatus;
}

bool inspectGuestProgram(const BString& workingDir, const std::shared_ptr<FsNode>& node) {
    BString elfInterpreter, scriptInterpreter;
    std::vector<BString> scriptArgs;
    std::unique_ptr<FsOpenNode> opened;
    if (ElfLoader::inspectNode(workingDir, node, elfInterpreter, scriptInterpreter, scriptArgs, opened)) {
        return false;
    }
    opened->close();
    return true;
}
