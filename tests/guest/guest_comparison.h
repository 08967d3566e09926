#ifndef ZEMBREL_TESTS_GUEST_COMPARISON_H
#define ZEMBREL_TESTS_GUEST_COMPARISON_H

// For the guest-program tests: run a program built into ZEMBREL_BINARY_DIR/guest natively and
// under zembrel-run and compare what each printed and how it exited; cut the guest's own output
// out of a zembrel run.

#include <gtest/gtest.h>
#include <linux/close_range.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

struct GuestOutcome {
    std::string output;
    int status = -1;  // the exit status, -1 when the command did not exit normally
};

// Runs a shell command and collects its standard output and exit status.
// Descriptors the test runner inherited (a parallel ctest leaves some open) would shift the
// numbers a native program gets, while the emulated program starts with three.
inline GuestOutcome runGuestCommand(const std::string& command) {
    static const bool inheritedClosed = close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) == 0;
    (void)inheritedClosed;
    GuestOutcome outcome;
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

// zembrel prints its start-up up to the line "Launching ..." and ends with "Zembrel shutdown";
// the guest's output is what lies between. False when either mark is missing.
inline bool zembrelGuestPart(const std::string& printed, std::string& guest) {
    size_t launching = printed.rfind("Launching ", 0) == 0 ? 0 : printed.find("\nLaunching ");
    const std::string tail = "Zembrel shutdown\n";
    if (launching == std::string::npos || printed.size() < tail.size() ||
        printed.compare(printed.size() - tail.size(), tail.size(), tail) != 0) {
        return false;
    }
    size_t start = printed.find('\n', launching + 1);
    if (start == std::string::npos || start + 1 > printed.size() - tail.size()) {
        return false;
    }
    guest = printed.substr(start + 1, printed.size() - tail.size() - start - 1);
    return true;
}

// The native run must succeed and print `marker`; the emulated run must print the same and exit 0.
inline void expectSameAsNative(const std::string& program, const std::string& marker) {
    std::string binary = ZEMBREL_BINARY_DIR;
    std::string path = binary + "/guest/" + program;
    GuestOutcome native = runGuestCommand(path);
    ASSERT_EQ(native.status, 0) << "the native run failed";
    ASSERT_NE(native.output.find(marker), std::string::npos);
    GuestOutcome emulated = runGuestCommand(binary + "/tools/zembrel-run/zembrel-run " + path + " 2>&1");
    EXPECT_EQ(emulated.status, 0) << emulated.output;
    EXPECT_EQ(emulated.output, native.output);
}

#endif
