// The evdev devices: the host pointer as an absolute touch device and the host keyboard.

#include "kernel/devs/devinput.h"

#include <cstring>

#include "emulation/cpu/common/cpu.h"
#include "kernel/kerrno.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/kprocess.h"
#include "kernel/ksystem.h"
#include "kernel/kthread.h"
#include "platform/knativesystem.h"
#include "platform/sdl/knativescreen.h"
#include "util/log.h"
#include "util/zembrelcondition.h"

namespace {

// Turns host pointer and keyboard input into evdev records for guest programs to read. A
// DevInputHost entry point takes receiverMutex, finds the device registered for that kind of input
// and calls its post, which queues the events under the device's bufferMutex and wakes pollers. A
// guest thread later drains the queue through readNative and learns the device's identity and
// abilities through ioctl, where the touch and keyboard classes answer their own requests and pass
// the rest to DevInput. Opening a device registers it as the receiver, and destroying it clears
// the slot if it still holds that device.
constexpr U16 EV_SYN = 0;
constexpr U16 EV_KEY = 1;
constexpr U16 EV_ABS = 3;
constexpr U32 EVENT_SIZE = 16;
constexpr size_t MAX_QUEUED = 1000;

// The receivers. The lock is held while an entry point posts to a receiver and while a device
// leaves its slot, so a closing guest thread never destroys a device the main thread is posting
// to. Lock order: receiverMutex, then a device's buffer mutex.
std::mutex receiverMutex;
DevInputTouch* touchEvents = nullptr;        // guarded by receiverMutex
DevInputKeyboard* keyboardEvents = nullptr;  // guarded by receiverMutex
U32 moveCount = 0;                           // guarded by receiverMutex

U64 now() {
    return KSystem::getSystemTimeAsMicroSeconds();
}

// Leaves 0 by 0 when there is no screen, so callers can use the results without a check of their
// own.
void screenSize(U32& width, U32& height) {
    width = 0;
    height = 0;
    if (std::shared_ptr<KNativeScreen> screen = KNativeSystem::getScreen()) {
        width = screen->screenWidth();
        height = screen->screenHeight();
    }
}

}  // namespace

DevInput::DevInput(const std::shared_ptr<FsNode>& node, U32 flags, U16 bustype, U16 vendor, U16 product, U16 version,
                   const char* name, U32 eventTypes, U32 properties)
    : FsVirtualOpenNode(node, flags),
      bustype(bustype),
      vendor(vendor),
      product(product),
      version(version),
      name(BString::copy(name)),
      eventTypes(eventTypes),
      properties(properties) {}

DevInput::~DevInput() = default;

// Reads the atomic copy of the queue's length, so this and the readiness checks need no
// bufferMutex. The copy is refreshed under that mutex after each change to the queue.
size_t DevInput::queued() {
    return size.load();
}

bool DevInput::isReadReady() {
    return size.load() != 0;
}

bool DevInput::isWriteReady() {
    return size.load() < MAX_QUEUED;
}

void DevInput::post(const std::vector<Event>& events) {
    if (events.empty()) {
        return;
    }
    // The owner is copied under bufferMutex but signalled after its release, so a signal path that
    // calls back into setAsync or isAsync does not block on a lock held here.
    KAsyncOwner owner;
    {
        std::scoped_lock lock(bufferMutex);
        for (const Event& event : events) {
            queue.push_back(event);
        }
        // The closing EV_SYN marks the batch as one complete report and reuses the last event's
        // time. One changed axis therefore adds two records to the queue.
        queue.push_back({events.back().time, EV_SYN, 0, 0});
        size = queue.size();
        owner = async;
        pollWaiters.notify();
    }
    owner.signalInput();
}

