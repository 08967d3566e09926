/*
 * Turns speech requests into float samples for the render block. A request starts a new
 * generation, and its parsed text goes to a serial queue, where the engine appends samples to a
 * shared buffer; if none arrive, a system voice fills it instead. The render block reads that
 * buffer and waits while more audio may still come. Mutex, condition, buffer and generation number
 * live in one shared object, and results whose number no longer matches are dropped, which is how
 * cancelling and superseding take effect. Whatever ends a request must clear its preparing flag,
 * or the render block would keep waiting.
 */
#include "VoxtaneSpeechProvider/AudioUnit/CustomSpeechSynthesizerExampleAudioUnit.h"

#include "Shared/Platform/NotifyCenter.h"
#include "Shared/VoxtaneIdentifiers.h"
#include "VoxtaneSpeechProvider/Platform/DispatchQueue.h"
#include "VoxtaneSpeechProvider/ProviderDiagnostics.h"
#include "VoxtaneSpeechProvider/Runtime/EmbeddedVoxtaneRuntime.h"
#include "VoxtaneSpeechProvider/SSML/SSMLTextExtractor.h"
#include "VoxtaneSpeechProvider/VoxtaneVoiceCatalog.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <syslog.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace voxtane {
namespace {

// Without leading and trailing white space and line breaks.
std::string trimmed(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        // A negative code point marks ill-formed UTF-8; trimming stops there and keeps the bytes.
        if (c < 0 || !u_isUWhiteSpace(c))
            break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(bytes, start, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c))
            break;
        end = previous;
    }
    return std::string(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
}

std::string describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

// An identifier that is not in the catalog gets the default voice, so a request is not refused for
// its voice.
const VoxtaneVoiceDefinition& catalogVoice(const std::string& identifier)
{
    for (const VoxtaneVoiceDefinition& voice : voxtaneVoices()) {
        if (voice.identifier == identifier)
            return voice;
    }
    return defaultVoxtaneVoice();
}

} // namespace

AudioStreamBasicDescription CustomSpeechSynthesizerExampleAudioUnit::outputStreamDescription()
{
    AudioStreamBasicDescription description;
    description.mSampleRate = kSampleRate;
    description.mFormatID = kAudioFormatLinearPCM;
    description.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
    // One 32-bit mono sample is 4 bytes, and a packet is one frame; AudioFormatDescription::create
    // rejects the format if these numbers stop agreeing.
    description.mBytesPerPacket = 4;
    description.mFramesPerPacket = 1;
    description.mBytesPerFrame = 4;
    description.mChannelsPerFrame = 1;
    description.mBitsPerChannel = 32;
    return description;
}

CustomSpeechSynthesizerExampleAudioUnit::CustomSpeechSynthesizerExampleAudioUnit(
    const AudioComponentDescription& componentDescription, AudioComponentInstantiationOptions options,
    Services services)
    : state(std::make_shared<Output>())
    , fallbackRenderer(services.fallbackRenderer ? std::move(services.fallbackRenderer)
                                                 : std::make_shared<SystemVoiceFallback>())
    , sharedSettings(VoxtaneSharedSettings::readSpeechSettings())
    , runtime(services.runtime ? *services.runtime : EmbeddedVoxtaneRuntime::shared())
    , notifyCenter(services.notifyCenter ? *services.notifyCenter : NotifyCenter::darwin())
    , synthesisQueue(std::make_unique<platform::SerialDispatchQueue>(std::string(kIdentifierPrefix) + ".synthesis",
                                                                     platform::QualityOfService::userInteractive))
{
    ProviderDiagnostics::record("Audio unit initialization began");

    outputFormat = std::make_unique<AudioFormat>(AudioFormatDescription::create(outputStreamDescription()));
    outputBus = std::make_shared<AUAudioUnitBus>(*outputFormat);
    for (const VoxtaneVoiceDefinition& voice : voxtaneVoices())
        providedVoices.push_back({voice.displayName, voice.identifier, {voice.language}, {voice.language}, voice.gender});
    // This can throw, so it comes before the observer is added: the destructor does not run for a
    // half-built unit, and the notification centre would be left with a dangling pointer.
    initialize(componentDescription, options);

    outputBusArray = std::make_unique<AUAudioUnitBusArray>(AUAudioUnitBusType::output,
                                                           std::vector<std::shared_ptr<AUAudioUnitBus>>{outputBus});
    notifyCenter.addObserver(this, &CustomSpeechSynthesizerExampleAudioUnit::sharedSettingsChanged,
                             VoxtaneSharedSettings::changeNotification());

    ProviderDiagnostics::record("Audio unit initialization completed");
}

