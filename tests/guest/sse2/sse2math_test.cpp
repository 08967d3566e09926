// A program built for the Pentium 4 with SSE2 floating point and MMX and SSE2 intrinsics prints
// the same result bits under zembrel-run as on this machine's processor.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

struct Outcome {
    std::string output;
    int status = -1;
};

Outcome run(const std::string& command) {
    Outcome outcome;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return outcome;
    }
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        outcome.output.append(buffer, n);
    }
    int status = pclose(pipe);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

TEST(Sse2MathTest, ResultsMatchTheNativeRun) {
    std::string binary = ZEMBREL_BINARY_DIR;
    std::string program = binary + "/guest/sse2math";
    Outcome native = run(program);
    ASSERT_EQ(native.status, 0) << "the native run failed";
    ASSERT_NE(native.output.find("floats"), std::string::npos);
    Outcome emulated = run(binary + "/tools/zembrel-run/zembrel-run " + program + " 2>&1");
    EXPECT_EQ(emulated.status, 0) << emulated.output;
    EXPECT_EQ(emulated.output, native.output);
}

}  // namespace
