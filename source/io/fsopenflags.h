#ifndef ZEMBREL_IO_FSOPENFLAGS_H
#define ZEMBREL_IO_FSOPENFLAGS_H

#include "util/types.h"

// The guest's (Linux i386) open-flag bits, as the file system and the descriptor calls read them.
constexpr U32 K_O_ACCMODE = 3;
constexpr U32 K_O_WRONLY = 1;
constexpr U32 K_O_RDWR = 2;
constexpr U32 K_O_CREAT = 0x40;
constexpr U32 K_O_EXCL = 0x80;
constexpr U32 K_O_NOCTTY = 0x100;
constexpr U32 K_O_TRUNC = 0x200;
constexpr U32 K_O_APPEND = 0x400;
constexpr U32 K_O_NONBLOCK = 0x800;
constexpr U32 K_O_ASYNC = 0x2000;
constexpr U32 K_O_DIRECTORY = 0x10000;
constexpr U32 K_O_NOFOLLOW = 0x20000;
constexpr U32 K_O_CLOEXEC = 0x80000;
constexpr U32 K_O_PATH = 0x200000;
constexpr U32 K_O_TMPFILE = 0x400000;

constexpr U32 K_UTIME_NOW = 0x3FFFFFFF;
constexpr U32 K_UTIME_OMIT = 0x3FFFFFFE;

#endif
