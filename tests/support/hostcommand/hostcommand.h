#ifndef ZEMBREL_TESTS_SUPPORT_HOSTCOMMAND_H
#define ZEMBREL_TESTS_SUPPORT_HOSTCOMMAND_H

// For tests that run a host command line (a native program, the zembrel executable) through the
// shell and look at what it printed on its standard output and how it ended, and for cutting the
// guest's own output out of what zembrel printed.

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

struct HostCommandRun {
    std::string output;  // the standard output only; a command line merges its errors with 2>&1
    int status = -1;     // the exit status; -1 when it was killed or could not be started
    int signal = 0;      // the signal that killed it, 0 when none did
    bool timedOut = false;  // runHostCommandWithin gave up on it: output holds what came until then

    // The end as a shell reports it: the exit status, or 128 plus the killing signal.
    int shellStatus() const { return signal != 0 ? 128 + signal : status; }
};

// Runs `command` with /bin/sh and waits for it to end.
// Descriptors the test runner left open (a parallel ctest does) are marked close-on-exec once,
// before the first command: they would shift the descriptor numbers a native program gets, while
// an emulated program starts with three.
inline void closeInheritedDescriptorsOnce() {
    static const bool inheritedClosed = close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) == 0;
    (void)inheritedClosed;
}

inline HostCommandRun runHostCommand(const std::string& command) {
    closeInheritedDescriptorsOnce();
    HostCommandRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return run;
    }
    char block[4096];
    for (size_t got; (got = std::fread(block, 1, sizeof(block), pipe)) > 0;) {
        run.output.append(block, got);
    }
    int status = pclose(pipe);
    if (status != -1 && WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    } else if (status != -1 && WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    return run;
}

// Kills every process of a session: a command's descendants may have left its process group.
inline void killHostSession(pid_t session) {
    for (bool found = true; found;) {
        found = false;
        DIR* processes = opendir("/proc");
        if (!processes) {
            return;
        }
        while (dirent* entry = readdir(processes)) {
            pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
            std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
            std::string line;
            if (pid <= 0 || !std::getline(stat, line) || line.rfind(')') == std::string::npos) {
                continue;
            }
            // After the name: state, parent, process group, session.
            char state = 0;
            long parent = 0, group = 0, itsSession = 0;
            if (std::sscanf(line.c_str() + line.rfind(')') + 1, " %c %ld %ld %ld", &state, &parent, &group,
                            &itsSession) == 4 &&
                itsSession == session && state != 'Z' && state != 'X' && kill(pid, SIGKILL) == 0) {
                found = true;
            }
        }
        closedir(processes);
    }
}

// As runHostCommand, for a command that might never end: it runs in a session of its own, and
// one that has not ended within `limit` is given up on: every process of its session is killed,
// and the run is marked timedOut with what the command printed until then. Its own session also
// makes its process group orphaned wherever the test runs, as under a runner whose parent went.
inline HostCommandRun runHostCommandWithin(const std::string& command, std::chrono::seconds limit) {
    closeInheritedDescriptorsOnce();
    HostCommandRun run;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        return run;
    }
    pid_t shell = fork();
    if (shell == 0) {
        setsid();
        dup2(out[1], STDOUT_FILENO);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    if (shell < 0) {
        close(out[0]);
        return run;
    }
    int end = static_cast<int>(syscall(SYS_pidfd_open, shell, 0));
    auto deadline = std::chrono::steady_clock::now() + limit;
    bool outputOpen = true, ended = end < 0;  // without a descriptor for its end, the output's end counts
    while (outputOpen || !ended) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.timedOut = true;
            break;
        }
        pollfd watched[2] = {{outputOpen ? out[0] : -1, POLLIN, 0}, {ended ? -1 : end, POLLIN, 0}};
        if (poll(watched, 2, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        if (watched[1].revents) {
            ended = true;
        }
        if (watched[0].revents) {
            char block[4096];
            ssize_t got = read(out[0], block, sizeof(block));
            if (got > 0) {
                run.output.append(block, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                outputOpen = false;
            }
        }
    }
    close(out[0]);
    if (end >= 0) {
        close(end);
    }
    if (run.timedOut) {
        killHostSession(shell);
    }
    int status = 0;
    while (waitpid(shell, &status, 0) < 0 && errno == EINTR) {
    }
    if (run.timedOut) {
        return run;
    }
    if (WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    return run;
}

// zembrel prints its start-up up to the line "Launching ..." and ends with "Zembrel shutdown";
// the guest's output is what lies between. False when either mark is missing.
inline bool zembrelGuestPart(const std::string& printed, std::string& guest) {
    size_t launching = printed.rfind("Launching ", 0) == 0 ? 0 : printed.find("\nLaunching ");
    const std::string tail = "Zembrel shutdown\n";
    if (launching == std::string::npos || printed.size() < tail.size() ||
        printed.compare(printed.size() - tail.size(), tail.size(), tail) != 0) {
        return false;
    }
    size_t start = printed.find('\n', launching + 1);
    if (start == std::string::npos || start + 1 > printed.size() - tail.size()) {
        return false;
    }
    guest = printed.substr(start + 1, printed.size() - tail.size() - start - 1);
    return true;
}

#endif
