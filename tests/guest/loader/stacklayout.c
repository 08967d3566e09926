/* Prints what a static program finds on its initial stack: the arguments, the environment and
   the auxiliary vector in order, with values that differ between runs replaced by a kind. */
#include <elf.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char* baseName(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

int main(int argc, char** argv, char** envp) {
    /* --exec PROGRAM ARGS...: runs that program in this process first. */
    if (argc > 2 && strcmp(argv[1], "--exec") == 0) {
        execve(argv[2], argv + 2, envp);
        printf("execve failed\n");
        return 1;
    }
    printf("argc=%d\n", argc);
    printf("argv[0] name=%s\n", baseName(argv[0]));
    for (int i = 1; i < argc; i++) {
        printf("argv[%d]=%s\n", i, argv[i]);
    }
    /* The vectors follow each other: argv's NULL, then envp, then its NULL, then auxv. */
    printf("envp follows argv: %d\n", envp == argv + argc + 1);
    char** env = envp;
    for (; *env; env++) {
        printf("env=%s\n", *env);
    }
    Elf32_auxv_t* aux = (Elf32_auxv_t*)(env + 1);
    for (; aux->a_type != AT_NULL; aux++) {
        unsigned value = aux->a_un.a_val;
        switch (aux->a_type) {
            case AT_PLATFORM:
                printf("aux %u platform=%s\n", aux->a_type, (const char*)value);
                break;
            case AT_RANDOM: {
                const unsigned char* bytes = (const unsigned char*)value;
                int nonzero = 0;
                for (int i = 0; i < 16; i++) {
                    nonzero |= bytes[i];
                }
                printf("aux %u random nonzero=%d\n", aux->a_type, nonzero != 0);
                break;
            }
            case AT_UID: case AT_EUID: case AT_GID: case AT_EGID:
                printf("aux %u id\n", aux->a_type);
                break;
            default:
                printf("aux %u value=%#x\n", aux->a_type, value);
        }
    }
    /* The program break works from where the image ends. */
    char* block = malloc(100000);
    memset(block, 7, 100000);
    printf("malloc ok=%d\n", block != NULL && block[99999] == 7);
    return 3;
}
