// The call gate: the class of every slot, the constant and no-operation slots, and every fatal
// slot's exact message.

#include <set>
#include <thread>

#include "platform/nativehost.h"
#include "x11fixture.h"

namespace {

using Gate = X11Test;

// The fatal path without its five-second pause; the process still ends with status 1.
class QuickExitHost : public NativeHost {
public:
    // _exit ends the process at once, without running exit handlers or static destructors, so
    // nothing but the status and the message already written reaches the parent.
    void exit(const char*, U32 status) override { _exit(static_cast<int>(status)); }
    void postQuit() override {}
    void sleep(U32) override {}
    std::thread::native_handle_type startThread(std::function<void()> body) override {
        std::thread thread(std::move(body));
        // The handle has to be taken before detach, since a detached std::thread no longer refers
        // to the running thread.
        auto handle = thread.native_handle();
        thread.detach();
        return handle;
    }
};

// Runs one gate call as a new client and lets the process end there.
void callAndEnd(U32 number) {
    // Static, because install receives only a pointer and the host has to stay alive until the
    // process ends.
    static QuickExitHost host;
    NativeHost::install(&host);
    GuestClient client(30, 31);
    // Goes to the gate directly instead of through client.call, so no number or arguments are
    // written to the guest stack; the slot is chosen by the number passed here.
    callX11(client.thread->cpu.get(), number);
    // Reached only if the gate returned. Status 0 then makes the caller's check for status 1 fail,
    // so a slot that wrongly returns is noticed.
    _exit(0);
}

// Walks the whole table and tallies the classes. The expected counts add up to its size, 128 + 63
// + 7 + 2 + 6 + 1 + 1 = 208, so moving a slot to another class means changing two of them. There
// is one handler fewer than implemented slots because slots 28 and 154 share theirs.
TEST_F(Gate, EverySlotHasItsClass) {
    std::map<X11SlotClass, U32> counts;
    std::set<X11Handler> handlers;
    for (U32 number = 0; number < X11_CALL_COUNT; number++) {
        const X11Slot& slot = x11Slot(number);
        counts[slot.slotClass]++;
        if (slot.slotClass == X11SlotClass::Implemented) {
            ASSERT_NE(slot.handler, nullptr) << number;
            handlers.insert(slot.handler);
        } else {
            EXPECT_EQ(slot.handler, nullptr) << number;
        }
        // Fatal, constant and no-operation slots have no handler of their own but still have an
        // entry in the callback table; only the empty slot has none.
        EXPECT_EQ(int9BCallback[number] == nullptr, slot.slotClass == X11SlotClass::Empty) << number;
    }
    EXPECT_EQ(counts[X11SlotClass::Implemented], 128u);
    EXPECT_EQ(handlers.size(), 127u);
    EXPECT_EQ(counts[X11SlotClass::Fatal], 63u);
    EXPECT_EQ(counts[X11SlotClass::ReturnsZero], 7u);
    EXPECT_EQ(counts[X11SlotClass::ReturnsOne], 2u);
    EXPECT_EQ(counts[X11SlotClass::NoOperation], 6u);
    EXPECT_EQ(counts[X11SlotClass::WarningOnly], 1u);
    EXPECT_EQ(counts[X11SlotClass::Empty], 1u);
    EXPECT_EQ(x11Slot(65).slotClass, X11SlotClass::Empty);
    EXPECT_EQ(int9BCallback[28], int9BCallback[154]) << "one handler serves both text-list slots";
    EXPECT_STREQ(x11Slot(0).name, "x11_OpenDisplay");
    EXPECT_STREQ(x11Slot(207).name, "x11_GetWMHints");
    EXPECT_EQ(int9BCallbackSize, 208u);
}

TEST_F(Gate, ConstantSlotsSetEaxAndNoOperationSlotsLeaveIt) {
    GuestClient client(10, 11);
    // These lists name every slot of their class, matching the counts of 7, 2 and 6 above. Since
    // call() fills EAX with a marker first, a 0 or 1 here was really written by the gate.
    for (U32 number : {6u, 34u, 46u, 118u, 124u, 167u, 204u}) {
        EXPECT_EQ(client.call(number), 0u) << number;
    }
    for (U32 number : {4u, 117u}) {
        EXPECT_EQ(client.call(number), 1u) << number;
    }
    for (U32 number : {55u, 70u, 85u, 129u, 136u, 162u}) {
        EXPECT_EQ(client.call(number, {1, 2, 3}), GuestClient::EAX_BEFORE) << number;
    }
}

TEST_F(Gate, TheWarningSlotWarnsOncePerCallAndLeavesEax) {
    GuestClient client(10, 11);
    // Capture starts before the first call and ends when the text is fetched, so the two lines
    // must come from exactly these two calls.
    testing::internal::CaptureStdout();
    EXPECT_EQ(client.call(77, {0, 1234}), GuestClient::EAX_BEFORE);
    EXPECT_EQ(client.call(77, {0, 1234}), GuestClient::EAX_BEFORE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "x11_FreeCursor\nx11_FreeCursor\n");
}

TEST_F(Gate, EveryFatalSlotEndsTheEmulatorWithItsHandlersName) {
    for (U32 number = 0; number < X11_CALL_COUNT; number++) {
        const X11Slot& slot = x11Slot(number);
        if (slot.slotClass != X11SlotClass::Fatal) {
            continue;
        }
        // The statement runs in a child process, so the test itself survives the exit. The pattern
        // is anchored at both ends: the error output must be the slot's name alone, without the
        // newline that ends the messages in the next test.
        EXPECT_EXIT(callAndEnd(number), testing::ExitedWithCode(1), std::string("^") + slot.name + "$") << number;
    }
}

TEST_F(Gate, NumbersOutsideTheTableAndTheEmptySlotEndTheEmulator) {
    // 208 is the first number past the table, whose last slot is 207. The message prints the
    // number as signed, which is why 0xFFFFFFFF shows as -1. Slot 65 lies inside the table but is
    // empty, and so gets the other message.
    EXPECT_EXIT(callAndEnd(208), testing::ExitedWithCode(1), "^x11 not compiled into Zembrel: 208\n$");
    EXPECT_EXIT(callAndEnd(0xFFFFFFFF), testing::ExitedWithCode(1), "^x11 not compiled into Zembrel: -1\n$");
    EXPECT_EXIT(callAndEnd(65), testing::ExitedWithCode(1), "^x11 tried to call missing function: 65\n$");
}

}  // namespace
