#include "kernel/khostwait.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "kernel/kthread.h"
#include "util/zembrelcondition.h"

KHostWait::KHostWait() : condition(std::make_shared<ZembrelCondition>(BString::copy("KHostWait::condition"))) {}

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
            thread->endWait(condition);
            return -4;
        }
        if (thread) {
            // Recorded before the look at pending signals and the flag, as every wait does: a
            // sender queues first and then looks for the record, so one sees the other.
            std::unique_lock<std::mutex> lock(condition->mutex);
            bool pending = thread->signalPendingBeforeWait(condition);
            std::scoped_lock sync(thread->waitingCondSync);
            if (pending || thread->interrupted) {
                thread->interrupted = 0;
                thread->endWait(condition);
                return K_WAIT_INTERRUPTED;
            }
        }
        struct pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        int r = poll(fds, wakeFd >= 0 ? 2 : 1, -1);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r >= 0 && wakeFd >= 0 && (fds[1].revents & POLLIN)) {
            U64 value;
            ssize_t ignored = ::read(wakeFd, &value, sizeof(value));
            (void)ignored;
            continue;  // the flags above decide whether this wake-up was meant for the wait
        }
        if (r < 0 || fds[0].revents) {
            // Ready, or a host error the following transfer reports. A signal that came at the
            // same moment is delivered after the call, which completes.
            if (thread) {
                std::scoped_lock lock(condition->mutex);
                std::scoped_lock sync(thread->waitingCondSync);
                thread->endWait(condition);
                thread->interrupted = 0;
            }
            return 0;
        }
    }
}
