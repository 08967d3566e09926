// The start-up sequence: turns the parsed options into a running guest and tears it down.

#include <memory>
#include <vector>

#include "emulation/cpu/common/cpukernel.h"
#include "emulation/cpu/normal/normal_thread.h"
#include "io/fs.h"
#include "io/fsfilenode.h"
#include "io/fsnode.h"
#include "io/fsopennode.h"
#include "kernel/devs/devaudio.h"
#include "kernel/devs/devfb.h"
#include "kernel/devs/devinput.h"
#include "kernel/devs/devsimple.h"
#include "kernel/devs/devtty.h"
#include "kernel/knetworkinterfaces.h"
#include "kernel/ksystem.h"
#include "kernel/proc/procfiles.h"
#include "platform/knativesystem.h"
#include "platform/sdl/knativeaudio.h"
#include "source/sdl/mainloop.h"
#include "emulation/cpu/normal/normal_thread.h"
#include "source/sdl/startupargs.h"
#include "source/sdl/startupstandins.h"
#include "x11/x11gate.h"
#include "util/bfile.h"
#include "util/log.h"

namespace {

// Octal file modes: 020000 is the character device type, 0600 and 0400 are the owner's
// permissions. FILE_R carries no type bits.
constexpr U32 CHAR_DEVICE_RW = 020600;
constexpr U32 CHAR_DEVICE_R = 020400;
constexpr U32 FILE_R = 0400;

// The minor number takes the low 8 bits, so it must stay below 256: 4 and 2 give 0x402, 29 and 0
// give 0x1D00.
U32 deviceNumber(U32 major, U32 minor) {
    return (major << 8) | minor;
}

// Pass followLinks as false to get the node of a link itself, as is needed to retarget or remove
// the link.
std::shared_ptr<FsNode> lookup(const BString& workingDir, const char* path, bool followLinks = true) {
    return Fs::getNodeFromLocalPath(workingDir, BString::copy(path), followLinks);
}

// Up to 64 bytes of a small guest file; empty when it is missing or unreadable.
BString readSmallGuestFile(const std::shared_ptr<FsNode>& node) {
    // Callers hand in the result of lookup directly, so a null node is the ordinary case of a
    // missing file.
    if (!node) {
        return BString();
    }
    std::unique_ptr<FsOpenNode> open(node->open(0));
    if (!open) {
        return BString();
    }
    U8 buffer[64];
    U32 n = open->readNative(buffer, sizeof(buffer));
    open->close();
    // The count is unsigned, so an error shows as negative only after the cast. An empty file ends
    // here too.
    if ((S32)n <= 0) {
        return BString();
    }
    return BString::copy((const char*)buffer, (int)n);
}

std::shared_ptr<FsNode> folderNode(const char* path, const std::shared_ptr<FsNode>& parent) {
    return Fs::addFileNode(BString::copy(path), BString(), BString(), true, parent);
}

} // namespace

