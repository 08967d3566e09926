// The start-up options: one table drives both the "-log" pre-pass and the walk.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "kernel/ksystem.h"
#include "platform/linux/platform.h"
#include "source/sdl/startupargs.h"
#include "util/bfile.h"
#include "util/log.h"

namespace {

// needs: arguments that must follow for the name to match; takes: how many it consumes.
// Options whose values could be missing at the end are treated as needing them, so the walk
// never reads past the last argument.
struct StartUpOption {
    // Compared whole, dash and case included, so "-mount" does not match "-mount_drive".
    const char* name;
    // Too few arguments after the name make it no option at all; the walk then stops and the name
    // becomes the guest program. "-nozip" needs one argument but takes none, so it must not come
    // last.
    int needs;
    // Must not exceed needs, since apply reads this many values without checking again.
    int takes;
    // false ends the parse with failure
    bool (*apply)(StartUpArgs& args, const char** values);
};

// Text that is not a number gives 0, and a negative number wraps: "-1" becomes 4294967295.
U32 number(const char* text) {
    return (U32)atoi(text);
}

BString text(const char* value) {
    return BString::copy(value);
}

// The lambdas capture nothing, which lets them be stored as plain function pointers. When an
// option is repeated, the last single value wins, while lists such as zips, mounts and envValues
// grow.
const StartUpOption options[] = {
    {"-root", 1, 1, [](StartUpArgs& a, const char** v) { a.root = text(v[0]); return true; }},
    {"-zip", 1, 1, [](StartUpArgs& a, const char** v) { a.zips.push_back(text(v[0])); return true; }},
    {"-title", 1, 1, [](StartUpArgs& a, const char** v) { a.title = text(v[0]); return true; }},
    {"-nozip", 1, 0, [](StartUpArgs& a, const char**) { a.noZip = true; return true; }},
    {"-m", 1, 1, [](StartUpArgs&, const char**) { return true; }},
    {"-uid", 1, 1, [](StartUpArgs& a, const char** v) {
         a.uid = number(v[0]);
         // The effective id follows the real one until "-euid" is seen: "-uid 0" alone sets both
         // to 0, and "-euid 5" keeps 5 whether it comes before or after "-uid 0".
         if (!a.euidSet) {
             a.euid = a.uid;
         }
         return true;
     }},
    {"-gid", 1, 1, [](StartUpArgs& a, const char** v) { a.gid = number(v[0]); return true; }},
    {"-euid", 1, 1, [](StartUpArgs& a, const char** v) {
         a.euid = number(v[0]);
         a.euidSet = true;
         return true;
     }},
    {"-egid", 1, 1, [](StartUpArgs& a, const char** v) { a.egid = number(v[0]); return true; }},
    {"-w", 1, 1, [](StartUpArgs& a, const char** v) {
         a.workingDir = text(v[0]);
         // Tells apply to keep this folder even when it mounts a host program's folder as drive
         // t:.
         a.workingDirSet = true;
         return true;
     }},
    {"-nosound", 0, 0, [](StartUpArgs& a, const char**) { a.soundEnabled = false; return true; }},
    {"-novideo", 0, 0, [](StartUpArgs& a, const char**) { a.videoOption = VIDEO_NO_WINDOW; return true; }},
    {"-env", 1, 1, [](StartUpArgs& a, const char** v) { a.envValues.push_back(text(v[0])); return true; }},
    {"-fullscreen", 0, 0, [](StartUpArgs& a, const char**) { a.fullscreen = 1; return true; }},
    {"-fullscreenAspect", 0, 0, [](StartUpArgs& a, const char**) { a.fullscreen = 2; return true; }},
    {"-vsync", 1, 1, [](StartUpArgs& a, const char** v) {
         a.vsync = number(v[0]);
         // The value is unsigned, so negative input is caught here as well and falls back to 0.
         if (a.vsync > 2) {
             klog("-vsync must be 0, 1 or 2 (0=disabled, 1=enabled, 2=adaptive)");
             a.vsync = 0;
         }
         return true;
     }},
    {"-scale", 1, 1, [](StartUpArgs& a, const char** v) {
         a.scaleX = a.scaleY = number(v[0]);
         // Scaling lowers the default size to 640x480 but leaves an explicit one alone. The order
         // of the two options does not matter, as a later "-resolution" overwrites the size.
         // resolutionSet stays false, so fullscreen can still choose the desktop size.
         if (!a.resolutionSet) {
             a.screenCx = 640;
             a.screenCy = 480;
         }
         return true;
     }},
    {"-scale_quality", 1, 1, [](StartUpArgs& a, const char** v) { a.scaleQuality = text(v[0]); return true; }},
    {"-resolution", 1, 1, [](StartUpArgs& a, const char** v) { a.setResolution(v[0]); return true; }},
    {"-bpp", 1, 1, [](StartUpArgs& a, const char** v) {
         a.bpp = number(v[0]);
         if (a.bpp != 8 && a.bpp != 16 && a.bpp != 32) {
             klog("-bpp must be 8, 16 or 32");
             a.bpp = 32;
         }
         return true;
     }},
    {"-noexecfiles", 1, 1, [](StartUpArgs& a, const char** v) {
         std::vector<BString> parts;
         text(v[0]).split(':', parts);
         // Appended, so several "-noexecfiles" options add up; "a:b" contributes two paths.
         a.noExecFiles.insert(a.noExecFiles.end(), parts.begin(), parts.end());
         return true;
     }},
    {"-p2", 0, 0, [](StartUpArgs& a, const char**) { a.pentiumLevel = 2; return true; }},
    {"-p3", 0, 0, [](StartUpArgs& a, const char**) { a.pentiumLevel = 3; return true; }},
    {"-glext", 1, 1, [](StartUpArgs& a, const char** v) { a.glExt = text(v[0]); return true; }},
    {"-rel_mouse_sensitivity", 1, 1, [](StartUpArgs& a, const char** v) {
         a.relMouseSensitivity = number(v[0]);
         return true;
     }},
    {"-mount_drive", 2, 2, [](StartUpArgs& a, const char** v) {
         // The host folder comes first on the command line, but MountInfo begins with the guest
         // side, hence the swapped indices. A drive name that is not one character only logs the
         // usage, and parsing goes on.
         if (strlen(v[1]) == 1) {
             a.mounts.push_back(MountInfo{text(v[1]), text(v[0]), true});
         } else {
             klog("-mount_drive expects 2 parameters: <host directory to mount> <drive letter to use for wine>");
             klog("  example: -mount_drive \"c:\\my games\" d");
         }
         return true;
     }},
    {"-mount", 2, 2, [](StartUpArgs& a, const char** v) {
         // A guest path that is not absolute logs the usage and is skipped, whereas a missing host
         // path ends the whole parse with failure.
         if (v[1][0] != '/') {
             klog("-mount expects 2 parameters: <host directory to mount or zip file> <full path on root file>\n");
             klog("example: -mount \"c:\\my games\" \"/home/username/my games\"");
             klog("example: -mount_zip \"c:\\my games\\mygame.zip\" /mnt/game");
             return true;
         }
         if (!hostPathExists(text(v[0]))) {
             klog_fmt("mount directory/file does not exist: %s", v[0]);
             return false;
         }
         a.mounts.push_back(MountInfo{text(v[1]), text(v[0]), false});
         return true;
     }},
    {"-showStartupWindow", 0, 0, [](StartUpArgs&, const char**) { return true; }},
    {"-ui", 1, 1, [](StartUpArgs&, const char** v) {
         // Other values leave uiType as it is. The field is static, so the choice applies to every
         // StartUpArgs object.
         if (!strcmp(v[0], "opengl")) {
             StartUpArgs::uiType = 1;
         }
         return true;
     }},
    {"-dpiAware", 0, 0, [](StartUpArgs& a, const char**) { a.dpiAware = true; return true; }},
    {"-pollRate", 1, 1, [](StartUpArgs& a, const char** v) { a.pollRate = number(v[0]); return true; }},
    {"-opengl", 1, 1, [](StartUpArgs& a, const char** v) { a.openglLib = text(v[0]); return true; }},
    {"-ttyPrepend", 0, 0, [](StartUpArgs& a, const char**) { a.ttyPrepend = true; return true; }},
    {"-cpuAffinity", 1, 1, [](StartUpArgs& a, const char** v) { a.cpuAffinity = number(v[0]); return true; }},
    {"-skipFrameFPS", 1, 1, [](StartUpArgs& a, const char** v) { a.skipFrameFPS = number(v[0]); return true; }},
    {"-log", 1, 1, [](StartUpArgs& a, const char** v) { a.logPath = text(v[0]); return true; }},
    {"-ddrawOverride", 1, 1, [](StartUpArgs& a, const char** v) { a.ddrawOverride = text(v[0]); return true; }},
    {"-disableHideCursor", 0, 0, [](StartUpArgs& a, const char**) { a.disableHideCursor = true; return true; }},
    {"-forceRelativeMouse", 0, 0, [](StartUpArgs& a, const char**) { a.forceRelativeMouse = true; return true; }},
    {"-cacheReads", 0, 0, [](StartUpArgs& a, const char**) { a.cacheReads = true; return true; }},
    {"-disableWasmJitForWrittenCode", 0, 0, [](StartUpArgs& a, const char**) {
         a.disableWasmJitForWrittenCode = true;
         return true;
     }},
    {"-disableLinearMemory", 0, 0, [](StartUpArgs& a, const char**) { a.disableLinearMemory = true; return true; }},
    {"-dxvk", 1, 1, [](StartUpArgs& a, const char** v) {
         char c = v[0][0];
         // Words are judged by their first letter, so "true" and "Yes" switch it on. The digit
         // must be the whole text: "1" counts, "10" does not. An empty value means off.
         a.dxvk = c == 't' || c == 'T' || c == 'y' || c == 'Y' || !strcmp(v[0], "1");
         return true;
     }},
};
// Adding or removing an entry means changing this number too; a line lost by accident stops the
// build.
static_assert(sizeof(options) / sizeof(options[0]) == 43);

// The option that argument i starts, or null when it is no option.
const StartUpOption* matchOption(int i, int argc, const char** argv) {
    for (const StartUpOption& option : options) {
        // For "-mount /a" alone, i is 1 and argc is 3: 1 + 2 is not below 3, so there is no match
        // and no value is read past the end.
        if (!strcmp(argv[i], option.name) && i + option.needs < argc) {
            return &option;
        }
    }
    return nullptr;
}

// Walks the options before the guest command line, handing each with its values to visit.
// Returns the index of the first argument after them, or -1 when visit answered false.
template <typename Visit> int walkOptions(int argc, const char** argv, Visit&& visit) {
    // Index 0 is the program's own name. The first argument that matches no option ends the walk,
    // even if it starts with a dash.
    int i = 1;
    while (i < argc) {
        const StartUpOption* option = matchOption(i, argc, argv);
        if (!option) {
            break;
        }
        if (!visit(*option, argv + i + 1)) {
            return -1;
        }
        // Steps over the name and its values: in "-uid 0 /bin/ls" i goes from 1 to 3, where the
        // guest command starts. If there are only options, the result is argc.
        i += 1 + option->takes;
    }
    return i;
}

} // namespace

