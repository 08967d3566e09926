/*
 * The stand-in engine host in three parts: the protocol and its scenarios (engine_host.c), the
 * system services below, which each build provides (engine_host_posix.c with stdio for the
 * native program, engine_host_windows.c with kernel32 alone for the Windows console program run
 * under Wine), and the stand-in engine library (zk4.c: linked in natively, "zk4.dll" on Windows).
 */
#ifndef VOXTANE_TESTS_ENGINE_HOST_H
#define VOXTANE_TESTS_ENGINE_HOST_H

#include <stddef.h>
#include <stdint.h>

/* The engine host's whole run, from its command line; the build's entry calls it. */
int engineHostMain(int argc, char** argv);

/* Files and pipes. Writes are buffered until hostFlush, or until hostExit. */
typedef struct HostFile HostFile;
enum HostOpenMode { kHostRead, kHostWriteExisting, kHostCreate };
HostFile* hostOpenFile(const char* path, enum HostOpenMode mode); /* NULL when it cannot be opened */
/* Reads exactly `count` bytes; 0 when the file ends first or a read fails. */
int hostReadExactly(HostFile* file, void* bytes, uint32_t count);
int hostWrite(HostFile* file, const void* bytes, uint32_t count); /* 0 on success */
int hostFlush(HostFile* file);                                     /* 0 on success */
void hostClose(HostFile* file);

/* Standard output (1) and standard error (2), written at once. */
void hostPrint(int stream, const char* text);

void* hostAllocate(uint32_t size); /* NULL when there is no memory */
void hostRelease(void* memory);
void hostSleepSeconds(unsigned seconds);
unsigned long hostProcessID(void);
void hostExit(int status); /* flushes what is buffered; does not return */

/* The engine library, loaded from the folder that initialize names ("D:\voxtane"): 0 when it is
   ready, else -1. Its samples are deterministic: sample i of utterance u is u * 1000 + i. */
int hostLoadEngine(const char* folder);
int16_t hostEngineSample(int utterance, uint32_t index);

/* What the engine library exports. */
int16_t Zk4Sample(int utterance, uint32_t index);

#endif
