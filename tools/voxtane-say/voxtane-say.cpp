// voxtane-say: the speech front end. It plays the part of the system speech service: loads the
// provider through its factory, registers the provider's voices among the installed voices,
// sends one request and pulls the audio through the render block on a render thread of its
// own, writing it as it arrives as a WAV file (32-bit float, 22,050 Hz, mono).

#include "Shared/Platform/SystemVoices.h"
#include "Shared/VoxtaneIdentifiers.h"
#include "VoxtaneSpeechProvider/AudioUnit/AudioUnitFactory.h"
#include "tools/voxtane-say/PlainText.h"
#include "tools/voxtane-say/WaveStream.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace voxtane;

// Large enough that a long text is written in few calls, small enough that the first audio of
// the engine goes out at once.
constexpr AUAudioFrameCount kFramesPerRender = 4096;

// The engine start makes the emulator's log the process's standard output and standard error
// while the emulator runs, so the front end keeps its own copies of both from the start.
int audioOutput = STDOUT_FILENO;
std::FILE* messages = stderr;

void keepStandardStreams()
{
    int output = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    int error = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (output >= 0)
        audioOutput = output;
    if (error >= 0)
        if (std::FILE* stream = fdopen(error, "w")) {
            setvbuf(stream, nullptr, _IONBF, 0);
            messages = stream;
        }
}

void usage(std::FILE* stream)
{
    std::fputs("usage: voxtane-say [-o FILE] [-v VOICE] [--ssml] [TEXT...]\n"
               "       voxtane-say --voices\n"
               "Speaks TEXT (or standard input) with the Voxtane provider and writes a WAV file to FILE\n"
               "or standard output.\n"
               "  -o, --output FILE   write the WAV file here ('-' for standard output)\n"
               "  -v, --voice VOICE   voice identifier (see --voices); the provider's default otherwise\n"
               "  -s, --ssml          TEXT is SSML, sent as it is\n"
               "  -l, --voices        list the provider's voices: identifier, language, name\n"
               "  -h, --help          show this help\n",
               stream);
}

// Where the WAV file goes. A named file is opened before anything is spoken, so that a path that
// cannot be written is reported at once, and it is left as it was (or removed, when this run
// made it) unless speech arrives.
class Output {
public:
    explicit Output(std::string path) : path(std::move(path)) {}
    ~Output()
    {
        if (descriptor >= 0 && descriptor != audioOutput)
            close(descriptor);
    }

