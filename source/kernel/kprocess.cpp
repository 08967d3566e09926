#include "kernel/kprocess.h"

#include "emulation/softmmu/soft_mmu.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/kthread.h"

KProcess::KProcess(U32 id) : id(id) {}

KProcess::~KProcess() = default;

void KProcess::addThread(KThread* thread) {
    std::scoped_lock lock(threadsMutex);
    threads[thread->id] = thread;
}

void KProcess::removeThread(KThread* thread) {
    std::scoped_lock lock(threadsMutex);
    threads.erase(thread->id);
}

KThread* KProcess::getThreadById(U32 threadId) {
    std::scoped_lock lock(threadsMutex);
    auto found = threads.find(threadId);
    return found == threads.end() ? nullptr : found->second;
}

void KProcess::iterateThreads(const std::function<bool(KThread* thread)>& function) {
    std::scoped_lock lock(threadsMutex);
    for (auto& [threadId, thread] : threads) {
        if (!function(thread)) {
            return;
        }
    }
}

std::shared_ptr<KFilePageSource> KProcess::getMappedFile(U32 index) {
    std::scoped_lock lock(mappedFilesMutex);
    auto found = mappedFileSources.find(index);
    return found == mappedFileSources.end() ? nullptr : found->second;
}

void KProcess::setMappedFile(U32 index, std::shared_ptr<KFilePageSource> source) {
    std::scoped_lock lock(mappedFilesMutex);
    if (source) {
        mappedFileSources[index] = std::move(source);
    } else {
        mappedFileSources.erase(index);
    }
}

BString KProcess::getModuleName(U32) {
    return BString::copy("Unknown");
}

U32 KProcess::getModuleEip(U32) {
    return 0;
}

void KProcess::printMappedFiles() {}
