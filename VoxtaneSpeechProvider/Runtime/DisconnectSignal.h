#pragma once
// A level-triggered flag that poll(2) can wait on beside the pipes: once raised, the
// descriptor stays readable for good.

#include <atomic>

namespace voxtane {

class DisconnectSignal {
public:
    DisconnectSignal();
    ~DisconnectSignal();
    DisconnectSignal(const DisconnectSignal&) = delete;
    DisconnectSignal& operator=(const DisconnectSignal&) = delete;

    void raise();
    bool isRaised() const { return raised.load(); }
    int descriptor() const { return eventDescriptor; }

private:
    int eventDescriptor;
    std::atomic<bool> raised{false};
};

} // namespace voxtane
