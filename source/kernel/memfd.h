#ifndef ZEMBREL_KERNEL_MEMFD_H
#define ZEMBREL_KERNEL_MEMFD_H

#include <memory>
#include <vector>

#include "io/fsnode.h"
#include "kernel/proc/plainopennode.h"
#include "util/types.h"

class FsMemOpenNode;
class KObject;
class KThread;

// The node of an in-memory file: outside the guest tree, named by the guest's memfd name.
class FsMemNode final : public FsNode {
public:
    FsMemNode(U32 id, U32 rdev, const BString& name);

    U32 rename(const BString&) override;
    bool remove() override;
    U64 lastModified() override;
    S64 length() override;
    FsOpenNode* open(U32) override;
    U32 getType(bool) override { return 8; }
    U32 getMode() override { return (getType(false) << 12) | 0600; }
    U32 removeDir() override;
    U32 setTimes(U64, U32, U64, U32) override;

    // Set right after both are made; the entry holds the node, so the node outlives it.
    FsMemOpenNode* openFile = nullptr;
};

// The open entry of an in-memory file: it holds the bytes. KFile serialises every operation.
class FsMemOpenNode final : public FsPlainOpenNode {
public:
    FsMemOpenNode(U32 flags, const std::shared_ptr<FsNode>& node);
    ~FsMemOpenNode() override;

    S64 length() override { return static_cast<S64>(data.size()); }
    bool canBePolled() override { return false; }
    bool setLength(S64 length) override;
    S64 getFilePointer() override { return static_cast<S64>(position); }
    S64 seek(S64 pos) override;
    bool canMap() override { return true; }
    U32 readNative(U8* buffer, U32 len) override;
    U32 writeNative(U8* buffer, U32 len) override;
    void close() override { closed = true; }
    void reopen() override { closed = false; }
    bool isOpen() override { return !closed; }

    // 0, or -1 (EPERM) once F_SEAL_SEAL is set.
    S32 addSeals(U32 newSeals);

    U32 seals = 0;
    std::vector<U8> data;
    S64 position = 0;
    bool closed = false;
    U64 lastModified;  // milliseconds since 1970
};

// memfd_create (356): a read-write descriptor on a new in-memory file.
S32 syscall_memfd_create(KThread* thread, U32 name, U32 flags);
// F_ADD_SEALS (add) and F_GET_SEALS for a descriptor's object; -22 when it is no in-memory file.
S32 memfdSeals(const std::shared_ptr<KObject>& object, bool add, U32 seals);

#endif
