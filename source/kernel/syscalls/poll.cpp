// poll, select and the epoll calls over the one wait engine.

#include <memory>

#include "kernel/kepoll.h"
#include "kernel/kerrno.h"
#include "kernel/kfiledescriptor.h"
#include "kernel/kpoll.h"
#include "kernel/kprocess.h"
#include "kernel/kthread.h"
#include "kernel/syscalls/fileutil.h"
#include "kernel/syscalls/objectcalls.h"

namespace {

// Passes the guest's poll, select and epoll calls on to kpoll, kselect and KEPoll, handing their
// results back unchanged. Both select calls share kselect and differ only in the fixed arguments
// they supply. The epoll calls work in two steps: the descriptor number is resolved to a KEPoll
// object, then that object does the work, and a failed lookup ends the call with its own error.
constexpr U32 K_EPOLL_CLOEXEC = 0x80000;
constexpr U32 FD_CLOEXEC = 1;


}  // namespace

S32 syscall_poll(KThread* thread, U32 fds, U32 count, U32 timeout) {
    return kpoll(thread, fds, count, timeout);
}

S32 syscall_newselect(KThread* thread, U32 nfds, U32 readfds, U32 writefds, U32 exceptfds, U32 timeout) {
    return kselect(thread, nfds, readfds, writefds, exceptfds, timeout, true, 0, false);
}

S32 syscall_pselect6(KThread* thread, U32 nfds, U32 readfds, U32 writefds, U32 exceptfds, U32 timeout, U32 sigmask,
                     bool time64) {
    return kselect(thread, nfds, readfds, writefds, exceptfds, timeout, false, sigmask, time64);
}

S32 syscall_epoll_create1(KThread* thread, U32 flags) {
    // Unknown flag bits are refused before the object exists, so a rejected call uses up no
    // descriptor.
    if (flags & ~K_EPOLL_CLOEXEC) {
        return -K_EINVAL;
    }
    auto epoll = std::make_shared<KEPoll>();
    return thread->process->allocFileDescriptorHandle(epoll, 2, (flags & K_EPOLL_CLOEXEC) ? FD_CLOEXEC : 0);
}

S32 syscall_epoll_ctl(KThread* thread, S32 epfd, U32 op, S32 fd, U32 event) {
    std::shared_ptr<KEPoll> epoll;
    S32 found = lookUpObject(thread, epfd, KTYPE_EPOLL, epoll);
    if (found < 0) {
        return found;
    }
    // An epoll cannot watch itself. Because this follows the lookup, a bad number passed as both
    // arguments reports the lookup's error, not EINVAL.
    if (fd == epfd) {
        return -K_EINVAL;
    }
    return epoll->ctl(thread, op, fd, event);
}

S32 syscall_epoll_wait(KThread* thread, S32 epfd, U32 events, S32 maxevents, U32 timeout) {
    std::shared_ptr<KEPoll> epoll;
    S32 found = lookUpObject(thread, epfd, KTYPE_EPOLL, epoll);
    if (found < 0) {
        return found;
    }
    return epoll->wait(thread, events, maxevents, timeout);
}
