// The process's interface to its guest heap.

#include <mutex>

#include "kernel/kmemory/kmemory.h"
#include "kernel/kprocess.h"
#include "kernel/kthread.h"

// Passes guest heap requests to the heap under heapMutex, so two threads cannot change it at once.
U32 KProcess::alloc(KThread* thread, U32 length) {
    std::scoped_lock lock(heapMutex);
    return heap.alloc(memory.get(), thread, length);
}

void KProcess::free(U32 address) {
    std::scoped_lock lock(heapMutex);
    heap.free(memory.get(), address);
}

U32 KProcess::createString(KThread* thread, const BString& text) {
    U32 length = static_cast<U32>(text.length());
    // One byte more for the terminating null: "abc" takes 4.
    U32 address = thread->process->alloc(thread, length + 1);
    // Address 0 skips the copy and goes back to the caller.
    if (address) {
        thread->process->memory->memcpy(address, text.c_str(), length + 1);
    }
    return address;
}
