// The emulator's screen as the host shows it: a guest program lays out windows (a child, a
// transient dialog below its owner in the stacking order, windows that must not show, windows
// of 16 and 8 bits per pixel) and changes them; the emulator's window, captured with xwd, must
// show each scene's regions of colour over the screen's background.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "hostdisplay.h"

namespace {

constexpr int SCREEN_WIDTH = 320;
constexpr int SCREEN_HEIGHT = 240;
// What the host screen clears to before the windows are drawn.
constexpr U32 BACKGROUND = 0x3A6EA5;

struct Region {
    int x, y, width, height;
    U32 colour;
};

// The scene painted in order over the background.
Capture expected(const std::vector<Region>& scene) {
    Capture image;
    image.width = SCREEN_WIDTH;
    image.height = SCREEN_HEIGHT;
    image.pixels.assign(static_cast<size_t>(SCREEN_WIDTH) * SCREEN_HEIGHT, BACKGROUND);
    for (const Region& r : scene) {
        for (int y = r.y; y < r.y + r.height; y++) {
            for (int x = r.x; x < r.x + r.width; x++) {
                image.pixels[static_cast<size_t>(y) * SCREEN_WIDTH + x] = r.colour;
            }
        }
    }
    return image;
}

// Empty when the capture shows the scene; else how many pixels differ and the first of them.
std::string difference(const Capture& got, const Capture& wanted) {
    if (got.width != wanted.width || got.height != wanted.height) {
        std::ostringstream text;
        text << "captured " << got.width << "x" << got.height;
        return text.str();
    }
    size_t wrong = 0;
    std::ostringstream first;
    for (int y = 0; y < wanted.height; y++) {
        for (int x = 0; x < wanted.width; x++) {
            if (got.at(x, y) != wanted.at(x, y) && wrong++ == 0) {
                first << std::hex << "at " << std::dec << x << "," << y << std::hex << " 0x" << got.at(x, y)
                      << " instead of 0x" << wanted.at(x, y);
            }
        }
    }
    return wrong ? std::to_string(wrong) + " pixels differ, first " + first.str() : "";
}

class Screens : public testing::Test {
protected:
    // Captures until the window shows the scene: the server draws on its own schedule after the
    // guest's calls return. Empty when it does; else the last difference.
    std::string waitForScene(const std::vector<Region>& scene) {
        Capture wanted = expected(scene);
        auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        std::string last;
        do {
            last = difference(display.capture(window.id), wanted);
        } while (!last.empty() && std::chrono::steady_clock::now() < guard);
        return last;
    }

    HostDisplay display;
    HostWindow window;
};

TEST_F(Screens, WindowsAppearAtTheirPlacesAndFollowTheirChanges) {
    ASSERT_TRUE(display.started()) << "Xvfb did not start";
    std::unique_ptr<HostProcess> guest =
        display.startEmulator(guestProgram("x11_screens"), SCREEN_WIDTH, SCREEN_HEIGHT);
    ASSERT_TRUE(guest->waitForLine("drawn")) << guest->transcript;
    window = display.windowOf(guest->pid);
    ASSERT_FALSE(window.id.empty()) << "the emulator's window did not show";
    EXPECT_EQ(std::make_pair(window.width, window.height), std::make_pair(SCREEN_WIDTH, SCREEN_HEIGHT));

    const U32 red = 0xFF0000, green = 0x00FF00, blue = 0x0000FF, white = 0xFFFFFF;
    // Above the owner in the stacking order, whatever its place: 16 bits (5-6-5), 8 bits through
    // a colormap (a shared yellow cell over a private cell), and 8 bits whose colormap is
    // unknown (black). Not shown anywhere: the window never mapped (200, 20) and the mapped
    // child of an unmapped window (250, 20).
    auto otherDepths = [&](U32 privateCell) {
        return std::vector<Region>{
            {200, 80, 40, 10, red},         {200, 90, 40, 10, blue},
            {200, 120, 40, 10, 0xFFFF00},   {200, 130, 40, 10, privateCell},
            {250, 120, 20, 20, 0x000000},
        };
    };
    std::vector<Region> first = {
        {20, 20, 120, 100, red},   // the owner
        {30, 30, 30, 20, green},   // its child
    };
    for (const Region& r : otherDepths(0xFF8000)) {
        first.push_back(r);
    }
    first.push_back({60, 50, 80, 60, blue});  // the transient dialog, over its owner
    EXPECT_EQ(waitForScene(first), "");

    // The dialog goes, the owner moves under the other windows, its child turns white, and a
    // stored colormap cell changes the 8-bit window without any new pixel.
    ASSERT_TRUE(guest->writeLine("change"));
    ASSERT_TRUE(guest->waitForLine("changed")) << guest->transcript;
    std::vector<Region> second = {{150, 100, 120, 100, red}, {160, 110, 30, 20, white}};
    for (const Region& r : otherDepths(0x800080)) {
        second.push_back(r);
    }
    EXPECT_EQ(waitForScene(second), "");

    ASSERT_TRUE(guest->writeLine("end"));
    EXPECT_EQ(guest->wait(), 0) << guest->transcript;
}

}  // namespace