// Hands out whole 16-byte records only: with len 40 and three events queued, two are copied, 32 is
// returned and the third stays queued. An empty queue, or a len below 16, gives -K_EAGAIN instead
// of 0, which a reader would take for end of file.
U32 DevInput::readNative(U8* buffer, U32 len) {
    std::scoped_lock lock(bufferMutex);
    U32 written = 0;
    // The subtraction cannot wrap, because written grows by 16 only after 16 free bytes were
    // found.
    while (!queue.empty() && len - written >= EVENT_SIZE) {
        const Event& event = queue.front();
        // The record is the 32-bit guest's input_event: seconds at 0, microseconds at 4, type at
        // 8, code at 10 and value at 12. A time of 1500000 is split into 1 and 500000.
        U32 seconds = static_cast<U32>(event.time / 1000000);
        U32 micros = static_cast<U32>(event.time % 1000000);
        memcpy(buffer + written, &seconds, 4);
        memcpy(buffer + written + 4, &micros, 4);
        memcpy(buffer + written + 8, &event.type, 2);
        memcpy(buffer + written + 10, &event.code, 2);
        memcpy(buffer + written + 12, &event.value, 4);
        queue.pop_front();
        written += EVENT_SIZE;
    }
    size = queue.size();
    return written ? written : static_cast<U32>(-K_EAGAIN);
}

void DevInput::setAsync(bool on) {
    KThread* thread = KThread::runningThread;
    std::scoped_lock lock(bufferMutex);
    // One owner at a time; a second process asking keeps the first (Linux would move it).
    if (!async.set(on, true)) {
        kwarn_fmt("touch_setAsync only supports one process: %d tried to attached but %d already has it",
                  thread ? thread->process->id : 0, async.process);
    }
}

bool DevInput::isAsync() {
    std::scoped_lock lock(bufferMutex);
    return async.ownedByRunningProcess();
}

// Bit n goes to byte n / 8 at position n % 8, so 0x110 (272) sets bit 0 of byte 34. Bits past the
// guest's length are dropped, which lets a guest pass a short buffer. The result is returned
// unchanged on success, whatever the length.
U32 DevInput::writeBits(KThread* thread, U32 request, std::initializer_list<U32> bits, U32 result) {
    U32 argument = thread->cpu ? thread->cpu->reg[2] : 0;
    U32 length = requestSize(request);
    if (length && !thread->memory->canWrite(argument, length)) {
        return static_cast<U32>(-K_EFAULT);
    }
    thread->memory->memset(argument, 0, length);
    for (U32 bit : bits) {
        if (bit / 8 < length) {
            U32 at = argument + bit / 8;
            thread->memory->writeb(at, thread->memory->readb(at) | (1 << (bit % 8)));
        }
    }
    return result;
}

// Fallback for requests the derived classes do not answer. Only the low 16 bits select the case,
// since the upper bits carry the transfer size and direction, and the size varies with the guest's
// buffer.
U32 DevInput::ioctl(KThread* thread, U32 request) {
    KMemory* memory = thread->memory;
    U32 argument = thread->cpu ? thread->cpu->reg[2] : 0;
    U32 length = requestSize(request);
    // Shared by the requests that return one 32-bit word; a request whose encoded size is under 4
    // bytes is refused before guest memory is touched.
    auto writeWord = [&](U32 value, U32 result) {
        if (length < 4 || !memory->canWrite(argument, 4)) {
            return static_cast<U32>(-K_EINVAL);
        }
        memory->writed(argument, value);
        return result;
    };
    switch (request & 0xFFFF) {
    case 0x4501:  // EVIOCGVERSION
        return writeWord(version, 4);
    case 0x4502:  // EVIOCGID
        if (length != 8 || !memory->canWrite(argument, 8)) {
            return static_cast<U32>(-K_EINVAL);
        }
        memory->writew(argument, bustype);
        memory->writew(argument + 2, vendor);
        memory->writew(argument + 4, product);
        memory->writew(argument + 6, version);
        return 0;
    case 0x4506:  // EVIOCGNAME
    case 0x4507:  // EVIOCGPHYS
    case 0x4508: {  // EVIOCGUNIQ
        // All three string requests get the device name, cut to the guest's length. The answer is
        // the number of bytes copied: a length of 8 takes the first 8 characters.
        U32 count = std::min<U32>(length, static_cast<U32>(name.length()));
        if (count && !memory->canWrite(argument, count)) {
            return static_cast<U32>(-K_EFAULT);
        }
        memory->memcpy(argument, name.c_str(), count);
        return count;
    }
    case 0x4509:  // EVIOCGPROP
        return writeWord(properties, 4);
    case 0x4520:  // EVIOCGBIT(0)
        return writeWord(eventTypes, 4);
    // These bitmaps have nothing set on either device, so the guest's buffer is just zeroed.
    case 0x4518: case 0x4519: case 0x451B:
    case 0x4524: case 0x4525: case 0x4532: case 0x4535:
        return writeBits(thread, request, {}, 0);
    case 0x540B:  // TCFLSH
        return 0;
    default:
        return static_cast<U32>(-1);
    }
}

