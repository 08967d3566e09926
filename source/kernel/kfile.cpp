/*
 * Implements the kernel object behind an open file, passing guest and host transfers on to the
 * FsOpenNode it owns. The object's mutex covers the file position; operations that change the data
 * then also take the mutex of the node's identity, which keeps the file and its mapped-file cache
 * in step. That order, object first and identity second, has to be kept. Writes by position or
 * pointer pass the seal check before data moves, and those made for a guest thread pass the size
 * limit as well.
 */
#include "kernel/kfile.h"

#include <algorithm>
#include <new>

#include "emulation/cpu/common/cpu.h"
#include "io/fsopenflags.h"
#include "io/fsopennode.h"
#include "kernel/kerrno.h"
#include "kernel/kinotify.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/kprocess.h"
#include "kernel/kstat.h"
#include "kernel/ksystem.h"
#include "kernel/kthread.h"
#include "kernel/memfd.h"

namespace {

constexpr U32 K_IN_MODIFY = 0x2;

constexpr U32 K_F_SEAL_SHRINK = 0x2;
constexpr U32 K_F_SEAL_GROW = 0x4;
constexpr U32 K_F_SEAL_WRITE = 0x8;
constexpr U32 K_F_SEAL_FUTURE_WRITE = 0x10;

// RLIMIT_FSIZE as Linux applies it to a write of len bytes at `position` in a regular file: the
// bytes that may go (all, or those below the limit), or -EFBIG for a write that starts at or past
// the limit, which also raises SIGXFSZ for the writer (its default action ends the process).
S64 sizeLimitedLength(KThread* thread, const FsNode& node, S64 position, U32 len) {
    // Without a guest thread there is no process whose limit could be looked up, and nodes other
    // than regular and in-memory files are not limited.
    if (!thread || len == 0 || (node.type != FsNode::File && node.type != FsNode::Memory)) {
        return len;
    }
    U64 limit = thread->process->getResourceLimit(K_RLIMIT_FSIZE).current;
    if (limit == K_RLIM_INFINITY) {
        return len;
    }
    if (position < 0 || static_cast<U64>(position) >= limit) {
        if (thread->process->getSigHandler(K_SIGXFSZ) != 1) {  // not ignored
            thread->queuePendingSignal(K_SIGXFSZ);
            if (thread->cpu) {
                thread->cpu->yield = 1;
            }
        }
        return -K_EFBIG;
    }
    // With a limit of 100, a write of 50 bytes at 80 is cut to 20; one at 100 was refused above.
    return static_cast<S64>(std::min<U64>(len, limit - static_cast<U64>(position)));
}

// Rounds up to whole blocks: 8193 bytes in blocks of 8192 give 2. The sum is made in 64 bits, so a
// large size does not wrap before the division.
U32 blocksOf(S64 size, U32 blockSize) {
    return size <= 0 ? 0 : static_cast<U32>((static_cast<U64>(size) + blockSize - 1) / blockSize);
}

}  // namespace

KFile::KFile(std::unique_ptr<FsOpenNode> openFile) : KObject(KTYPE_FILE), openFile(std::move(openFile)) {}

KFile::~KFile() {
    // An flock lock belongs to the open file and not to a process, so it ends with this object.
    // The owner set here has to match the one that flock gave the lock.
    if (flocked.load() && openFile->node) {
        KFileLock release;
        release.type = KFileLock::UNLOCK;
        release.flockOwner = this;
        openFile->node->unlock(release);
    }
}

U32 KFile::flock(U32 operation) {
    constexpr U32 LOCK_SH = 1;
    constexpr U32 LOCK_EX = 2;
    constexpr U32 LOCK_NB = 4;
    constexpr U32 LOCK_UN = 8;
    KFileLock lock;
    // LOCK_NB is masked off because it may be joined with each operation. LOCK_SH and LOCK_EX
    // together make 3, which falls to the default.
    switch (operation & ~LOCK_NB) {
    case LOCK_SH: lock.type = KFileLock::READ; break;
    case LOCK_EX: lock.type = KFileLock::WRITE; break;
    case LOCK_UN: lock.type = KFileLock::UNLOCK; break;
    default: return static_cast<U32>(-K_EINVAL);
    }
    std::shared_ptr<FsNode> node = openFile->node;
    if (!node) {
        return static_cast<U32>(-K_EINVAL);
    }
    lock.flockOwner = this;
    KThread* thread = KThread::runningThread;
    lock.pid = thread && thread->process ? thread->process->id : 0;
    if (lock.type == KFileLock::UNLOCK) {
        node->unlock(lock);
        return 0;
    }
    // Set before the attempt: a failed one costs the destructor a needless unlock, while a lock
    // taken with the flag still unset would outlive this object.
    flocked = true;
    return (operation & LOCK_NB) ? node->addLock(lock) : node->addLockAndWait(lock, true);
}

