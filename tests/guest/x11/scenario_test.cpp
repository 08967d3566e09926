// The client scenarios through the emulator's X server (the i386 gate program under zembrel-run)
// against the same scenarios through the X library on a real X server (Xvfb): the traces of
// events, property reads and coordinates must be equal once the server's deliberate differences,
// listed in normalizeRealServer, are applied to the real server's trace.

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/hostcommand/hostcommand.h"
#include "support/xvfb/xvfb.h"

namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        out.push_back(line);
    }
    return out;
}

// "Type event=E window=W ..." -> {Type, E, W}; empty for other lines.
struct Structure {
    std::string type, event, window;
};
Structure structureOf(const std::string& line) {
    static const std::regex pattern("^(\\w+Notify) event=(\\S+) window=(\\S+)");
    std::smatch m;
    if (!std::regex_search(line, m, pattern)) {
        return {};
    }
    return {m[1], m[2], m[3]};
}

// The deliberate differences, applied to the real server's trace:
// - A structure change reaches the parent's substructure listeners before the window's own
//   structure listeners here; X tells the window's first.
// - ReparentNotify goes to the new parent's listeners and the window's; X also tells the old
//   parent's.
// - CreateNotify always reports override_redirect 0 here; MapNotify reports the attribute.
std::vector<std::string> normalizeRealServer(std::vector<std::string> trace) {
    static const std::regex reparentParent("^ReparentNotify event=(\\S+) window=(\\S+) parent=(\\S+) ");
    std::vector<std::string> kept;
    for (const std::string& line : trace) {
        std::smatch m;
        if (std::regex_search(line, m, reparentParent) && m[1] != m[2] && m[1] != m[3]) {
            continue;
        }
        if (line.rfind("CreateNotify ", 0) == 0) {
            kept.push_back(std::regex_replace(line, std::regex(" override=1"), " override=0"));
            continue;
        }
        kept.push_back(line);
    }
    for (size_t i = 0; i + 1 < kept.size(); i++) {
        Structure first = structureOf(kept[i]);
        Structure second = structureOf(kept[i + 1]);
        if (!first.type.empty() && first.type == second.type && first.window == second.window &&
            first.event == first.window && second.event != second.window) {
            std::swap(kept[i], kept[i + 1]);
            i++;
        }
    }
    return kept;
}

class Scenario : public testing::TestWithParam<const char*> {};

TEST_P(Scenario, TracesMatchARealServerExceptWhereTheServerDiffersOnPurpose) {
    std::string name = GetParam();
    HostCommandRun emulated = runHostCommand("cd " + std::string(ZEMBREL_BINARY_DIR) + " && " + ZEMBREL_RUN_PATH + " " +
                                             ZEMBREL_BINARY_DIR + "/guest/x11_scenarios " + name + " 2>&1");
    ASSERT_EQ(emulated.status, 0) << emulated.output;
    Xvfb xvfb;
    ASSERT_FALSE(xvfb.display.empty()) << "Xvfb did not start";
    HostCommandRun real = runHostCommand("DISPLAY=" + xvfb.display + " " + SCENARIOS_XLIB_PATH + " " + name + " 2>&1");
    ASSERT_EQ(real.status, 0) << real.output;
    std::vector<std::string> expected = normalizeRealServer(lines(real.output));
    std::vector<std::string> got = lines(emulated.output);
    ASSERT_GT(expected.size(), 5u);
    EXPECT_EQ(got, expected) << "emulated:\n" << emulated.output << "\nreal:\n" << real.output;
}

INSTANTIATE_TEST_SUITE_P(X11, Scenario, testing::Values("structure", "properties", "messages"));

}  // namespace
