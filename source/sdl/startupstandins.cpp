// STAND-INS for start-up steps whose subsystems are not built yet (see startupstandins.h).

#include "source/sdl/startupstandins.h"

#include "io/fsnode.h"
#include "kernel/proc/sysfs.h"
#include "util/log.h"

void registerLaterVirtualFiles(const std::shared_ptr<FsNode>& root) {
    createSysfs(root);
}

