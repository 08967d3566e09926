// The clipboard between the host and the guest, with xclip on the host's side: host text pasted
// by a guest while no guest owns the selection; a guest owner's text pasted on the host once the
// emulator's window loses the focus; the guest owner losing the selection when the window comes
// back to new host text.

#include <gtest/gtest.h>

#include "hostdisplay.h"

namespace {

TEST(Clipboard, TextGoesBothWaysBetweenHostAndGuest) {
    HostDisplay display;
    ASSERT_TRUE(display.started()) << "Xvfb did not start";
    // xclip keeps serving its text in the background until another client takes the selection.
    display.run("sh -c 'printf \"from the host\" | xclip -selection clipboard -i' > /dev/null 2>&1");
    ASSERT_EQ(display.run("xclip -selection clipboard -o"), "from the host");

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
    EXPECT_EQ(display.run("xclip -selection clipboard -o"), "from the guest");

    // New host text and the window back in focus: the guest owner loses the selection.
    display.run("sh -c 'printf \"new on the host\" | xclip -selection clipboard -i' > /dev/null 2>&1");
    display.run("xdotool windowfocus --sync " + window.id);
    ASSERT_TRUE(guest->readLine(line)) << guest->transcript;
    EXPECT_EQ(line, "cleared");
    EXPECT_EQ(guest->wait(), 0) << guest->transcript;
}

}  // namespace
