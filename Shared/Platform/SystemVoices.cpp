/*
 * Lists the installed voices, picks one for a locale, and speaks text through espeak-ng. Provider
 * voices come from tab-separated registry files, which registerProviderVoices replaces whole by a
 * rename; espeak-ng's own voices follow them in the list. Each synthesizer wraps an utterance in a
 * job and hands it to one process-wide service, whose single worker speaks the jobs in order and
 * passes samples to the job's callback. Stopping only sets a flag on the job, which the worker and
 * the espeak-ng callback check.
 */
#include "Shared/Platform/SystemVoices.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include <espeak-ng/speak_lib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace voxtane::platform {
namespace {

// The identifiers of espeak-ng's voices: this prefix and espeak-ng's own voice identifier.
constexpr std::string_view kEspeakIdentifierPrefix = "espeak-ng.";
constexpr std::string_view kRegistryExtension = ".voices";

// espeak-ng words per minute at the minimum, default and maximum speech rate.
constexpr float kSlowestWordsPerMinute = 80.0f;
constexpr float kDefaultWordsPerMinute = 175.0f;
constexpr float kFastestWordsPerMinute = 450.0f;

// One utterance on its way through the queue. The service owns it until it is spoken, while the
// synthesizer keeps only a weak pointer for stopping. The stopped flag is atomic because other
// threads set it while the worker speaks.
struct SynthesisJob {
    SpeechUtterance utterance;
    SpeechSynthesizer::BufferCallback callback; // touched only by the service's worker
    int sampleRate = 0;                         // set by the worker before it speaks
    std::atomic<bool> stopped{false};
};

// espeak-ng keeps global state, so one process-wide service owns it: one worker thread speaks
// the queued utterances in order, and every espeak-ng call happens under espeakLock.
class EspeakService {
public:
    static EspeakService& shared()
    {
        static EspeakService service;
        return service;
    }

    ~EspeakService()
    {
        {
            std::scoped_lock guard(lock);
            stopping = true;
            // Flagging the queued and current jobs makes a running synthesis abort at its next
            // callback, so the join does not wait for the whole text.
            for (auto& job : jobs)
                job->stopped = true;
            if (current)
                current->stopped = true;
        }
        wake.notify_all();
        if (worker.joinable())
            worker.join();
        // espeak-ng may be shut down only after the worker has gone, and only if it was started.
        std::scoped_lock guard(espeakLock);
        if (sampleRate > 0)
            espeak_Terminate();
    }

    // The worker holds espeakLock for a whole synthesis, so this call can wait until the current
    // utterance ends. The first call also starts espeak-ng.
    std::vector<SystemVoice> voices()
    {
        std::scoped_lock guard(espeakLock);
        initialiseLocked();
        return voiceList;
    }

    void submit(std::shared_ptr<SynthesisJob> job)
    {
        {
            std::scoped_lock guard(lock);
            // A job that arrives during shutdown is dropped without an end buffer.
            if (stopping)
                return;
            jobs.push_back(std::move(job));
            if (!worker.joinable())
                worker = std::thread([this] { run(); });
        }
        wake.notify_all();
    }

private:
    EspeakService() = default;

    void initialiseLocked()
    {
        if (initialised)
            return;
        // Set before the attempt, so a failed start is not repeated: sampleRate stays at or below
        // zero, the voice list stays empty, and each utterance ends at once.
        initialised = true;
        // Synchronous output makes espeak_Synth return only after its last callback, which keeps
        // the job pointer valid throughout. DONT_EXIT makes missing data an error return instead
        // of ending the process.
        sampleRate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr,
                                       espeakINITIALIZE_DONT_EXIT);
        if (sampleRate <= 0)
            return;
        espeak_SetSynthCallback(&EspeakService::synthCallback);
        for (const espeak_VOICE* const* entry = espeak_ListVoices(nullptr); entry && *entry;
             ++entry) {
            const espeak_VOICE* voice = *entry;
            if (!voice->name || !voice->identifier || !voice->languages || !voice->languages[0])
                continue;
            // languages: a priority byte, then the name; the first one is the voice's own.
            voiceList.push_back({std::string(kEspeakIdentifierPrefix) + voice->identifier,
                                 voice->name, canonicalLanguageTag(voice->languages + 1)});
        }
    }