CustomSpeechSynthesizerExampleAudioUnit::~CustomSpeechSynthesizerExampleAudioUnit()
{
    notifyCenter.removeEveryObserver(this);
    // End the work in flight so that the queue drains quickly; the render block may outlive the
    // unit and must find the request finished.
    closing = true;
    fallbackRenderer->cancel();
    bool wasPreparing;
    {
        std::scoped_lock guard(state->mutex);
        wasPreparing = state->preparing;
        // The new number makes late engine blocks and outcome reports of the old request drop out.
        // The output is kept, so a surviving render block can still play what was already there
        // and then report completion.
        ++state->generation;
        state->preparing = false;
    }
    state->condition.notify_all();
    // The runtime may be the process-wide one, so it is cancelled only if this unit still had a
    // request in preparation.
    if (wasPreparing)
        runtime.cancel();
    // Queued blocks hold a bare pointer to the unit, so the queue goes while the other members
    // still exist.
    synthesisQueue.reset();
}

std::string CustomSpeechSynthesizerExampleAudioUnit::normalise(std::string_view text)
{
    return voxtane::normalise(text);
}

VoxtaneSharedSettings::SpeechSettings CustomSpeechSynthesizerExampleAudioUnit::settingsSnapshot()
{
    std::scoped_lock guard(settingsLock);
    return sharedSettings;
}

void CustomSpeechSynthesizerExampleAudioUnit::sharedSettingsChanged(NotifyCenter& /*center*/, void* observer,
                                                                    const std::string& /*name*/)
{
    if (!observer)
        return;
    auto& unit = *static_cast<CustomSpeechSynthesizerExampleAudioUnit*>(observer);
    // Read before taking the lock, which then covers only the copy.
    VoxtaneSharedSettings::SpeechSettings settings = VoxtaneSharedSettings::readSpeechSettings();
    std::scoped_lock guard(unit.settingsLock);
    unit.sharedSettings = settings;
}

void CustomSpeechSynthesizerExampleAudioUnit::synthesizeSpeechRequest(const AVSpeechSynthesisProviderRequest& request)
{
    fallbackRenderer->cancel();
    // From here the render block waits for audio, so each path below has to lead to endPreparing
    // unless a newer generation takes over.
    const std::int64_t generation = beginGeneration(true);

    auto extractor = std::make_shared<SSMLTextExtractor>();
    parseSSML(request.ssmlRepresentation, *extractor);
    const VoxtaneVoiceDefinition& voice = catalogVoice(request.voice.identifier);
    std::string text = normalise(trimmed(extractor->text()));

    VoxtaneSharedSettings::SpeechSettings settings = settingsSnapshot();
    // The pauses follow the store even when a change notification was missed.
    std::int64_t wordPause = VoxtaneSharedSettings::wordPause();
    std::int64_t phrasePause = VoxtaneSharedSettings::phrasePause();

    if (text.empty()) {
        // No work item will run for an empty text; without this call the render block would wait
        // for samples that never come.
        endPreparing(generation);
        return;
    }

    // Maps 0...100 percent to the engine's -100...100: 50 becomes 0, 75 becomes 50, and a stored
    // 120 is first clamped to 100 and stays 100.
    std::int64_t engineHeadSize = std::clamp<std::int64_t>(settings.headSizePercent, 0, 100) * 2 - 100;
    WorkItem item{std::move(text), extractor, &voice, settings, engineHeadSize, wordPause, phrasePause, generation};
    synthesisQueue->async([this, item = std::move(item)] { perform(item); });

    std::unique_lock guard(state->mutex);
    // Gives the first samples up to one second to arrive. The deadline is fixed once, so repeated
    // wake-ups do not extend it, and running out is no error: the render block does its own
    // waiting.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (state->generation == generation && state->output.empty() && state->preparing) {
        if (state->condition.wait_until(guard, deadline) == std::cv_status::timeout)
            break;
    }
}

std::vector<float> CustomSpeechSynthesizerExampleAudioUnit::engineAudio(std::span<const std::int16_t> samples,
                                                                        std::int64_t volume)
{
    // At volume 100 the gain is 1.35: sample 16384 is 0.5 and becomes 0.675, while 32767 would
    // pass 1 and is clamped.
    float gain = (static_cast<float>(volume) / 100.0f) * kEngineGain;
    std::vector<float> converted(samples.size());
    std::transform(samples.begin(), samples.end(), converted.begin(), [gain](std::int16_t sample) {
        return std::clamp(gain * (static_cast<float>(sample) / 32768.0f), -1.0f, 1.0f);
    });
    return converted;
}

