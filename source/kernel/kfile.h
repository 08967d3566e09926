#ifndef ZEMBREL_KERNEL_KFILE_H
#define ZEMBREL_KERNEL_KFILE_H

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "kernel/kobject.h"
#include "kernel/mappedfilecache.h"

class FsOpenNode;

struct KWritebackResult {
    S32 snapshotError = 0;
    S32 writeError = 0;
    U64 bytesWritten = 0;
};

// The kernel object of an open file of the tree. It serialises every use of its open node, keeps
// the file's page cache coherent with reads, writes and length changes, and writes the cache back.
//
// Lock order: mutex, then the node's FsFileIdentity::mutex ("both mutexes"), then the cache's.
class KFile : public KObject {
public:
    explicit KFile(std::unique_ptr<FsOpenNode> openFile);
    ~KFile() override;

    U32 ioctl(KThread* thread, U32 request) override;
    S64 seek(S64 pos) override;
    S64 length() override;
    S64 getPos() override;
    // The mode reaches the open node, which decides whether its transfers wait (named pipes,
    // /dev/dsp). The object itself never reports blocking: a file's O_NONBLOCK is the one the
    // descriptor keeps.
    void setBlocking(bool blocking) override;
    bool isBlocking() override { return false; }
    void setAsync(bool isAsync) override;
    void setAppend(bool append) override;
    bool isAsync() override;
    std::optional<KFileLock> getLock(const KFileLock& lock) override;
    U32 setLock(const KFileLock& lock, bool wait) override;
    void unlockAll(U32 pid) override;
    bool supportsLocks() override { return true; }
    bool isOpen() override { return true; }
    bool isReadReady() override;
    bool isWriteReady() override;
    void waitForEvents(const std::shared_ptr<ZembrelCondition>& parentCondition, U32 events) override;
    U32 write(KThread* thread, U32 buffer, U32 len) override;
    U32 writeNative(U8* buffer, U32 len) override;
    U32 read(KThread* thread, U32 buffer, U32 len) override;
    U32 readNative(U8* buffer, U32 len) override;
    U32 stat(KProcess* process, U32 address, bool is64) override;
    U32 map(KThread* thread, U32 address, U32 len, S32 prot, S32 flags, U64 off) override;
    bool canMap() override;
    BString selfFd() override;

    S32 pread(KThread* thread, U32 buffer, S64 offset, U32 len);
    S32 pwrite(KThread* thread, U32 buffer, S64 offset, U32 len);
    S32 preadNativeUncached(U8* buffer, S64 offset, U32 len);
    KWritebackResult writeback(const std::function<S32(std::vector<KWritebackRange>& ranges)>& snapshot,
                               const std::function<void()>& done);
    U32 setLength(S64 len);
    U32 allocate(S64 offset, S64 len);
    std::shared_ptr<MappedFileCache> getOrCreateMappedFileCache(const BString& name, bool writable);
    void retainMappedFileCacheLease(const std::shared_ptr<MappedFileCache>& cache);

    // flock on this open file: LOCK_SH 1, LOCK_EX 2 or LOCK_UN 8, with LOCK_NB 4 answering -EAGAIN
    // instead of waiting. The lock belongs to this open file, shared by every descriptor that
    // refers to it, and goes when the last of them does.
    U32 flock(U32 operation);

    // The seals of an in-memory file (0 for every other file), and what they refuse.
    U32 seals();
    // False for a regular file or folder, which epoll refuses as Linux does.
    bool canBePolled();

private:
    // -1 (EPERM) when the seals refuse a write of len bytes at position, else 0.
    S32 sealRefusesWrite(S64 position, U32 len);
    // 0, or the error of moving to offset for a positioned transfer.
    S32 seekForTransfer(S64 offset);
    // Reads at an offset under the mutex and puts the position back.
    template <typename Read> S32 readAt(S64 offset, Read&& read);

public:
    const std::unique_ptr<FsOpenNode> openFile;
    // Held by every use of openFile's position or data; a guest read of a named pipe blocks in
    // the host with it held.
    std::recursive_mutex mutex;

private:
    std::atomic<bool> flocked{false};  // a flock lock may be held, to give back at the end
};

#endif