    void run()
    {
        for (;;) {
            std::shared_ptr<SynthesisJob> job;
            {
                std::unique_lock guard(lock);
                wake.wait(guard, [this] { return stopping || !jobs.empty(); });
                // Stopping is tested before the queue is used, so jobs still waiting are
                // discarded.
                if (stopping)
                    return;
                job = std::move(jobs.front());
                jobs.pop_front();
                // The job has left the queue, so the destructor can reach it only through current.
                current = job;
            }
            // Speaking happens without lock, so other threads can submit meanwhile.
            speak(*job);
            job->callback = nullptr; // the callback may own its synthesizer
            std::scoped_lock guard(lock);
            current.reset();
        }
    }

    void speak(SynthesisJob& job)
    {
        {
            std::scoped_lock guard(espeakLock);
            initialiseLocked();
            const std::string& identifier = job.utterance.voice.identifier;
            // A provider's voice or an unknown identifier fails this test, skips synthesis and
            // goes straight to the end buffer.
            bool speakable = sampleRate > 0 && identifier.starts_with(kEspeakIdentifierPrefix) &&
                             std::any_of(voiceList.begin(), voiceList.end(),
                                         [&](const SystemVoice& v) { return v.identifier == identifier; });
            if (speakable && !job.stopped &&
                espeak_SetVoiceByName(identifier.c_str() + kEspeakIdentifierPrefix.size()) == EE_OK) {
                espeak_SetParameter(espeakRATE, wordsPerMinute(job.utterance.rate), 0);
                job.sampleRate = sampleRate;
                // The size includes the terminating zero. The job's address comes back as
                // user_data in the events, which is how synthCallback finds it.
                espeak_Synth(job.utterance.text.c_str(), job.utterance.text.size() + 1, 0,
                             POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, &job);
            }
        }
        // The end buffer is sent after espeakLock is released, so its receiver may list voices.
        // The max keeps the reported rate positive when espeak-ng did not start.
        if (!job.stopped && job.callback)
            job.callback(SpeechAudioBuffer{true, static_cast<double>(std::max(sampleRate, 1)), 1, {}});
    }

    // Two straight lines meet at the default rate, since 175 is not midway between 80 and 450.
    // Rate 0.25 gives 80 + 0.5 * 95 = 127.5, rounded to 128; rate 0.75 gives 175 + 0.5 * 275 =
    // 312.5, rounded to 313.
    static int wordsPerMinute(float rate)
    {
        float r = std::clamp(rate, kMinimumSpeechRate, kMaximumSpeechRate);
        float t = (r - kMinimumSpeechRate) / (kMaximumSpeechRate - kMinimumSpeechRate);
        float wpm = t > 0.5f ? kDefaultWordsPerMinute + (t - 0.5f) * 2 * (kFastestWordsPerMinute - kDefaultWordsPerMinute)
                             : kSlowestWordsPerMinute + t * 2 * (kDefaultWordsPerMinute - kSlowestWordsPerMinute);
        return static_cast<int>(wpm + 0.5f);
    }

    // Runs inside espeak_Synth on the worker; returning 1 aborts the synthesis.
    static int synthCallback(short* samples, int count, espeak_EVENT* events)
    {
        if (!events || !events->user_data)
            return 0;
        auto& job = *static_cast<SynthesisJob*>(events->user_data);
        if (job.stopped)
            return 1;
        // The buffer's span points at espeak-ng's samples, so a receiver must copy what it wants
        // to keep. espeakLock is held here, so the receiver must not ask for the voice list, which
        // takes the same lock.
        if (samples && count > 0 && job.callback) {
            job.callback(SpeechAudioBuffer{true, static_cast<double>(job.sampleRate), 1,
                                           std::span<const std::int16_t>(samples, static_cast<size_t>(count))});
        }
        // Checked again because the callback itself may have stopped the synthesizer.
        return job.stopped ? 1 : 0;
    }

    // The queue has its own short-lived lock, so submitting does not wait for speech. Never take
    // espeakLock while holding it: a buffer callback may submit with espeakLock held, and the
    // opposite order could deadlock.
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::shared_ptr<SynthesisJob>> jobs; // guarded by lock
    std::shared_ptr<SynthesisJob> current;          // guarded by lock
    bool stopping = false;                          // guarded by lock
    std::thread worker;                             // started under lock

    std::mutex espeakLock;
    bool initialised = false;             // guarded by espeakLock
    int sampleRate = 0;                   // written once under espeakLock before any synthesis
    std::vector<SystemVoice> voiceList;   // guarded by espeakLock
};

