#pragma once
// Process-crossing notifications without payload, shaped like a system-wide notify center:
// any process of the user posts a name, every process observing that name gets a callback.
// Carried over inotify in a per-user runtime folder: posting closes a written file named after
// the notification, each center's delivery thread turns the close events into callbacks.

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace voxtane {

class NotifyCenter {
public:
    // Called on the delivery thread with the observer given at registration and the name.
    using Callback = void (*)(NotifyCenter& center, void* observer, const std::string& name);

    // The process-wide center over $XDG_RUNTIME_DIR/voxtane-notify (or /tmp/voxtane-notify-<uid>
    // when there is no runtime folder; VOXTANE_NOTIFY_DIR overrides both). Made on first use.
    static NotifyCenter& darwin();
    // The runtime folder darwin() uses.
    static std::string defaultFolder();

    // A center over an explicit folder (made with mode 0700 when missing).
    explicit NotifyCenter(std::string folder);
    ~NotifyCenter();
    NotifyCenter(const NotifyCenter&) = delete;
    NotifyCenter& operator=(const NotifyCenter&) = delete;

    // Delivers the name to every observer of it in every process, this one included. Returns
    // false when the name is not a plain file name or the folder cannot be written.
    bool post(const std::string& name);

    // Registers callback(observer) for the name; posts made after the return are delivered.
    // Returns false when the folder cannot be watched.
    bool addObserver(void* observer, Callback callback, const std::string& name);
    // Remove the observer's registrations (for one name, or all). When they return, no callback
    // of the observer runs any more, except when called from inside that callback.
    void removeObserver(void* observer, const std::string& name);
    void removeEveryObserver(void* observer);

    const std::string& folder() const { return folder_; }

private:
    struct Registration {
        void* observer;
        Callback callback;
        std::string name;
        bool removed = false; // guarded by mutex_
        int running = 0;      // callbacks in flight; guarded by mutex_
    };

    bool startWatchingLocked();
    void deliveryLoop();
    void deliver(const std::string& name);
    void removeMatching(void* observer, const std::string* name);

    std::string folder_;
    std::mutex mutex_;
    std::condition_variable idle_;                      // signalled when a callback ends
    std::list<std::shared_ptr<Registration>> registrations_; // guarded by mutex_
    int inotifyFd_ = -1;       // set once under mutex_ before the delivery thread starts
    int wakeFd_ = -1;          // eventfd that stops the delivery thread; made with inotifyFd_
    std::thread deliveryThread_; // started under mutex_, joined by the destructor
};

} // namespace voxtane
