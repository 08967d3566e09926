// The imported Debian root, as a folder and as a zip image, lists and reads under zembrel as the
// debootstrap tree does in a native chroot: recursive long listings of a few folders (plain
// files, nested folders, absolute and relative symbolic links) and the bytes of their files.

#include <sstream>

#include <gtest/gtest.h>

#include "hostrun.h"
#include "testroot.h"

namespace {

// The guest file system makes up modes, link counts, owners and folder sizes (and so the block
// totals) rather than reading them from the host: of each entry the type, a file's size, the time
// and the name with a link's target must agree. Fields are joined by single spaces, as column widths follow the widest
// made-up value.
std::string comparableListing(const std::string& out) {
    std::istringstream lines(out);
    std::string result;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("total ", 0) == 0) {
            continue;
        }
        std::istringstream fields(line);
        std::string mode;
        std::vector<std::string> rest;
        fields >> mode;
        for (std::string field; fields >> field;) {
            rest.push_back(field);
        }
        bool entry = mode.size() == 10 && rest.size() >= 7;
        if (!entry) {
            result += line + "\n";  // folder headings and blank lines
            continue;
        }
        result += mode.substr(0, 1);
        // A folder's size is made up too (one block), where the host's grows with its entries.
        for (size_t i = mode[0] == 'd' ? 4 : 3; i < rest.size(); i++) {
            result += " " + rest[i];
        }
        result += "\n";
    }
    return result;
}

std::string wholeOutput(const std::string& out) {
    return out;
}

struct ListingCase {
    const char* name;
    std::vector<std::string> argv;
    std::string (*comparable)(const std::string& out);
    const char* mustContain;  // proof that the native run saw what the case is about
};

const ListingCase kListings[] = {
    {"DocFolderAndAptConfiguration", {"/bin/ls", "-lR", "/usr/share/doc/bash", "/etc/apt"}, comparableListing,
     "/etc/apt/apt.conf.d:"},
    // Absolute links, links to links, links whose target is missing in the root.
    {"Alternatives", {"/bin/ls", "-lR", "/etc/alternatives"}, comparableListing, " -> /"},
    // Relative links across folders. (Not "/": other cases write into both roots' /tmp.)
    {"RelativeLinks", {"/bin/ls", "-l", "/usr", "/usr/lib/os-release", "/etc/os-release"}, comparableListing,
     "os-release ->"},
    // Coreutils at work in a folder of their own below /tmp, which the script clears first and
    // removes at the end: a folder renamed with a link in it, recursive and attribute-keeping
    // copies, set times, a move between folders, recursive removal.
    {"ShellFileWork",
     {"/bin/sh", "-c",
      "set -e; rm -rf /tmp/listing-case; mkdir -p /tmp/listing-case/a && cd /tmp/listing-case && echo hi > a/f && "
      "ln -s f a/l && mv a b && cp -r b c && cp -a b/f c/g && stat -c '%n %s %h %F' b/f b/l c/f c/g c/l && "
      "readlink b/l c/l && cat b/l c/l && touch -d '2001-02-03 04:05:06' b/f && stat -c '%n %y' b/f && "
      "mv b/f c/h && ls -1R && rm -r b c && cd / && rmdir /tmp/listing-case && echo done"},
     wholeOutput, "2001-02-03 04:05:06"},
    {"FileBytes",
     {"/bin/sh", "-c", "cd /usr/share/doc/bash && md5sum * && cat /etc/apt/apt.conf.d/* && wc -c /etc/os-release"},
     wholeOutput, "README"},
};

void PrintTo(const ListingCase& c, std::ostream* out) {
    *out << c.name;
}

class ImportedRootListing : public NativeChrootComparison<ListingCase> {};

TEST_P(ImportedRootListing, AsInANativeChroot) {
    const ListingCase& c = GetParam();
    HostLaunch nativeLaunch;
    nativeLaunch.argv = c.argv;
    nativeLaunch.environment = guestEnvironment();
    nativeLaunch.chrootTo = testRoot().debootstrap;
    HostOutcome native = runOnHost(nativeLaunch);
    ASSERT_TRUE(native.failure.empty() && !native.timedOut && native.status == 0) << native.describe();
    ASSERT_NE(native.out.find(c.mustContain), std::string::npos) << native.describe();

    // The imported folder tree and its zip image (over an empty root) must read alike.
    std::string notRun;
    for (Runner which : {Runner::ZembrelRoot, Runner::ZembrelZip}) {
        const GuestRunner& runner = guestRunner(which);
        if (!runner.cannotRun().empty()) {
            notRun += runner.cannotRun() + "\n";
            continue;
        }
        ScratchFolder scratch;
        HostOutcome emulated = runOnHost(runner.launch(c.argv, scratch.path()));
        ASSERT_TRUE(emulated.failure.empty() && !emulated.timedOut) << runner.name << "\n" << emulated.describe();
        std::string guestOut;
        ASSERT_TRUE(zembrelGuestPart(emulated.out, guestOut)) << runner.name << "\n" << emulated.describe();
        EXPECT_EQ(c.comparable(guestOut), c.comparable(native.out)) << runner.name << "\n" << emulated.describe();
        EXPECT_EQ(emulated.err, native.err) << runner.name;
    }
    if (!notRun.empty()) {
        GTEST_SKIP() << notRun;
    }
}

INSTANTIATE_TEST_SUITE_P(DebianRoot, ImportedRootListing, testing::ValuesIn(kListings),
                         [](const testing::TestParamInfo<ListingCase>& info) { return info.param.name; });

}  // namespace
