// The engine path end to end, as it runs for users: voxtane-say and a driver of the provider with
// the real engine start (the emulator, Debian's Wine from the cached guest image, the Windows
// stand-in engine host "vorl.exe" and its engine library "zk4.dll" from the bundle, the two
// named pipes through drive D:).

#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/cachedimage/cachedimage.h"
#include "support/hostcommand/hostcommand.h"

namespace {

namespace fs = std::filesystem;

const CachedImage& guestImage() {
    static const CachedImage image = queryCachedImage("make-guest-image");
    return image;
}

const fs::path windowsEngine = fs::path(ZEMBREL_BINARY_DIR) / "tests/VoxtaneSpeechProvider/engine-host/windows/voxtane";

std::string readText(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// The stand-in's samples at volume 100, recovered from the float audio: sample i of utterance u
// is u * 1000 + i.
std::vector<long> engineSamples(const fs::path& wave) {
    std::vector<long> samples;
    SF_INFO info{};
    SNDFILE* file = sf_open(wave.c_str(), SFM_READ, &info);
    if (!file) {
        return samples;
    }
    std::vector<float> audio(static_cast<size_t>(info.frames));
    sf_readf_float(file, audio.data(), info.frames);
    sf_close(file);
    for (float sample : audio) {
        if (sample != 0.0f) {
            samples.push_back(std::lround(sample * 32768.0 / 1.35));
        }
    }
    return samples;
}

std::vector<long> numbered(long first, long count) {
    std::vector<long> run;
    for (long i = 0; i < count; i++) {
        run.push_back(first + i);
    }
    return run;
}

// Each case in a world of its own: the bundle (the cached image, the Windows stand-in with the
// case's scenarios), caches, temporary folder, settings, registry. The test process is the
// subreaper of whatever the programs leave behind, so that nothing left running goes unseen.
class EnginePath : public testing::Test {
protected:
    static void SetUpTestSuite() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

    void SetUp() override {
        if (!guestImage().missing.empty()) {
            GTEST_SKIP() << guestImage().missing;
        }
        if (!fs::exists(windowsEngine / "vorl.exe") || !fs::exists(windowsEngine / "zk4.dll")) {
            GTEST_SKIP() << "the Windows stand-in engine host is not built (no i686 MinGW compiler)";
        }
        std::string pattern = (fs::temp_directory_path() / "voxtane-engine-path-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        fs::create_directories(root / "bundle" / "engine" / "voxtane");
        fs::create_directories(root / "tmp");
        fs::create_directories(root / "runtime");
        fs::create_symlink(guestImage().zip, root / "bundle" / "zembrel.zip");
        for (const char* name : {"vorl.exe", "zk4.dll"}) {
            fs::copy_file(windowsEngine / name, root / "bundle" / "engine" / "voxtane" / name);
        }
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    void useScenarios(const std::string& lines) {
        std::ofstream(root / "bundle" / "engine" / "voxtane" / "scenarios.txt") << lines;
    }

    // Runs a program of the build with the case's world; its standard error goes to stderr.txt. The
    // session has its runtime folder as a desktop session does: the fallback's sound library
    // keeps its own folder there, which is no temporary of the run.
    HostCommandRun run(const std::string& program, const std::string& arguments) {
        HostCommandRun result = runHostCommand(
            "exec env -u VOXTANE_ENGINE_HOST HOME='" + root.string() + "' TMPDIR='" + (root / "tmp").string() + "'" +
            " XDG_RUNTIME_DIR='" + (root / "runtime").string() + "'" +
            " VOXTANE_CACHES_DIR='" + (root / "caches").string() + "'" + " VOXTANE_BUNDLE_DIR='" +
            (root / "bundle").string() + "'" + " VOXTANE_APP_GROUP_DIR='" + (root / "group").string() + "'" +
            " VOXTANE_NOTIFY_DIR='" + (root / "notify").string() + "'" + " VOXTANE_SPEECH_PROVIDERS_DIR='" +
            (root / "providers").string() + "' '" + program + "' " + arguments + " 2>'" +
            (root / "stderr.txt").string() + "'");
        return result;
    }
    HostCommandRun say(const std::string& text) {
        return run(VOXTANE_SAY_PATH, "-o '" + (root / "out.wav").string() + "' '" + text + "'");
    }
    HostCommandRun drive(const std::string& steps) { return run(VOXTANE_ENGINE_PATH_DRIVER, steps); }

    std::string errors() const { return readText(root / "stderr.txt"); }
    fs::path tree() const { return root / "caches" / "VoxtaneRuntime-3"; }

    // After a program ended: nothing of it runs on, and it left no folder of its run.
    void expectNothingLeft() {
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a process of the run is still there";
        EXPECT_EQ(errno, ECHILD);
        std::vector<std::string> left;
        for (const fs::path& folder : {tree(), tree() / "engine"}) {
            std::error_code none;  // a run that never started the engine made no tree
            for (const auto& entry : fs::directory_iterator(folder, none)) {
                std::string name = entry.path().filename().string();
                if (name.rfind("process-", 0) == 0 || name.rfind("ipc-", 0) == 0) {
                    left.push_back(entry.path().string());
                }
            }
        }
        EXPECT_TRUE(left.empty()) << left.front();
        EXPECT_TRUE(fs::is_empty(root / "tmp")) << "a temporary file or folder stayed";
    }

    // How many times the engine host read an initialize request: one per engine start.
    int engineStarts() const {
        std::ifstream transcript(tree() / "engine" / "logs" / "transcript.txt");
        int starts = 0;
        for (std::string line; std::getline(transcript, line);) {
            // Length, type 1, a request id, command 1 (little-endian).
            starts += line.size() >= 22 && line.substr(8, 2) == "01" && line.substr(18, 4) == "0100";
        }
        return starts;
    }

    fs::path root;
};

TEST_F(EnginePath, VoxtaneSaySpeaksTheEnginesAudioAndLeavesNothingBehind) {
    HostCommandRun result = say("Hello world");
    ASSERT_EQ(result.status, 0) << errors();
    EXPECT_EQ(errors(), "voxtane-say: spoken by the Voxtane engine\n");
    EXPECT_EQ(engineSamples(root / "out.wav"), numbered(1000, 300));
    EXPECT_EQ(engineStarts(), 1);
    expectNothingLeft();
    // The emulator's own output went into the run's log, which the tree keeps.
    std::string log = readText(tree() / "zembrel-ios.log");
    EXPECT_NE(log.find("Launching \"/bin/wine\" \"d:\\voxtane\\vorl.exe\""), std::string::npos) << log;
    EXPECT_NE(log.find("Embedded Zembrel returned 0"), std::string::npos) << log;
}

TEST_F(EnginePath, ASecondRequestReusesTheRunningEngine) {
    HostCommandRun result = drive("speak:One speak:Two");
    ASSERT_EQ(result.status, 0) << errors();
    EXPECT_EQ(result.output, "speak One: engine engine samples 1000-1299\nspeak Two: engine engine samples 2000-2299\n");
    EXPECT_EQ(engineStarts(), 1);
    expectNothingLeft();
}

TEST_F(EnginePath, CancelThenSpeakGivesOnlyTheSecondUtterance) {
    // The first utterance streams until the cancel comes; its tail arrives late, inside the next.
    useScenarios("audio:until-cancel\n");
    HostCommandRun result = drive("cancel-mid:First speak:Second");
    ASSERT_EQ(result.status, 0) << errors();
    std::istringstream lines(result.output);
    std::string first;
    std::string second;
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_EQ(first, "cancel-mid First: none engine samples 1000-1049");
    EXPECT_EQ(second, "speak Second: engine engine samples 2000-2299");
    expectNothingLeft();
}

TEST_F(EnginePath, AnEngineThatDiesIsNoticedAndTheFallbackSpeaks) {
    // The engine host takes the text and ends before the speak; the emulator ends with it.
    useScenarios("exit:2\n");
    HostCommandRun result = say("Hello world");
    ASSERT_EQ(result.status, 0) << errors();
    EXPECT_EQ(errors().rfind("voxtane-say: spoken by the fallback voice", 0), 0u) << errors();
    std::vector<long> samples = engineSamples(root / "out.wav");
    EXPECT_GT(samples.size(), 1000u);
    EXPECT_NE(std::vector<long>(samples.begin(), samples.begin() + 300), numbered(1000, 300));
    expectNothingLeft();
}

// The build's bundle step (cmake/AssembleBundle.cmake), as the README's main command runs it:
// with the engine files the bundle holds them and the cached image, and voxtane-say speaks
// through the engine; without them it holds neither, and voxtane-say says why the system voice
// speaks.
class BundleFromTheBuild : public EnginePath {
protected:
    HostCommandRun assemble(const fs::path& engineFolder) {
        return runHostCommand("cmake -DSOURCE='" ZEMBREL_SOURCE_DIR "' -DBUNDLE='" + (root / "built").string() +
                              "' -DENGINE_DIR='" + engineFolder.string() + "' -DIMPORT_ROOT=unused -P '" +
                              ZEMBREL_SOURCE_DIR "/cmake/AssembleBundle.cmake' 2>&1");
    }
    HostCommandRun sayWithBuiltBundle() {
        fs::remove_all(root / "bundle");
        fs::rename(root / "built", root / "bundle");
        return say("Hello world");
    }
};

TEST_F(BundleFromTheBuild, WithTheEngineFilesVoxtaneSaySpeaksThroughTheEngine) {
    HostCommandRun built = assemble(windowsEngine.parent_path());
    ASSERT_EQ(built.status, 0) << built.output;
    EXPECT_EQ(fs::read_symlink(root / "built" / "zembrel.zip"), fs::path(guestImage().zip));
    EXPECT_TRUE(fs::exists(root / "built" / "engine" / "voxtane" / "vorl.exe"));
    HostCommandRun result = sayWithBuiltBundle();
    ASSERT_EQ(result.status, 0) << errors();
    EXPECT_EQ(errors(), "voxtane-say: spoken by the Voxtane engine\n");
    EXPECT_EQ(engineSamples(root / "out.wav"), numbered(1000, 300));
}

TEST_F(BundleFromTheBuild, WithoutThemItSaysSoAndTheSystemVoiceSpeaks) {
    HostCommandRun built = assemble(root / "no-engine");
    ASSERT_EQ(built.status, 0) << built.output;
    EXPECT_NE(built.output.find("no engine files in"), std::string::npos) << built.output;
    EXPECT_FALSE(fs::exists(root / "built" / "zembrel.zip"));
    HostCommandRun result = sayWithBuiltBundle();
    ASSERT_EQ(result.status, 0) << errors();
    EXPECT_EQ(errors().rfind("voxtane-say: spoken by the fallback voice", 0), 0u) << errors();
    EXPECT_NE(errors().find("because the engine failed: The bundled Voxtane runtime is incomplete"), std::string::npos)
        << errors();
    expectNothingLeft();
}

}  // namespace
