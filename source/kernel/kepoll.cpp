// The epoll object and its wait, over the one wait engine.

#include "kernel/kepoll.h"

#include <algorithm>
#include <vector>

#include "kernel/kerrno.h"
#include "kernel/kfile.h"
#include "kernel/kfiledescriptor.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/kpoll.h"
#include "kernel/kprocess.h"
#include "kernel/ksystem.h"
#include "kernel/kthread.h"
#include "util/log.h"

namespace {

constexpr U32 EPOLL_CTL_ADD = 1;
constexpr U32 EPOLL_CTL_DEL = 2;
constexpr U32 EPOLL_CTL_MOD = 3;
constexpr U32 EPOLLONESHOT = 1u << 30;
constexpr U32 EPOLLET = 1u << 31;
// The events a report can carry.
constexpr U32 REPORTABLE = K_POLLIN | K_POLLPRI | K_POLLOUT | K_POLLERR | K_POLLHUP;
// Linux allows this many levels of epoll sets inside epoll sets.
constexpr int MAX_NESTING = 5;
constexpr U32 UNBOUNDED_TIMEOUT = 0xF0000000;

}  // namespace

S32 KEPoll::ctl(KThread* thread, U32 op, S32 fd, U32 address) {
    std::shared_ptr<KFileDescriptor> descriptor = thread->process->getFileDescriptor(fd);
    if (!descriptor) {
        return -K_EBADF;
    }
    KObject* target = descriptor->kobject.get();
    if (target->type == KTYPE_FILE && !static_cast<KFile*>(target)->canBePolled()) {
        return -K_EPERM;
    }
    if (target == this) {
        return -K_EINVAL;
    }
    // Checked before this set's lock: no two sets' locks are ever held together.
    if (op == EPOLL_CTL_ADD && target->type == KTYPE_EPOLL && static_cast<KEPoll*>(target)->contains(this, 0)) {
        return -K_ELOOP;
    }
    std::scoped_lock lock(mutex);
    auto* slot = registrations.get_slot(static_cast<U32>(fd));
    switch (op) {
    case EPOLL_CTL_ADD: {
        if (slot) {
            return -K_EEXIST;
        }
        if (!thread->memory->canRead(address, 12)) {
            return -K_EFAULT;
        }
        auto data = std::make_shared<Data>();
        data->fd = fd;
        data->events = thread->memory->readd(address);
        data->data = thread->memory->readq(address + 4);
        data->object = descriptor->kobject;
        registrations.set(static_cast<U32>(fd), data);
        return 0;
    }
    case EPOLL_CTL_DEL:
        if (!slot) {
            return -K_ENOENT;
        }
        registrations.remove(static_cast<U32>(fd));
        return 0;
    case EPOLL_CTL_MOD:
        if (!slot) {
            return -K_ENOENT;
        }
        if (!thread->memory->canRead(address, 12)) {
            return -K_EFAULT;
        }
        // A change arms the registration anew: a state already reported counts as new.
        slot->value->events = thread->memory->readd(address);
        slot->value->data = thread->memory->readq(address + 4);
        slot->value->reported = 0;
        slot->value->armed = true;
        return 0;
    default:
        return -K_EINVAL;
    }
}

U32 KEPoll::stillReported(const Data& data, const KObject& object) {
    if (!(data.events & EPOLLET) || data.usesSeen != object.uses.load(std::memory_order_relaxed)) {
        return 0;
    }
    return data.reported;
}

