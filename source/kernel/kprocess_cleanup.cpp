// The clean-up of an ended process once its last thread is gone.

#include <vector>

#include "kernel/kfiledescriptor.h"
#include "kernel/kfilemap.h"
#include "kernel/kprocess.h"
#include "kernel/kshm.h"
#include "kernel/ksystem.h"
#include "kernel/loader/kprogram.h"
#include "util/zembrelcondition.h"

void KProcess::cleanupProcess() {
    {
        std::scoped_lock lock(cleanupMutex);
        if (cleanedUp) {
            return;
        }
        alarmTimer->disarm();
        // Closed as Linux closes them at exit, not when the parent reaps: the read end of a pipe
        // this process wrote sees its end now.
        std::vector<S32> handles;
        {
            std::scoped_lock fdsLock(fdsMutex);
            for (auto& slot : fds) {
                if (slot.value) {
                    handles.push_back(slot.value->handle);
                }
            }
        }
        for (S32 handle : handles) {
            clearFdHandle(handle);
        }
        // File-mapping leases (shared mappings are written back here), System V attachments and
        // the program record.
        retireAllMappedFiles(this);
        KSharedMemory::releaseProcess(id);
        KProgram::forget(id);
        cleanedUp = true;
    }
    // Outside the clean-up lock: the server delivers the events of the client's windows.
    if (KSystem::xserverProcessExit) {
        KSystem::xserverProcessExit(id);
    }
    std::unique_lock<std::mutex> tableLock(KSystem::processesCond->mutex);
    KSystem::wakeThreadsWaitingOnProcessStateChanged();
}
