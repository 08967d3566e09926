#ifndef ZEMBREL_SDL_STARTUPARGS_H
#define ZEMBREL_SDL_STARTUPARGS_H

#include <functional>
#include <vector>

#include "platform/knativesystem.h"
#include "util/bstring.h"
#include "util/types.h"

struct MountInfo {
    BString localPath;   // guest path, or the drive letter of a Wine drive
    BString nativePath;  // host folder or zip file
    bool wine = false;
};

// The start-up options, their parser and the start-up sequence that applies them.
class StartUpArgs {
public:
    StartUpArgs();

    // Parses from the second argument on; false only when a "-mount" host path is missing.
    bool parseStartupArgs(int argc, const char** argv);
    // Reads "cmd.txt"; without it there are no options and no guest program.
    bool loadDefaultResource(const char* program);
    bool setResolution(const char* text);
    static bool parse_resolution(const char* text, U32& width, U32& height);

    // Runs the guest and tears the emulator down; true also when the first process did not start.
    bool apply();
    void buildVirtualFileSystem();

    std::vector<MountInfo> mounts;
    std::vector<BString> envValues;
    std::vector<BString> noExecFiles;
    bool euidSet = false;
    bool noZip = false;
    U32 pentiumLevel = 4;
    U32 relMouseSensitivity = 0;
    U32 pollRate = 0;
    U32 uid = 1;
    U32 gid = 1000;
    U32 euid = 1;
    U32 egid = 1000;
    bool soundEnabled = true;
    VideoOption videoOption = VIDEO_NORMAL;
    U32 vsync = 0;
    bool dpiAware = false;
    U32 skipFrameFPS = 0;
    BString openglLib;
    bool ttyPrepend = false;
    BString logPath;
    BString title;
    BString ddrawOverride;
    bool dxvk = false;
    bool disableHideCursor = false;
    bool forceRelativeMouse = false;
    bool cacheReads = false;
    bool disableWasmJitForWrittenCode = false;
    bool disableLinearMemory = false;
    bool workingDirSet = false;
    bool resolutionSet = false;
    BString workingDir;
    U32 screenCx = 800;
    U32 screenCy = 600;
    U32 bpp = 32;
    U32 fullscreen = 0;
    BString glExt;
    U32 scaleX = 100;
    U32 scaleY = 100;
    BString scaleQuality;
    std::vector<BString> guestArgs;
    BString root;
    std::vector<BString> zips;
    U32 cpuAffinity = 0;

    inline static U32 uiType = 0;
    // Where the automatic Wine image search and the default root look; tests point them elsewhere.
    inline static std::function<BString()> appDirectory = [] { return KNativeSystem::getAppDirectory(); };
    inline static std::function<BString()> localDirectory = [] { return KNativeSystem::getLocalDirectory(); };

private:
    void findWineZip();
};

// Host paths named by the user on the command line (mounts, zips, a host program). The guest
// file system's own checks only see paths beneath its roots, which do not exist yet here.
bool hostPathExists(const BString& path);
bool hostPathIsFolder(const BString& path);

// Appends the entry unless the list already has one for its name; entries without "=" are ignored.
void addDefaultEnvValue(std::vector<BString>& list, const BString& entry);

#endif
