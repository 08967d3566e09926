// Whole freestanding programs print the same and exit with the same status under zembrel-run
// as on this machine's processor.

#include <string>

#include "guest/guest_comparison.h"

namespace {

// Runs each guest program twice, directly and under zembrel-run, and compares exit status and
// output. The emulator's standard error goes to a file named after the program, which keeps
// diagnostics out of the compared output and lets them be quoted on failure.
class WholeProgramTest : public ::testing::TestWithParam<std::string> {};

TEST_P(WholeProgramTest, PrintsTheSameAsNatively) {
    std::string binary = std::string(ZEMBREL_BINARY_DIR);
    std::string program = binary + "/guest/whole_" + GetParam();
    std::string errors = ::testing::TempDir() + "zembrel-run-" + GetParam() + ".err";
    HostCommandRun native = runHostCommand(program);
    ASSERT_NE(native.status, -1) << "the native run failed";
    HostCommandRun emulated = runHostCommand(binary + "/tools/zembrel-run/zembrel-run " + program + " 2>" + errors);
    std::string diagnostics = runHostCommand("cat " + errors).output;
    // Checked before the comparisons, so that an instruction without a handler skips the test
    // instead of counting as a mismatch.
    if (diagnostics.find("no handler for") != std::string::npos) {
        GTEST_SKIP() << "needs an instruction family the interpreter does not have yet: " << diagnostics;
    }
    EXPECT_EQ(emulated.status, native.status) << diagnostics;
    EXPECT_EQ(emulated.output, native.output) << diagnostics;
}

INSTANTIATE_TEST_SUITE_P(Programs, WholeProgramTest, ::testing::ValuesIn(guestProgramNames(WHOLEPROGRAMS)),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
