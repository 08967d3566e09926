// Starting programs without fork's copy: posix_spawn (a child on the parent's address space until
// it execs), vfork followed by execve, and an execve that fails in the vfork child. The parent's
// memory must be untouched by its children's new programs, and each waits for the right child.

#include <errno.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

// One binary plays both roles: started with --child and a number it reports on its own memory and
// exits with that number, otherwise it is the parent that starts itself again. The parent fills
// static and heap memory, takes a checksum, runs its children one at a time, and compares the
// checksum at the end. Each child is waited for by pid before the next starts, which keeps the
// lines in a fixed order.
extern char** environ;

static char pattern[64 * 1024];

// Multiplying by 31 before each byte makes the result depend on position as well as value; the sum
// wraps modulo 2^32.
static unsigned checksum(const unsigned char* bytes, size_t length) {
    unsigned sum = 0;
    for (size_t i = 0; i < length; i++) {
        sum = sum * 31 + bytes[i];
    }
    return sum;
}

static void report(const char* what, pid_t expected, pid_t got, int status) {
    if (got != expected) {
        printf("%s: waited for %d, got %d errno %d\n", what, (int)expected, (int)got, errno);
    } else if (WIFEXITED(status)) {
        printf("%s: exited with %d\n", what, WEXITSTATUS(status));
    } else {
        printf("%s: status %#x\n", what, status);
    }
}

int main(int argc, char** argv) {
    setvbuf(stdout, NULL, _IONBF, 0);
    if (argc > 2 && strcmp(argv[1], "--child") == 0) {
        // The new program: nothing of the parent's memory is visible in it.
        int code = atoi(argv[2]);
        // The parent's fill puts 12345 * 7 + 3 = 86418 here, 146 as a byte, so zero means the
        // array is the new image's own.
        printf("child %d: pattern still zero: %d\n", code, pattern[12345] == 0);
        return code;
    }
    for (size_t i = 0; i < sizeof(pattern); i++) {
        pattern[i] = (char)(i * 7 + 3);
    }
    char* heap = malloc(1 << 20);
    memset(heap, 0x5A, 1 << 20);
    unsigned before = checksum((unsigned char*)pattern, sizeof(pattern)) ^ checksum((unsigned char*)heap, 1 << 20);

    for (int round = 0; round < 3; round++) {
        pid_t pid = 0;
        char code[16];
        snprintf(code, sizeof(code), "%d", 10 + round);
        char* args[] = {argv[0], "--child", code, NULL};
        // The path is used as given, without a PATH search, so argv[0] must resolve from the
        // working directory. Failure comes back as the return value, not through errno.
        int error = posix_spawn(&pid, argv[0], NULL, NULL, args, environ);
        if (error) {
            printf("posix_spawn failed: %d\n", error);
            continue;
        }
        int status = 0;
        pid_t got = waitpid(pid, &status, 0);
        report("posix_spawn", pid, got, status);
    }

    char* missing[] = {"/no/such/program", NULL};
    pid_t failed = 0;
    int error = posix_spawn(&failed, missing[0], NULL, NULL, missing, environ);
    // A failed exec may instead surface as a child that started and exited, which still has to be
    // reaped.
    if (error == 0) {
        int status = 0;
        pid_t got = waitpid(failed, &status, 0);
        report("posix_spawn of a missing program", failed, got, status);
    } else {
        printf("posix_spawn of a missing program: error %d\n", error);
    }

    for (int round = 0; round < 3; round++) {
        char code[16];
        snprintf(code, sizeof(code), "%d", 20 + round);
        pid_t pid = vfork();
        if (pid == 0) {
            char* args[] = {argv[0], "--child", code, NULL};
            execve(argv[0], args, environ);
            // Reached only if execve failed. The child is still on the parent's memory, so it must
            // leave by _exit, without running exit handlers or returning from main.
            _exit(99);
        }
        int status = 0;
        pid_t got = waitpid(pid, &status, 0);
        report("vfork and execve", pid, got, status);
    }

    pid_t pid = vfork();
    if (pid == 0) {
        execve("/no/such/program", missing, environ);
        _exit(errno == ENOENT ? 42 : 43);
    }
    int status = 0;
    pid_t got = waitpid(pid, &status, 0);
        report("vfork and a failed execve", pid, got, status);

    unsigned after = checksum((unsigned char*)pattern, sizeof(pattern)) ^ checksum((unsigned char*)heap, 1 << 20);
    printf("parent memory unchanged: %d\n", before == after);
    free(heap);
    return 0;
}
