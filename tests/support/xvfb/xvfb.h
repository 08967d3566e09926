#ifndef ZEMBREL_TESTS_SUPPORT_XVFB_H
#define ZEMBREL_TESTS_SUPPORT_XVFB_H

// A virtual X server of the host's own (Xvfb) for one test: it picks a free display number and
// reports it once it accepts clients; the server ends with the object. The screen is given as
// Xvfb takes it, WIDTHxHEIGHTxDEPTH.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

class Xvfb {
public:
    explicit Xvfb(const std::string& screen = "800x600x24") {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) {
            return;
        }
        pid = fork();
        if (pid == 0) {
            // The server writes its display number to this descriptor once it listens.
            dup2(ready[1], 3);
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 1);
            dup2(devnull, 2);
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        std::string number;
        char c;
        while (pid > 0 && read(ready[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        close(ready[0]);
        if (!number.empty()) {
            display = ":" + number;
        }
    }
    ~Xvfb() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // ":N", empty when the server did not start.
    std::string display;

private:
    pid_t pid = -1;
};

#endif
