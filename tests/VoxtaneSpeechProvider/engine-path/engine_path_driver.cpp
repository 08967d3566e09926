// Drives the speech provider as the system speech service would, through the real engine start
// (emulator, Wine and the engine host under it): several requests in one process, each reported on
// one line with the path that spoke and the engine samples it carried. With --timing each line
// also tells when the request's first audio came and when it ended, and a last line the process's
// peak resident memory. For the end-to-end tests and the bench.
//
//   voxtane-engine-path-driver [--timing] STEP...
//     speak:TEXT        one request, rendered to its end
//     cancel-mid:TEXT   one request, cancelled as soon as its first audio is there
//
// Line: "<step> <text>: <path> <audio>" where path is engine, fallback or none (a cancelled
// request has no outcome) and audio is "engine samples A-B" when every sound sample is the
// stand-in engine's numbered run A, A+1, ..., B (at volume 100), "other audio (N samples)" or
// "silence".

#include "Shared/Platform/SystemVoices.h"
#include "Shared/VoxtaneIdentifiers.h"
#include "VoxtaneSpeechProvider/AudioUnit/AudioUnitFactory.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace voxtane;
using Clock = std::chrono::steady_clock;

constexpr AUAudioFrameCount kFramesPerRender = 512;
// A buffer the render block fills as soon as the engine's first frame is there: it waits until a
// buffer is full or the request has ended.
constexpr AUAudioFrameCount kFramesBeforeCancel = 50;

struct Pulled {
    std::vector<float> samples;
    double firstAudioMs = -1;
    double doneMs = 0;
};

// Pulls one render buffer; true when the unit reported the utterance complete.
bool pullOnce(const AUInternalRenderBlock& block, std::vector<float>& buffer)
{
    AudioUnitRenderActionFlags flags = 0;
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {1, static_cast<std::uint32_t>(buffer.size() * sizeof(float)), buffer.data()};
    block(&flags, nullptr, static_cast<AUAudioFrameCount>(buffer.size()), 0, &list, nullptr, {});
    return (flags & kAudioOfflineUnitRenderAction_Complete) != 0;
}

bool hasSound(const std::vector<float>& samples)
{
    for (float sample : samples)
        if (sample != 0.0f)
            return true;
    return false;
}

// Renders until the end; with `cancelAtFirstAudio`, cancels once the first sound is there and
// keeps only what came before the cancel.
Pulled render(CustomSpeechSynthesizerExampleAudioUnit& unit, Clock::time_point start, bool cancelAtFirstAudio)
{
    Pulled pulled;
    AUInternalRenderBlock block = unit.internalRenderBlock();
    std::vector<float> buffer(cancelAtFirstAudio ? kFramesBeforeCancel : kFramesPerRender);
    for (;;) {
        bool complete = pullOnce(block, buffer);
        if (pulled.firstAudioMs < 0 && hasSound(buffer)) {
            pulled.firstAudioMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            if (cancelAtFirstAudio) {
                pulled.samples.insert(pulled.samples.end(), buffer.begin(), buffer.end());
                unit.cancelSpeechRequest();
                while (!pullOnce(block, buffer)) {
                }
                break;
            }
        }
        pulled.samples.insert(pulled.samples.end(), buffer.begin(), buffer.end());
        if (complete)
            break;
    }
    pulled.doneMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return pulled;
}

std::string describeAudio(const std::vector<float>& samples)
{
    std::vector<long> engine;
    for (float sample : samples)
        if (sample != 0.0f)
            engine.push_back(std::lround(sample * 32768.0 / CustomSpeechSynthesizerExampleAudioUnit::kEngineGain));
    if (engine.empty())
        return "silence";
    bool numbered = engine.front() > 0 && engine.front() % 1000 == 0;
    for (size_t i = 1; numbered && i < engine.size(); ++i)
        numbered = engine[i] == engine.front() + static_cast<long>(i);
    if (numbered)
        return "engine samples " + std::to_string(engine.front()) + "-" + std::to_string(engine.back());
    return "other audio (" + std::to_string(engine.size()) + " samples)";
}

const char* pathName(const std::optional<SpeechOutcome>& outcome)
{
    if (!outcome)
        return "none";
    switch (outcome->path) {
    case SpeechOutcome::Path::engine: return "engine";
    case SpeechOutcome::Path::fallback: return "fallback";
    default: return "none";
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The emulator's run makes its log the process's standard output: the report keeps its own.
    std::FILE* report = stdout;
    if (int kept = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3); kept >= 0)
        if (std::FILE* stream = fdopen(kept, "w"))
            report = stream;
    bool timing = false;
    std::vector<std::string> steps;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--timing") == 0)
            timing = true;
        else
            steps.emplace_back(argv[i]);
    }

    AudioUnitFactory factory;
    AudioComponentDescription component;
    component.componentType = kAudioUnitType_SpeechSynthesizer;
    factory.beginRequest(nullptr);
    auto unit = factory.createAudioUnit(component);
    std::vector<platform::SystemVoice> registered;
    for (const auto& voice : unit->speechVoices())
        registered.push_back({voice.identifier, voice.name, voice.primaryLanguages.empty() ? "" : voice.primaryLanguages.front()});
    platform::registerProviderVoices(kIdentifierPrefix, registered);

    std::mutex outcomeLock;
    std::optional<SpeechOutcome> outcome; // guarded by outcomeLock
    factory.audioUnit->setOutcomeHandler([&](const SpeechOutcome& reported) {
        std::scoped_lock guard(outcomeLock);
        outcome = reported;
    });

    for (const std::string& step : steps) {
        const size_t colon = step.find(':');
        const std::string kind = step.substr(0, colon);
        const std::string text = colon == std::string::npos ? std::string() : step.substr(colon + 1);
        if (kind != "speak" && kind != "cancel-mid") {
            std::fprintf(stderr, "unknown step %s\n", step.c_str());
            return 2;
        }
        {
            std::scoped_lock guard(outcomeLock);
            outcome.reset();
        }
        AVSpeechSynthesisProviderRequest request;
        request.ssmlRepresentation = "<speak>" + text + "</speak>";
        const Clock::time_point start = Clock::now();
        unit->synthesizeSpeechRequest(request);
        const Pulled pulled = render(*factory.audioUnit, start, kind == "cancel-mid");
        std::scoped_lock guard(outcomeLock);
        std::fprintf(report, "%s %s: %s %s", kind.c_str(), text.c_str(), kind == "cancel-mid" ? "none" : pathName(outcome),
                    describeAudio(pulled.samples).c_str());
        if (timing)
            std::fprintf(report, "; first audio after %.1f ms, done after %.1f ms", pulled.firstAudioMs, pulled.doneMs);
        std::fprintf(report, "\n");
        std::fflush(report);
    }
    if (timing) {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::fprintf(report, "peak resident memory %ld KiB\n", usage.ru_maxrss);
        std::fflush(report);
    }
    return 0;
}
