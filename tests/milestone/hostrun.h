#ifndef ZEMBREL_TESTS_MILESTONE_HOSTRUN_H
#define ZEMBREL_TESTS_MILESTONE_HOSTRUN_H

// Starting a host process with its output captured, optionally inside a chroot.

#include <string>
#include <vector>

struct HostLaunch {
    std::vector<std::string> argv;         // argv[0] is the path to execute (inside `chrootTo` when set)
    std::vector<std::string> environment;  // NAME=VALUE, the whole environment
    std::string chrootTo;                  // empty: no chroot
    std::string workingDir = "/";          // after the chroot
    int timeoutSeconds = 60;
};

struct HostOutcome {
    std::string out;
    std::string err;
    int status = -1;         // exit status, or 128 + signal number as a shell reports it
    bool timedOut = false;   // killed after the timeout
    std::string failure;     // set when the process could not be started at all
    std::string describe() const;  // status and both streams, for failure messages
};

HostOutcome runOnHost(const HostLaunch& launch);

// The host environment with `extra` NAME=VALUE entries replacing or adding to it.
std::vector<std::string> hostEnvironmentWith(const std::vector<std::string>& extra);

// A fresh folder below the system's temporary folder, removed with its contents on destruction.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const { return folder; }

private:
    std::string folder;
};

std::string readWholeFile(const std::string& path);

#endif
