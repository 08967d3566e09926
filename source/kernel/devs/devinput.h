#ifndef ZEMBREL_KERNEL_DEVS_DEVINPUT_H
#define ZEMBREL_KERNEL_DEVS_DEVINPUT_H

#include <deque>
#include <memory>
#include <mutex>

#include "kernel/devs/fsvirtualopennode.h"
#include "kernel/kobject.h"
#include "kernel/kpoll.h"

// An evdev device: host input queued as input_event records. The last opened device of a kind
// receives the host's events of that kind.
class DevInput : public FsVirtualOpenNode {
public:
    struct Event {
        U64 time;  // wall-clock microseconds
        U16 type;
        U16 code;
        S32 value;
    };

    DevInput(const std::shared_ptr<FsNode>& node, U32 flags, U16 bustype, U16 vendor, U16 product, U16 version,
             const char* name, U32 eventTypes, U32 properties);
    ~DevInput() override;

    U32 ioctl(KThread* thread, U32 request) override;
    U32 readNative(U8* buffer, U32 len) override;
    U32 writeNative(U8*, U32 len) override { return len; }
    void setAsync(bool isAsync) override;
    bool isAsync() override;
    bool isReadReady() override;
    bool isWriteReady() override;
    void waitForEvents(const std::shared_ptr<ZembrelCondition>& parentCondition, U32 events) override {
        pollWaiters.update(parentCondition, events & K_POLLIN);
    }

    // Appends the events and a synchronisation event, wakes readers and raises SIGIO for the
    // owner of signal-driven input.
    void post(const std::vector<Event>& events);
    size_t queued();

protected:
    // The request's size (bits 16 to 28) and its guest argument.
    static U32 requestSize(U32 request) { return (request >> 16) & 0x1FFF; }
    // Zeroes size bytes at the argument and sets the listed bits; the answer.
    static U32 writeBits(KThread* thread, U32 request, std::initializer_list<U32> bits, U32 result);

    const U16 bustype;
    const U16 vendor;
    const U16 product;
    const U16 version;
    const BString name;
    const U32 eventTypes;
    const U32 properties;

private:
    std::mutex bufferMutex;
    std::deque<Event> queue;     // guarded by bufferMutex
    std::atomic<size_t> size{0};  // queue's size, for readiness checks
    KAsyncOwner async;           // guarded by bufferMutex
    KPollWaiters pollWaiters;
};

// The absolute pointer behind /dev/input/mice and /dev/input/event3.
class DevInputTouch : public DevInput {
public:
    DevInputTouch(const std::shared_ptr<FsNode>& node, U32 flags);
    ~DevInputTouch() override;
    U32 ioctl(KThread* thread, U32 request) override;

    // Guarded by the receiver lock of the input entry points.
    U32 lastX = 0;
    U32 lastY = 0;
};

// The keyboard behind /dev/input/event4.
class DevInputKeyboard : public DevInput {
public:
    DevInputKeyboard(const std::shared_ptr<FsNode>& node, U32 flags);
    ~DevInputKeyboard() override;
    U32 ioctl(KThread* thread, U32 request) override;
};

FsOpenNode* openDevInputTouch(const std::shared_ptr<FsNode>& node, U32 flags, U32 data);
FsOpenNode* openDevInputKeyboard(const std::shared_ptr<FsNode>& node, U32 flags, U32 data);

// The host input for the evdev devices, on the emulator's main thread; the host input's
// entry points of the same names (platform/sdl/hostinputtargets.h) hand their calls here.
struct DevInputHost {
    static void onMouseMove(S32 x, S32 y, bool relative);
    static void onMouseButtonDown(U32 button);
    static void onMouseButtonUp(U32 button);
    static void onMouseWheel(S32 amount);
    static void onKeyDown(U32 code);
    static void onKeyUp(U32 code);
};

#endif
