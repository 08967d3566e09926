#ifndef ZEMBREL_TESTS_X11_HOST_HOSTDISPLAY_H
#define ZEMBREL_TESTS_X11_HOST_HOSTDISPLAY_H

// The emulator as a user sees it: its window on a virtual X server of the host, where the host's
// own X tools (xdotool, xwd, xclip) look at it, type into it and exchange the clipboard with it.

#include <memory>
#include <string>
#include <vector>

#include "support/hostcommand/hostprocess.h"
#include "support/xvfb/xvfb.h"
#include "util/types.h"

// A capture of a window's pixels, 0x00RRGGBB row by row.
struct Capture {
    int width = 0;
    int height = 0;
    std::vector<U32> pixels;
    U32 at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Where a window lies on the host display.
struct HostWindow {
    std::string id;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

class HostDisplay {
public:
    explicit HostDisplay(const std::string& screen = "640x480x24") : xvfb(screen) {}

    bool started() const { return !xvfb.display.empty(); }
    const std::string& name() const { return xvfb.display; }

    // A command line run with this display; its standard output.
    std::string run(const std::string& command) const;
    // The id of the root window.
    std::string rootWindow() const;
    // The first window of a process once it shows, or an empty id when none shows (it ended).
    HostWindow windowOf(pid_t pid) const;
    Capture capture(const std::string& windowId) const;
    // A static i386 program in the emulator with its window on this display: zembrel-run with
    // video, a screen of width x height and SDL's X11 driver. What the emulator writes to its
    // standard error (a sanitizer's report) comes among the program's lines.
    std::unique_ptr<HostProcess> startEmulator(const std::string& program, int width, int height) const;
    // A host program run with this display.
    std::unique_ptr<HostProcess> startNative(const std::string& program) const;

private:
    Xvfb xvfb;
};

// The path of a guest program of the build (i386, static).
std::string guestProgram(const std::string& name);

#endif
