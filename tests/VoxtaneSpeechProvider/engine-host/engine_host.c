/*
 * Stand-in for the engine host program, for tests. It speaks the provider's pipe protocol from
 * the engine side: it reads request frames from the "--pipe-input" path, answers them on the
 * "--pipe-output" path and streams audio frames for every speak. Its audio is deterministic:
 * sample i of utterance u is u * 1000 + i, so a test can tell utterances apart.
 *
 * Every request frame it reads, length prefix included, is written in hex as one line to
 * "transcript.txt" in the "--log-dir" folder; its process id goes to "host.pid" there.
 *
 * "--scenario NAME" (repeatable) bends the behaviour to exercise the provider:
 *   drop:CODE       never answer command CODE
 *   short:CODE      answer CODE with an 8-byte response frame
 *   fail:CODE       answer CODE with an error (fail-once:CODE only the first time)
 *   exit:CODE       exit right after answering CODE
 *   deaf:CODE       stop reading requests after answering CODE
 *   duplicate       send every response twice
 *   chatter         print a line on standard output and one on standard error at the start
 *   unknown-id      precede every response with one for a request id nobody sent
 *   languages:KIND  empty, duplicate, short, cut-entry, cut-name (default: the 25 languages)
 *   audio:KIND      edges, until-cancel, no-end, long-no-end, zero-length, huge-length, max-frame,
 *                   silent (long-no-end: 10,000 samples and then neither more nor an end)
 *                   (silent: speak succeeds and the utterance ends without a sample)
 *                   (until-cancel: the first utterance streams until a cancel comes; its last
 *                   sample 999 and end marker follow before the answer to the next request)
 *
 * Plain C and stdio only, so that the same file builds natively, as an i386 Linux program and
 * as a Windows console program.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
static void sleepSeconds(unsigned seconds) { Sleep(seconds * 1000); }
static unsigned long processID(void) { return (unsigned long)GetCurrentProcessId(); }
#else
#include <unistd.h>
static void sleepSeconds(unsigned seconds) { sleep(seconds); }
static unsigned long processID(void) { return (unsigned long)getpid(); }
#endif

enum { kCommandCount = 16, kMaximumFrameLength = 0x4000000 };
enum { kInitialize = 1, kQueueText = 2, kSpeak = 3, kCancel = 4, kListLanguages = 7, kSetVoiceAttributes = 10 };
enum { kAlways = 1, kOnce = 2 };

struct Scenario {
    int drop[kCommandCount];
    int shortResponse[kCommandCount];
    int fail[kCommandCount];
    int exitAfter[kCommandCount];
    int deafAfter[kCommandCount];
    int duplicate;
    int unknownID;
    int chatter;
    const char* languages;
    const char* audio;
};

static struct Scenario scenario;
static FILE* input;
static FILE* output;
static FILE* transcript;
static int utterance;
static int awaitingCancel;
static int strayTail;

static void fail(const char* message)
{
    fprintf(stderr, "engine-host: %s\n", message);
    exit(2);
}

static void putUInt16(unsigned char* at, uint32_t value)
{
    at[0] = (unsigned char)value;
    at[1] = (unsigned char)(value >> 8);
}

static void putUInt32(unsigned char* at, uint32_t value)
{
    putUInt16(at, value);
    putUInt16(at + 2, value >> 16);
}

static uint32_t getUInt32(const unsigned char* at)
{
    return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

static void writeBytes(const void* bytes, size_t count)
{
    if (count && fwrite(bytes, 1, count, output) != count)
        fail("cannot write the responses pipe");
}

static void writeLength(uint32_t length)
{
    unsigned char prefix[4];
    putUInt32(prefix, length);
    writeBytes(prefix, 4);
}

static void flushOutput(void)
{
    if (fflush(output) != 0)
        fail("cannot write the responses pipe");
}

static void writeResponseOnce(uint32_t id, uint32_t status, const void* payload, uint32_t size, int cut)
{
    unsigned char header[9];
    header[0] = 2;
    putUInt32(header + 1, id);
    putUInt32(header + 5, status);
    if (cut) {
        writeLength(8);
        writeBytes(header, 8);
    } else {
        writeLength(9 + size);
        writeBytes(header, 9);
        writeBytes(payload, size);
    }
}

static void respond(uint32_t id, int code, uint32_t status, const void* payload, uint32_t size)
{
    if (scenario.unknownID)
        writeResponseOnce(id ^ 0x80000000u, 0, NULL, 0, 0);
    writeResponseOnce(id, status, payload, size, scenario.shortResponse[code]);
    if (scenario.duplicate)
        writeResponseOnce(id, status, payload, size, scenario.shortResponse[code]);
    flushOutput();
}

/* An audio frame: format, samples (as raw bytes), events (values only; bytes 0 to 7 of each
   event hold its number). `cutEvents` leaves that many bytes of the event area out. */
