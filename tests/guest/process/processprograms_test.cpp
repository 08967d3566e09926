// The process programs print the same transcript and end the same way under zembrel-run as
// natively: two hundred children forked and reaped, vfork, a killed child, and threads with
// mutexes, condition variables, thread-local storage and join.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

struct ProgramRun {
    std::string transcript;
    int exitCode = -1;
};

ProgramRun runProgram(const std::string& commandLine) {
    ProgramRun run;
    FILE* output = popen(commandLine.c_str(), "r");
    if (!output) {
        return run;
    }
    char block[4096];
    for (size_t got; (got = std::fread(block, 1, sizeof(block), output)) > 0;) {
        run.transcript.append(block, got);
    }
    int status = pclose(output);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class ProcessProgramTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ProcessProgramTest, SameTranscriptAsNatively) {
    std::string binary = ZEMBREL_BINARY_DIR;
    std::string program = binary + "/guest/process_" + GetParam();
    ProgramRun native = runProgram(program);
    ProgramRun emulated = runProgram(binary + "/tools/zembrel-run/zembrel-run " + program + " 2>&1");
    ASSERT_EQ(native.exitCode, 0);
    EXPECT_EQ(emulated.transcript, native.transcript);
    EXPECT_EQ(emulated.exitCode, native.exitCode);
}

INSTANTIATE_TEST_SUITE_P(Programs, ProcessProgramTest, ::testing::Values("forkwait", "threads"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
