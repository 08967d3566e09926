/* Prints its arguments and environment, reads standard input to its end, exits with 7. */
#include <stdio.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
    for (int i = 0; i < argc; i++) {
        printf("arg %s\n", argv[i]);
    }
    for (char** e = environ; *e; e++) {
        printf("env %s\n", *e);
    }
    char buffer[16];
    printf("stdin %d\n", (int)read(0, buffer, sizeof(buffer)));
    printf("pid %d\n", (int)getpid());
    return 7;
}
