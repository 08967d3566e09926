#ifndef ZEMBREL_KERNEL_KSYSTEM_H
#define ZEMBREL_KERNEL_KSYSTEM_H

#include <memory>
#include <mutex>

#include "util/bfile.h"
#include "util/bstring.h"
#include "util/types.h"

class FsFileIdentity;
class KFile;
class KProcess;
class MappedFileCache;

// System-wide kernel state.
class KSystem {
public:
    // The "-log" file; open only when that start-up option named a path. Written only under the
    // log mutex. Defined inline here so the foundation library links without the kernel's.
    inline static BWriteFile logFile;
    // 0: the emulator runs with a host window; 1: started with "-novideo". Set once at start-up.
    inline static U32 videoOption = 0;

    // Clock adjustment: emulated time runs at adjustClockFactor percent of host time.
    inline static bool adjustClock = false;
    inline static U32 adjustClockFactor = 100;

    // The file-cache registry (mappedfilecache.cpp). fileCacheMutex guards the weak cache
    // reference of every FsFileIdentity and is never held together with a cache mutex.
    inline static std::recursive_mutex fileCacheMutex;
    static std::shared_ptr<MappedFileCache> getFileCache(const std::shared_ptr<FsFileIdentity>& identity);
    static std::shared_ptr<MappedFileCache> getOrCreateFileCache(const std::shared_ptr<FsFileIdentity>& identity,
                                                                 const BString& name,
                                                                 const std::shared_ptr<KFile>& file,
                                                                 U64 length, bool writable);

    // The Linux i386 stat64 record (kstat.cpp). Times are in milliseconds.
    static void writeStat(KProcess* process, const BString& path, U32 address, bool is64, U64 dev,
                          U64 ino, U32 mode, U64 rdev, S64 size, U32 blksize, U64 blocks,
                          U64 atimeMs, U32 atimeNs, U64 mtimeMs, U32 mtimeNs, U64 ctimeMs,
                          U32 ctimeNs, U32 nlink);

    static U32 emulatedMilliesToHost(U32 millies) {
        if (!adjustClock) {
            return millies;
        }
        if (adjustClockFactor == 0) {
            return 0;
        }
        return millies * 100 / adjustClockFactor;
    }
};

#endif
