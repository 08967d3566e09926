// A program that keeps values in the x87's extended registers, and the C library functions that
// rely on them, print the same bits under zembrel-run as on this machine's processor.

#include "guest/guest_comparison.h"

namespace {

TEST(X87ExtendedTest, ResultsMatchTheNativeRun) {
    expectSameAsNative("x87extended", "\ndone\n");
}

}  // namespace
