// memcpy, memmove, memset, strlen and strcmp of the C library run under zembrel-run and print the
// same digests as on this machine's processor.

#include "guest/guest_comparison.h"

TEST(StringFunctionsTest, DigestsMatchTheNativeRun) {
    expectSameAsNative("stringfuncs", "strcmp");
}
