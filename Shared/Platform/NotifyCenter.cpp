/*
 * Carries payload-free notifications between processes through inotify events on a private folder.
 * A post only opens and closes a file, so a process that merely posts starts no thread. The first
 * successful addObserver sets up the watch and starts the delivery thread, which reads events in
 * batches and runs the matching callbacks. Registrations are shared pointers whose removed flag
 * and running count, both under mutex_, let removal wait for callbacks in flight.
 */
#include "Shared/Platform/NotifyCenter.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace voxtane {

namespace {

// Names become file names in the folder: no separators, no hidden or special entries.
bool isPlainName(const std::string& name) {
    return !name.empty() && name.size() <= NAME_MAX && name[0] != '.' &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// The folder must be ours and private: another user must not be able to post or watch.
bool makePrivateFolder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info {};
    // lstat, unlike stat, does not follow a symlink, so a link planted under this name fails the
    // directory test.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    if ((info.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return false;
    return true;
}

} // namespace

std::string NotifyCenter::defaultFolder() {
    if (const char* overridden = std::getenv("VOXTANE_NOTIFY_DIR"); overridden && *overridden)
        return overridden;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return std::string(runtime) + "/voxtane-notify";
    return "/tmp/voxtane-notify-" + std::to_string(::geteuid());
}

NotifyCenter& NotifyCenter::darwin() {
    static NotifyCenter center(defaultFolder());
    return center;
}

NotifyCenter::NotifyCenter(std::string folder) : folder_(std::move(folder)) {}

NotifyCenter::~NotifyCenter() {
    std::thread thread;
    {
        std::scoped_lock lock(mutex_);
        // The thread is moved out under the lock but joined without it, since deliver() takes
        // mutex_ and could otherwise never finish.
        thread = std::move(deliveryThread_);
    }
    if (thread.joinable()) {
        // An eventfd takes its value as an 8-byte integer, hence the 64-bit type.
        std::uint64_t one = 1;
        if (::write(wakeFd_, &one, sizeof one) < 0)
            std::perror("NotifyCenter: wake");
        thread.join();
    }
    // The loop polls both descriptors, so they are closed only after the join.
    if (inotifyFd_ >= 0)
        ::close(inotifyFd_);
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

bool NotifyCenter::post(const std::string& name) {
    if (!isPlainName(name) || !makePrivateFolder(folder_))
        return false;
    // Closing a file opened for writing is the event; nothing needs to be written.
    int fd = ::open((folder_ + "/" + name).c_str(),
                    O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    // O_NOFOLLOW makes a symlink under this name fail here, and O_NONBLOCK keeps a FIFO without a
    // reader from blocking the poster.
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool NotifyCenter::startWatchingLocked() {
    if (inotifyFd_ >= 0)
        return true;
    if (!makePrivateFolder(folder_))
        return false;
    int inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd < 0)
        return false;
    // IN_CLOSE_WRITE is what post() causes; IN_MOVED_TO also reports a file renamed into the
    // folder.
    if (::inotify_add_watch(inotifyFd, folder_.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR) < 0) {
        ::close(inotifyFd);
        return false;
    }
    int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        ::close(inotifyFd);
        return false;
    }
    // The members are set only once every descriptor exists, so after a failure inotifyFd_ is
    // still -1 and the next addObserver tries again. They must be set before the thread starts,
    // because the loop reads them without the lock.
    inotifyFd_ = inotifyFd;
    wakeFd_ = wakeFd;
    deliveryThread_ = std::thread([this] { deliveryLoop(); });
    return true;
}

bool NotifyCenter::addObserver(void* observer, Callback callback, const std::string& name) {
    if (!callback || !isPlainName(name))
        return false;
    std::scoped_lock lock(mutex_);
    if (!startWatchingLocked())
        return false;
    // mutex_ has been held since the watch began, so an event arriving in between cannot be
    // delivered before this entry is in the list. Registering the same observer and name twice
    // gives two callbacks per post.
    registrations_.push_back(std::make_shared<Registration>(Registration{observer, callback, name}));
    return true;
}

void NotifyCenter::removeObserver(void* observer, const std::string& name) {
    removeMatching(observer, &name);
}

void NotifyCenter::removeEveryObserver(void* observer) {
    removeMatching(observer, nullptr);
}

// Erasing an entry keeps it out of later deliveries, the removed flag stops one already picked by
// deliver(), and the wait covers a callback that has begun. A null name matches every name of the
// observer.
void NotifyCenter::removeMatching(void* observer, const std::string* name) {
    std::unique_lock lock(mutex_);
    std::vector<std::shared_ptr<Registration>> removed;
    for (auto it = registrations_.begin(); it != registrations_.end();) {
        if ((*it)->observer == observer && (!name || (*it)->name == *name)) {
            (*it)->removed = true;
            removed.push_back(*it);
            it = registrations_.erase(it);
        } else {
            ++it;
        }
    }
    // A callback that removes its own observer must not wait for itself.
    if (std::this_thread::get_id() == deliveryThread_.get_id())
        return;
    // The wait releases mutex_, which deliver() needs to lower the count. The caller must not hold
    // a lock that the callback also wants.
    idle_.wait(lock, [&] {
        return std::all_of(removed.begin(), removed.end(),
                           [](const std::shared_ptr<Registration>& r) { return r->running == 0; });
    });
}

void NotifyCenter::deliver(const std::string& name) {
    std::vector<std::shared_ptr<Registration>> targets;
    {
        std::scoped_lock lock(mutex_);
        for (const std::shared_ptr<Registration>& registration : registrations_) {
            if (registration->name == name) {
                // Counting starts when the target is picked, not when its callback starts, so a
                // removal in between still waits for it.
                ++registration->running;
                targets.push_back(registration);
            }
        }
    }
    for (const std::shared_ptr<Registration>& registration : targets) {
        bool removed;
        {
            std::scoped_lock lock(mutex_);
            removed = registration->removed;
        }
        // The callback runs without mutex_, so it may post, add or remove observers. An earlier
        // callback of this round may have removed this one, hence the fresh look at the flag.
        if (!removed)
            registration->callback(*this, registration->observer, name);
        std::scoped_lock lock(mutex_);
        --registration->running;
        idle_.notify_all();
    }
}

void NotifyCenter::deliveryLoop() {
    // Events are read in place, so the buffer needs their alignment. It holds 16 events with the
    // longest names; a read into a buffer too small for the next event would fail.
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
        pollfd fds[2] = {{inotifyFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            std::perror("NotifyCenter: poll");
            return;
        }
        // The wake descriptor is checked first, so shutdown wins over events still waiting.
        if (fds[1].revents)
            return;
        ssize_t length = ::read(inotifyFd_, buffer, sizeof buffer);
        if (length <= 0)
            continue;
        // One batch may repeat a name; observers re-read state, so once per batch is enough.
        std::vector<std::string> names;
        bool overflowed = false;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // An overflow event carries no file name. Events with len 0 concern the folder itself
            // and are passed over.
            if (event->mask & IN_Q_OVERFLOW)
                overflowed = true;
            else if (event->len > 0 && std::find(names.begin(), names.end(), event->name) == names.end())
                names.emplace_back(event->name);
        }
        if (overflowed) { // events were lost: tell every observer
            // This lock must end with the block, because deliver() takes mutex_ again.
            std::scoped_lock lock(mutex_);
            for (const std::shared_ptr<Registration>& registration : registrations_)
                if (std::find(names.begin(), names.end(), registration->name) == names.end())
                    names.push_back(registration->name);
        }
        for (const std::string& name : names)
            deliver(name);
    }
}

} // namespace voxtane
