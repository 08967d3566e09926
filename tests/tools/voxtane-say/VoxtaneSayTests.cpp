#include "VoxtaneSpeechProvider/AudioUnit/CustomSpeechSynthesizerExampleAudioUnit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// posix_spawn takes the child's environment as an argument, so start() hands on this process's
// own.
extern char** environ;

namespace voxtane {
namespace {

namespace fs = std::filesystem;

struct Wave {
    int sampleRate = 0;
    int channels = 0;
    std::vector<float> samples;
};

// A file that cannot be opened gives the default Wave, whose sample rate of 0 makes expectSpeech
// fail.
Wave readWave(const fs::path& path)
{
    Wave wave;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        return wave;
    wave.sampleRate = info.samplerate;
    wave.channels = info.channels;
    // A frame holds one sample for each channel, interleaved, so the buffer needs frames times
    // channels floats.
    wave.samples.resize(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, wave.samples.data(), info.frames);
    sf_close(file);
    return wave;
}

// An empty recording counts as silence, which also avoids dividing by zero.
double rms(const std::vector<float>& samples)
{
    double sum = 0;
    for (float s : samples)
        sum += static_cast<double>(s) * s;
    return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// A missing file reads as an empty string, so a search for text in a log fails cleanly when the
// log was never written.
std::string readText(const fs::path& path)
{
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// Creates missing parent folders and replaces whatever the file held before.
void writeFile(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << content;
}

// One run of voxtane-say in a world of its own: scratch caches, settings, registry and bundle.
class VoxtaneSay : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so the string must be writable and holds the real
        // path afterwards.
        std::string pattern = (fs::temp_directory_path() / "voxtane-say-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        // Only an empty bundle folder is made, which is the case of an incomplete runtime until
        // installBundle fills it.
        fs::create_directories(root / "bundle");
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // A bundle with the runtime's files, so that the engine start gets past its bundle check.
    void installBundle()
    {
        // The contents are mere placeholder words; none of these files can be run.
        writeFile(root / "bundle" / "zembrel.zip", "zip");
        writeFile(root / "bundle" / "engine" / "voxtane" / "zk4.dll", "engine");
        writeFile(root / "bundle" / "engine" / "voxtane" / "vorl.exe", "host");
    }
    void useStandInEngine(const std::string& scenario = "")
    {
        installBundle();
        // The assignments are appended, so a scenario stays in force for later runs. A test that
        // wants another engine setting clears environment first.
        environment += " VOXTANE_ENGINE_HOST='" + std::string(VOXTANE_ENGINE_HOST_PATH) + "'";
        if (!scenario.empty())
            environment += " VOXTANE_ENGINE_HOST_ARGS='--scenario " + scenario + "'";
    }

    // The shell command that runs voxtane-say with the arguments (already quoted for the shell),
    // its standard error going to stderr.txt.
    std::string commandLine(const std::string& arguments) const
    {
        // exec replaces the shell, and env then replaces itself with the program, so the process
        // id that start() returns is that of voxtane-say. The two -u options drop engine settings
        // inherited from the caller before the test's own are added.
        return "exec env -u VOXTANE_ENGINE_HOST -u VOXTANE_ENGINE_HOST_ARGS"
               " HOME='" + root.string() + "'"
               " VOXTANE_CACHES_DIR='" + (root / "caches").string() + "'"
               " VOXTANE_BUNDLE_DIR='" + (root / "bundle").string() + "'"
               " VOXTANE_APP_GROUP_DIR='" + (root / "group").string() + "'"
               " VOXTANE_NOTIFY_DIR='" + (root / "notify").string() + "'"
               " VOXTANE_SPEECH_PROVIDERS_DIR='" + (root / "providers").string() + "'" +
               environment + " '" VOXTANE_SAY_PATH "' " + arguments + " 2>'" + (root / "stderr.txt").string() + "'";
    }

    // Runs voxtane-say with the arguments; returns its status.
    int run(const std::string& arguments)
    {
        // The steady clock is unaffected by changes of the system time, so the measured duration
        // can be compared with a limit.
        auto started = std::chrono::steady_clock::now();
        int status = std::system(commandLine(arguments).c_str());
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // A run that was ended by a signal has no exit status and gives -1, which matches no
        // expected value.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Starts voxtane-say with these descriptors as its standard input and output.
    pid_t start(const std::string& arguments, int input, int output) const
    {
        // argv points into this string, so it has to live until the spawn call has returned.
        const std::string command = commandLine(arguments);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
        const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
        pid_t pid = -1;
        if (posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    // Starts voxtane-say with no input and its standard output into a pipe, whose read end it
    // gives back.
    pid_t startIntoPipe(const std::string& arguments, int& readEnd) const
    {
        int pipe[2];
        if (::pipe(pipe) != 0)
            return -1;
        // An empty standard input keeps the program from waiting for someone to type.
        const int input = ::open("/dev/null", O_RDONLY);
        // The parent's copy of the write end is closed right after the start, because the reader
        // would never see the end of the data while it stayed open. The caller closes readEnd and
        // waits for the process.
        const pid_t pid = start(arguments, input, pipe[1]);
        ::close(input);
        ::close(pipe[1]);
        readEnd = pipe[0];
        return pid;
    }

    // Already quoted for the shell, so it can follow -o or a redirection sign directly.
    std::string output() const { return "'" + (root / "out.wav").string() + "'"; }
    Wave wave() const { return readWave(root / "out.wav"); }
    std::string log() const { return readText(root / "caches" / "voxtane-provider.log"); }
    std::string errors() const { return readText(root / "stderr.txt"); }
    // Runs voxtane-say on these bytes as its standard input.
    int runWithInput(const std::string& input, const std::string& arguments)
    {
        // The input goes through a file, which lets it hold bytes and line breaks that would be
        // awkward to quote.
        writeFile(root / "input.txt", input);
        return run(arguments + " <'" + (root / "input.txt").string() + "'");
    }

    // The text of the last queueText request the stand-in engine read, as UTF-8.
    std::string engineText() const
    {
        // The transcript has one request per line, written as hexadecimal digits. The result is
        // empty when the file is missing or holds no matching request.
        std::ifstream transcript(root / "caches" / "VoxtaneRuntime-3" / "engine" / "logs" / "transcript.txt");
        std::string text;
        for (std::string line; std::getline(transcript, line);) {
            std::vector<std::uint8_t> frame;
            // Two digits make a byte: "1F" becomes 31. An odd digit at the end is ignored.
            for (std::size_t i = 0; i + 1 < line.size(); i += 2)
                frame.push_back(static_cast<std::uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
            // Reads four bytes as a little-endian number without checking the range; the minimum
            // frame size of 19 covers the highest use, word(15), which ends at byte 18.
            auto word = [&](std::size_t at) {
                return std::uint32_t(frame[at]) | std::uint32_t(frame[at + 1]) << 8 | std::uint32_t(frame[at + 2]) << 16
                       | std::uint32_t(frame[at + 3]) << 24;
            };
            // Length, type, id, command, then the parameter and text byte counts.
            if (frame.size() < 19 || (frame[9] | frame[10] << 8) != 2)
                continue;
            // The parameter records follow the 19 header bytes and the text follows them: with 12
            // bytes of records and 4 of text, the two UTF-16 units start at 31 and 33.
            const std::size_t records = word(11), bytes = word(15);
            std::u16string units;
            // The second bound stops at the frame's real end if the stated counts reach beyond it.
            for (std::size_t at = 19 + records; at + 1 < 19 + records + bytes && at + 1 < frame.size(); at += 2)
                units.push_back(static_cast<char16_t>(frame[at] | frame[at + 1] << 8));
            // Each match replaces the one before, so the last request wins.
            text.clear();
            icu::UnicodeString(units.data(), static_cast<int32_t>(units.size())).toUTF8String(text);
        }
        return text;
    }

    // A run leaves no process or pipe folder of its own in the working tree.
    void expectNoRunFolders() const
    {
        const fs::path tree = root / "caches" / "VoxtaneRuntime-3";
        std::error_code ignored;
        // A folder that does not exist yields an empty iteration through the error code, and so
        // counts as having nothing left over.
        for (const fs::path& folder : {tree, tree / "engine"})
            for (const auto& entry : fs::directory_iterator(folder, ignored)) {
                const std::string name = entry.path().filename().string();
                EXPECT_FALSE(name.starts_with("process-") || name.starts_with("ipc-")) << entry.path();
            }
    }
    fs::path hostLogs() const { return root / "caches" / "VoxtaneRuntime-3" / "engine" / "logs"; }

    fs::path root;
    // Further assignments placed before the program's path in commandLine; each begins with a
    // blank.
    std::string environment;
    // How long the last run() took.
    double seconds = 0;
};

// The stand-in's first utterance: samples 1000 + i, i < 300, at the given volume.
std::vector<float> engineUtterance(std::int64_t volume)
{
    std::vector<std::int16_t> samples(300);
    for (int i = 0; i < 300; ++i)
        samples[static_cast<size_t>(i)] = static_cast<std::int16_t>(1000 + i);
    // The expected samples go through the provider's own conversion, so tests can demand exactly
    // equal floats instead of a tolerance.
    return CustomSpeechSynthesizerExampleAudioUnit::engineAudio(samples, volume);
}

void expectSpeech(const Wave& wave)
{
    EXPECT_EQ(wave.sampleRate, 22050);
    EXPECT_EQ(wave.channels, 1);
    // "Hello world" takes between half a second and three seconds.
    EXPECT_GT(wave.samples.size(), 22050u / 2);
    EXPECT_LT(wave.samples.size(), 22050u * 3);
    // The level rules out a file of the right length that holds only silence.
    EXPECT_GT(rms(wave.samples), 0.02);
}

TEST_F(VoxtaneSay, WithoutAnEngineTheFallbackVoiceSpeaks)
{
    // The bundle folder is still empty, so the engine fails at the bundle check and the program
    // must nevertheless succeed.
    ASSERT_EQ(run("-o " + output() + " 'Hello world'"), 0) << readText(root / "stderr.txt");
    expectSpeech(wave());
    EXPECT_NE(log().find("Embedded runtime failed: The bundled Voxtane runtime is incomplete"), std::string::npos);
    EXPECT_NE(log().find("Selected fallback voice produced audio"), std::string::npos);
}

TEST_F(VoxtaneSay, TheRealStartPathFailsAndTheFallbackSpeaks)
{
    // The bundle is complete, so the start runs the emulator, which cannot run the engine host.
    installBundle();
    ASSERT_EQ(run("-o " + output() + " 'Hello world'"), 0) << readText(root / "stderr.txt");
    expectSpeech(wave());
    // The emulator ends at once: that is what the log says, not a time-out.
    EXPECT_NE(log().find("Embedded runtime failed: The Voxtane host ended before it answered command 1 (the "
                         "emulator returned 0)\n"),
              std::string::npos)
        << log();
    EXPECT_NE(log().find("Selected fallback voice produced audio"), std::string::npos);
    // A start that ended in a time-out would take longer; this bound confirms the message above.
    EXPECT_LT(seconds, 60.0);
    expectNoRunFolders();
    EXPECT_NE(readText(root / "caches" / "VoxtaneRuntime-3" / "zembrel-ios.log").find("Embedded Zembrel returned 0"),
              std::string::npos);
}

TEST_F(VoxtaneSay, EngineAudioArrivesWithTheVolumeGain)
{
    useStandInEngine();
    // The volume covers only part of the markup, yet the first 300 samples are expected at 50
    // throughout.
    ASSERT_EQ(run("--ssml -o " + output() +
                  " '<speak><prosody volume=\"50\">Hello</prosody> <s>world</s></speak>'"), 0);
    Wave half = wave();
    std::vector<float> expected = engineUtterance(50);
    ASSERT_GE(half.samples.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), half.samples.begin()));
    // Whatever follows the engine's 300 samples must be exact silence. The size check above makes
    // the offset valid.
    EXPECT_TRUE(std::all_of(half.samples.begin() + 300, half.samples.end(), [](float s) { return s == 0.0f; }));
    EXPECT_EQ(log().find("fallback"), std::string::npos);

    // Plain text at full volume: the engine's gain of 1.35.
    ASSERT_EQ(run("-o " + output() + " 'Hello world'"), 0);
    expected = engineUtterance(100);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), wave().samples.begin()));
    // The first sample is 1000, so this is 1350 / 32768, about 0.0412.
    EXPECT_FLOAT_EQ(wave().samples[0], 1.35f * 1000.0f / 32768.0f);
}

TEST_F(VoxtaneSay, FailingEngineFallsBack)
{
    // The engine's own error text has to reach the log before the other voice takes over.
    useStandInEngine("fail:3");
    ASSERT_EQ(run("-o " + output() + " 'Hello world'"), 0) << readText(root / "stderr.txt");
    expectSpeech(wave());
    EXPECT_NE(log().find("Synthesis failed: The engine is busy"), std::string::npos);
    EXPECT_NE(log().find("Selected fallback voice produced audio"), std::string::npos);
}

TEST_F(VoxtaneSay, BrokenConnectionBeforeAnyAudioFallsBack)
{
    // Nothing has been played yet when the connection breaks, so the whole utterance can still be
    // spoken by the other voice.
    useStandInEngine("audio:zero-length");
    ASSERT_EQ(run("-o " + output() + " 'Hello world'"), 0);
    expectSpeech(wave());
    EXPECT_NE(log().find("Selected fallback voice produced audio"), std::string::npos);
}

TEST_F(VoxtaneSay, UtteranceWithoutEngineAudioFallsBack)
{
    // The engine answers speak and ends the utterance without a single sample.
    useStandInEngine("audio:silent");
    ASSERT_EQ(run("-o " + output() + " 'Hello world'"), 0) << readText(root / "stderr.txt");
    expectSpeech(wave());
    EXPECT_NE(log().find("Selected fallback voice produced audio"), std::string::npos) << log();
}

TEST_F(VoxtaneSay, WritesStandardOutputAndListsVoices)
{
    // Without -o the sound goes to standard output, here redirected into the same file that wave()
    // reads.
    ASSERT_EQ(run("'Hello world' >" + output()), 0);
    expectSpeech(wave());

    ASSERT_EQ(run("--voices >'" + (root / "voices.txt").string() + "'"), 0);
    std::string voices = readText(root / "voices.txt");
    // One line per voice, so the line count is the voice count; the registry below must list the
    // same number.
    EXPECT_EQ(std::count(voices.begin(), voices.end(), '\n'), 52);
    EXPECT_NE(voices.find("org.voxtane.provider-test\ten-GB\t"), std::string::npos);
    // The provider's voices are now among the installed voices.
    std::string registry = readText(root / "providers" / "org.voxtane.voices");
    EXPECT_EQ(std::count(registry.begin(), registry.end(), '\n'), 52);

    // A usage error has a status of its own, distinct from the 1 of a run that fails.
    EXPECT_EQ(run("--no-such-option"), 2);
}

TEST_F(VoxtaneSay, PlainTextReachesTheEngineWhole)
{
    useStandInEngine();
    // The expected text has passed through SSML and back: "&" and "<" arrive unescaped, and the
    // invalid byte E9 arrives as U+FFFD, which is EF BF BD in UTF-8.
    const struct {
        std::string input;
        std::string spoken; // trimmed by the provider, then sent with one space appended
    } cases[] = {
        {"caf\xE9 au lait", "caf\xEF\xBF\xBD au lait "},
        {"one\ftwo\x01three", "one two three "},
        {"Tom & Jerry <3 them", "Tom & Jerry <3 them "},
        {"\x1B[31mred\x1B[0m alert", "red alert "},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(runWithInput(c.input, "-o " + output()), 0) << errors();
        EXPECT_EQ(engineText(), c.spoken);
    }
}

TEST_F(VoxtaneSay, SSMLThatIsCutShortIsReported)
{
    useStandInEngine();
    // The end tag of speak arrives while s is still open. The run still succeeds: what came before
    // the error is spoken, " two" is lost, and the message tells the user why.
    ASSERT_EQ(runWithInput("<speak>caf\xE9 <s>one</speak> two", "--ssml -o " + output()), 0);
    EXPECT_EQ(engineText(), "caf\xEF\xBF\xBD one ");
    EXPECT_NE(errors().find("voxtane-say: the SSML is not well-formed (line 1, column "), std::string::npos) << errors();
}

TEST_F(VoxtaneSay, RefusesWhatItCannotDoBeforeSpeaking)
{
    // Status 2 stands for a bad option value, 1 for an output that cannot be written or a text
    // that is missing. Each message is compared whole, so any extra line on standard error fails
    // the case.
    const struct {
        const char* name;
        std::string arguments;
        std::string input;
        int status;
        std::string message;
    } cases[] = {
        {"unknown voice", "-v no.such.voice -o " + output() + " Hello", "", 2,
         "voxtane-say: there is no voice 'no.such.voice'; 'voxtane-say --voices' lists them\n"},
        {"unwritable output", "-o '" + (root / "missing" / "out.wav").string() + "' Hello", "", 1,
         "voxtane-say: cannot write " + (root / "missing" / "out.wav").string() + ": No such file or directory\n"},
        {"empty input", "-o " + output(), "", 1, "voxtane-say: there is no text to speak\n"},
        {"blank input", "-o " + output(), " \n\t\n", 1, "voxtane-say: there is no text to speak\n"},
        {"blank argument", "-o " + output() + " ' '", "", 1, "voxtane-say: there is no text to speak\n"},
    };
    for (const auto& c : cases) {
        std::error_code ignored;
        // The log of an earlier case must not answer for this one, since the check below relies on
        // a line being absent.
        fs::remove(root / "caches" / "voxtane-provider.log", ignored);
        EXPECT_EQ(runWithInput(c.input, c.arguments), c.status) << c.name;
        EXPECT_EQ(errors(), c.message) << c.name;
        EXPECT_FALSE(fs::exists(root / "out.wav")) << c.name << ": nothing is written";
        EXPECT_EQ(log().find("Embedded runtime startup requested"), std::string::npos) << c.name << ": nothing is spoken";
    }

    // A file that exists keeps its content when there is nothing to say.
    writeFile(root / "out.wav", "keep me");
    // The program may therefore not truncate the output before it knows that there is something to
    // speak.
    EXPECT_EQ(runWithInput("", "-o " + output()), 1);
    EXPECT_EQ(readText(root / "out.wav"), "keep me");
}

// Three runs cover the three outcomes: an engine that fails, one that gives no audio, and one that
// speaks.
TEST_F(VoxtaneSay, TellsWhichPathSpoke)
{
    ASSERT_EQ(run("-o " + output() + " 'Hello world'"), 0);
    std::string line = errors();
    // Exactly one line break: the report is a single line with nothing around it.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    EXPECT_TRUE(line.starts_with("voxtane-say: spoken by the fallback voice \"")) << line;
    EXPECT_NE(line.find("(espeak-ng."), std::string::npos) << line;
    EXPECT_NE(line.find("), because the engine failed: The bundled Voxtane runtime is incomplete\n"), std::string::npos)
        << line;

    useStandInEngine("audio:silent");
    ASSERT_EQ(run("-o " + output() + " 'Hello world'"), 0);
    EXPECT_NE(errors().find("), because the engine gave no audio\n"), std::string::npos) << errors();

    // The working engine adds no scenario of its own, so without this the silent scenario of the
    // run before would still apply.
    environment.clear();
    useStandInEngine();
    ASSERT_EQ(run("-o " + output() + " 'Hello world'"), 0);
    EXPECT_EQ(errors(), "voxtane-say: spoken by the Voxtane engine\n");
}

TEST_F(VoxtaneSay, OnATerminalSaysWhereTheTextComesFrom)
{
    int terminal = -1, side = -1;
    // A pseudo-terminal makes the program believe it reads from a keyboard. The test types into
    // one end while the child has the other as its standard input.
    ASSERT_EQ(openpty(&terminal, &side, nullptr, nullptr, nullptr), 0);
    // The sound still goes to a plain file, so only the input is a terminal.
    const int output = ::open((root / "out.wav").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t pid = start("", side, output);
    ::close(side);
    ::close(output);
    ASSERT_GT(pid, 0);
    // Typed text, then the end-of-file key.
    const std::string typed = "Hello world\n\x04";
    ASSERT_EQ(::write(terminal, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    int status = 0;
    // The test's end stays open until the program has ended, because closing it earlier would hang
    // up the terminal under the reader.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ::close(terminal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << errors();
    EXPECT_TRUE(errors().starts_with("voxtane-say: reading the text from standard input; end it with Ctrl-D\n"))
        << errors();
    expectSpeech(wave());
}

// What arrives on a descriptor until `wanted` bytes have come, it ends, or some seconds pass.
std::string readAtLeast(int descriptor, std::size_t wanted)
{
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (bytes.size() < wanted && std::chrono::steady_clock::now() < deadline) {
        pollfd ready = {descriptor, POLLIN, 0};
        // The short wait brings the loop back to its deadline ten times a second even if nothing
        // ever arrives.
        if (::poll(&ready, 1, 100) <= 0)
            continue;
        char chunk[4096];
        const ssize_t got = ::read(descriptor, chunk, sizeof chunk);
        if (got <= 0)
            break;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return bytes;
}

std::uint32_t word32(const std::string& bytes, std::size_t at)
{
    // Each char goes through uint8_t first, because a signed char of 0xFF would widen to
    // 0xFFFFFFFF and spoil the other bytes. The caller makes sure that four bytes are there.
    return std::uint32_t(std::uint8_t(bytes[at])) | std::uint32_t(std::uint8_t(bytes[at + 1])) << 8
           | std::uint32_t(std::uint8_t(bytes[at + 2])) << 16 | std::uint32_t(std::uint8_t(bytes[at + 3])) << 24;
}

// The first `count` samples behind the 58-byte float header; fewer when the file is shorter.
std::vector<float> samplesOf(const std::string& wave, std::size_t count)
{
    // The test for 58 comes before the subtraction, which would wrap around to a huge number for a
    // shorter file. A file of 70 bytes has (70 - 58) / 4 = 3 samples.
    count = std::min(count, wave.size() < 58 ? 0 : (wave.size() - 58) / 4);
    std::vector<float> samples(count);
    // Offset 58 is not a multiple of four, so the floats are copied out rather than read in place.
    std::memcpy(samples.data(), wave.data() + 58, count * 4);
    return samples;
}

// The float header's chunks, and its sizes: those of the content, or the streaming ones.
void expectFloatHeader(const std::string& file, bool streamed)
{
    // The 58 bytes are 12 of RIFF and WAVE, 8 + 18 of the format chunk, 8 + 4 of the fact chunk
    // and 8 of the data chunk's head. A shorter file ends the check here, before the fixed offsets
    // below are read.
    ASSERT_GE(file.size(), 58u);
    // Mono floats take four bytes each, so 300 samples make a file of 58 + 1200 = 1258 bytes.
    const std::uint32_t frames = static_cast<std::uint32_t>((file.size() - 58) / 4);
    EXPECT_EQ(file.substr(0, 4), "RIFF");
    // The RIFF size leaves out its own first 8 bytes. A stream cannot know its length in advance
    // and carries the largest 32-bit value instead.
    EXPECT_EQ(word32(file, 4), streamed ? 0xFFFFFFFFu : file.size() - 8);
    EXPECT_EQ(file.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(word32(file, 16), 18u) << "the format chunk of float data has its extension size";
    // Two 16-bit fields are compared as one little-endian word: the format tag is the lower half,
    // the channel count the upper.
    EXPECT_EQ(word32(file, 20), 3u | 1u << 16) << "IEEE float, mono";
    EXPECT_EQ(word32(file, 24), 22050u);
    EXPECT_EQ(word32(file, 28), 22050u * 4);
    // The lower half is the 4 bytes per frame, the upper the 32 bits per sample.
    EXPECT_EQ(word32(file, 32), 4u | 32u << 16);
    EXPECT_EQ(file.substr(36, 2), std::string(2, '\0'));
    EXPECT_EQ(file.substr(38, 8), std::string("fact\x04\0\0\0", 8));
    EXPECT_EQ(word32(file, 46), streamed ? 0xFFFFFFFFu : frames);
    EXPECT_EQ(file.substr(50, 4), "data");
    EXPECT_EQ(word32(file, 54), streamed ? 0xFFFFFFFFu : frames * 4);
}

TEST_F(VoxtaneSay, WaveHeaderIsCompleteForFilesAndStreamedForPipes)
{
    useStandInEngine();
    const std::vector<float> expected = engineUtterance(100);
    const std::string file = (root / "out.wav").string();
    // A header can be completed afterwards only where the program can go back and write over it.
    // Appending always writes at the end and a pipe cannot seek, so both are expected to keep the
    // streaming sizes.
    const struct {
        const char* name;
        std::string arguments;
        bool streamed;
    } cases[] = {
        {"named file", "-o '" + file + "' Hello", false},
        {"standard output into a file", "Hello >'" + file + "'", false},
        {"standard output appending to a file", "Hello >>'" + file + "'", true},
        {"pipe", "Hello | cat >'" + file + "'", true},
    };
    for (const auto& c : cases) {
        // Starts each case from an empty file; the appending one would otherwise land behind the
        // previous case's sound.
        writeFile(file, "");
        ASSERT_EQ(run(c.arguments), 0) << c.name << errors();
        const std::string bytes = readText(file);
        expectFloatHeader(bytes, c.streamed);
        EXPECT_EQ(samplesOf(bytes, expected.size()), expected) << c.name;
        // sox is an optional second opinion, used only when installed and only on files with real
        // sizes.
        if (!c.streamed && std::system("command -v sox >/dev/null") == 0) {
            // sox warns about a float header that lacks the extension size or the fact chunk.
            const std::string check = "sox '" + file + "' -n 2>'" + (root / "sox.txt").string() + "'";
            EXPECT_EQ(std::system(check.c_str()), 0) << c.name;
            EXPECT_EQ(readText(root / "sox.txt"), "") << c.name;
        }
    }
}

TEST_F(VoxtaneSay, AudioIsWrittenAsItArrives)
{
    // The engine sends 10,000 samples and then nothing, not even the utterance's end: what has
    // come must be out before the utterance's time limit.
    useStandInEngine("audio:long-no-end");
    int audio = -1;
    const pid_t pid = startIntoPipe("Hello", audio);
    ASSERT_GT(pid, 0);
    // 58 + 16,384 = 16,442 bytes: the header and 4096 samples, well under the 10,000 the engine
    // sends, so the test does not depend on the last block being flushed.
    const std::size_t wanted = 58 + 4096 * 4;
    const std::string bytes = readAtLeast(audio, wanted);
    // Asked before the kill: 0 from waitpid means that the program was still running when the
    // audio had already come.
    const bool running = waitpid(pid, nullptr, WNOHANG) == 0;
    ::kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ::close(audio);
    EXPECT_TRUE(running) << "the audio came only at the end";
    ASSERT_GE(bytes.size(), wanted);
    // Streaming sizes do not depend on the file's length, so the header can be checked alone.
    expectFloatHeader(bytes.substr(0, 58), true);
    const std::vector<float> expected = engineUtterance(100);
    EXPECT_EQ(samplesOf(bytes, expected.size()), expected);
}

TEST_F(VoxtaneSay, EngineHostOutputGoesToTheLogNotIntoTheAudio)
{
    useStandInEngine("chatter");
    const std::vector<float> expected = engineUtterance(100);
    // A file and a pipe are both tried, as the program treats the two kinds of output differently.
    for (const std::string& redirect : {" >" + output(), " | cat >" + output()}) {
        ASSERT_EQ(run("Hello" + redirect), 0) << errors();
        const std::string bytes = readText(root / "out.wav");
        EXPECT_EQ(bytes.substr(0, 4), "RIFF") << redirect;
        EXPECT_EQ(samplesOf(bytes, expected.size()), expected) << redirect;
        // The comparison is exact in both rounds, so the second run must start the log afresh
        // instead of adding to it.
        EXPECT_EQ(readText(root / "caches" / "VoxtaneRuntime-3" / "zembrel-ios.log"),
                  "engine host chatter on standard output\nengine host chatter on standard error\n");
        expectNoRunFolders();
    }
}

TEST_F(VoxtaneSay, EngineHostEndsWithItsOwnerAndItsFoldersWithTheNextRun)
{
    // The engine sends some audio and then hangs, reading nothing more. This process adopts
    // the host once voxtane-say is gone, so it sees the host's end itself.
    useStandInEngine("audio:long-no-end --scenario deaf:3");
    // As a subreaper, this process becomes the parent of descendants whose own parent died. Only a
    // parent can use waitpid on them.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // Resets the setting on every way out, including a failed assertion, so later tests are not
    // left adopting processes.
    struct Unadopt {
        ~Unadopt() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
    } unadopt;
    int audio = -1;
    const pid_t pid = startIntoPipe("Hello", audio);
    ASSERT_GT(pid, 0);
    // Audio comes out, so the host runs.
    ASSERT_GE(readAtLeast(audio, 58).size(), 58u);
    // The host writes its process id to a file; having received audio first shows that it got far
    // enough to have done so.
    const pid_t host = std::stoi(readText(hostLogs() / "host.pid"));
    // Signal 0 delivers nothing and only tests that the process exists.
    ASSERT_EQ(::kill(host, 0), 0);

    ::kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ::close(audio);
    bool hostEnded = false;
    // Polls every 5 milliseconds for up to 20 seconds, because the host notices its owner's death
    // with some delay. A successful waitpid also reaps it.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !hostEnded && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(std::chrono::milliseconds(5)))
        hostEnded = waitpid(host, nullptr, WNOHANG) == host;
    EXPECT_TRUE(hostEnded) << "the engine host outlived its owner";
    // A host that is still alive is ended here so that it does not outlast the test.
    if (!hostEnded) {
        ::kill(host, SIGKILL);
        waitpid(host, nullptr, 0);
    }

    // The killed run could not clean up; the next one removes what it left.
    const fs::path tree = root / "caches" / "VoxtaneRuntime-3";
    // The folder names carry the process id of the killed run. They have to exist first, or their
    // absence after the next run would prove nothing.
    const std::string killed = std::to_string(pid);
    EXPECT_TRUE(fs::exists(tree / ("process-" + killed)));
    EXPECT_TRUE(fs::exists(tree / "engine" / ("ipc-" + killed)));
    // Removes the hanging scenario, so the next run can finish and do the cleaning.
    environment.clear();
    useStandInEngine();
    ASSERT_EQ(run("-o " + output() + " Hello"), 0) << errors();
    expectNoRunFolders();
}

} // namespace
} // namespace voxtane