static void writeAudioFrame(uint16_t format, const unsigned char* samples, uint32_t sampleBytes,
                            const int32_t* events, uint32_t eventCount, uint32_t cutEvents)
{
    uint32_t eventBytes = 12 * eventCount;
    uint32_t i;
    unsigned char header[7];
    unsigned char count[4];
    header[0] = 3;
    putUInt16(header + 1, format);
    putUInt32(header + 3, sampleBytes);
    writeLength(7 + sampleBytes + 4 + eventBytes - cutEvents);
    writeBytes(header, 7);
    writeBytes(samples, sampleBytes);
    putUInt32(count, eventBytes);
    writeBytes(count, 4);
    for (i = 0; i < eventCount; ++i) {
        unsigned char event[12];
        memset(event, 0, sizeof event);
        putUInt32(event, i);
        putUInt32(event + 8, (uint32_t)events[i]);
        writeBytes(event, i + 1 == eventCount ? 12 - cutEvents : 12);
    }
}

/* `count` samples of the current utterance from sample number `first` on. */
static void writeSpeech(uint32_t first, uint32_t count, int end)
{
    static const int32_t endEvents[] = {7, -1};
    unsigned char bytes[2 * 100];
    uint32_t i;
    if (count > 100)
        fail("too many samples for one frame");
    for (i = 0; i < count; ++i)
        putUInt16(bytes + 2 * i, (uint32_t)(utterance * 1000 + (int)(first + i)));
    writeAudioFrame(1, bytes, 2 * count, endEvents, end ? 2 : 0, 0);
}

static void writeOneSample(uint16_t format, int value, const int32_t* events, uint32_t eventCount, uint32_t cut)
{
    unsigned char bytes[2];
    putUInt16(bytes, (uint32_t)(utterance * 1000 + value));
    writeAudioFrame(format, bytes, 2, events, eventCount, cut);
}

/* Frames that the provider must drop or read only in part; it delivers exactly the samples
   901, 902 and 903 of the utterance and ends it with the last frame. */
static void writeAudioEdges(void)
{
    static const int32_t endOnly[] = {-1};
    static const int32_t notEnd[] = {5};
    static const int32_t endInMiddle[] = {5, -1, -7};
    unsigned char bytes[16];

    writeOneSample(2, 900, endOnly, 1, 0); /* format 2: neither samples nor the end */

    putUInt16(bytes, (uint32_t)(utterance * 1000 + 901)); /* S = 3: one sample, E at offset 10 */
    bytes[2] = 0x55;
    writeAudioFrame(1, bytes, 3, NULL, 0, 0);

    memset(bytes, 0, sizeof bytes); /* ten bytes: too short for an audio frame */
    bytes[0] = 3;
    bytes[1] = 1;
    writeLength(10);
    writeBytes(bytes, 10);

    bytes[0] = 3; /* S = 100 but the frame ends after 4 sample bytes */
    putUInt16(bytes + 1, 1);
    putUInt32(bytes + 3, 100);
    writeLength(11);
    writeBytes(bytes, 11);

    writeOneSample(1, 902, endOnly, 1, 5); /* E = 12 with 7 bytes: samples only */

    bytes[0] = 9; /* an unknown frame type */
    writeLength(3);
    writeBytes(bytes, 3);

    writeAudioFrame(1, NULL, 0, notEnd, 1, 0); /* no samples, an event that is no end */

    bytes[0] = 0x7F; /* S = 1: the odd byte is dropped */
    writeAudioFrame(1, bytes, 1, NULL, 0, 0);

    writeOneSample(1, 903, endInMiddle, 3, 0);
}

static void writeMaximumFrame(void)
{
    static const int32_t endOnly[] = {-1};
    static unsigned char zeros[65536];
    uint32_t sampleBytes = kMaximumFrameLength - 11 - 12;
    unsigned char header[7];
    unsigned char count[4];
    unsigned char event[12];
    uint32_t left;
    header[0] = 3;
    putUInt16(header + 1, 1);
    putUInt32(header + 3, sampleBytes);
    writeLength(kMaximumFrameLength);
    writeBytes(header, 7);
    for (left = sampleBytes; left > 0;) {
        uint32_t chunk = left < sizeof zeros ? left : (uint32_t)sizeof zeros;
        writeBytes(zeros, chunk);
        left -= chunk;
    }
    putUInt32(count, 12);
    writeBytes(count, 4);
    memset(event, 0, sizeof event);
    putUInt32(event + 8, (uint32_t)endOnly[0]);
    writeBytes(event, 12);
}

