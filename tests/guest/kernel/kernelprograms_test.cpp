// Kernel-call programs print the same transcript and end the same way (exit code, or the signal
// that killed them) under zembrel-run as natively.

#include <gtest/gtest.h>

#include <string>

#include "guest/guest_comparison.h"

namespace {

class KernelProgramTest : public ::testing::TestWithParam<std::string> {};

TEST_P(KernelProgramTest, SameTranscriptAsNatively) {
    std::string binary = ZEMBREL_BINARY_DIR;
    std::string program = binary + "/guest/kernel_" + GetParam();
    // The shell's own report of a killed child goes to its standard error, not the transcript.
    HostCommandRun native = runHostCommand("sh -c '" + program + "' 2>/dev/null");
    // Read only by a ThreadSanitizer build of the emulator.
    std::string sanitizer = "TSAN_OPTIONS=\"$TSAN_OPTIONS suppressions=" GUEST_MEMORY_SUPPRESSIONS "\" ";
    HostCommandRun emulated = runHostCommand(sanitizer + binary + "/tools/zembrel-run/zembrel-run " + program + " 2>&1");
    // The end compared is the exit code, or 128 plus the killing signal as a shell reports it.
    ASSERT_NE(native.shellStatus(), -1);
    EXPECT_EQ(emulated.output, native.output);
    EXPECT_EQ(emulated.shellStatus(), native.shellStatus());
}

INSTANTIATE_TEST_SUITE_P(Programs, KernelProgramTest, ::testing::ValuesIn(guestProgramNames(KERNEL_PROGRAMS)),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
