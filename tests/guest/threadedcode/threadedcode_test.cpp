// Threads that run code other threads are decoding or rewriting at the same moment: every run
// under zembrel-run prints what the native run prints and exits 0. A crash here is usually a
// block of decoded ops that became visible to one thread before another had finished it, which
// shows only in some runs, so each program runs several times (ZEMBREL_THREADED_CODE_RUNS sets
// how many, for a longer hunt by hand).

#include <cstdlib>
#include <string>

#include "guest/guest_comparison.h"

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZEMBREL_SANITIZER_BUILD 1
#endif
#endif

// A sanitizer build of the emulator is some twenty times slower, and looks at every run closely.
int runCount() {
    const char* runs = std::getenv("ZEMBREL_THREADED_CODE_RUNS");
    int count = runs ? std::atoi(runs) : 0;
#ifdef ZEMBREL_SANITIZER_BUILD
    return count > 0 ? count : 1;
#else
    return count > 0 ? count : 5;
#endif
}

class ThreadedCodeTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ThreadedCodeTest, EveryRunMatchesTheNativeRun) {
    std::string binary = ZEMBREL_BINARY_DIR;
    std::string program = binary + "/guest/threadedcode_" + GetParam();
    HostCommandRun native = runHostCommand(program);
    ASSERT_EQ(native.status, 0) << "the native run failed";
    // Read only by a ThreadSanitizer build of the emulator.
    std::string sanitizer = "TSAN_OPTIONS=\"$TSAN_OPTIONS suppressions=" GUEST_MEMORY_SUPPRESSIONS "\" ";
    for (int run = 1; run <= runCount(); run++) {
        HostCommandRun emulated =
            runHostCommand(sanitizer + binary + "/tools/zembrel-run/zembrel-run " + program + " 2>&1");
        ASSERT_EQ(emulated.shellStatus(), 0) << "run " << run << "\n" << emulated.output;
        ASSERT_EQ(emulated.output, native.output) << "run " << run;
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, ThreadedCodeTest, ::testing::Values("coderewrite", "plainthreads"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
