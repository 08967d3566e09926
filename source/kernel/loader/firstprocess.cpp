// The first guest process of a run: made, loaded and started by start-up. Kept apart from the
// rest of the loader because starting a thread needs the interpreter's scheduler.

#include "emulation/cpu/normal/normal_thread.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/kprocess.h"
#include "kernel/ksystem.h"
#include "kernel/kthread.h"
#include "kernel/loader/kprogram.h"
#include "kernel/syscalls/file.h"

void initStdio(KProcess* process) {
    const BString terminal = BString::copy("/dev/tty0");
    for (S32 handle = 0; handle <= 2; handle++) {
        if (!process->getFileDescriptor(handle)) {
            openFileDescriptor(process, process->currentDirectory, terminal, handle == 0 ? 0 : 1, 0, handle, 0,
                               nullptr, 0666);
        }
    }
}

KThread* startFirstProgram(const BString& currentDirectory, const std::vector<BString>& args,
                           const std::vector<BString>& env, const KProgramIds& ids) {
    auto process = std::make_shared<KProcess>(KSystem::getNextThreadId());
    process->memory = KMemory::create(process.get());
    auto thread = std::make_unique<KThread>(KSystem::getNextThreadId(), process);
    process->addThread(thread.get());
    process->currentDirectory = currentDirectory;
    ChangeThread running(thread.get());
    initStdio(process.get());
    if (!loadFirstProgram(thread.get(), currentDirectory, args, env, ids)) {
        // Never started: nothing waits for this thread to end.
        process->removeThread(thread.get());
        return nullptr;
    }
    KSystem::publishPreparedProcess(process->id, process);
    // The thread lives as long as its host thread runs it, to the end of the run.
    KThread* started = thread.release();
    scheduleThread(started);
    return started;
}
