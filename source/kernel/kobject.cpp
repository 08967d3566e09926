#include "kernel/kobject.h"

#include "kernel/guesttransfer.h"
#include "kernel/kthread.h"
#include "util/log.h"

U32 KObject::read(KThread* thread, U32 buffer, U32 len) {
    return static_cast<U32>(transferGuestRange(thread->memory, buffer, len, false, [this](U8* ram, U32 n) {
        return static_cast<S32>(readNative(ram, n));
    }));
}

U32 KObject::write(KThread* thread, U32 buffer, U32 len) {
    return static_cast<U32>(transferGuestRange(thread->memory, buffer, len, true, [this](U8* ram, U32 n) {
        return static_cast<S32>(writeNative(ram, n));
    }));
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
