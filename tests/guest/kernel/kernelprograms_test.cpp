// Kernel-call programs print the same transcript and end the same way (exit code, or the signal
// that killed them) under zembrel-run as natively.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "guest/guest_comparison.h"

namespace {

class KernelProgramTest : public ::testing::TestWithParam<std::string> {};

// A hung run is given up on well before the test runner's own limit, naming the side that hung
// and showing what it printed: natively these programs end within a second, under zembrel within
// seconds (sanitizer builds under load: tens).
constexpr std::chrono::seconds NATIVE_LIMIT{30};
constexpr std::chrono::seconds EMULATED_LIMIT{80};

TEST_P(KernelProgramTest, SameTranscriptAsNatively) {
    std::string binary = ZEMBREL_BINARY_DIR;
    std::string program = binary + "/guest/kernel_" + GetParam();
    // The shell's own report of a killed child goes to its standard error, not the transcript.
    // The run's own session makes the program's process group orphaned wherever the test runner
    // runs, so a program that relies on stop signals reaching that group fails every time.
    HostCommandRun native = runHostCommandWithin("sh -c '" + program + "' 2>/dev/null", NATIVE_LIMIT);
    ASSERT_FALSE(native.timedOut) << "the native run did not end within " << NATIVE_LIMIT.count()
                                  << " s; it printed:\n" << native.output;
    // Read only by a ThreadSanitizer build of the emulator.
    std::string sanitizer = "TSAN_OPTIONS=\"$TSAN_OPTIONS suppressions=" GUEST_MEMORY_SUPPRESSIONS "\" ";
    HostCommandRun emulated =
        runHostCommandWithin(sanitizer + binary + "/tools/zembrel-run/zembrel-run " + program + " 2>&1", EMULATED_LIMIT);
    ASSERT_FALSE(emulated.timedOut) << "the run under zembrel did not end within " << EMULATED_LIMIT.count()
                                    << " s; it printed:\n" << emulated.output << "\nnatively:\n" << native.output;
    // The end compared is the exit code, or 128 plus the killing signal as a shell reports it.
    ASSERT_NE(native.shellStatus(), -1);
    EXPECT_EQ(emulated.output, native.output);
    EXPECT_EQ(emulated.shellStatus(), native.shellStatus());
}

INSTANTIATE_TEST_SUITE_P(Programs, KernelProgramTest, ::testing::ValuesIn(guestProgramNames(KERNEL_PROGRAMS)),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
