// STAND-INS for start-up steps whose subsystems are not built yet (see startupstandins.h).

#include "source/sdl/startupstandins.h"

#include "io/fsnode.h"
#include "util/log.h"

KThread* startFirstProcess(const BString& workingDir, const std::vector<BString>& args,
                           const std::vector<BString>& env, U32 uid, U32 gid, U32 euid, U32 egid) {
    klog_fmt("Could not start %s: program loading is not available in this build", args.empty() ? "" : args[0].c_str());
    return nullptr;
}

bool inspectGuestProgram(const BString& workingDir, const std::shared_ptr<FsNode>& node) {
    return node && !node->isDirectory;
}

bool mountZipImage(const BString& zipPath, const BString& mountPoint, std::vector<std::shared_ptr<void>>& held) {
    klog_fmt("Could not load zip file: %s (zip images are not available in this build)", zipPath.c_str());
    return false;
}

bool readFileFromZip(const BString& zipPath, const BString& entry, BString& out) {
    return false;
}

void registerLaterVirtualFiles(const std::shared_ptr<FsNode>& root) {
}

void x11_init() {
}

bool x11DrawIfExists() {
    return false;
}

bool flipFB() {
    return false;
}

void dspShutdown() {
}

void destroyKernelSystem() {
}
