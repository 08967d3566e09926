// File-system programs print the same transcript natively, on a scratch folder of this machine,
// as under zembrel, on the same folder inside a scratch root that holds the program.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "guest/guest_comparison.h"
#include "util/tempfolder.h"

namespace fs = std::filesystem;

namespace {

std::string program(const std::string& name) {
    return std::string(ZEMBREL_BINARY_DIR) + "/guest/files_" + name;
}

// A scratch root for the emulator with the programs in /bin and an empty /tmp/t to work in,
// and a scratch folder for the native runs.
class FileProgramTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        root = dir + "/root";
        native = dir + "/native";
        fs::create_directories(root + "/bin");
        fs::create_directories(root + "/tmp/t");
        fs::create_directories(native);
        fs::create_directories(dir + "/home");
    }

    // " noxattr" when the native side's folder takes no user attributes (a tmpfs of an older
    // kernel): the programs then leave their attribute steps out on both sides.
    std::string attributeArgument() const {
        std::string probe = native + "/.xattr-probe";
        std::ofstream(probe) << "";
        bool kept = setxattr(probe.c_str(), "user.DOSATTRIB", "1", 1, 0) == 0;
        fs::remove(probe);
        return kept ? "" : " noxattr";
    }

    HostCommandRun runNatively(const std::string& name, const std::string& argument = "") {
        return runHostCommand(program(name) + " " + native + argument + " 2>&1");
    }

    // Runs the program as /bin/NAME inside the root on /tmp/t; the guest's own output.
    std::string runEmulated(const std::string& name, const std::string& argument = "",
                            const std::string& options = "") {
        fs::copy_file(program(name), root + "/bin/" + name, fs::copy_options::overwrite_existing);
        std::string command = "cd " + dir + "/home && HOME=" + dir + "/home SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy " +
                              ZEMBREL_PATH + " -novideo -nosound -root " + root + options + " /bin/" + name + " /tmp/t" +
                              argument + " < /dev/null 2>&1";
        HostCommandRun run = runHostCommand(command);
        std::string guest;
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(zembrelGuestPart(run.output, guest)) << "no start and end marks around the guest's output\n" << run.output;
        return guest;
    }

    std::string root;
    std::string native;
};

class SameTranscript : public FileProgramTest, public testing::WithParamInterface<std::string> {};

TEST_P(SameTranscript, AsNatively) {
    std::string argument = GetParam() == "fileops" ? attributeArgument() : "";
    HostCommandRun nativeRun = runNatively(GetParam(), argument);
    ASSERT_EQ(nativeRun.status, 0) << nativeRun.output;
    ASSERT_TRUE(nativeRun.output.ends_with("done\n")) << nativeRun.output;
    EXPECT_EQ(runEmulated(GetParam(), argument), nativeRun.output);
}

INSTANTIATE_TEST_SUITE_P(Programs, SameTranscript, testing::ValuesIn(guestProgramNames(FILE_PROGRAMS)),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

// What one emulator start stores in the host layout, the next one reads back as Linux keeps it.
TEST_F(FileProgramTest, ASecondStartSeesTheSameTree) {
    std::string attributes = attributeArgument();
    HostCommandRun nativeRun = runNatively("roundtrip", " both" + attributes);
    ASSERT_EQ(nativeRun.status, 0) << nativeRun.output;
    ASSERT_TRUE(nativeRun.output.ends_with("done\n")) << nativeRun.output;
    std::string made = runEmulated("roundtrip", " make" + attributes);
    ASSERT_TRUE(made.ends_with("done\n")) << made;
    std::string listed = runEmulated("roundtrip", " list" + attributes);
    EXPECT_EQ(made.substr(0, made.size() - 5) + listed, nativeRun.output);
}

// Generated /proc and /sys files stat as regular files; O_NONBLOCK set or cleared by fcntl after
// the open reaches a named pipe (the non-blocking read of an empty one fails at once instead of
// waiting for a writer); inotify with O_ASYNC raises SIGIO.
TEST_F(FileProgramTest, DescriptorFlagsAndGeneratedFiles) {
    for (const std::string& folder : {native, root + "/tmp/t"}) {
        ASSERT_EQ(mkfifo((folder + "/fifo").c_str(), 0644), 0) << folder;
    }
    HostCommandRun nativeRun = runNatively("descriptorflags");
    ASSERT_EQ(nativeRun.status, 0) << nativeRun.output;
    ASSERT_TRUE(nativeRun.output.ends_with("done\n")) << nativeRun.output;
    EXPECT_EQ(runEmulated("descriptorflags"), nativeRun.output);
}

// Created files take the umask; /dev/shm takes files and POSIX semaphores from a user who is not
// root; nothing can be made beneath /proc (and nothing reaches the root's host folder of that
// name); a hard-linked file renamed onto another mount answers EXDEV and keeps both names. The
// other mount is a folder on /dev/shm natively and a "-mount" of a host folder beside the root,
// on the same host file system, under the emulator.
TEST_F(FileProgramTest, FileSystemAnswersAsLinux) {
    char pattern[] = "/dev/shm/zembrel-answers-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string nativeOther = pattern;
    HostCommandRun nativeRun = runNatively("fsanswers", " " + nativeOther);
    fs::remove_all(nativeOther);
    ASSERT_EQ(nativeRun.status, 0) << nativeRun.output;
    ASSERT_TRUE(nativeRun.output.ends_with("done\n")) << nativeRun.output;
    std::string other = dir + "/other";
    fs::create_directories(other);
    EXPECT_EQ(runEmulated("fsanswers", " /mnt/other", " -mount " + other + " /mnt/other"), nativeRun.output);
    EXPECT_TRUE(fs::is_empty(other));
    EXPECT_TRUE(!fs::exists(root + "/proc") || fs::is_empty(root + "/proc"));
}

}  // namespace
