/* What the file programs print for a call: its value, or -1 and the name of its errno; and the
   small folder and file readers they share. */

#ifndef ZEMBREL_TESTS_GUEST_FILES_TRANSCRIPT_H
#define ZEMBREL_TESTS_GUEST_FILES_TRANSCRIPT_H

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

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

static int compareNames(const void* a, const void* b) {
    return strcmp(*(char* const*)a, *(char* const*)b);
}

/* The names in a folder but "." and "..", sorted, each a copy for the caller to free; at most
   `most` of them. -1 when the folder cannot be read. */
static int sortedNames(const char* folder, char** names, int most) {
    DIR* dir = opendir(folder);
    if (!dir) {
        return -1;
    }
    int count = 0;
    for (struct dirent* entry; (entry = readdir(dir)) && count < most;) {
        if (strcmp(entry->d_name, ".") && strcmp(entry->d_name, "..")) {
            names[count++] = strdup(entry->d_name);
        }
    }
    closedir(dir);
    qsort(names, (size_t)count, sizeof(names[0]), compareNames);
    return count;
}

/* Up to size - 1 bytes of a file into text; the count read, 0 when it cannot be read. */
static int readText(const char* path, char* text, size_t size) {
    int fd = open(path, O_RDONLY);
    ssize_t n = fd < 0 ? 0 : read(fd, text, size - 1);
    close(fd);
    n = n > 0 ? n : 0;
    text[n] = 0;
    return (int)n;
}

#endif
