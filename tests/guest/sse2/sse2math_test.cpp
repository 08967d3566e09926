// A program built for the Pentium 4 with SSE2 floating point and MMX and SSE2 intrinsics prints
// the same result bits under zembrel-run as on this machine's processor.

#include "guest/guest_comparison.h"

namespace {

TEST(Sse2MathTest, ResultsMatchTheNativeRun) {
    expectSameAsNative("sse2math", "floats");
}

}  // namespace
