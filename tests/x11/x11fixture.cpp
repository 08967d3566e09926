/*
 * Gives tests a guest process that enters the X server through its gate, and a server that lasts
 * for one test. GuestClient::call puts the call number and arguments on the guest stack, runs the
 * gate as the client's thread and returns EAX; opening a connection, creating windows and draining
 * events are all built on it. open() has to come before these, because it fills in the display and
 * root they pass along. The host screen and the gate's table are set up once per test program,
 * while TearDown shuts the server down after each test. The describe functions turn drained events
 * into short strings for comparison.
 */
#include "x11fixture.h"

#include <cstring>

#include "platform/sdl/sdldispatch.h"
#include "support/testkernel/testcpu.h"
#include "x11/xrecords.h"

TEST_CPU_ALLOCATOR

namespace {

void mapPages(KMemory* memory, U32 address, U32 length) {
    // Adding the mask rounds the length up to whole pages, so 0x10000 bytes become 16 pages. The
    // address is rounded down instead, so callers pass page-aligned addresses or the tail of their
    // range may stay unmapped.
    getMemData(memory)->allocPages(address >> 12, (length + K_PAGE_MASK) >> 12,
                                   PAGE_READ | PAGE_WRITE | PAGE_ALLOCATED, 0, nullptr);
}

}  // namespace

GuestClient::GuestClient(U32 pid, U32 tid) {
    process = std::make_shared<KProcess>(pid);
    process->memory = KMemory::create(process.get());
    memory = process->memory.get();
    // Faults in a call are recorded by the test's override rather than delivered.
    process->setSigAction(11, KSigAction{2});
    thread = std::make_unique<KThread>(tid, process);
    process->addThread(thread.get());
    mapPages(memory, SCRATCH, SCRATCH_SIZE);
    mapPages(memory, STACK_TOP - STACK_SIZE, STACK_SIZE);
}

GuestClient::~GuestClient() {
    // The process was given a plain pointer to the thread, so it has to let go of it before the
    // thread is deleted.
    process->removeThread(thread.get());
    thread.reset();
}

U32 GuestClient::call(U32 number, std::initializer_list<U32> args) {
    ChangeThread running(thread.get());
    CPU* cpu = thread->cpu.get();
    // One page below the top of the mapped stack, which leaves 4096 bytes above ESP. The longest
    // call here, createWindow with 12 arguments, reaches only up to esp + 48.
    U32 esp = STACK_TOP - 0x1000;
    cpu->reg[4] = esp;
    memory->writed(esp, number);
    // The number sits at esp itself, so the first argument goes to esp + 4, the second to esp + 8
    // and so on.
    U32 i = 1;
    for (U32 arg : args) {
        memory->writed(esp + 4 * i++, arg);
    }
    cpu->reg[0] = EAX_BEFORE;
    callX11(cpu, number);
    EXPECT_EQ(cpu->reg[4], esp) << "the gate leaves ESP alone";
    return cpu->reg[0];
}

void GuestClient::putWords(U32 address, const std::vector<U32>& values) {
    for (size_t i = 0; i < values.size(); i++) {
        memory->writed(address + 4 * static_cast<U32>(i), values[i]);
    }
}

std::vector<U32> GuestClient::words(U32 address, U32 count) {
    std::vector<U32> out(count);
    for (U32 i = 0; i < count; i++) {
        out[i] = memory->readd(address + 4 * i);
    }
    return out;
}

void GuestClient::putString(U32 address, const std::string& text) {
    // The extra byte copies the terminating zero, which string() needs to find the end.
    memory->memcpy(address, text.c_str(), static_cast<U32>(text.size() + 1));
}

std::string GuestClient::string(U32 address) {
    return memory->readString(address).c_str();
}

// Copies exactly length bytes, zeros included, where string() stops at the first zero.
std::string GuestClient::bytes(U32 address, U32 length) {
    std::string out(length, '\0');
    memory->memcpy(out.data(), address, length);
    return out;
}

U32 GuestClient::open() {
    display = call(0);
    // The Display record lives in guest memory, so its fields are read by offset; the root comes
    // from the first record of the screens array.
    U32 screens = memory->readd(display + offsetof(Display, screens));
    root = memory->readd(screens + offsetof(Screen, root));
    return display;
}

