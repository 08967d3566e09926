#ifndef ZEMBREL_TESTS_SUPPORT_CACHEDIMAGE_H
#define ZEMBREL_TESTS_SUPPORT_CACHEDIMAGE_H

// The Debian i386 roots cached outside the clone by tools/make-test-root and
// tools/make-guest-image, as their --query prints them. Never built here: that takes minutes and
// CI builds them before the tests run.

#include <sstream>
#include <string>

#include "support/hostcommand/hostcommand.h"

struct CachedImage {
    std::string debootstrap;  // the tree as debootstrap made it (run natively with chroot)
    std::string imported;     // its conversion to the emulator's host layout
    std::string zip;          // a zip image of the conversion
    std::string missing;      // why there is none, when there is none
};

// `tool` is the name of the script in tools/.
inline CachedImage queryCachedImage(const char* tool) {
    CachedImage found;
    std::string script = std::string(ZEMBREL_SOURCE_DIR) + "/tools/" + tool;
    HostCommandRun answer = runHostCommand("'" + script + "' --query 2>&1");
    std::istringstream lines(answer.output);
    for (std::string line; std::getline(lines, line);) {
        size_t equals = line.find('=');
        std::string name = line.substr(0, equals);
        std::string value = equals == std::string::npos ? std::string() : line.substr(equals + 1);
        if (name == "debootstrap") {
            found.debootstrap = value;
        } else if (name == "imported") {
            found.imported = value;
        } else if (name == "zip") {
            found.zip = value;
        }
    }
    if (answer.status != 0 || found.debootstrap.empty() || found.imported.empty() || found.zip.empty()) {
        found.missing = std::string("nothing cached by tools/") + tool + " (--query: " + answer.output +
                        "); build it once with tools/" + tool + " as root";
    }
    return found;
}

#endif
