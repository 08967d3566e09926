// Debian i386 programs from the cached root: each runs natively in a chroot of the debootstrap
// tree (checked against the host's own view of that tree) and under zembrel from the imported
// root and from its zip image, whose output must be the native one.

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "hostrun.h"
#include "testroot.h"

namespace fs = std::filesystem;

namespace {

// Empty when `out` is what a correct run of the case prints, else what is wrong with it.
using OutputCheck = std::string (*)(const std::string& out, const TestRoot& root);

// What of an output the emulated run must reproduce, where the emulator deliberately differs.
using Comparable = std::string (*)(const std::string& out);

struct MilestoneCase {
    const char* name;
    bool dynamic;  // a dynamically linked program (static ones run before the loader can link)
    std::vector<std::string> argv;
    int status;
    OutputCheck check;
    const char* scratch;    // a guest path the command creates, removed before and after each run
    Comparable comparable;  // nullptr: the whole output
    // A fault of the emulator that this case is known to hit; the emulated run skips naming it
    // (never a pass) until the fault is mended and the entry removed.
    const char* knownFault = nullptr;
};

std::string expectExactly(const std::string& expected, const std::string& out) {
    return out == expected ? std::string() : "expected \"" + expected + "\"";
}

std::string printsNothing(const std::string& out, const TestRoot&) {
    return expectExactly("", out);
}

std::string printsFortyTwo(const std::string& out, const TestRoot&) {
    return expectExactly("42\n", out);
}

std::string printsReversed(const std::string& out, const TestRoot&) {
    return expectExactly("3\n2\n1\n", out);
}

std::string printsScratchTree(const std::string& out, const TestRoot&) {
    return expectExactly("/tmp/a:\nb\n\n/tmp/a/b:\nc\n", out);
}

// Every entry of /etc once, a symbolic link with its target, in the listing's long form.
std::string listsEtc(const std::string& out, const TestRoot& root) {
    std::set<std::string> expected;
    for (const fs::directory_entry& entry : fs::directory_iterator(root.debootstrap + "/etc")) {
        std::string name = entry.path().filename().string();
        if (name[0] == '.') {
            continue;
        }
        expected.insert(entry.is_symlink() ? name + " -> " + fs::read_symlink(entry.path()).string() : name);
    }
    std::istringstream lines(out);
    std::string line;
    if (!std::getline(lines, line) || line.rfind("total ", 0) != 0) {
        return "no \"total\" line first";
    }
    std::set<std::string> listed;
    while (std::getline(lines, line)) {
        // mode, links, owner, group, size, three date fields, then the name.
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 8 && fields >> field; i++) {
        }
        std::string name;
        std::getline(fields >> std::ws, name);
        if (name.empty() || !listed.insert(name).second) {
            return "a malformed or repeated line: " + line;
        }
    }
    return listed == expected ? std::string() : "the names differ from the host's listing of the root's /etc";
}

std::string printsOsRelease(const std::string& out, const TestRoot& root) {
    if (out.find("VERSION_CODENAME=bookworm\n") == std::string::npos) {
        return "no bookworm release";
    }
    return expectExactly(readWholeFile(root.debootstrap + "/etc/os-release"), out);
}

// The host's own sha256sum (x86-64) of the same bytes is the oracle.
std::string printsPerlDigest(const std::string& out, const TestRoot& root) {
    HostLaunch host;
    host.argv = {"/usr/bin/sha256sum", root.debootstrap + "/usr/bin/perl"};
    host.environment = hostEnvironmentWith({});
    HostOutcome digest = runOnHost(host);
    if (digest.status != 0 || digest.out.size() < 64) {
        return "the host could not hash the file: " + digest.describe();
    }
    return expectExactly(digest.out.substr(0, 64) + "  /usr/bin/perl\n", out);
}

// find does not follow symbolic links and matches any kind of entry by name.
std::string countsCompressedFiles(const std::string& out, const TestRoot& root) {
    size_t count = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root.debootstrap + "/usr/share")) {
        count += fnmatch("*.gz", entry.path().filename().c_str(), 0) == 0;
    }
    if (count == 0) {
        return "the root has no .gz files under /usr/share";
    }
    return expectExactly(std::to_string(count) + "\n", out);
}

