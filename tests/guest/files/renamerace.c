/* Threads rename folders and files back and forth, move a folder in and out of the renamed
   ones and create files in them, while others open, stat, read and list the same paths. The
   calls of the lookers may fail with ENOENT as names come and go, never otherwise; afterwards
   every name is where the last rename left it and every file that was made is in its folder.
   The folder to work in is the first argument. */

#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "transcript.h"

/* Builds a small tree under "s", lets threads loose on it, then prints what is left. The renamers,
   the wanderer and the creator do a fixed amount of work, while the lookers and listers repeat
   until main clears the running flag. Threads report surprises through note, which counts them in
   a shared atomic. The final tree is predictable because the rename rounds come in pairs, so the
   transcript can be compared although the interleaving differs from run to run. */
#define FOLDERS 3
#define DEEP 4
/* Must stay even: even rounds move things away and odd rounds bring them back, so an odd number
   would leave the folders named b0 to b2 and the wanderer inside folder 0. */
#define ROUNDS 200
#define CREATED 64

static atomic_int running = 1;
static atomic_int unexpected = 0;

/* The fetch-add returns the count before the increment, so the first five surprises are printed
   while the total keeps counting. */
static void note(const char* what, int error) {
    if (atomic_fetch_add(&unexpected, 1) < 5) {
        printf("unexpected: %s %s\n", what, errorName(error));
    }
}

/* A short write counts as a failure too. Main calls this before any thread starts, so the lookers
   cannot meet a half-written file. */
static void writeFile(const char* path, const char* text) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, text, strlen(text)) != (ssize_t)strlen(text)) {
        printf("could not write %s: %s\n", path, errorName(errno));
    }
    close(fd);
}

/* Folder 1 is "s/a1" at home and "s/b1" when moved. */
static void folderPath(char* out, int i, int moved) {
    sprintf(out, "s/%c%d", moved ? 'b' : 'a', i);
}

/* Only this thread renames folder i and its f or g, so here even ENOENT is unexpected. For folder
   0, round 0 renames s/a0 to s/b0 and then s/b0/f to s/b0/g; round 1 undoes both. */
static void* renamer(void* argument) {
    int i = (int)(long)argument;
    char a[32], b[32], from[48], to[48];
    folderPath(a, i, 0);
    folderPath(b, i, 1);
    for (int round = 0; round < ROUNDS; round++) {
        int moved = round % 2 == 0;
        if (rename(moved ? a : b, moved ? b : a) != 0) {
            note("rename folder", errno);
        }
        /* Both paths use the name the folder has just been given, so this must follow the folder
           rename. */
        sprintf(from, "%s/%s", moved ? b : a, moved ? "f" : "g");
        sprintf(to, "%s/%s", moved ? b : a, moved ? "g" : "f");
        if (rename(from, to) != 0) {
            note("rename file", errno);
        }
    }
    return NULL;
}

/* Into folder 0 (by whichever name it has at the moment) and back out, an even number of times. */
static void* wanderer(void* unused) {
    (void)unused;
    for (int round = 0; round < ROUNDS; round++) {
        int done = 0;
        /* The folder may change its name between building the path and the rename, so ENOENT only
           means trying the other name; the limit keeps a lost folder from hanging the thread. */
        for (int attempt = 0; attempt < 1000 && !done; attempt++) {
            char from[48], to[48], folder[32];
            folderPath(folder, 0, attempt % 2);
            if (round % 2 == 0) {
                strcpy(from, "s/wanderer");
                sprintf(to, "%s/wanderer", folder);
            } else {
                sprintf(from, "%s/wanderer", folder);
                strcpy(to, "s/wanderer");
            }
            if (rename(from, to) == 0) {
                done = 1;
            } else if (errno != ENOENT) {
                note("rename wanderer", errno);
            }
        }
        if (!done) {
            note("wanderer never moved", 0);
        }
    }
    return NULL;
}

/* Which folder each file went into: the file must be found there, under the folder's final name. */
static int createdIn[CREATED];

/* Fills createdIn alone, and main reads it only after joining this thread, so the array needs no
   atomics. */