StartUpArgs::StartUpArgs() : workingDir(BString::copy("/home/username")), scaleQuality(BString::copy("0")) {
}

// The same walk runs twice: first just to open the log, so that the command line and the
// complaints of the options land in it, then to apply the options.
bool StartUpArgs::parseStartupArgs(int argc, const char** argv) {
    // Only "-log" options before the guest command line open a log file: a guest argument
    // "-log X" must never truncate a host file.
    walkOptions(argc, argv, [this](const StartUpOption& option, const char** values) {
        if (!strcmp(option.name, "-log")) {
            logPath = BString::copy(values[0]);
            KSystem::logFile.createNew(logPath);
        }
        return true;
    });
    klog_nonewline("Command line arguments:");
    for (int i = 0; i < argc; i++) {
        klog_nonewline_fmt(" \"%s\"", argv[i]);
    }
    klog("");
    int i = walkOptions(argc, argv,
                        [this](const StartUpOption& option, const char** values) { return option.apply(*this, values); });
    if (i < 0) {
        return false;
    }
    // Everything from here on belongs to the guest and is copied unchanged, including arguments
    // that look like options.
    for (; i < argc; i++) {
        guestArgs.push_back(BString::copy(argv[i]));
    }
    // Has to follow the walk, because "-zip" and "-nozip" decide whether a search takes place.
    findWineZip();
    if (root.isEmpty()) {
        // Joined without a separator, so localDirectory must return a path that ends in one.
        root = localDirectory() + "root";
    }
    return true;
}

