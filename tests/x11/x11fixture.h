#ifndef ZEMBREL_TESTS_X11_X11FIXTURE_H
#define ZEMBREL_TESTS_X11_X11FIXTURE_H

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "emulation/cpu/common/cpu.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/kprocess.h"
#include "kernel/ksystem.h"
#include "kernel/kthread.h"
#include "platform/knativesystem.h"
#include "x11/displaydata.h"
#include "x11/x11gate.h"
#include "x11/xevent.h"
#include "x11/xserver.h"
#include "x11/xwindow.h"

// One guest process with one thread that calls the X server's gate from the test's host thread:
// arguments go on its guest stack as the guest library puts them, the result comes from EAX.
// Records the calls read and write live in its scratch area.
class GuestClient {
public:
    static constexpr U32 SCRATCH = 0x10000000;
    static constexpr U32 SCRATCH_SIZE = 0x40000;
    static constexpr U32 STACK_TOP = 0xB0000000;
    static constexpr U32 STACK_SIZE = 0x10000;
    // EAX before every call, so that a call that leaves it shows.
    static constexpr U32 EAX_BEFORE = 0xEEEEEEEE;

    GuestClient(U32 pid, U32 tid);
    ~GuestClient();
    GuestClient(const GuestClient&) = delete;
    GuestClient& operator=(const GuestClient&) = delete;

    // Runs the gate call as this client's thread (on the calling host thread).
    U32 call(U32 number, std::initializer_list<U32> args = {});
    // Runs f as this client's thread; true when it left by a guest fault.
    template <typename F>
    bool faults(F&& f) {
        ChangeThread running(thread.get());
        try {
            f();
        } catch (int) {
            return true;
        }
        return false;
    }

    // Scratch memory: an address for a record, bytes and words in and out.
    U32 at(U32 offset) const { return SCRATCH + offset; }
    void putWords(U32 address, const std::vector<U32>& words);
    std::vector<U32> words(U32 address, U32 count);
    void putString(U32 address, const std::string& text);
    std::string string(U32 address);
    std::string bytes(U32 address, U32 length);

    // The connection this client opened with open(), and its Display record.
    U32 open();
    std::shared_ptr<DisplayData> connection();
    // A top-level InputOutput window of this connection with the parent's visual.
    U32 createWindow(U32 parent, S32 x, S32 y, U32 width, U32 height, U32 windowClass = 1);
    // Every queued event of this connection, oldest first, through the gate's lock, get, remove
    // and unlock calls (the queue ends empty).
    std::vector<XEvent> drain();

    std::shared_ptr<KProcess> process;
    KMemory* memory;
    std::unique_ptr<KThread> thread;
    U32 display = 0;
    U32 root = 0;
};

// The host screen without video (800 x 600, 32 bits), the gate's table, and a new server for
// every test.
class X11Test : public testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    XServer* server() { return XServer::getServer(false); }
    std::shared_ptr<XWindow> window(U32 id) { return server()->getWindow(id); }

    // Faults the clients' calls raise: recorded, not delivered.
    std::vector<U32> signals;
};

// Names of events in the order given, "Type(window)" style, for sequence checks.
std::string describe(const XEvent& event);
std::vector<std::string> describe(const std::vector<XEvent>& events);

#endif
