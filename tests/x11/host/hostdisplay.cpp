/*
 * Drives one virtual display through command lines: the queries start host X tools with DISPLAY
 * set to it and parse the text they print, and the two start functions launch a program as a child
 * with the same DISPLAY. The tests check that the display started, start a program, wait for its
 * first line, ask for the window of its pid and then hand that id to capture. A query that finds
 * nothing returns an empty value, so callers test for that.
 */
#include "hostdisplay.h"

#include <cctype>
#include <sstream>

#include "support/hostcommand/hostcommand.h"

namespace {

// The host's X client libraries keep allocations until exit, which a sanitizer build's leak
// check would report as the emulator's.
const char* const NO_LEAK_CHECK = "ASAN_OPTIONS=detect_leaks=0";
const char* const HOST_LIBRARY_RACES = "TSAN_OPTIONS=suppressions=" HOST_LIBRARY_SUPPRESSIONS;

}  // namespace

std::string guestProgram(const std::string& name) {
    return std::string(ZEMBREL_BINARY_DIR) + "/guest/" + name;
}

// The assignment reaches only the first command of a pipeline, which suits xwd piped into convert.
// A pipeline whose later part needs the display has to be wrapped in sh -c, as the clipboard test
// does.
std::string HostDisplay::run(const std::string& command) const {
    return runHostCommand("DISPLAY=" + name() + " " + command).output;
}

std::string HostDisplay::rootWindow() const {
    // "xwininfo: Window id: 0x2b3 (the root window) ..."
    std::string info = run("xwininfo -root");
    size_t at = info.find("Window id: ");
    if (at == std::string::npos) {
        return "";
    }
    // Past the 11 characters of "Window id: " and up to the next blank: 0x2b3 in the sample.
    at += 11;
    return info.substr(at, info.find(' ', at) - at);
}

HostWindow HostDisplay::windowOf(pid_t pid) const {
    HostWindow window;
    // xdotool waits for the window itself; the guard only ends the wait for one that never comes.
    std::istringstream found(run("timeout 180 xdotool search --sync --onlyvisible --pid " + std::to_string(pid)));
    std::getline(found, window.id);
    if (window.id.empty()) {
        return window;
    }
    std::istringstream geometry(run("xdotool getwindowgeometry --shell " + window.id));
    for (std::string line; std::getline(geometry, line);) {
        size_t equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        std::string key = line.substr(0, equals);
        // "WIDTH=320" has its equals sign at 5, so the number is read from 6. Keys not named below
        // are passed over.
        int value = std::atoi(line.c_str() + equals + 1);
        if (key == "X") {
            window.x = value;
        } else if (key == "Y") {
            window.y = value;
        } else if (key == "WIDTH") {
            window.width = value;
        } else if (key == "HEIGHT") {
            window.height = value;
        }
    }
    return window;
}

Capture HostDisplay::capture(const std::string& windowId) const {
    // ImageMagick turns the X window dump into a binary PPM: "P6 W H 255" and RGB triples.
    std::string ppm = run("xwd -silent -id " + windowId + " | /usr/bin/convert xwd:- ppm:-");
    Capture capture;
    // The header's four fields, with comment lines ("#...") between them, then one blank.
    std::vector<std::string> fields;
    size_t at = 0;
    while (fields.size() < 4 && at < ppm.size()) {
        if (ppm[at] == '#') {
            at = ppm.find('\n', at);
            at = at == std::string::npos ? ppm.size() : at + 1;
        } else if (std::isspace(static_cast<unsigned char>(ppm[at]))) {
            at++;
        } else {
            size_t end = at;
            while (end < ppm.size() && !std::isspace(static_cast<unsigned char>(ppm[end]))) {
                end++;
            }
            fields.push_back(ppm.substr(at, end - at));
            at = end;
        }
    }
    // A capture that failed and printed nothing ends here too, with no fields read.
    if (fields.size() < 4 || fields[0] != "P6" || fields[3] != "255") {
        return {};
    }
    capture.width = std::atoi(fields[1].c_str());
    capture.height = std::atoi(fields[2].c_str());
    // The loop stops on the blank after 255. Exactly one blank is skipped, since the next byte may
    // be a pixel value that looks like white space.
    size_t start = at + 1;
    size_t count = static_cast<size_t>(capture.width) * capture.height;
    if (ppm.size() < start + 3 * count) {
        return {};
    }
    const unsigned char* rgb = reinterpret_cast<const unsigned char*>(ppm.data() + start);
    for (size_t i = 0; i < count; i++) {
        // Bytes 3A 6E A5 become 0x3A6EA5 with the top byte zero, the form the scenes are compared
        // in.
        capture.pixels.push_back((U32{rgb[3 * i]} << 16) | (U32{rgb[3 * i + 1]} << 8) | rgb[3 * i + 2]);
    }
    return capture;
}

std::unique_ptr<HostProcess> HostDisplay::startEmulator(const std::string& program, int width, int height) const {
    return std::make_unique<HostProcess>(
        std::vector<std::string>{std::string(ZEMBREL_BINARY_DIR) + "/tools/zembrel-run/zembrel-run", "-video",
                                 std::to_string(width) + "x" + std::to_string(height), program},
        std::vector<std::string>{"DISPLAY=" + name(), "SDL_VIDEODRIVER=x11", NO_LEAK_CHECK, HOST_LIBRARY_RACES},
        true);
}

std::unique_ptr<HostProcess> HostDisplay::startNative(const std::string& program) const {
    return std::make_unique<HostProcess>(std::vector<std::string>{program},
                                         std::vector<std::string>{"DISPLAY=" + name(), NO_LEAK_CHECK});
}
