#ifndef ZEMBREL_KERNEL_KEVENT_H
#define ZEMBREL_KERNEL_KEVENT_H

#include "kernel/kwaitable.h"

// eventfd: a 64-bit counter that writes add to and a read drains.
class KEvent : public KWaitableObject {
public:
    explicit KEvent(U64 initialValue) : KWaitableObject(KTYPE_EVENT, "KEvent::lockCond"), counter(initialValue) {}

    bool isReadReady() override { return counter.load() != 0; }
    bool isWriteReady() override { return counter.load() != ~U64{0}; }
    U32 writeNative(U8* buffer, U32 len) override;
    U32 readNative(U8* buffer, U32 len) override;
    BString selfFd() override { return BString::copy("anon_inode:[event]"); }

private:
    std::atomic<U64> counter;  // changed under lockCond's mutex, read by readiness checks
};

#endif
