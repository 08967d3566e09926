// voxtane-say: the speech front end. It plays the part of the system speech service: loads the
// provider through its factory, registers the provider's voices among the installed voices,
// sends one request and pulls the audio through the render block on a render thread of its
// own, then writes it as a WAV file (32-bit float, 22,050 Hz, mono).

#include "Shared/Platform/SystemVoices.h"
#include "Shared/VoxtaneIdentifiers.h"
#include "tools/voxtane-say/PlainText.h"
#include "VoxtaneSpeechProvider/AudioUnit/AudioUnitFactory.h"

#include <fcntl.h>
#include <getopt.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace voxtane;

constexpr AUAudioFrameCount kFramesPerRender = 512;

// The engine start makes the emulator's log the process's standard output and standard error
// while the emulator runs, so the front end keeps its own copies of both from the start.
std::FILE* audioOutput = stdout;
std::FILE* messages = stderr;

void keepStandardStreams()
{
    int output = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    int error = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (output >= 0)
        if (std::FILE* stream = fdopen(output, "wb"))
            audioOutput = stream;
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

// Pulls the whole utterance through the render block, buffer by buffer, until the unit reports
// that it has delivered the last of it.
std::vector<float> renderUtterance(const AUInternalRenderBlock& renderBlock)
{
    std::vector<float> audio;
    std::thread renderThread([&] {
        std::vector<float> buffer(kFramesPerRender);
        AudioTimeStamp timestamp;
        for (;;) {
            AudioUnitRenderActionFlags flags = 0;
            AudioBufferList list;
            list.mNumberBuffers = 1;
            list.mBuffers[0] = {1, static_cast<std::uint32_t>(buffer.size() * sizeof(float)), buffer.data()};
            renderBlock(&flags, &timestamp, kFramesPerRender, 0, &list, nullptr, {});
            audio.insert(audio.end(), buffer.begin(), buffer.end());
            timestamp.mSampleTime += kFramesPerRender;
            if (flags & kAudioOfflineUnitRenderAction_Complete)
                break;
        }
    });
    renderThread.join();
    return audio;
}

// A WAV image in memory, so that standard output (which cannot seek) gets the same bytes.
class MemoryFile {
public:
    static sf_count_t length(void* self) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(self)->bytes.size()); }
    static sf_count_t seek(sf_count_t offset, int whence, void* self)
    {
        auto& file = *static_cast<MemoryFile*>(self);
        sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file.position : length(self);
        file.position = std::max<sf_count_t>(0, base + offset);
        return file.position;
    }
    static sf_count_t read(void* destination, sf_count_t count, void* self)
    {
        auto& file = *static_cast<MemoryFile*>(self);
        sf_count_t available = std::max<sf_count_t>(0, length(self) - file.position);
        count = std::min(count, available);
        std::memcpy(destination, file.bytes.data() + file.position, static_cast<size_t>(count));
        file.position += count;
        return count;
    }
    static sf_count_t write(const void* source, sf_count_t count, void* self)
    {
        auto& file = *static_cast<MemoryFile*>(self);
        size_t end = static_cast<size_t>(file.position + count);
        if (end > file.bytes.size())
            file.bytes.resize(end);
        std::memcpy(file.bytes.data() + file.position, source, static_cast<size_t>(count));
        file.position += count;
        return count;
    }
    static sf_count_t tell(void* self) { return static_cast<MemoryFile*>(self)->position; }

    std::vector<unsigned char> bytes;
    sf_count_t position = 0;
};

bool writeWave(const std::vector<float>& audio, const std::string& output)
{
    MemoryFile memory;
    SF_VIRTUAL_IO io{&MemoryFile::length, &MemoryFile::seek, &MemoryFile::read, &MemoryFile::write, &MemoryFile::tell};
    SF_INFO info{};
    info.samplerate = static_cast<int>(CustomSpeechSynthesizerExampleAudioUnit::kSampleRate);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &memory);
    if (!file) {
        std::fprintf(messages, "voxtane-say: %s\n", sf_strerror(nullptr));
        return false;
    }
    sf_count_t written = sf_writef_float(file, audio.data(), static_cast<sf_count_t>(audio.size()));
    sf_close(file);
    if (written != static_cast<sf_count_t>(audio.size())) {
        std::fputs("voxtane-say: could not encode the audio\n", messages);
        return false;
    }
    std::FILE* stream = output == "-" ? audioOutput : std::fopen(output.c_str(), "wb");
    if (!stream) {
        std::fprintf(messages, "voxtane-say: cannot write %s: %s\n", output.c_str(), std::strerror(errno));
        return false;
    }
    bool ok = std::fwrite(memory.bytes.data(), 1, memory.bytes.size(), stream) == memory.bytes.size();
    ok = (stream == audioOutput ? std::fflush(stream) : std::fclose(stream)) == 0 && ok;
    if (!ok)
        std::fprintf(messages, "voxtane-say: cannot write %s\n", output.c_str());
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    keepStandardStreams();
    std::string output = "-";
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
        case 'o': output = optarg; break;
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
        for (const auto& voice : voices)
            std::fprintf(audioOutput, "%s\t%s\t%s\n", voice.identifier.c_str(),
                        voice.primaryLanguages.empty() ? "" : voice.primaryLanguages.front().c_str(), voice.name.c_str());
        std::fflush(audioOutput);
        return 0;
    }

    std::string text;
    if (optind < argc) {
        for (int index = optind; index < argc; ++index)
            text += (index > optind ? " " : "") + std::string(argv[index]);
    } else {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    }
    if (output == "-" && isatty(fileno(audioOutput))) {
        std::fputs("voxtane-say: not writing audio to a terminal; use -o FILE\n", messages);
        return 2;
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
    unit->synthesizeSpeechRequest(request);
    std::vector<float> audio = renderUtterance(unit->internalRenderBlock());

    if (!writeWave(audio, output))
        return 1;
    bool spoke = std::any_of(audio.begin(), audio.end(), [](float sample) { return sample != 0.0f; });
    if (!spoke) {
        std::fputs("voxtane-say: no speech was produced (the provider's log tells why)\n", messages);
        return 1;
    }
    return 0;
}
