#ifndef ZEMBREL_TESTS_SUPPORT_HOSTPROCESS_H
#define ZEMBREL_TESTS_SUPPORT_HOSTPROCESS_H

// A host program a test talks to while it runs: the test writes lines to its standard input and
// waits for the lines it prints on its standard output. Its errors go to the test's, or with
// mergeErrors among its output lines (where a sanitizer's report then shows). A program still
// running when the object goes is killed.
//
// Waits end on the awaited line, on the program's end, or after a guard of minutes that only a
// hung program reaches; they never pace a test.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

class HostProcess {
public:
    // argv[0] is looked up in PATH; environment entries NAME=VALUE are added to the test's.
    HostProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {},
                bool mergeErrors = false) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0) {
            return;
        }
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        std::vector<std::string> texts = argv;
        pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            if (mergeErrors) {
                dup2(out[1], 2);
            }
            for (const std::string& entry : environment) {
                putenv(const_cast<char*>(entry.c_str()));
            }
            std::vector<char*> arguments;
            for (std::string& text : texts) {
                arguments.push_back(text.data());
            }
            arguments.push_back(nullptr);
            execvp(arguments[0], arguments.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        input = in[1];
        output = out[0];
        // A program that ends before reading its input must not end the test with SIGPIPE.
        signal(SIGPIPE, SIG_IGN);
    }
    ~HostProcess() {
        closeInput();
        if (output >= 0) {
            close(output);
        }
        if (pid > 0 && !ended) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    bool started() const { return pid > 0; }

    // The next line printed, without its newline; false at the end of the output or the guard.
    bool readLine(std::string& line) {
        auto guard = std::chrono::steady_clock::now() + GUARD;
        for (;;) {
            size_t newline = pending.find('\n');
            if (newline != std::string::npos) {
                line = pending.substr(0, newline);
                pending.erase(0, newline + 1);
                transcript += line + "\n";
                return true;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(guard - std::chrono::steady_clock::now());
            if (output < 0 || left.count() <= 0) {
                return false;
            }
            pollfd ready = {output, POLLIN, 0};
            if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            char block[4096];
            ssize_t got = read(output, block, sizeof(block));
            if (got <= 0) {
                close(output);
                output = -1;
                if (!pending.empty()) {
                    pending += '\n';
                }
                continue;
            }
            pending.append(block, static_cast<size_t>(got));
        }
    }

    // Reads lines until one equals wanted; false when the output ends first.
    bool waitForLine(const std::string& wanted) {
        for (std::string line; readLine(line);) {
            if (line == wanted) {
                return true;
            }
        }
        return false;
    }

    bool writeLine(const std::string& line) {
        std::string text = line + "\n";
        return input >= 0 && write(input, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

    void closeInput() {
        if (input >= 0) {
            close(input);
            input = -1;
        }
    }

    // Waits for the end: the exit status, 128 plus the signal for a killed program, -1 when the
    // guard passed (the program is then killed). What it still prints is read on the way.
    int wait() {
        if (pid <= 0 || ended) {
            return status;
        }
        for (std::string line; readLine(line);) {
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(GUARD);
        int end = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (end >= 0) {
            pollfd gone = {end, POLLIN, 0};
            poll(&gone, 1, static_cast<int>(left.count()));
            close(end);
        }
        int raw = 0;
        if (waitpid(pid, &raw, WNOHANG) != pid) {
            kill(pid, SIGKILL);
            waitpid(pid, &raw, 0);
            ended = true;
            return status = -1;
        }
        ended = true;
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return status;
    }

    pid_t pid = -1;
    // Every line read so far, for failure messages.
    std::string transcript;

private:
    static constexpr std::chrono::minutes GUARD{3};
    int input = -1;
    int output = -1;
    std::string pending;
    bool ended = false;
    int status = -1;
};

#endif
