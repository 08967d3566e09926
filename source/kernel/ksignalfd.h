#ifndef ZEMBREL_KERNEL_KSIGNALFD_H
#define ZEMBREL_KERNEL_KSIGNALFD_H

#include "kernel/kwaitable.h"

// signalfd: reads the pending signals of its mask as 128-byte signalfd_siginfo records.
class KSignal : public KWaitableObject {
public:
    KSignal() : KWaitableObject(KTYPE_SIGNAL, "KSignal::lockCond") {}
    // A new descriptor object that signalQueued reaches.
    static std::shared_ptr<KSignal> create();

    bool isReadReady() override;
    bool isWriteReady() override { return false; }
    U32 writeNative(U8*, U32) override { return static_cast<U32>(-22); }
    U32 readNative(U8* buffer, U32 len) override;
    BString selfFd() override { return BString::copy("anon_inode:[signal]"); }

    // Wakes readers and pollers of every signal descriptor whose mask holds the signal; for
    // the code that queues a blocked signal.
    static void signalQueued(U32 signal);

    std::atomic<U64> mask{0};
};

#endif
