// The pixel differential: one program draws a table of operations on a pixmap and prints what
// GetImage reads back, once with the real X library on a virtual X server and once through the
// emulator's call gate. Every line must match, except the deliberate differences listed below,
// whose emulator lines are pinned instead.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "support/hostcommand/hostcommand.h"
#include "support/xvfb/xvfb.h"

namespace {

std::map<std::string, std::string> linesByName(const std::string& output) {
    std::map<std::string, std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            lines[line.substr(0, colon)] = line.substr(colon + 1);
        }
    }
    return lines;
}

TEST(DrawingDifferential, GetImageMatchesTheRealXLibrary) {
    // What this server draws on purpose unlike an X server of the protocol, with its line.
    const std::map<std::string, std::string> deliberate = {
        // Lines stop before their end point, and only horizontal and vertical ones are drawn.
        {"line-horizontal", " ........ .RRRR... ........ ........ ........ ........"},
        {"line-vertical", " ..R..... ..R..... ..R..... ..R..... ........ ........"},
        {"line-diagonal", " ........ ........ ........ ........ ........ ........"},
        // A 0 x 0 outline is its corner pixel (the X server here draws nothing).
        {"rectangle-empty", " ........ ..R..... ........ ........ ........ ........"},
    };
    Xvfb xvfb;
    ASSERT_FALSE(xvfb.display.empty()) << "Xvfb did not start";
    HostCommandRun native = runHostCommand("DISPLAY=" + xvfb.display + " " + ZEMBREL_BINARY_DIR +
                                           "/tests/guest/x11/x11_drawing_native");
    ASSERT_EQ(native.status, 0) << native.output;
    HostCommandRun emulated = runHostCommand(std::string(ZEMBREL_BINARY_DIR) + "/tools/zembrel-run/zembrel-run " +
                                             ZEMBREL_BINARY_DIR + "/guest/x11_drawing");
    ASSERT_EQ(emulated.status, 0) << emulated.output;
    std::map<std::string, std::string> expected = linesByName(native.output);
    std::map<std::string, std::string> got = linesByName(emulated.output);
    ASSERT_GE(expected.size(), 16u);
    EXPECT_EQ(got.size(), expected.size());
    for (const auto& [name, line] : expected) {
        auto different = deliberate.find(name);
        if (different != deliberate.end()) {
            EXPECT_NE(got[name], line) << name << " is listed as different but matches";
            EXPECT_EQ(got[name], different->second) << name;
        } else {
            EXPECT_EQ(got[name], line) << name;
        }
    }
}

}  // namespace
