#ifndef ZEMBREL_TESTS_MILESTONE_TESTROOT_H
#define ZEMBREL_TESTS_MILESTONE_TESTROOT_H

// The cached Debian i386 root of tools/make-test-root and the ways of running a program in it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostrun.h"
#include "support/cachedimage/cachedimage.h"
#include "support/hostcommand/hostcommand.h"

using TestRoot = CachedImage;

// The cached root of tools/make-test-root, looked up once per test program.
const TestRoot& testRoot();

// The cached guest image of tools/make-guest-image (the root with Wine and its prefix), looked up
// the same way; its zip is the bundle's guest root image.
const TestRoot& guestImage();

// Why a case that needs the cached root cannot run here, empty when it can: there is no cached
// root, or the case needs root rights (`rootOnlyBecause` says what for) and the test has none.
std::string testRootUnusable(const char* rootOnlyBecause = nullptr);

// The fixture of cases compared with a native run in a chroot of the debootstrap tree: skipped
// without the cached root, or without the root rights chroot needs.
template <class Case>
class NativeChrootComparison : public testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        std::string unusable = testRootUnusable("the native runs chroot into the root, which needs root");
        if (!unusable.empty()) {
            GTEST_SKIP() << unusable;
        }
    }
};

// The environment the emulator gives a first process started as root with the locale named by
// "-env" entries, in its order; native runs get the same so locale-dependent output agrees.
std::vector<std::string> guestEnvironment();

// One way of running a guest command line under zembrel, with what keeps it from running the
// cases, found by probes (the caller skips with that text): `cannotStart` while it starts no
// program from the root at all, `cannotRunDynamic` while /bin/true, the simplest dynamically
// linked program, does not run as natively. `launch` builds the host command; the guest's own
// standard output is cut out of what it printed with zembrelGuestPart. By design zembrel answers
// 0 after any run, whatever the guest's exit status.
struct GuestRunner {
    const char* name;
    std::string cannotStart;
    std::string cannotRunDynamic;
    HostLaunch (*launch)(const std::vector<std::string>& guestArgv, const std::string& scratch);

    // Why a case of a dynamically linked program, or with `dynamic` false of a static one, is not
    // run; empty when it is.
    std::string cannotRun(bool dynamic = true) const {
        return !cannotStart.empty() ? cannotStart : dynamic ? cannotRunDynamic : std::string();
    }
};

enum class Runner { ZembrelRoot, ZembrelZip };
const GuestRunner& guestRunner(Runner which);

#endif