U32 KFile::seals() {
    // The type test spares other files the dynamic_cast; 0 means that nothing is sealed.
    auto* memoryFile = openFile->node->type == FsNode::Memory ? dynamic_cast<FsMemOpenNode*>(openFile.get()) : nullptr;
    return memoryFile ? memoryFile->seals : 0;
}

// A sealed in-memory file takes no write, and with F_SEAL_GROW none that would lengthen it.
S32 KFile::sealRefusesWrite(S64 position, U32 len) {
    U32 sealed = seals();
    if (!sealed || len == 0) {
        return 0;
    }
    if (sealed & (K_F_SEAL_WRITE | K_F_SEAL_FUTURE_WRITE)) {
        return -K_EPERM;
    }
    // With a length of 100, a write of 10 bytes at 90 ends at 100 and passes, while one at 91
    // would end at 101 and is refused whole.
    if ((sealed & K_F_SEAL_GROW) && position + static_cast<S64>(len) > openFile->length()) {
        return -K_EPERM;
    }
    return 0;
}

U32 KFile::ioctl(KThread* thread, U32 request) {
    return openFile->ioctl(thread, request);
}

S64 KFile::seek(S64 pos) {
    std::scoped_lock lock(mutex);
    return openFile->seek(pos);
}

S64 KFile::length() {
    std::scoped_lock lock(mutex);
    return openFile->length();
}

S64 KFile::getPos() {
    std::scoped_lock lock(mutex);
    return openFile->getFilePointer();
}

void KFile::setAppend(bool append) {
    std::scoped_lock lock(mutex);
    openFile->setAppend(append);
}

void KFile::setAsync(bool isAsync) {
    openFile->setAsync(isAsync);
}

bool KFile::isAsync() {
    return openFile->isAsync();
}

std::optional<KFileLock> KFile::getLock(const KFileLock& lock) {
    return openFile->node->getLock(lock, true);
}

U32 KFile::setLock(const KFileLock& lock, bool wait) {
    // 2 is F_UNLCK in Linux's fcntl interface. Releasing never has to wait, so it is handled
    // before wait is looked at.
    if (lock.type == 2) {
        openFile->node->unlock(lock);
        return 0;
    }
    if (wait) {
        return openFile->node->addLockAndWait(lock, true);
    }
    return openFile->node->addLock(lock);
}

void KFile::unlockAll(U32 pid) {
    openFile->node->unlockAll(pid);
}

// Takes no lock, so a poll does not queue behind a transfer that holds the mutex.
bool KFile::isReadReady() {
    return openFile->isReadReady();
}

bool KFile::isWriteReady() {
    return openFile->isWriteReady();
}

void KFile::waitForEvents(const std::shared_ptr<ZembrelCondition>& parentCondition, U32 events) {
    openFile->waitForEvents(parentCondition, events);
}

U32 KFile::write(KThread* thread, U32 buffer, U32 len) {
    std::scoped_lock lock(mutex);
    if (S32 refused = sealRefusesWrite(openFile->getFilePointer(), len)) {
        return static_cast<U32>(refused);
    }
    // Append mode writes at the end wherever the pointer stands, so the size limit is measured
    // from there.
    S64 position = (openFile->flags & K_O_APPEND) ? openFile->length() : openFile->getFilePointer();
    S64 allowed = sizeLimitedLength(thread, *openFile->node, position, len);
    if (allowed < 0) {
        return static_cast<U32>(allowed);
    }
    // A write that crosses the limit becomes a short one; the guest meets -EFBIG when it tries to
    // write the rest.
    len = static_cast<U32>(allowed);
    S32 result;
    {
        // The cache is looked up under this lock because getOrCreateMappedFileCache creates it
        // under the same one. Otherwise a cache could appear between the lookup and the write and
        // miss these bytes.
        std::scoped_lock data(openFile->node->identity->mutex);
        result = openFile->write(thread, buffer, len, KSystem::getFileCache(openFile->node->identity));
    }
    // Reported after the identity lock is let go: watchers' queues have locks of their own. An
    // in-memory file is in no folder; its path is only the name its maker gave.
    if (result > 0 && openFile->node->type != FsNode::Memory) {
        KInotifyObject::notifyPath(openFile->node->getPath(), K_IN_MODIFY);
    }
    return static_cast<U32>(result);
}

