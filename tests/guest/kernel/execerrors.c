// execve of what cannot run: missing files, folders, files without execute permission or of no
// known format, ELF images cut short or made for another machine, scripts whose interpreter is
// missing, argument blocks too big. Each failure must leave the calling process as it was. Also: a script gets the path
// execve was given, never argv[0], and execve searches no PATH.

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

static char folder[] = "/tmp/zx.XXXXXX";
static char self[PATH_MAX];
static char* image;
static size_t imageSize;
static int handled;
static int keptFd;

static void onUsr1(int signal) {
    (void)signal;
    handled++;
}

static void writeFile(const char* name, const void* bytes, size_t size) {
    char path[PATH_MAX];
    snprintf(path, sizeof(path), "%s/%s", folder, name);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0755);
    write(fd, bytes, size);
    close(fd);
}

static void writeText(const char* name, const char* text) {
    writeFile(name, text, strlen(text));
}

// The program itself with a 16-bit field of its ELF header changed.
static void writePatched(const char* name, size_t offset, unsigned short value) {
    char head[64];
    memcpy(head, image, sizeof(head));
    memcpy(head + offset, &value, 2);
    writeFile(name, head, sizeof(head));
}

// execve and what it answered; the process must still be whole afterwards.
static void tryExec(const char* what, const char* path, char** argv, char** env) {
    execve(path, argv, env);
    const char* error = strerrorname_np(errno);
    raise(SIGUSR1);
    printf("%s: %s, process whole: %d\n", what, error, handled == 1 && fcntl(keptFd, F_GETFD) == 0);
    handled = 0;
}

static void waitAndShow(const char* what, pid_t child) {
    int status;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) {
        printf("%s: killed by signal %d\n", what, WTERMSIG(status));
    } else {
        printf("%s: exit %d\n", what, WEXITSTATUS(status));
    }
}

