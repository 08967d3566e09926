/*
 * Exercises the host file helpers on real files in a temporary folder: line-wise reading and
 * writing, the byte reader and the byte writer. Tests put bytes on disk with writeRaw or fetch
 * them with readRaw, so reading and writing are also checked apart from each other. The last test
 * touches no files and covers the case-insensitive search in a list of strings.
 */
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "tempfolder.h"
#include "util/bfile.h"

namespace {

class HostFiles : public TempFolderTest {
protected:
    BString path(const char* name) { return BString::copy(pathOf(name).c_str()); }
    // A failed read is recorded but does not stop the helper, so the caller still compares
    // whatever was read.
    std::vector<std::string> lines(const char* name) {
        std::vector<BString> read;
        EXPECT_TRUE(readLinesFromFile(path(name), read));
        std::vector<std::string> result;
        for (const BString& line : read) {
            result.emplace_back(line.c_str(), (size_t)line.length());
        }
        return result;
    }

};

TEST_F(HostFiles, LinesDropCarriageReturnsAndSplitAtLineFeeds) {
    struct Case { std::string content; std::vector<std::string> lines; };
    const Case cases[] = {
        {"a\r\n\nb", {"a", "", "b"}},
        {"a\n", {"a"}},
        {"", {}},
        {"x\ry\n", {"xy"}},
        {"\n\n", {"", ""}},
        {"last", {"last"}},
    };
    // CR is dropped wherever it stands, so "x\ry\n" gives "xy", and a final LF ends the last line
    // without starting an empty one.
    for (const Case& c : cases) {
        writeRaw("lines.txt", c.content);
        EXPECT_EQ(c.lines, lines("lines.txt")) << c.content;
    }
    // A failed open must leave the caller's vector alone, so the element put in beforehand has to
    // survive.
    std::vector<BString> untouched{BString::copy("kept")};
    EXPECT_FALSE(readLinesFromFile(path("missing"), untouched));
    EXPECT_EQ(1u, untouched.size());
}

TEST_F(HostFiles, WrittenLinesReadBackTheSame) {
    std::vector<BString> written{BString::copy("first"), BString(), BString::copy("third line")};
    ASSERT_TRUE(writeLinesToFile(path("out.txt"), written));
    // An empty string becomes a bare CR LF, and the last line gets its ending too.
    EXPECT_EQ("first\r\n\r\nthird line\r\n", readRaw("out.txt"));
    EXPECT_EQ((std::vector<std::string>{"first", "", "third line"}), lines("out.txt"));
    EXPECT_FALSE(writeLinesToFile(path("no/such/dir/out.txt"), written));
}

TEST_F(HostFiles, ReaderReturnsEveryByte) {
    // The explicit length is needed because the NUL would otherwise cut the content to one byte.
    std::string content("a\0b\xff\r\n", 6);
    writeRaw("bin", content);
    BReadFile all(path("bin"));
    ASSERT_TRUE(all.isOpen());
    BString text = all.readAll();
    EXPECT_EQ(6, text.length());
    EXPECT_EQ(content, std::string(text.c_str(), 6));
    EXPECT_EQ(0, all.close());
    EXPECT_FALSE(all.isOpen());
    EXPECT_EQ(0, all.close());

    BReadFile part;
    EXPECT_TRUE(part.open(path("bin")));
    EXPECT_FALSE(part.open(path("bin"))) << "already open";
    U8 buffer[4];
    EXPECT_EQ(4u, part.read(buffer, 4));
    // Six bytes are on disk: four filled the buffer, so the next read is short and returns two.
    EXPECT_EQ(2u, part.read(buffer, 4));

    BReadFile none(path("missing"));
    EXPECT_FALSE(none.isOpen());
    EXPECT_EQ(0, none.readAll().length());
    EXPECT_EQ(0u, none.read(buffer, 4));
    // readLine empties its argument even on failure, so no stale text is left in it.
    BString line = BString::copy("old");
    EXPECT_FALSE(none.readLine(line));
    EXPECT_EQ(0, line.length());
}

TEST_F(HostFiles, WriterCreatesTruncatesOrUpdates) {
    {
        // The inner scope destroys the writer before the file is read back.
        BWriteFile writer(path("w"), true);
        ASSERT_TRUE(writer.isOpen());
        EXPECT_FALSE(writer.createNew(path("other"))) << "the first file stays open";
        EXPECT_EQ(3u, writer.write("abc"));
        EXPECT_EQ(2u, writer.write("\0z", 2u));
        const U8 raw[] = {1, 2};
        EXPECT_EQ(2u, writer.write(raw, 2u));
        EXPECT_EQ(2u, writer.write(BString::copy("BS")));
    }
    // The writes add up to 3 + 2 + 2 + 2 = 9 bytes. BS is a separate literal because B is a hex
    // digit and would join the \x02 escape.
    EXPECT_EQ(std::string("abc\0z\x01\x02" "BS", 9), readRaw("w"));
    EXPECT_NE(0, access(pathOf("other").c_str(), F_OK)) << "the refused createNew made no file";
    {
        BWriteFile update(path("w"), false);
        ASSERT_TRUE(update.isOpen());
        update.write("XY");
    }
    EXPECT_EQ(std::string("XYc\0z\x01\x02" "BS", 9), readRaw("w")) << "existing file updated from its start";
    {
        BWriteFile fresh;
        EXPECT_TRUE(fresh.createOrExisting(pathOf("new").c_str()));
        fresh.write("n");
        EXPECT_FALSE(fresh.createOrExisting(pathOf("w").c_str()));
    }
    EXPECT_EQ("n", readRaw("new"));
    {
        BWriteFile truncating(path("w"), true);
    }
    EXPECT_EQ("", readRaw("w"));
    BWriteFile closed;
    EXPECT_FALSE(closed.isOpen());
    EXPECT_EQ(0u, closed.write("nothing"));
    EXPECT_FALSE(closed.createNew(path("no/such/dir")));
}

TEST(VectorContainsIgnoreCase, MatchesSubstringsWithoutCase) {
    std::vector<BString> items{BString::copy("Foo.EXE"), BString::copy("bar")};
    EXPECT_TRUE(vectorContainsIgnoreCase(items, BString::copy("foo.exe")));
    // The listed item must contain the searched text, not the other way round.
    EXPECT_FALSE(vectorContainsIgnoreCase(items, BString::copy("FOO.EXE.BAK")));
    EXPECT_TRUE(vectorContainsIgnoreCase({BString::copy("C:\\windows\\winevdm.exe")}, BString::copy("WINEVDM.EXE")));
    EXPECT_FALSE(vectorContainsIgnoreCase({BString()}, BString::copy("x")));
    EXPECT_FALSE(vectorContainsIgnoreCase({}, BString::copy("x")));
}

} // namespace
