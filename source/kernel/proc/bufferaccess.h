#ifndef ZEMBREL_KERNEL_PROC_BUFFERACCESS_H
#define ZEMBREL_KERNEL_PROC_BUFFERACCESS_H

#include "io/fsopennode.h"
#include "util/bstring.h"

// An open generated file: reads and writes work on a text, either the open's own copy or a text
// the caller owns (a thread's comm file). Always ready; the owning KFile serialises its use.
class BufferAccess final : public FsOpenNode {
public:
    BufferAccess(const std::shared_ptr<FsNode>& node, U32 flags, const BString& text);
    BufferAccess(const std::shared_ptr<FsNode>& node, U32 flags, BString* text);

    S64 length() override { return text->length(); }
    bool setLength(S64) override { return false; }
    S64 getFilePointer() override { return position; }
    S64 seek(S64 pos) override;
    U32 map(KThread*, U32, U32, S32, S32, U64) override { return 0; }
    bool canMap() override { return false; }
    U32 ioctl(KThread*, U32) override { return static_cast<U32>(-19); }
    void setAsync(bool isAsync) override;
    bool isAsync() override { return false; }
    void waitForEvents(const std::shared_ptr<ZembrelCondition>&, U32) override {}
    bool isWriteReady() override { return (flags & 3) != 0; }
    bool isReadReady() override { return (flags & 3) != 1; }
    U32 readNative(U8* buffer, U32 count) override;
    U32 writeNative(U8* buffer, U32 count) override;
    void close() override {}
    void reopen() override { position = 0; }
    bool isOpen() override { return true; }

private:
    BString ownText;
    BString* text;
    S32 position = 0;
};

#endif