// Needs Fs::rootNode, so apply calls it once the file system is set up. It works from the top
// down: folders first, then the parent nodes are looked up, then the virtual files are hung below
// them.
void StartUpArgs::buildVirtualFileSystem() {
    // /dev/shm holds POSIX semaphores and shared memory, so it is a host folder like /tmp.
    const char* hostFolders[] = {"/dev", "/dev/shm", "/proc", "/mnt", "/etc"};
    // The lookups below fetch /dev and /etc as parent nodes, so the folders have to exist by then.
    for (const char* folder : hostFolders) {
        Fs::makeLocalDirs(BString::copy(folder));
    }
    BString slash = BString::copy("/");
    std::shared_ptr<FsNode> rootNode = Fs::rootNode;
    std::shared_ptr<FsNode> dev = lookup(slash, "/dev");
    std::shared_ptr<FsNode> input = folderNode("/dev/input", dev);
    createProcFiles(rootNode);
    // /proc/net is not among the folders made above, so its node is looked up only after
    // createProcFiles has run.
    Fs::addVirtualFile(BString::copy("/proc/net/dev"), openProcNetDev, FILE_R, 0, lookup(slash, "/proc/net"));

    struct VirtualFile {
        const char* path;
        FsOpenFunction opener;
        U32 mode;
        U32 major, minor;
        // A reference, not a copy: dev, input and etc must be declared before the table and live
        // as long as it does.
        const std::shared_ptr<FsNode>& parent;
    };
    std::shared_ptr<FsNode> etc = lookup(slash, "/etc");
    // startFirstProcess opens /dev/tty as descriptors 0, 1 and 2, so that entry has to be in place
    // before the launch. Names may share an opener and a device number, as /dev/input/mice and
    // /dev/input/event3 do.
    const VirtualFile files[] = {
        {"/dev/tty0", openDevTTY, CHAR_DEVICE_RW, 4, 0, dev},
        {"/dev/tty", openDevTTY, CHAR_DEVICE_RW, 4, 0, dev},
        {"/dev/tty2", openDevTTY, CHAR_DEVICE_RW, 4, 2, dev},
        {"/dev/urandom", openDevURandom, CHAR_DEVICE_R, 1, 9, dev},
        {"/dev/random", openDevURandom, CHAR_DEVICE_R, 1, 8, dev},
        {"/dev/null", openDevNull, CHAR_DEVICE_RW, 1, 3, dev},
        {"/dev/zero", openDevZero, CHAR_DEVICE_RW, 1, 5, dev},
        {"/dev/fb0", openDevFB, CHAR_DEVICE_RW, 29, 0, dev},
        {"/dev/input/mice", openDevInputTouch, CHAR_DEVICE_RW, 13, 67, input},
        {"/dev/input/event3", openDevInputTouch, CHAR_DEVICE_RW, 13, 67, input},
        {"/dev/input/event4", openDevInputKeyboard, CHAR_DEVICE_RW, 13, 68, input},
        {"/dev/dsp", openDevDsp, CHAR_DEVICE_RW, 14, 3, dev},
        {"/dev/mixer", openDevMixer, CHAR_DEVICE_RW, 14, 0, dev},
        {"/dev/sequencer", openDevSequencer, CHAR_DEVICE_RW, 14, 1, dev},
        {"/etc/hostname", openHostname, FILE_R, 0, 0, etc},
        {"/etc/hosts", openHosts, FILE_R, 0, 0, etc},
    };
    for (const VirtualFile& file : files) {
        Fs::addVirtualFile(BString::copy(file.path), file.opener, file.mode, deviceNumber(file.major, file.minor),
                           file.parent);
    }
    // /sys belongs to a subsystem that registers it when it lands.
    registerLaterVirtualFiles(rootNode);
}

