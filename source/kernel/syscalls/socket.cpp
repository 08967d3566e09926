// socketcall and the pipe calls; the direct socket numbers call the backends of ksocket.h.

#include "kernel/kerrno.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/ksocket.h"
#include "kernel/kthread.h"
#include "kernel/syscalls/objectcalls.h"

// Unpacks the single socketcall entry into the separate socket backends. The call number selects
// how many 32-bit words to read from the guest's argument block; they are copied into a local
// array before the switch hands them to a backend. Range and readability are checked first, so no
// backend runs on a bad block.
S32 syscall_socketcall(KThread* thread, U32 call, U32 arguments) {
    // Indexed by call number; slot 0 is a filler, as call 0 is refused. Call 11 has 6 arguments,
    // so 24 bytes must be readable.
    static constexpr U8 ARGUMENT_COUNTS[21] = {0, 3, 3, 3, 2, 3, 3, 3, 4, 4, 4, 6, 6, 2, 5, 5, 3, 3, 4, 5, 4};
    // Linux answers EINVAL for a number it does not know.
    if (call < 1 || call > 20) {
        return -K_EINVAL;
    }
    KMemory* memory = thread->memory;
    if (!memory->canRead(arguments, ARGUMENT_COUNTS[call] * 4u)) {
        return -K_EFAULT;
    }
    // Six slots fit the largest count in the table.
    U32 a[6] = {};
    for (U32 i = 0; i < ARGUMENT_COUNTS[call]; i++) {
        a[i] = memory->readd(arguments + 4 * i);
    }
    S32 fd = static_cast<S32>(a[0]);
    U32 result;
    switch (call) {
    case 1: result = ksocket(a[0], a[1], a[2]); break;
    case 2: result = kbind(thread, fd, a[1], a[2]); break;
    case 3: result = kconnect(thread, fd, a[1], a[2]); break;
    case 4: result = klisten(thread, fd, a[1]); break;
    // Plain accept carries no flags, so it passes 0 where call 18 passes its fourth argument.
    case 5: result = kaccept(thread, fd, a[1], a[2], 0); break;
    case 6: result = kgetsockname(thread, fd, a[1], a[2]); break;
    case 7: result = kgetpeername(thread, fd, a[1], a[2]); break;
    case 8: result = ksocketpair(thread, a[0], a[1], a[2], a[3], 0); break;
    case 9: result = ksend(thread, fd, a[1], a[2], a[3]); break;
    case 10: result = krecv(thread, fd, a[1], a[2], a[3]); break;
    case 11: result = ksendto(thread, fd, a[1], a[2], a[3], a[4], a[5]); break;
    case 12: result = krecvfrom(thread, fd, a[1], a[2], a[3], a[4], a[5]); break;
    case 13: result = kshutdown(thread, fd, a[1]); break;
    case 14: result = ksetsockopt(thread, fd, a[1], a[2], a[3], a[4]); break;
    case 15: result = kgetsockopt(thread, fd, a[1], a[2], a[3], a[4]); break;
    case 16: result = ksendmsg(thread, fd, a[1], a[2]); break;
    case 17: result = krecvmsg(thread, fd, a[1], a[2]); break;
    case 18: result = kaccept(thread, fd, a[1], a[2], a[3]); break;
    case 20: result = ksendmmsg(thread, fd, a[1], a[2], a[3]); break;
    // Only 19 gets here, after its five words were read, so an unreadable block gives EFAULT
    // rather than ENOSYS.
    default: return -K_ENOSYS;  // recvmmsg
    }
    // The cast restores the sign of an error: 0xFFFFFFFF becomes -1.
    return static_cast<S32>(result);
}

S32 syscall_pipe2(KThread* thread, U32 address, U32 flags) {
    return static_cast<S32>(kpipe(thread, address, flags));
}
