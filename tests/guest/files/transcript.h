/* What the file programs print for a call: its value, or -1 and the name of its errno. */

#ifndef ZEMBREL_TESTS_GUEST_FILES_TRANSCRIPT_H
#define ZEMBREL_TESTS_GUEST_FILES_TRANSCRIPT_H

#include <errno.h>
#include <stdio.h>

static const char* errorName(int error) {
    switch (error) {
    case EPERM: return "EPERM";
    case ENOENT: return "ENOENT";
    case EBADF: return "EBADF";
    case EFAULT: return "EFAULT";
    case EAGAIN: return "EAGAIN";
    case EACCES: return "EACCES";
    case EBUSY: return "EBUSY";
    case EEXIST: return "EEXIST";
    case EXDEV: return "EXDEV";
    case ENOTDIR: return "ENOTDIR";
    case EISDIR: return "EISDIR";
    case EINVAL: return "EINVAL";
    case ESPIPE: return "ESPIPE";
    case ERANGE: return "ERANGE";
    case ENAMETOOLONG: return "ENAMETOOLONG";
    case ENOTEMPTY: return "ENOTEMPTY";
    case ELOOP: return "ELOOP";
    case EBADFD: return "EBADFD";
    case ENODATA: return "ENODATA";
    case EOPNOTSUPP: return "EOPNOTSUPP";
    default: return "other";
    }
}

static long show(const char* what, long result) {
    if (result == -1) {
        printf("%s = -1 %s\n", what, errorName(errno));
    } else {
        printf("%s = %ld\n", what, result);
    }
    return result;
}

#endif
