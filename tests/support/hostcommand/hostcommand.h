#ifndef ZEMBREL_TESTS_SUPPORT_HOSTCOMMAND_H
#define ZEMBREL_TESTS_SUPPORT_HOSTCOMMAND_H

// For tests that run a host command line (a native program, the zembrel executable) through the
// shell and look at what it printed on its standard output and how it ended, and for cutting the
// guest's own output out of what zembrel printed.

#include <linux/close_range.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

struct HostCommandRun {
    std::string output;  // the standard output only; a command line merges its errors with 2>&1
    int status = -1;     // the exit status; -1 when it was killed or could not be started
    int signal = 0;      // the signal that killed it, 0 when none did

    // The end as a shell reports it: the exit status, or 128 plus the killing signal.
    int shellStatus() const { return signal != 0 ? 128 + signal : status; }
};

// Runs `command` with /bin/sh and waits for it to end.
// Descriptors the test runner left open (a parallel ctest does) are marked close-on-exec once,
// before the first command: they would shift the descriptor numbers a native program gets, while
// an emulated program starts with three.
inline HostCommandRun runHostCommand(const std::string& command) {
    static const bool inheritedClosed = close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) == 0;
    (void)inheritedClosed;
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
