// zembrel-run PROGRAM [ARGS...]: runs a static i386 program given by its host path through the
// emulator's own entry and exits with the program's status (128 plus the signal that killed it,
// as a shell reports it). The guest's terminal reads this program's standard input, and what the
// guest writes to it, its forked children's included, reaches this program's standard output;
// the emulator's log does not, so the output can be compared with a native run.
//
// The guest's root is a private empty folder; the program's folder and the current directory
// appear at their host paths, and the guest starts in the current directory with this user's
// ids, without sound or an automatic Wine image, and without window unless "-video WxH" comes
// first: then the emulator's window has a screen of W x H and SDL's video driver is the one the
// environment names (tests that look at the window or give it input run it on a virtual X server).

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kernel/devs/devtty.h"
#include "source/sdl/startupargs.h"
#include "source/sdl/startupstandins.h"
#include "source/sdl/zembrelmain.h"

namespace fs = std::filesystem;

namespace {

// True when inner is outer or lies below it.
bool isWithin(const fs::path& inner, const fs::path& outer) {
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (i == inner.end() || *i != *o) {
            return false;
        }
    }
    return true;
}

// The host folders the guest sees at their own paths: the outermost of the program's folder and
// the current directory, or both when neither holds the other. The host root itself is never
// mounted: the guest's root stays the private folder.
std::vector<fs::path> visibleFolders(const fs::path& programFolder, const fs::path& current) {
    std::vector<fs::path> folders;
    if (isWithin(programFolder, current)) {
        folders = {current};
    } else if (isWithin(current, programFolder)) {
        folders = {programFolder};
    } else {
        folders = {programFolder, current};
    }
    std::erase_if(folders, [](const fs::path& folder) { return folder == folder.root_path(); });
    return folders;
}

// The emulator may end this process at once (a fatal error, a host crash, a kill) without
// returning here, so the scratch folder is made by a child that waits for this process's end and
// then removes it: made there, the folder cannot outlive us even if we die the moment after. The
// child holds none of the standard streams, so a reader of the output sees its end with ours.
// Empty when no folder could be made.
fs::path makeScratchRemovedAtEnd() {
    std::string name = (fs::temp_directory_path() / "zembrel-run-XXXXXX").string();
    int life[2];   // read by the child: its end is ours
    int named[2];  // the folder's name, from the child
    if (pipe2(life, O_CLOEXEC) != 0) {
        return {};
    }
    if (pipe2(named, O_CLOEXEC) != 0) {
        close(life[0]);
        close(life[1]);
        return {};
    }
    pid_t cleaner = fork();
    if (cleaner == 0) {
        close(life[1]);
        close(named[0]);
        int nowhere = open("/dev/null", O_RDWR);
        for (int stream = 0; stream < 3; stream++) {
            dup2(nowhere, stream);
        }
        if (!mkdtemp(name.data()) || write(named[1], name.data(), name.size()) != (ssize_t)name.size()) {
            _exit(1);
        }
        close(named[1]);
        char byte;
        while (read(life[0], &byte, 1) != 0 && errno == EINTR) {
        }
        std::error_code ignored;
        fs::remove_all(name, ignored);
        _exit(0);
    }
    close(life[0]);
    close(named[1]);
    std::string made;
    if (cleaner > 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = read(named[0], buffer, sizeof(buffer))) != 0) {
            if (n > 0) {
                made.append(buffer, n);
            } else if (errno != EINTR) {
                made.clear();
                break;
            }
        }
    } else if (mkdtemp(name.data())) {
        made = name;  // no child to clean up after us: removed on the normal ways out only
    }
    close(named[0]);
    if (cleaner < 0) {
        close(life[1]);
    }
    // Otherwise the write end of life stays open, unused, until this process ends.
    return made;
}

int shellStatus(U32 waitStatus) {
    return (waitStatus & 0x7F) ? (int)(128 + (waitStatus & 0x7F)) : (int)((waitStatus >> 8) & 0xFF);
}

}  // namespace

int main(int argc, char** argv) {
    std::string self = argv[0];
    std::string resolution;
    if (argc >= 3 && std::string(argv[1]) == "-video") {
        resolution = argv[2];
        argv += 2;
        argc -= 2;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: zembrel-run [-video WxH] PROGRAM [ARGS...]\n");
        return 2;
    }
    std::error_code error;
    fs::path current = fs::current_path(error);
    fs::path program = fs::absolute(argv[1], error).lexically_normal();
    if (!fs::is_regular_file(program, error)) {
        std::fprintf(stderr, "zembrel-run: %s: no such program\n", argv[1]);
        return 2;
    }
    fs::path scratch = makeScratchRemovedAtEnd();
    if (scratch.empty()) {
        std::fprintf(stderr, "zembrel-run: cannot make a scratch folder\n");
        return 2;
    }
    fs::path root = scratch / "root";
    fs::path local = scratch / "local";
    fs::create_directories(root, error);
    fs::create_directories(local, error);

    // A launcher's "args.txt" in the user's folder is not ours to read or delete.
    std::string localDirectory = local.string() + "/";
    StartUpArgs::localDirectory = [localDirectory] { return BString::copy(localDirectory.c_str()); };
    if (resolution.empty()) {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
    }
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // The engine's protocol channel would take the terminal's streams and the log's.
    unsetenv("ZEMBREL_PROTOCOL_STDIO");

    std::vector<std::string> options = {self, "-root", root.string(), "-nozip", "-nosound",
                                        "-uid", std::to_string(getuid()), "-gid", std::to_string(getgid()),
                                        "-euid", std::to_string(geteuid()), "-egid", std::to_string(getegid())};
    if (resolution.empty()) {
        options.push_back("-novideo");
    } else {
        options.insert(options.end(), {"-resolution", resolution});
    }
    if (!current.empty()) {
        options.insert(options.end(), {"-w", current.string()});
    }
    fs::path start = current.empty() ? program.parent_path() : current;
    for (const fs::path& folder : visibleFolders(program.parent_path(), start)) {
        options.insert(options.end(), {"-mount", folder.string(), folder.string()});
    }
    options.push_back(program.string());
    options.insert(options.end(), argv + 2, argv + argc);
    std::vector<char*> arguments;
    for (std::string& option : options) {
        arguments.push_back(option.data());
    }
    arguments.push_back(nullptr);

    // The terminal writes to a copy of standard output; the log, which the emulator writes to
    // descriptor 1, goes nowhere.
    int guestOutput = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (guestOutput < 0 || nowhere < 0 || dup2(nowhere, STDOUT_FILENO) < 0) {
        std::perror("zembrel-run: cannot set up the standard streams");
        fs::remove_all(scratch, error);
        return 2;
    }
    close(nowhere);
    DevTTY::hostStdout = guestOutput;
    // The terminal reads this program's standard input, as the native program would.
    DevTTY::protocolEnvironmentChecked = true;
    DevTTY::protocolInputFd = STDIN_FILENO;

    int result = zembrelmain((int)options.size(), arguments.data());
    std::fflush(stdout);
    fs::remove_all(scratch, error);
    std::optional<U32> status = firstProcessWaitStatus();
    if (result != 0 || !status) {
        std::fprintf(stderr, "zembrel-run: %s could not be started\n", program.c_str());
        _exit(2);
    }
    // Without static destructors: the emulator's service threads may still be parked.
    _exit(shellStatus(*status));
}
