// A program's view of itself and of its children through /proc: its own exe link and folder, a
// child's folder while it lives and after it is reaped, and re-running itself through
// /proc/self/exe under another argv[0], the way multi-call programs start their applets, down a
// chain of a dozen execs in one process (each new program sets up its thread-local storage).
// The work runs in a forked worker, a process published like any other.

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

static const char* baseName(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The link's name is printed as given by `shown`, which leaves the pid out.
static void printExe(const char* who, const char* link, const char* shown) {
    char target[4096];
    ssize_t n = readlink(link, target, sizeof(target) - 1);
    if (n < 0) {
        printf("%s: readlink %s failed: errno %d\n", who, shown, errno);
        return;
    }
    target[n] = 0;
    printf("%s: %s names %s, absolute %d\n", who, shown, baseName(target), target[0] == '/');
}

static int folderExists(pid_t pid) {
    char path[64];
    struct stat st;
    snprintf(path, sizeof(path), "/proc/%d", (int)pid);
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

static void printOwnStatusPid(const char* who) {
    FILE* status = fopen("/proc/self/status", "r");
    if (!status) {
        printf("%s: no /proc/self/status: errno %d\n", who, errno);
        return;
    }
    char line[256];
    int pid = -1;
    while (fgets(line, sizeof(line), status)) {
        if (sscanf(line, "Pid: %d", &pid) == 1) {
            break;
        }
    }
    fclose(status);
    printf("%s: status names its own pid: %d\n", who, pid == (int)getpid());
}

int main(int argc, char** argv) {
    setvbuf(stdout, NULL, _IONBF, 0);
    if (strcmp(baseName(argv[0]), "applet") == 0) {
        int left = argc > 1 ? atoi(argv[1]) : 0;
        if (left > 0) {
            char count[16];
            snprintf(count, sizeof(count), "%d", left - 1);
            char* args[] = {"applet", count, NULL};
            execv("/proc/self/exe", args);
            printf("applet: execv failed with %d left: errno %d\n", left, errno);
            return 1;
        }
        printf("applet: argc %d, argument %s\n", argc, argc > 1 ? argv[1] : "(none)");
        printExe("applet", "/proc/self/exe", "/proc/self/exe");
        return 7;
    }
    if (strcmp(baseName(argv[0]), "worker") != 0) {
        pid_t worker = fork();
        if (worker == 0) {
            char* args[] = {"worker", NULL};
            execv("/proc/self/exe", args);
            printf("execv of the worker failed: errno %d\n", errno);
            _exit(1);
        }
        int status = 0;
        waitpid(worker, &status, 0);
        printf("the worker exited with %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        return 0;
    }
    printExe("main", "/proc/self/exe", "/proc/self/exe");
    char own[64];
    snprintf(own, sizeof(own), "/proc/%d/exe", (int)getpid());
    printExe("main", own, "/proc/<pid>/exe");
    printOwnStatusPid("main");

    int ready[2];
    int release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) {
        return 1;
    }
    pid_t child = fork();
    if (child == 0) {
        printOwnStatusPid("child");
        char byte = 1;
        write(ready[1], &byte, 1);
        read(release[0], &byte, 1);
        _exit(0);
    }
    char byte;
    read(ready[0], &byte, 1);
    printf("main: the running child has a folder: %d\n", folderExists(child));
    printExe("main", "/proc/self/exe", "/proc/self/exe");
    byte = 1;
    write(release[1], &byte, 1);
    int status = 0;
    waitpid(child, &status, 0);
    printf("main: the reaped child has a folder: %d\n", folderExists(child));

    pid_t again = fork();
    if (again == 0) {
        char* args[] = {"applet", "12", NULL};
        execv("/proc/self/exe", args);
        printf("execv failed: errno %d\n", errno);
        _exit(1);
    }
    waitpid(again, &status, 0);
    printf("main: the applet exited with %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}