// The event types 0xB are bits 0, 1 and 3, matching EV_SYN, EV_KEY and EV_ABS; keep them in step
// with what the entry points post.
DevInputTouch::DevInputTouch(const std::shared_ptr<FsNode>& node, U32 flags)
    : DevInput(node, flags, 3, 0, 0, 1, "Zembrel touchpad", 0xB, 3) {}

// Taking receiverMutex waits out a post in progress before the members are destroyed. The
// comparison matters when a newer open has taken the slot: closing the older device must not
// disconnect the newer one.
DevInputTouch::~DevInputTouch() {
    std::scoped_lock lock(receiverMutex);
    if (touchEvents == this) {
        touchEvents = nullptr;
    }
}

U32 DevInputTouch::ioctl(KThread* thread, U32 request) {
    switch (request & 0xFFFF) {
    case 0x4521:  // EVIOCGBIT(EV_KEY): BTN_LEFT, BTN_RIGHT, BTN_MIDDLE
        // The highest bit, 0x112, lies in byte 34, so the answer of 35 counts the bytes up to and
        // including it.
        return writeBits(thread, request, {0x110, 0x111, 0x112}, 35);
    case 0x4522:  // EVIOCGBIT(EV_REL)
    case 0x4531:  // EVIOCGBIT(EV_LED)
        return writeBits(thread, request, {}, 1);
    case 0x4523:  // EVIOCGBIT(EV_ABS): ABS_X, ABS_Y
        return writeBits(thread, request, {0, 1}, 1);
    case 0x4540:    // EVIOCGABS(ABS_X)
    case 0x4541: {  // EVIOCGABS(ABS_Y)
        U32 argument = thread->cpu ? thread->cpu->reg[2] : 0;
        if (requestSize(request) < 24 || !thread->memory->canWrite(argument, 24)) {
            return static_cast<U32>(-K_EINVAL);
        }
        U32 width;
        U32 height;
        screenSize(width, height);
        bool isX = (request & 0xFFFF) == 0x4540;
        U32 last;
        {
            // Held just long enough to copy the position, which the main thread updates under the
            // same lock; the guest memory write happens outside it.
            std::scoped_lock lock(receiverMutex);
            last = isX ? lastX : lastY;
        }
        // The fields follow input_absinfo: value, minimum, maximum, fuzz, flat and resolution. The
        // maximum comes from the current screen, and is 0 without one.
        const U32 info[6] = {last, 0, isX ? width : height, 0, 0, 96};
        thread->memory->memcpy(argument, info, sizeof(info));
        return 0;
    }
    default:
        return DevInput::ioctl(thread, request);
    }
}

DevInputKeyboard::DevInputKeyboard(const std::shared_ptr<FsNode>& node, U32 flags)
    : DevInput(node, flags, 0x11, 1, 1, 0xAB41, "Zembrel Keyboard", 3, 0) {}

DevInputKeyboard::~DevInputKeyboard() {
    std::scoped_lock lock(receiverMutex);
    if (keyboardEvents == this) {
        keyboardEvents = nullptr;
    }
}

// The key list is built at run time, so it cannot go through writeBits' initializer list.
// writeBits is called with no bits to check and zero the buffer, and the keys are then set here by
// the same byte and bit rule.
U32 DevInputKeyboard::ioctl(KThread* thread, U32 request) {
    switch (request & 0xFFFF) {
    case 0x4521: {  // EVIOCGBIT(EV_KEY): the keys of the host keyboard
        std::vector<U32> keys;
        for (U32 code = 1; code <= 54; code++) {
            keys.push_back(code);
        }
        for (U32 code = 56; code <= 70; code++) {
            keys.push_back(code);
        }
        for (U32 code : {87u, 88u, 97u, 100u}) {
            keys.push_back(code);
        }
        for (U32 code = 102; code <= 111; code++) {
            keys.push_back(code);
        }
        keys.push_back(119);
        U32 argument = thread->cpu ? thread->cpu->reg[2] : 0;
        // The highest key, 119, lies in byte 14, hence 15. A negative answer means the buffer is
        // not writable, so the loop below must not run.
        U32 result = writeBits(thread, request, {}, 15);
        if (static_cast<S32>(result) < 0) {
            return result;
        }
        U32 length = requestSize(request);
        for (U32 code : keys) {
            if (code / 8 < length) {
                thread->memory->writeb(argument + code / 8, thread->memory->readb(argument + code / 8) | (1 << (code % 8)));
            }
        }
        return result;
    }
    case 0x4522:  // EVIOCGBIT(EV_REL)
    case 0x4523:  // EVIOCGBIT(EV_ABS)
    case 0x4531:  // EVIOCGBIT(EV_LED)
        return writeBits(thread, request, {}, 1);
    default:
        return DevInput::ioctl(thread, request);
    }
}

