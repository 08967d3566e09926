// Modules of Debian's Python 3 regression suite under zembrel -root fail only in the cases
// tools/python-regression.expected lists with the reason the emulator differs there. Quick
// subsets run here, each a few seconds to half a minute; the tool runs the whole set (test_os,
// test_posix, test_shutil, test_subprocess, test_signal and test_io take minutes) when asked.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/hostcommand/hostcommand.h"
#include "testroot.h"

namespace {

struct ModuleSet {
    const char* name;
    const char* modules;
};

// What each set exercises of the emulator.
const ModuleSet MODULE_SETS[] = {
    {"FilesAndWaits", "test_stat test_fcntl test_select test_tempfile"},
    {"PollingClocksAndLimits", "test_epoll test_poll test_fileio test_resource test_time"},
    {"FloatingPoint", "test_cmath test_complex"},
    {"FoldersLinksAndSockets", "test_pathlib test_mailbox"},
    {"InterruptedCallsAndCaches", "test_eintr test_file_eintr test_py_compile test_dbm test_shelve"},
};

void PrintTo(const ModuleSet& set, std::ostream* out) {
    *out << set.modules;
}

class PythonRegressionSuite : public testing::TestWithParam<ModuleSet> {};

TEST_P(PythonRegressionSuite, FailOnlyWhereListed) {
    std::string unusable = testRootUnusable();
    if (!unusable.empty()) {
        GTEST_SKIP() << unusable;
    }
    HostCommandRun run = runHostCommand(std::string(ZEMBREL_SOURCE_DIR) + "/tools/python-regression -j 4 " +
                                        ZEMBREL_BINARY_DIR + " " + GetParam().modules + " 2>&1");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("unexpected"), std::string::npos) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Modules, PythonRegressionSuite, testing::ValuesIn(MODULE_SETS),
                         [](const testing::TestParamInfo<ModuleSet>& info) { return info.param.name; });

}  // namespace
