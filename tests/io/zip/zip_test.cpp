// Zip images in the guest tree, over zips built here with minizip: stored and deflated entries,
// the shared inflate stream, links, host files winning, copy-out on the first write and the
// deletion list.

#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <map>

#include "io/fs.h"
#include "io/fszip.h"
#include "io/scratchroot.h"
#include "kernel/ksystem.h"

namespace {

// A name ending in a slash makes a folder entry and comes with empty data. deflate chooses between
// compressed and stored bytes.
struct Entry {
    std::string name;
    std::string data;
    bool deflate;
};

// A zip of the entries, every entry dated 2021-03-04 05:06:08 local time.
void buildZip(const std::string& path, const std::vector<Entry>& entries) {
    zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    for (const Entry& entry : entries) {
        zip_fileinfo info = {};
        // The fields run from seconds up to the year, and months count from 0, so 2 is March. Zip
        // times have a resolution of two seconds, so the even 8 survives the round trip exactly.
        info.tmz_date = {8, 6, 5, 4, 2, 2021};
        ASSERT_EQ(zipOpenNewFileInZip(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                      entry.deflate ? Z_DEFLATED : 0, entry.deflate ? Z_DEFAULT_COMPRESSION : 0),
                  ZIP_OK);
        if (!entry.data.empty()) {
            ASSERT_EQ(zipWriteInFileInZip(zip, entry.data.data(), static_cast<unsigned>(entry.data.size())), ZIP_OK);
        }
        ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

// Makes repeatable text in which a read from the wrong offset shows. The i / 13 term shifts the
// letters every 13 characters, so the text repeats after 169 characters and not after 26. With
// seed 1 it starts "bi", from 0 + 1 and 7 + 1; another seed gives other letters at the same
// offsets.
std::string pattern(size_t length, int seed) {
    std::string text;
    for (size_t i = 0; i < length; i++) {
        text += static_cast<char>('a' + (i * 7 + i / 13 + seed) % 26);
    }
    return text;
}

// The date buildZip writes, in milliseconds: tm_year counts from 1900 and tm_mon from 0. mktime
// reads it as local time because zip dates carry no zone.
U64 entryTimeMs() {
    struct tm t = {};
    t.tm_year = 121;
    t.tm_mon = 2;
    t.tm_mday = 4;
    t.tm_hour = 5;
    t.tm_min = 6;
    t.tm_sec = 8;
    return static_cast<U64>(mktime(&t)) * 1000;
}

class ZipTest : public ScratchRoot {
protected:
    void prepareHost() override {
        // The zip lies beside the root folder and not in it, so the guest does not see the archive
        // as a file.
        zipPath = base + "/image.zip";
        buildZip(zipPath, {
                              {"etc/", "", false},
                              {"etc/stored.txt", stored, false},
                              {"etc/big.txt", big, true},
                              {"etc/other.txt", other, true},
                              {"bin/", "", false},
                              {"bin/sh.link", "/bin/dash", false},
                              {"bin/dash", "dash bytes", true},
                              {"shadowed.txt", "from the zip", false},
                          });
        // Has the same name as a zip entry but other contents, so a read tells which of the two
        // was used.
        writeHost(root + "/shadowed.txt", "from the host");
    }

    // Needs a running tree, and must be called again after restart, which starts the tree without
    // the zip. The empty default mounts at the guest root.
    void mount(const char* mountPoint = "") {
        zip = std::make_shared<FsZip>();
        ASSERT_TRUE(zip->init(BString::copy(zipPath.c_str()), text(mountPoint)));
    }

    // Reads the whole entry in blocks of the given size.
    static std::string readAll(FsOpenNode* open, U32 block = 1000) {
        std::string out;
        std::vector<U8> buffer(block);
        for (;;) {
            U32 n = open->readNative(buffer.data(), block);
            if (n == 0) {
                return out;
            }
            out.append(reinterpret_cast<char*>(buffer.data()), n);
        }
    }

    std::string readGuest(const char* path) {
        std::shared_ptr<FsNode> found = node(path);
        if (!found) {
            return "<missing>";
        }
        std::unique_ptr<FsOpenNode> open(found->open(0));
        return open ? readAll(open.get()) : "<unopenable>";
    }

    // The list is kept in the guest root's host folder under the zip's file name, which leaves the
    // zip itself unchanged.
    std::string deletedList() { return readHost(root + "/image.zip.deleted"); }

    // These are initialised with the fixture object, before SetUp calls prepareHost, which needs
    // them. The sizes span several reads; other is exactly three blocks of 3000.
    const std::string stored = "stored bytes " + pattern(5000, 1);
    const std::string big = pattern(70000, 2);
    const std::string other = pattern(9000, 3);
    std::string zipPath;
    std::shared_ptr<FsZip> zip;
};

TEST_F(ZipTest, EntriesReadFromTheZip) {
    mount();
    EXPECT_EQ(readGuest("/etc/stored.txt"), stored);
    EXPECT_EQ(readGuest("/etc/big.txt"), big);
    EXPECT_EQ(readGuest("/bin/dash"), "dash bytes");
    EXPECT_EQ(readGuest("/shadowed.txt"), "from the host");  // host files win
    EXPECT_TRUE(node("/etc")->isDirectory);
    EXPECT_EQ(node("/bin/sh", false)->getLink(), "/bin/dash");
    EXPECT_EQ(node("/bin/sh")->getPath(), "/bin/dash");
    EXPECT_EQ(node("/etc/big.txt")->length(), 70000);
    FsNodeStat stat;
    node("/etc/big.txt")->getStat(stat);
    EXPECT_EQ(stat.size, 70000);
    EXPECT_EQ(stat.modifiedMs, entryTimeMs());
    // Nothing was written to the host for the entries.
    EXPECT_FALSE(hostExists(root + "/etc"));
}

// Two deflated entries read in turns and with seeks back share the zip's one inflate stream.
TEST_F(ZipTest, InterleavedAndRepositionedReads) {
    mount();
    std::unique_ptr<FsOpenNode> a(node("/etc/big.txt")->open(0));
    std::unique_ptr<FsOpenNode> b(node("/etc/other.txt")->open(0));
    std::unique_ptr<FsOpenNode> s(node("/etc/stored.txt")->open(0));
    std::string gotA, gotB;
    U8 buffer[3000];
    // Each turn takes the stream away from the other entry, so both must find their own position
    // again. Three rounds of 3000 bytes finish other.txt but not big.txt.
    for (int round = 0; round < 3; round++) {
        U32 n = a->readNative(buffer, sizeof(buffer));
        gotA.append(reinterpret_cast<char*>(buffer), n);
        n = b->readNative(buffer, sizeof(buffer));
        gotB.append(reinterpret_cast<char*>(buffer), n);
    }
    EXPECT_EQ(gotA, big.substr(0, 9000));
    EXPECT_EQ(gotB, other.substr(0, 9000));
    // Covers a jump forward, a jump back, which a deflate stream can serve only by starting over,
    // the last single byte, and a position past the end, which is held at 70000 and reads nothing.
    for (S64 at : {S64{60000}, S64{10}, S64{69999}, S64{80000}}) {
        EXPECT_EQ(a->seek(at), std::min<S64>(at, 70000));
        U32 n = a->readNative(buffer, 20);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), n), at < 70000 ? big.substr(at, 20) : "") << at;
    }
    // A stored entry needs no inflating, but its seek must still count from the start of its own
    // data and not of the zip.
    EXPECT_EQ(s->seek(4000), 4000);
    U32 n = s->readNative(buffer, 100);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), n), stored.substr(4000, 100));
}

