/*
 * Runs one program as a child process and hands back its exit status and everything it wrote.
 * runOnHost points the child's output at files in a ScratchFolder, forks, learns over a pipe
 * whether execve was reached, waits with a timeout, and reads the files back before the folder is
 * removed. The remaining functions build environments, read files and format an outcome for
 * failure messages.
 */
#include "hostrun.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace {

// Where the child got stuck before its program ran, sent back over a close-on-exec pipe.
struct ChildFailure {
    // Also the index into the steps table in runOnHost, so both must keep the same order.
    int step;  // 0 chroot, 1 chdir, 2 execve
    int error;
};

// The result points into the strings of texts, which must outlive it and stay unmodified.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

}  // namespace

std::string HostOutcome::describe() const {
    std::ostringstream text;
    if (!failure.empty()) {
        text << "not started: " << failure << "\n";
    }
    text << "status " << status << (timedOut ? " (killed after the timeout)" : "") << "\n--- stdout ---\n"
         << out << "--- stderr ---\n"
         << err;
    return text.str();
}

// A file that cannot be opened yields an empty string, the same as an empty file.
std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> hostEnvironmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> result;
    // Names are compared whole: an extra PATH=/bin drops PATH=/usr/bin but keeps PATHS=x. An entry
    // without an equals sign counts as a name in full.
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** entry = environ; *entry; entry++) {
        std::string text = *entry;
        bool replaced = false;
        for (const std::string& e : extra) {
            replaced = replaced || nameOf(e) == nameOf(text);
        }
        if (!replaced) {
            result.push_back(text);
        }
    }
    result.insert(result.end(), extra.begin(), extra.end());
    return result;
}

ScratchFolder::ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zembrel-milestone-XXXXXX").string();
    // mkdtemp fills in the X characters in place. On failure folder stays empty, which runOnHost
    // checks and the destructor skips.
    if (mkdtemp(pattern.data())) {
        folder = pattern;
    }
}

ScratchFolder::~ScratchFolder() {
    if (!folder.empty()) {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

HostOutcome runOnHost(const HostLaunch& launch) {
    HostOutcome outcome;
    ScratchFolder scratch;
    if (scratch.path().empty() || launch.argv.empty()) {
        outcome.failure = "no scratch folder or no program";
        return outcome;
    }
    // With files instead of pipes, the child can write any amount without the parent having to
    // drain it meanwhile.
    std::string outPath = scratch.path() + "/out";
    std::string errPath = scratch.path() + "/err";
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The -1 values let the cleanup loop skip a pipe that was never created.
    int report[2] = {-1, -1};
    if (in < 0 || out < 0 || err < 0 || pipe2(report, O_CLOEXEC) != 0) {
        outcome.failure = std::string("host set-up failed: ") + strerror(errno);
        for (int fd : {in, out, err, report[0], report[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        return outcome;
    }
    // Everything the child touches is prepared before fork: it only makes system calls.
    std::vector<std::string> argvTexts = launch.argv;
    std::vector<std::string> envTexts = launch.environment;
    std::vector<char*> argv = pointers(argvTexts);
    std::vector<char*> envp = pointers(envTexts);
    const char* root = launch.chrootTo.empty() ? nullptr : launch.chrootTo.c_str();
    const char* cwd = launch.workingDir.c_str();

    pid_t pid = fork();
    if (pid == 0) {
        // Its own process group, so a timeout also ends whatever the program started.
        setpgid(0, 0);
        // The copies dup2 makes lack the close-on-exec flag, so they survive execve.
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // Nothing the test runner inherited reaches the program (a parallel ctest leaves
        // descriptors open, which would shift the numbers the program's files get).
        close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
        ChildFailure failure{0, 0};
        // chroot comes first so that cwd is resolved inside the new root.
        if (root && chroot(root) != 0) {
            failure = {0, errno};
        } else if (chdir(cwd) != 0) {
            failure = {1, errno};
        } else {
            execve(argv[0], argv.data(), envp.data());
            failure = {2, errno};
        }
        // The pipe is still writable here, as close_range only marked descriptors for closing at
        // execve.
        ssize_t ignored = write(report[1], &failure, sizeof(failure));
        (void)ignored;
        // _exit skips the exit handlers and stdio buffers copied from the parent.
        _exit(127);
    }
    close(in);
    close(out);
    close(err);
    // While the parent held this write end, the read below would never see end of file after a
    // successful execve.
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        outcome.failure = std::string("fork: ") + strerror(errno);
        return outcome;
    }
    ChildFailure failure;
    // A successful execve closes the pipe, so read returns 0 and failure stays unset.
    if (read(report[0], &failure, sizeof(failure)) == static_cast<ssize_t>(sizeof(failure))) {
        static const char* steps[] = {"chroot", "chdir", "execve"};
        outcome.failure = std::string(steps[failure.step]) + ": " + strerror(failure.error);
    }
    close(report[0]);

    // A pidfd becomes readable when the process ends, which gives poll a timed wait that leaves
    // the exit status for waitpid.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        struct pollfd wait = {pidfd, POLLIN, 0};
        int ready;
        do {
            ready = poll(&wait, 1, launch.timeoutSeconds * 1000);
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) {
            outcome.timedOut = true;
            kill(-pid, SIGKILL);
        }
        close(pidfd);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Leftovers of the group (background children) go too.
    kill(-pid, SIGKILL);
    // A program ended by SIGKILL, signal 9, gives 128 + 9 = 137.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.out = readWholeFile(outPath);
    outcome.err = readWholeFile(errPath);
    return outcome;
}
