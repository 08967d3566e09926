// The zembrel executable as a host program: exit codes and what it prints.

#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/cachedimage/cachedimage.h"
#include "support/hostcommand/hostcommand.h"
#include "util/tempfolder.h"

namespace {

struct ProgramRun {
    int status = -1;
    std::string output;
};

// Runs a command line through the shell, output merged; the status as a shell reports it (128
// plus the signal for a killed command).
ProgramRun runShell(const std::string& command) {
    HostCommandRun run = runHostCommand(command + " 2>&1");
    return {run.shellStatus(), run.output};
}

// A private home, so the local directory (and its args.txt) is the test's own; dummy drivers.
class ZembrelProgram : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        home = dir;
        local = home + "/.local/share/Zembrel/";
    }
    std::string env(const char* video = "dummy") const {
        return "cd " + home + " && HOME=" + home + " XDG_DATA_HOME=" + home + "/.local/share SDL_VIDEODRIVER=" +
               video + " SDL_AUDIODRIVER=dummy ";
    }
    std::string zembrel() const { return std::string(ZEMBREL_PATH) + " "; }

    std::string home;
    std::string local;
};

TEST_F(ZembrelProgram, WithoutArgumentsOrCmdTxtItStopsAtOnce) {
    ProgramRun r = runShell(env() + zembrel());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Starting ..."), std::string::npos);
    EXPECT_NE(r.output.find("Zembrel shutdown"), std::string::npos);
}

TEST_F(ZembrelProgram, MountOfAMissingHostPathEndsWithOne) {
    ProgramRun r = runShell(env() + zembrel() + "-novideo -mount " + home + "/missing /mnt/x /bin/true");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("mount directory/file does not exist: " + home + "/missing"), std::string::npos);
}

TEST_F(ZembrelProgram, AVideoDriverThatDoesNotStartEndsWithOne) {
    ProgramRun r = runShell(env("no-such-driver") + zembrel() + "/bin/true");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("SDL_Init Error: "), std::string::npos) << r.output;
}

TEST_F(ZembrelProgram, AMissingProgramEndsWithZeroAndSaysSo) {
    ProgramRun r = runShell(env() + zembrel() + "-novideo -nosound -root " + home + "/root /bin/missing-program");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Launching \"/bin/missing-program\""), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Could not start /bin/missing-program"), std::string::npos) << r.output;
    EXPECT_TRUE(std::filesystem::is_directory(home + "/root/dev")) << "the guest tree was built";
}

TEST_F(ZembrelProgram, CmdTxtSuppliesTheOptionsWhenThereAreNoArguments) {
    std::ofstream(home + "/cmd.txt") << "-novideo\n-root\n" << home << "/fromcmd\n/bin/nothing-here\n";
    ProgramRun r = runShell(env() + zembrel());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Using root directory: " + home + "/fromcmd"), std::string::npos) << r.output;
}

TEST_F(ZembrelProgram, FreshArgsTxtReplacesTheCommandLineOnceAndAStaleOneIsIgnored) {
    std::filesystem::create_directories(local);
    auto tenths = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch()).count() / 100;
    };
    // A file is fresh for a second after its stamp; this one is stamped a minute ahead, so it is
    // still fresh however slowly the emulator starts on a loaded machine.
    std::ofstream(local + "args.txt") << tenths() + 600 << "\n-novideo\n-root\n" << home << "/fromargs\n/bin/x\n";
    ProgramRun fresh = runShell(env() + zembrel() + "-novideo /bin/ignored");
    EXPECT_EQ(fresh.status, 0) << fresh.output;
    EXPECT_NE(fresh.output.find("Using root directory: " + home + "/fromargs"), std::string::npos) << fresh.output;
    EXPECT_FALSE(std::filesystem::exists(local + "args.txt")) << "read once, then deleted";

    std::ofstream(local + "args.txt") << (tenths() - 20) << "\n-root\n" << home << "/stale\n/bin/x\n";
    ProgramRun stale = runShell(env() + zembrel() + "-novideo -root " + home + "/given /bin/y");
    EXPECT_NE(stale.output.find("Using root directory: " + home + "/given"), std::string::npos) << stale.output;
    EXPECT_FALSE(std::filesystem::exists(local + "args.txt"));
}

