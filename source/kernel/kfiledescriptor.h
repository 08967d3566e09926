#ifndef ZEMBREL_KERNEL_KFILEDESCRIPTOR_H
#define ZEMBREL_KERNEL_KFILEDESCRIPTOR_H

#include <atomic>
#include <memory>

#include "util/types.h"

class KObject;
class KProcess;

// Handles the table chooses run from 0 to 16383.
constexpr S32 K_MAX_FILE_DESCRIPTORS = 0x4000;

// One slot of a process's descriptor table.
class KFileDescriptor {
public:
    KFileDescriptor(const std::shared_ptr<KProcess>& process, const std::shared_ptr<KObject>& kobject,
                    U32 accessFlags, U32 descriptorFlags, S32 handle);
    // Drops the owning process's byte-range locks on the object.
    ~KFileDescriptor();
    KFileDescriptor(const KFileDescriptor&) = delete;
    KFileDescriptor& operator=(const KFileDescriptor&) = delete;

    bool canRead() const { return (accessFlags.load() & 1) == 0; }
    bool canWrite() const {
        U32 mode = accessFlags.load() & 3;
        return mode == 1 || mode == 2;
    }

    // Changed by fcntl without a lock.
    std::atomic<U32> accessFlags;
    std::atomic<U32> descriptorFlags;
    const S32 handle;
    const std::shared_ptr<KObject> kobject;
    const std::weak_ptr<KProcess> process;
    // Kept apart from the weak reference: an ending process's table goes after the process
    // object, and its locks must still be dropped.
    const U32 processId;
};

#endif
