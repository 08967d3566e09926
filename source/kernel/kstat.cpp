/*
 * Fills in the records a guest program reads back when it asks about a file or a file system,
 * field by field at fixed byte offsets in guest memory. The callers pass in most values
 * ready-made. The stat writer takes the owner from the asking process and swaps in another mode or
 * owner for the paths of a small fixed table. The statx writer derives the block count from the
 * size, and the statfs writer reports constants for all but the file-system id. Bytes that a
 * layout skips keep whatever the guest had there.
 */
#include "kernel/kstat.h"

#include "kernel/kmemory/kmemory.h"
#include "kernel/kprocess.h"
#include "kernel/ksystem.h"

namespace {

struct SpecialPath {
    const char* path;
    // The whole st_mode value, file type included: 17407 is octal 041777, a sticky directory open
    // to all, and 16877 is octal 040755. A nonzero mode thus also makes the path read as a
    // directory.
    U32 mode;       // 0: the node's own
    bool rootOwned;
};

// Paths some guest programs insist on seeing with a particular mode or owner.
const SpecialPath specialPaths[] = {
    {"/tmp/.X11-unix", 17407, true},
    {"/var/run/samba/msg.lock", 16877, false},
    {"/run/samba/msg.lock", 16877, false},
    {"/etc/sudoers", 0, true},
};

}  // namespace

void KSystem::writeStat(KProcess* process, const BString& path, U32 address, bool is64, U64 dev, U64 ino,
                        U32 mode, U64 rdev, S64 size, U32 blksize, U64 blocks, U64 atimeMs, U32 atimeNs,
                        U64 mtimeMs, U32 mtimeNs, U64 ctimeMs, U32 ctimeNs, U32 nlink) {
    // No owner is passed in, so a file seems to belong to whichever process asks, by its uid and
    // not its euid.
    U32 uid = process->uid;
    U32 gid = process->gid;
    for (const SpecialPath& special : specialPaths) {
        if (path == special.path) {
            if (special.mode) {
                mode = special.mode;
            }
            if (special.rootOwned) {
                uid = 0;
                gid = 0;
            }
        }
    }
    KMemory* memory = process->memory.get();
    if (!is64) {
        // The old 64-byte stat record; no caller of this system asks for it, kept for completeness.
        memory->writew(address, static_cast<U16>(dev));
        memory->writed(address + 4, static_cast<U32>(ino));
        memory->writew(address + 8, static_cast<U16>(mode));
        memory->writew(address + 10, static_cast<U16>(nlink));
        // The narrow fields keep only the low 16 bits: a uid of 70000 would read back as 4464.
        memory->writew(address + 12, static_cast<U16>(uid));
        memory->writew(address + 14, static_cast<U16>(gid));
        memory->writew(address + 16, static_cast<U16>(rdev));
        memory->writed(address + 20, static_cast<U32>(size));
        memory->writed(address + 24, blksize);
        memory->writed(address + 28, static_cast<U32>(blocks));
        memory->writed(address + 32, static_cast<U32>(atimeMs / 1000));
        memory->writed(address + 36, atimeNs);
        memory->writed(address + 40, static_cast<U32>(mtimeMs / 1000));
        memory->writed(address + 44, mtimeNs);
        memory->writed(address + 48, static_cast<U32>(ctimeMs / 1000));
        memory->writed(address + 52, ctimeNs);
        return;
    }
    memory->writeq(address, dev);
    // This 32-bit slot gets the low half of the inode number; the full 64 bits go at offset 88.
    memory->writed(address + 12, static_cast<U32>(ino));
    memory->writed(address + 16, mode);
    memory->writed(address + 20, nlink);
    memory->writed(address + 24, uid);
    memory->writed(address + 28, gid);
    memory->writeq(address + 32, rdev);
    memory->writeq(address + 44, static_cast<U64>(size));
    memory->writed(address + 52, blksize);
    memory->writeq(address + 56, blocks);
    // Seconds come from the milliseconds, but the nanoseconds are written as passed: 1500 ms gives
    // 1 here, and the other half second shows only if atimeNs holds 500000000.
    memory->writed(address + 64, static_cast<U32>(atimeMs / 1000));
    memory->writed(address + 68, atimeNs);
    memory->writed(address + 72, static_cast<U32>(mtimeMs / 1000));
    memory->writed(address + 76, mtimeNs);
    memory->writed(address + 80, static_cast<U32>(ctimeMs / 1000));
    memory->writed(address + 84, ctimeNs);
    memory->writeq(address + 88, ino);
}

