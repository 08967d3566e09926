/* A Windows console program run under Wine, natively in a chroot of the guest image and under the
   emulator, whose transcripts must agree: a hello, files and a named pipe of the host on drive D:,
   an anonymous pipe, threads with events, a critical section and a semaphore, a DLL loaded at run
   time, and its exit code. Everything it prints is deterministic. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

/* Exercises Windows calls one area at a time and prints each result, so that two transcripts can
   be compared line by line. main runs the sections in a fixed order, and each closes most of what
   it opened before the next begins. Thread procedures share state with their section through
   file-level handles and counters, which must be set up before the threads start. Where scheduling
   or directory order could vary, only sorted names, totals or wait results are printed. */
static void hello(int argc, char** argv)
{
    int i;
    printf("hello from mingw, %d arguments:", argc - 1);
    for (i = 1; i < argc; i++)
        printf(" [%s]", argv[i]);
    printf("\n");
}

/* qsort passes pointers to the array elements, which are themselves char pointers, hence the extra
   dereference before strcmp. */
static int compareNames(const void* left, const void* right)
{
    return strcmp(*(char* const*)left, *(char* const*)right);
}

/* Files on drive D: written, read back, listed (sorted: the host's order is its own), renamed and
   removed. */
static void filesOnDriveD(void)
{
    /* Each line is 10 bytes with its CR LF, 20 in all, so seeking to 10 below lands on "line two". */
    static const char text[] = "line one\r\nline two\r\n";
    char buffer[64];
    char* names[8];
    int count = 0;
    int i;
    int ok;
    DWORD done = 0;
    DWORD error;
    HANDLE file;
    WIN32_FIND_DATAA found;
    HANDLE search;

    printf("create folder: %d\n", CreateDirectoryA("d:\\probe", NULL));
    file = CreateFileA("d:\\probe\\a.txt", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    ok = WriteFile(file, text, (DWORD)strlen(text), &done, NULL);
    printf("write: %d %lu\n", ok, done);
    CloseHandle(file);
    file = CreateFileA("d:\\probe\\a.txt", GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    printf("size: %lu\n", GetFileSize(file, NULL));
    SetFilePointer(file, 10, NULL, FILE_BEGIN);
    memset(buffer, 0, sizeof buffer);
    ok = ReadFile(file, buffer, sizeof buffer - 1, &done, NULL);
    printf("read from 10: %d %lu [%.8s]\n", ok, done, buffer);
    /* The previous read consumed the last 10 bytes; a synchronous read at the end of a file
       succeeds with a count of 0. */
    ok = ReadFile(file, buffer, sizeof buffer, &done, NULL);
    printf("read at the end: %d %lu\n", ok, done);
    CloseHandle(file);
    for (i = 0; i < 3; i++) {
        char name[32];
        /* Creates z, y and x in that order with 0, 1 and 2 bytes, so creation order differs from
           sorted order. */
        sprintf(name, "d:\\probe\\%c.dat", 'z' - i);
        file = CreateFileA(name, GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
        WriteFile(file, name, (DWORD)i, &done, NULL);
        CloseHandle(file);
    }
    ok = CreateFileA("d:\\probe\\z.dat", GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL) != INVALID_HANDLE_VALUE;
    /* Saved before printf, which may itself change the thread's last error. */
    error = GetLastError();
    printf("create existing with CREATE_NEW: %d, error %lu\n", ok, error);
    search = FindFirstFileA("d:\\probe\\*", &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            /* The search reuses found for each entry, so a name has to be copied to outlive the
               next step. The bound keeps count within names; the free comes in the print loop. */
            if (count < 8 && strcmp(found.cFileName, ".") && strcmp(found.cFileName, ".."))
                names[count++] = _strdup(found.cFileName);
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    qsort(names, (size_t)count, sizeof names[0], compareNames);
    printf("listing:");
    for (i = 0; i < count; i++) {
        printf(" %s", names[i]);
        free(names[i]);
    }
    printf("\n");
    printf("rename: %d\n", MoveFileA("d:\\probe\\a.txt", "d:\\probe\\b.txt"));
    /* done is reused here for the attributes; a name that no longer exists gives ffffffff. */
    done = GetFileAttributesA("d:\\probe\\a.txt");
    error = GetLastError();
    printf("old name attributes: %lx, error %lu\n", done, error);
    /* Adds up the four results. The folder has to be empty before RemoveDirectoryA can succeed. */
    ok = DeleteFileA("d:\\probe\\b.txt");
    ok += DeleteFileA("d:\\probe\\x.dat");
    ok += DeleteFileA("d:\\probe\\y.dat");
    ok += DeleteFileA("d:\\probe\\z.dat");
    printf("deleted: %d\n", ok);
    printf("remove folder: %d\n", RemoveDirectoryA("d:\\probe"));
}

/* A named pipe of the host on drive D: (made by the test), opened for reading and writing. */
static void hostPipeOnDriveD(void)
{
    char buffer[16];
    DWORD done = 0;
    int ok;
    /* One handle both writes and reads, so the 9 bytes sent come back on it without a second
       process. */
    HANDLE pipe = CreateFileA("d:\\fifo", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, 0, NULL);
    printf("host pipe opened: %d\n", pipe != INVALID_HANDLE_VALUE);
    ok = WriteFile(pipe, "ping pong", 9, &done, NULL);
    printf("host pipe write: %d %lu\n", ok, done);
    /* Zeroing 16 bytes and reading at most 9 leaves a terminator for the %s. */
    memset(buffer, 0, sizeof buffer);
    ok = ReadFile(pipe, buffer, 9, &done, NULL);
    printf("host pipe read: %d %lu [%s]\n", ok, done, buffer);
    CloseHandle(pipe);
}

/* Filled by CreatePipe before the thread starts; from then on writeToPipe uses it and closes it. */
static HANDLE pipeWriteEnd;

static DWORD WINAPI writeToPipe(void* unused)
{
    static char block[5000];
    DWORD done = 0;
    int i;
    (void)unused;
    for (i = 0; i < (int)sizeof block; i++)
        block[i] = (char)('a' + i % 26);
    WriteFile(pipeWriteEnd, block, sizeof block, &done, NULL);
    /* This is the only write end, so closing it is what ends the reader's loop. Left open,
       ReadFile would wait forever once the pipe was drained. */
    CloseHandle(pipeWriteEnd);
    /* The byte count becomes the thread's exit code, which the reader prints beside its own total. */
    return done;
}

/* An anonymous pipe: a thread writes 5000 bytes and closes its end; the reader sums what comes. */
static void anonymousPipe(void)
{
    HANDLE readEnd;
    HANDLE writer;
    char buffer[1000];
    DWORD done = 0;
    DWORD total = 0;
    DWORD written = 0;
    unsigned long sum = 0;
    printf("anonymous pipe: %d\n", CreatePipe(&readEnd, &pipeWriteEnd, NULL, 0));
    writer = CreateThread(NULL, 0, writeToPipe, NULL, 0, NULL);
    /* How the bytes split into reads depends on timing, so only the total and the sum are printed.
       The 5000 letters are 192 full alphabets and 8 more, which sum to 547428. */
    while (ReadFile(readEnd, buffer, sizeof buffer, &done, NULL) && done) {
        DWORD i;
        for (i = 0; i < done; i++)
            sum += (unsigned char)buffer[i];
        total += done;
    }
    printf("pipe end: error %lu\n", GetLastError());
    /* The exit code is final only after the thread has ended; before that GetExitCodeThread
       reports it as still active. */
    WaitForSingleObject(writer, INFINITE);
    GetExitCodeThread(writer, &written);
    printf("anonymous pipe carried %lu of %lu bytes, sum %lu\n", total, written, sum);
    CloseHandle(writer);
    CloseHandle(readEnd);
}

enum { WORKERS = 8, ROUNDS = 1000 };
static HANDLE startEvent;
static volatile LONG counter;
static CRITICAL_SECTION sumLock;
/* Guarded by sumLock while the workers run; the main thread reads it only after waiting for all of
   them. */
static unsigned long lockedSum;

static DWORD WINAPI worker(void* number)
{
    int i;
    WaitForSingleObject(startEvent, INFINITE);
    for (i = 0; i < ROUNDS; i++) {
        /* Eight workers of 1000 rounds bring counter to 8000; a lost update would make it smaller. */
        InterlockedIncrement(&counter);
        EnterCriticalSection(&sumLock);
        /* The pointer argument carries the worker's number, 1 to 8, not an address. The sum is
           1000 * 36 = 36000, and the exit codes add up to 360. */
        lockedSum += (unsigned long)(size_t)number;
        LeaveCriticalSection(&sumLock);
    }
    return (DWORD)(size_t)number * 10;
}

static HANDLE ping;
static HANDLE pong;

static DWORD WINAPI answerPings(void* unused)
{
    int i;
    (void)unused;
    /* The round count must match the loop in threadsAndEvents, or one side would wait forever for
       the other. */
    for (i = 0; i < 100; i++) {
        WaitForSingleObject(ping, INFINITE);
        SetEvent(pong);
    }
    return 0;
}

/* Threads that wait for a manual-reset event, count with interlocked operations and under a
   critical section, and end with their own codes; two auto-reset events passed back and forth;
   waits that time out; a semaphore. */
static void threadsAndEvents(void)
{
    HANDLE threads[WORKERS];
    HANDLE answerer;
    HANDLE semaphore;
    DWORD codes = 0;
    LONG previous = -1;
    int i;
    /* Manual reset matters: one SetEvent releases all eight workers, where an auto-reset event
       would release just one. */
    startEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
    InitializeCriticalSection(&sumLock);
    for (i = 0; i < WORKERS; i++)
        threads[i] = CreateThread(NULL, 0, worker, (void*)(size_t)(i + 1), 0, NULL);
    /* No worker can pass the event yet, so a wait of zero time on all of them has to time out. */
    printf("before the start: wait with no time %s\n",
           WaitForMultipleObjects(WORKERS, threads, TRUE, 0) == WAIT_TIMEOUT ? "times out" : "does not time out");
    SetEvent(startEvent);
    printf("all workers: %s\n", WaitForMultipleObjects(WORKERS, threads, TRUE, INFINITE) == WAIT_OBJECT_0 ? "ended" : "?");
    for (i = 0; i < WORKERS; i++) {
        DWORD code = 0;
        GetExitCodeThread(threads[i], &code);
        codes += code;
        CloseHandle(threads[i]);
    }
    printf("counter %ld, locked sum %lu, exit codes %lu\n", counter, lockedSum, codes);
    DeleteCriticalSection(&sumLock);

    ping = CreateEventA(NULL, FALSE, FALSE, NULL);
    pong = CreateEventA(NULL, FALSE, FALSE, NULL);
    answerer = CreateThread(NULL, 0, answerPings, NULL, 0, NULL);
    for (i = 0; i < 100; i++) {
        SetEvent(ping);
        if (WaitForSingleObject(pong, INFINITE) != WAIT_OBJECT_0)
            break;
    }
    printf("ping-pong rounds: %d, answerer %s\n", i,
           WaitForSingleObject(answerer, INFINITE) == WAIT_OBJECT_0 ? "ended" : "?");
    /* The last round's wait consumed the signal and the answerer has ended, so nothing can set
       pong again. */
    printf("an auto-reset event is spent: %s\n", WaitForSingleObject(pong, 10) == WAIT_TIMEOUT ? "yes" : "no");

    /* Starts at 2 with a maximum of 3: two takes succeed and the third times out at 0. Releasing 3
       then reports a previous count of 0 and fills it, so releasing 4 more fails and leaves the
       count unchanged. */
    semaphore = CreateSemaphoreA(NULL, 2, 3, NULL);
    for (i = 0; i < 3; i++)
        printf("semaphore take %d: %s\n", i + 1, WaitForSingleObject(semaphore, 0) == WAIT_OBJECT_0 ? "taken" : "times out");
    i = ReleaseSemaphore(semaphore, 3, &previous);
    printf("semaphore release: %d, previous %ld\n", i, previous);
    i = ReleaseSemaphore(semaphore, 4, NULL);
    printf("semaphore over its maximum: %d, error %lu\n", i, GetLastError());
    CloseHandle(semaphore);
    CloseHandle(answerer);
    CloseHandle(ping);
    CloseHandle(pong);
    CloseHandle(startEvent);
}

typedef int (*AddFunction)(int, int);

/* The probe's library from drive D:, loaded, used and released; a missing one is reported. */
static void libraryAtRunTime(void)
{
    HMODULE library = LoadLibraryA("d:\\probelib.dll");
    /* The cast goes through a plain function pointer type because compilers may warn about a
       direct cast between unlike signatures. */
    AddFunction add = library ? (AddFunction)(void (*)(void))GetProcAddress(library, "ProbeAdd") : NULL;
    char path[MAX_PATH];
    printf("library loaded: %d, function found: %d\n", library != NULL, add != NULL);
    if (add)
        printf("ProbeAdd(40, 2) = %d\n", add(40, 2));
    GetModuleFileNameA(library, path, sizeof path);
    printf("library path: %s\n", path);
    printf("missing function: %d\n", GetProcAddress(library, "NoSuchFunction") != NULL);
    printf("released: %d\n", FreeLibrary(library));
    library = LoadLibraryA("d:\\nosuch.dll");
    printf("missing library: %d, error %lu\n", library != NULL, GetLastError());
}

int main(int argc, char** argv)
{
    /* Unbuffered, so each line is out before the next step runs and survives a crash or a hang. */
    setvbuf(stdout, NULL, _IONBF, 0);
    hello(argc, argv);
    filesOnDriveD();
    hostPipeOnDriveD();
    anonymousPipe();
    threadsAndEvents();
    libraryAtRunTime();
    printf("exiting with 42\n");
    return 42;
}