U32 KFile::writeNative(U8* buffer, U32 len) {
    std::scoped_lock lock(mutex);
    if (S32 refused = sealRefusesWrite(openFile->getFilePointer(), len)) {
        return static_cast<U32>(refused);
    }
    std::scoped_lock data(openFile->node->identity->mutex);
    S32 result = static_cast<S32>(openFile->writeNative(buffer, len));
    if (result > 0) {
        if (std::shared_ptr<MappedFileCache> cache = KSystem::getFileCache(openFile->node->identity)) {
            // The pointer now stands after the written bytes, so the start is worked back: 300
            // after a write of 100 means 200. A node that reports position 0, as devices do, fails
            // the test below and skips the cache.
            S64 position = openFile->getFilePointer();
            if (position >= result) {
                cache->updateWrite(static_cast<U64>(position - result), buffer, static_cast<U32>(result));
            }
        }
    }
    return static_cast<U32>(result);
}

U32 KFile::read(KThread* thread, U32 buffer, U32 len) {
    std::scoped_lock lock(mutex);
    return static_cast<U32>(openFile->read(thread, buffer, len));
}

U32 KFile::readNative(U8* buffer, U32 len) {
    std::scoped_lock lock(mutex);
    // Taken before the read moves the pointer, since the overlay needs the offset where the data
    // starts. The overlay is there because the file may lag behind changes made through a mapping.
    S64 position = openFile->getFilePointer();
    S32 result = static_cast<S32>(openFile->readNative(buffer, len));
    if (result > 0 && position >= 0) {
        if (std::shared_ptr<MappedFileCache> cache = KSystem::getFileCache(openFile->node->identity)) {
            cache->overlayRead(static_cast<U64>(position), buffer, static_cast<U32>(result));
        }
    }
    return static_cast<U32>(result);
}

void KFile::setBlocking(bool blocking) {
    openFile->setNonBlocking(!blocking);
}

U32 KFile::stat(KProcess* process, U32 address, bool is64) {
    FsNodeStat stat;
    {
        // Held for the query alone, and let go before the result is written to guest memory.
        std::scoped_lock lock(mutex);
        openFile->getStat(stat);
    }
    if (openFile->node->isLink()) {
        stat.mode = K_LINK_MODE;  // an O_PATH descriptor of the link itself
    }
    KSystem::writeStat(process, openFile->node->getPath(), address, is64, 1, stat.id, stat.mode, openFile->node->rdev,
                       stat.size, 8192, blocksOf(stat.size, 8192), stat.accessedMs, stat.accessedNs,
                       stat.modifiedMs, stat.modifiedNs, stat.statusChangedMs, stat.statusChangedNs,
                       stat.hardLinkCount);
    return 0;
}

U32 KFile::map(KThread* thread, U32 address, U32 len, S32 prot, S32 flags, U64 off) {
    return openFile->map(thread, address, len, prot, flags, off);
}

bool KFile::canMap() {
    return openFile->canMap();
}

BString KFile::selfFd() {
    return openFile->node->getPath();
}

bool KFile::canBePolled() {
    return openFile->canBePolled();
}

// pread and pwrite on something without a position (a terminal) fail as lseek does.
S32 KFile::seekForTransfer(S64 offset) {
    S64 moved = openFile->seek(offset);
    if (moved >= 0) {
        return 0;
    }
    return moved == -K_ESPIPE ? -K_ESPIPE : -K_EINVAL;
}

// Borrows the file pointer for a read at offset and puts it back afterwards. The lock is held from
// saving to restoring, because a plain read on another thread could otherwise start at the
// borrowed position. The literal results are -EINVAL (22) and -EIO (5).
template <typename Read> S32 KFile::readAt(S64 offset, Read&& read) {
    if (offset < 0) {
        return -22;
    }
    std::scoped_lock lock(mutex);
    S64 saved = openFile->getFilePointer();
    if (saved < 0) {
        return -5;
    }
    if (S32 refused = seekForTransfer(offset)) {
        return refused;
    }
    S32 result = read();
    // Failing to restore the pointer fails the call even when bytes were read, since the next
    // plain read would start in the wrong place.
    if (openFile->seek(saved) < 0) {
        return -5;
    }
    return result;
}

