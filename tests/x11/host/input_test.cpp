// Input from the host reaching a guest window as X events, held against a real X client: the
// same program, built once for the emulator and once with the X library, gets the same pointer
// motion, clicks and keys from xdotool, and both print what arrives in window coordinates.
// The transcripts must match except where this server differs on purpose (listed below).

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "hostdisplay.h"

namespace {

// The guest window's place inside its screen (input.c).
constexpr int WINDOW_X = 40;
constexpr int WINDOW_Y = 30;

// One xdotool command line of input, at points relative to the window's origin (ox, oy) on the
// host display. Chained in one run, so the events follow each other as fast as the tool sends
// them; the emulator must still route each with the state of its own moment.
std::string inputCommand(int ox, int oy) {
    auto move = [&](int x, int y) { return " mousemove " + std::to_string(ox + x) + " " + std::to_string(oy + y); };
    return "xdotool" + move(-20, -15)          // outside the window: nothing
           + move(10, 5) + move(60, 40)          // in: EnterNotify, motion
           + " click 1 click 3 click 2"          // buttons, each press and release
           + " click 4 click 5"                  // the wheel
           + " mousedown 1" + move(70, 45) + " mouseup 1"  // a drag: motion with Button1Mask
           + " key a key shift+2 key Return key ctrl+c"
           + move(-10, 20) + move(15, 25)        // out and back: LeaveNotify, EnterNotify
           + " key q";                           // the last event the program waits for
}

// The lines after "ready" up to the program's end.
std::vector<std::string> eventsOf(HostProcess& program) {
    std::vector<std::string> lines;
    for (std::string line; program.readLine(line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(Input, PointerAndKeysReachTheGuestAsARealXServerDeliversThem) {
    // The real X client on a display of its own: its window lies at its place on the root.
    std::vector<std::string> native;
    {
        HostDisplay display;
        ASSERT_TRUE(display.started()) << "Xvfb did not start";
        display.run("xdotool mousemove 0 0");
        std::unique_ptr<HostProcess> program =
            display.startNative(std::string(ZEMBREL_BINARY_DIR) + "/tests/guest/x11/x11_input_native");
        ASSERT_TRUE(program->waitForLine("ready")) << program->transcript;
        display.run(inputCommand(WINDOW_X, WINDOW_Y));
        native = eventsOf(*program);
        ASSERT_EQ(program->wait(), 0) << program->transcript;
    }
    // The guest: its window lies at the same place inside the emulator's window.
    std::vector<std::string> emulated;
    {
        HostDisplay display;
        ASSERT_TRUE(display.started()) << "Xvfb did not start";
        display.run("xdotool mousemove 0 0");
        std::unique_ptr<HostProcess> guest = display.startEmulator(guestProgram("x11_input"), 320, 240);
        ASSERT_TRUE(guest->waitForLine("ready")) << guest->transcript;
        HostWindow window = display.windowOf(guest->pid);
        ASSERT_FALSE(window.id.empty()) << "the emulator's window did not show";
        display.run("xdotool windowfocus --sync " + window.id);
        display.run(inputCommand(window.x + WINDOW_X, window.y + WINDOW_Y));
        emulated = eventsOf(*guest);
        ASSERT_EQ(guest->wait(), 0) << guest->transcript;
    }

    // Where this server differs on purpose, the real server's line and this server's.
    const std::map<std::string, std::string> deliberate = {
        // A modifier key's own event carries the modifiers after it, not before it.
        {"KeyPress keycode=50 state=0x0 keysym=0xffe1 text=\"\" x=70 y=45",
         "KeyPress keycode=50 state=0x1 keysym=0xffe1 text=\"\" x=70 y=45"},
        {"KeyRelease keycode=50 state=0x1 keysym=0xffe1 text=\"\" x=70 y=45",
         "KeyRelease keycode=50 state=0x0 keysym=0xffe1 text=\"\" x=70 y=45"},
        {"KeyPress keycode=37 state=0x0 keysym=0xffe3 text=\"\" x=70 y=45",
         "KeyPress keycode=37 state=0x4 keysym=0xffe3 text=\"\" x=70 y=45"},
        {"KeyRelease keycode=37 state=0x4 keysym=0xffe3 text=\"\" x=70 y=45",
         "KeyRelease keycode=37 state=0x0 keysym=0xffe3 text=\"\" x=70 y=45"},
        // The keyboard tables give Control no text of its own: Control+C reads "c".
        {"KeyPress keycode=54 state=0x4 keysym=0x63 text=\"\\03\" x=70 y=45",
         "KeyPress keycode=54 state=0x4 keysym=0x63 text=\"c\" x=70 y=45"},
    };
    std::vector<std::string> expected;
    std::map<std::string, bool> used;
    for (const std::string& line : native) {
        auto different = deliberate.find(line);
        used[line] = different != deliberate.end();
        expected.push_back(different != deliberate.end() ? different->second : line);
    }
    for (const auto& [line, instead] : deliberate) {
        EXPECT_TRUE(used[line]) << "the real server did not send: " << line;
    }
    // Every kind of event reached both.
    ASSERT_GE(native.size(), 30u);
    std::ostringstream both;
    for (size_t i = 0; i < std::max(expected.size(), emulated.size()); i++) {
        both << (i < expected.size() ? expected[i] : "-") << "  |  " << (i < emulated.size() ? emulated[i] : "-")
             << "\n";
    }
    EXPECT_EQ(emulated, expected) << "expected  |  emulated\n" << both.str();
}

}  // namespace