// Looks in the current directory first and takes its first match. Only if that yields nothing does
// it search the application directory, from which it adds every match.
void StartUpArgs::findWineZip() {
    char cwdBuffer[1024];
    // Null when the path does not fit the buffer or cannot be read; the current directory is then
    // left out of the search.
    const char* cwd = getcwd(cwdBuffer, sizeof(cwdBuffer));
    const char* separator = cwd && strchr(cwd, '\\') ? "\\" : "/";
    BString app = appDirectory();
    if (app.isEmpty()) {
        return;
    }
    // Drops the closing separator, since one is put back when the file name is joined: "/opt/app/"
    // becomes "/opt/app".
    app = app.substr(0, app.length() - 1);
    if (!zips.empty() || noZip) {
        return;
    }
    auto isWineZip = [](const BString& name) { return name.contains("Wine") && name.contains(".zip"); };
    if (cwd) {
        std::vector<Platform::ListNodeResult> entries;
        Platform::listNodes(BString::copy(cwd), entries);
        for (auto& entry : entries) {
            if (isWineZip(entry.name)) {
                zips.push_back(BString::copy(cwd) + separator + entry.name);
                break;
            }
        }
    }
    if (zips.empty()) {
        std::vector<Platform::ListNodeResult> entries;
        Platform::listNodes(app, entries);
        for (auto& entry : entries) {
            if (isWineZip(entry.name)) {
                zips.push_back(app + separator + entry.name);
            }
        }
    }
}

