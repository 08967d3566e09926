#include "kernel/kobject.h"

#include "kernel/kmemory/kmemory.h"
#include "kernel/kthread.h"
#include "util/log.h"

namespace {

// Moves a guest range piece by piece through a host transfer; stops at an error or a short piece.
template <typename Transfer> U32 transferGuestRange(KThread* thread, U32 buffer, U32 len, bool guestIsSource,
                                                    Transfer&& transfer) {
    S32 total = 0;
    if (!len) {
        return 0;
    }
    thread->memory->performOnMemory(buffer, len, guestIsSource, [&](U8* ram, U32 pieceLength) {
        S32 count = static_cast<S32>(transfer(ram, pieceLength));
        if (count < 0) {
            total = count;
            return false;
        }
        total += count;
        return static_cast<U32>(count) == pieceLength;
    });
    return static_cast<U32>(total);
}

}  // namespace

U32 KObject::read(KThread* thread, U32 buffer, U32 len) {
    return transferGuestRange(thread, buffer, len, false,
                              [this](U8* ram, U32 n) { return readNative(ram, n); });
}

U32 KObject::write(KThread* thread, U32 buffer, U32 len) {
    return transferGuestRange(thread, buffer, len, true,
                              [this](U8* ram, U32 n) { return writeNative(ram, n); });
}

U32 KObject::writev(KThread* thread, U32 iov, S32 iovcnt) {
    S32 total = 0;
    for (S32 i = 0; i < iovcnt; i++) {
        U32 base = thread->memory->readd(iov + static_cast<U32>(i) * 8);
        U32 len = thread->memory->readd(iov + static_cast<U32>(i) * 8 + 4);
        S32 result = static_cast<S32>(write(thread, base, len));
        if (result < 0) {
            if (i > 0) {
                kwarn("writev partial fail: TODO file pointer should not change");
            }
            return static_cast<U32>(result);
        }
        total += result;
    }
    return static_cast<U32>(total);
}