// Later steps look up nodes that earlier ones made, so the order matters: settings, zips, virtual
// files, environment, mounts, program, window, launch, teardown. The call blocks in doMainLoop
// while the guest runs. It also edits the options as it goes (zips, envValues, mounts, workingDir,
// guestArgs), so the object is meant for one run. guestArgs must hold at least the program.
bool StartUpArgs::apply() {
    KSystem::init();
    KSystem::cpuAffinityCountForApp = cpuAffinity;
    if (cpuAffinity) {
        klog_fmt("CPU Affinity set to %d", cpuAffinity);
    }
    KSystem::disableHideCursor = disableHideCursor;
    KSystem::forceRelativeMouse = forceRelativeMouse;
    KSystem::cacheReads = cacheReads;
    KSystem::disableWasmJitForWrittenCode = disableWasmJitForWrittenCode;
    KSystem::pentiumLevel = pentiumLevel;
    // CPUID reads the level from the CPU layer's own switch, which knows nothing of KSystem.
    cpuKernel().pentiumLevel = pentiumLevel;
    KSystem::pollRate = pollRate;
    KSystem::openglLib = openglLib;
    KSystem::ttyPrepend = ttyPrepend;
    KSystem::skipFrameFPS = skipFrameFPS;
    // A "-log" option has already opened the file during parsing; creating it again would lose the
    // lines written since.
    if (!KSystem::logFile.isOpen() && !logPath.isEmpty()) {
        KSystem::logFile.createNew(logPath);
    }
    for (const BString& path : noExecFiles) {
        FsFileNode::nonExecFileFullPaths.insert(path);
    }
    klog_fmt("Using root directory: %s", root.c_str());

    // Zip dependencies, one level deep.
    std::vector<BString> provided;
    // Collected from all zips before a dependency is examined, so a zip later on the command line
    // can satisfy an earlier one.
    for (const BString& zip : zips) {
        BString content;
        if (readFileFromZip(zip, BString::copy("fullfills.txt"), content) && !content.isEmpty()) {
            provided.push_back(content);
        }
    }
    std::vector<BString> added;
    size_t given = zips.size();
    for (size_t i = 0; i < given; i++) {
        BString depends;
        if (!readFileFromZip(zips[i], BString::copy("depends.txt"), depends) || depends.isEmpty()) {
            continue;
        }
        if (vectorContainsIgnoreCase(added, depends) || vectorContainsIgnoreCase(zips, depends) ||
            vectorContainsIgnoreCase(provided, depends)) {
            continue;
        }
        BString dependency = depends;
        // The name is tried as written first, then beside the zip that asks for it:
        // /images/app.zip depending on base.zip leads to /images/base.zip.
        if (!hostPathExists(dependency)) {
            dependency = Fs::getNativeParentPath(zips[i]).stringByApppendingPath(depends);
            if (!hostPathExists(dependency)) {
                klog_fmt("%s depends on %s, and %s could not be found", zips[i].c_str(), depends.c_str(),
                         depends.c_str());
            }
        }
        added.push_back(dependency);
    }
    zips.insert(zips.end(), added.begin(), added.end());
    for (const BString& zip : zips) {
        klog_fmt("Using zip file system: %s", zip.c_str());
    }

    // The tree must exist before the zip images are mounted into it and before the first lookup.
    Fs::initFileSystem(root);
    if (resolutionSet) {
        klog_fmt("Resolution set to: %dx%d", screenCx, screenCy);
    }
    // Holds what mountZipImage hands back for the mounted zips. It is emptied only at the end of
    // the teardown, so it outlasts the guest, which may read from the images until then.
    std::vector<std::shared_ptr<void>> images;
    for (const BString& zip : zips) {
        U64 start = KSystem::getMicroCounter();
        mountZipImage(zip, BString(), images);
        klog_fmt("Loaded %s in %d ms", zip.c_str(), (U32)((KSystem::getMicroCounter() - start) / 1000));
    }

    BString slash = BString::copy("/");
    BString wineVersion = readSmallGuestFile(lookup(slash, "/wineVersion.txt"));
    // Three characters are the shortest possible "major.minor" text, such as "9.0".
    if (wineVersion.length() >= 3) {
        std::vector<BString> parts;
        wineVersion.split('.', parts);
        // The version is taken only from text with exactly two parts: "2.0" sets 2. Otherwise
        // wineMajorVersion keeps the value it had.
        if (parts.size() == 2) {
            KSystem::wineMajorVersion = (U32)parts[0].toInt();
        }
        if (KSystem::wineMajorVersion == 1 || KSystem::wineMajorVersion == 2) {
            // Looked up without following, so the link node itself is retargeted and not the
            // library it points to.
            if (auto freetype = lookup(slash, "/usr/lib/i386-linux-gnu/libfreetype.so.6", false)) {
                freetype->link = BString::copy("libfreetype.so.6.12.3");
            }
        }
    }
    bool oldImage = true;
    BString version = readSmallGuestFile(lookup(slash, "/version.txt"));
    if (!version.isEmpty()) {
        // Trimmed first, so a line end after the number does no harm. "9" counts as an old image
        // and "10" does not; a missing or empty file leaves oldImage true.
        oldImage = version.trim().toInt() < 10;
    }
    if (oldImage) {
        // Again the link itself: following it would remove the library node behind it instead.
        if (auto gl = lookup(slash, "/lib/libGL.so.1", false)) {
            gl->removeNodeFromParent();
        }
    }
    KSystem::title = title;
    // Makes /mnt, which the mounts below use as their parent, and the devices that the first
    // process opens.
    buildVirtualFileSystem();

    const char* defaults[] = {"HOME=/home/username", "LOGNAME=username", "USERNAME=username", "USER=username"};
    for (const char* entry : defaults) {
        envValues.push_back(BString::copy(entry));
    }
    envValues.push_back(BString::copy("PWD=") + workingDir);
    envValues.push_back(BString::copy("DISPLAY=:0"));
    envValues.push_back(BString::copy("WINE_FAKE_WAIT_VBLANK=60"));
    const char* locales[] = {"/usr/lib/locale/locale-archive", "/usr/lib/locale/en_US.UTF-8",
                             "/usr/lib/locale/en_US.utf8", "/usr/lib/locale/C.UTF-8", "/usr/lib/locale/C.utf8"};
    // One locale found in the guest tree is enough. The default setter leaves a LANG or LC_ALL
    // given with "-env" in place.
    for (const char* locale : locales) {
        if (lookup(slash, locale)) {
            addDefaultEnvValue(envValues, BString::copy("LANG=en_US.UTF-8"));
            addDefaultEnvValue(envValues, BString::copy("LC_ALL=en_US.UTF-8"));
            break;
        }
    }
    if (!ddrawOverride.isEmpty()) {
        envValues.push_back(BString::copy("WINEDLLOVERRIDES=ddraw=n,b"));
        std::shared_ptr<FsNode> overrideFolder = Fs::getNodeFromLocalPath(slash, ddrawOverride, true);
        if (!overrideFolder) {
            klog_fmt("-ddrawOverride %s not found", ddrawOverride.c_str());
        }
        std::shared_ptr<FsNode> ddraw = lookup(slash, "/home/username/.wine/drive_c/ddraw");
        if (!ddraw) {
            klog("-ddrawOverride was specificied but /home/username/.wine/drive_c/ddraw was not found in the file system");
        }
        // Both folders are needed to make the links; if one is missing, the log lines above are
        // all that happens and the start goes on.
        if (overrideFolder && ddraw) {
            for (const char* name : {"ddraw.dll", "ddraw.ini"}) {
                // With the override folder /home/username/game, the node
                // /home/username/game/ddraw.dll links to ddraw.dll in drive_c/ddraw, and its host
                // path is that file's.
                Fs::addFileNode(ddrawOverride + "/" + name,
                                BString::copy("/home/username/.wine/drive_c/ddraw/") + name,
                                ddraw->getNativePath().stringByApppendingPath(name), false, overrideFolder);
            }
        }
    }
    if (dxvk) {
        envValues.push_back(BString::copy("DXVK_LOG_LEVEL=warn"));
        // In Wine's notation "n,b" tries the native DLL first and the builtin one second, so the
        // files linked into system32 below win over Wine's own.
        envValues.push_back(BString::copy("WINEDLLOVERRIDES=d3d11,d3d10core,d3d9,d3d8,dxgi=n,b"));
        std::shared_ptr<FsNode> system32 = lookup(slash, "/home/username/.wine/drive_c/windows/system32");
        std::shared_ptr<FsNode> dxvkFolder = lookup(slash, "/home/username/.wine/drive_c/dxvk");
        if (!dxvkFolder) {
            klog("-dxvk was enabled but not found in the file system");
        }
        if (system32 && dxvkFolder) {
            for (const char* name : {"d3d8.dll", "d3d9.dll", "d3d10core.dll", "d3d11.dll", "dxgi.dll"}) {
                Fs::addFileNode(system32->getPath() + "/" + name, dxvkFolder->getPath() + "/" + name,
                                dxvkFolder->getNativePath() + "/" + name, false, system32);
            }
        }
    }
    // An override from "-env", "-ddrawOverride" or "-dxvk" turns off the automatic one below, so a
    // user's choice is not added to.
    bool hasOverrides = false;
    for (const BString& entry : envValues) {
        hasOverrides = hasOverrides || entry.startsWith("WINEDLLOVERRIDES");
    }
    if (!hasOverrides && guestArgs.size() >= 2 && guestArgs[0] == "/bin/wine") {
        std::shared_ptr<FsNode> program = Fs::getNodeFromLocalPath(workingDir, guestArgs[1], true);
        std::shared_ptr<FsNode> parent = program ? program->getParent() : nullptr;
        // A ddraw.dll in the program's own folder is taken as a sign that the program brings its
        // own. The case of the name is ignored, as on Windows.
        if (parent && parent->getChildByNameIgnoreCase(BString::copy("ddraw.dll"))) {
            envValues.push_back(BString::copy("WINEDLLOVERRIDES=ddraw=n,b"));
            klog("automatically applied WINEDLLOVERRIDES=ddraw=n,b");
        }
    }
    // Only uid 0 gets the sbin folders as well.
    envValues.push_back(BString::copy(uid != 0 ? "PATH=/bin:/usr/bin:/usr/local/bin"
                                               : "PATH=/bin:/usr/bin:/usr/local/bin:/sbin:/usr/sbin:/usr/local/sbin"));

    std::shared_ptr<FsNode> mnt = lookup(slash, "/mnt");
    // Taken by non-const reference because the zip case below may add a slash to localPath.
    for (MountInfo& m : mounts) {
        // For a Wine drive localPath is just the letter: "d" puts the host folder at /mnt/drive_d
        // and adds the link dosdevices/d: to it, which is where Wine looks up its drive letters.
        if (m.wine) {
            Fs::addRootDirectoryNode(BString::copy("/mnt/drive_") + m.localPath, m.nativePath, mnt);
            Fs::makeLocalDirs(BString::copy("/home/username/.wine/dosdevices"));
            std::shared_ptr<FsNode> dosdevices = lookup(slash, "/home/username/.wine/dosdevices");
            Fs::addFileNode(BString::copy("/home/username/.wine/dosdevices/") + m.localPath + ":",
                            BString::copy("/mnt/drive_") + m.localPath, BString(), false, dosdevices);
        } else if (m.nativePath.toLowerCase().endsWith(".zip")) {
            U64 start = KSystem::getMicroCounter();
            // The mount point goes to mountZipImage with a closing slash: "/mnt/game" becomes
            // "/mnt/game/".
            if (!m.localPath.endsWith('/')) {
                m.localPath += "/";
            }
            mountZipImage(m.nativePath, m.localPath, images);
            klog_fmt("Mounted %s in %d ms", m.nativePath.c_str(), (U32)((KSystem::getMicroCounter() - start) / 1000));
        } else {
            // Creates the missing folders on the way, so that the parent lookup on the next line
            // finds a node to attach the host folder to.
            Fs::makeLocalDirs(m.localPath);
            std::shared_ptr<FsNode> parent = Fs::getNodeFromLocalPath(slash, Fs::getParentPath(m.localPath), true);
            Fs::addRootDirectoryNode(m.localPath, m.nativePath, parent);
        }
    }

    std::shared_ptr<FsNode> program = Fs::getNodeFromLocalPath(workingDir, guestArgs[0], true);
    // A loadable program in the guest tree wins. The first argument is treated as a host path only
    // if the guest has no such program, or cannot load it, and the path exists on the host.
    if (!(program && inspectGuestProgram(workingDir, program)) && hostPathExists(guestArgs[0])) {
        BString p = Fs::trimTrailingSlash(guestArgs[0]);
        bool isFolder = hostPathIsFolder(p);
        // A folder is mounted as drive t: itself, a file by way of its parent:
        // /games/foo/setup.exe mounts /games/foo and runs as t:\setup.exe.
        BString folder = isFolder ? p : Fs::getNativeParentPath(p);
        Fs::addRootDirectoryNode(BString::copy("/mnt/drive_t"), folder, mnt);
        if (std::shared_ptr<FsNode> dosdevices = lookup(slash, "/home/username/.wine/dosdevices")) {
            Fs::addFileNode(BString::copy("/home/username/.wine/dosdevices/t:"), BString::copy("/mnt/drive_t"),
                            BString(), false, dosdevices);
        }
        // A folder chosen with "-w" stays; otherwise the program starts in the mounted one.
        if (!workingDirSet) {
            workingDir = BString::copy("/mnt/drive_t");
        }
        if (isFolder) {
            guestArgs = {BString::copy("/bin/wine"), BString::copy("explorer"), BString::copy("t:\\")};
        } else {
            BString name = Fs::getFileNameFromNativePath(p);
            guestArgs[0] = BString::copy("t:\\") + name;
            if (name.toLowerCase().endsWith(".msi")) {
                // The inserts run back to front: "start" goes in before "/bin/wine" does, so
                // setup.msi ends up as /bin/wine start t:\setup.msi.
                guestArgs.insert(guestArgs.begin(), BString::copy("start"));
            }
            guestArgs.insert(guestArgs.begin(), BString::copy("/bin/wine"));
        }
    }

    // The desktop size replaces the default only in fullscreen mode and without a valid
    // "-resolution". If the query fails, the configured size stays.
    if (fullscreen && !resolutionSet) {
        U32 w, h;
        if (KNativeSystem::getScreenDimensions(&w, &h)) {
            screenCx = w;
            screenCy = h;
        }
    }
    KSystem::videoOption = videoOption;
    KSystem::soundEnabled = soundEnabled;
    KNativeSystem::initWindow(screenCx, screenCy, bpp, scaleX, scaleY, scaleQuality, fullscreen, vsync);
    KNativeAudio::init();
    x11_init();

    klog_nonewline("Launching ");
    for (const BString& arg : guestArgs) {
        klog_nonewline_fmt("\"%s\" ", arg.c_str());
    }
    klog("");
    // A null thread means that the program did not load; the main loop is skipped, but the
    // teardown below still runs.
    if (startFirstProcess(workingDir, guestArgs, envValues, uid, gid, euid, egid)) {
        doMainLoop();
    }

    // The threads the teardown ends leave first; the first process goes with them.
    KSystem::destroy([] {
        // releaseFirstProcess frees the first thread's object, so no guest thread may still be
        // running when it is called.
        waitForGuestThreadsToLeave();
        releaseFirstProcess();
    });
    KNativeSystem::shutdown();
    KNativeAudio::shutdown();
    dspShutdown();
    images.clear();
    return true;
}
