/*
 * Starts guest threads through the installed NativeHost. The lambda holds a bare CPU pointer, so
 * the CPU must outlive entry.
 */
#include "platform/platformthread.h"

#include "emulation/cpu/common/cpu.h"
#include "kernel/kthread.h"
#include "platform/nativehost.h"

int platformStartThread(KThread* thread, void* (*entry)(void* cpu)) {
    CPU* cpu = thread->cpu.get();
    std::thread::native_handle_type handle = NativeHost::current().startThread([entry, cpu] { entry(cpu); });
    cpu->hostThread = (void*)handle;
    return 0;
}
