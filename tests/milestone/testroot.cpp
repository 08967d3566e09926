#include "testroot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <sstream>

namespace {

std::string firstLineContaining(const std::string& text, const std::string& part) {
    size_t at = text.find(part);
    if (at == std::string::npos) {
        return std::string();
    }
    size_t start = text.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    size_t end = text.find('\n', at);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string binary(const char* relative) {
    return std::string(ZEMBREL_BINARY_DIR) + "/" + relative;
}

bool isExecutable(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111);
}

// zembrel runs the guest as root in "/", like the native chroot, with the locale the native
// run gets; its host side uses SDL's dummy drivers and a private local directory, so no
// display, sound device or stray "args.txt" of the developer plays a part.
HostLaunch zembrelLaunch(std::vector<std::string> options, const std::vector<std::string>& guestArgv,
                         const std::string& scratch) {
    HostLaunch launch;
    launch.argv = {binary("tools/zembrel/zembrel"), "-novideo", "-nosound", "-uid", "0", "-gid", "0", "-euid", "0",
                   "-egid", "0", "-w", "/", "-env", "LANG=C.UTF-8", "-env", "LC_ALL=C.UTF-8"};
    launch.argv.insert(launch.argv.end(), options.begin(), options.end());
    launch.argv.insert(launch.argv.end(), guestArgv.begin(), guestArgv.end());
    launch.environment = hostEnvironmentWith({"HOME=" + scratch, "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
    launch.workingDir = scratch;
    launch.timeoutSeconds = 90;
    return launch;
}

HostLaunch zembrelFromRoot(const std::vector<std::string>& guestArgv, const std::string& scratch) {
    return zembrelLaunch({"-root", testRoot().imported}, guestArgv, scratch);
}

// The image over an empty root folder of this run: whatever the guest writes lands there.
HostLaunch zembrelFromZip(const std::vector<std::string>& guestArgv, const std::string& scratch) {
    std::string root = scratch + "/root";
    std::filesystem::create_directories(root);
    return zembrelLaunch({"-root", root, "-zip", testRoot().zip}, guestArgv, scratch);
}

std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// Runs /bin/true, the simplest dynamically linked program, and fills in the runner's gates: a
// build whose start-up steps are still stand-ins names what is "not available in this build"
// (nothing starts); otherwise /bin/true must run as natively (no output) before the Debian
// programs are compared for real.
void probeWithTrue(GuestRunner& runner) {
    ScratchFolder scratch;
    HostOutcome probe = runOnHost(runner.launch({"/bin/true"}, scratch.path()));
    std::string standIn = firstLineContaining(probe.out + probe.err, "not available in this build");
    if (!standIn.empty()) {
        runner.cannotStart = std::string(runner.name) + " starts no programs yet: \"" + standIn + "\"";
        return;
    }
    std::string guestOut;
    std::string why;
    if (!probe.failure.empty() || probe.timedOut) {
        why = probe.failure.empty() ? "no end within the timeout" : probe.failure;
    } else if (!zembrelGuestPart(probe.out, guestOut)) {
        why = "no recognisable start and end around the guest's output: " + firstLine(probe.out);
    } else if (!guestOut.empty() || !probe.err.empty()) {
        why = firstLine(guestOut.empty() ? probe.err : guestOut);
    }
    if (!why.empty()) {
        runner.cannotRunDynamic = std::string(runner.name) + " cannot run /bin/true from the root yet: \"" + why + "\"";
    }
}

void probeZembrel(GuestRunner& runner) {
    if (!isExecutable(binary("tools/zembrel/zembrel"))) {
        runner.cannotStart = "zembrel is not built";
        return;
    }
    probeWithTrue(runner);
}

}  // namespace

const TestRoot& testRoot() {
    static const TestRoot root = queryCachedImage("make-test-root");
    return root;
}

const TestRoot& guestImage() {
    static const TestRoot image = queryCachedImage("make-guest-image");
    return image;
}

std::string testRootUnusable(const char* rootOnlyBecause) {
    if (!testRoot().missing.empty()) {
        return testRoot().missing;
    }
    if (rootOnlyBecause && geteuid() != 0) {
        return rootOnlyBecause;
    }
    return std::string();
}

std::vector<std::string> guestEnvironment() {
    return {"LANG=C.UTF-8",
            "LC_ALL=C.UTF-8",
            "HOME=/home/username",
            "LOGNAME=username",
            "USERNAME=username",
            "USER=username",
            "PWD=/",
            "DISPLAY=:0",
            "WINE_FAKE_WAIT_VBLANK=60",
            "PATH=/bin:/usr/bin:/usr/local/bin:/sbin:/usr/sbin:/usr/local/sbin"};
}

const GuestRunner& guestRunner(Runner which) {
    static GuestRunner runners[] = {
        {"zembrel -root", "", "", zembrelFromRoot},
        {"zembrel -zip", "", "", zembrelFromZip},
    };
    static bool probed[std::size(runners)] = {};
    GuestRunner& runner = runners[static_cast<int>(which)];
    if (!probed[static_cast<int>(which)]) {
        probed[static_cast<int>(which)] = true;
        probeZembrel(runner);
    }
    return runner;
}