static void* creator(void* unused) {
    (void)unused;
    for (int k = 0; k < CREATED; k++) {
        /* Stays -1 if no attempt succeeds, which main counts as missing. */
        createdIn[k] = -1;
        for (int attempt = 0; attempt < 1000 && createdIn[k] < 0; attempt++) {
            char folder[32], path[64];
            folderPath(folder, k % FOLDERS, attempt % 2);
            sprintf(path, "%s/new%d", folder, k);
            /* Only the open depends on the folder's current name. Once it succeeds, the descriptor
               stays with the file through later folder renames, so the write needs no retry. */
            int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0) {
                if (errno != ENOENT) {
                    note("create", errno);
                }
                continue;
            }
            char text[16];
            sprintf(text, "new %d", k);
            if (write(fd, text, strlen(text)) != (ssize_t)strlen(text)) {
                note("write new", errno);
            }
            close(fd);
            /* Keeps the folder's number and not its path, since the a or b name used here may be
               gone a moment later. */
            createdIn[k] = k % FOLDERS;
        }
    }
    return NULL;
}

static void* looker(void* argument) {
    int r = (int)(long)argument;
    static const char* const names[] = {"/f", "/g", "/sub/deep1/x", "/sub/deep3/x"};
    for (int k = 0; atomic_load(&running); k++) {
        char folder[32], path[64];
        /* Goes through the three folders under their a names, then under their b names: with r =
           0, k = 0 to 2 gives a0, a1, a2 and k = 3 to 5 gives b0, b1, b2. The second looker starts
           one folder further on. */
        folderPath(folder, (k + r) % FOLDERS, (k / FOLDERS) % 2);
        for (int n = 0; n < 4; n++) {
            sprintf(path, "%s%s", folder, names[n]);
            struct stat st;
            if (stat(path, &st) != 0 && errno != ENOENT) {
                note("stat", errno);
            }
            if (k % 4 == 0) {
                /* Opened for writing and closed again, which leaves the file as it is. */
                int writable = open(path, O_WRONLY);
                if (writable < 0 && errno != ENOENT) {
                    note("open for writing", errno);
                }
                close(writable);
            }
            int fd = open(path, O_RDONLY);
            if (fd < 0) {
                if (errno != ENOENT) {
                    note("open", errno);
                }
                continue;
            }
            char text[32];
            ssize_t got = read(fd, text, sizeof(text));
            /* The text has no terminating NUL, so just the first five bytes are compared. An empty
               read is a surprise as well, because these files were filled before the threads
               started. */
            if (got <= 0 || (strncmp(text, "file ", 5) && strncmp(text, "deep ", 5))) {
                note("read", got < 0 ? errno : 0);
            }
            close(fd);
        }
    }
    return NULL;
}

/* Reads the entries of every folder below s with getdents64; the names must never be empty. */
static void listEntries(const char* path, int depth) {
    int fd = open(path, O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        if (errno != ENOENT) {
            note("open folder", errno);
        }
        return;
    }
    char buffer[4096];
    long n;
    /* One call returns as many whole records as fit in the buffer, and 0 means the end of the
       folder. */
    while ((n = syscall(SYS_getdents64, fd, buffer, sizeof(buffer))) > 0) {
        for (long at = 0; at < n;) {
            struct dirent64* entry = (struct dirent64*)(buffer + at);
            if (!entry->d_name[0]) {
                /* The depth limit matches the tree: s is 0, s/a0 is 1, sub is 2 and deep0 is 3,
                   where entries are still read but not entered. */
                note("empty name", 0);
            } else if (depth < 3 && entry->d_type == DT_DIR && strcmp(entry->d_name, ".") && strcmp(entry->d_name, "..")) {
                char inner[256];
                snprintf(inner, sizeof(inner), "%s/%s", path, entry->d_name);
                listEntries(inner, depth + 1);
            }
            /* Records vary in length with their names, so d_reclen is the only way to the next
               one. */
            at += entry->d_reclen;
        }
    }
    if (n < 0 && errno != ENOENT) {
        note("getdents64", errno);
    }
    close(fd);
}

static void* lister(void* unused) {
    (void)unused;
    while (atomic_load(&running)) {
        listEntries("s", 0);
    }
    return NULL;
}