class EspeakSynthesizer final : public SpeechSynthesizer {
public:
    void writeUtterance(const SpeechUtterance& utterance, BufferCallback callback) override
    {
        auto job = std::make_shared<SynthesisJob>();
        job->utterance = utterance;
        job->callback = std::move(callback);
        {
            std::scoped_lock guard(lock);
            // Finished jobs leave expired pointers behind; clearing them here keeps the list from
            // growing with every utterance.
            jobs.erase(std::remove_if(jobs.begin(), jobs.end(),
                                      [](const std::weak_ptr<SynthesisJob>& j) { return j.expired(); }),
                       jobs.end());
            jobs.push_back(job);
        }
        // The job is recorded before it is submitted, so a stop at any later moment finds it.
        EspeakService::shared().submit(std::move(job));
    }

    // Flags every unfinished job of this synthesizer, queued ones included, and leaves other
    // synthesizers alone. Flagged jobs stay in the queue, and the worker passes over them without
    // an end buffer.
    void stopSpeakingImmediately() override
    {
        std::scoped_lock guard(lock);
        for (auto& weak : jobs) {
            if (auto job = weak.lock())
                job->stopped = true;
        }
    }

private:
    std::mutex lock;
    std::vector<std::weak_ptr<SynthesisJob>> jobs; // guarded by lock
};

// Tabs separate the registry's fields and line feeds its records, so either inside a field would
// shift or split the entry on reading.
std::string sanitisedField(std::string_view field)
{
    std::string text(field);
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    return text;
}

std::vector<SystemVoice> registeredProviderVoices()
{
    std::vector<SystemVoice> voices;
    std::optional<std::filesystem::path> folder = speechProviderRegistryFolder();
    if (!folder)
        return voices;
    std::error_code error;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(*folder, error)) {
        if (entry.path().extension() == kRegistryExtension)
            files.push_back(entry.path());
    }
    // Directory order is unspecified. Sorting keeps the voice order stable, and with it the choice
    // among voices of the same language.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::ifstream input(file);
        std::string line;
        while (std::getline(input, line)) {
            // A line needs two tabs and a non-empty identifier, else it is skipped. With a, Anna
            // and de-DE joined by tabs, first is 1 and second is 6, so the name is the 4
            // characters from position 2.
            size_t first = line.find('\t');
            size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
            if (second == std::string::npos || first == 0)
                continue;
            voices.push_back({line.substr(0, first), line.substr(first + 1, second - first - 1),
                              line.substr(second + 1)});
        }
    }
    return voices;
}

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string asciiLower(std::string_view text)
{
    std::string result(text);
    // The cast matters: tolower is undefined for negative values, which bytes above 127 give where
    // char is signed.
    for (char& c : result)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

std::string baseLanguage(std::string_view tag)
{
    return asciiLower(tag.substr(0, tag.find('-')));
}

} // namespace

