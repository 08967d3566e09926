#ifndef ZEMBREL_KERNEL_SYSCALLS_FILEUTIL_H
#define ZEMBREL_KERNEL_SYSCALLS_FILEUTIL_H

#include <memory>

#include "io/fs.h"
#include "io/fsopenflags.h"
#include "kernel/kerrno.h"
#include "kernel/kfile.h"
#include "kernel/kfiledescriptor.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/kprocess.h"
#include "kernel/kthread.h"

// Helpers shared by the descriptor, path and attribute call families.

inline U32 kerror(S32 error) {
    return static_cast<U32>(error);
}

// A guest path or name argument. An address the guest cannot give, null included, fails the
// running call with EFAULT (KGuestMemoryFault); only calls that let a null path name their
// descriptor (utimensat, and the AT_EMPTY_PATH forms) pass nullIsEmpty.
inline BString readGuestPath(KThread* thread, U32 address, bool nullIsEmpty = false) {
    if (!address) {
        if (nullIsEmpty) {
            return BString();
        }
        throw KGuestMemoryFault{0};
    }
    return thread->memory->readString(address);
}

// The KFile behind a descriptor, or null when the descriptor refers to something else.
inline KFile* fileOf(const std::shared_ptr<KFileDescriptor>& descriptor) {
    if (!descriptor || descriptor->kobject->type != KTYPE_FILE) {
        return nullptr;
    }
    return static_cast<KFile*>(descriptor->kobject.get());
}

// Looks a descriptor up for a call on files only: missingError when it is not in the table,
// notFileError when it refers to something other than a file.
inline U32 lookUpFile(KThread* thread, S32 fd, std::shared_ptr<KFileDescriptor>& descriptor, KFile*& file,
                      S32 missingError = -9, S32 notFileError = -22) {
    descriptor = thread->process->getFileDescriptor(fd);
    if (!descriptor) {
        return kerror(missingError);
    }
    file = fileOf(descriptor);
    return file ? 0 : kerror(notFileError);
}

// The object of one kind behind a descriptor: EBADF when the descriptor is not open, EINVAL when
// it refers to an object of another kind.
template <typename T>
S32 lookUpObject(KThread* thread, S32 fd, U32 type, std::shared_ptr<T>& object) {
    std::shared_ptr<KFileDescriptor> descriptor = thread->process->getFileDescriptor(fd);
    if (!descriptor) {
        return -K_EBADF;
    }
    if (descriptor->kobject->type != type) {
        return -K_EINVAL;
    }
    object = std::static_pointer_cast<T>(descriptor->kobject);
    return 0;
}

#endif
