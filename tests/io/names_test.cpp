/*
 * Checks how guest file names are turned into host file names and back, first against tables of
 * expected spellings, then over byte values, and ends with the helpers that cut and join path
 * text. Two wrappers carry a std::string into a BString, let Fs rewrite it in place and copy the
 * result out, so a test can run a name through one direction and feed the outcome to the other.
 */
#include <gtest/gtest.h>

#include <string>

#include "io/fs.h"

namespace {

class NamesTest : public ::testing::Test {
protected:
    // The separator is a static of Fs, shared by the whole process, so each test sets it first and
    // does not depend on which test ran before.
    void SetUp() override { Fs::nativePathSeperator = BString::copy("/"); }

    static std::string escaped(const std::string& guest) {
        BString s = BString::copy(guest.c_str(), static_cast<int>(guest.size()));
        Fs::localNameToRemote(s);
        return std::string(s.c_str(), static_cast<size_t>(s.length()));
    }
    static std::string unescaped(const std::string& host) {
        BString s = BString::copy(host.c_str(), static_cast<int>(host.size()));
        Fs::remoteNameToLocal(s);
        return std::string(s.c_str(), static_cast<size_t>(s.length()));
    }
};

TEST_F(NamesTest, EscapesAsTabled) {
    // A dot or space is escaped only where it ends a path component: "x.y" and "a b" stay as they
    // are, while "dir./f" changes before the slash. In ".." only the second dot ends the name.
    const struct {
        const char* guest;
        const char* host;
    } cases[] = {
        {"a:b?", "a(_colon_)b(_question_)"},
        {"mail@host", "mail(_at_)host"},
        {"x.", "x(_dot_)"},
        {"x.y", "x.y"},
        {"dir./f", "dir(_dot_)/f"},
        {"x ", "x(_space_)"},
        {"a b", "a b"},
        {"caf\xC3\xA9", "caf(_xC3_)(_xA9_)"},
        {"..", ".(_dot_)"},
        // Reserved host suffixes keep their meaning only for the system's own files.
        {"notes.link", "notes(_x2E_)link"},
        {"a.hardlink", "a(_x2E_)hardlink"},
        {"a.hardlink-data", "a(_x2E_)hardlink-data"},
        {"a.mixed", "a(_x2E_)mixed"},
        {"a.user.DOSATTRIB", "a(_x2E_)user.DOSATTRIB"},
        {"a.user.WINEREPARSE", "a(_x2E_)user.WINEREPARSE"},
        {"d.link/f", "d(_x2E_)link/f"},
        {"a.linker", "a.linker"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escaped(c.guest), c.host) << c.guest;
        EXPECT_EQ(unescaped(c.host), c.guest) << c.host;
        // With its dot escaped, "notes(_x2E_)link" no longer ends in ".link", so a guest's file
        // cannot pass for a system one.
        EXPECT_FALSE(Fs::hasReservedSuffix(BString::copy(escaped(c.guest).c_str()))) << c.guest;
    }
}

TEST_F(NamesTest, UnescapesTokensAndLeavesMalformedOnesAlone) {
    EXPECT_EQ(unescaped("(_x41_)"), "A");
    // Lower-case hex digits are read too: 4a is 74, the letter J.
    EXPECT_EQ(unescaped("(_x4a_)"), "J");
    EXPECT_EQ(unescaped("(_xZZ_)"), "(_xZZ_)");
    EXPECT_EQ(unescaped("(_x4"), "(_x4");
    EXPECT_EQ(unescaped("report(_colon_)1.txt"), "report:1.txt");
    EXPECT_EQ(unescaped("(_at_)"), "@");
}

// A guest name that reads like an escape keeps its text across a restart: the "(" that would
// begin an escape is escaped itself, and only such a "(".
TEST_F(NamesTest, EscapeLikeGuestNamesRoundTrip) {
    // Decoding must not rescan its own output: "(_x28_)_at_)" yields "(" and then the plain text
    // "_at_)", which together would read as another escape.
    const struct {
        const char* guest;
        const char* host;
    } cases[] = {
        {"(_x2E_)(_x2E_)", "(_x28_)_x2E_)(_x28_)_x2E_)"},
        {"(_at_)", "(_x28_)_at_)"},
        {"a(_colon_)b", "a(_x28_)_colon_)b"},
        {"(_dot_)", "(_x28_)_dot_)"},
        {"(_space_)x", "(_x28_)_space_)x"},
        {"(_question_)", "(_x28_)_question_)"},
        {"(_x28_)", "(_x28_)_x28_)"},
        {"((_x41_)", "((_x28_)_x41_)"},
        {"(_x4a_)", "(_x28_)_x4a_)"},
        {"(_xZZ_)", "(_xZZ_)"},
        {"(_x4", "(_x4"},
        {"(_at", "(_at"},
        {"(a)", "(a)"},
        {"(", "("},
        {"(_dot_).", "(_x28_)_dot_)(_dot_)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escaped(c.guest), c.host) << c.guest;
        EXPECT_EQ(unescaped(c.host), c.guest) << c.host;
    }
}

TEST_F(NamesTest, EveryByteRoundTripsInsideAndAtTheEnd) {
    for (int b = 1; b < 256; b++) {
        if (b == '/') {
            // A slash separates components and cannot be part of a name.
            continue;
        }
        std::string middle = std::string("a") + static_cast<char>(b) + "b";
        std::string last = std::string("a") + static_cast<char>(b);
        for (const std::string& name : {middle, last}) {
            std::string host = escaped(name);
            EXPECT_EQ(unescaped(host), name) << b;
            // Taken as unsigned, since a signed char above 0x7F would be negative and pass the
            // limit unnoticed.
            for (unsigned char c : host) {
                EXPECT_LT(c, 0x80) << b;
                EXPECT_NE(c, ':') << b;
                EXPECT_NE(c, '?') << b;
                EXPECT_NE(c, '@') << b;
            }
            EXPECT_FALSE(host.back() == '.' || host.back() == ' ') << b;
        }
    }
}

TEST_F(NamesTest, PathTextHelpers) {
    auto parent = [](const char* p) { return std::string(Fs::getParentPath(BString::copy(p)).c_str()); };
    // A trailing slash does not count as a component, and a path without any slash comes back
    // unchanged.
    EXPECT_EQ(parent("/a/b/c"), "/a/b");
    EXPECT_EQ(parent("/a/b/"), "/a");
    EXPECT_EQ(parent("/a"), "");
    EXPECT_EQ(parent("a"), "a");
    auto full = [](const char* cwd, const char* p) {
        return std::string(Fs::getFullPath(BString::copy(cwd), BString::copy(p)).c_str());
    };
    EXPECT_EQ(full("/home/user", "x/."), "/home/user/x");
    EXPECT_EQ(full("/", "x"), "/x");
    // An absolute path ignores the working directory, and doubled slashes collapse.
    EXPECT_EQ(full("/a", "/b//c"), "/b/c");
    EXPECT_EQ(std::string(Fs::getFileNameFromPath(BString::copy("/a/b")).c_str()), "b");
}

}  // namespace