// Works subtag by subtag, accepting hyphens and underscores and joining with hyphens. The first
// subtag stays lower case because result is still empty, so "zh_hant_tw" becomes "zh-Hant-TW".
std::string canonicalLanguageTag(std::string_view tag)
{
    std::string result;
    bool privateUse = false; // subtags after "x" keep their lower case
    size_t index = 0;
    while (index <= tag.size()) {
        // Without a further separator the search gives npos, which min turns into the end of the
        // tag; index then passes the size and the loop ends.
        size_t end = std::min(tag.find_first_of("-_", index), tag.size());
        std::string part = asciiLower(tag.substr(index, end - index));
        bool letters = std::all_of(part.begin(), part.end(),
                                   [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
        if (!result.empty() && !privateUse && letters) {
            if (part.size() == 2) // region
                std::transform(part.begin(), part.end(), part.begin(),
                               [](char c) { return static_cast<char>(std::toupper(c)); });
            else if (part.size() == 4) // script
                part[0] = static_cast<char>(std::toupper(part[0]));
        }
        privateUse = privateUse || part == "x";
        if (!result.empty())
            result.push_back('-');
        result += part;
        index = end + 1;
    }
    return result;
}

std::vector<SystemVoice> speechVoices()
{
    // Provider voices go first, so they win over espeak-ng's when both match a language equally
    // well.
    std::vector<SystemVoice> voices = registeredProviderVoices();
    std::vector<SystemVoice> system = EspeakService::shared().voices();
    voices.insert(voices.end(), system.begin(), system.end());
    return voices;
}

std::optional<SystemVoice> voiceWithLanguage(std::string_view language)
{
    return voiceWithLanguage(speechVoices(), language);
}

std::optional<SystemVoice> voiceWithLanguage(const std::vector<SystemVoice>& voices,
                                             std::string_view language)
{
    const std::string tag = localeLanguageTag(language);
    if (tag.empty())
        return std::nullopt;
    std::string wanted = asciiLower(tag);
    // The exact pass covers the whole list before any base match counts: for "de_DE", a "de-DE"
    // voice wins even behind a "de-AT" one, which is taken only when no exact match exists.
    for (const SystemVoice& voice : voices) {
        if (asciiLower(voice.language) == wanted)
            return voice;
    }
    std::string base = baseLanguage(wanted);
    for (const SystemVoice& voice : voices) {
        if (baseLanguage(voice.language) == base)
            return voice;
    }
    return std::nullopt;
}

std::string localeLanguageTag(std::string_view localeIdentifier)
{
    // A locale identifier may carry an encoding and a modifier: "en_GB.UTF-8@euro".
    std::string_view bare = localeIdentifier.substr(0, localeIdentifier.find_first_of(".@"));
    if (bare.empty() || bare == "C" || bare == "POSIX" || asciiLower(bare) == "en_us_posix")
        return {};
    return canonicalLanguageTag(bare);
}

std::string currentLocaleIdentifier()
{
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        std::string value = environment(variable);
        std::string bare = value.substr(0, value.find_first_of(".@"));
        if (bare.empty())
            continue;
        // A POSIX value ends the search because the earlier variable takes precedence: LC_ALL=C
        // with LANG=de_DE.UTF-8 gives "en_US_POSIX". An empty value only moves on to the next
        // variable.
        if (bare == "C" || bare == "POSIX")
            break;
        return bare;
    }
    return "en_US_POSIX";
}

std::optional<std::filesystem::path> speechProviderRegistryFolder()
{
    std::string overridden = environment(kSpeechProviderRegistryVariable);
    if (!overridden.empty())
        return std::filesystem::path(overridden);
    std::string data = environment("XDG_DATA_HOME");
    if (!data.empty())
        return std::filesystem::path(data) / "speech-providers";
    std::string home = environment("HOME");
    if (!home.empty())
        return std::filesystem::path(home) / ".local" / "share" / "speech-providers";
    return std::nullopt;
}

bool registerProviderVoices(std::string_view provider, const std::vector<SystemVoice>& voices)
{
    std::optional<std::filesystem::path> folder = speechProviderRegistryFolder();
    // The provider becomes a file name, so a slash or a leading dot is refused.
    if (!folder || provider.empty() || provider.find('/') != std::string_view::npos ||
        provider.front() == '.')
        return false;
    std::error_code error;
    std::filesystem::create_directories(*folder, error);
    if (error)
        return false;
    std::ostringstream content;
    for (const SystemVoice& voice : voices) {
        content << sanitisedField(voice.identifier) << '\t' << sanitisedField(voice.name) << '\t'
                << sanitisedField(voice.language) << '\n';
    }
    std::string text = content.str();
    std::filesystem::path target = *folder / (std::string(provider) + std::string(kRegistryExtension));
    // The temporary file sits in the target's folder because rename cannot cross file systems.
    // mkstemp fills in the X characters in place, so the string afterwards holds the real name.
    std::string temporary = (*folder / ("." + std::string(provider) + ".XXXXXX")).string();
    int descriptor = mkstemp(temporary.data());
    if (descriptor < 0)
        return false;
    bool written = true;
    for (size_t offset = 0; offset < text.size() && written;) {
        // write may take fewer bytes than asked, so the loop goes on from the offset reached.
        ssize_t count = write(descriptor, text.data() + offset, text.size() - offset);
        if (count <= 0)
            written = false;
        else
            offset += static_cast<size_t>(count);
    }
    // mkstemp creates the file readable by its owner only; 0644 opens it to other readers. With
    // written as the last operand, fchmod and close run even after a failed write, so the
    // descriptor is not leaked.
    written = fchmod(descriptor, 0644) == 0 && written;
    written = close(descriptor) == 0 && written;
    // Readers see either the old list or the complete new one. On failure the old list stays and
    // the temporary file is removed.
    if (!written || rename(temporary.c_str(), target.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

// Each synthesizer has its own list of jobs to stop, but all share one worker, so their utterances
// are spoken one after another.
std::shared_ptr<SpeechSynthesizer> makeSystemSpeechSynthesizer()
{
    return std::make_shared<EspeakSynthesizer>();
}

} // namespace voxtane::platform