std::shared_ptr<DisplayData> GuestClient::connection() {
    // Goes by the id stored in the guest's Display record, so it needs a display from open().
    return XServer::getServer(false)->getDisplayDataById(memory->readd(display + offsetof(Display, displayId)));
}

U32 GuestClient::createWindow(U32 parent, S32 x, S32 y, U32 width, U32 height, U32 windowClass) {
    // Negative positions keep their bits in the cast: -5 is passed as 0xFFFFFFFB. Around the class
    // stand border width 0, depth 24, then no visual, value mask or attributes of its own.
    return call(7, {display, parent, static_cast<U32>(x), static_cast<U32>(y), width, height, 0, 24, windowClass, 0,
                    0, 0});
}

std::vector<XEvent> GuestClient::drain() {
    std::vector<XEvent> events;
    // The last page of the scratch area, so that draining does not overwrite records a test keeps
    // at lower offsets.
    U32 record = at(0x3F000);
    // This call also locks the queue, so the count stays true until call 157 unlocks it; each path
    // must reach that unlock.
    U32 count = call(156, {display});
    for (U32 i = 0; i < count; i++) {
        // Index 0 every time, because call 158 removes the front event after it was read. The
        // record is reused, so each event is read out before the next one is fetched.
        EXPECT_EQ(call(32, {display, record, 0}), 1u);
        events.push_back(XEvent::read(memory, record));
        call(158, {display, 0});
    }
    call(157, {display});
    return events;
}

void X11Test::SetUpTestSuite() {
    // The framework calls this once for each suite built on the fixture, but the screen and the
    // gate's table may be set up only once per process.
    static bool started = false;
    if (!started) {
        started = true;
        KSystem::videoOption = VIDEO_NO_WINDOW;
        ASSERT_TRUE(KNativeSystem::init(VIDEO_NO_WINDOW, false));
        KNativeSystem::initWindow(800, 600, 32, 100, 100, BString::copy("0"), 0, 0);
        // The test's thread stands in for the main loop's: main-thread work runs on it at once.
        markMainThread();
        x11_init();
    }
}

void X11Test::SetUp() {
    KThread::signalDeliveryOverride = [this](KThread*, U32 signal, U32, U32) {
        signals.push_back(signal);
        return true;
    };
}

void X11Test::TearDown() {
    XServer::shutdown();
    // The override captured this fixture, so it must be gone before the fixture is destroyed.
    KThread::signalDeliveryOverride = nullptr;
}

namespace {

const char* typeName(U32 type) {
    switch (type) {
    case X_KeyPress: return "KeyPress";
    case X_KeyRelease: return "KeyRelease";
    case X_ButtonPress: return "ButtonPress";
    case X_ButtonRelease: return "ButtonRelease";
    case X_MotionNotify: return "MotionNotify";
    case X_EnterNotify: return "EnterNotify";
    case X_LeaveNotify: return "LeaveNotify";
    case X_FocusIn: return "FocusIn";
    case X_FocusOut: return "FocusOut";
    case X_Expose: return "Expose";
    case X_CreateNotify: return "CreateNotify";
    case X_DestroyNotify: return "DestroyNotify";
    case X_UnmapNotify: return "UnmapNotify";
    case X_MapNotify: return "MapNotify";
    case X_ReparentNotify: return "ReparentNotify";
    case X_ConfigureNotify: return "ConfigureNotify";
    case X_PropertyNotify: return "PropertyNotify";
    case X_ClientMessage: return "ClientMessage";
    case X_GenericEvent: return "GenericEvent";
    default: return "Event";
    }
}

}  // namespace

std::string describe(const XEvent& event) {
    std::string text = typeName(event.type());
    text += "(" + std::to_string(event.window());
    switch (event.type()) {
    case X_CreateNotify:
    case X_DestroyNotify:
    case X_UnmapNotify:
    case X_MapNotify:
    case X_ReparentNotify:
    case X_ConfigureNotify:
    case X_PropertyNotify:
        // For these types the record names two things: the window the event is reported to and, at
        // byte 20, the window concerned (for PropertyNotify, the atom). A MapNotify for window 7
        // reported to window 5 reads "MapNotify(5,7)".
        text += "," + std::to_string(event.get(20));
        break;
    default:
        break;
    }
    return text + ")";
}

std::vector<std::string> describe(const std::vector<XEvent>& events) {
    std::vector<std::string> out;
    for (const XEvent& event : events) {
        out.push_back(describe(event));
    }
    return out;
}
