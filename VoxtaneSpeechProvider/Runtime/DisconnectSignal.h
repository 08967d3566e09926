#pragma once
// A level-triggered flag that poll(2) can wait on beside the pipes: once raised, the
// descriptor stays readable for good.

#include <atomic>
#include <mutex>
#include <string>

namespace voxtane {

class DisconnectSignal {
public:
    DisconnectSignal();
    ~DisconnectSignal();
    DisconnectSignal(const DisconnectSignal&) = delete;
    DisconnectSignal& operator=(const DisconnectSignal&) = delete;

    void raise();
    // Raises it with what ended the connection; only the first raise gives the reason, since
    // what follows an end (a host that leaves once its pipes close) is not its cause.
    void raise(const std::string& why);
    bool isRaised() const { return raised.load(); }
    // Empty when no reason was given.
    std::string reason() const;
    int descriptor() const { return eventDescriptor; }

private:
    int eventDescriptor;
    mutable std::mutex reasonLock;
    std::atomic<bool> raised{false}; // set under reasonLock, read without it
    std::string reasonText;          // guarded by reasonLock
};

} // namespace voxtane