/* The error text of a failed command; the one of initialize holds an ill-formed UTF-8 byte. */
static const char* errorText(int code)
{
    switch (code) {
    case kInitialize: return "The engine could not load D:\\voxtane \xC3(";
    case kQueueText: return "The text was rejected";
    case kSpeak: return "The engine is busy";
    case kCancel: return "Nothing to cancel";
    case kListLanguages: return "No languages are installed";
    case kSetVoiceAttributes: return "Voice attributes rejected";
    default: return "Unknown command";
    }
}

static int audioIs(const char* kind)
{
    return scenario.audio && strcmp(scenario.audio, kind) == 0;
}

/* Answers speak, unless the scenario puts a bad frame length in place of the answer, then
   streams the utterance. */
static void speak(uint32_t id, uint32_t status, int drop)
{
    ++utterance;
    if (audioIs("zero-length") || audioIs("huge-length")) {
        writeLength(audioIs("zero-length") ? 0 : kMaximumFrameLength + 1);
        flushOutput();
        return;
    }
    if (status != 0) {
        if (!drop)
            respond(id, kSpeak, status, errorText(kSpeak), (uint32_t)strlen(errorText(kSpeak)));
        return;
    }
    if (!drop)
        respond(id, kSpeak, status, NULL, 0);
    if (audioIs("edges"))
        writeAudioEdges();
    else if (audioIs("max-frame"))
        writeMaximumFrame();
    else if (audioIs("no-end"))
        writeSpeech(0, 100, 0);
    else if (audioIs("long-no-end")) {
        uint32_t first;
        for (first = 0; first < 10000; first += 100)
            writeSpeech(first, 100, 0);
    }
    else if (audioIs("silent"))
        writeSpeech(0, 0, 1);
    else if (audioIs("until-cancel") && utterance == 1) {
        writeSpeech(0, 100, 0);
        awaitingCancel = 1;
    } else {
        writeSpeech(0, 100, 0);
        writeSpeech(100, 100, 0);
        writeSpeech(200, 100, 1);
    }
    flushOutput();
}

static const uint32_t kLanguageCodes[] = {1,  30, 31, 33, 34, 36, 38, 39,  40,  42,  44,    45,   46,
                                          47, 48, 49, 52, 55, 60, 86, 351, 358, 370, 10044, 10086};

static void appendEntry(unsigned char* list, uint32_t* size, uint32_t code, const char* name)
{
    uint32_t length = (uint32_t)strlen(name);
    putUInt32(list + *size, code);
    putUInt32(list + *size + 4, length);
    memcpy(list + *size + 8, name, length);
    *size += 8 + length;
}

static void answerLanguages(uint32_t id, uint32_t status)
{
    unsigned char list[1024];
    uint32_t size = 4;
    uint32_t i;
    const char* kind = scenario.languages ? scenario.languages : "";
    if (strcmp(kind, "empty") == 0) {
        putUInt32(list, 0);
    } else if (strcmp(kind, "duplicate") == 0) {
        putUInt32(list, 2);
        appendEntry(list, &size, 44, "English");
        appendEntry(list, &size, 44, "English (second)");
    } else if (strcmp(kind, "short") == 0) {
        size = 2;
        putUInt16(list, 1);
    } else if (strcmp(kind, "cut-entry") == 0) {
        putUInt32(list, 2);
        appendEntry(list, &size, 1, "English");
        putUInt32(list + size, 30);
        size += 5;
    } else if (strcmp(kind, "cut-name") == 0) {
        putUInt32(list, 1);
        putUInt32(list + size, 1);
        putUInt32(list + size + 4, 20);
        memcpy(list + size + 8, "Engli", 5);
        size += 13;
    } else {
        putUInt32(list, sizeof kLanguageCodes / sizeof kLanguageCodes[0]);
        for (i = 0; i < sizeof kLanguageCodes / sizeof kLanguageCodes[0]; ++i)
            appendEntry(list, &size, kLanguageCodes[i], "language");
    }
    if (status != 0)
        size = 0;
    respond(id, kListLanguages, status, list, size);
}

static void handleRequest(const unsigned char* body, uint32_t length)
{
    uint32_t id;
    int code;
    int failing;
    uint32_t status;
    static const int32_t endOnly[] = {-1};
    if (length < 7 || body[0] != 1)
        return;
    id = getUInt32(body + 1);
    code = body[5] | body[6] << 8;
    if (code >= kCommandCount)
        code = 0;
    failing = scenario.fail[code] != 0;
    if (scenario.fail[code] == kOnce)
        scenario.fail[code] = 0;
    status = failing ? 0x100u + (uint32_t)code : 0;
    if (strayTail && code != kCancel) {
        /* The stopped utterance's tail and end marker come out late, after the next
           utterance's first request has arrived but before it is answered. */
        strayTail = 0;
        writeOneSample(1, 999, endOnly, 1, 0);
    }

    if (code == kSpeak) {
        speak(id, status, scenario.drop[code]);
    } else if (!scenario.drop[code]) {
        if (failing)
            respond(id, code, status, errorText(code), (uint32_t)strlen(errorText(code)));
        else if (code == kListLanguages)
            answerLanguages(id, status);
        else
            respond(id, code, status, NULL, 0);
    }
    if (code == kCancel && awaitingCancel) {
        awaitingCancel = 0;
        strayTail = 1;
    }
    if (scenario.exitAfter[code])
        exit(0);
    if (scenario.deafAfter[code])
        for (;;)
            sleepSeconds(60);
}

