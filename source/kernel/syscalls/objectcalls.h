#ifndef ZEMBREL_KERNEL_SYSCALLS_OBJECTCALLS_H
#define ZEMBREL_KERNEL_SYSCALLS_OBJECTCALLS_H

#include "util/types.h"

class KThread;

// The system calls of the kernel objects other than files: sockets, pipes, the wait engine and
// epoll. Each takes the calling thread and the guest arguments and returns a value or a
// negative Linux errno.

// Sockets and pipes (socket.cpp).
S32 syscall_socketcall(KThread* thread, U32 call, U32 arguments);
S32 syscall_pipe2(KThread* thread, U32 address, U32 flags);

// Waits (poll.cpp).
S32 syscall_poll(KThread* thread, U32 fds, U32 count, U32 timeout);
S32 syscall_newselect(KThread* thread, U32 nfds, U32 readfds, U32 writefds, U32 exceptfds, U32 timeout);
S32 syscall_pselect6(KThread* thread, U32 nfds, U32 readfds, U32 writefds, U32 exceptfds, U32 timeout, U32 sigmask,
                     bool time64);
S32 syscall_epoll_create1(KThread* thread, U32 flags);
S32 syscall_epoll_ctl(KThread* thread, S32 epfd, U32 op, S32 fd, U32 event);
S32 syscall_epoll_wait(KThread* thread, S32 epfd, U32 events, S32 maxevents, U32 timeout);

// Event, signal and timer descriptors (descriptors.cpp).
S32 syscall_eventfd2(KThread* thread, U32 initialValue, U32 flags);
S32 syscall_signalfd4(KThread* thread, S32 fd, U32 mask, U32 maskSize, U32 flags);
S32 syscall_timerfd_create(KThread* thread, U32 clock, U32 flags);
S32 syscall_timerfd_settime(KThread* thread, S32 fd, U32 flags, U32 newValue, U32 oldValue);
S32 syscall_timerfd_gettime(KThread* thread, S32 fd, U32 value);

// inotify (descriptors.cpp).
S32 syscall_inotify_init1(KThread* thread, U32 flags);
S32 syscall_inotify_add_watch(KThread* thread, S32 fd, U32 path, U32 mask);
S32 syscall_inotify_rm_watch(KThread* thread, S32 fd, S32 wd);

#endif