    bool open()
    {
        if (path == "-") {
            descriptor = audioOutput;
            if (isatty(descriptor)) {
                std::fputs("voxtane-say: not writing audio to a terminal; use -o FILE\n", messages);
                return false;
            }
            return true;
        }
        descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        created = descriptor >= 0;
        if (descriptor < 0 && errno == EEXIST)
            descriptor = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (descriptor < 0) {
            std::fprintf(messages, "voxtane-say: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
            return false;
        }
        return true;
    }

    // The first samples are coming: an existing file loses its old content now.
    bool prepare()
    {
        if (path == "-" || created || ftruncate(descriptor, 0) == 0)
            return true;
        std::fprintf(messages, "voxtane-say: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }

    // Nothing was spoken: a file this run made goes again.
    void abandon()
    {
        if (created)
            unlink(path.c_str());
    }

    const std::string path;
    int descriptor = -1;

private:
    bool created = false;
};

// Pulls the utterance through the render block until the unit reports that it has delivered the
// last of it, and writes the audio as it comes. Leading silence is only counted until the first
// sound, so that a request that produced nothing writes nothing.
struct Rendered {
    bool spoke = false;
    bool written = true;
};

Rendered renderUtterance(const AUInternalRenderBlock& renderBlock, Output& output, say::WaveStream& wave)
{
    Rendered result;
    std::thread renderThread([&] {
        std::vector<float> buffer(kFramesPerRender);
        std::uint64_t leadingSilence = 0;
        AudioTimeStamp timestamp;
        for (;;) {
            AudioUnitRenderActionFlags flags = 0;
            AudioBufferList list;
            list.mNumberBuffers = 1;
            list.mBuffers[0] = {1, static_cast<std::uint32_t>(buffer.size() * sizeof(float)), buffer.data()};
            renderBlock(&flags, &timestamp, kFramesPerRender, 0, &list, nullptr, {});
            timestamp.mSampleTime += kFramesPerRender;
            if (!result.spoke && std::all_of(buffer.begin(), buffer.end(), [](float s) { return s == 0.0f; })) {
                leadingSilence += buffer.size();
            } else if (result.written) {
                if (!result.spoke) {
                    result.spoke = true;
                    result.written = output.prepare();
                    const std::vector<float> silence(kFramesPerRender, 0.0f);
                    for (; result.written && leadingSilence > 0; leadingSilence -= kFramesPerRender)
                        result.written = wave.append(silence);
                }
                result.written = result.written && wave.append(buffer);
            }
            if (flags & kAudioOfflineUnitRenderAction_Complete)
                break;
        }
    });
    renderThread.join();
    return result;
}

// One line on which path spoke, or why nothing did.
void tellOutcome(const std::optional<SpeechOutcome>& outcome, bool spoke)
{
    auto engineReason = [&] {
        return outcome->engineFailure.empty() ? std::string("the engine gave no audio")
                                              : "the engine failed: " + outcome->engineFailure;
    };
    if (outcome && outcome->path == SpeechOutcome::Path::engine) {
        std::fputs("voxtane-say: spoken by the Voxtane engine\n", messages);
    } else if (outcome && outcome->path == SpeechOutcome::Path::fallback && outcome->fallbackVoice) {
        std::fprintf(messages, "voxtane-say: spoken by the fallback voice \"%s\" (%s), because %s\n",
                     outcome->fallbackVoice->name.c_str(), outcome->fallbackVoice->identifier.c_str(),
                     engineReason().c_str());
    } else if (outcome && !spoke) {
        std::fprintf(messages, "voxtane-say: no speech was produced: %s; the fallback failed: %s\n",
                     engineReason().c_str(),
                     outcome->fallbackFailure.empty() ? "it gave no audio" : outcome->fallbackFailure.c_str());
    } else if (!spoke) {
        std::fputs("voxtane-say: no speech was produced (the provider's log tells why)\n", messages);
    }
}

bool writeAll(int descriptor, const std::string& text)
{
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t written = write(descriptor, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

bool hasText(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return !std::isspace(c); });
}

} // namespace

int main(int argc, char** argv)
{
    keepStandardStreams();
    std::string outputPath = "-";
    std::string voiceIdentifier;
    bool ssml = false;
    bool listVoices = false;
    const option options[] = {
        {"output", required_argument, nullptr, 'o'}, {"voice", required_argument, nullptr, 'v'},
        {"ssml", no_argument, nullptr, 's'},         {"voices", no_argument, nullptr, 'l'},
        {"help", no_argument, nullptr, 'h'},         {nullptr, 0, nullptr, 0},
    };
    for (int option; (option = getopt_long(argc, argv, "o:v:slh", options, nullptr)) != -1;) {
        switch (option) {
        case 'o': outputPath = optarg; break;
        case 'v': voiceIdentifier = optarg; break;
        case 's': ssml = true; break;
        case 'l': listVoices = true; break;
        case 'h': usage(stdout); return 0;
        default: usage(messages); return 2;
        }
    }

    AudioUnitFactory factory;
    AudioComponentDescription component;
    component.componentType = kAudioUnitType_SpeechSynthesizer;
    std::shared_ptr<AVSpeechSynthesisProviderAudioUnit> unit;
    try {
        factory.beginRequest(nullptr);
        unit = factory.createAudioUnit(component);
    } catch (const std::exception& error) {
        std::fprintf(messages, "voxtane-say: the provider could not be loaded: %s\n", error.what());
        return 1;
    }

    // As the system speech service, make the provider's voices part of the installed voices.
    std::vector<AVSpeechSynthesisProviderVoice> voices = unit->speechVoices();
    std::vector<platform::SystemVoice> registered;
    for (const auto& voice : voices)
        registered.push_back({voice.identifier, voice.name, voice.primaryLanguages.empty() ? "" : voice.primaryLanguages.front()});
    platform::registerProviderVoices(kIdentifierPrefix, registered);

    if (listVoices) {
        std::string list;
        for (const auto& voice : voices)
            list += voice.identifier + "\t" + (voice.primaryLanguages.empty() ? "" : voice.primaryLanguages.front()) + "\t"
                    + voice.name + "\n";
        return writeAll(audioOutput, list) ? 0 : 1;
    }

    // The speech service would never pass an identifier the provider does not have.
    if (!voiceIdentifier.empty()
        && std::none_of(voices.begin(), voices.end(), [&](const auto& voice) { return voice.identifier == voiceIdentifier; })) {
        std::fprintf(messages, "voxtane-say: there is no voice '%s'; 'voxtane-say --voices' lists them\n",
                     voiceIdentifier.c_str());
        return 2;
    }

    Output output(outputPath);
    if (!output.open())
        return outputPath == "-" ? 2 : 1;

    std::string text;
    if (optind < argc) {
        for (int index = optind; index < argc; ++index)
            text += (index > optind ? " " : "") + std::string(argv[index]);
    } else {
        if (isatty(STDIN_FILENO))
            std::fputs("voxtane-say: reading the text from standard input; end it with Ctrl-D\n", messages);
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    }
    if (!hasText(text)) {
        std::fputs("voxtane-say: there is no text to speak\n", messages);
        output.abandon();
        return 1;
    }

    AVSpeechSynthesisProviderRequest request;
    if (ssml) {
        request.ssmlRepresentation = say::repairedSSML(text);
        // The provider speaks what comes before the first error; the rest would vanish unseen.
        if (auto problem = say::markupProblem(request.ssmlRepresentation))
            std::fprintf(messages, "voxtane-say: the SSML is not well-formed (%s); text after that point is not spoken\n",
                         problem->c_str());
    } else {
        request.ssmlRepresentation = say::plainTextAsSSML(text);
    }
    request.voice.identifier = voiceIdentifier;

    std::mutex outcomeLock;
    std::optional<SpeechOutcome> outcome; // guarded by outcomeLock
    factory.audioUnit->setOutcomeHandler([&](const SpeechOutcome& reported) {
        std::scoped_lock guard(outcomeLock);
        outcome = reported;
    });
    say::WaveStream wave(output.descriptor, static_cast<std::uint32_t>(CustomSpeechSynthesizerExampleAudioUnit::kSampleRate));
    unit->synthesizeSpeechRequest(request);
    const Rendered rendered = renderUtterance(unit->internalRenderBlock(), output, wave);
    {
        std::scoped_lock guard(outcomeLock);
        tellOutcome(outcome, rendered.spoke);
    }
    if (!rendered.spoke) {
        output.abandon();
        return 1;
    }
    if (!rendered.written || !wave.finish()) {
        std::fprintf(messages, "voxtane-say: cannot write %s: %s\n", output.path.c_str(), wave.error().c_str());
        return 1;
    }
    return 0;
}