// The newest open replaces any earlier receiver. The earlier device stays valid and can still be
// read, but gets no further events, even after the newer one closes.
FsOpenNode* openDevInputTouch(const std::shared_ptr<FsNode>& node, U32 flags, U32) {
    auto* device = new DevInputTouch(node, flags);
    std::scoped_lock lock(receiverMutex);
    touchEvents = device;
    return device;
}

FsOpenNode* openDevInputKeyboard(const std::shared_ptr<FsNode>& node, U32 flags, U32) {
    auto* device = new DevInputKeyboard(node, flags);
    std::scoped_lock lock(receiverMutex);
    keyboardEvents = device;
    return device;
}

// Posts only the axes that changed: from (10, 10) to (12, 10) queues one X event and its EV_SYN.
// An unchanged position leaves events empty, and post then queues nothing. Relative moves are
// ignored because the device reports absolute positions.
void DevInputHost::onMouseMove(S32 signedX, S32 signedY, bool relative) {
    U32 x = static_cast<U32>(signedX);
    U32 y = static_cast<U32>(signedY);
    if (relative) {
        return;
    }
    std::scoped_lock lock(receiverMutex);
    if (!touchEvents) {
        return;
    }
    U64 time = now();
    std::vector<DevInput::Event> events;
    // Alternates which axis comes first, starting with Y. Only moves that reach a device advance
    // the count.
    bool yFirst = moveCount++ % 2 == 0;
    auto addX = [&] {
        if (x != touchEvents->lastX) {
            events.push_back({time, EV_ABS, 0, static_cast<S32>(x)});
        }
    };
    auto addY = [&] {
        if (y != touchEvents->lastY) {
            events.push_back({time, EV_ABS, 1, static_cast<S32>(y)});
        }
    };
    if (yFirst) {
        addY();
        addX();
    } else {
        addX();
        addY();
    }
    // Updated after both comparisons and under receiverMutex, so the next move and the EVIOCGABS
    // answer see a matching pair.
    touchEvents->lastX = x;
    touchEvents->lastY = y;
    touchEvents->post(events);
}

namespace {

// Buttons 0 to 2 map to codes 0x110 to 0x112, the three the touch device advertises; higher
// numbers are dropped. The value is 1 for a press and 0 for a release.
void postButton(U32 button, S32 value) {
    if (button > 2) {
        return;
    }
    std::scoped_lock lock(receiverMutex);
    if (touchEvents) {
        touchEvents->post({{now(), EV_KEY, static_cast<U16>(0x110 + button), value}});
    }
}

// Code 0 is dropped; it is reserved in evdev and names no key.
void postKey(U32 code, S32 value) {
    if (!code) {
        return;
    }
    std::scoped_lock lock(receiverMutex);
    if (keyboardEvents) {
        keyboardEvents->post({{now(), EV_KEY, static_cast<U16>(code), value}});
    }
}

}  // namespace

void DevInputHost::onMouseButtonDown(U32 button) {
    postButton(button, 1);
}

void DevInputHost::onMouseButtonUp(U32 button) {
    postButton(button, 0);
}

void DevInputHost::onMouseWheel(S32 amount) {
    if (!amount) {
        return;
    }
    std::scoped_lock lock(receiverMutex);
    if (touchEvents) {
        // The sign picks the code and the value carries the magnitude, so -3 is posted as 0x119
        // with value 3.
        touchEvents->post({{now(), EV_KEY, static_cast<U16>(amount > 0 ? 0x118 : 0x119), amount > 0 ? amount : -amount}});
    }
}

void DevInputHost::onKeyDown(U32 code) {
    postKey(code, 1);
}

void DevInputHost::onKeyUp(U32 code) {
    postKey(code, 0);
}