TEST_F(ZipTest, FirstWriteCopiesTheEntryOut) {
    mount();
    std::shared_ptr<FsNode> entry = node("/etc/big.txt");
    std::unique_ptr<FsOpenNode> reader(entry->open(0));
    // Opening for writing is enough to copy the entry out; the checks below run before a byte is
    // written.
    std::unique_ptr<FsOpenNode> writer(entry->open(2));
    ASSERT_TRUE(writer);
    EXPECT_EQ(readHost(root + "/etc/big.txt"), big);
    struct stat st;
    ASSERT_EQ(stat((root + "/etc/big.txt").c_str(), &st), 0);
    // The copy keeps the entry's date, so the guest does not see a modification that did not
    // happen.
    EXPECT_EQ(static_cast<U64>(st.st_mtime) * 1000, entryTimeMs());
    writer.reset();
    // The host file is used from now on; the reader opened before still reads the zip.
    writeHost(root + "/etc/big.txt", "changed");
    EXPECT_EQ(readGuest("/etc/big.txt"), "changed");
    EXPECT_EQ(readAll(reader.get()), big);
    // A link entry copies out as a link file.
    ASSERT_TRUE(std::static_pointer_cast<FsZipFileNode>(node("/bin/sh", false))
                    ->getZipNode()
                    ->moveToFileSystem(node("/bin/sh", false)));
    EXPECT_EQ(readHost(root + "/bin/sh.link"), "/bin/dash");
}

