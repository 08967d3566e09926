// The evdev devices: host input queued as input_event records for the last opened device.

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "kernel/devs/devinput.h"
#include "kernel/objects/objectkernel.h"

namespace {

class InputDeviceTest : public ObjectKernel {
protected:
    std::unique_ptr<DevInputTouch> openTouch() {
        return std::unique_ptr<DevInputTouch>(static_cast<DevInputTouch*>(openDevInputTouch(node("/"), 0, 0)));
    }
    U32 ioctl(FsOpenNode& device, U32 request) {
        thread->cpu->reg[2] = DATA;
        return device.ioctl(thread, request);
    }
    // (type, code, value) of the events a read of size bytes returns.
    std::vector<std::tuple<U16, U16, S32>> read(DevInput& device, U32 size) {
        std::vector<U8> bytes(size);
        S32 n = static_cast<S32>(device.readNative(bytes.data(), size));
        std::vector<std::tuple<U16, U16, S32>> events;
        for (S32 at = 0; at + 16 <= n; at += 16) {
            U16 type;
            U16 code;
            S32 value;
            memcpy(&type, bytes.data() + at + 8, 2);
            memcpy(&code, bytes.data() + at + 10, 2);
            memcpy(&value, bytes.data() + at + 12, 4);
            events.emplace_back(type, code, value);
        }
        return events;
    }
};

using Events = std::vector<std::tuple<U16, U16, S32>>;

TEST_F(InputDeviceTest, ButtonPressesAndReadsOfWholeEvents) {
    auto touch = openTouch();
    DevInputHost::onMouseButtonDown(0);
    EXPECT_EQ(touch->queued(), 2u);
    EXPECT_EQ(read(*touch, 16), (Events{{1, 0x110, 1}}));
    EXPECT_EQ(read(*touch, 32), (Events{{0, 0, 0}}));
    EXPECT_EQ(static_cast<S32>(touch->readNative(nullptr, 8)), -11);
    DevInputHost::onMouseButtonDown(7);
    DevInputHost::onMouseWheel(0);
    EXPECT_EQ(touch->queued(), 0u);
    DevInputHost::onMouseWheel(-2);
    EXPECT_EQ(read(*touch, 64), (Events{{1, 0x119, 2}, {0, 0, 0}}));
}

TEST_F(InputDeviceTest, PointerMovesOnlyReportChanges) {
    auto touch = openTouch();
    DevInputHost::onMouseMove(10, 20, false);
    EXPECT_EQ(touch->queued(), 3u);
    read(*touch, 64);
    DevInputHost::onMouseMove(10, 20, false);
    EXPECT_EQ(touch->queued(), 0u);
    DevInputHost::onMouseMove(11, 20, false);
    EXPECT_EQ(read(*touch, 64), (Events{{3, 0, 11}, {0, 0, 0}}));
    DevInputHost::onMouseMove(50, 50, true);
    EXPECT_EQ(touch->queued(), 0u);
}

TEST_F(InputDeviceTest, TheLastOpenedDeviceReceives) {
    auto first = openTouch();
    auto second = openTouch();
    first.reset();
    DevInputHost::onMouseButtonUp(1);
    EXPECT_EQ(read(*second, 64), (Events{{1, 0x111, 0}, {0, 0, 0}}));
    second.reset();
    DevInputHost::onMouseButtonUp(1);  // no receiver left: nothing to post to, nothing to crash on
}

// A guest thread opening and closing devices while the main thread posts host input: a device
// leaves its receiver slot before it is destroyed, so a post never reaches a destroyed one (the
// sanitizer builds see a use after free otherwise).
TEST_F(InputDeviceTest, ClosingDevicesWhileHostInputArrives) {
    std::atomic<bool> stop{false};
    std::atomic<int> cycles{0};
    std::thread guest([&] {
        while (!stop.load()) {
            auto touch = openTouch();
            std::unique_ptr<DevInputKeyboard> keyboard(
                static_cast<DevInputKeyboard*>(openDevInputKeyboard(node("/"), 0, 0)));
            std::vector<U8> bytes(64);
            touch->readNative(bytes.data(), 64);
            cycles++;
        }
    });
    // Post until the guest thread has gone round a few hundred times (bounded in time, not in
    // posts, since either thread may be slow to start; the bound is far beyond any load).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int i = 0; cycles.load() < 300 && std::chrono::steady_clock::now() < deadline; i++) {
        DevInputHost::onMouseMove(i % 7, i % 5, false);
        DevInputHost::onMouseButtonDown(i % 3);
        DevInputHost::onMouseWheel(i % 2 ? 1 : -1);
        DevInputHost::onKeyDown(30);
    }
    stop = true;
    guest.join();
    EXPECT_GE(cycles.load(), 300);
}

TEST_F(InputDeviceTest, KeyboardKeysAndIdentity) {
    std::unique_ptr<DevInputKeyboard> keyboard(static_cast<DevInputKeyboard*>(openDevInputKeyboard(node("/"), 0, 0)));
    DevInputHost::onKeyDown(0);
    EXPECT_EQ(keyboard->queued(), 0u);
    DevInputHost::onKeyDown(30);
    DevInputHost::onKeyUp(30);
    EXPECT_EQ(read(*keyboard, 64), (Events{{1, 30, 1}, {0, 0, 0}, {1, 30, 0}, {0, 0, 0}}));
    ASSERT_EQ(ioctl(*keyboard, 0x80084502), 0u);
    EXPECT_EQ(memory->readw(DATA), 0x11u);
    EXPECT_EQ(memory->readw(DATA + 6), 0xAB41u);
    EXPECT_EQ(ioctl(*keyboard, 0x80FF4506), 16u);
    EXPECT_EQ(get(DATA, 16), "Zembrel Keyboard");
    ASSERT_EQ(ioctl(*keyboard, 0x80604521), 15u);
    EXPECT_EQ(memory->readb(DATA + 30 / 8) & (1 << (30 % 8)), 1 << (30 % 8));
    EXPECT_EQ(memory->readb(DATA + 55 / 8) & (1 << (55 % 8)), 0);
    EXPECT_EQ(static_cast<S32>(ioctl(*keyboard, 0x80024501)), -22) << "too small for the version";
    EXPECT_EQ(static_cast<S32>(ioctl(*keyboard, 0x1234)), -1);
    auto touch = openTouch();
    ASSERT_EQ(ioctl(*touch, 0x80604521), 35u);
    EXPECT_EQ(memory->readb(DATA + 34), 7u);
    ASSERT_EQ(ioctl(*touch, 0x80044520), 4u);
    EXPECT_EQ(memory->readd(DATA), 0xBu);
}

}  // namespace
