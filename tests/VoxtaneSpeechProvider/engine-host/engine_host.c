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
 * Its samples come from the engine library, which initialize loads from the folder it names;
 * when that fails, initialize is answered with an error. This file reaches its system only
 * through engine_host.h, so that it builds natively and as a Windows console program that
 * imports kernel32 alone.
 */
#include <string.h>

#include "engine_host.h"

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
static HostFile* input;
static HostFile* output;
static HostFile* transcript;
static int utterance;
static int awaitingCancel;
static int strayTail;

static void fail(const char* message)
{
    hostPrint(2, "engine-host: ");
    hostPrint(2, message);
    hostPrint(2, "\n");
    hostExit(2);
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

/* A decimal number as atoi reads it: an optional sign, then digits up to the first other byte. */
static int parseDecimal(const char* text)
{
    int negative = *text == '-';
    int value = 0;
    if (*text == '-' || *text == '+')
        ++text;
    for (; *text >= '0' && *text <= '9'; ++text)
        value = value * 10 + (*text - '0');
    return negative ? -value : value;
}

/* `folder` followed by `name`, in memory of its own. */
static char* joinedPath(const char* folder, const char* name)
{
    size_t folderLength = strlen(folder);
    size_t nameLength = strlen(name);
    char* path = hostAllocate((uint32_t)(folderLength + nameLength + 1));
    if (!path)
        fail("out of memory");
    memcpy(path, folder, folderLength);
    memcpy(path + folderLength, name, nameLength + 1);
    return path;
}

static void writeDecimalLine(HostFile* file, unsigned long value)
{
    char text[24];
    int at = (int)sizeof text;
    text[--at] = '\n';
    do {
        text[--at] = (char)('0' + value % 10);
        value /= 10;
    } while (value);
    hostWrite(file, text + at, (uint32_t)(sizeof text - (size_t)at));
}

static void writeBytes(const void* bytes, uint32_t count)
{
    if (count && hostWrite(output, bytes, count) != 0)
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
    if (hostFlush(output) != 0)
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
        putUInt16(bytes + 2 * i, (uint16_t)hostEngineSample(utterance, first + i));
    writeAudioFrame(1, bytes, 2 * count, endEvents, end ? 2 : 0, 0);
}

static void writeOneSample(uint16_t format, int value, const int32_t* events, uint32_t eventCount, uint32_t cut)
{
    unsigned char bytes[2];
    putUInt16(bytes, (uint16_t)hostEngineSample(utterance, (uint32_t)value));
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

    putUInt16(bytes, (uint16_t)hostEngineSample(utterance, 901)); /* S = 3: one sample, E at offset 10 */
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

/* Loads the engine library from the folder the payload names (a 4-byte length, then the text). */
static void initialize(uint32_t id, const unsigned char* payload, uint32_t size)
{
    static const char prefix[] = "The engine library could not be loaded from ";
    uint32_t folderLength = size >= 4 ? getUInt32(payload) : 0;
    char* message;
    char* folder;
    if (size < 4 || folderLength > size - 4) {
        static const char malformed[] = "The engine folder is missing";
        respond(id, kInitialize, 0x200u + kInitialize, malformed, (uint32_t)(sizeof malformed - 1));
        return;
    }
    folder = hostAllocate(folderLength + 1);
    if (!folder)
        fail("out of memory");
    memcpy(folder, payload + 4, folderLength);
    folder[folderLength] = '\0';
    if (hostLoadEngine(folder) == 0) {
        respond(id, kInitialize, 0, NULL, 0);
    } else {
        message = joinedPath(prefix, folder);
        respond(id, kInitialize, 0x200u + kInitialize, message, (uint32_t)strlen(message));
        hostRelease(message);
    }
    hostRelease(folder);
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
        else if (code == kInitialize)
            initialize(id, body + 7, length - 7);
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
        hostExit(0);
    if (scenario.deafAfter[code])
        for (;;)
            hostSleepSeconds(60);
}

static void writeHex(const unsigned char* bytes, uint32_t count)
{
    static const char digits[] = "0123456789abcdef";
    char text[512];
    uint32_t i;
    uint32_t used = 0;
    for (i = 0; i < count; ++i) {
        text[used++] = digits[bytes[i] >> 4];
        text[used++] = digits[bytes[i] & 15];
        if (used == sizeof text || i + 1 == count) {
            hostWrite(transcript, text, used);
            used = 0;
        }
    }
}

static void writeTranscriptLine(const unsigned char* prefix, const unsigned char* body, uint32_t length)
{
    if (!transcript)
        return;
    writeHex(prefix, 4);
    writeHex(body, length);
    hostWrite(transcript, "\n", 1);
    hostFlush(transcript);
}

/* Reads exactly `count` bytes; returns 0 at the end of the pipe. */
static int readExactly(unsigned char* bytes, uint32_t count)
{
    return count == 0 || hostReadExactly(input, bytes, count);
}

static int commandArgument(const char* text, const char* name)
{
    size_t length = strlen(name);
    if (strncmp(text, name, length) != 0 || text[length] != ':')
        return -1;
    return parseDecimal(text + length + 1) % kCommandCount;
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

int engineHostMain(int argc, char** argv)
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
    input = hostOpenFile(inputPath, kHostRead);
    output = hostOpenFile(outputPath, kHostWriteExisting);
    if (!input || !output)
        fail("cannot open the pipes");
    if (logDirectory) {
        char* path = joinedPath(logDirectory, "/transcript.txt");
        HostFile* pidFile;
        transcript = hostOpenFile(path, kHostCreate);
        hostRelease(path);
        path = joinedPath(logDirectory, "/host.pid");
        pidFile = hostOpenFile(path, kHostCreate);
        hostRelease(path);
        if (pidFile) {
            writeDecimalLine(pidFile, hostProcessID());
            hostClose(pidFile);
        }
    }
    if (scenario.chatter) {
        hostPrint(1, "engine host chatter on standard output\n");
        hostPrint(2, "engine host chatter on standard error\n");
    }

    while (readExactly(prefix, 4)) {
        uint32_t length = getUInt32(prefix);
        unsigned char* body;
        if (length == 0 || length > kMaximumFrameLength)
            fail("bad request frame length");
        body = hostAllocate(length);
        if (!body)
            fail("out of memory");
        if (!readExactly(body, length))
            fail("request frame cut short");
        writeTranscriptLine(prefix, body, length);
        handleRequest(body, length);
        hostRelease(body);
    }
    hostExit(0);
    return 0;
}