S32 KFile::pread(KThread* thread, U32 buffer, S64 offset, U32 len) {
    return readAt(offset, [&]() { return openFile->read(thread, buffer, len); });
}

S32 KFile::pwrite(KThread* thread, U32 buffer, S64 offset, U32 len) {
    if (offset < 0) {
        return -22;
    }
    std::scoped_lock lock(mutex);
    // Seals and the size limit are checked against offset before the pointer moves, so a refusal
    // has nothing to restore.
    if (S32 refused = sealRefusesWrite(offset, len)) {
        return refused;
    }
    S64 allowed = sizeLimitedLength(thread, *openFile->node, offset, len);
    if (allowed < 0) {
        return static_cast<S32>(allowed);
    }
    len = static_cast<U32>(allowed);
    std::scoped_lock data(openFile->node->identity->mutex);
    S64 saved = openFile->getFilePointer();
    if (S32 refused = seekForTransfer(offset)) {
        return refused;
    }
    S32 result = openFile->write(thread, buffer, len, KSystem::getFileCache(openFile->node->identity));
    openFile->seek(saved);
    return result;
}

// Leaves out the overlay that readNative applies, so the caller gets the file's own bytes and not
// the cache's.
S32 KFile::preadNativeUncached(U8* buffer, S64 offset, U32 len) {
    return readAt(offset, [&]() { return static_cast<S32>(openFile->readNative(buffer, len)); });
}

// Asks snapshot for the ranges to store and writes each at its own offset. Both locks are held
// throughout, so a write that takes them cannot come between the copy and the file. An error or a
// short write returns before done is called, so the caller must not take the data as stored unless
// done has run.
KWritebackResult KFile::writeback(const std::function<S32(std::vector<KWritebackRange>& ranges)>& snapshot,
                                  const std::function<void()>& done) {
    KWritebackResult result;
    std::scoped_lock lock(mutex);
    std::scoped_lock data(openFile->node->identity->mutex);
    std::vector<KWritebackRange> ranges;
    try {
        result.snapshotError = snapshot(ranges);
    } catch (const std::bad_alloc&) {
        // Running out of memory while copying becomes -ENOMEM (12) instead of an exception;
        // nothing has been written by then.
        result.snapshotError = -12;
    }
    if (result.snapshotError) {
        return result;
    }
    for (KWritebackRange& range : ranges) {
        U64 progress = 0;
        U64 size = range.data.size();
        while (progress < size) {
            // A sum below its own start means that the offset wrapped past 64 bits, reported as
            // -EFBIG (27).
            if (range.offset + progress < range.offset) {
                result.writeError = -27;
                return result;
            }
            // The length of one write has to fit 32 bits: a range of 5 GiB goes out as 4294967295
            // bytes and then 1073741825.
            U32 piece = static_cast<U32>(std::min<U64>(size - progress, 0xFFFFFFFFull));
            auto [status, count] = openFile->writeNativeAt(range.data.data() + progress, range.offset + progress, piece);
            // Counted before the status is looked at, so bytes stored ahead of an error still show
            // in the result.
            if (result.bytesWritten + count < result.bytesWritten) {
                if (!result.writeError) {
                    result.writeError = -27;
                }
            } else {
                result.bytesWritten += count;
            }
            if (status) {
                if (!result.writeError) {
                    result.writeError = status;
                }
                return result;
            }
            // A short count without an error leaves writeError unset; bytesWritten, and done not
            // having run, show that data is left.
            if (count < piece) {
                return result;
            }
            progress += count;
        }
    }
    // Runs with both locks still held, so no write under them comes between the last piece and
    // what done records.
    if (done) {
        done();
    }
    return result;
}

