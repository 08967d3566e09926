/*
 * Serves as the guest's console terminal: ioctl answers terminal, keyboard and virtual-terminal
 * requests from the open node's own fields, writes go to a host descriptor, and reads come from
 * host standard input when the protocol channel is on. The first read or write settles for the
 * whole emulator whether that channel exists, by looking for ZEMBREL_PROTOCOL_STDIO in the host
 * environment. Without it both protocol descriptors stay -1, which a read takes as end of input
 * and a write as plain console output.
 */
#include "kernel/devs/devtty.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "emulation/cpu/common/cpu.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/kprocess.h"
#include "kernel/ksystem.h"
#include "kernel/kthread.h"
#include "util/log.h"

namespace {

// Per host thread, so the "TTY:" prefix is decided per guest thread.
thread_local bool atLineStart = true;

// The register's number in x86 encoding order (EAX, ECX, EDX), used as an index into cpu->reg.
constexpr U32 EDX = 2;

// Gives an empty name when there is no running guest thread or it has no process, so callers can
// build a prefix or search the name without a null check.
BString runningProcessName() {
    KThread* thread = KThread::runningThread;
    return thread && thread->process ? thread->process->name : BString();
}

void checkProtocolEnvironment() {
    if (!DevTTY::protocolEnvironmentChecked.exchange(true)) {
        if (getenv("ZEMBREL_PROTOCOL_STDIO")) {
            DevTTY::protocolInputFd = DevTTY::hostStdin;
            DevTTY::protocolOutputFd = DevTTY::hostStdout;
        }
    }
}

} // namespace

// The guest layout takes 36 bytes: four 32-bit flag words at 0 to 12, c_line at 16 and 19 control
// characters at 17 to 35. writeTermios must use the same offsets, or a TCGETS followed by a TCSETS
// would alter the settings.
void DevTTY::readTermios(KMemory* memory, U32 address) {
    c_iflag = memory->readd(address);
    c_oflag = memory->readd(address + 4);
    c_cflag = memory->readd(address + 8);
    c_lflag = memory->readd(address + 12);
    c_line = memory->readb(address + 16);
    for (U32 i = 0; i < 19; i++) {
        c_cc[i] = memory->readb(address + 17 + i);
    }
}

void DevTTY::writeTermios(KMemory* memory, U32 address) {
    memory->writed(address, c_iflag);
    memory->writed(address + 4, c_oflag);
    memory->writed(address + 8, c_cflag);
    memory->writed(address + 12, c_lflag);
    memory->writeb(address + 16, c_line);
    for (U32 i = 0; i < 19; i++) {
        memory->writeb(address + 17 + i, c_cc[i]);
    }
}

