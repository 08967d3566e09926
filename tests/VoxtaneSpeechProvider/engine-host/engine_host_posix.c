/* The stand-in engine host's system services over stdio, for the native build; the engine
   library is linked in. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "engine_host.h"

struct HostFile {
    FILE* stream;
};

/* The leak check a sanitizer build runs at exit can write its own diagnostics to standard error
   ("Unable to get registers from thread ...") when the run is being ended around it, and the
   host's standard error is the run's log, which the tests compare. A stand-in's leaks matter to
   nobody: the check is off here. */
int __lsan_is_turned_off(void);
int __lsan_is_turned_off(void)
{
    return 1;
}

HostFile* hostOpenFile(const char* path, enum HostOpenMode mode)
{
    HostFile* file = malloc(sizeof *file);
    if (!file)
        return NULL;
    file->stream = fopen(path, mode == kHostRead ? "rb" : "wb");
    if (!file->stream) {
        free(file);
        return NULL;
    }
    return file;
}

int hostReadExactly(HostFile* file, void* bytes, uint32_t count)
{
    return fread(bytes, 1, count, file->stream) == count;
}

int hostWrite(HostFile* file, const void* bytes, uint32_t count)
{
    return fwrite(bytes, 1, count, file->stream) == count ? 0 : -1;
}

int hostFlush(HostFile* file)
{
    return fflush(file->stream) == 0 ? 0 : -1;
}

void hostClose(HostFile* file)
{
    fclose(file->stream);
    free(file);
}

void hostPrint(int stream, const char* text)
{
    FILE* to = stream == 2 ? stderr : stdout;
    fputs(text, to);
    fflush(to);
}

void* hostAllocate(uint32_t size)
{
    return malloc(size);
}

void hostRelease(void* memory)
{
    free(memory);
}

void hostSleepSeconds(unsigned seconds)
{
    sleep(seconds);
}

unsigned long hostProcessID(void)
{
    return (unsigned long)getpid();
}

void hostExit(int status)
{
    exit(status);
}

int hostLoadEngine(const char* folder)
{
    (void)folder;
    return 0;
}

int16_t hostEngineSample(int utterance, uint32_t index)
{
    return Zk4Sample(utterance, index);
}

int main(int argc, char** argv)
{
    return engineHostMain(argc, argv);
}