U32 KFile::setLength(S64 len) {
    if (len < 0) {
        return static_cast<U32>(-22);
    }
    // An in-memory file may be up to 4294967295 bytes long; one byte more gives -EFBIG.
    if (openFile->node->type == FsNode::Memory && static_cast<U64>(len) > 0xFFFFFFFFull) {
        return static_cast<U32>(-27);
    }
    std::scoped_lock lock(mutex);
    if (U32 sealed = seals()) {
        S64 current = openFile->length();
        // Setting the length it already has passes under both seals.
        if ((len < current && (sealed & K_F_SEAL_SHRINK)) || (len > current && (sealed & K_F_SEAL_GROW))) {
            return static_cast<U32>(-K_EPERM);
        }
    }
    std::scoped_lock data(openFile->node->identity->mutex);
    if (!openFile->setLength(len)) {
        return static_cast<U32>(-5);
    }
    // The cache follows after the file itself was resized, so a failed resize leaves both at the
    // old length.
    if (std::shared_ptr<MappedFileCache> cache = KSystem::getFileCache(openFile->node->identity)) {
        cache->setLength(static_cast<U64>(len));
    }
    return 0;
}

U32 KFile::allocate(S64 offset, S64 len) {
    std::scoped_lock lock(mutex);
    if ((seals() & K_F_SEAL_GROW) && offset + len > openFile->length()) {
        return static_cast<U32>(-K_EPERM);
    }
    std::scoped_lock data(openFile->node->identity->mutex);
    U32 result = openFile->allocate(offset, len);
    if (result == 0) {
        if (std::shared_ptr<MappedFileCache> cache = KSystem::getFileCache(openFile->node->identity)) {
            // Asked for anew and not computed as offset + len, because allocating inside the file
            // need not lengthen it.
            S64 newLength = openFile->length();
            if (newLength < 0) {
                return static_cast<U32>(-5);
            }
            cache->setLength(static_cast<U64>(newLength));
        }
    }
    return result;
}

std::shared_ptr<MappedFileCache> KFile::getOrCreateMappedFileCache(const BString& name, bool writable) {
    std::shared_ptr<KFile> self = std::static_pointer_cast<KFile>(weak_from_this().lock());
    // Changes made through a writable mapping are stored with writeNativeAt in writeback, so a
    // file that cannot do that gets no cache, and the caller has to handle null.
    if (writable && !openFile->canWriteNativeAt()) {
        return nullptr;
    }
    std::scoped_lock lock(mutex);
    std::scoped_lock data(openFile->node->identity->mutex);
    S64 len = openFile->length();
    return KSystem::getOrCreateFileCache(openFile->node->identity, name, self, len < 0 ? 0 : static_cast<U64>(len),
                                         writable);
}

// Uses the locks that cache creation and writeback hold, so a mapping cannot be added while either
// is under way on this file.
void KFile::retainMappedFileCacheLease(const std::shared_ptr<MappedFileCache>& cache) {
    std::scoped_lock lock(mutex);
    std::scoped_lock data(openFile->node->identity->mutex);
    cache->retainMapping();
}

// Reads the guest's struct flock: 16-bit type and whence, then start, length and pid at 4, 8 and
// 12, or at 4, 12 and 20 in the 64-bit form. No padding follows whence there, since i386 aligns
// 64-bit members to 4 bytes.
KFileLock KFileLock::readFileLock(KThread* thread, U32 address, bool is64) {
    KMemory* memory = thread->memory;
    KFileLock lock;
    lock.type = memory->readw(address);
    lock.whence = memory->readw(address + 2);
    if (is64) {
        lock.start = static_cast<S64>(memory->readq(address + 4));
        lock.len = static_cast<S64>(memory->readq(address + 12));
        lock.pid = memory->readd(address + 20);
    } else {
        // The cast to S32 extends the sign, as a start relative to whence may be negative:
        // 0xFFFFFFF6 becomes -10 and not 4294967286.
        lock.start = static_cast<S32>(memory->readd(address + 4));
        lock.len = static_cast<S32>(memory->readd(address + 8));
        lock.pid = memory->readd(address + 12);
    }
    return lock;
}

// Mirrors the offsets of readFileLock; the two must change together.
void KFileLock::writeFileLock(KThread* thread, U32 address, bool is64) const {
    KMemory* memory = thread->memory;
    memory->writew(address, static_cast<U16>(type));
    memory->writew(address + 2, static_cast<U16>(whence));
    if (is64) {
        memory->writeq(address + 4, static_cast<U64>(start));
        memory->writeq(address + 12, static_cast<U64>(len));
        memory->writed(address + 20, pid);
    } else {
        memory->writed(address + 4, static_cast<U32>(start));
        memory->writed(address + 8, static_cast<U32>(len));
        memory->writed(address + 12, pid);
    }
}
