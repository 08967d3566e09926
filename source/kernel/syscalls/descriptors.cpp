// eventfd2, signalfd4, the timerfd and the inotify calls: descriptors for the small waitable
// objects.

#include <memory>

#include "kernel/kerrno.h"
#include "kernel/kevent.h"
#include "kernel/kfiledescriptor.h"
#include "kernel/kinotify.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/kprocess.h"
#include "kernel/ksignalfd.h"
#include "kernel/ksystem.h"
#include "kernel/kthread.h"
#include "kernel/ktimerfd.h"
#include "kernel/syscalls/fileutil.h"
#include "kernel/syscalls/kernelcalls.h"
#include "kernel/syscalls/objectcalls.h"
#include "util/log.h"

namespace {

constexpr U32 K_TFD_TIMER_ABSTIME = 1;
constexpr U32 ACCESS_READ_ONLY = 0;
constexpr U32 ACCESS_READ_WRITE = 2;
constexpr U32 FD_CLOEXEC = 1;
// Signal n is bit n - 1, so SIGKILL (9) is 0x100 and SIGSTOP (19) is 0x40000, 0x40100 together.
constexpr U64 UNBLOCKABLE = (U64{1} << (K_SIGKILL - 1)) | (U64{1} << (K_SIGSTOP - 1));

// O_NONBLOCK goes to two places that must agree: the object's blocking state, and the descriptor's
// access flags, which F_GETFL reports. O_CLOEXEC belongs to the descriptor alone.
S32 allocate(KThread* thread, const std::shared_ptr<KObject>& object, U32 access, U32 flags) {
    object->setBlocking(!(flags & K_O_NONBLOCK));
    return thread->process->allocFileDescriptorHandle(object, access | (flags & K_O_NONBLOCK),
                                                      (flags & K_O_CLOEXEC) ? FD_CLOEXEC : 0);
}

// An i386 itimerspec: interval then value.
S32 writeItimerspec(KMemory* memory, U32 address, U64 interval, U64 value) {
    // Both 8-byte halves are checked before either is written, so a bad address leaves no
    // half-filled structure behind.
    if (!memory->canWrite(address, 16)) {
        return -K_EFAULT;
    }
    writeTimespec(memory, address, interval, false);
    writeTimespec(memory, address + 8, value, false);
    return 0;
}

}  // namespace

S32 syscall_eventfd2(KThread* thread, U32 initialValue, U32 flags) {
    if (flags & ~(K_O_CLOEXEC | K_O_NONBLOCK)) {
        kwarn_fmt("syscall_eventfd2 unhandled flags=%X", flags & ~(K_O_CLOEXEC | K_O_NONBLOCK));
    }
    return allocate(thread, std::make_shared<KEvent>(initialValue), ACCESS_READ_WRITE, flags);
}

S32 syscall_signalfd4(KThread* thread, S32 fd, U32 mask, U32 maskSize, U32 flags) {
    // Linux takes an 8-byte set only; a 4-byte one is read as the old form.
    if (maskSize != 4 && maskSize != 8) {
        return -K_EINVAL;
    }
    if (!thread->memory->canRead(mask, maskSize)) {
        return -K_EFAULT;
    }
    // A 4-byte set is zero-extended, which leaves signals 33 to 64 out of the mask.
    U64 signals = maskSize == 8 ? thread->memory->readq(mask) : thread->memory->readd(mask);
    // A guest that asks for SIGKILL or SIGSTOP gets no error; the two bits are just dropped.
    signals &= ~UNBLOCKABLE;
    // A non-negative fd names an existing signal descriptor: its mask is replaced, not added to,
    // and the same fd comes back. The flags count only when a new one is made.
    if (fd >= 0) {
        std::shared_ptr<KSignal> existing;
        if (S32 found = lookUpObject(thread, fd, KTYPE_SIGNAL, existing)) {
            return found;
        }
        existing->mask = signals;
        return fd;
    }
    std::shared_ptr<KSignal> created = KSignal::create();
    created->mask = signals;
    return allocate(thread, created, ACCESS_READ_ONLY, flags);
}

