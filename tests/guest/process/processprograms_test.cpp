// The process programs print the same transcript and end the same way in the emulator as
// natively: two hundred children forked and reaped, vfork, a killed child, threads with mutexes,
// condition variables, thread-local storage and join, spawned and vforked children that exec
// while their parent's memory stays its own, a tracer that stops its child at breakpoints, a
// program that looks at itself through /proc and re-runs itself through /proc/self/exe, what an
// ended child leaves behind once waited for, and mappings of /dev/zero. Each runs under zembrel,
// from a root folder holding it, and those that need no /proc or /dev under zembrel-run too.

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "guest/guest_comparison.h"
#include "util/tempfolder.h"

namespace {

namespace fs = std::filesystem;

std::string guestBinary(const std::string& program) {
    return std::string(ZEMBREL_BINARY_DIR) + "/guest/" + program;
}

// A root folder of the test's own with the programs copied in, a private home for zembrel's
// local files, and SDL's dummy drivers.
class ZembrelRoot : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        root = dir + "/root";
        home = dir + "/home";
        fs::create_directories(root + "/tmp");
        fs::create_directories(home);
    }
    void install(const std::string& hostPath, const std::string& name) {
        fs::copy_file(hostPath, root + "/" + name, fs::copy_options::overwrite_existing);
    }
    static std::string quoted(const std::string& text) {
        std::string result = "'";
        for (char c : text) {
            result += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        return result + "'";
    }
    // The guest's output of a run from the root, working directory "/".
    std::string runZembrel(const std::vector<std::string>& argv) {
        std::string command = "cd " + home + " && HOME=" + home +
                              " SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy " + ZEMBREL_BINARY_DIR +
                              "/tools/zembrel/zembrel -novideo -nosound -w / -root " + root;
        for (const std::string& arg : argv) {
            command += " " + quoted(arg);
        }
        HostCommandRun outcome = runHostCommand(command + " 2>/dev/null");
        std::string guestOut;
        EXPECT_EQ(outcome.status, 0) << outcome.output;
        EXPECT_TRUE(zembrelGuestPart(outcome.output, guestOut)) << outcome.output;
        return guestOut;
    }
    // The same command natively, from the root folder.
    HostCommandRun runNatively(const std::vector<std::string>& argv) {
        std::string command = "cd " + root + " &&";
        for (const std::string& arg : argv) {
            command += " " + quoted(arg);
        }
        return runHostCommand(command);
    }

    std::string root;
    std::string home;
};

struct ProcessProgram {
    const char* program;
    const char* marker;  // a line the native run must print
};

const ProcessProgram kPrograms[] = {
    {"process_forkwait", "vfork child: exited 1 code 42"},
    {"process_threads", "order 0 1 2 3 4 5 6 7"},
    {"process_spawn", "parent memory unchanged: 1"},
    // Attach, an execute breakpoint, forty single steps counted by the tracee's own variable, a
    // write breakpoint and the end; DR6 is compared in its breakpoint and single-step bits only.
    {"process_tracer", "end: exited with 3"},
};

class ProcessPrograms : public testing::TestWithParam<ProcessProgram> {};

TEST_P(ProcessPrograms, UnderZembrelRunLikeNatively) {
    expectSameAsNative(GetParam().program, GetParam().marker);
}

// The emulator's own log shares the guest's output. A writable mapping of /dev/zero is logged by
// design as "DevZero::map with PROT_WRITE not implemented, this will probably cause a problem"
// although the mapping is made; that line is no part of the guest's transcript.
std::string withoutDeviceWarnings(const std::string& printed) {
    const std::string warning = "DevZero::map with PROT_WRITE not implemented, this will probably cause a problem\n";
    std::string kept = printed;
    for (size_t at = kept.find(warning); at != std::string::npos; at = kept.find(warning, at)) {
        kept.erase(at, warning.size());
    }
    return kept;
}

class ProcessProgramsUnderZembrel : public ZembrelRoot, public testing::WithParamInterface<ProcessProgram> {};

TEST_P(ProcessProgramsUnderZembrel, LikeNatively) {
    const std::string program = GetParam().program;
    install(guestBinary(program), program);
    HostCommandRun native = runNatively({"./" + program});
    ASSERT_EQ(native.status, 0) << "the native run failed";
    ASSERT_NE(native.output.find(GetParam().marker), std::string::npos) << native.output;
    EXPECT_EQ(withoutDeviceWarnings(runZembrel({"/" + program})), native.output);
}

std::string caseName(const testing::TestParamInfo<ProcessProgram>& info) {
    return std::string(info.param.program).substr(std::string("process_").size());
}

INSTANTIATE_TEST_SUITE_P(Programs, ProcessPrograms, testing::ValuesIn(kPrograms), caseName);

const ProcessProgram kZembrelPrograms[] = {
    kPrograms[0],
    kPrograms[1],
    kPrograms[2],
    kPrograms[3],
    // Needs /proc, which zembrel-run does not build.
    {"process_selfexec", "applet: argc 2, argument 0"},
    // A child's listing of /proc/self/fd keeps nothing open; an ended child's lock and pipe end
    // are gone once waitpid has reaped it.
    {"process_childends", "after wait: read 0"},
    // Needs /dev, which zembrel-run does not build either.
    {"process_devzero", "read-only: reads 0"},
};
INSTANTIATE_TEST_SUITE_P(Programs, ProcessProgramsUnderZembrel, testing::ValuesIn(kZembrelPrograms), caseName);

// The Debian root's static busybox (cached outside the clone by tools/make-test-root) as a shell
// that starts two hundred processes one after another and adds up their exit codes.
std::string debianBusybox() {
    HostCommandRun query = runHostCommand(std::string(ZEMBREL_SOURCE_DIR) + "/tools/make-test-root --query 2>/dev/null");
    const std::string key = "debootstrap=";
    size_t at = query.output.find(key);
    if (query.status != 0 || at == std::string::npos) {
        return std::string();
    }
    std::string folder = query.output.substr(at + key.size());
    folder = folder.substr(0, folder.find('\n'));
    std::string busybox = folder + "/bin/busybox";
    return fs::exists(busybox) ? busybox : std::string();
}

class ShellLoop : public ZembrelRoot {};

TEST_F(ShellLoop, TwoHundredProcessesFromABusyboxShellLikeNatively) {
    std::string busybox = debianBusybox();
    if (busybox.empty()) {
        GTEST_SKIP() << "no Debian test root with busybox (tools/make-test-root)";
    }
    install(busybox, "busybox");
    install(guestBinary("process_spawn"), "process_spawn");
    const std::string script =
        "i=0; sum=0; while [ $i -lt 200 ]; do ./process_spawn --child $((i % 7)) > /dev/null; "
        "sum=$((sum + $?)); i=$((i + 1)); done; echo started $i exit codes add up to $sum";
    HostCommandRun native = runNatively({"./busybox", "sh", "-c", script});
    ASSERT_EQ(native.status, 0);
    ASSERT_EQ(native.output, "started 200 exit codes add up to 594\n");
    EXPECT_EQ(runZembrel({"/busybox", "sh", "-c", script}), native.output);
}

}  // namespace
