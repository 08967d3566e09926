#include "kernel/proc/bufferaccess.h"

#include <cstring>

#include "util/log.h"

BufferAccess::BufferAccess(const std::shared_ptr<FsNode>& node, U32 flags, const BString& text)
    : FsPlainOpenNode(node, flags), ownText(text), text(&ownText) {}

BufferAccess::BufferAccess(const std::shared_ptr<FsNode>& node, U32 flags, BString* text)
    : FsPlainOpenNode(node, flags), text(text) {}

// A negative position is taken as the start: the position never leaves the text.
S64 BufferAccess::seek(S64 pos) {
    S64 length = text->length();
    position = static_cast<S32>(pos < 0 ? 0 : (pos > length ? length : pos));
    return position;
}

void BufferAccess::setAsync(bool isAsync) {
    if (isAsync) {
        kwarn("BufferAccess::setAsync not implemented");
    }
}

U32 BufferAccess::readNative(U8* buffer, U32 count) {
    S32 length = text->length();
    if (position >= length) {
        return 0;
    }
    U32 left = static_cast<U32>(length - position);
    if (count > left) {
        count = left;
    }
    std::memcpy(buffer, text->c_str() + position, count);
    position += static_cast<S32>(count);
    return count;
}

// Writes replace everything from the position on, as the generated files always did.
U32 BufferAccess::writeNative(U8* buffer, U32 count) {
    BString kept = position > 0 ? text->substr(0, position) : BString();
    kept.append(reinterpret_cast<const char*>(buffer), static_cast<int>(count));
    *text = kept;
    position += static_cast<S32>(count);
    return count;
}
