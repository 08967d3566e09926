// In-memory files: memfd_create's node and open entry, and the seals.

#include "kernel/memfd.h"

#include <cstring>
#include <new>

#include "io/fsopenflags.h"
#include "kernel/kerrno.h"
#include "kernel/kfile.h"
#include "kernel/kfiledescriptor.h"
#include "kernel/kfilemap.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/kprocess.h"
#include "kernel/ksystem.h"
#include "kernel/kthread.h"
#include "util/log.h"

namespace {

constexpr U64 MAX_FILE_SIZE = U64{1} << 32;  // sizes are 32-bit
constexpr U32 MFD_CLOEXEC = 1;
constexpr U32 MFD_ALLOW_SEALING = 2;
constexpr U32 F_SEAL_SEAL = 1;
constexpr U32 F_SEAL_WRITE = 8;
constexpr U32 O_RDWR = 2;
constexpr S32 K_EBUSY = 16;

U64 nowMs() {
    return KSystem::getSystemTimeAsMicroSeconds() / 1000;
}

}  // namespace

FsMemNode::FsMemNode(U32 id, U32 rdev, const BString& name)
    : FsNode(FsNode::Memory, id, rdev, name, BString(), BString(), false, nullptr) {}

// The path operations below panic: memfd_create builds the open entry itself and does not go
// through open().
U32 FsMemNode::rename(const BString&) {
    kpanic("FsMemNode::rename not supported");
}

bool FsMemNode::remove() {
    kpanic("FsMemNode::remove not supported");
}

FsOpenNode* FsMemNode::open(U32) {
    kpanic("FsMemNode::open not supported");
}

U32 FsMemNode::removeDir() {
    kpanic("FsMemNode::removeDir not supported");
}

// futimens on an in-memory file: the modification time is kept (in milliseconds, as its writes
// keep it); the access time is not kept, as for its reads.
U32 FsMemNode::setTimes(U64, U32, U64 modifiedSeconds, U32 modifiedNanos) {
    // 12 s and 345678901 ns are kept as 12345 ms. openFile is null once the open entry is gone,
    // and there is then nothing to update.
    if (openFile && modifiedNanos != K_UTIME_OMIT) {
        openFile->lastModified = modifiedSeconds * 1000 + modifiedNanos / 1000000;
    }
    return 0;
}

U64 FsMemNode::lastModified() {
    return openFile ? openFile->lastModified : 0;
}

S64 FsMemNode::length() {
    return openFile ? openFile->length() : 0;
}

FsMemOpenNode::FsMemOpenNode(U32 flags, const std::shared_ptr<FsNode>& node)
    : FsPlainOpenNode(node, flags), lastModified(nowMs()) {}

FsMemOpenNode::~FsMemOpenNode() {
    closed = true;
    // The node may be held longer than this entry; with the pointer cleared, its length and time
    // read as 0 instead of reaching freed memory.
    if (auto* memNode = dynamic_cast<FsMemNode*>(node.get())) {
        memNode->openFile = nullptr;
    }
}

// The largest length is 4294967295. Growth fills with zeros, and the position stays put even when
// it ends up past the new end.
bool FsMemOpenNode::setLength(S64 length) {
    if (length < 0 || static_cast<U64>(length) >= MAX_FILE_SIZE) {
        return false;
    }
    lastModified = nowMs();
    data.resize(static_cast<size_t>(length));
    return true;
}

// Takes any position, negative or past the end; readNative and writeNative check it when it is
// used.
S64 FsMemOpenNode::seek(S64 pos) {
    position = pos;
    return pos;
}

U32 FsMemOpenNode::readNative(U8* buffer, U32 len) {
    if (position < 0) {
        return static_cast<U32>(-K_EINVAL);
    }
    // Signed, because the position may lie past the end: with 10 bytes, position 8 and len 5 this
    // reads 2 bytes, while position 20 gives -10 and so reads 0.
    S64 available = static_cast<S64>(data.size()) - position;
    S64 count = available < static_cast<S64>(len) ? available : static_cast<S64>(len);
    if (count < 1) {
        return 0;
    }
    std::memcpy(buffer, data.data() + position, static_cast<size_t>(count));
    position += count;
    return static_cast<U32>(count);
}

U32 FsMemOpenNode::writeNative(U8* buffer, U32 len) {
    if (len == 0) {
        return 0;
    }
    if (position < 0) {
        return static_cast<U32>(-K_EINVAL);
    }
    // Added in 64 bits so the sum cannot wrap: at position 4294967290, 5 bytes still fit and 6
    // give EFBIG.
    U64 end = static_cast<U64>(position) + len;
    if (end >= MAX_FILE_SIZE) {
        return static_cast<U32>(-K_EFBIG);
    }
    // Resizing also zero-fills a gap between the old end and the position. It runs before the time
    // and position change, so running out of memory leaves the file as it was.
    if (data.size() < end) {
        try {
            data.resize(static_cast<size_t>(end));
        } catch (const std::bad_alloc&) {
            return static_cast<U32>(-K_ENOMEM);
        }
    }
    lastModified = nowMs();
    std::memcpy(data.data() + position, buffer, len);
    position = static_cast<S64>(end);
    return len;
}

// Seals can be added but not taken away. F_SEAL_SEAL may come together with others in one call; it
// blocks the calls after that.
S32 FsMemOpenNode::addSeals(U32 newSeals) {
    if (seals & F_SEAL_SEAL) {
        return -K_EPERM;
    }
    seals |= newSeals;
    return 0;
}

S32 syscall_memfd_create(KThread* thread, U32 name, U32 flags) {
    KMemory* memory = thread->memory;
    if (!memory->canRead(name, 1)) {
        return -K_EFAULT;
    }
    auto node = std::make_shared<FsMemNode>(1, 1, memory->readString(name));
    auto openNode = std::make_unique<FsMemOpenNode>(flags, node);
    // The raw pointer stays valid when openNode moves into the KFile, since only ownership moves
    // and not the object.
    node->openFile = openNode.get();
    // Without MFD_ALLOW_SEALING the file starts with F_SEAL_SEAL set, so a later attempt to add
    // seals fails with EPERM.
    if (!(flags & MFD_ALLOW_SEALING)) {
        openNode->addSeals(F_SEAL_SEAL);
    }
    auto file = std::make_shared<KFile>(std::move(openNode));
    return thread->process->allocFileDescriptorHandle(file, O_RDWR, (flags & MFD_CLOEXEC) ? 1 : 0);
}

S32 memfdSeals(const std::shared_ptr<KObject>& object, bool add, U32 seals) {
    // A null object, another kind of object or a file with other backing all end as a null
    // memFile.
    auto* file = dynamic_cast<KFile*>(object.get());
    auto* memFile = file ? dynamic_cast<FsMemOpenNode*>(file->openFile.get()) : nullptr;
    if (!memFile) {
        return -K_EINVAL;
    }
    // Held over both the mapping test and the change of seals, so the two act as one step for
    // others who take this mutex. A file that already has F_SEAL_SEAL skips the mapping test and
    // gets EPERM from addSeals, not EBUSY.
    std::scoped_lock lock(file->mutex);
    // A writable shared mapping could still change the bytes behind the seal.
    if (add && (seals & F_SEAL_WRITE) && !(memFile->seals & F_SEAL_SEAL) && hasWritableSharedMapping(file)) {
        return -K_EBUSY;
    }
    return add ? memFile->addSeals(seals) : static_cast<S32>(memFile->seals);
}
