#ifndef ZEMBREL_KERNEL_PROC_BUFFERACCESS_H
#define ZEMBREL_KERNEL_PROC_BUFFERACCESS_H

#include "kernel/proc/plainopennode.h"
#include "util/bstring.h"

// An open generated file: reads and writes work on a text, either the open's own copy or a text
// the caller owns (a thread's comm file). Always ready; the owning KFile serialises its use.
class BufferAccess final : public FsPlainOpenNode {
public:
    BufferAccess(const std::shared_ptr<FsNode>& node, U32 flags, const BString& text);
    BufferAccess(const std::shared_ptr<FsNode>& node, U32 flags, BString* text);

    S64 length() override { return text->length(); }
    bool setLength(S64) override { return false; }
    S64 getFilePointer() override { return position; }
    S64 seek(S64 pos) override;
    bool canMap() override { return false; }
    void setAsync(bool isAsync) override;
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
