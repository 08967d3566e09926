// Kernel-call programs print the same transcript and end the same way (exit code, or the signal
// that killed them) under zembrel-run as natively.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct ProgramRun {
    std::string transcript;
    int end = -1;  // the exit code, or 128 plus the killing signal as a shell reports it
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
    run.end = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    return run;
}

std::vector<std::string> kernelPrograms() {
    std::vector<std::string> names;
    std::istringstream list(KERNEL_PROGRAMS);
    for (std::string name; list >> name;) {
        names.push_back(name);
    }
    return names;
}

class KernelProgramTest : public ::testing::TestWithParam<std::string> {};

TEST_P(KernelProgramTest, SameTranscriptAsNatively) {
    std::string binary = ZEMBREL_BINARY_DIR;
    std::string program = binary + "/guest/kernel_" + GetParam();
    // The shell's own report of a killed child goes to its standard error, not the transcript.
    ProgramRun native = runProgram("sh -c '" + program + "' 2>/dev/null");
    // Read only by a ThreadSanitizer build of the emulator.
    std::string sanitizer = "TSAN_OPTIONS=\"$TSAN_OPTIONS suppressions=" GUEST_MEMORY_SUPPRESSIONS "\" ";
    ProgramRun emulated = runProgram(sanitizer + binary + "/tools/zembrel-run/zembrel-run " + program + " 2>&1");
    ASSERT_NE(native.end, -1);
    EXPECT_EQ(emulated.transcript, native.transcript);
    EXPECT_EQ(emulated.end, native.end);
}

INSTANTIATE_TEST_SUITE_P(Programs, KernelProgramTest, ::testing::ValuesIn(kernelPrograms()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