int main(int argc, char** argv) {
    setvbuf(stdout, NULL, _IONBF, 0);
    if (argc > 1 && strcmp(argv[1], "interp") == 0) {
        // Run as a script's interpreter: what the kernel handed over.
        printf("interpreter got:");
        for (int i = 2; i < argc; i++) {
            if (strncmp(argv[i], "/tmp/zx.", 8) == 0) {
                printf(" <folder>%s", strrchr(argv[i], '/'));
            } else {
                printf(" %s", argv[i]);
            }
        }
        printf("\n");
        return 0;
    }
    if (argc > 1 && strcmp(argv[1], "count") == 0) {
        int envCount = 0;
        while (environ[envCount]) {
            envCount++;
        }
        printf("counted %d arguments, %d environment strings, the last %s and %s\n", argc, envCount,
               argv[argc - 1], envCount ? environ[envCount - 1] : "none");
        return 0;
    }
    if (argc > 2 && strcmp(argv[1], "nopath") == 0) {
        // PATH names the folder, the working directory does not hold the script.
        char* args[] = {"script", NULL};
        execve("script", args, NULL);
        printf("execve of a name only PATH finds: %s\n", strerrorname_np(errno));
        return 0;
    }
    realpath(argv[0], self);
    int in = open(self, O_RDONLY);
    struct stat st;
    fstat(in, &st);
    imageSize = st.st_size;
    image = malloc(imageSize);
    read(in, image, imageSize);
    close(in);
    mkdir("/tmp", 01777);
    mkdtemp(folder);
    writeFile("i", image, imageSize);
    signal(SIGUSR1, onUsr1);
    keptFd = open(self, O_RDONLY);

    writeFile("empty", "", 0);
    writeText("text", "just words\n");
    writeFile("cut3", image, 3);
    writeFile("cut52", image, 52);
    writeFile("cut100", image, 100);
    writePatched("machine", 18, 62);
    writePatched("type", 16, 1);
    writePatched("phentsize", 42, 40);
    char line[128];
    snprintf(line, sizeof(line), "#!%s/none\n", folder);
    writeText("lost", line);
    snprintf(line, sizeof(line), "#!%s/i interp\n", folder);
    writeText("script", line);
    writeFile("noexec", image, imageSize);
    snprintf(line, sizeof(line), "%s/noexec", folder);
    chmod(line, 0644);

    puts("-- refused");
    char* noArgs[] = {"x", NULL};
    struct {
        const char* what;
        const char* name;
    } refused[] = {
        {"missing file", "none"}, {"folder", "."},          {"empty file", "empty"},
        {"plain text", "text"},   {"3 bytes of ELF", "cut3"}, {"ELF header only", "cut52"},
        {"program headers cut", "cut100"}, {"another machine", "machine"}, {"relocatable object", "type"},
        {"odd program header size", "phentsize"}, {"missing interpreter", "lost"},
        {"no execute permission", "noexec"},
    };
    for (size_t i = 0; i < sizeof(refused) / sizeof(refused[0]); i++) {
        char path[PATH_MAX];
        snprintf(path, sizeof(path), "%s/%s", folder, refused[i].name);
        tryExec(refused[i].what, path, noArgs, NULL);
    }
    char* big = malloc(129 * 1024 + 1);
    memset(big, 'a', 129 * 1024);
    big[129 * 1024] = 0;
    char* bigArgs[] = {"x", big, NULL};
    tryExec("an argument of 129 KiB", self, bigArgs, NULL);
    // 24 strings of 127 KiB: more than a quarter of any stack the program may start on.
    char* bigEnv[25];
    big[127 * 1024] = 0;
    for (int i = 0; i < 24; i++) {
        bigEnv[i] = big;
    }
    bigEnv[24] = NULL;
    tryExec("3 MiB of environment", self, noArgs, bigEnv);

    // Execute permission as access() and execve see it: the owner's bit for the file's owner,
    // any of the three for root (the same program, run by the same user both ways).
    puts("-- execute permission");
    const mode_t modes[] = {0755, 0744, 0654, 0645, 0644, 0};
    for (size_t i = 0; i < sizeof(modes) / sizeof(modes[0]); i++) {
        snprintf(line, sizeof(line), "%s/noexec", folder);
        chmod(line, modes[i]);
        int allowed = access(line, X_OK);
        const char* refusal = allowed ? strerrorname_np(errno) : "";
        pid_t runner = fork();
        if (runner == 0) {
            char* args[] = {"x", "interp", NULL};
            execve(line, args, NULL);
            _exit(99);
        }
        int status;
        waitpid(runner, &status, 0);
        printf("mode %04o: access X_OK %d %s, execve %s\n", (unsigned)modes[i], allowed, refusal,
               WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "ran" : "refused");
    }

    puts("-- scripts");
    char path[PATH_MAX];
    snprintf(path, sizeof(path), "%s/script", folder);
    char* zcat[] = {"zcat", "-d", NULL};
    pid_t child = fork();
    if (child == 0) {
        execve(path, zcat, NULL);
        _exit(99);
    }
    waitAndShow("script by its full path", child);
    child = fork();
    if (child == 0) {
        chdir(folder);
        execve("./script", zcat, NULL);
        _exit(99);
    }
    waitAndShow("script by a relative path", child);
    child = fork();
    if (child == 0) {
        char pathVariable[PATH_MAX + 8];
        snprintf(pathVariable, sizeof(pathVariable), "PATH=%s", folder);
        char* env[] = {pathVariable, NULL};
        char* args[] = {"x", "nopath", "1", NULL};
        execve(self, args, env);
        _exit(99);
    }
    waitAndShow("a name execve does not look up", child);

    // Linux bounds the block by its bytes alone: thousands of short strings are fine.
    child = fork();
    if (child == 0) {
        static char* manyArgs[5003];
        static char* manyEnv[3001];
        static char texts[8000][8];
        manyArgs[0] = "x";
        manyArgs[1] = "count";
        for (int i = 0; i < 5000; i++) {
            snprintf(texts[i], sizeof(texts[i]), "a%d", i);
            manyArgs[2 + i] = texts[i];
        }
        for (int i = 0; i < 3000; i++) {
            snprintf(texts[5000 + i], sizeof(texts[0]), "E%d=", i);
            manyEnv[i] = texts[5000 + i];
        }
        execve(self, manyArgs, manyEnv);
        printf("execve of 5000 arguments: %s\n", strerrorname_np(errno));
        _exit(99);
    }
    waitAndShow("5000 arguments and 3000 environment strings", child);

    puts("-- past the point of no return");
    // Headers whole, segments cut off: the exec succeeds and the new program cannot run.
    writeFile("cut5000", image, 5000);
    snprintf(path, sizeof(path), "%s/cut5000", folder);
    child = fork();
    if (child == 0) {
        execve(path, noArgs, NULL);
        _exit(99);
    }
    waitAndShow("segments cut off", child);

    const char* names[] = {"i", "empty", "text", "cut3", "cut52", "cut100", "machine", "type",
                           "phentsize", "lost", "script", "cut5000"};
    for (size_t i = 0; i < sizeof(names) / sizeof(names[0]); i++) {
        snprintf(path, sizeof(path), "%s/%s", folder, names[i]);
        unlink(path);
    }
    rmdir(folder);
    puts("done");
    return 0;
}
