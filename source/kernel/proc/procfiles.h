#ifndef ZEMBREL_KERNEL_PROC_PROCFILES_H
#define ZEMBREL_KERNEL_PROC_PROCFILES_H

#include <memory>

#include "io/fsnode.h"
#include "io/fsopennode.h"
#include "util/bstring.h"
#include "util/types.h"

// The openers of the generated /proc files: each returns a BufferAccess over a text built now.
FsOpenNode* openMemInfo(const std::shared_ptr<FsNode>& node, U32 flags, U32 data);
FsOpenNode* openProcStat(const std::shared_ptr<FsNode>& node, U32 flags, U32 data);
FsOpenNode* openUptime(const std::shared_ptr<FsNode>& node, U32 flags, U32 data);
FsOpenNode* openCpuInfo(const std::shared_ptr<FsNode>& node, U32 flags, U32 data);
FsOpenNode* openMounts(const std::shared_ptr<FsNode>& node, U32 flags, U32 data);
FsOpenNode* openKernelCommandLine(const std::shared_ptr<FsNode>& node, U32 flags, U32 data);
FsOpenNode* openFilesystems(const std::shared_ptr<FsNode>& node, U32 flags, U32 data);
FsOpenNode* openNgroupsMax(const std::shared_ptr<FsNode>& node, U32 flags, U32 data);
// data: the process id of the /proc/<pid> folder.
FsOpenNode* openProcPidStatus(const std::shared_ptr<FsNode>& node, U32 flags, U32 data);
FsOpenNode* openCommandLine(const std::shared_ptr<FsNode>& node, U32 flags, U32 data);
// The target of /proc/self: the calling thread's process id.
BString procSelfTarget();

class KProcess;

// The /proc tree of start-up: the folders and the system-wide files; the /proc node. Its children
// are listed under the process-publication lock, so /proc shows exactly the published processes.
std::shared_ptr<FsNode> createProcFiles(const std::shared_ptr<FsNode>& root);
// The /proc node of the tree built last, empty when there is none.
std::shared_ptr<FsNode> procFolderNode();
// /proc/<pid> for the publication of a process: status, cmdline, loginuid, the exe link (the
// process's program while it lives, empty after), and the fd and task folders. The folder node.
std::shared_ptr<FsNode> addProcessProcFiles(const std::shared_ptr<FsNode>& procNode, U32 pid,
                                            const std::weak_ptr<KProcess>& process = {});
class KObject;
// /proc/<pid>/fd/<handle>: names what the descriptor's object names. The object is held weakly:
// a listing of the folder kept by an open descriptor of that very folder would otherwise keep
// every object of the table alive (a pipe's write end would never see its reader's EOF).
void addDescriptorLink(const std::shared_ptr<FsNode>& fdFolder, U32 handle, const std::weak_ptr<KObject>& object);
// Takes /proc/<pid> away; the caller holds the process-publication lock.
void removeProcessProcFiles(U32 pid);

#endif