// With -cacheReads the first read, and the first look at a link, copy the entry out; entries
// nobody asked for stay in the zip, and later opens use the host file.
TEST_F(ZipTest, CacheReadsCopiesOutAtTheFirstRead) {
    mount();
    KSystem::cacheReads = true;
    // The flag is global, so the destructor resets it however the test is left, and later tests
    // start without caching.
    struct Restore {
        ~Restore() { KSystem::cacheReads = false; }
    } restore;
    EXPECT_EQ(readGuest("/etc/big.txt"), big);
    EXPECT_EQ(readHost(root + "/etc/big.txt"), big);
    EXPECT_EQ(node("/bin/sh", false)->getLink(), "/bin/dash");
    EXPECT_EQ(readHost(root + "/bin/sh.link"), "/bin/dash");
    // Looking at the link copies out the link alone; the file it points to has not been read and
    // stays in the zip.
    EXPECT_FALSE(hostExists(root + "/etc/other.txt"));
    EXPECT_FALSE(hostExists(root + "/bin/dash"));
    writeHost(root + "/etc/big.txt", "changed on the host");
    EXPECT_EQ(readGuest("/etc/big.txt"), "changed on the host");
}

// A read error during the copy fails the open and leaves no host file, never a truncated one.
TEST_F(ZipTest, CopyOutOfABrokenEntryFails) {
    U64 dataOffset = 0;
    {
        // The deflated data follows the local header's name and extra field.
        std::ifstream in(zipPath, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The first match is the local header, since the zip's central directory, which repeats
        // the names, comes at the end.
        size_t at = bytes.find("etc/other.txt");
        ASSERT_NE(at, std::string::npos);
        // The two bytes before the name hold the extra field's length, low byte first, and the
        // name is 13 characters long. Without an extra field the data starts at at + 13. The casts
        // keep bytes above 127 from turning negative.
        dataOffset = at + 13 + static_cast<U8>(bytes[at - 2]) + (static_cast<U8>(bytes[at - 1]) << 8);
    }
    {
        // Opening for both input and output keeps the existing contents; output alone would empty
        // the zip.
        std::fstream out(zipPath, std::ios::binary | std::ios::in | std::ios::out);
        // A first block of the reserved type 3 fails inflation at once.
        out.seekp(static_cast<std::streamoff>(dataOffset));
        // Deflate reads the lowest bits first, so 0xFF gives a set final flag followed by two set
        // type bits, which is type 3.
        std::string garbage(4, '\xFF');
        out.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    mount();
    // Cleared so that the EIO checked below must come from this open and not from an earlier call.
    errno = 0;
    std::unique_ptr<FsOpenNode> writer(node("/etc/other.txt")->open(2));
    EXPECT_FALSE(writer);
    EXPECT_EQ(errno, EIO);
    EXPECT_FALSE(hostExists(root + "/etc/other.txt"));
    // Looks for leftovers under other names too, such as a temporary file. The iterator throws if
    // the folder is missing, so the host folder made for the copy is expected to exist.
    for (const auto& file : std::filesystem::directory_iterator(root + "/etc")) {
        ADD_FAILURE() << "left behind: " << file.path();
    }
}

TEST_F(ZipTest, DeletionListHidesRemovedEntriesAndFolders) {
    mount();
    ASSERT_TRUE(node("/etc/stored.txt")->remove());
    EXPECT_FALSE(node("/etc/stored.txt"));
    ASSERT_TRUE(node("/bin/dash")->remove());
    // Not followed, so that the link itself is removed; its target is already gone. With both
    // entries out, the folder is empty and removeDir can succeed.
    ASSERT_TRUE(node("/bin/sh", false)->remove());
    EXPECT_EQ(node("/bin")->removeDir(), 0u);
    ASSERT_TRUE(node("/etc/stored.txt") == nullptr);
    node("/etc/big.txt")->remove();
    zip->remove(text("/etc/big.txt"));  // a path already listed is not listed twice
    // Paths appear in the order of removal, one per line with CR LF, folders included.
    EXPECT_EQ(deletedList(), "/etc/stored.txt\r\n/bin/dash\r\n/bin/sh\r\n/bin\r\n/etc/big.txt\r\n");
    EXPECT_FALSE(hostExists(root + "/image.zip.deleted.tmp"));

    // Mounting reads the unchanged zip again, so the removed entries stay hidden only if the list
    // is read back.
    restart();
    mount();
    EXPECT_FALSE(node("/etc/stored.txt"));
    EXPECT_FALSE(node("/bin"));
    EXPECT_FALSE(node("/bin/dash"));
    EXPECT_EQ(readGuest("/etc/other.txt"), other);
}

TEST_F(ZipTest, RenameCopiesOutAndHidesTheOldName) {
    mount();
    // The zip is not rewritten: the contents go to a host file under the new name, and the old
    // name joins the deletion list so that the entry does not come back.
    ASSERT_EQ(node("/etc/stored.txt")->rename(text("/etc/moved.txt")), 0u);
    EXPECT_EQ(readGuest("/etc/moved.txt"), stored);
    EXPECT_EQ(readHost(root + "/etc/moved.txt"), stored);
    EXPECT_FALSE(node("/etc/stored.txt"));
    EXPECT_EQ(deletedList(), "/etc/stored.txt\r\n");
    restart();
    mount();
    EXPECT_FALSE(node("/etc/stored.txt"));
    EXPECT_EQ(readGuest("/etc/moved.txt"), stored);
}

TEST_F(ZipTest, MountAtAFolderAndReadSingleEntries) {
    mount("/opt/image/");
    EXPECT_EQ(readGuest("/opt/image/etc/stored.txt"), stored);
    // With the zip mounted deeper, the host's /shadowed.txt is a different path and no longer
    // hides the entry.
    EXPECT_EQ(readGuest("/opt/image/shadowed.txt"), "from the zip");
    BString out;
    // Takes the entry's name as stored in the zip, so a leading slash makes it a different name
    // and the lookup fails.
    EXPECT_TRUE(FsZip::readFileFromZip(BString::copy(zipPath.c_str()), text("bin/dash"), out));
    EXPECT_EQ(out, "dash bytes");
    EXPECT_FALSE(FsZip::readFileFromZip(BString::copy(zipPath.c_str()), text("/bin/dash"), out));
    EXPECT_FALSE(FsZip::readFileFromZip(BString::copy((base + "/none.zip").c_str()), text("bin/dash"), out));
    auto missing = std::make_shared<FsZip>();
    // A zip that cannot be opened is reported through the result.
    EXPECT_FALSE(missing->init(BString::copy((base + "/none.zip").c_str()), BString()));
}

}  // namespace
