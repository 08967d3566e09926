/* The stand-in engine host's system services over kernel32 alone, for the Windows console program
   "vorl.exe" run under Wine. It has no C library: its entry reads the command line itself, and it
   brings the few memory and string functions the compiler may call. The engine library "zk4.dll"
   is loaded by initialize from the folder it names.

   Its command line is the one the start bridge gives every engine host, so a test picks the
   scenarios in a file instead: each line of "scenarios.txt" beside the program adds one. */
#include <windows.h>

#include "engine_host.h"

/* hostWrite hands a buffer to the system once it holds 65536 bytes. The second number is how many
   open files hostExit can find again. */
enum { kWriteBuffer = 65536, kMaximumFiles = 4 };

/* The buffer lives inside the struct, so a single allocation and a single release cover the whole
   file. The first `buffered` bytes of it are still to be written. */
struct HostFile {
    HANDLE handle;
    uint32_t buffered;
    unsigned char buffer[kWriteBuffer];
};

/* Open files with something buffered to write; hostExit writes them out. */
static HostFile* openFiles[kMaximumFiles];

typedef int16_t (*SampleFunction)(int utterance, uint32_t index);
/* Stays null until hostLoadEngine succeeds; hostEngineSample checks for that. */
static SampleFunction engineSample;

void* memcpy(void* destination, const void* source, size_t count)
{
    unsigned char* to = destination;
    const unsigned char* from = source;
    while (count--)
        *to++ = *from++;
    return destination;
}

void* memset(void* destination, int value, size_t count)
{
    unsigned char* to = destination;
    while (count--)
        *to++ = (unsigned char)value;
    return destination;
}

size_t strlen(const char* text)
{
    size_t length = 0;
    while (text[length])
        ++length;
    return length;
}

/* Bytes are compared as unsigned, so characters above 127 sort after ASCII. It stops at a shared
   terminator or after `count` characters. */
int strncmp(const char* left, const char* right, size_t count)
{
    for (; count; --count, ++left, ++right) {
        if (*left != *right)
            return (unsigned char)*left - (unsigned char)*right;
        if (!*left)
            return 0;
    }
    return 0;
}

int strcmp(const char* left, const char* right)
{
    return strncmp(left, right, (size_t)-1);
}

/* Only kHostCreate makes or empties a file; kHostWriteExisting fails when the path is not there
   already. On failure nothing stays open. */
HostFile* hostOpenFile(const char* path, enum HostOpenMode mode)
{
    DWORD access = mode == kHostRead ? GENERIC_READ : GENERIC_WRITE;
    DWORD disposition = mode == kHostCreate ? CREATE_ALWAYS : OPEN_EXISTING;
    HANDLE handle = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, disposition,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    HostFile* file;
    int slot;
    if (handle == INVALID_HANDLE_VALUE)
        return NULL;
    file = hostAllocate(sizeof *file);
    if (!file) {
        CloseHandle(handle);
        return NULL;
    }
    file->handle = handle;
    /* hostAllocate does not clear memory, so the count must be set before the first write or
       flush. */
    file->buffered = 0;
    /* The file takes the first free slot. With all four slots taken it still opens, but then only
       hostFlush, hostClose or a full buffer writes its data, not hostExit. */
    for (slot = 0; slot < kMaximumFiles; ++slot) {
        if (!openFiles[slot]) {
            openFiles[slot] = file;
            break;
        }
    }
    return file;
}

/* A pipe may deliver fewer bytes than asked for, so it reads on until `count` is reached. A
   successful read of zero bytes counts as the end. A failure midway leaves the bytes already read
   in the caller's buffer. */
int hostReadExactly(HostFile* file, void* bytes, uint32_t count)
{
    unsigned char* to = bytes;
    while (count) {
        DWORD got = 0;
        if (!ReadFile(file->handle, to, count, &got, NULL) || got == 0)
            return 0;
        to += got;
        count -= got;
    }
    return 1;
}

