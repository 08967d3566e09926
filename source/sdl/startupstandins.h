#ifndef ZEMBREL_SDL_STARTUPSTANDINS_H
#define ZEMBREL_SDL_STARTUPSTANDINS_H

#include <memory>
#include <optional>
#include <vector>

#include "util/bstring.h"
#include "util/types.h"

class FsNode;
class KThread;

// The start-up steps that call other subsystems. Those not built yet are answered by a STAND-IN
// in startupstandins.cpp that reports the step as unavailable; its owner replaces the
// definition (and removes it from that file) when the subsystem lands.

// Creates the first guest process (pid 10) and starts it; its first thread, or null when it could
// not start (firstprocess.cpp).
KThread* startFirstProcess(const BString& workingDir, const std::vector<BString>& args,
                           const std::vector<BString>& env, U32 uid, U32 gid, U32 euid, U32 egid);
// Whether a guest file is a program the loader accepts (an ELF executable or a script whose
// interpreter exists) (firstprocess.cpp).
bool inspectGuestProgram(const BString& workingDir, const std::shared_ptr<FsNode>& node);
// Zip images: mounts one read-only at the guest folder (empty for the root) and keeps it alive
// in held; false when it cannot be read (zipimages.cpp).
bool mountZipImage(const BString& zipPath, const BString& mountPoint, std::vector<std::shared_ptr<void>>& held);
bool readFileFromZip(const BString& zipPath, const BString& entry, BString& out);
// The generated files of later subsystems: /sys.
void registerLaterVirtualFiles(const std::shared_ptr<FsNode>& root);
// How the first guest process of the last run ended, as a parent's wait reports it (exit code
// << 8, or the killing signal); empty when it did not start (firstprocess.cpp).
std::optional<U32> firstProcessWaitStatus();
// Lets go of the first thread and records how its process ended; the kernel's teardown calls it
// once no guest thread is left (firstprocess.cpp).
void releaseFirstProcess();

#endif