// The guest file system makes up modes, link counts and owners rather than reading them from
// the host, and the block total follows from them: of a long listing the entry's type, size,
// time and name (with a link's target) must agree.
std::string longListingWithoutMadeUpFields(const std::string& out) {
    std::istringstream lines(out);
    std::string result;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("total ", 0) == 0) {
            continue;
        }
        std::istringstream fields(line);
        std::string mode, links, owner, group, rest;
        fields >> mode >> links >> owner >> group;
        std::getline(fields >> std::ws, rest);
        result += mode.substr(0, 1) + " " + rest + "\n";
    }
    return result;
}

// The emulator serves /etc/hostname and /etc/hosts itself, generated from the host's identity,
// whatever the root holds; the rest of /etc compares as a long listing.
std::string etcListingWithoutIdentityFiles(const std::string& out) {
    std::istringstream lines(longListingWithoutMadeUpFields(out));
    std::string result;
    for (std::string line; std::getline(lines, line);) {
        bool identity = line.size() >= 9 && (line.compare(line.size() - 9, 9, " hostname") == 0 ||
                                             line.compare(line.size() - 6, 6, " hosts") == 0);
        if (!identity) {
            result += line + "\n";
        }
    }
    return result;
}

const MilestoneCase kDebianPrograms[] = {
    {"True", true, {"/bin/true"}, 0, printsNothing, nullptr, nullptr},
    {"ShellArithmeticAndExitStatus", true, {"/bin/sh", "-c", "echo $((6*7)); exit 3"}, 3, printsFortyTwo, nullptr,
     nullptr},
    {"ListEtc", true, {"/bin/ls", "-l", "/etc"}, 0, listsEtc, nullptr, etcListingWithoutIdentityFiles},
    {"CatOsRelease", true, {"/bin/cat", "/etc/os-release"}, 0, printsOsRelease, nullptr, nullptr},
    {"Sha256OfLargeFile", true, {"/usr/bin/sha256sum", "/usr/bin/perl"}, 0, printsPerlDigest, nullptr, nullptr},
    {"FindPipeWc", true, {"/bin/sh", "-c", "find /usr/share -name '*.gz' | wc -l"}, 0, countsCompressedFiles, nullptr,
     nullptr},
    {"MkdirTouchListRecursive", true, {"/bin/sh", "-c", "mkdir -p /tmp/a/b && touch /tmp/a/b/c && ls -R /tmp/a"}, 0,
     printsScratchTree, "/tmp/a", nullptr},
    {"BashLoopSortReverse", true, {"/bin/bash", "-c", "for i in 1 2 3; do echo $i; done | sort -r"}, 0,
     printsReversed, nullptr, nullptr},
};

// The same work through the root's static busybox, whose shell runs these as built-in applets:
// they need program start, fork and the file system but not the dynamic loader.
const MilestoneCase kStaticBusybox[] = {
    {"ShellArithmeticAndExitStatus", false, {"/bin/busybox", "sh", "-c", "echo $((6*7)); exit 3"}, 3, printsFortyTwo,
     nullptr, nullptr},
    {"Sha256OfLargeFile", false, {"/bin/busybox", "sha256sum", "/usr/bin/perl"}, 0, printsPerlDigest, nullptr,
     nullptr},
    {"MkdirTouchListRecursive", false,
     {"/bin/busybox", "sh", "-c", "mkdir -p /tmp/a/b && touch /tmp/a/b/c && ls -R /tmp/a"}, 0, printsScratchTree,
     "/tmp/a", nullptr},
    {"LoopSortReverse", false, {"/bin/busybox", "sh", "-c", "for i in 1 2 3; do echo $i; done | sort -r"}, 0,
     printsReversed, nullptr, nullptr},
};

// Failure messages name the case rather than dumping its bytes.
void PrintTo(const MilestoneCase& c, std::ostream* out) {
    *out << c.name;
}

