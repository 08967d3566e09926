#ifndef ZEMBREL_TESTS_GUEST_COMPARISON_H
#define ZEMBREL_TESTS_GUEST_COMPARISON_H

// For the guest-program tests: run a program built into ZEMBREL_BINARY_DIR/guest natively and
// under zembrel-run and compare what each printed and how it exited; the names of a folder's
// guest programs as its CMakeLists.txt hands them over.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/hostcommand/hostcommand.h"

// The names of a space-separated list, as a folder's CMakeLists.txt defines it for its test.
inline std::vector<std::string> guestProgramNames(const std::string& list) {
    std::vector<std::string> names;
    std::istringstream words(list);
    for (std::string name; words >> name;) {
        names.push_back(name);
    }
    return names;
}

// The native run must succeed and print `marker`; the emulated run must print the same and exit 0.
inline void expectSameAsNative(const std::string& program, const std::string& marker) {
    std::string binary = ZEMBREL_BINARY_DIR;
    std::string path = binary + "/guest/" + program;
    HostCommandRun native = runHostCommand(path);
    ASSERT_EQ(native.status, 0) << "the native run failed";
    ASSERT_NE(native.output.find(marker), std::string::npos);
    HostCommandRun emulated = runHostCommand(binary + "/tools/zembrel-run/zembrel-run " + path + " 2>&1");
    EXPECT_EQ(emulated.status, 0) << emulated.output;
    EXPECT_EQ(emulated.output, native.output);
}

#endif
