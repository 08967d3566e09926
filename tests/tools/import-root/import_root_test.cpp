/*
 * Checks that the import tool turns a folder into a host layout, and on request a zip image, that
 * the emulated file system reads back with the same names, links, modes and times. The fixture
 * builds a source tree in a fresh scratch folder, the tests run the tool as a shell command, and
 * the results are then compared through plain host calls, lookups in Fs and the zip's own
 * directory. The source has to be complete before the tool runs, and Fs may be initialised on the
 * destination only afterwards. One test needs no import: it compares a shell function that
 * unescapes names with Fs::remoteNameToLocal.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>

#include <minizip/unzip.h>

#include <cstdlib>
#include <map>

#include "io/fsopennode.h"
#include "io/scratchroot.h"
#include "support/testkernel/testcpu.h"

TEST_CPU_ALLOCATOR

namespace {

// Runs the command-line tool through its wrapper script, on a small tree shaped like a
// debootstrap folder: links (absolute, relative, to folders, dangling), odd names, a named pipe
// and a socket.
class ImportRootTest : public ::testing::Test {
protected:
    // Builds the tree in the source folder only; the destination is left for the tool to create. A
    // failed assertion here ends the setup and skips the test body, while TearDown still runs.
    void SetUp() override {
        char pattern[] = "/tmp/zembrel-import-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base = pattern;
        source = base + "/debootstrap";
        destination = base + "/root";
        std::filesystem::create_directories(source + "/usr/lib/i386-linux-gnu");
        std::filesystem::create_directories(source + "/etc");
        std::filesystem::create_directories(source + "/dev");
        // The literal is split after \x7f because the E would otherwise be read as another hex
        // digit of the escape. The file is 4 + 3000 = 3004 bytes long, the length the read-back
        // test expects.
        write(source + "/usr/lib/i386-linux-gnu/libc.so.6", std::string("\x7f" "ELF", 4) + std::string(3000, 'c'));
        write(source + "/etc/hosts", std::string(4000, 'h'));
        std::filesystem::create_directories(source + "/usr/lib/i386-linux-gnu/wine/i386-windows");
        // A minimal PE head: 2 bytes of "MZ" and 0x3A zeros reach offset 0x3C, whose four bytes
        // hold 0x40, and 0x3C + 4 = 0x40 is where the PE signature follows. The explicit lengths
        // keep the zero bytes, at which a plain C string would end.
        std::string pe = "MZ" + std::string(0x3A, '\0') + std::string("\x40\0\0\0", 4) + std::string("PE\0\0", 4);
        write(source + "/usr/lib/i386-linux-gnu/wine/i386-windows/kernel32.dll", pe + std::string(3000, 'k'));
        // Offset 0x3C falls among the t's here, so a reader taking it for a PE offset gets
        // 0x74747474, far behind the end of the file. It must check that range before it looks for
        // a signature.
        write(source + "/etc/mz.txt", "MZ is also a text" + std::string(3000, 't'));
        write(source + "/etc/odd:name?@x", "odd");
        write(source + "/etc/trailing.", "dot");
        write(source + "/etc/caf\xC3\xA9", "utf8");
        write(source + "/etc/plain.link", "not a link");
        // This name already reads like two escaped dots. If the import copied it unchanged,
        // reading it back would give "..", the parent folder.
        write(source + "/etc/(_x2E_)(_x2E_)", "escape-like");
        std::filesystem::create_symlink("usr/lib", source + "/lib");
        // An absolute target is meant from the root of the imported tree, so the tool has to keep
        // its text and not resolve it on the host.
        std::filesystem::create_symlink("/etc/hosts", source + "/etc/hosts.alias");
        std::filesystem::create_symlink("../nowhere", source + "/etc/dangling");
        ASSERT_EQ(mkfifo((source + "/dev/fifo").c_str(), 0600), 0);
        // Binding is what creates the socket's entry in the folder, and the entry stays after the
        // descriptor is closed.
        int s = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::string socketPath = source + "/dev/sock";
        // The structure starts zeroed and the copy stops one byte short, so the path is always
        // terminated.
        strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(bind(s, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)), 0);
        close(s);
    }
    // Fs is shut down before the folder it may be using disappears. The error-code form of
    // remove_all keeps a failed removal from throwing.
    void TearDown() override {
        Fs::shutDown();
        std::error_code ignored;
        std::filesystem::remove_all(base, ignored);
    }
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before the next step. Parent folders must exist already.
    static void write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    // A file that cannot be opened reads as an empty string, so a comparison with non-empty text
    // also proves that the file exists.
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Returns the raw wait status of system(): 0 means success, but other values are not the exit
    // code itself. The arguments go to the shell unquoted, so their paths must not contain blanks,
    // and a caller may append a redirection.
    int run(const std::string& arguments) {
        std::string command = "ZEMBREL_IMPORT_ROOT='" ZEMBREL_BINARY_DIR "/tools/importroot/zembrel-import-root' '" +
                              std::string(ZEMBREL_SOURCE_DIR) + "/tools/import-root' " + arguments + " > /dev/null";
        return system(command.c_str());
    }
    // The entries of a zip image by name; empty (with a failure) when it cannot be read.
    static std::map<std::string, unz_file_info64> zipEntries(const std::string& image) {
        std::map<std::string, unz_file_info64> entries;
        unzFile zip = unzOpen64(image.c_str());
        if (!zip) {
            ADD_FAILURE() << "cannot open " << image;
            return entries;
        }
        for (int r = unzGoToFirstFile(zip); r == UNZ_OK; r = unzGoToNextFile(zip)) {
            unz_file_info64 info;
            // A name has to be shorter than this buffer to arrive whole and with its terminating
            // zero.
            char name[512];
            if (unzGetCurrentFileInfo64(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK) {
                ADD_FAILURE() << "unreadable entry in " << image;
                break;
            }
            entries[name] = info;
        }
        unzClose(zip);
        return entries;
    }
    // The scratch folder, which TearDown removes, and the tool's input and output folders inside
    // it.
    std::string base;
    std::string source;
    std::string destination;
};

// The first half looks at the escaped names on the host, the second half asks Fs for the original
// names, so both directions of the naming scheme are held to the same tree.
TEST_F(ImportRootTest, WritesTheHostLayoutTheFileSystemReadsBack) {
    ASSERT_EQ(run(source + " " + destination), 0);
    // A link becomes an ordinary file with the suffix .link that holds the bare target, without a
    // line break.
    EXPECT_EQ(read(destination + "/lib.link"), "usr/lib");
    EXPECT_EQ(read(destination + "/etc/hosts.alias.link"), "/etc/hosts");
    EXPECT_EQ(read(destination + "/etc/odd(_colon_)name(_question_)(_at_)x"), "odd");
    EXPECT_EQ(read(destination + "/etc/trailing(_dot_)"), "dot");
    // Bytes outside ASCII are escaped one by one: the two UTF-8 bytes C3 A9 give two escapes.
    EXPECT_EQ(read(destination + "/etc/caf(_xC3_)(_xA9_)"), "utf8");
    // The dot of a real .link suffix is escaped, since the file would otherwise be taken for a
    // link when read back.
    EXPECT_EQ(read(destination + "/etc/plain(_x2E_)link"), "not a link");
    // Escaping the opening bracket, 0x28, is enough to break up each escape-like group; the rest
    // of the group stays as it is.
    EXPECT_EQ(read(destination + "/etc/(_x28_)_x2E_)(_x28_)_x2E_)"), "escape-like");
    EXPECT_TRUE(std::filesystem::is_directory(destination + "/dev"));
    // The named pipe and the socket are left out, but their folder is still created.
    EXPECT_TRUE(std::filesystem::is_empty(destination + "/dev"));

    ASSERT_TRUE(Fs::initFileSystem(BString::copy(destination.c_str())));
    // With follow false, a link at the end of the path is returned as its own node instead of its
    // target.
    auto find = [](const char* path, bool follow) {
        return Fs::getNodeFromLocalPath(BString(), BString::copy(path), follow);
    };
    // The path leads through the folder link /lib, so this also needs lib.link to be resolved on
    // the way.
    std::shared_ptr<FsNode> libc = find("/lib/i386-linux-gnu/libc.so.6", true);
    ASSERT_TRUE(libc);
    EXPECT_EQ(libc->length(), 3004);
    EXPECT_TRUE(find("/etc/hosts.alias", false)->isLink());
    // This compares pointers: the alias has to lead to the same node object, not just to equal
    // content.
    EXPECT_EQ(find("/etc/hosts.alias", true), find("/etc/hosts", true));
    EXPECT_TRUE(find("/etc/odd:name?@x", true));
    EXPECT_TRUE(find("/etc/trailing.", true));
    EXPECT_TRUE(find("/etc/caf\xC3\xA9", true));
    std::shared_ptr<FsNode> plain = find("/etc/plain.link", true);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->isLink());
    EXPECT_EQ(find("/etc/dangling", false)->getLink(), "../nowhere");
    std::shared_ptr<FsNode> escapeLike = find("/etc/(_x2E_)(_x2E_)", true);
    ASSERT_TRUE(escapeLike);
    // Unescaping twice would turn this name into ".." and find a folder, hence the check that it
    // is a file.
    EXPECT_FALSE(escapeLike->isDirectory);
    EXPECT_FALSE(find("/dev/fifo", false));
    EXPECT_FALSE(find("/dev/sock", false));
}

TEST_F(ImportRootTest, ZipImageStoresSharedObjectsExecutablesAndDlls) {
    std::string image = base + "/root.zip";
    ASSERT_EQ(run("--zip " + image + " " + source + " " + destination), 0);
    std::map<std::string, int> methods;
    // Only the compression method of each entry is kept, as a plain int that compares easily with
    // the expected values.
    for (const auto& [name, info] : zipEntries(image)) {
        methods[name] = static_cast<int>(info.compression_method);
    }
    // Method 0 means stored without compression. A missing entry makes at() throw, which fails the
    // test as well.
    EXPECT_EQ(methods.at("usr/lib/i386-linux-gnu/libc.so.6"), 0);
    EXPECT_EQ(methods.at("usr/lib/i386-linux-gnu/wine/i386-windows/kernel32.dll"), 0);
    EXPECT_EQ(methods.at("etc/hosts"), Z_DEFLATED);
    EXPECT_EQ(methods.at("etc/mz.txt"), Z_DEFLATED);  // "MZ" without a PE signature
    EXPECT_TRUE(methods.count("lib.link"));
    // Folders have entries of their own, marked by a trailing slash.
    EXPECT_TRUE(methods.count("etc/"));
    EXPECT_TRUE(methods.count("etc/odd(_colon_)name(_question_)(_at_)x"));
    EXPECT_FALSE(methods.count("dev/fifo"));
}

// Folders and files keep every mode bit and their modification times, in the folder and in the
// zip image; a folder's time is set after its entries are written.
class ImportRootModesTest : public ImportRootTest {
protected:
    struct Entry {
        const char* path;  // below the root; "" is the root itself
        bool folder;
        mode_t mode;
        time_t modified;
    };
    // Even seconds: zip entry times have a resolution of two seconds.
    static constexpr time_t PAST = 1262401446;  // 2010-01-02
    // Parents come before their files, because write() creates no folders. The times all differ,
    // so a time taken from the wrong entry is noticed.
    static constexpr Entry entries[] = {
        {"tmp", true, 01777, PAST},
        {"root", true, 0700, PAST + 86400},
        {"usr", true, 0755, PAST + 2},
        {"usr/bin", true, 0755, PAST + 4},
        {"usr/bin/su", false, 04755, PAST + 6},
        {"usr/bin/wall", false, 02755, PAST + 8},
        {"usr/local", true, 02775, PAST + 10},
        {"etc", true, 0755, PAST + 12},
        {"etc/shadow", false, 0640, PAST + 14},
        {"etc/readonly", true, 0555, PAST + 16},
        {"etc/readonly/inside", false, 0444, PAST + 18},
        {"", true, 0755, PAST + 20},
    };

    // Everything is created first: a later entry would change its folder's time again.
    void makeTree() {
        for (const Entry& e : entries) {
            std::string path = e.path[0] ? source + "/" + e.path : source;
            if (e.folder) {
                std::filesystem::create_directories(path);
            } else {
                // The content names its own path, which exposes files that were swapped.
                write(path, std::string("content of ") + e.path);
            }
        }
        for (const Entry& e : entries) {
            std::string path = e.path[0] ? source + "/" + e.path : source;
            // The mode is set after the content, since writing to a file can clear its set-user-ID
            // and set-group-ID bits. Unlike a mode given at creation, it is not cut by the umask.
            ASSERT_EQ(chmod(path.c_str(), e.mode), 0) << path;
            // The access time lies 100 seconds earlier, so a tool that copied the wrong one of the
            // two would be caught.
            struct timespec times[2] = {{e.modified - 100, 0}, {e.modified, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
        }
    }
};

TEST_F(ImportRootModesTest, LinkFilesKeepTheTimeOfTheirLink) {
    std::filesystem::remove_all(source + "/dev");
    std::filesystem::create_directories(source + "/etc");
    ASSERT_EQ(symlink("/usr/share/zoneinfo/Etc/UTC", (source + "/etc/localtime").c_str()), 0);
    struct timespec times[2] = {{PAST, 0}, {PAST, 0}};
    // Without AT_SYMLINK_NOFOLLOW this would follow the absolute target and touch the host's own
    // time zone file.
    ASSERT_EQ(utimensat(AT_FDCWD, (source + "/etc/localtime").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    ASSERT_EQ(run(source + " " + destination), 0);
    struct stat st;
    ASSERT_EQ(stat((destination + "/etc/localtime.link").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, PAST);
    EXPECT_EQ(read(destination + "/etc/localtime.link"), "/usr/share/zoneinfo/Etc/UTC");
}

TEST_F(ImportRootModesTest, KeepsEveryModeBitAndModificationTime) {
    // Drop the special files of the common tree; this one is about modes.
    std::filesystem::remove_all(source + "/dev");
    makeTree();
    std::string image = base + "/root.zip";
    ASSERT_EQ(run("--zip " + image + " " + source + " " + destination), 0);

    for (const Entry& e : entries) {
        SCOPED_TRACE(e.path);
        std::string path = e.path[0] ? destination + "/" + e.path : destination;
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_EQ(S_ISDIR(st.st_mode), e.folder);
        // The mask keeps twelve bits: the nine permissions plus set-user-ID, set-group-ID and
        // sticky.
        EXPECT_EQ(st.st_mode & 07777, e.mode);
        EXPECT_EQ(st.st_mtime, e.modified);
        if (!e.folder) {
            EXPECT_EQ(read(path), std::string("content of ") + e.path);
        }
    }

    std::map<std::string, unz_file_info64> infos = zipEntries(image);
    for (const Entry& e : entries) {
        if (!e.path[0]) {
            continue;  // the image holds what is below the root
        }
        SCOPED_TRACE(e.path);
        // Zip names are relative to the root and end in a slash for folders, so "usr" is looked up
        // as "usr/".
        std::string name = std::string(e.path) + (e.folder ? "/" : "");
        ASSERT_TRUE(infos.count(name));
        const unz_file_info64& info = infos[name];
        EXPECT_EQ(info.version >> 8, 3u);  // made on Unix: readers take the mode below
        // Entries made on Unix carry the whole st_mode, file type included, in the upper 16 bits
        // of the external attributes.
        mode_t mode = static_cast<mode_t>(info.external_fa >> 16);
        EXPECT_EQ(mode & 07777, e.mode);
        EXPECT_EQ(S_ISDIR(mode), e.folder);
        // Zip times are local times without a zone, so the expected value is converted in the zone
        // the tool ran in. In UTC, PAST is 03:04:06; the seconds are stored halved, as 3, and read
        // back as 6.
        struct tm local;
        localtime_r(&e.modified, &local);
        // minizip gives the full year but counts months from 0 as struct tm does, so only the year
        // needs an offset.
        EXPECT_EQ(info.tmu_date.tm_year, static_cast<uInt>(local.tm_year + 1900));
        EXPECT_EQ(info.tmu_date.tm_mon, static_cast<uInt>(local.tm_mon));
        EXPECT_EQ(info.tmu_date.tm_mday, static_cast<uInt>(local.tm_mday));
        EXPECT_EQ(info.tmu_date.tm_hour, static_cast<uInt>(local.tm_hour));
        EXPECT_EQ(info.tmu_date.tm_min, static_cast<uInt>(local.tm_min));
        EXPECT_EQ(info.tmu_date.tm_sec, static_cast<uInt>(local.tm_sec));
    }
}

// tools/make-test-root and tools/make-guest-image find a folder's source by unescaping its host
// name (tools/debian-image-cache.sh): it must read every name as the file system does, one pass
// from the left.
TEST(MakeTestRootNames, UnescapeAsTheFileSystemDoes) {
    // This test has no fixture and never initialises Fs, so it sets the separator itself before
    // converting names.
    Fs::nativePathSeperator = BString::copy("/");
    // Besides valid escapes, the list has cut-off and non-hex ones, and names that tell one pass
    // from two: "((_x28_)_x41_)" gives "((_x41_)", which a second pass would turn into "(A".
    const char* hostNames[] = {
        "usr/a(_colon_)b(_question_)(_at_)c", "x(_dot_)", "x(_space_)", "caf(_xC3_)(_xA9_)", "(_xZZ_)", "(_x4",
        "(_x28_)_x2E_)(_x28_)_x2E_)", "((_x28_)_x41_)", "(_x28_)_colon_)", "plain(_x2E_)link", "a((b))(_at",
    };
    for (const char* hostName : hostNames) {
        // sed cuts the function out of the script, up to the first line that starts with a closing
        // brace, so the rest of the script does not run. Process substitution needs bash. The
        // script path arrives as $0 and the name as $1, both in single quotes, so a test name must
        // not contain one.
        std::string command = "bash -c 'source <(sed -n \"/^unescape_name()/,/^}/p\" \"$0\"); unescape_name \"$1\"; "
                              "printf %s \"$unescaped\"' '" +
                              std::string(ZEMBREL_SOURCE_DIR) + "/tools/debian-image-cache.sh' '" + hostName + "'";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_TRUE(pipe);
        std::string script;
        char buffer[256];
        for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) {
            script.append(buffer, n);
        }
        EXPECT_EQ(pclose(pipe), 0) << hostName;
        BString expected = BString::copy(hostName);
        // The name is converted in place, so expected holds the unescaped name from here on.
        Fs::remoteNameToLocal(expected);
        EXPECT_EQ(script, std::string(expected.c_str(), static_cast<size_t>(expected.length()))) << hostName;
    }
}

TEST_F(ImportRootTest, RefusesAMissingSource) {
    // The redirection travels with the arguments and hides the tool's error message.
    EXPECT_NE(run(base + "/missing " + destination + " 2>/dev/null"), 0);
}

}  // namespace
