// What a process gives back when it ends, before its parent reaps it: the write end of a pipe
// held only by the ended child reads as closed.

#include <poll.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

int main(void) {
    setvbuf(stdout, NULL, _IONBF, 0);
    int ends[2];
    if (pipe(ends) != 0) {
        return 1;
    }
    pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        write(ends[1], "bye", 3);
        _exit(7);
    }
    close(ends[1]);
    char text[8] = {0};
    ssize_t got = read(ends[0], text, 3);
    // Not reaped yet: only the child's exit can close its end.
    struct pollfd entry = {ends[0], POLLIN, 0};
    int ready = poll(&entry, 1, -1);
    ssize_t after = ready == 1 ? read(ends[0], text + 3, 1) : -1;
    printf("read %d \"%s\", then ready %d, end of file %d\n", (int)got, text, ready, after == 0);
    int status = 0;
    int reaped = waitpid(child, &status, 0) == child;
    printf("reaped %d, exit code %d\n", reaped, WEXITSTATUS(status));
    return 0;
}
