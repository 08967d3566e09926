#include "kernel/devs/devsimple.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "kernel/syscalls/kernelcalls.h"
#include "util/log.h"

U32 DevZero::readNative(U8* buffer, U32 len) {
    memset(buffer, 0, len);
    return len;
}

U32 DevZero::map(KThread* thread, U32 address, U32 len, S32 prot, S32 flags, U64 off) {
    if (prot & 2) {
        kwarn("DevZero::map with PROT_WRITE not implemented, this will probably cause a problem");
    }
    return (U32)syscall_mmap(thread, address, len, (U32)prot, (U32)flags, -1, off);
}

U32 DevURandom::readNative(U8* buffer, U32 len) {
    // A seeded twister would let a guest that sees some output predict the rest; guests use
    // these devices for keys, so every byte comes from the host generator.
    U32 done = 0;
    while (done < len) {
        ssize_t n = getrandom(buffer + done, len - done, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            kpanic_fmt("DevURandom: the host random generator failed: %s", strerror(errno));
        }
        done += (U32)n;
    }
    return len;
}

FsOpenNode* openDevNull(const std::shared_ptr<FsNode>& node, U32 flags, U32) {
    return new DevNull(node, flags);
}

FsOpenNode* openDevZero(const std::shared_ptr<FsNode>& node, U32 flags, U32) {
    return new DevZero(node, flags);
}

FsOpenNode* openDevURandom(const std::shared_ptr<FsNode>& node, U32 flags, U32) {
    return new DevURandom(node, flags);
}
