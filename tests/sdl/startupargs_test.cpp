/*
 * Checks how the emulator's command line is turned into settings and where the guest's own command
 * line begins, along with the helpers for default environment values and the window marker's path.
 * The fixture points the static directory hooks at a scratch folder; a test then hands its words
 * to parse, which adds the program name and runs the parser, and compares the fields or, through
 * strings, the lists. Hooks, user interface type and log file are static and outlive a single
 * StartUpArgs, so SetUp sets the hooks and the type anew for each test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kernel/ksystem.h"
#include "source/sdl/startupargs.h"
#include "source/sdl/zembrelmain.h"
#include "util/tempfolder.h"

namespace {

// A scratch folder standing in for the application and local directories, so the automatic
// Wine image search and the default root look nowhere else.
class StartUpArgsTest : public TempFolderTest {
protected:
    // The base class has to go first, since it provides dir. The hooks read dir when they are
    // called and end their paths in a slash, because names are appended directly: "/local/"
    // becomes "/local/root".
    void SetUp() override {
        TempFolderTest::SetUp();
        StartUpArgs::appDirectory = [this] { return BString::copy((dir + "/app/").c_str()); };
        StartUpArgs::localDirectory = [this] { return BString::copy((dir + "/local/").c_str()); };
        std::filesystem::create_directories(dir + "/app");
        std::filesystem::create_directories(dir + "/local");
        // Static, and changed by the -ui case, so it would otherwise carry over into the next
        // test.
        StartUpArgs::uiType = 0;
    }
    // Takes the words by value because it puts the program name in front of them. The argv
    // pointers refer to these strings, so they are collected after the insertion and hold until
    // the parser returns. There is no closing null pointer; the count alone marks the end.
    bool parse(StartUpArgs& args, std::vector<std::string> words) {
        words.insert(words.begin(), "zembrel");
        std::vector<const char*> argv;
        for (auto& w : words) {
            argv.push_back(w.c_str());
        }
        return args.parseStartupArgs((int)argv.size(), argv.data());
    }
    // Copies the list into standard strings, so that whole lists can be compared and a failed
    // check prints their text.
    static std::vector<std::string> strings(const std::vector<BString>& list) {
        std::vector<std::string> out;
        for (auto& s : list) {
            out.push_back(s.c_str());
        }
        return out;
    }
};

// Every option, each with the field it sets; the guest program after it shows the walk went on.
TEST_F(StartUpArgsTest, EveryOptionSetsItsField) {
    // A host folder that exists, which -mount needs for the parse to succeed.
    std::string folder = dir + "/app";
    struct Case {
        std::vector<std::string> words;
        std::function<bool(const StartUpArgs&)> check;
    };
    // Several rows fix how options act on each other. -uid also sets euid unless -euid is given,
    // before or after it. -scale 200 makes the screen 640 x 480, but a -resolution wins in either
    // order. Unusable values do not fail the parse: a vsync of -1 becomes 0, 24 bits become 32,
    // and a resolution written with a capital X leaves the width at 800. -dxvk takes "True", "yes"
    // and "1" as on, but not "on". The rows that return true check only that the walk goes on.
    const Case cases[] = {
        {{"-root", "/r"}, [](const StartUpArgs& a) { return a.root == "/r"; }},
        {{"-zip", "/a.zip", "-zip", "/b.zip"}, [](const StartUpArgs& a) { return a.zips.size() == 2 && a.zips[1] == "/b.zip"; }},
        {{"-title", "T"}, [](const StartUpArgs& a) { return a.title == "T"; }},
        {{"-nozip"}, [](const StartUpArgs& a) { return a.noZip; }},
        {{"-m", "5"}, [](const StartUpArgs& a) { return true; }},
        {{"-uid", "5"}, [](const StartUpArgs& a) { return a.uid == 5 && a.euid == 5; }},
        {{"-gid", "6"}, [](const StartUpArgs& a) { return a.gid == 6; }},
        {{"-euid", "7", "-uid", "5"}, [](const StartUpArgs& a) { return a.uid == 5 && a.euid == 7 && a.euidSet; }},
        {{"-uid", "5", "-euid", "7"}, [](const StartUpArgs& a) { return a.uid == 5 && a.euid == 7; }},
        {{"-egid", "8"}, [](const StartUpArgs& a) { return a.egid == 8; }},
        {{"-w", "/work"}, [](const StartUpArgs& a) { return a.workingDir == "/work" && a.workingDirSet; }},
        {{"-nosound"}, [](const StartUpArgs& a) { return !a.soundEnabled; }},
        {{"-novideo"}, [](const StartUpArgs& a) { return a.videoOption == 1; }},
        {{"-env", "A=1", "-env", "B=2"}, [](const StartUpArgs& a) { return a.envValues.size() == 2 && a.envValues[1] == "B=2"; }},
        {{"-fullscreen"}, [](const StartUpArgs& a) { return a.fullscreen == 1; }},
        {{"-fullscreenAspect"}, [](const StartUpArgs& a) { return a.fullscreen == 2; }},
        {{"-vsync", "2"}, [](const StartUpArgs& a) { return a.vsync == 2; }},
        {{"-vsync", "-1"}, [](const StartUpArgs& a) { return a.vsync == 0; }},
        {{"-scale", "200"}, [](const StartUpArgs& a) { return a.scaleX == 200 && a.scaleY == 200 && a.screenCx == 640 && a.screenCy == 480; }},
        {{"-resolution", "1024x768", "-scale", "200"}, [](const StartUpArgs& a) { return a.screenCx == 1024 && a.screenCy == 768; }},
        {{"-scale", "200", "-resolution", "1024x768"}, [](const StartUpArgs& a) { return a.screenCx == 1024 && a.resolutionSet; }},
        {{"-scale_quality", "1"}, [](const StartUpArgs& a) { return a.scaleQuality == "1"; }},
        {{"-resolution", "1024X768"}, [](const StartUpArgs& a) { return a.screenCx == 800 && !a.resolutionSet; }},
        {{"-bpp", "16"}, [](const StartUpArgs& a) { return a.bpp == 16; }},
        {{"-bpp", "24"}, [](const StartUpArgs& a) { return a.bpp == 32; }},
        {{"-noexecfiles", "/a:/b"}, [](const StartUpArgs& a) { return a.noExecFiles.size() == 2 && a.noExecFiles[1] == "/b"; }},
        {{"-p2"}, [](const StartUpArgs& a) { return a.pentiumLevel == 2; }},
        {{"-p3", "-p2"}, [](const StartUpArgs& a) { return a.pentiumLevel == 2; }},
        {{"-p3"}, [](const StartUpArgs& a) { return a.pentiumLevel == 3; }},
        {{"-glext", "x"}, [](const StartUpArgs& a) { return a.glExt == "x"; }},
        {{"-rel_mouse_sensitivity", "9"}, [](const StartUpArgs& a) { return a.relMouseSensitivity == 9; }},
        {{"-mount_drive", "/host", "d"}, [](const StartUpArgs& a) {
             // The host path comes first on the command line and the drive letter second; wine
             // marks the entry as a drive. The next row gives two letters, which drops the mount
             // but not the parse.
             return a.mounts.size() == 1 && a.mounts[0].wine && a.mounts[0].localPath == "d" && a.mounts[0].nativePath == "/host";
         }},
        {{"-mount_drive", "/host", "dd"}, [](const StartUpArgs& a) { return a.mounts.empty(); }},
        {{"-mount", folder, "/mnt/x"}, [](const StartUpArgs& a) {
             // The same order, with a guest path in place of the letter and wine left false. In
             // the next row the guest path is relative, so the mount is left out and the parse
             // still succeeds.
             return a.mounts.size() == 1 && !a.mounts[0].wine && a.mounts[0].localPath == "/mnt/x";
         }},
        {{"-mount", "/nowhere", "relative"}, [](const StartUpArgs& a) { return a.mounts.empty(); }},
        {{"-showStartupWindow"}, [](const StartUpArgs& a) { return true; }},
        {{"-ui", "opengl"}, [](const StartUpArgs& a) { return StartUpArgs::uiType == 1; }},
        {{"-dpiAware"}, [](const StartUpArgs& a) { return a.dpiAware; }},
        {{"-pollRate", "3"}, [](const StartUpArgs& a) { return a.pollRate == 3; }},
        {{"-opengl", "lib"}, [](const StartUpArgs& a) { return a.openglLib == "lib"; }},
        {{"-ttyPrepend"}, [](const StartUpArgs& a) { return a.ttyPrepend; }},
        {{"-cpuAffinity", "2"}, [](const StartUpArgs& a) { return a.cpuAffinity == 2; }},
        {{"-skipFrameFPS", "30"}, [](const StartUpArgs& a) { return a.skipFrameFPS == 30; }},
        {{"-ddrawOverride", "/g"}, [](const StartUpArgs& a) { return a.ddrawOverride == "/g"; }},
        {{"-disableHideCursor"}, [](const StartUpArgs& a) { return a.disableHideCursor; }},
        {{"-forceRelativeMouse"}, [](const StartUpArgs& a) { return a.forceRelativeMouse; }},
        {{"-cacheReads"}, [](const StartUpArgs& a) { return a.cacheReads; }},
        {{"-disableWasmJitForWrittenCode"}, [](const StartUpArgs& a) { return a.disableWasmJitForWrittenCode; }},
        {{"-disableLinearMemory"}, [](const StartUpArgs& a) { return a.disableLinearMemory; }},
        {{"-dxvk", "True"}, [](const StartUpArgs& a) { return a.dxvk; }},
        {{"-dxvk", "yes"}, [](const StartUpArgs& a) { return a.dxvk; }},
        {{"-dxvk", "1"}, [](const StartUpArgs& a) { return a.dxvk; }},
        {{"-dxvk", "0"}, [](const StartUpArgs& a) { return !a.dxvk; }},
        {{"-dxvk", "on"}, [](const StartUpArgs& a) { return !a.dxvk; }},
    };
    for (const Case& c : cases) {
        // A new object for each row, so no field is left over from the row before.
        StartUpArgs args;
        std::vector<std::string> words = c.words;
        // The two added words give options without a value the further argument they need to
        // count. The second looks like an option but stands after the program, so it must reach
        // the guest unread.
        words.push_back("/bin/prog");
        words.push_back("-root");
        ASSERT_TRUE(parse(args, words)) << words[0];
        EXPECT_TRUE(c.check(args)) << words[0] << " " << (words.size() > 2 ? words[1] : "");
        EXPECT_EQ(strings(args.guestArgs), (std::vector<std::string>{"/bin/prog", "-root"})) << words[0];
    }
}

// Parses the program name alone, so every value here is a default.
TEST_F(StartUpArgsTest, DefaultsAndTheDefaultRoot) {
    StartUpArgs args;
    ASSERT_TRUE(parse(args, {}));
    // Without -root the guest's root is the folder "root" in the local directory, here the scratch
    // one.
    EXPECT_EQ(args.root, BString::copy((dir + "/local/root").c_str()));
    EXPECT_EQ(args.workingDir, "/home/username");
    EXPECT_EQ(args.uid, 1u);
    EXPECT_EQ(args.gid, 1000u);
    // The effective ids follow the default user 1 and group 1000, as neither was given.
    EXPECT_EQ(args.euid, 1u);
    EXPECT_EQ(args.egid, 1000u);
    EXPECT_EQ(args.pentiumLevel, 4u);
    EXPECT_EQ(args.screenCx, 800u);
    EXPECT_EQ(args.screenCy, 600u);
    EXPECT_EQ(args.bpp, 32u);
    EXPECT_EQ(args.scaleX, 100u);
    EXPECT_EQ(args.scaleQuality, "0");
    EXPECT_TRUE(args.soundEnabled);
    EXPECT_EQ(args.videoOption, 0u);
    EXPECT_TRUE(args.guestArgs.empty());
}

// Options end at the first word that is not a complete, known option. That word and all after it
// go to the guest unchanged, even those that would be options further left, and the parse still
// succeeds.
TEST_F(StartUpArgsTest, TheFirstNonOptionBeginsTheGuestCommandLine) {
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> guest;
    } cases[] = {
        {{"-nozip"}, {"-nozip"}},                            // needs a further argument to count
        {{"-unknown", "-novideo"}, {"-unknown", "-novideo"}},
        {{"-novideo", "prog", "-novideo"}, {"prog", "-novideo"}},
        {{"-root"}, {"-root"}},                              // a value option without its value
        {{"-env"}, {"-env"}},
        {{"-mount", "/x"}, {"-mount", "/x"}},                // two values needed, one present
        {{"-NOVIDEO"}, {"-NOVIDEO"}},                        // names are case-sensitive
    };
    for (const Case& c : cases) {
        StartUpArgs args;
        ASSERT_TRUE(parse(args, c.words));
        EXPECT_EQ(strings(args.guestArgs), c.guest) << c.words[0];
    }
}

// The guest path is absolute and a program follows, so the missing host folder is what makes the
// parse fail.
TEST_F(StartUpArgsTest, MountOfAMissingHostPathFails) {
    StartUpArgs args;
    EXPECT_FALSE(parse(args, {"-mount", dir + "/missing", "/mnt/x", "prog"}));
}

// The log file is opened before the options proper are walked, so that the command line can go
// into it. This early pass has to stop where the guest's arguments begin, just as the main walk
// does.
TEST_F(StartUpArgsTest, LogPrePassOpensTheFirstLogAndNeverOneOfTheGuest) {
    std::string first = dir + "/first.log";
    std::string second = dir + "/second.log";
    std::string guests = dir + "/guest.log";
    StartUpArgs args;
    ASSERT_TRUE(parse(args, {"-log", first, "-log", second, "prog", "-log", guests}));
    // The field takes the last -log while the open file stays the first, so the two differ here.
    EXPECT_EQ(args.logPath, BString::copy(second.c_str()));
    EXPECT_TRUE(std::filesystem::exists(first));
    EXPECT_FALSE(std::filesystem::exists(second)) << "the first log stays the log file";
    EXPECT_FALSE(std::filesystem::exists(guests)) << "a guest argument must not create a host file";
    EXPECT_EQ(strings(args.guestArgs), (std::vector<std::string>{"prog", "-log", guests}));
    // The line may still be in the stream's buffer, and the test reads the file through a stream
    // of its own.
    KSystem::logFile.flush();
    std::ifstream in(first);
    std::string line;
    std::getline(in, line);
    // A search that may match only at position 0 checks how the line begins. Each word is quoted,
    // starting with the program name that parse put in front.
    EXPECT_EQ(line.rfind("Command line arguments: \"zembrel\" \"-log\"", 0), 0u) << line;
}

// The whole text has to match: digits, a small x, digits. A trailing space or a missing number
// makes it fail, while there is no lower limit on the size, as 1x2 shows.
TEST_F(StartUpArgsTest, ResolutionSyntax) {
    struct Case {
        const char* text;
        bool ok;
        U32 w, h;
    } cases[] = {
        {"1024x768", true, 1024, 768}, {"1024X768", false, 0, 0}, {"1024x768 ", false, 0, 0},
        {"x768", false, 0, 0},         {"1024", false, 0, 0},     {"1x2", true, 1, 2},
        {"", false, 0, 0},             {"1024x", false, 0, 0},
    };
    for (const Case& c : cases) {
        U32 w = 0, h = 0;
        EXPECT_EQ(StartUpArgs::parse_resolution(c.text, w, h), c.ok) << c.text;
        // What a failed call leaves in the two values is not checked.
        if (c.ok) {
            EXPECT_EQ(w, c.w);
            EXPECT_EQ(h, c.h);
        }
    }
}

TEST_F(StartUpArgsTest, AutomaticWineImageSearch) {
    // Empty files are enough, since the search goes by name; other.zip must be passed over because
    // it does not begin with "Wine".
    std::ofstream(dir + "/app/Wine-9.zip") << "";
    std::ofstream(dir + "/app/other.zip") << "";
    std::ofstream(dir + "/app/Wine-base.zip") << "";
    // The current directory is moved into the scratch folder, so that images lying where the test
    // was started cannot turn up in the result.
    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    StartUpArgs found;
    ASSERT_TRUE(parse(found, {"prog"}));
    StartUpArgs given;
    ASSERT_TRUE(parse(given, {"-zip", "/z.zip", "prog"}));
    StartUpArgs none;
    ASSERT_TRUE(parse(none, {"-nozip", "prog"}));
    // The directory belongs to the whole process, so it is put back before the results are
    // checked.
    ASSERT_EQ(chdir(cwd), 0);
    std::vector<std::string> zips = strings(found.zips);
    // A directory lists its files in no fixed order, so the names are sorted before the
    // comparison.
    std::sort(zips.begin(), zips.end());
    EXPECT_EQ(zips, (std::vector<std::string>{dir + "/app/Wine-9.zip", dir + "/app/Wine-base.zip"}));
    // A -zip on the command line or -nozip turns the search off, although the same two images
    // still lie in the folder.
    EXPECT_EQ(strings(given.zips), (std::vector<std::string>{"/z.zip"}));
    EXPECT_TRUE(none.zips.empty());
}

// Values are matched by the name before the equals sign. LANG is already there, so de_DE stays;
// LC_ALL is missing and goes to the end; a text without an equals sign is dropped.
TEST_F(StartUpArgsTest, DefaultEnvironmentValuesNeverReplaceGivenOnes) {
    std::vector<BString> list = {BString::copy("LANG=de_DE"), BString::copy("LANGUAGE=x")};
    addDefaultEnvValue(list, BString::copy("LANG=en_US.UTF-8"));
    addDefaultEnvValue(list, BString::copy("LC_ALL=en_US.UTF-8"));
    addDefaultEnvValue(list, BString::copy("NOEQUALS"));
    EXPECT_EQ(strings(list), (std::vector<std::string>{"LANG=de_DE", "LANGUAGE=x", "LC_ALL=en_US.UTF-8"}));
}

// The marker's name comes from outside and is joined to the local directory. A name that would
// lead elsewhere, by "../" or as an absolute path, gives an empty path, and so does an empty name.
TEST(ArgsTxt, TheWindowMarkerStaysInTheLocalDirectory) {
    BString local = BString::copy("/data/Zembrel/");
    EXPECT_EQ(windowMarkerPath(local, BString::copy("17000000000")), "/data/Zembrel/17000000000.txt");
    EXPECT_EQ(windowMarkerPath(local, BString::copy("../../home/user/.bashrc")), "");
    EXPECT_EQ(windowMarkerPath(local, BString::copy("/etc/passwd")), "");
    EXPECT_EQ(windowMarkerPath(local, BString()), "");
}

} // namespace