static void writeTranscriptLine(const unsigned char* prefix, const unsigned char* body, uint32_t length)
{
    uint32_t i;
    if (!transcript)
        return;
    for (i = 0; i < 4; ++i)
        fprintf(transcript, "%02x", prefix[i]);
    for (i = 0; i < length; ++i)
        fprintf(transcript, "%02x", body[i]);
    fputc('\n', transcript);
    fflush(transcript);
}

/* Reads exactly `count` bytes; returns 0 at the end of the pipe. */
static int readExactly(unsigned char* bytes, uint32_t count)
{
    return count == 0 || fread(bytes, 1, count, input) == count;
}

static int commandArgument(const char* text, const char* name)
{
    size_t length = strlen(name);
    if (strncmp(text, name, length) != 0 || text[length] != ':')
        return -1;
    return atoi(text + length + 1) % kCommandCount;
}

static void applyScenario(const char* name)
{
    int code;
    if ((code = commandArgument(name, "drop")) >= 0)
        scenario.drop[code] = 1;
    else if ((code = commandArgument(name, "short")) >= 0)
        scenario.shortResponse[code] = 1;
    else if ((code = commandArgument(name, "fail")) >= 0)
        scenario.fail[code] = kAlways;
    else if ((code = commandArgument(name, "fail-once")) >= 0)
        scenario.fail[code] = kOnce;
    else if ((code = commandArgument(name, "exit")) >= 0)
        scenario.exitAfter[code] = 1;
    else if ((code = commandArgument(name, "deaf")) >= 0)
        scenario.deafAfter[code] = 1;
    else if (strcmp(name, "duplicate") == 0)
        scenario.duplicate = 1;
    else if (strcmp(name, "unknown-id") == 0)
        scenario.unknownID = 1;
    else if (strcmp(name, "chatter") == 0)
        scenario.chatter = 1;
    else if (strncmp(name, "languages:", 10) == 0)
        scenario.languages = name + 10;
    else if (strncmp(name, "audio:", 6) == 0)
        scenario.audio = name + 6;
    else if (strcmp(name, "normal") != 0)
        fail("unknown scenario");
}

int main(int argc, char** argv)
{
    const char* inputPath = NULL;
    const char* outputPath = NULL;
    const char* logDirectory = NULL;
    unsigned char prefix[4];
    int i;
    for (i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--pipe-input") == 0)
            inputPath = argv[i + 1];
        else if (strcmp(argv[i], "--pipe-output") == 0)
            outputPath = argv[i + 1];
        else if (strcmp(argv[i], "--log-dir") == 0)
            logDirectory = argv[i + 1];
        else if (strcmp(argv[i], "--scenario") == 0)
            applyScenario(argv[i + 1]);
    }
    if (!inputPath || !outputPath)
        fail("usage: engine-host --pipe-input PATH --pipe-output PATH [--log-dir DIR] [--scenario NAME]...");
    input = fopen(inputPath, "rb");
    output = fopen(outputPath, "wb");
    if (!input || !output)
        fail("cannot open the pipes");
    if (logDirectory) {
        size_t size = strlen(logDirectory) + sizeof "/transcript.txt";
        char* path = malloc(size);
        FILE* pidFile;
        if (!path)
            fail("out of memory");
        snprintf(path, size, "%s/transcript.txt", logDirectory);
        transcript = fopen(path, "w");
        snprintf(path, size, "%s/host.pid", logDirectory);
        pidFile = fopen(path, "w");
        if (pidFile) {
            fprintf(pidFile, "%lu\n", processID());
            fclose(pidFile);
        }
        free(path);
    }
    if (scenario.chatter) {
        printf("engine host chatter on standard output\n");
        fflush(stdout);
        fprintf(stderr, "engine host chatter on standard error\n");
    }

    while (readExactly(prefix, 4)) {
        uint32_t length = getUInt32(prefix);
        unsigned char* body;
        if (length == 0 || length > kMaximumFrameLength)
            fail("bad request frame length");
        body = malloc(length);
        if (!body)
            fail("out of memory");
        if (!readExactly(body, length))
            fail("request frame cut short");
        writeTranscriptLine(prefix, body, length);
        handleRequest(body, length);
        free(body);
    }
    return 0;
}
