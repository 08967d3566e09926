// The epoll object and its wait, over the one wait engine.

#include "kernel/kepoll.h"

#include <vector>

#include "kernel/kerrno.h"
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
constexpr S32 K_ELOOP = 40;
// Linux allows this many levels of epoll sets inside epoll sets.
constexpr int MAX_NESTING = 5;

}  // namespace

S32 KEPoll::ctl(KThread* thread, U32 op, S32 fd, U32 address) {
    std::shared_ptr<KFileDescriptor> descriptor = thread->process->getFileDescriptor(fd);
    if (!descriptor) {
        return -K_EBADF;
    }
    // Checked before this set's lock: no two sets' locks are ever held together.
    if (op == EPOLL_CTL_ADD && descriptor->kobject->type == KTYPE_EPOLL) {
        auto* inner = static_cast<KEPoll*>(descriptor->kobject.get());
        if (inner == this || inner->contains(this, 0)) {
            return -K_ELOOP;
        }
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
        slot->value->events = thread->memory->readd(address);
        slot->value->data = thread->memory->readq(address + 4);
        return 0;
    default:
        return -K_EINVAL;
    }
}

S32 KEPoll::wait(KThread* thread, U32 events, S32 maxevents, U32 timeout) {
    // Linux refuses an empty or oversized record area.
    if (maxevents <= 0 || maxevents > 0x7FFFFFFF / 12) {
        return -K_EINVAL;
    }
    if (!thread->memory->canWrite(events, static_cast<U32>(maxevents) * 12)) {
        return -K_EFAULT;
    }
    // Reused by every epoll wait of this thread, so steady waits allocate nothing.
    thread_local std::vector<KPollData> pollData;
    pollData.clear();
    {
        // Linux drops a registration when its file is gone; one whose number was closed while
        // the file lives on elsewhere is only left unreported (POLLNVAL below).
        std::scoped_lock lock(mutex);
        std::vector<U32> gone;
        for (auto& slot : registrations) {
            if (slot.value->object.expired()) {
                gone.push_back(slot.key);
            } else {
                pollData.push_back({slot.value->fd, slot.value->events, 0, slot.value->data});
            }
        }
        for (U32 fd : gone) {
            registrations.remove(fd);
        }
    }
    S32 result = internal_poll(thread, pollData.data(), static_cast<U32>(pollData.size()), timeout);
    if (result < 0) {
        return result;
    }
    S32 count = 0;
    for (const KPollData& entry : pollData) {
        if (!entry.revents || entry.revents == K_POLLNVAL) {
            continue;
        }
        U32 record = events + static_cast<U32>(count) * 12;
        thread->memory->writed(record, entry.revents);
        thread->memory->writeq(record + 4, entry.data);
        count++;
        if (count >= maxevents) {
            kwarn("possible starvation in epoll, more events are ready than can be received.");
            return count;
        }
    }
    return count;
}

std::vector<std::pair<std::shared_ptr<KObject>, U32>> KEPoll::liveRegistrations() {
    std::vector<std::pair<std::shared_ptr<KObject>, U32>> live;
    std::scoped_lock lock(mutex);
    for (auto& slot : registrations) {
        if (std::shared_ptr<KObject> object = slot.value->object.lock()) {
            live.emplace_back(std::move(object), slot.value->events);
        }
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
    for (const auto& [object, wanted] : liveRegistrations()) {
        if (((wanted & K_POLLIN) && object->isReadReady()) || ((wanted & K_POLLOUT) && object->isWriteReady()) ||
            ((wanted & K_POLLPRI) && object->isPriorityReadReady()) || !object->isOpen()) {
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
    for (const auto& [object, wanted] : liveRegistrations()) {
        object->waitForEvents(parentCondition, events ? wanted | K_POLLERR : 0);
    }
}

bool KEPoll::contains(const KEPoll* other, int depth) {
    if (depth > MAX_NESTING) {
        return true;  // too deep counts as a loop, as Linux refuses it
    }
    for (const auto& [object, wanted] : liveRegistrations()) {
        if (object->type == KTYPE_EPOLL) {
            auto* inner = static_cast<KEPoll*>(object.get());
            if (inner == other || inner->contains(other, depth + 1)) {
                return true;
            }
        }
    }
    return false;
}
