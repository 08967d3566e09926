/* What an ended child leaves behind: nothing its parent can notice once wait has answered. A child
   that listed its own /proc/self/fd does not keep a pipe's write end open (its parent reads EOF),
   and a child that held a byte-range lock and a pipe's write end has let go of both by the time
   waitpid reaps it: the parent's F_SETLK succeeds and a non-blocking read sees EOF at once, with
   no retry. An alarm ends the program instead of a read that would block for good. */

#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

static void listOwnDescriptorsAndExit(int writeEnd) {
    DIR* folder = opendir("/proc/self/fd");
    int seen = 0;
    if (folder) {
        struct dirent* entry;
        while ((entry = readdir(folder))) {
            seen += atoi(entry->d_name) == writeEnd;
        }
    }
    /* Neither the folder nor the write end is closed: the end of the process closes them. */
    _exit(seen == 1 ? 0 : 1);
}

static void reportWait(const char* what, pid_t child) {
    int status = 0;
    pid_t reaped = waitpid(child, &status, 0);
    printf("%s: reaped %d, exited %d code %d\n", what, reaped == child, WIFEXITED(status), WEXITSTATUS(status));
}

int main(void) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    alarm(60);  // far beyond any load
    char byte;

    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        printf("pipe2 failed\n");
        return 1;
    }
    pid_t child = fork();
    if (child == 0) {
        listOwnDescriptorsAndExit(ends[1]);
    }
    close(ends[1]);
    printf("listing child: read %zd\n", read(ends[0], &byte, 1));
    close(ends[0]);
    reportWait("listing child", child);

    /* Relative: natively the working folder is the test root, which has a tmp folder too. */
    int file = open("tmp/childends.lock", O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (file < 0 || pipe(ends) != 0) {
        printf("set-up failed: %s\n", strerror(errno));
        return 1;
    }
    int ready[2], go[2];
    if (pipe(ready) != 0 || pipe(go) != 0) {
        return 1;
    }
    child = fork();
    if (child == 0) {
        close(ends[0]);
        close(ready[0]);
        close(go[1]);
        struct flock lock = {.l_type = F_WRLCK, .l_whence = SEEK_SET, .l_start = 0, .l_len = 10};
        int locked = fcntl(file, F_SETLK, &lock);
        if (write(ready[1], "r", 1) != 1) {
            _exit(2);
        }
        /* Ends holding the lock and the write end once its parent has looked. */
        if (read(go[0], &byte, 1) != 0) {
            _exit(3);
        }
        _exit(locked == 0 ? 7 : 1);
    }
    close(ends[1]);
    close(ready[1]);
    close(go[0]);
    printf("locking child ready: %zd\n", read(ready[0], &byte, 1));
    struct flock probe = {.l_type = F_WRLCK, .l_whence = SEEK_SET, .l_start = 0, .l_len = 10};
    int held = fcntl(file, F_GETLK, &probe);
    printf("while it lives: F_GETLK %d, held by it %d\n", held, probe.l_type == F_WRLCK && probe.l_pid == child);
    close(go[1]);
    reportWait("locking child", child);
    struct flock lock = {.l_type = F_WRLCK, .l_whence = SEEK_SET, .l_start = 0, .l_len = 10};
    int locked = fcntl(file, F_SETLK, &lock);
    printf("after wait: F_SETLK %d%s\n", locked, locked ? (errno == EAGAIN || errno == EACCES ? " busy" : " other") : "");
    fcntl(ends[0], F_SETFL, O_NONBLOCK);
    ssize_t got = read(ends[0], &byte, 1);
    printf("after wait: read %zd%s\n", got, got < 0 ? (errno == EAGAIN ? " EAGAIN" : " other") : "");
    close(file);
    unlink("tmp/childends.lock");
    printf("done\n");
    return 0;
}
