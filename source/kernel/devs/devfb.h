#ifndef ZEMBREL_KERNEL_DEVS_DEVFB_H
#define ZEMBREL_KERNEL_DEVS_DEVFB_H

#include "kernel/devs/fsvirtualopennode.h"

// /dev/fb0: a 32-bit frame buffer the guest maps at a fixed address or reads and writes; the
// main loop presents it in a host window.
class DevFB : public FsVirtualOpenNode {
public:
    DevFB(const std::shared_ptr<FsNode>& node, U32 flags);

    S64 length() override;
    bool setLength(S64) override { return false; }
    S64 getFilePointer() override { return filePointer; }
    S64 seek(S64 position) override;
    U32 readNative(U8* buffer, U32 len) override;
    U32 writeNative(U8* buffer, U32 len) override;
    U32 ioctl(KThread* thread, U32 request) override;
    U32 map(KThread* thread, U32 address, U32 len, S32 prot, S32 flags, U64 off) override;
    bool canMap() override { return true; }

private:
    U32 putScreenInfo(KThread* thread);

    U64 filePointer = 0;  // used by the one thread that calls through this open
};

FsOpenNode* openDevFB(const std::shared_ptr<FsNode>& node, U32 flags, U32 data);
// Presents the buffer; true when it did. The main loop calls it once per pass.
bool flipFB();
// The mode's depth, for the /sys files.
U32 fbGetBpp();

#endif