TEST_F(ZembrelProgram, GuestLogArgumentNeverTouchesAHostFile) {
    std::string victim = home + "/precious.txt";
    std::ofstream(victim) << "keep me";
    ProgramRun r = runShell(env() + zembrel() + "-novideo -root " + home + "/root /bin/prog -log " + victim);
    EXPECT_EQ(r.status, 0) << r.output;
    std::ifstream in(victim);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "keep me");
}

TEST_F(ZembrelProgram, AStaticProgramRunsWithTheEnvironmentStartUpBuilds) {
    std::filesystem::create_directories(home + "/root/bin");
    std::filesystem::copy_file(std::string(ZEMBREL_BINARY_DIR) + "/guest/startup_printargs", home + "/root/bin/printargs");
    ProgramRun r = runShell(env() + zembrel() + "-novideo -nosound -root " + home + "/root -env A=1 /bin/printargs x 'y z' < /dev/null");
    EXPECT_EQ(r.status, 0) << "a run returns 0 whatever the guest's status\n" << r.output;
    // The terminal is the program's standard streams; without the protocol channel its input is
    // at its end at once. The first process is pid 10.
    const std::string expected =
        "arg /bin/printargs\narg x\narg y z\n"
        "env A=1\nenv HOME=/home/username\nenv LOGNAME=username\nenv USERNAME=username\nenv USER=username\n"
        "env PWD=/home/username\nenv DISPLAY=:0\nenv WINE_FAKE_WAIT_VBLANK=60\n"
        "env PATH=/bin:/usr/bin:/usr/local/bin\nstdin 0\npid 10\n";
    EXPECT_NE(r.output.find(expected), std::string::npos) << r.output;
}

std::string familyProgram() {
    return std::string(ZEMBREL_BINARY_DIR) + "/guest/startup_family";
}

// zembrel-run hands on only what the guest writes to its terminal, forked children's output
// included, and ends as the guest ended; the native run is the oracle. The terminal is one
// device for all three standard streams, so both sides merge standard error.
struct WrapperCase {
    const char* name;
    const char* arguments;
};

class ZembrelRunWrapper : public testing::TestWithParam<WrapperCase> {};

TEST_P(ZembrelRunWrapper, PrintsAndEndsAsTheNativeRun) {
    std::string program = familyProgram() + " " + GetParam().arguments;
    ProgramRun native = runShell("exec " + program);
    ProgramRun emulated = runShell("exec " + std::string(ZEMBREL_RUN_PATH) + " " + program);
    EXPECT_EQ(emulated.output, native.output);
    EXPECT_EQ(emulated.status, native.status) << emulated.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, ZembrelRunWrapper,
                         testing::Values(WrapperCase{"ForkedChildPrintsToo", "fork"},
                                         WrapperCase{"ExitCode", "exit 5"},
                                         WrapperCase{"KilledBySignal", "signal"},
                                         WrapperCase{"ReadsStandardInput", "echo < /etc/hostname"}),
                         [](const testing::TestParamInfo<WrapperCase>& info) { return info.param.name; });

TEST(ZembrelRunWrapperErrors, AMissingProgramEndsWithTwo) {
    ProgramRun r = runShell(std::string(ZEMBREL_RUN_PATH) + " /no/such/program");
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("no such program"), std::string::npos) << r.output;
    EXPECT_EQ(runShell(ZEMBREL_RUN_PATH).status, 2) << "no program at all";
}

