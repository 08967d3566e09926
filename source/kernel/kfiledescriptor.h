#ifndef ZEMBREL_KERNEL_KFILEDESCRIPTOR_H
#define ZEMBREL_KERNEL_KFILEDESCRIPTOR_H

#include <atomic>
#include <memory>

#include "io/fsopenflags.h"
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

    // A descriptor opened with O_PATH names its file and transfers nothing.
    bool canRead() const { return (accessFlags.load() & (K_O_PATH | 1)) == 0; }
    bool canWrite() const {
        U32 flags = accessFlags.load();
        return !(flags & K_O_PATH) && ((flags & 3) == 1 || (flags & 3) == 2);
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
