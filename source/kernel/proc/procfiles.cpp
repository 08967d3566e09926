// The texts of the generated /proc files and their registration.

#include "kernel/proc/procfiles.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "io/fs.h"
#include "io/fsfilenode.h"
#include "io/fsvirtualnode.h"
#include "kernel/kobject.h"
#include "kernel/kprocess.h"
#include "kernel/ksystem.h"
#include "kernel/kthread.h"
#include "kernel/loader/kprogram.h"
#include "kernel/proc/bufferaccess.h"

namespace {

// Gives the guest a /proc tree whose files are generated texts rather than stored ones.
// createProcFiles lays out the folders and the system-wide files and remembers the /proc node
// weakly; addProcessProcFiles and addDescriptorLink then add what belongs to one process or
// descriptor, and removeProcessProcFiles uses the remembered node to take a process away again. An
// opener receives the node, the open flags and the number given at registration, and wraps its
// text in a BufferAccess. Links hold a callback instead, which works out the target from the live
// process, object or thread.
constexpr U32 READ_ONLY_MODE = 0400;

// The openers here all end in this call. The node is allocated with new and not kept, so it
// belongs to whoever opened the file.
FsOpenNode* openText(const std::shared_ptr<FsNode>& node, U32 flags, const BString& text) {
    return new BufferAccess(node, flags, text);
}

// Set by createProcFiles; weak, so that the tree's shutdown frees it.
std::mutex procFolderMutex;
std::weak_ptr<FsNode> procFolder;  // guarded by procFolderMutex

// The target of /proc/<pid>/exe: the program's file by its own path (links resolved, as Linux
// shows it), or nothing once the process is gone.
BString exeTarget(const std::weak_ptr<KProcess>& weak, U32 pid) {
    // The strong reference lasts to the end of the function, so both uses of the current directory
    // below stay valid even if the process exits meanwhile.
    std::shared_ptr<KProcess> process = weak.lock();
    if (!process) {
        return BString();
    }
    BString exe = KProgram::of(pid)->exe;
    // No program path is recorded, so there is nothing to resolve and the link reads as empty.
    if (exe.isEmpty()) {
        return exe;
    }
    std::shared_ptr<FsNode> node = Fs::getNodeFromLocalPath(process->getCurrentDirectory(), exe, true);
    // When the file can no longer be found, the link falls back to the unresolved full path: an
    // exe of bin/app with current directory /home shows /home/bin/app.
    return node ? node->getPath() : Fs::getFullPath(process->getCurrentDirectory(), exe);
}

FsOpenNode* openLoginUid(const std::shared_ptr<FsNode>& node, U32 flags, U32) {
    return openText(node, flags, BString::copy("1"));
}

// Gives 0 when no guest thread is running here or the thread has no process; openCommandLine uses
// the same 0 for a file without a folder process.
U32 callingProcessId() {
    KThread* thread = KThread::runningThread;
    return thread && thread->process ? thread->process->id : 0;
}

// The frequency lines of /proc/cpuinfo read 0: the interpreter runs at no fixed speed of its own,
// so any figure would be made up, and programs read these lines for display only.
U32 cpuFreqMHz() {
    return 0;
}

// An affinity of 0 means no limit, and the limit can only lower the count: with 8 host threads an
// affinity of 2 gives 2, while an affinity of 16 leaves 8.
U32 cpuCount() {
    U32 count = std::thread::hardware_concurrency();
    U32 affinity = KSystem::cpuAffinityCountForApp;
    if (affinity && affinity < count) {
        count = affinity;
    }
    return count;
}

// Writes one block per processor. Each is shown as a package of its own (physical id is the index,
// with one sibling and one core), so 4 processors look like four single-core chips. The sysfs
// topology folders describe them the same way, and the two should be changed together.
BString buildCpuInfo() {
    BString text;
    U32 mhz = cpuFreqMHz();
    for (U32 i = 0; i < cpuCount(); i++) {
        text += "processor\t: ";
        text += i;
        text += "\nvendor_id\t: GenuineIntel\ncpu family\t: 15\nmodel\t\t: 4\n"
                "model name\t: Intel(R) Pentium(R) 4 CPU 3.00GHz\nstepping\t: 1\nmicrocode\t: 0xc6\ncpu MHz\t\t: ";
        text += mhz;
        text += "\ncache size\t: 1024 KB\nphysical id\t: ";
        text += i;
        text += "\nsiblings\t: 1\ncore id\t\t: 0\ncpu cores\t: 1\napicid\t\t: 6\ninitial apicid\t: 6\n"
                "fdiv_bug\t: no\nf00f_bug\t: no\ncoma_bug\t: no\nfpu\t\t: yes\nfpu_exception\t: yes\n"
                "cpuid level\t: 22\nwp\t\t: yes\n"
                "flags\t\t: fpu vme de pse tsc msr pae mce cx8 apic sep mtrr pge mca cmov pat pse36 clflush mmx "
                "fxsr sse sse2 ss nx pdpe1gb rdtscp lm constant_tsc arch_perfmon xtopology tsc_reliable "
                "nonstop_tsc cpuid pni pclmulqdq fma cx16 x2apic movbe popcnt tsc_deadline_timer aes f16c "
                "hypervisor lahf_lm abm 3dnowprefetch cpuid_fault pti ssbd ibrs ibpb stibp fsgsbase tsc_adjust "
                "bmi1 smep bmi2 invpcid mpx adx smap clflushopt xsaveopt arat flush_l1d arch_capabilities\n"
                "bugs\t\t: cpu_meltdown spectre_v1 spectre_v2 spec_store_bypass l1tf mds swapgs itlb_multihit\n"
                "bogomips\t: ";
        text += mhz;
        text += ".00\nclflush size\t: 64\ncache_alignment\t: 64\n"
                "address sizes\t: 43 bits physical, 48 bits virtual\npower management:\n";
    }
    return text;
}

}  // namespace

