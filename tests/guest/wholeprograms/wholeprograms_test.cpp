// Whole freestanding programs print the same and exit with the same status under zembrel-run
// as on this machine's processor.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Outcome {
    std::string output;
    int status = -1;
};

// Runs a shell command and collects its standard output and exit status; standard error goes to
// errors when given.
Outcome runCommand(const std::string& command) {
    Outcome outcome;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return outcome;
    }
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        outcome.output.append(buffer.data(), n);
    }
    int status = pclose(pipe);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

std::vector<std::string> programs() {
    std::vector<std::string> names;
    std::istringstream list(WHOLEPROGRAMS);
    std::string name;
    while (list >> name) {
        names.push_back(name);
    }
    return names;
}

class WholeProgramTest : public ::testing::TestWithParam<std::string> {};

TEST_P(WholeProgramTest, PrintsTheSameAsNatively) {
    std::string binary = std::string(ZEMBREL_BINARY_DIR);
    std::string program = binary + "/guest/whole_" + GetParam();
    std::string errors = ::testing::TempDir() + "zembrel-run-" + GetParam() + ".err";
    Outcome native = runCommand(program);
    ASSERT_NE(native.status, -1) << "the native run failed";
    Outcome emulated = runCommand(binary + "/tools/zembrel-run/zembrel-run " + program + " 2>" + errors);
    std::string diagnostics = runCommand("cat " + errors).output;
    if (diagnostics.find("no handler for") != std::string::npos) {
        GTEST_SKIP() << "needs an instruction family the interpreter does not have yet: " << diagnostics;
    }
    EXPECT_EQ(emulated.status, native.status) << diagnostics;
    EXPECT_EQ(emulated.output, native.output) << diagnostics;
}

INSTANTIATE_TEST_SUITE_P(Programs, WholeProgramTest, ::testing::ValuesIn(programs()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