U32 DevTTY::ioctl(KThread* thread, U32 request) {
    KMemory* memory = thread->memory;
    // Some requests take the argument as a plain value, others as a guest address to read or fill.
    U32 arg = thread->cpu->reg[EDX];
    switch (request) {
    case 0x4B32:  // KDSETLED
        return 0;
    case 0x4B3A:  // KDSETMODE
        graphicsMode = arg == 1;
        return 0;
    case 0x4B44:  // KDGKBMODE
        memory->writed(arg, keyboardMode);
        return 0;
    case 0x4B45:  // KDSKBMODE
        keyboardMode = arg;
        return 0;
    case 0x4B46: {  // KDGKBENT
        U8 table = memory->readb(arg);
        U8 index = memory->readb(arg + 1);
        // No key map is consulted: index 97 ('a') gives 65 ('A') in table 1 and stays 97 in other
        // tables.
        memory->writew(arg + 2, table == 1 ? (U16)toupper(index) : index);
        return 0;
    }
    case 0x5401:  // TCGETS
        writeTermios(memory, arg);
        return 0;
    // The three variants act alike because this class keeps no queue of its own to drain or flush.
    case 0x5402:  // TCSETS
    case 0x5403:  // TCSETSW
    case 0x5404:  // TCSETSF
        readTermios(memory, arg);
        return 0;
    case 0x540F:  // TIOCGPGRP: the terminal's foreground group, which is the caller's own
        memory->writed(arg, thread->process->processGroup);
        return 0;
    case 0x5410:  // TIOCSPGRP: one terminal, one foreground group
        return 0;
    case 0x5429:  // TIOCGSID
        memory->writed(arg, thread->process->sessionId);
        return 0;
    case 0x5600:  // VT_OPENQRY
        memory->writed(arg, 2);
        return 0;
    case 0x5601:  // VT_GETMODE
        memory->writeb(arg, vtMode);
        memory->writeb(arg + 1, vtWaitv);
        memory->writew(arg + 2, vtRelsig);
        memory->writew(arg + 4, vtAcqsig);
        memory->writew(arg + 6, 0);
        return 0;
    case 0x5602:  // VT_SETMODE
        vtMode = memory->readb(arg);
        vtWaitv = memory->readb(arg + 1);
        vtRelsig = memory->readw(arg + 2);
        vtAcqsig = memory->readw(arg + 4);
        return 0;
    case 0x5603:  // VT_GETSTATE
        memory->writew(arg, 0);
        memory->writew(arg + 2, 0);
        memory->writew(arg + 4, 1);
        return 0;
    case 0x5605:  // VT_RELDISP
        return 0;
    case 0x5606:  // VT_ACTIVATE
        activeTTY = arg;
        return 0;
    case 0x5607:  // VT_WAITACTIVE
        // VT_ACTIVATE takes effect at once, so there is nothing to wait for when arg is the
        // terminal it named.
        if (arg != activeTTY) {
            kpanic("VT_WAITACTIVE not fully implemented");
        }
        return 0;
    case 0x5608:  // VT_DISALLOCATE
        return 0;
    default:
        return static_cast<U32>(-K_ENOTTY);  // as Linux answers a request no terminal knows
    }
}

U32 DevTTY::writeNative(U8* buffer, U32 len) {
    BString text = BString::copy((const char*)buffer, (int)len);
    // Text holding one of these Wine messages is dropped before the log, the watcher and the host
    // see it. The full length is returned, so the guest takes the write as done.
    if (text.contains("winemenubuilder") || text.contains("WS_getaddrinfo Failed to resolve your host name IP") ||
        text.contains("winebus")) {
        return len;
    }
    if (KSystem::logFile.isOpen()) {
        KSystem::logFile.write(buffer, len);
    }
    if (watchTTY) {
        watchTTY(text);
    }
    if (ttyPrepend) {
        // A line built from several writes gets one prefix: "ab" and then "c\n" print it before
        // "ab", and the newline arms the next one.
        if (atLineStart) {
            BString prefix = BString::copy("TTY:") + runningProcessName() + ":";
            (void)!::write(hostStdout, prefix.c_str(), (size_t)prefix.length());
            atLineStart = false;
        }
        if (len && buffer[len - 1] == '\n') {
            atLineStart = true;
        }
    }
    checkProtocolEnvironment();
    int fd;
    if (protocolOutputFd < 0) {
        fd = hostStdout;
    } else {
        // With the channel on, standard output belongs to the protocol, so text from other
        // processes goes to standard error and stays out of the stream.
        fd = runningProcessName().contains("vorl.exe") ? (int)protocolOutputFd : hostStderr;
    }
    ssize_t written = ::write(fd, buffer, len);
    // A failed host write counts as complete, so the guest sees no error; a short count is passed
    // on.
    return written < 0 ? len : (U32)written;
}

U32 DevTTY::readNative(U8* buffer, U32 len) {
    if (!protocolEnvironmentChecked.exchange(true)) {
        if (getenv("ZEMBREL_PROTOCOL_STDIO")) {
            protocolInputFd = hostStdin;
            protocolOutputFd = hostStdout;
            ssize_t n = ::read(hostStdin, buffer, len);
            return n < 0 ? 0 : (U32)n;
        }
    }
    if (protocolInputFd < 0) {
        // The guest reads 0 as end of file, so it does not block on input that cannot come.
        return 0;
    }
    ssize_t n = ::read(protocolInputFd, buffer, len);
    return n < 0 ? 0 : (U32)n;
}

FsOpenNode* openDevTTY(const std::shared_ptr<FsNode>& node, U32 flags, U32) {
    return new DevTTY(node, flags);
}
