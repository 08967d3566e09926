#ifndef ZEMBREL_KERNEL_DEVS_DEVTTY_H
#define ZEMBREL_KERNEL_DEVS_DEVTTY_H

#include <atomic>
#include <functional>

#include "kernel/devs/fsvirtualopennode.h"
#include "kernel/kerrno.h"
#include "kernel/ksystem.h"
#include "util/bstring.h"

class KMemory;

// /dev/tty, /dev/tty0, /dev/tty2: console output to the host, input from the protocol channel.
// The terminal settings belong to one open, not to the device.
class DevTTY : public FsVirtualOpenNode {
public:
    using FsVirtualOpenNode::FsVirtualOpenNode;

    U32 ioctl(KThread* thread, U32 request) override;
    // A terminal has no position: lseek and pread fail as on Linux, so callers see it as a stream.
    S64 seek(S64) override { return -K_ESPIPE; }
    U32 readNative(U8* buffer, U32 len) override;
    U32 writeNative(U8* buffer, U32 len) override;

    void readTermios(KMemory* memory, U32 address);
    void writeTermios(KMemory* memory, U32 address);

    U32 c_iflag = 0, c_oflag = 0, c_cflag = 0, c_lflag = 0;
    U8 c_line = 0;
    U8 c_cc[19] = {};
    U32 keyboardMode = 3;  // K_UNICODE
    U8 vtMode = 0, vtWaitv = 0;
    U16 vtRelsig = 0, vtAcqsig = 0;
    bool graphicsMode = false;

    // The active virtual terminal; set by VT_ACTIVATE.
    inline static std::atomic<U32> activeTTY{0};
    // Host descriptors of the protocol channel, decided by the first terminal read or write.
    inline static std::atomic<S32> protocolInputFd{-1};
    inline static std::atomic<S32> protocolOutputFd{-1};
    inline static std::atomic<bool> protocolEnvironmentChecked{false};
    // Start-up switches, which live with the kernel's others: "-ttyPrepend", and a watcher that
    // sees every console write. Set before guest threads run; these names stay for their users.
    inline static bool& ttyPrepend = KSystem::ttyPrepend;
    inline static std::function<void(const BString&)>& watchTTY = KSystem::watchTTY;
    // Host descriptors console output goes to; tests point them at pipes.
    inline static int hostStdout = 1;
    inline static int hostStderr = 2;
    inline static int hostStdin = 0;
};

FsOpenNode* openDevTTY(const std::shared_ptr<FsNode>& node, U32 flags, U32 data);

#endif