void CustomSpeechSynthesizerExampleAudioUnit::applyFallbackVolume(std::vector<float>& samples, std::int64_t volume)
{
    float gain = static_cast<float>(volume) / 100.0f;
    // Volume 100 divides to exactly 1, so the comparison is reliable. The engine's extra gain is
    // not applied here; at volume 50 a sample of 0.8 becomes 0.4.
    if (gain == 1.0f)
        return;
    for (float& sample : samples)
        sample = std::clamp(sample * gain, -1.0f, 1.0f);
}

void CustomSpeechSynthesizerExampleAudioUnit::appendEngineAudio(Output& state, std::int64_t generation,
                                                                std::int64_t volume,
                                                                std::span<const std::int16_t> samples)
{
    // Converted before locking, so the render block is not held up by the arithmetic.
    std::vector<float> converted = engineAudio(samples, volume);
    {
        std::scoped_lock guard(state.mutex);
        // A block of a superseded or cancelled request must not mix with the audio of the current
        // one.
        if (state.generation != generation)
            return;
        state.output.insert(state.output.end(), converted.begin(), converted.end());
    }
    state.condition.notify_all();
}

void CustomSpeechSynthesizerExampleAudioUnit::perform(const WorkItem& item)
{
    if (closing)
        return;
    SynthesisRequest request;
    request.text = item.text;
    request.rate = item.extractor->rate();
    request.pitch = item.extractor->pitch();
    request.country = item.voice->country;
    request.variant = item.voice->variant;
    request.intonation = item.settings.intonation;
    request.headSize = item.engineHeadSize;
    request.voicing = item.settings.voicing;
    request.wordPause = item.wordPause;
    request.phrasePause = item.phrasePause;
    SpeechOutcome outcome;
    try {
        // The callback captures the shared state and plain values rather than the unit, so a late
        // block finds valid memory even after the unit is gone.
        runtime.synthesize(request, [state = state, generation = item.generation,
                                     volume = item.extractor->volume()](std::span<const std::int16_t> samples) {
            appendEngineAudio(*state, generation, volume, samples);
        });
    } catch (...) {
        outcome.engineFailure = describe(std::current_exception());
        ProviderDiagnostics::record("Synthesis failed: " + outcome.engineFailure);
        syslog(LOG_ERR, "Voxtane provider error: %s", outcome.engineFailure.c_str());
    }

    bool needsFallback;
    {
        std::scoped_lock guard(state->mutex);
        // The buffer decides, not the exception: an engine that failed after delivering some
        // samples needs no fallback, while one that returned normally without any does. Rendering
        // only moves the offset and never erases samples, so an empty buffer means that none
        // arrived. A superseded request is also kept from falling back.
        needsFallback = state->generation == item.generation && state->output.empty();
    }
    if (!needsFallback)
        outcome.path = SpeechOutcome::Path::engine;
    else if (!closing)
        fallBack(item, outcome);
    // Reported while the request still counts as preparing, so the handler runs before the render
    // block can signal completion.
    report(outcome, item.generation);
    endPreparing(item.generation);
}

void CustomSpeechSynthesizerExampleAudioUnit::fallBack(const WorkItem& item, SpeechOutcome& outcome)
{
    try {
        // Stored in the outcome before rendering, so that a failed attempt still names the voice
        // that was tried.
        outcome.fallbackVoice = SystemVoiceFallback::selectedVoice(item.settings.fallbackVoiceIdentifier);
        if (!outcome.fallbackVoice)
            throw EmbeddedVoxtaneError::failure("No fallback voice is installed");
        std::vector<float> samples = fallbackRenderer->render(item.text, *outcome.fallbackVoice, item.extractor->rate());
        applyFallbackVolume(samples, item.extractor->volume());
        {
            std::scoped_lock guard(state->mutex);
            // Checked again because a new request or a cancel may have come in while the voice was
            // rendering without the lock.
            if (state->generation == item.generation && state->output.empty())
                state->output = std::move(samples);
        }
        state->condition.notify_all();
        outcome.path = SpeechOutcome::Path::fallback;
        ProviderDiagnostics::record("Selected fallback voice produced audio");
    } catch (...) {
        outcome.fallbackFailure = describe(std::current_exception());
        ProviderDiagnostics::record("Fallback synthesis failed: " + outcome.fallbackFailure);
    }
}

void CustomSpeechSynthesizerExampleAudioUnit::setOutcomeHandler(OutcomeHandler handler)
{
    std::scoped_lock guard(outcomeLock);
    outcomeHandler = std::move(handler);
}

