// The zembrel executable as a host program: exit codes and what it prints.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "util/tempfolder.h"

namespace {

struct ProgramRun {
    int status = -1;
    std::string output;
};

// Runs a command line through the shell with the given environment prefix, output merged.
ProgramRun runShell(const std::string& command) {
    ProgramRun result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
        return result;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        result.output.append(buffer, n);
    }
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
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
    std::ofstream(local + "args.txt") << tenths() << "\n-novideo\n-root\n" << home << "/fromargs\n/bin/x\n";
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