/* The tree as it is at the end, sorted; the made files are checked apart. */
static void printTree(const char* path, int depth) {
    char* names[256];
    int count = sortedNames(path, names, 256);
    if (count < 0) {
        printf("opendir %s: %s\n", path, errorName(errno));
        return;
    }
    for (int i = 0; i < count; i++) {
        /* Skipped names must be freed here, because the continue bypasses the free at the end of
           the loop. */
        if (!strncmp(names[i], "new", 3)) {
            free(names[i]);
            continue;
        }
        char inner[256];
        snprintf(inner, sizeof(inner), "%s/%s", path, names[i]);
        struct stat st;
        if (stat(inner, &st) != 0) {
            printf("%*s%s: stat %s\n", depth * 2, "", names[i], errorName(errno));
        } else if (S_ISDIR(st.st_mode)) {
            /* The width of depth * 2 on an empty string makes the indentation, so depth 2 gives
               four spaces. */
            printf("%*s%s/\n", depth * 2, "", names[i]);
            printTree(inner, depth + 1);
        } else {
            char text[32];
            readText(inner, text, sizeof(text));
            printf("%*s%s \"%s\"\n", depth * 2, "", names[i], text);
        }
        free(names[i]);
    }
}

int main(int argc, char** argv) {
    if (argc != 2 || chdir(argv[1]) != 0) {
        printf("usage: renamerace FOLDER\n");
        return 2;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    /* The whole tree has to exist before the first thread starts, as the renamers treat a missing
       name as an error. */
    mkdir("s", 0755);
    mkdir("s/wanderer", 0755);
    writeFile("s/wanderer/w", "wanders");
    for (int i = 0; i < FOLDERS; i++) {
        char folder[32], path[96];
        folderPath(folder, i, 0);
        mkdir(folder, 0755);
        sprintf(path, "%s/f", folder);
        char text[16];
        sprintf(text, "file %d", i);
        writeFile(path, text);
        sprintf(path, "%s/sub", folder);
        mkdir(path, 0755);
        for (int j = 0; j < DEEP; j++) {
            sprintf(path, "%s/sub/deep%d", folder, j);
            mkdir(path, 0755);
            sprintf(path, "%s/sub/deep%d/x", folder, j);
            sprintf(text, "deep %d", j);
            writeFile(path, text);
        }
    }
    /* Room for three renamers, the wanderer, the creator, two lookers and two listers. The
       creation order matters, because the joins below tell the finite threads from the endless
       ones by index. */
    pthread_t threads[FOLDERS + 6];
    int count = 0;
    for (int i = 0; i < FOLDERS; i++) {
        pthread_create(&threads[count++], NULL, renamer, (void*)(long)i);
    }
    pthread_create(&threads[count++], NULL, wanderer, NULL);
    pthread_create(&threads[count++], NULL, creator, NULL);
    for (int r = 0; r < 2; r++) {
        pthread_create(&threads[count++], NULL, looker, (void*)(long)r);
    }
    for (int l = 0; l < 2; l++) {
        pthread_create(&threads[count++], NULL, lister, NULL);
    }
    /* The first five threads end by themselves. The flag may be cleared only after them, so that
       the lookers and listers run throughout the renames, and it must be cleared before joining
       those, which would otherwise never return. */
    for (int i = 0; i < FOLDERS + 2; i++) {
        pthread_join(threads[i], NULL);
    }
    atomic_store(&running, 0);
    for (int i = FOLDERS + 2; i < count; i++) {
        pthread_join(threads[i], NULL);
    }
    printf("unexpected answers: %d\n", atomic_load(&unexpected));
    printTree("s", 0);
    int missing = 0;
    for (int k = 0; k < CREATED; k++) {
        char path[64], text[16] = {0}, wanted[16];
        if (createdIn[k] < 0) {
            missing++;
            continue;
        }
        /* The folders are back under their a names by now: file 5 went into folder 5 % 3 = 2, so
           it is expected at s/a2/new5 holding "new 5". */
        sprintf(path, "s/a%d/new%d", createdIn[k], k);
        sprintf(wanted, "new %d", k);
        int fd = open(path, O_RDONLY);
        /* The buffer is zeroed and one byte is held back, so the text is terminated for strcmp. */
        if (fd < 0 || read(fd, text, sizeof(text) - 1) <= 0 || strcmp(text, wanted)) {
            missing++;
        }
        close(fd);
    }
    printf("made files missing: %d\n", missing);
    printf("done\n");
    return 0;
}
