// Floating-point results of the CPU core and of the handlers must not depend on whether the
// compiler fuses a multiply and an add; on a host whose default target has no FMA the fused and
// unfused builds behave alike, so the build options themselves are checked.

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(BuildOptions, CpuCoreAndHandlersKeepMultiplyAndAddUnfused) {
    const std::string unfused = "-ffp-contract=off";
    EXPECT_NE(std::string(ZEMBREL_CPU_COMPILE_OPTIONS).find(unfused), std::string::npos)
        << ZEMBREL_CPU_COMPILE_OPTIONS;
    EXPECT_NE(std::string(ZEMBREL_INTERPRETER_COMPILE_OPTIONS).find(unfused), std::string::npos)
        << ZEMBREL_INTERPRETER_COMPILE_OPTIONS;
}

}  // namespace