S32 KEPoll::wait(KThread* thread, U32 events, S32 maxevents, U32 timeout) {
    // Linux refuses an empty or oversized record area.
    if (maxevents <= 0 || maxevents > 0x7FFFFFFF / 12) {
        return -K_EINVAL;
    }
    if (!thread->memory->canWrite(events, static_cast<U32>(maxevents) * 12)) {
        return -K_EFAULT;
    }
    struct Hit {
        std::shared_ptr<Data> registration;
        std::shared_ptr<KObject> object;
        U32 state;
    };
    // Reused by every epoll wait of this thread, so steady waits allocate nothing.
    thread_local std::vector<KPollData> pollData;
    thread_local std::vector<std::shared_ptr<Data>> polled;
    thread_local std::vector<Hit> hits;
    // The objects looked at under the mutex, released after it: a last reference must not end
    // an object while the mutex is held.
    thread_local std::vector<std::shared_ptr<KObject>> held;
    // Numbers closed while their files live on elsewhere: left out of the waits that follow.
    std::vector<S32> closed;
    U32 start = KSystem::getWaitStartMillies();
    U32 remaining = timeout;
    for (;;) {
        pollData.clear();
        polled.clear();
        {
            // Linux drops a registration when its file is gone; one whose number was closed while
            // the file lives on elsewhere is only left unreported (POLLNVAL below).
            std::scoped_lock lock(mutex);
            std::vector<U32> gone;
            for (auto& slot : registrations) {
                Data& data = *slot.value;
                std::shared_ptr<KObject> object = data.object.lock();
                if (!object) {
                    gone.push_back(slot.key);
                    continue;
                }
                U32 reported = stillReported(data, *object);
                held.push_back(std::move(object));
                if (!data.armed || (reported & (K_POLLERR | K_POLLHUP)) ||
                    std::find(closed.begin(), closed.end(), data.fd) != closed.end()) {
                    continue;
                }
                pollData.push_back({data.fd, data.events & ~reported, 0, data.data});
                polled.push_back(slot.value);
            }
            for (U32 fd : gone) {
                registrations.remove(fd);
            }
        }
        held.clear();
        S32 result = internal_poll(thread, pollData.data(), static_cast<U32>(pollData.size()), remaining);
        if (result <= 0) {
            polled.clear();
            return result;
        }
        // A report carries every event the object is ready for, not only those that woke the wait.
        hits.clear();
        for (size_t i = 0; i < pollData.size(); i++) {
            if (pollData[i].revents == K_POLLNVAL) {
                closed.push_back(pollData[i].fd);
            }
            if (!pollData[i].revents || pollData[i].revents == K_POLLNVAL) {
                continue;
            }
            if (std::shared_ptr<KObject> object = polled[i]->object.lock()) {
                U32 state = kreadyEvents(object.get(), polled[i]->events) & REPORTABLE;
                hits.push_back({polled[i], std::move(object), state});
            }
        }
        polled.clear();
        S32 count = 0;
        {
            std::scoped_lock lock(mutex);
            for (Hit& hit : hits) {
                Data& data = *hit.registration;
                auto* slot = registrations.get_slot(static_cast<U32>(data.fd));
                // Removed or disarmed by another thread meanwhile, or nothing new to report.
                if (!slot || slot->value != hit.registration || !data.armed || !hit.state ||
                    !(hit.state & ~stillReported(data, *hit.object))) {
                    continue;
                }
                if (count >= maxevents) {
                    kwarn("possible starvation in epoll, more events are ready than can be received.");
                    break;
                }
                data.reported = hit.state;
                data.usesSeen = hit.object->uses.load(std::memory_order_relaxed);
                data.armed = !(data.events & EPOLLONESHOT);
                U32 record = events + static_cast<U32>(count) * 12;
                thread->memory->writed(record, hit.state);
                thread->memory->writeq(record + 4, data.data);
                count++;
            }
        }
        hits.clear();
        if (count) {
            return count;
        }
        // Every wake-up was for a state already reported: wait on for the rest of the time.
        if (timeout <= UNBOUNDED_TIMEOUT) {
            U32 now = KSystem::getMilliesSinceStart();
            U32 elapsed = now > start ? now - start : 0;  // the start is rounded up
            if (elapsed >= timeout) {
                return 0;
            }
            remaining = timeout - elapsed;
        }
    }
}

std::vector<KEPoll::Live> KEPoll::liveRegistrations(bool withDisarmed) {
    std::vector<Live> live;
    std::scoped_lock lock(mutex);
    for (auto& slot : registrations) {
        const Data& data = *slot.value;
        if (!data.armed && !withDisarmed) {
            continue;
        }
        std::shared_ptr<KObject> object = data.object.lock();
        if (!object) {
            continue;
        }
        U32 reported = stillReported(data, *object);
        live.push_back({std::move(object), data.events & ~reported, (reported & (K_POLLERR | K_POLLHUP)) != 0});
    }
    return live;
}

namespace {

// How deep this thread is inside nested sets; bounds a chain the loop check let through.
thread_local int nesting = 0;

struct Nested {
    Nested() { nesting++; }
    ~Nested() { nesting--; }
    Nested(const Nested&) = delete;
    Nested& operator=(const Nested&) = delete;
};

}  // namespace

bool KEPoll::isReadReady() {
    if (nesting > MAX_NESTING) {
        return false;
    }
    Nested inside;
    for (const Live& entry : liveRegistrations()) {
        if (!entry.settled && kreadyEvents(entry.object.get(), entry.events)) {
            return true;
        }
    }
    return false;
}

void KEPoll::waitForEvents(const std::shared_ptr<ZembrelCondition>& parentCondition, U32 events) {
    if (nesting > MAX_NESTING) {
        return;
    }
    Nested inside;
    for (const Live& entry : liveRegistrations()) {
        entry.object->waitForEvents(parentCondition, events ? entry.events | K_POLLERR : 0);
    }
}

bool KEPoll::contains(const KEPoll* other, int depth) {
    if (depth > MAX_NESTING) {
        return true;  // too deep counts as a loop, as Linux refuses it
    }
    for (const Live& entry : liveRegistrations(true)) {
        if (entry.object->type == KTYPE_EPOLL) {
            auto* inner = static_cast<KEPoll*>(entry.object.get());
            if (inner == other || inner->contains(other, depth + 1)) {
                return true;
            }
        }
    }
    return false;
}