// Accepts just digits, a small "x" and digits. width and height are written only on success, so a
// caller's values survive bad text.
bool StartUpArgs::parse_resolution(const char* value, U32& width, U32& height) {
    // strtoul would skip leading blanks and accept a sign, so the first character is checked here;
    // the height gets the same test below.
    if (!value[0] || !isdigit((unsigned char)value[0])) {
        return false;
    }
    char* end = nullptr;
    unsigned long w = strtoul(value, &end, 10);
    // For "800x600" the conversion stops at the "x" with w at 800. Plain "800" stops at the
    // terminator and is refused.
    if (*end != 'x') {
        return false;
    }
    const char* rest = end + 1;
    if (!isdigit((unsigned char)rest[0])) {
        return false;
    }
    unsigned long h = strtoul(rest, &end, 10);
    // Refuses trailing text, as in "800x600x32".
    if (*end) {
        return false;
    }
    width = (U32)w;
    height = (U32)h;
    return true;
}

// Bad text changes nothing. The "-resolution" option ignores the result, so the start goes on with
// the size it had.
bool StartUpArgs::setResolution(const char* value) {
    U32 w, h;
    if (!parse_resolution(value, w, h)) {
        return false;
    }
    screenCx = w;
    screenCy = h;
    resolutionSet = true;
    return true;
}

// Treats each line of cmd.txt as one argument, with the program name standing in as argv[0], and
// passes them to parseStartupArgs. Without the file it returns true before any parsing, so no Wine
// zip is searched for and root stays as it was.
bool StartUpArgs::loadDefaultResource(const char* program) {
    // Kept for the rest of the process: the parsed record may point into it.
    static std::vector<BString> lines;
    static std::vector<BString> resolved;
    static std::vector<const char*> argv;
    BString path = Platform::getResourceFilePath(BString::copy("cmd.txt"));
    lines.clear();
    lines.push_back(BString::copy(program));
    if (path.isEmpty() || !readLinesFromFile(path, lines)) {
        return true;
    }
    argv.clear();
    // Sized up front because argv will hold pointers into its strings; growing the vector later
    // could leave them dangling. For the same reason lines must not change after argv is filled.
    resolved.assign(lines.size(), BString());
    for (size_t i = 0; i < lines.size(); i++) {
        argv.push_back(lines[i].c_str());
    }
    for (size_t i = 0; i + 1 < lines.size(); i++) {
        // A zip that is not found under its given name is looked for among the resources. If it is
        // there, only the argv entry is redirected, and i++ steps over the value.
        if (lines[i] == "-zip" && !hostPathExists(lines[i + 1])) {
            BString found = Platform::getResourceFilePath(lines[i + 1]);
            if (!found.isEmpty() && hostPathExists(found)) {
                resolved[i + 1] = found;
                argv[i + 1] = resolved[i + 1].c_str();
                i++;
            }
        }
    }
    return parseStartupArgs((int)argv.size(), argv.data());
}

bool hostPathExists(const BString& path) {
    // Tests existence, not whether the file can be read; a relative path counts from the host's
    // current directory.
    return access(path.c_str(), F_OK) == 0;
}

bool hostPathIsFolder(const BString& path) {
    struct stat st;
    // stat follows links, so a link to a folder counts as a folder, while a missing path gives
    // false.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void addDefaultEnvValue(std::vector<BString>& list, const BString& entry) {
    int pos = entry.indexOf("=");
    if (pos < 0) {
        return;
    }
    // Keeps the "=" in the prefix so that only the whole name matches: "LANG=" is not taken as
    // present because of "LANGUAGE=en".
    BString prefix = entry.substr(0, pos + 1);
    for (const BString& item : list) {
        if (item.startsWith(prefix)) {
            return;
        }
    }
    list.push_back(entry);
}