void CustomSpeechSynthesizerExampleAudioUnit::report(const SpeechOutcome& outcome, std::int64_t generation)
{
    {
        std::scoped_lock guard(state->mutex);
        if (state->generation != generation)
            return;
    }
    OutcomeHandler handler;
    {
        std::scoped_lock guard(outcomeLock);
        // Copied so that the call happens outside the lock; a handler that calls setOutcomeHandler
        // would otherwise deadlock.
        handler = outcomeHandler;
    }
    if (handler)
        handler(outcome);
}

void CustomSpeechSynthesizerExampleAudioUnit::cancelSpeechRequest()
{
    fallbackRenderer->cancel();
    // The generation moves on before the engine is stopped. When the interrupted work item
    // resumes, its number no longer matches, so the empty buffer does not start the fallback
    // voice.
    beginGeneration(false);
    runtime.cancel();
}

std::int64_t CustomSpeechSynthesizerExampleAudioUnit::beginGeneration(bool preparing)
{
    std::int64_t generation;
    {
        std::scoped_lock guard(state->mutex);
        generation = ++state->generation;
        state->output.clear();
        state->offset = 0;
        state->preparing = preparing;
    }
    // Wakes a render call or a waiting synthesizeSpeechRequest, which then look at the new state.
    // After a cancel, the render call finds no audio and nothing in preparation, and returns
    // silence marked complete.
    state->condition.notify_all();
    return generation;
}

void CustomSpeechSynthesizerExampleAudioUnit::endPreparing(std::int64_t generation)
{
    {
        std::scoped_lock guard(state->mutex);
        // An older work item finishing late must not end the preparation of the request that
        // replaced it.
        if (state->generation != generation)
            return;
        state->preparing = false;
    }
    state->condition.notify_all();
}

AUInternalRenderBlock CustomSpeechSynthesizerExampleAudioUnit::internalRenderBlock() const
{
    // Captures the shared state instead of the unit, so the block stays usable after the unit is
    // destroyed.
    return [state = state](AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp*, AUAudioFrameCount frameCount,
                           std::int64_t, AudioBufferList* outputData, const AURenderEvent*,
                           const AURenderPullInputBlock&) { return render(*state, actionFlags, frameCount, outputData); };
}

AUAudioUnitStatus CustomSpeechSynthesizerExampleAudioUnit::render(Output& state, AudioUnitRenderActionFlags* actionFlags,
                                                                 AUAudioFrameCount frameCount,
                                                                 AudioBufferList* outputData)
{
    // A list without memory still plays its part in the timing; only nothing is written.
    float* buffer = nullptr;
    std::size_t capacity = 0;
    if (outputData && outputData->mNumberBuffers > 0 && outputData->mBuffers[0].mData) {
        buffer = static_cast<float*>(outputData->mBuffers[0].mData);
        // The byte size is turned into a sample count: 2048 bytes hold 512 floats.
        capacity = outputData->mBuffers[0].mDataByteSize / sizeof(float);
    }
    const auto wanted = static_cast<std::int64_t>(frameCount);

    std::unique_lock guard(state.mutex);
    auto available = [&] { return static_cast<std::int64_t>(state.output.size()) - state.offset; };
    // Blocks until the whole frame count is there or no more audio will come. The difference is
    // computed anew after each wake-up, since a new generation clears the buffer and resets the
    // offset.
    while (available() < wanted && state.preparing)
        state.condition.wait(guard);
    // With 300 samples left and 512 wanted, 300 are copied and the other 212 are filled with
    // silence, given a buffer that holds them all.
    std::int64_t count = std::min(available(), wanted);
    if (buffer) {
        auto written = static_cast<std::size_t>(std::min<std::int64_t>(count, static_cast<std::int64_t>(capacity)));
        std::copy_n(state.output.begin() + state.offset, written, buffer);
        // Fewer samples than asked for: the rest of the buffer is silence, never stale memory.
        std::size_t end = std::min<std::size_t>(static_cast<std::size_t>(wanted), capacity);
        if (written < end)
            std::fill(buffer + written, buffer + end, 0.0f);
    }
    // Moves by the samples due, not by those written, so a missing or short buffer does not slow
    // down playback.
    state.offset += count;
    // An empty buffer alone is not the end, as the engine may still be working; preparation must
    // be over too. The call that delivers the last sample already sets the flag.
    if (!state.preparing && state.offset >= static_cast<std::int64_t>(state.output.size()) && actionFlags)
        *actionFlags = kAudioOfflineUnitRenderAction_Complete;
    return noErr;
}

} // namespace voxtane
