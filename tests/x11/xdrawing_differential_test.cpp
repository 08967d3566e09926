// The pixel differential: one program draws a table of operations on a pixmap and prints what
// GetImage reads back, once with the real X library on a virtual X server and once through the
// emulator's call gate. Every line must match, except the deliberate differences listed with
// each table, whose emulator lines are pinned instead. A second table does the same for 8-bit
// pixels and colormaps on a server of depth 8.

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

// Runs the table (with its argument) natively on a virtual X server of the given screen and in
// the emulator, and holds the lines against each other: equal, or, for the names listed as
// deliberate, the emulator's line as pinned there.
void compareTables(const std::string& screen, const std::string& argument,
                   const std::map<std::string, std::string>& deliberate, size_t minimumLines) {
    Xvfb xvfb(screen);
    ASSERT_FALSE(xvfb.display.empty()) << "Xvfb did not start";
    // The table's X objects live until the program ends: a sanitizer build's leak check would
    // count each as a leak.
    HostCommandRun native = runHostCommand("ASAN_OPTIONS=detect_leaks=0 DISPLAY=" + xvfb.display + " " +
                                           ZEMBREL_BINARY_DIR + "/tests/guest/x11/x11_drawing_native " + argument);
    ASSERT_EQ(native.status, 0) << native.output;
    HostCommandRun emulated = runHostCommand(std::string(ZEMBREL_BINARY_DIR) + "/tools/zembrel-run/zembrel-run " +
                                             ZEMBREL_BINARY_DIR + "/guest/x11_drawing " + argument);
    ASSERT_EQ(emulated.status, 0) << emulated.output;
    std::map<std::string, std::string> expected = linesByName(native.output);
    std::map<std::string, std::string> got = linesByName(emulated.output);
    ASSERT_GE(expected.size(), minimumLines) << native.output;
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
    compareTables("800x600x24", "", deliberate, 16);
}

// 8-bit pixels and colormaps, against a real X server running at depth 8: cells shared, private,
// stored, read-only, full and freed, and images and copies of pixel indexes.
TEST(DrawingDifferential, EightBitPixelsAndColormapsMatchTheRealXLibrary) {
    const std::map<std::string, std::string> deliberate = {
        // A cell keeps the high byte of each component and reports it times 256; the X server
        // here keeps 8 bits too but reports them scaled to the full 16 (0x80 as 0x8080).
        {"query-precision", " 8000"},
    };
    compareTables("640x480x8", "8", deliberate, 16);
}

}  // namespace
