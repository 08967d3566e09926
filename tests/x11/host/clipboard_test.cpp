// The clipboard between the host and the guest, with xclip on the host's side: host text pasted
// by a guest while no guest owns the selection; a guest owner's text pasted on the host once the
// emulator's window loses the focus; the guest owner losing the selection when the window comes
// back to new host text.

#include <gtest/gtest.h>

#include <chrono>

#include "hostdisplay.h"

namespace {

// Puts text on the host clipboard with xclip and waits until the host says it holds it: xclip
// takes the selection from a child of its own that it leaves running in the background.
bool hostClipboardTakes(const HostDisplay& display, const std::string& text) {
    display.run("sh -c 'printf \"" + text + "\" | xclip -selection clipboard -i' > /dev/null 2>&1");
    auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (display.run("xclip -selection clipboard -o 2>/dev/null") != text) {
        if (std::chrono::steady_clock::now() > guard) {
            return false;
        }
    }
    return true;
}

TEST(Clipboard, TextGoesBothWaysBetweenHostAndGuest) {
    HostDisplay display;
    ASSERT_TRUE(display.started()) << "Xvfb did not start";
    ASSERT_TRUE(hostClipboardTakes(display, "from the host"));

    std::unique_ptr<HostProcess> guest = display.startEmulator(guestProgram("x11_clipboard"), 320, 240);
    ASSERT_TRUE(guest->waitForLine("ready")) << guest->transcript;
    HostWindow window = display.windowOf(guest->pid);
    ASSERT_FALSE(window.id.empty()) << "the emulator's window did not show";

    // No guest owns CLIPBOARD: the server answers from the host clipboard.
    ASSERT_TRUE(guest->writeLine("paste"));
    std::string line;
    ASSERT_TRUE(guest->readLine(line)) << guest->transcript;
    EXPECT_EQ(line, "pasted: from the host");

    // A guest owns it: when the emulator's window loses the focus the server asks the owner,
    // and the host clipboard then holds the owner's text.
    ASSERT_TRUE(guest->writeLine("own from the guest"));
    ASSERT_TRUE(guest->readLine(line)) << guest->transcript;
    ASSERT_EQ(line, "owner");
    display.run("xdotool windowfocus --sync " + window.id);
    display.run("xdotool windowfocus " + display.rootWindow());
    ASSERT_TRUE(guest->readLine(line)) << guest->transcript;
    ASSERT_EQ(line, "answered");
    // The owner's answer has reached the host clipboard by the time the guest's call returns.
    EXPECT_EQ(display.run("xclip -selection clipboard -o"), "from the guest");

    // New host text and the window back in focus: the guest owner loses the selection.
    ASSERT_TRUE(hostClipboardTakes(display, "new on the host"));
    display.run("xdotool windowfocus --sync " + window.id);
    ASSERT_TRUE(guest->readLine(line)) << guest->transcript;
    EXPECT_EQ(line, "cleared");
    EXPECT_EQ(guest->wait(), 0) << guest->transcript;
}

}  // namespace