// zembrel-run's private root goes when it ends, also when it is killed mid-run.
TEST_F(ZembrelProgram, ZembrelRunLeavesNoScratchFolder) {
    std::string scratch = home + "/tmp";
    std::filesystem::create_directories(scratch);
    std::string run = "TMPDIR=" + scratch + " " + ZEMBREL_RUN_PATH + " " + familyProgram();
    ProgramRun ended = runShell(run + " exit 0");
    EXPECT_EQ(ended.status, 0) << ended.output;
    EXPECT_TRUE(std::filesystem::is_empty(scratch));

    // The guest waits on its standard input, a pipe the shell holds open until it has killed the
    // wrapper.
    std::string fifo = home + "/input";
    ProgramRun killed = runShell("mkfifo " + fifo + "; exec 3<>" + fifo + "; " + run + " echo < " + fifo +
                                 " & w=$!; while [ -z \"$(ls " + scratch + ")\" ]; do sleep 0.01; done; kill -9 $w;" +
                                 " wait $w");
    EXPECT_EQ(killed.status, 137) << killed.output;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // far beyond any load
    while (!std::filesystem::is_empty(scratch) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(std::filesystem::is_empty(scratch));
}

// Switches that reach the guest: "-p2" and "-p3" choose the processor its CPUID reports (the
// last one given wins); "-ttyPrepend" puts the process name before every terminal line.
TEST_F(ZembrelProgram, SwitchesReachTheGuest) {
    std::filesystem::create_directories(home + "/root/bin");
    std::filesystem::copy_file(familyProgram(), home + "/root/bin/family");
    const struct {
        const char* options;
        const char* arguments;
        const char* printed;
    } cases[] = {{"", "cpuid", "\nsignature f07\n"},
                 {"-p3", "cpuid", "\nsignature 686\n"},
                 {"-p2", "cpuid", "\nsignature 633\n"},
                 {"-p3 -p2", "cpuid", "\nsignature 633\n"},
                 {"-ttyPrepend", "exit 4", "\nTTY:family:exiting 4\n"}};
    for (const auto& c : cases) {
        ProgramRun r = runShell(env() + zembrel() + "-novideo -nosound -root " + home + "/root " + c.options +
                                " /bin/family " + c.arguments);
        EXPECT_NE(r.output.find(c.printed), std::string::npos) << "options: " << c.options << "\n" << r.output;
    }
}

// A zip whose entries are (name, content) pairs.
void writeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr) << path;
    for (const auto& [name, content] : entries) {
        zip_fileinfo info = {};
        ASSERT_EQ(zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                      Z_DEFAULT_COMPRESSION),
                  ZIP_OK);
        ASSERT_EQ(zipWriteInFileInZip(zip, content.data(), (unsigned)content.size()), ZIP_OK);
        ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prefix, 0) == 0) {
            found.push_back(line.substr(prefix.size()));
        }
    }
    return found;
}

// Zip dependencies are followed one level: a "depends.txt" name is looked for as given, then next
// to the zip that names it; it is skipped when a given zip, an added one or a "fullfills.txt"
// contains it (ignoring case); a missing one is reported and still listed; the dependencies of
// an added zip are not read.
TEST_F(ZembrelProgram, ZipDependenciesAreFollowedOneLevel) {
    std::string images = home + "/images";
    std::filesystem::create_directories(images + "/other");
    writeZip(images + "/a.zip", {{"depends.txt", "base.zip"}, {"a.txt", "a"}});
    writeZip(images + "/base.zip", {{"depends.txt", "never.zip"}, {"base.txt", "base"}});
    writeZip(images + "/other/BASE.ZIP", {{"base.txt", "other base"}});
    writeZip(images + "/provider.zip", {{"fullfills.txt", "base.zip"}});
    writeZip(images + "/lost.zip", {{"depends.txt", "gone.zip"}});
    const struct {
        std::vector<std::string> zips;
        std::vector<std::string> used;
    } cases[] = {
        {{"a.zip"}, {"a.zip", "base.zip"}},
        {{"a.zip", "other/BASE.ZIP"}, {"a.zip", "other/BASE.ZIP"}},
        {{"a.zip", "provider.zip"}, {"a.zip", "provider.zip"}},
        {{"base.zip"}, {"base.zip", "never.zip"}},
        {{"lost.zip"}, {"lost.zip", "gone.zip"}},
    };
    for (const auto& c : cases) {
        std::string options;
        for (const std::string& zip : c.zips) {
            options += "-zip " + images + "/" + zip + " ";
        }
        ProgramRun r = runShell(env() + zembrel() + "-novideo -nosound -root " + home + "/root " + options +
                                "/bin/missing-program");
        std::vector<std::string> expected;
        for (const std::string& zip : c.used) {
            expected.push_back(images + "/" + zip);
        }
        EXPECT_EQ(linesStartingWith(r.output, "Using zip file system: "), expected) << options << "\n" << r.output;
    }
    ProgramRun lost = runShell(env() + zembrel() + "-novideo -nosound -root " + home + "/root -zip " + images +
                               "/lost.zip /bin/missing-program");
    EXPECT_NE(lost.output.find(images + "/lost.zip depends on gone.zip, and gone.zip could not be found"),
              std::string::npos)
        << lost.output;
}

