#ifndef ZEMBREL_TESTS_MILESTONE_TESTROOT_H
#define ZEMBREL_TESTS_MILESTONE_TESTROOT_H

// The cached Debian i386 root of tools/make-test-root and the ways of running a program in it.

#include <string>
#include <vector>

#include "hostrun.h"

struct TestRoot {
    std::string debootstrap;  // the tree as debootstrap made it
    std::string imported;     // its conversion to the emulator's host layout
    std::string zip;          // a zip image of the conversion
    std::string missing;      // why there is none, when there is none
};

// Asks tools/make-test-root for the cached root (never builds it: that takes minutes and CI
// builds it before the tests run). Looked up once per test program.
const TestRoot& testRoot();

// The environment the emulator gives a first process started as root with the locale named by
// "-env" entries, in its order; native runs get the same so locale-dependent output agrees.
std::vector<std::string> guestEnvironment();

// One way of running a guest command line, with what keeps it from running the cases, found
// by probes (the caller skips with that text): `cannotStart` while it starts no program from
// the root at all, `cannotRunDynamic` while /bin/true, the simplest dynamically linked
// program, does not run as natively. `launch` builds the host command and `guestPart` takes
// the guest's own standard output out of what it printed.
struct GuestRunner {
    const char* name;
    std::string cannotStart;
    std::string cannotRunDynamic;
    bool exitStatusIsGuests;  // false: the emulator answers 0 after any run, by design
    HostLaunch (*launch)(const std::vector<std::string>& guestArgv, const std::string& scratch);
    bool (*guestPart)(const std::string& printed, std::string& guestOut);
};

enum class Runner { ZembrelRoot, ZembrelZip, ZembrelRunRoot };
const GuestRunner& guestRunner(Runner which);

#endif
