// The descriptor table of a process.

#include "kernel/kfiledescriptor.h"

#include "io/fs.h"
#include "kernel/kerrno.h"
#include "kernel/kobject.h"
#include "kernel/kprocess.h"
#include "kernel/proc/procfiles.h"

// Hands out handles from a process's table and carries close, dup and dup2 on top of it. Entries
// are shared pointers, so one taken out of the table lives on until the last caller using it lets
// go, and its destructor then drops the process's locks on the object. The table is guarded by
// fdsMutex, which is taken again by methods called with it held, so it has to be recursive. While
// procFdNode is set, additions and removals are mirrored there under the same lock.
KFileDescriptor::KFileDescriptor(const std::shared_ptr<KProcess>& process,
                                 const std::shared_ptr<KObject>& kobject, U32 accessFlags,
                                 U32 descriptorFlags, S32 handle)
    : accessFlags(accessFlags),
      descriptorFlags(descriptorFlags),
      handle(handle),
      kobject(kobject),
      process(process),
      processId(process ? process->id : 0) {}

KFileDescriptor::~KFileDescriptor() {
    // A descriptor made without a process has id 0 and no locks to drop. Otherwise the process's
    // locks go even if another of its descriptors still refers to the object, as with POSIX record
    // locks.
    if (processId) {
        kobject->unlockAll(processId);
    }
}

// A negative handle asks for the lowest free one from afterHandle up; any other is used as given,
// and its slot is set without a check for an earlier entry. Returns null when no handle is free.
std::shared_ptr<KFileDescriptor> KProcess::allocFileDescriptor(const std::shared_ptr<KObject>& kobject,
                                                               U32 accessFlags, U32 descriptorFlags,
                                                               S32 handle, U32 afterHandle) {
    std::scoped_lock lock(fdsMutex);
    if (handle < 0) {
        handle = getNextFileDescriptorHandle(static_cast<S32>(afterHandle));
        if (handle < 0) {
            return nullptr;
        }
    }
    // Entries name their process weakly; processes are always shared-owned.
    std::shared_ptr<KProcess> self = weak_from_this().lock();
    auto descriptor = std::make_shared<KFileDescriptor>(self, kobject, accessFlags, descriptorFlags, handle);
    fds.set(static_cast<U32>(handle), descriptor);
    if (procFdNode) {
        addDescriptorLink(procFdNode, static_cast<U32>(handle), kobject);
    }
    return descriptor;
}

S32 KProcess::allocFileDescriptorHandle(const std::shared_ptr<KObject>& kobject, U32 accessFlags,
                                        U32 descriptorFlags) {
    std::shared_ptr<KFileDescriptor> descriptor = allocFileDescriptor(kobject, accessFlags, descriptorFlags, -1, 0);
    return descriptor ? descriptor->handle : -K_EMFILE;
}

S32 KProcess::getNextFileDescriptorHandle(S32 start) {
    std::scoped_lock lock(fdsMutex);
    U32 limit = openFileLimit();
    // Starting at 0 with 0, 1 and 2 taken gives 3. The answer holds only while the caller keeps
    // fdsMutex, since nothing is reserved here.
    for (U32 handle = static_cast<U32>(start); handle < limit; handle++) {
        auto* slot = fds.get_slot(handle);
        if (!slot || !slot->value) {
            return static_cast<S32>(handle);
        }
    }
    return -K_EMFILE;
}

std::shared_ptr<KFileDescriptor> KProcess::getFileDescriptor(S32 handle) {
    std::scoped_lock lock(fdsMutex);
    if (handle < 0) {
        return nullptr;
    }
    auto* slot = fds.get_slot(static_cast<U32>(handle));
    if (!slot) {
        return nullptr;
    }
    slot->value->kobject->uses.fetch_add(1, std::memory_order_relaxed);
    return slot->value;
}

// The caller must hold fdsMutex for as long as it uses the plain pointer, because no reference is
// taken.
KFileDescriptor* KProcess::getFileDescriptor_nolock(S32 handle) {
    if (handle < 0) {
        return nullptr;
    }
    auto* slot = fds.get_slot(static_cast<U32>(handle));
    return slot ? slot->value.get() : nullptr;
}

void KProcess::clearFdHandle(S32 handle) {
    std::shared_ptr<KFileDescriptor> released;
    {
        std::scoped_lock lock(fdsMutex);
        auto* slot = fds.get_slot(static_cast<U32>(handle));
        // An empty slot is no error, which lets dup2 clear its target without looking first.
        if (slot) {
            released = slot->value;
            fds.remove(static_cast<U32>(handle));
        }
        if (procFdNode) {
            procFdNode->removeChildByName(BString::valueOf(static_cast<unsigned>(handle)));
        }
    }
    // The last holder may close a host file here, outside the table lock.
}

U32 KProcess::close(S32 handle) {
    std::shared_ptr<KFileDescriptor> descriptor = getFileDescriptor(handle);
    if (!descriptor) {
        return static_cast<U32>(-K_EBADF);
    }
    clearFdHandle(descriptor->handle);
    return 0;
}

U32 KProcess::dup(S32 handle) {
    std::shared_ptr<KFileDescriptor> descriptor = getFileDescriptor(handle);
    if (!descriptor) {
        return static_cast<U32>(-K_EBADF);
    }
    // Access flags carry over but descriptor flags start at 0, so close-on-exec is not inherited.
    return static_cast<U32>(allocFileDescriptorHandle(descriptor->kobject, descriptor->accessFlags, 0));
}

U32 KProcess::dup2(S32 oldHandle, S32 newHandle, U32 descriptorFlags) {
    std::shared_ptr<KFileDescriptor> descriptor = getFileDescriptor(oldHandle);
    if (newHandle < 0 || static_cast<U32>(newHandle) >= openFileLimit() || !descriptor) {
        return static_cast<U32>(-K_EBADF);
    }
    // Equal handles return before the clearing below, which would otherwise replace the entry and
    // drop the process's locks.
    if (oldHandle == newHandle) {
        return static_cast<U32>(newHandle);
    }
    // Another thread's call in progress on the replaced descriptor keeps its own reference to
    // the object and finishes on it, as on Linux; the object closes when the last holder lets go.
    std::scoped_lock lock(fdsMutex);
    // Clearing and refilling under one hold of the lock keeps another thread's allocation from
    // taking newHandle in between.
    clearFdHandle(newHandle);
    allocFileDescriptor(descriptor->kobject, descriptor->accessFlags, descriptorFlags, newHandle, 0);
    return static_cast<U32>(newHandle);
}