S32 syscall_timerfd_create(KThread* thread, U32 clock, U32 flags) {
    // The clock is read only to learn whether it exists; the time itself is dropped.
    U64 ignored;
    // Dynamic CPU clocks (negative ids) have no timer descriptors.
    if (static_cast<S32>(clock) < 0 || !KSystem::readClock(thread, clock, ignored)) {
        return -K_EINVAL;
    }
    return allocate(thread, std::make_shared<KTimer>(clock), ACCESS_READ_ONLY, flags);
}

S32 syscall_timerfd_settime(KThread* thread, S32 fd, U32 flags, U32 newValue, U32 oldValue) {
    std::shared_ptr<KTimer> timer;
    if (S32 found = lookUpObject(thread, fd, KTYPE_TIMER, timer)) {
        return found;
    }
    U64 interval;
    U64 value;
    // Both new times are read before the old ones are written, so oldValue may be the same address
    // as newValue. The timer is set last: any earlier error leaves it running as it was.
    S32 result = readTimespec(thread->memory, newValue, false, interval);
    if (result >= 0) {
        result = readTimespec(thread->memory, newValue + 8, false, value);
    }
    if (result < 0) {
        return result;
    }
    if (oldValue) {
        U64 oldInterval;
        U64 oldExpiry;
        timer->getTimes(oldInterval, oldExpiry);
        U64 now = KSystem::getSystemTimeAsMicroSeconds();
        // The timer keeps an expiry time, the guest wants the time left: expiry 5000000 at now
        // 4000000 gives 1000000. An expiry already passed gives 1 microsecond, because 0 would
        // read as disarmed.
        S32 written = writeItimerspec(thread->memory, oldValue, oldInterval,
                                      oldExpiry > now ? oldExpiry - now : (oldExpiry ? 1 : 0));
        if (written < 0) {
            return written;
        }
    }
    // An expiry of 0 means disarmed, and a zero value from the guest leaves it so.
    U64 expiry = 0;
    if (value) {
        U64 wallNow = KSystem::getSystemTimeAsMicroSeconds();
        U64 clockNow = wallNow;
        // An absolute time on the timer's clock (mostly the monotonic one) becomes the same
        // distance from now on the wall clock; a past one expires at once.
        if ((flags & K_TFD_TIMER_ABSTIME) && KSystem::readClock(thread, timer->clock, clockNow)) {
            // With the timer's clock at 10 s and the wall clock at 1000 s, a value of 12 s expires
            // at 1002 s. A value of 10 s or less gives a moment just past, not 0, which would
            // disarm the timer.
            expiry = value > clockNow ? wallNow + (value - clockNow) : wallNow - 1;
        } else {
            expiry = value + wallNow;
        }
    }
    timer->setTimes(interval, expiry);
    return 0;
}

S32 syscall_timerfd_gettime(KThread* thread, S32 fd, U32 value) {
    std::shared_ptr<KTimer> timer;
    if (S32 found = lookUpObject(thread, fd, KTYPE_TIMER, timer)) {
        return found;
    }
    U64 interval;
    U64 expiry;
    timer->getTimes(interval, expiry);
    U64 now = KSystem::getSystemTimeAsMicroSeconds();
    // The same conversion as for the old value in settime, so both calls report a timer alike.
    return writeItimerspec(thread->memory, value, interval, expiry > now ? expiry - now : (expiry ? 1 : 0));
}

S32 syscall_inotify_init1(KThread* thread, U32 flags) {
    return KInotifyObject::create(thread, flags);
}

S32 syscall_inotify_add_watch(KThread* thread, S32 fd, U32 path, U32 mask) {
    // The guest's path pointer is turned into text here, before addWatch looks at fd.
    return KInotifyObject::addWatch(thread, fd, readGuestPath(thread, path), mask);
}

S32 syscall_inotify_rm_watch(KThread* thread, S32 fd, S32 wd) {
    return KInotifyObject::removeWatch(thread, fd, wd);
}