// A command that writes into a shared root runs alone (other test processes use the same
// roots) and leaves nothing behind.
class ScratchGuard {
public:
    ScratchGuard(const char* guestPath, std::vector<std::string> roots) : roots(std::move(roots)) {
        if (!guestPath) {
            return;
        }
        path = guestPath;
        lock = open((fs::path(testRoot().imported).parent_path() / "scratch.lock").c_str(),
                    O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock >= 0) {
            flock(lock, LOCK_EX);
        }
        clear();
    }
    ~ScratchGuard() {
        clear();
        if (lock >= 0) {
            close(lock);
        }
    }

private:
    void clear() {
        for (const std::string& root : roots) {
            if (!path.empty()) {
                std::error_code ignored;
                fs::remove_all(root + path, ignored);
            }
        }
    }
    std::vector<std::string> roots;
    std::string path;
    int lock = -1;
};

HostOutcome runNatively(const MilestoneCase& c) {
    HostLaunch launch;
    launch.argv = c.argv;
    launch.environment = guestEnvironment();
    launch.chrootTo = testRoot().debootstrap;
    return runOnHost(launch);
}

// The native run must be the real thing: the expected status, nothing on standard error and
// an output the host's view of the root confirms.
void expectSaneNativeRun(const MilestoneCase& c, const HostOutcome& native) {
    ASSERT_TRUE(native.failure.empty() && !native.timedOut) << native.describe();
    EXPECT_EQ(native.status, c.status) << native.describe();
    EXPECT_EQ(native.err, "") << native.describe();
    std::string wrong = c.check(native.out, testRoot());
    EXPECT_EQ(wrong, "") << native.describe();
}

class Milestone : public NativeChrootComparison<MilestoneCase> {
protected:
    void compareWithNative(Runner which) {
        const GuestRunner& runner = guestRunner(which);
        const MilestoneCase& c = GetParam();
        if (!runner.cannotRun(c.dynamic).empty()) {
            GTEST_SKIP() << runner.cannotRun(c.dynamic);
        }
        ScratchGuard guard(c.scratch, {testRoot().debootstrap, testRoot().imported});
        HostOutcome native = runNatively(c);
        ASSERT_NO_FATAL_FAILURE(expectSaneNativeRun(c, native));
        if (c.knownFault) {
            GTEST_SKIP() << "known emulator fault: " << c.knownFault;
        }

        ScratchFolder scratch;
        HostOutcome emulated = runOnHost(runner.launch(c.argv, scratch.path()));
        ASSERT_TRUE(emulated.failure.empty() && !emulated.timedOut) << runner.name << "\n" << emulated.describe();
        std::string guestOut;
        ASSERT_TRUE(zembrelGuestPart(emulated.out, guestOut))
            << runner.name << " printed no recognisable start and end around the guest's output\n"
            << emulated.describe();
        if (c.comparable) {
            EXPECT_EQ(c.comparable(guestOut), c.comparable(native.out)) << runner.name << "\n" << emulated.describe();
        } else {
            EXPECT_EQ(guestOut, native.out) << runner.name << "\n" << emulated.describe();
        }
        EXPECT_EQ(emulated.err, native.err) << runner.name << "\n" << emulated.describe();
        // By design zembrel answers 0 after a run whatever the guest's status was.
        EXPECT_EQ(emulated.status, 0) << runner.name << "\n" << emulated.describe();
    }
};

TEST_P(Milestone, NativeChroot) {
    const MilestoneCase& c = GetParam();
    ScratchGuard guard(c.scratch, {testRoot().debootstrap});
    expectSaneNativeRun(c, runNatively(c));
}

TEST_P(Milestone, ZembrelFromRoot) {
    compareWithNative(Runner::ZembrelRoot);
}

TEST_P(Milestone, ZembrelFromZipImage) {
    compareWithNative(Runner::ZembrelZip);
}

std::string caseName(const testing::TestParamInfo<MilestoneCase>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(DebianPrograms, Milestone, testing::ValuesIn(kDebianPrograms), caseName);
INSTANTIATE_TEST_SUITE_P(StaticBusybox, Milestone, testing::ValuesIn(kStaticBusybox), caseName);

}  // namespace