static int writeAll(HANDLE handle, const unsigned char* bytes, uint32_t count)
{
    while (count) {
        DWORD written = 0;
        if (!WriteFile(handle, bytes, count, &written, NULL) || written == 0)
            return -1;
        bytes += written;
        count -= written;
    }
    return 0;
}

/* The count is reset before the write, so a failed flush drops its bytes and a later flush does
   not send them twice. */
int hostFlush(HostFile* file)
{
    uint32_t count = file->buffered;
    file->buffered = 0;
    return writeAll(file->handle, file->buffer, count);
}

/* Fills the buffer piece by piece and flushes whenever it is full. For example, 100000 bytes into
   an empty buffer send 65536 at once and leave 34464 buffered. The flush at the full mark also
   keeps `room` above zero on the next pass. */
int hostWrite(HostFile* file, const void* bytes, uint32_t count)
{
    const unsigned char* from = bytes;
    while (count) {
        uint32_t room = kWriteBuffer - file->buffered;
        uint32_t chunk = count < room ? count : room;
        memcpy(file->buffer + file->buffered, from, chunk);
        file->buffered += chunk;
        from += chunk;
        count -= chunk;
        if (file->buffered == kWriteBuffer && hostFlush(file) != 0)
            return -1;
    }
    return 0;
}

void hostClose(HostFile* file)
{
    int slot;
    hostFlush(file);
    CloseHandle(file->handle);
    /* The slot must be cleared before the memory is released, or hostExit would flush a freed
       file. */
    for (slot = 0; slot < kMaximumFiles; ++slot) {
        if (openFiles[slot] == file)
            openFiles[slot] = NULL;
    }
    hostRelease(file);
}

void hostPrint(int stream, const char* text)
{
    writeAll(GetStdHandle(stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE), (const unsigned char*)text,
             (uint32_t)strlen(text));
}

void* hostAllocate(uint32_t size)
{
    return HeapAlloc(GetProcessHeap(), 0, size);
}

void hostRelease(void* memory)
{
    if (memory)
        HeapFree(GetProcessHeap(), 0, memory);
}

void hostSleepSeconds(unsigned seconds)
{
    Sleep(seconds * 1000);
}

unsigned long hostProcessID(void)
{
    return (unsigned long)GetCurrentProcessId();
}

void hostExit(int status)
{
    int slot;
    for (slot = 0; slot < kMaximumFiles; ++slot) {
        if (openFiles[slot])
            hostFlush(openFiles[slot]);
    }
    ExitProcess((UINT)status);
}

/* The library is never unloaded, so the function pointer stays valid for the rest of the run. */
int hostLoadEngine(const char* folder)
{
    static const char name[] = "\\zk4.dll";
    size_t length = strlen(folder);
    /* `sizeof name` counts the terminator: "D:\voxtane" has 10 characters and the name takes 9
       bytes, so 19 are allocated. */
    char* path = hostAllocate((uint32_t)(length + sizeof name));
    HMODULE library;
    if (!path)
        return -1;
    memcpy(path, folder, length);
    memcpy(path + length, name, sizeof name);
    library = LoadLibraryA(path);
    hostRelease(path);
    if (!library)
        return -1;
    engineSample = (SampleFunction)(void (*)(void))GetProcAddress(library, "Zk4Sample");
    return engineSample ? 0 : -1;
}

int16_t hostEngineSample(int utterance, uint32_t index)
{
    return engineSample ? engineSample(utterance, index) : 0;
}

/* Splits the command line as the C runtime would for these arguments: blanks separate them,
   double quotes group, a backslash is literal unless it comes before a quote. */
