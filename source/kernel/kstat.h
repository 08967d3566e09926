#ifndef ZEMBREL_KERNEL_KSTAT_H
#define ZEMBREL_KERNEL_KSTAT_H

#include "util/types.h"

class KMemory;

// A symbolic link's permissions play no part on Linux and always read rwxrwxrwx.
constexpr U32 K_LINK_MODE = 0120777;

// Guest records of the stat family other than stat64 (KSystem::writeStat), in their Linux i386
// layouts.
void writeStatX(KMemory* memory, U32 address, U32 ino, U32 rdev, U32 nlink, U32 uid, U32 gid, U32 mode,
                U64 size, U32 atimeSeconds, U32 atimeNs, U32 mtimeSeconds, U32 mtimeNs, U32 ctimeSeconds,
                U32 ctimeNs);
// statfs (64 bytes, 48 written) or statfs64 (84 bytes, 68 written) with the fixed values.
void writeStatFs(KMemory* memory, U32 address, bool is64, U32 fsid0, U32 fsid1);

constexpr U32 K_STATFS_FSID0 = 1278601602;
constexpr U32 K_FSTATFS_FSID0 = 0x1F8CEB74;
constexpr U32 K_FSTATFS_FSID1 = 0xB08406B0;

#endif
