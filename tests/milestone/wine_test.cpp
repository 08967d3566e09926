// Windows programs under Debian's Wine from the cached guest image (tools/make-guest-image):
// natively in a chroot of the image and under zembrel from its zip image, with the same prefix,
// they must print the same transcript.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "hostrun.h"
#include "testroot.h"

namespace fs = std::filesystem;

namespace {

std::string windowsProgram(const char* name) {
    return std::string(ZEMBREL_BINARY_DIR) + "/guest/windows/" + name;
}

// The environment the emulator gives its first process (user 1) with the locale of the "-env"
// entries below; the native run gets the same.
std::vector<std::string> wineEnvironment() {
    return {"LANG=C.UTF-8",  "LC_ALL=C.UTF-8", "WINEDEBUG=-all", "HOME=/home/username", "LOGNAME=username",
            "USERNAME=username", "USER=username", "PWD=/", "DISPLAY=:0", "WINE_FAKE_WAIT_VBLANK=60",
            "PATH=/bin:/usr/bin:/usr/local/bin"};
}

// Windows programs end their lines with CR LF; the checks below look at lines.
std::string withoutCarriageReturns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// The lines the emulator deliberately answers otherwise: the processor it emulates has its own
// identity, and the emulated machine its own host name.
std::string comparable(const std::string& transcript) {
    static const char* const deliberate[] = {"PROCESSOR_", "NUMBER_OF_PROCESSORS=", "COMPUTERNAME=", "LOGONSERVER=",
                                             "USERDOMAIN="};
    std::istringstream lines(transcript);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        bool drop = false;
        for (const char* prefix : deliberate) {
            drop = drop || line.rfind(prefix, 0) == 0;
        }
        if (!drop) {
            kept += line + "\n";
        }
    }
    return kept;
}

class WineProgramTest : public testing::Test {
protected:
    void SetUp() override {
        if (!guestImage().missing.empty()) {
            GTEST_SKIP() << guestImage().missing;
        }
        if (geteuid() != 0) {
            GTEST_SKIP() << "the native runs chroot into the image, which needs root";
        }
        for (const char* name : {"probe.exe", "probelib.dll"}) {
            if (!fs::exists(windowsProgram(name))) {
                GTEST_SKIP() << windowsProgram(name) << " is not built (no i686 MinGW compiler)";
            }
        }
        drive = scratch.path() + "/drive";
        fs::create_directories(drive);
        fs::copy_file(windowsProgram("probe.exe"), drive + "/probe.exe");
        fs::copy_file(windowsProgram("probelib.dll"), drive + "/probelib.dll");
        ASSERT_EQ(mkfifo((drive + "/fifo").c_str(), 0600), 0);
    }

    // Runs the shell script natively and under zembrel; each run writes its transcript and its
    // standard error into files on drive D:, so Wine sees no terminal in either run.
    void expectSameTranscripts(const std::string& script) {
        HostLaunch native;
        native.argv = {std::string(ZEMBREL_SOURCE_DIR) + "/tests/milestone/image-chroot.sh", guestImage().debootstrap,
                       drive, "/usr/bin/env", "-i"};
        for (const std::string& entry : wineEnvironment()) {
            native.argv.push_back(entry);
        }
        native.argv.insert(native.argv.end(), {"/bin/sh", "-c", script});
        native.environment = hostEnvironmentWith({});
        native.timeoutSeconds = 120;
        HostOutcome nativeRun = runOnHost(native);
        ASSERT_EQ(nativeRun.status, 0) << nativeRun.describe();
        std::string nativeOut = takeFile("out.txt");
        std::string nativeErr = takeFile("err.txt");
        ASSERT_FALSE(nativeOut.empty()) << "no transcript from the native run: " << nativeRun.describe() << nativeErr;

        std::string root = scratch.path() + "/root";
        fs::create_directories(root);
        HostLaunch emulated;
        emulated.argv = {std::string(ZEMBREL_BINARY_DIR) + "/tools/zembrel/zembrel", "-novideo", "-nosound",
                         "-root", root, "-zip", guestImage().zip, "-mount_drive", drive, "d", "-w", "/",
                         "-env", "LANG=C.UTF-8", "-env", "LC_ALL=C.UTF-8", "-env", "WINEDEBUG=-all",
                         "/bin/sh", "-c", script};
        emulated.environment =
            hostEnvironmentWith({"HOME=" + scratch.path(), "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
        emulated.workingDir = scratch.path();
        emulated.timeoutSeconds = 600;
        HostOutcome emulatedRun = runOnHost(emulated);
        ASSERT_FALSE(emulatedRun.timedOut) << emulatedRun.describe();
        std::string emulatedOut = takeFile("out.txt");
        std::string emulatedErr = takeFile("err.txt");

        EXPECT_EQ(comparable(emulatedOut), comparable(nativeOut)) << emulatedRun.describe();
        EXPECT_EQ(emulatedErr, nativeErr);
        transcript = withoutCarriageReturns(nativeOut);
    }

    std::string takeFile(const char* name) {
        std::string path = drive + "/" + name;
        std::string content = readWholeFile(path);
        fs::remove(path);
        return content;
    }

    ScratchFolder scratch;
    std::string drive;
    std::string transcript;  // the native one without CRs, once compared
};

TEST_F(WineProgramTest, ProbeAndCommandPromptPrintTheSameTranscript) {
    // One wine server serves the whole script; the guest shell reports each exit code.
    const std::string script =
        "cd / && exec > /mnt/drive_d/out.txt 2> /mnt/drive_d/err.txt < /dev/null\n"
        "wine 'd:\\probe.exe' one 'two words'\n"
        "echo \"exit $?\"\n"
        "wine cmd /c 'echo hi & set & cd & ver & exit /b 3'\n"
        "echo \"exit $?\"\n";
    expectSameTranscripts(script);
    // The native run itself went the whole way.
    EXPECT_NE(transcript.find("hello from mingw, 2 arguments: [one] [two words]\n"), std::string::npos);
    EXPECT_NE(transcript.find("ProbeAdd(40, 2) = 42\nlibrary path: d:\\probelib.dll\n"), std::string::npos);
    EXPECT_NE(transcript.find("exit 42\nhi \n"), std::string::npos);
    EXPECT_NE(transcript.find("WINECONFIGDIR=\\??\\Z:\\home\\username\\.wine\n"), std::string::npos);
    EXPECT_NE(transcript.find("exit 3\n"), std::string::npos);
}

}  // namespace
