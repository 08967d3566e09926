/*
 * Runs the emulator from start to shutdown on the calling thread. It first consumes an optional
 * "args.txt", whose first line is a stamp and whose other lines can replace the command line. The
 * resulting arguments are parsed, the platform and native layers are started, and the guest runs
 * through the parsed options. A failed parse or native start returns before the cleanup call.
 */
#include "source/sdl/zembrelmain.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "kernel/ksystem.h"
#include "platform/knativesystem.h"
#include "platform/linux/platform.h"
#include "source/sdl/startupargs.h"
#include "util/bfile.h"
#include "util/log.h"

namespace {

bool allDigits(const BString& text) {
    if (text.isEmpty()) {
        return false;
    }
    for (int i = 0; i < text.length(); i++) {
        if (text.charAt(i) < '0' || text.charAt(i) > '9') {
            return false;
        }
    }
    return true;
}

// The executable's folder with its separator; empty for a bare name.
BString exeFolder(const char* program) {
    BString path = BString::copy(program);
    int pos = path.lastIndexOf('\\');
    if (pos < 0) {
        pos = path.lastIndexOf('/');
    }
    return pos < 0 ? BString() : path.substr(0, pos + 1);
}

} // namespace

BString windowMarkerPath(const BString& localDirectory, const BString& stamp) {
    // Only a plain number names the marker, so the file stays inside the local directory.
    return allDigits(stamp) ? localDirectory + stamp + ".txt" : BString();
}

int zembrelmain(int argc, char** argvIn) {
    const char** argv = const_cast<const char**>(argvIn);
    StartUpArgs args;
    klog("Starting ...");

    // A one-shot argument override left by a launcher: applied when fresh, always deleted.
    BString localDirectory = StartUpArgs::localDirectory();
    BString argsPath = localDirectory + "args.txt";
    std::vector<BString> lines;
    readLinesFromFile(argsPath, lines);
    // Deleted before the stamp is checked, so a stale file cannot affect a later start.
    unlink(argsPath.c_str());
    std::vector<const char*> overridden;
    if (!lines.empty()) {
        KSystem::showWindowTimestamp = windowMarkerPath(localDirectory, lines[0]);
        U32 stamp = (U32)strtoull(lines[0].c_str(), nullptr, 10);
        // Both stamps count tenths of a second, so an override lasts one second: stamp 500 is
        // accepted while now is at most 509.
        U32 now = (U32)(KSystem::getSystemTimeAsMicroSeconds() / 100000);
        if (now < stamp + 10) {
            overridden.push_back(argv[0]);
            for (size_t i = 1; i < lines.size(); i++) {
                // These pointers borrow from lines, which must stay unchanged while argv is in
                // use.
                overridden.push_back(lines[i].c_str());
            }
            argv = overridden.data();
            argc = (int)overridden.size();
        }
    }

    KSystem::startMicroCounter();
    KSystem::exePath = exeFolder(argv[0]);
    // A count of 1 means just the program name, so the default resource supplies the options.
    bool parsed = argc == 1 ? args.loadDefaultResource(argv[0]) : args.parseStartupArgs(argc, argv);
    if (!parsed) {
        return 1;
    }
    Platform::init();
    if (!KNativeSystem::init(args.videoOption, true)) {
        return 1;
    }
    if (!args.guestArgs.empty()) {
        args.apply();
    }
    klog("Zembrel shutdown");
    KNativeSystem::cleanup();
    return 0;
}