// "/wineVersion.txt" of major version 1 or 2 points the libfreetype link at the library those
// versions need; "/version.txt" below 10, empty or absent drops "/lib/libGL.so.1".
TEST_F(ZembrelProgram, RootImageVersionFilesAdjustTheTree) {
    const char* freetype = "/usr/lib/i386-linux-gnu/libfreetype.so.6";
    const struct {
        const char* wineVersion;  // null: no file
        const char* rootVersion;
        const char* printed;
    } cases[] = {
        {"2.0", " 12 ", "-> libfreetype.so.6.12.3\n/lib/libGL.so.1 present\n"},
        {"1.8", "12", "-> libfreetype.so.6.12.3\n/lib/libGL.so.1 present\n"},
        {"2.0.1", "9", "-> libfreetype.so.6.0.0\n/lib/libGL.so.1 missing\n"},
        {"7.0", "", "-> libfreetype.so.6.0.0\n/lib/libGL.so.1 missing\n"},
        {"2", nullptr, "-> libfreetype.so.6.0.0\n/lib/libGL.so.1 missing\n"},
    };
    for (const auto& c : cases) {
        std::string root = home + "/root";
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root + "/bin");
        std::filesystem::create_directories(root + "/lib");
        std::filesystem::create_directories(root + "/usr/lib/i386-linux-gnu");
        std::filesystem::copy_file(familyProgram(), root + "/bin/family");
        std::ofstream(root + freetype + std::string(".link")) << "libfreetype.so.6.0.0";
        std::ofstream(root + "/lib/libGL.so.1") << "gl";
        std::ofstream(root + "/wineVersion.txt") << c.wineVersion;
        if (c.rootVersion) {
            std::ofstream(root + "/version.txt") << c.rootVersion;
        }
        ProgramRun r = runShell(env() + zembrel() + "-novideo -nosound -root " + root + " /bin/family look " +
                                freetype + " /lib/libGL.so.1");
        EXPECT_NE(r.output.find(freetype + std::string(" ") + c.printed), std::string::npos)
            << c.wineVersion << " / " << (c.rootVersion ? c.rootVersion : "none") << "\n" << r.output;
    }
}

// A Wine drive appears under /mnt with its dosdevices link; a folder and a zip image appear at
// their guest paths.
TEST_F(ZembrelProgram, MountsAppearInTheGuestTree) {
    std::string root = home + "/root";
    std::filesystem::create_directories(root + "/bin");
    std::filesystem::copy_file(familyProgram(), root + "/bin/family");
    std::filesystem::create_directories(home + "/drive");
    std::ofstream(home + "/drive/engine.dll") << "dll";
    std::filesystem::create_directories(home + "/data");
    std::ofstream(home + "/data/notes.txt") << "notes";
    writeZip(home + "/game.zip", {{"level.dat", "level"}});
    ProgramRun r = runShell(env() + zembrel() + "-novideo -nosound -root " + root + " -mount_drive " + home +
                            "/drive d -mount " + home + "/data /srv/data -mount " + home + "/game.zip /mnt/game" +
                            " /bin/family look /home/username/.wine/dosdevices/d: /mnt/drive_d/engine.dll" +
                            " /srv/data/notes.txt /mnt/game/level.dat /mnt/game/absent");
    EXPECT_NE(r.output.find("/home/username/.wine/dosdevices/d: -> /mnt/drive_d\n"
                            "/mnt/drive_d/engine.dll present\n/srv/data/notes.txt present\n"
                            "/mnt/game/level.dat present\n/mnt/game/absent missing\n"),
              std::string::npos)
        << r.output;
}

