#ifndef ZEMBREL_KERNEL_SYSCALLS_FILE_H
#define ZEMBREL_KERNEL_SYSCALLS_FILE_H

#include <memory>

#include "util/bstring.h"
#include "util/types.h"

class KFileDescriptor;
class KProcess;
class KThread;

// The descriptor, path and extended-attribute system calls. Each takes the calling thread and
// the guest arguments (paths and records as guest addresses) and returns a count, a handle or a
// negative Linux errno. The system-call table calls them.

constexpr S32 K_AT_FDCWD = -100;

// Opens a path for a process; start-up uses the explicit handle form for the first descriptors.
U32 openFileDescriptor(KProcess* process, const BString& directory, const BString& path, U32 flags,
                       U32 descriptorFlags, S32 handle, U32 afterHandle,
                       std::shared_ptr<KFileDescriptor>* result, U32 mode);
// The directory an ...at call resolves from: the working directory for AT_FDCWD, else the path
// of the file behind the descriptor.
U32 getCurrentDirectoryFromDirFD(KProcess* process, S32 dirfd, BString& directory);

// Descriptor calls.
U32 syscall_open(KThread* thread, U32 path, U32 flags, U32 mode);
U32 syscall_openat(KThread* thread, S32 dirfd, U32 path, U32 flags, U32 mode);
U32 syscall_close(KThread* thread, S32 fd);
U32 syscall_dup(KThread* thread, S32 fd);
U32 syscall_dup2(KThread* thread, S32 fd, S32 newFd);
U32 syscall_dup3(KThread* thread, S32 fd, S32 newFd, U32 flags);
U32 syscall_read(KThread* thread, S32 fd, U32 buffer, U32 len);
U32 syscall_write(KThread* thread, S32 fd, U32 buffer, U32 len);
U32 syscall_writev(KThread* thread, S32 fd, U32 iov, S32 iovcnt);
U32 syscall_pread64(KThread* thread, S32 fd, U32 buffer, U32 len, U64 offset);
U32 syscall_pwrite64(KThread* thread, S32 fd, U32 buffer, U32 len, U64 offset);
S64 syscall_lseek(KThread* thread, S32 fd, S32 offset, U32 whence);
S64 syscall_llseek(KThread* thread, S32 fd, S64 offset, U32 whence);
// _llseek: the 64-bit offset in two words, the result stored at the result address.
U32 syscall__llseek(KThread* thread, S32 fd, U32 offsetHigh, U32 offsetLow, U32 result, U32 whence);
U32 syscall_sendfile64(KThread* thread, S32 outFd, S32 inFd, U32 offset, U32 count);
U32 syscall_ioctl(KThread* thread, S32 fd, U32 request);
U32 syscall_fcntl(KThread* thread, S32 fd, U32 cmd, U32 arg);
U32 syscall_getdents(KThread* thread, S32 fd, U32 buffer, U32 count, bool is64);
U32 syscall_ftruncate64(KThread* thread, S32 fd, U64 length);
U32 syscall_fallocate(KThread* thread, S32 fd, U32 mode, S64 offset, S64 len);
// fsync and fdatasync: EBADF for a closed descriptor, EINVAL for one that is no file.
U32 syscall_fsync(KThread* thread, S32 fd);
U32 syscall_flock(KThread* thread, S32 fd, U32 operation);
U32 syscall_umask(KThread* thread, U32 mask);
U32 syscall_fstatfs64(KThread* thread, S32 fd, U32 address);

// Path calls.
U32 syscall_stat64(KThread* thread, U32 path, U32 address);
U32 syscall_lstat64(KThread* thread, U32 path, U32 address);
U32 syscall_fstat64(KThread* thread, S32 fd, U32 address);
U32 syscall_fstatat64(KThread* thread, S32 dirfd, U32 path, U32 address, U32 flags);
U32 syscall_statx(KThread* thread, S32 dirfd, U32 path, U32 flags, U32 mask, U32 address);
U32 syscall_statfs(KThread* thread, U32 path, U32 address);
U32 syscall_statfs64(KThread* thread, U32 path, U32 address);
U32 syscall_access(KThread* thread, U32 path, U32 mode);
U32 syscall_faccessat(KThread* thread, S32 dirfd, U32 path, U32 mode, U32 flags);
U32 syscall_chown(KThread* thread, U32 path, bool follow);
U32 syscall_fchown(KThread* thread, S32 fd);
U32 syscall_fchownat(KThread* thread, S32 dirfd, U32 path, U32 flags);
U32 syscall_chmod(KThread* thread, U32 path, U32 mode);
U32 syscall_fchmod(KThread* thread, S32 fd, U32 mode);
U32 syscall_fchmodat(KThread* thread, S32 dirfd, U32 path, U32 mode, U32 flags);
U32 syscall_chdir(KThread* thread, U32 path);
U32 syscall_fchdir(KThread* thread, S32 fd);
U32 syscall_getcwd(KThread* thread, U32 buffer, U32 size);
U32 syscall_mkdir(KThread* thread, U32 path, U32 mode);
U32 syscall_mkdirat(KThread* thread, S32 dirfd, U32 path, U32 mode);
U32 syscall_rmdir(KThread* thread, U32 path);
U32 syscall_rename(KThread* thread, U32 oldPath, U32 newPath);
U32 syscall_renameat(KThread* thread, S32 oldDirfd, U32 oldPath, S32 newDirfd, U32 newPath);
U32 syscall_unlink(KThread* thread, U32 path);
U32 syscall_unlinkat(KThread* thread, S32 dirfd, U32 path, U32 flags);
U32 syscall_link(KThread* thread, U32 oldPath, U32 newPath);
U32 syscall_linkat(KThread* thread, S32 oldDirfd, U32 oldPath, S32 newDirfd, U32 newPath, U32 flags);
U32 syscall_symlink(KThread* thread, U32 target, U32 linkPath);
U32 syscall_symlinkat(KThread* thread, U32 target, S32 dirfd, U32 linkPath);
U32 syscall_readlink(KThread* thread, U32 path, U32 buffer, U32 size);
U32 syscall_readlinkat(KThread* thread, S32 dirfd, U32 path, U32 buffer, U32 size);
U32 syscall_utimes(KThread* thread, U32 path, U32 times);
U32 syscall_utimensat(KThread* thread, S32 dirfd, U32 path, U32 times, U32 flags, bool time64);

// Extended attributes.
U32 syscall_getxattr(KThread* thread, U32 path, U32 name, U32 value, U32 size, bool followLink);
U32 syscall_fgetxattr(KThread* thread, S32 fd, U32 name, U32 value, U32 size);
// flags: XATTR_CREATE (1) refuses an existing attribute (EEXIST), XATTR_REPLACE (2) a missing one
// (ENODATA); other bits are EINVAL.
U32 syscall_fsetxattr(KThread* thread, S32 fd, U32 name, U32 value, U32 size, U32 flags = 0);
U32 syscall_flistxattr(KThread* thread, S32 fd, U32 list, U32 size);
U32 syscall_fremovexattr(KThread* thread, S32 fd, U32 name);

#endif
