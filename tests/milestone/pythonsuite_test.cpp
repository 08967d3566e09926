// Modules of Debian's Python 3 regression suite under zembrel -root fail only in the cases
// tools/python-regression.expected lists with the reason the emulator differs there. A quick
// subset runs here; the tool runs the whole set (test_os, test_posix, test_shutil, test_subprocess
// and test_signal take minutes) when asked.

#include <gtest/gtest.h>

#include <string>

#include "support/hostcommand/hostcommand.h"
#include "testroot.h"

namespace {

TEST(PythonRegressionSuite, QuickModulesFailOnlyWhereListed) {
    std::string unusable = testRootUnusable();
    if (!unusable.empty()) {
        GTEST_SKIP() << unusable;
    }
    HostCommandRun run = runHostCommand(std::string(ZEMBREL_SOURCE_DIR) + "/tools/python-regression -j 4 " +
                                        ZEMBREL_BINARY_DIR + " test_stat test_fcntl test_select test_tempfile 2>&1");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("unexpected"), std::string::npos) << run.output;
}

}  // namespace