static char** splitCommandLine(const char* line, int* count)
{
    size_t length = strlen(line);
    /* Arguments need a blank between them, so "a b c" (length 5) gives three, and 5 / 2 + 2 = 4
       pointers hold them and the closing NULL. */
    char** arguments = hostAllocate((uint32_t)(sizeof(char*) * (length / 2 + 2)));
    char* text = hostAllocate((uint32_t)(length + 1));
    int argc = 0;
    if (!arguments || !text)
        hostExit(2);
    for (;;) {
        int quoted = 0;
        while (*line == ' ' || *line == '\t')
            ++line;
        if (!*line)
            break;
        arguments[argc++] = text;
        while (*line && (quoted || (*line != ' ' && *line != '\t'))) {
            size_t backslashes = 0;
            while (line[backslashes] == '\\')
                ++backslashes;
            /* Before a quote, each pair of backslashes gives one. An odd one left over makes the
               quote literal: three backslashes and a quote give one backslash and a quote
               character, while two give one backslash and open or close a group. */
            if (line[backslashes] == '"') {
                size_t i;
                for (i = 0; i < backslashes / 2; ++i)
                    *text++ = '\\';
                line += backslashes;
                if (backslashes % 2) {
                    *text++ = '"';
                } else {
                    quoted = !quoted;
                }
                ++line;
            } else if (backslashes) {
                size_t i;
                for (i = 0; i < backslashes; ++i)
                    *text++ = '\\';
                line += backslashes;
            } else {
                *text++ = *line++;
            }
        }
        *text++ = '\0';
    }
    arguments[argc] = NULL;
    *count = argc;
    return arguments;
}

/* The scenarios of "scenarios.txt" beside the program, as "--scenario NAME" pairs after the
   command line's arguments. */
static char** withScenarioFile(char** arguments, int* count)
{
    static const char fileName[] = "scenarios.txt";
    char path[MAX_PATH + sizeof fileName];
    /* A result of MAX_PATH means the path was cut short, and the arguments are then returned
       unchanged. */
    DWORD length = GetModuleFileNameA(NULL, path, MAX_PATH);
    DWORD slash = length;
    HANDLE file;
    DWORD size;
    DWORD got = 0;
    char* text;
    char** all;
    int lines = 0;
    int argc = *count;
    DWORD i;
    while (slash > 0 && path[slash - 1] != '\\' && path[slash - 1] != '/')
        --slash;
    if (length == 0 || length >= MAX_PATH)
        return arguments;
    memcpy(path + slash, fileName, sizeof fileName);
    file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return arguments;
    size = GetFileSize(file, NULL);
    text = hostAllocate(size + 1);
    if (!text || (size && !ReadFile(file, text, size, &got, NULL))) {
        CloseHandle(file);
        return arguments;
    }
    CloseHandle(file);
    text[got] = '\0';
    for (i = 0; i < got; ++i)
        lines += text[i] == '\n';
    /* The extra line allows for a last line without a newline, and the final 1 is for the NULL. */
    all = hostAllocate((uint32_t)(sizeof(char*) * ((size_t)argc + 2 * ((size_t)lines + 1) + 1)));
    if (!all)
        return arguments;
    memcpy(all, arguments, sizeof(char*) * (size_t)argc);
    for (i = 0; i < got;) {
        char* line = text + i;
        while (i < got && text[i] != '\n' && text[i] != '\r')
            ++i;
        /* Line breaks become terminators, so each line is a string inside `text`, which must
           therefore stay allocated. A run of breaks, such as CR LF or blank lines, is skipped in
           one go. */
        while (i < got && (text[i] == '\n' || text[i] == '\r'))
            text[i++] = '\0';
        if (*line) {
            all[argc++] = "--scenario";
            all[argc++] = line;
        }
    }
    all[argc] = NULL;
    *count = argc;
    return all;
}

/* No C runtime has called this, so it has to end the process itself through hostExit, which also
   writes out buffered files. */
void __cdecl engineHostEntry(void)
{
    int argc = 0;
    char** argv = splitCommandLine(GetCommandLineA(), &argc);
    argv = withScenarioFile(argv, &argc);
    hostExit(engineHostMain(argc, argv));
}