void writeStatX(KMemory* memory, U32 address, U32 ino, U32 rdev, U32 nlink, U32 uid, U32 gid, U32 mode,
                U64 size, U32 atimeSeconds, U32 atimeNs, U32 mtimeSeconds, U32 mtimeNs, U32 ctimeSeconds,
                U32 ctimeNs) {
    auto writeTime = [memory, address](U32 at, U32 seconds, U32 nanoseconds) {
        memory->writeq(address + at, seconds);
        memory->writed(address + at + 8, nanoseconds);
        memory->writed(address + at + 12, 0);
    };
    memory->writed(address, 0xFFF);
    memory->writed(address + 4, 512);
    memory->writeq(address + 8, 0);
    memory->writed(address + 16, nlink);
    memory->writed(address + 20, uid);
    memory->writed(address + 24, gid);
    memory->writew(address + 28, static_cast<U16>(mode));
    memory->writew(address + 30, 0);
    memory->writeq(address + 32, ino);
    memory->writeq(address + 40, size);
    // Counted in 512-byte units and rounded up, so 0 bytes give 0, 512 give 1 and 513 give 2.
    memory->writeq(address + 48, (size + 511) / 512);
    memory->writeq(address + 56, 0);
    writeTime(64, atimeSeconds, atimeNs);
    // This slot is the birth time in the statx layout. No birth time is passed in, so the change
    // time stands in for it.
    writeTime(80, ctimeSeconds, ctimeNs);
    writeTime(96, ctimeSeconds, ctimeNs);
    writeTime(112, mtimeSeconds, mtimeNs);
    memory->writed(address + 128, rdev);
    memory->writed(address + 132, 0);
    memory->writed(address + 136, 1);
    memory->writed(address + 140, 0);
    memory->writeq(address + 144, 1);
    memory->writed(address + 152, 0);
    memory->writed(address + 156, 0);
}

void writeStatFs(KMemory* memory, U32 address, bool is64, U32 fsid0, U32 fsid1) {
    // With the 8192-byte block size below, 0xC80000 blocks come to 100 GiB and 0xB40000 free ones
    // to 90 GiB. Both counts fit in 32 bits, so the casts for the smaller record lose nothing.
    const U64 blocks = 0xC80000;
    const U64 freeBlocks = 0xB40000;
    const U64 files = 0x100000;
    memory->writed(address, 0xEF53);
    memory->writed(address + 4, 8192);
    if (is64) {
        memory->writeq(address + 8, blocks);
        memory->writeq(address + 16, freeBlocks);
        memory->writeq(address + 24, freeBlocks);
        memory->writeq(address + 32, files);
        memory->writeq(address + 40, files);
        memory->writed(address + 48, fsid0);
        memory->writed(address + 52, fsid1);
        memory->writed(address + 56, 1024);
        memory->writed(address + 60, 8192);
        memory->writed(address + 64, 4096);
    } else {
        memory->writed(address + 8, static_cast<U32>(blocks));
        memory->writed(address + 12, static_cast<U32>(freeBlocks));
        memory->writed(address + 16, static_cast<U32>(freeBlocks));
        memory->writed(address + 20, static_cast<U32>(files));
        memory->writed(address + 24, static_cast<U32>(files));
        memory->writed(address + 28, fsid0);
        memory->writed(address + 32, fsid1);
        memory->writed(address + 36, 1024);
        memory->writed(address + 40, 8192);
        memory->writed(address + 44, 4096);
    }
}
