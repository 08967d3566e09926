#include "kernel/khostwait.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "kernel/kthread.h"

KHostWait::~KHostWait() {
    if (eventFd >= 0) {
        ::close(eventFd);
    }
}

int KHostWait::descriptor() {
    std::scoped_lock lock(mutex);
    if (eventFd < 0) {
        eventFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }
    return eventFd;
}

void KHostWait::wake() {
    int fd = descriptor();
    if (fd >= 0) {
        U64 one = 1;
        ssize_t ignored = ::write(fd, &one, sizeof(one));
        (void)ignored;
    }
}

S32 KHostWait::waitFor(KThread* thread, int fd, short events) {
    int wakeFd = descriptor();
    while (true) {
        if (thread && (thread->terminating.load() & 1)) {
            return -4;
        }
        if (thread) {
            std::scoped_lock lock(thread->waitingCondSync);
            if (thread->interrupted) {
                thread->interrupted = 0;
                return K_WAIT_INTERRUPTED;
            }
        }
        struct pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        int r = poll(fds, wakeFd >= 0 ? 2 : 1, -1);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 0;
        }
        if (wakeFd >= 0 && (fds[1].revents & POLLIN)) {
            U64 value;
            ssize_t ignored = ::read(wakeFd, &value, sizeof(value));
            (void)ignored;
            continue;  // the flags above decide whether this wake-up was meant for the wait
        }
        if (fds[0].revents) {
            return 0;
        }
    }
}