// Both figures are fixed, 1 GiB in total and 768 MiB free, so the guest's real use of memory never
// shows here.
FsOpenNode* openMemInfo(const std::shared_ptr<FsNode>& node, U32 flags, U32) {
    char text[128];
    std::snprintf(text, sizeof(text), "MemTotal: %d kB\nMemFree: %d kB\n", 1048576, 786432);
    return openText(node, flags, BString::copy(text));
}

FsOpenNode* openProcStat(const std::shared_ptr<FsNode>& node, U32 flags, U32) {
    // The host's own text; empty when the host has none.
    std::ifstream in("/proc/stat", std::ios::binary);
    std::string text;
    // Read to the end of the stream rather than by file size, because Linux reports a size of 0
    // for its proc files.
    if (in) {
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return openText(node, flags, BString::copy(text.c_str(), static_cast<int>(text.size())));
}

FsOpenNode* openUptime(const std::shared_ptr<FsNode>& node, U32 flags, U32) {
    float seconds = static_cast<float>(KSystem::getMilliesSinceStart()) / 1000.0f;
    char text[128];
    std::snprintf(text, sizeof(text), "%0.2f %0.2f\n", seconds, seconds * 0.5f);
    return openText(node, flags, BString::copy(text));
}

FsOpenNode* openCpuInfo(const std::shared_ptr<FsNode>& node, U32 flags, U32) {
    static std::once_flag built;
    static BString text;
    // The text is built at the first open and shared from then on, so a processor limit changed
    // later does not show. Guest threads that open the file at the same time wait here until the
    // one building it has finished.
    std::call_once(built, [] { text = buildCpuInfo(); });
    return openText(node, flags, text);
}

// A fixed table, not drawn from what the emulator has really mounted.
FsOpenNode* openMounts(const std::shared_ptr<FsNode>& node, U32 flags, U32) {
    return openText(node, flags,
                    BString::copy("proc /proc proc rw,nosuid,nodev,noexec,relatime 0 0\n"
                                  "/dev/nvme0n1p5 / ext4 rw,relatime,errors=remount-ro 0 0\n"
                                  "udev /dev devtmpfs rw,nosuid,relatime,size=16371216k,nr_inodes=4092804,mode=755,"
                                  "inode64 0 0"));
}

FsOpenNode* openKernelCommandLine(const std::shared_ptr<FsNode>& node, U32 flags, U32) {
    return openText(node, flags, BString());
}

FsOpenNode* openFilesystems(const std::shared_ptr<FsNode>& node, U32 flags, U32) {
    return openText(node, flags,
                    BString::copy("nodev\tsysfs\nnodev\trootfs\nnodev\tbdev\nnodev\tproc\nnodev\tcpuset\n"
                                  "nodev\tcgroup\nnodev\tcgroup2\nnodev\ttmpfs\nnodev\tdevtmpfs\nnodev\tdebugfs\n"
                                  "nodev\ttracefs\nnodev\tsecurityfs\nnodev\tsockfs\nnodev\tdax\nnodev\tbpf\n"
                                  "nodev\tpipefs\nnodev\thugetlbfs\nnodev\tdevpts\nnodev\tmqueue\nnodev\tpstore\n"
                                  "ext3\next2\next4\nnodev\tautofs\nfuseblk\nnodev\tfuse\nnodev\tfusectl\n"));
}

FsOpenNode* openNgroupsMax(const std::shared_ptr<FsNode>& node, U32 flags, U32) {
    return openText(node, flags, BString::copy("65536"));
}

FsOpenNode* openProcPidStatus(const std::shared_ptr<FsNode>& node, U32 flags, U32 data) {
    std::shared_ptr<KProcess> process = KSystem::getProcess(data);
    // The pointer borrows from process->name, which the shared pointer above keeps alive until the
    // text is formatted. If the process is already gone, an open still succeeds, with the fallback
    // name and parent 0.
    const char* name = process && !process->name.isEmpty() ? process->name.c_str() : "zembrel";
    U32 parent = process ? process->parentId : 0;
    char text[512];
    // The memory lines are the same for each process. A very long name would be cut off at the
    // buffer's end together with the lines after it, not overrun it.
    std::snprintf(text, sizeof(text),
                  "Name:\t%s\nPid:\t%u\nPPid:\t%u\nVmPeak:\t262144 kB\nVmSize:\t262144 kB\nVmHWM:\t65536 kB\n"
                  "VmRSS:\t65536 kB\nRssAnon:\t32768 kB\nVmSwap:\t0 kB\n",
                  name, data, parent);
    return openText(node, flags, BString::copy(text));
}

// The command line of the folder's process (data), each argument ended by a NUL as on Linux;
// without a folder process, the opener's own.
FsOpenNode* openCommandLine(const std::shared_ptr<FsNode>& node, U32 flags, U32 data) {
    U32 pid = data ? data : callingProcessId();
    return openText(node, flags, KProgram::of(pid)->commandLine());
}

// Worked out anew at each use, so the one link serves all processes: a thread of process 42 gets
// "42", which leads to /proc/42.
BString procSelfTarget() {
    BString text;
    text += callingProcessId();
    return text;
}

std::shared_ptr<FsNode> createProcFiles(const std::shared_ptr<FsNode>& root) {
    // The folders have no host side, even where the root holds a host folder of that name: what
    // a guest made in them would outlive the run on the host, and /proc holds only what the
    // kernel puts there.
    auto folder = [](const char* path, const std::shared_ptr<FsNode>& parent) -> std::shared_ptr<FsNode> {
        BString guestPath = BString::copy(path);
        std::shared_ptr<FsNode> existing = Fs::getNodeFromLocalPath(BString(), guestPath, true);
        // Only a folder without a native path is reused; one backed by the host gets a purely
        // virtual folder in its place.
        if (existing && existing->getNativePath().isEmpty()) {
            return existing;
        }
        return Fs::addFileNode(guestPath, BString(), BString(), true, parent);
    };
    // These files belong to no process, so the number their openers receive is 0.
    auto file = [](const char* path, FsOpenFunction opener, const std::shared_ptr<FsNode>& parent) {
        Fs::addVirtualFile(BString::copy(path), std::move(opener), READ_ONLY_MODE, 0, parent, 0);
    };
    std::shared_ptr<FsNode> proc = folder("/proc", root);
    std::shared_ptr<FsNode> sys = folder("/proc/sys", proc);
    folder("/proc/net", proc);
    std::shared_ptr<FsNode> kernel = folder("/proc/sys/kernel", sys);
    file("/proc/sys/kernel/ngroups_max", openNgroupsMax, kernel);
    file("/proc/filesystems", openFilesystems, proc);
    file("/proc/meminfo", openMemInfo, proc);
    file("/proc/stat", openProcStat, proc);
    file("/proc/uptime", openUptime, proc);
    file("/proc/cpuinfo", openCpuInfo, proc);
    // Set before procFolder is published below, so whoever gets the node from procFolderNode finds
    // its lock already in place.
    proc->setChildrenVisibilityMutex(&KSystem::processPublicationMutex);
    {
        // Held just for the assignment. A tree built later takes the place of the earlier one
        // here.
        std::scoped_lock lock(procFolderMutex);
        procFolder = proc;
    }
    Fs::addDynamicLinkFile(BString::copy("/proc/self"), 0, proc, true, procSelfTarget);
    file("/proc/mounts", openMounts, proc);
    file("/proc/cmdline", openKernelCommandLine, proc);
    return proc;
}

std::shared_ptr<FsNode> procFolderNode() {
    std::scoped_lock lock(procFolderMutex);
    return procFolder.lock();
}

std::shared_ptr<FsNode> addProcessProcFiles(const std::shared_ptr<FsNode>& procNode, U32 pid,
                                            const std::weak_ptr<KProcess>& process) {
    BString path = BString::copy("/proc/");
    path += pid;
    std::shared_ptr<FsNode> folder = Fs::addFileNode(path, BString(), BString(), true, procNode);
    // The pid given as the last argument comes back to the opener as its data, which is how one
    // function serves all process folders.
    Fs::addVirtualFile(path + "/status", openProcPidStatus, READ_ONLY_MODE, 0, folder, pid);
    Fs::addVirtualFile(path + "/cmdline", openCommandLine, READ_ONLY_MODE, 0, folder, pid);
    Fs::addVirtualFile(path + "/loginuid", openLoginUid, READ_ONLY_MODE, 0, folder, pid);
    // The link captures the process weakly, so a /proc node that outlives the process does not
    // keep it alive.
    Fs::addDynamicLinkFile(path + "/exe", 0, folder, false, [process, pid]() { return exeTarget(process, pid); });
    // Both folders start empty; addDescriptorLink fills fd one handle at a time.
    Fs::addFileNode(path + "/fd", BString(), BString(), true, folder);
    Fs::addFileNode(path + "/task", BString(), BString(), true, folder);
    return folder;
}

// The path comes from the folder itself, so handle 3 in /proc/42/fd becomes /proc/42/fd/3. The
// target is asked of the object at each use and is empty once the object is gone.
void addDescriptorLink(const std::shared_ptr<FsNode>& fdFolder, U32 handle, const std::weak_ptr<KObject>& object) {
    Fs::addDynamicLinkFile(fdFolder->getPath() + "/" + BString::valueOf(static_cast<unsigned>(handle)), 0, fdFolder, false,
                           [object]() {
                               std::shared_ptr<KObject> held = object.lock();
                               return held ? held->selfFd() : BString();
                           });
}

void removeProcessProcFiles(U32 pid) {
    // With the tree already freed there is nothing to remove. The name must be the decimal pid, as
    // addProcessProcFiles wrote it.
    if (std::shared_ptr<FsNode> proc = procFolderNode()) {
        proc->removeChildByName(BString::valueOf(pid));
    }
}
