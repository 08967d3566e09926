#ifndef ZEMBREL_KERNEL_KSHM_H
#define ZEMBREL_KERNEL_KSHM_H

#include <memory>
#include <vector>

#include "emulation/softmmu/soft_ram.h"
#include "util/types.h"

class KThread;

// One System V shared-memory segment: its own pool pages, mapped by every attachment.
class SHM {
public:
    SHM() = default;
    virtual ~SHM();
    SHM(const SHM&) = delete;
    SHM& operator=(const SHM&) = delete;

    std::vector<RamPage> pages;  // one pool reference each
    S32 id = 0;
    U32 size = 0;
    S32 key = 0;
    S32 creatorPid = 0;
    // The stamps and the count below are guarded by the shared-memory mutex (kshm.cpp).
    S32 lastPid = 0;
    U64 createTime = 0;  // microseconds since the epoch
    U64 detachTime = 0;
    U64 attachTime = 0;
    S32 attachCount = 0;
    U32 uid = 0;
    U32 gid = 0;
};

// One attachment of a segment in one process; making and destroying it stamps the segment.
class AttachedSHM {
public:
    AttachedSHM(const std::shared_ptr<SHM>& shm, U32 address, U32 pid);
    ~AttachedSHM();
    AttachedSHM(const AttachedSHM&) = delete;
    AttachedSHM& operator=(const AttachedSHM&) = delete;

    const std::shared_ptr<SHM> shm;
    const U32 address;
    const U32 pid;
};

// System V shared memory. Public segments (nonzero key) live as long as the system; private ones
// (IPC_PRIVATE, ids from 0x40000000) belong to their process's table, which a fork copies.
// Attachments are mapped shared, so a forked child and its parent keep seeing each other's
// stores through attachments made before the fork.
class KSharedMemory {
public:
    KSharedMemory() = delete;

    static S32 shmget(KThread* thread, U32 key, U32 size, U32 flags);
    // The attach address goes to the guest word at resultAddress (when not 0) and *hostResult.
    static S32 shmat(KThread* thread, U32 id, U32 address, U32 flags, U32 resultAddress, U32* hostResult);
    static S32 shmdt(KThread* thread, U32 address);
    static S32 shmctl(KThread* thread, U32 id, U32 command, U32 record);

    // Process lifecycle: a forked child gets copies of the parent's private table and
    // attachments; exec and clean-up drop a process's tables.
    static void cloneProcess(U32 parentPid, U32 childPid);
    static void releaseProcess(U32 pid);
    // Forgets every public segment (system teardown and tests).
    static void reset();
};

// The calls: the ipc multiplexer (117) and the direct shmget, shmctl, shmat and shmdt.
S32 syscall_ipc(KThread* thread, U32 call, U32 first, U32 second, U32 third, U32 ptr);
S32 syscall_shmget(KThread* thread, U32 key, U32 size, U32 flags);
S32 syscall_shmat(KThread* thread, U32 id, U32 address, U32 flags);
S32 syscall_shmdt(KThread* thread, U32 address);
S32 syscall_shmctl(KThread* thread, U32 id, U32 command, U32 record);

#endif
