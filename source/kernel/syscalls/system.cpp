// System calls that reach past the calling process: the CPU affinity mask and the copies between
// address spaces of process_vm_readv and process_vm_writev.

#include <sched.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "kernel/kerrno.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/kprocess.h"
#include "kernel/ksystem.h"
#include "kernel/kthread.h"
#include "kernel/syscalls/processcalls.h"

namespace {

constexpr U32 MAX_IO_VECTORS = 1024;
constexpr U32 COPY_PIECE = 4096;

// A process named by its own id or by the id of one of its threads.
std::shared_ptr<KProcess> processByPidOrThreadId(U32 id) {
    if (std::shared_ptr<KProcess> process = KSystem::getProcess(id)) {
        return process;
    }
    return processOfThread(id);
}

// One side of a copy: a guest vector of (base, length) entries walked piece by piece.
class VectorWalk {
public:
    VectorWalk(KMemory* memory, U32 vector, U32 count) : memory(memory), vector(vector), count(count) {}

    // Moves past empty entries; false when the vector is used up.
    bool ready() {
        while (left == 0) {
            if (next == count) {
                return false;
            }
            address = memory->readd(vector + 8 * next);
            left = memory->readd(vector + 8 * next + 4);
            next++;
        }
        return true;
    }
    void advance(U32 length) {
        address += length;
        left -= length;
    }

    U32 address = 0;
    U32 left = 0;

private:
    KMemory* memory;
    U32 vector;
    U32 count;
    U32 next = 0;
};

}  // namespace

// The processors a guest thread may run on: as many as the host lets the emulator's thread use
// (a guest under taskset, or in a container limited to some processors, sizes its thread pools
// as natively), fewer when -cpuAffinity asks.
namespace {

U32 allowedProcessorCount() {
    cpu_set_t allowed;
    U32 cpus = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? static_cast<U32>(CPU_COUNT(&allowed))
                                                                    : std::thread::hardware_concurrency();
    cpus = std::max(1u, cpus);
    if (KSystem::cpuAffinityCountForApp && KSystem::cpuAffinityCountForApp < cpus) {
        cpus = KSystem::cpuAffinityCountForApp;
    }
    return cpus;
}

}  // namespace

S32 syscall_sched_getaffinity(KThread* thread, U32 pid, U32 size, U32 mask) {
    if (!mask) {
        return -K_EFAULT;
    }
    if (pid && !processByPidOrThreadId(pid)) {
        return -K_ESRCH;
    }
    U32 cpus = allowedProcessorCount();
    U32 maskBytes = ((cpus + 31) / 8) & ~3u;  // whole 32-bit words
    KMemory* memory = thread->memory;
    if (size < maskBytes) {
        return -K_EINVAL;
    }
    if (!memory->canWrite(mask, size)) {
        return -K_EFAULT;
    }
    memory->memset(mask, 0, size);
    for (U32 cpu = 0; cpu < cpus; cpu++) {
        U32 byte = mask + cpu / 8;
        memory->writeb(byte, memory->readb(byte) | (1u << (cpu % 8)));
    }
    return static_cast<S32>(maskBytes);
}

S32 syscall_process_vm(KThread* thread, U32 pid, U32 localVector, U32 localCount, U32 remoteVector,
                       U32 remoteCount, U32 flags, bool toRemote) {
    KMemory* local = thread->memory;
    if (flags) {
        return -K_EINVAL;
    }
    if (!localCount || !remoteCount) {
        return 0;
    }
    if (localCount > MAX_IO_VECTORS || remoteCount > MAX_IO_VECTORS) {
        return -K_EINVAL;
    }
    if (!local->canRead(localVector, localCount * 8) || !local->canRead(remoteVector, remoteCount * 8)) {
        return -K_EFAULT;
    }
    std::shared_ptr<KProcess> remoteProcess = processByPidOrThreadId(pid);
    if (!remoteProcess || remoteProcess->terminated || !remoteProcess->memory) {
        return -K_ESRCH;
    }
    KMemory* remote = remoteProcess->memory.get();
    // The remote side runs as the remote's first thread, held by its thread-table lock.
    std::unique_lock<std::recursive_mutex> hold(remoteProcess->threadsMutex);
    KThread* remoteThread = nullptr;
    remoteProcess->iterateThreads([&remoteThread](KThread* first) {
        remoteThread = first;
        return false;
    });
    VectorWalk localWalk(local, localVector, localCount);
    VectorWalk remoteWalk(local, remoteVector, remoteCount);
    U8 buffer[COPY_PIECE];
    U32 copied = 0;
    while (localWalk.ready() && remoteWalk.ready()) {
        U32 length = std::min({localWalk.left, remoteWalk.left, COPY_PIECE});
        bool allowed;
        {
            ChangeThread running(remoteThread ? remoteThread : thread);
            allowed = toRemote ? remote->canWrite(remoteWalk.address, length)
                               : remote->canRead(remoteWalk.address, length);
        }
        allowed = allowed && (toRemote ? local->canRead(localWalk.address, length)
                                       : local->canWrite(localWalk.address, length));
        if (!allowed) {
            return copied ? static_cast<S32>(copied) : -K_EFAULT;
        }
        if (toRemote) {
            local->memcpy(buffer, localWalk.address, length);
            ChangeThread running(remoteThread ? remoteThread : thread);
            remote->memcpy(remoteWalk.address, buffer, length);
        } else {
            {
                ChangeThread running(remoteThread ? remoteThread : thread);
                remote->memcpy(buffer, remoteWalk.address, length);
            }
            local->memcpy(localWalk.address, buffer, length);
        }
        localWalk.advance(length);
        remoteWalk.advance(length);
        copied += length;
    }
    return static_cast<S32>(copied);
}