// The first process, pid 10, is listed in /proc like every later one.
TEST_F(ZembrelProgram, TheFirstProcessAppearsInProc) {
    std::filesystem::create_directories(home + "/root/bin");
    std::filesystem::copy_file(familyProgram(), home + "/root/bin/family");
    ProgramRun r = runShell(env() + zembrel() + "-novideo -nosound -root " + home +
                            "/root /bin/family look /proc/self /proc/10/status /proc/10/fd/1");
    EXPECT_NE(r.output.find("/proc/self -> 10\n/proc/10/status present\n/proc/10/fd/1 -> /dev/tty\n"),
              std::string::npos)
        << r.output;
}

// A host folder or file given as the program runs under Wine from drive T:.
TEST_F(ZembrelProgram, AHostFolderOrFileRunsUnderWineFromDriveT) {
    std::string games = home + "/games";
    std::filesystem::create_directories(games);
    std::ofstream(games + "/setup.MSI") << "msi";
    std::ofstream(games + "/game.exe") << "exe";
    const struct {
        std::string guestArgs;
        const char* launched;
    } cases[] = {
        {games + " ignored", "Launching \"/bin/wine\" \"explorer\" \"t:\\\" \n"},
        {games + "/setup.MSI", "Launching \"/bin/wine\" \"start\" \"t:\\setup.MSI\" \n"},
        {games + "/game.exe -x", "Launching \"/bin/wine\" \"t:\\game.exe\" \"-x\" \n"},
    };
    for (const auto& c : cases) {
        ProgramRun r = runShell(env() + zembrel() + "-novideo -nosound -root " + home + "/root " + c.guestArgs);
        EXPECT_NE(r.output.find(c.launched), std::string::npos) << c.guestArgs << "\n" << r.output;
    }
}

// The environment a Debian program sees, as busybox's env lists it: the "-env" values, then the
// user, home, working-folder, display and vblank entries, the locale (the root has one) and
// PATH, in that order. Natively the same list given to env -i prints the same lines.
TEST_F(ZembrelProgram, ADebianProgramSeesTheEnvironmentInOrder) {
    // The cached Debian root of the whole-program tests, when it was built on this machine.
    const CachedImage root = queryCachedImage("make-test-root");
    if (!root.missing.empty()) {
        GTEST_SKIP() << root.missing;
    }
    const std::string expected =
        "A=1\nHOME=/home/username\nLOGNAME=username\nUSERNAME=username\nUSER=username\nPWD=/\nDISPLAY=:0\n"
        "WINE_FAKE_WAIT_VBLANK=60\nLANG=en_US.UTF-8\nLC_ALL=en_US.UTF-8\nPATH=/bin:/usr/bin:/usr/local/bin\n";
    if (geteuid() == 0) {
        std::string list;
        for (size_t start = 0, end; (end = expected.find('\n', start)) != std::string::npos; start = end + 1) {
            list += "'" + expected.substr(start, end - start) + "' ";
        }
        ProgramRun native = runShell("chroot " + root.debootstrap + " /usr/bin/env -i " + list + "/bin/busybox env");
        EXPECT_EQ(native.output, expected);
    }
    ProgramRun r = runShell(env() + zembrel() + "-novideo -nosound -nozip -root " + root.imported +
                            " -w / -env A=1 /bin/busybox env");
    EXPECT_NE(r.output.find("\n" + expected + "Zembrel shutdown"), std::string::npos) << r.output;
}

// A window under a virtual X server: it appears at the first present and takes its title.
TEST(HostWindow, AppearsAndTakesItsTitleUnderX) {
    if (system("command -v xvfb-run > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "xvfb-run is not installed";
    }
    // The X and D-Bus client libraries keep allocations until exit, which the leak checker of a
    // sanitizer build would report as the probe's.
    ProgramRun r = runShell(std::string("ASAN_OPTIONS=detect_leaks=0 SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy "
                                        "xvfb-run -a ") + WINDOW_PROBE_PATH);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("hiddenAtFirst=1 shown=1 visible=1 title=Probe Title"), std::string::npos) << r.output;
}

} // namespace
