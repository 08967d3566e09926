/* One small program for the host-side runs, by its first argument:
 *   fork      the parent and a forked child both print; the parent reports the child's end
 *   exit N    prints, then exits with N
 *   signal    prints, then dies of SIGUSR1
 *   cpuid     prints the processor signature of CPUID leaf 1
 *   echo      copies standard input to standard output
 *   look P... prints for each path its link target, or whether it exists */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "";
    if (!strcmp(mode, "fork")) {
        printf("parent before\n");
        fflush(stdout);
        pid_t child = fork();
        if (child == 0) {
            /* Flushed here: under the emulator the streams are a terminal, natively a pipe. */
            printf("child out\n");
            fflush(stdout);
            fprintf(stderr, "child err\n");
            return 3;
        }
        int status = 0;
        waitpid(child, &status, 0);
        printf("child exited %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        return 0;
    }
    if (!strcmp(mode, "exit") && argc > 2) {
        printf("exiting %s\n", argv[2]);
        return atoi(argv[2]);
    }
    if (!strcmp(mode, "signal")) {
        printf("raising\n");
        fflush(stdout);
        raise(SIGUSR1);
        return 0;
    }
    if (!strcmp(mode, "cpuid")) {
        unsigned eax = 1, ebx, ecx, edx;
        __asm__ volatile("cpuid" : "+a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx));
        printf("signature %x\n", eax);
        return 0;
    }
    if (!strcmp(mode, "echo")) {
        char buffer[256];
        ssize_t n;
        while ((n = read(0, buffer, sizeof(buffer))) > 0) {
            write(1, buffer, (size_t)n);
        }
        return 0;
    }
    if (!strcmp(mode, "look")) {
        for (int i = 2; i < argc; i++) {
            char target[256];
            ssize_t n = readlink(argv[i], target, sizeof(target) - 1);
            if (n >= 0) {
                target[n] = 0;
                printf("%s -> %s\n", argv[i], target);
            } else {
                printf("%s %s\n", argv[i], access(argv[i], F_OK) == 0 ? "present" : "missing");
            }
        }
        return 0;
    }
    fprintf(stderr, "unknown mode\n");
    return 2;
}
