/* Names and data that the emulator stores in its own host layout: "make" creates them in a
   folder (the first argument), "list" prints that folder recursively. Under the emulator the two
   steps run in two emulator starts, so the listing shows what a second start reads back: names
   with every byte but '/' and NUL, names ending in the layout's own suffixes or reading like its
   escapes, names differing only in case, hard links, symbolic links and extended attributes. */

#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "transcript.h"

static const char* const suffixNames[] = {
    "a.link", "b.hardlink", "c.hardlink-data", "d.mixed", "e.user.DOSATTRIB", "f.user.WINEREPARSE",
    "g.link.link", "h.mixed.link", ".link", "plain.txt", "Mixed", "mixed", "MIXED", "trailing.", "trailing ",
    /* Names that read like the layout's escapes. */
    "(_x2E_)(_x2E_)", "(_at_)", "x(_colon_)y", "((_x41_)", "(_x4", "(_dot_).",
};

static void writeFile(const char* path, const char* text) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, text, strlen(text)) != (ssize_t)strlen(text)) {
        printf("could not write %s: %d\n", path, errno);
    }
    close(fd);
}

/* Every byte 1-255 but '/', in names of at most 32 bytes: the host holds an escaped byte in up
   to seven, and its names end at 255. */
static int byteName(int index, char* name) {
    int length = 0;
    for (int c = 1 + index * 32; c < 1 + (index + 1) * 32 && c < 256; c++) {
        if (c != '/') {
            name[length++] = (char)c;
        }
    }
    name[length] = 0;
    return length;
}

/* Cleared by a third argument "noxattr": the native side's folder may hold no user attributes. */
static int withAttributes = 1;

static void make(void) {
    char name[80];
    for (int i = 0; i < 8; i++) {
        byteName(i, name);
        char text[32];
        sprintf(text, "bytes %d", i);
        writeFile(name, text);
    }
    for (size_t i = 0; i < sizeof(suffixNames) / sizeof(suffixNames[0]); i++) {
        writeFile(suffixNames[i], suffixNames[i]);
    }
    printf("mkdir %d\n", mkdir("dir.link", 0755));
    writeFile("dir.link/inside.hardlink", "inside");
    printf("mkdir %d\n", mkdir("sub", 0755));
    writeFile("hl1", "hard");
    printf("link %d\n", link("hl1", "hl2"));
    printf("link %d\n", link("hl1", "sub/hl3"));
    printf("link %d\n", link("a.link", "a2.link"));
    printf("symlink %d\n", symlink("hl1", "sl"));
    printf("symlink %d\n", symlink("/nowhere/at/all", "sl2.link"));
    printf("symlink %d\n", symlink("sub", "sl3"));
    if (withAttributes) {
        int fd = open("plain.txt", O_RDWR);
        printf("fsetxattr %d\n", fsetxattr(fd, "user.DOSATTRIB", "0x20", 4, 0));
        close(fd);
        fd = open("hl2", O_RDWR);
        printf("fsetxattr %d\n", fsetxattr(fd, "user.WINEREPARSE", "reparse", 7, 0));
        close(fd);
    }
}

static void printName(const char* name) {
    for (const unsigned char* c = (const unsigned char*)name; *c; c++) {
        if (*c > ' ' && *c < 127 && *c != '\\') {
            putchar(*c);
        } else {
            printf("\\x%02x", *c);
        }
    }
}

static ino_t hardLinkInode;

/* Reads every folder once before anything is printed: the emulator counts the names of a
   hard-linked file as it comes across their folders. */
static void visitFolders(const char* folder) {
    DIR* dir = opendir(folder);
    for (struct dirent* entry; dir && (entry = readdir(dir));) {
        if (entry->d_type == DT_DIR && strcmp(entry->d_name, ".") && strcmp(entry->d_name, "..")) {
            char path[1024];
            snprintf(path, sizeof(path), "%s/%s", folder, entry->d_name);
            visitFolders(path);
        }
    }
    if (dir) {
        closedir(dir);
    }
}

static void list(const char* folder, int depth) {
    char* names[128];
    int count = sortedNames(folder, names, 128);
    if (count < 0) {
        printf("opendir %s: %d\n", folder, errno);
        return;
    }
    for (int i = 0; i < count; i++) {
        char path[1024];
        snprintf(path, sizeof(path), "%s/%s", folder, names[i]);
        struct stat64 st;
        printf("%*s", depth * 2, "");
        printName(names[i]);
        if (lstat64(path, &st) != 0) {
            printf(" lstat %d\n", errno);
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            char target[256];
            ssize_t n = readlink(path, target, sizeof(target));
            printf(" -> %.*s\n", (int)(n > 0 ? n : 0), target);
        } else if (S_ISDIR(st.st_mode)) {
            printf("/\n");
            list(path, depth + 1);
        } else {
            char text[64];
            int n = readText(path, text, sizeof(text));
            printf(" %lld bytes, %u links: \"%.*s\"", (long long)st.st_size, (unsigned)st.st_nlink, n, text);
            if (st.st_nlink > 1) {
                if (!hardLinkInode) {
                    hardLinkInode = st.st_ino;
                }
                printf(st.st_ino == hardLinkInode ? " (one file)" : " (another file)");
            }
            char value[64];
            const char* attributes[] = {"user.DOSATTRIB", "user.WINEREPARSE"};
            for (int a = 0; a < 2; a++) {
                ssize_t length = getxattr(path, attributes[a], value, sizeof(value));
                if (length >= 0) {
                    printf(" %s=%.*s", attributes[a], (int)length, value);
                }
            }
            printf("\n");
        }
        free(names[i]);
    }
}

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4 || chdir(argv[1]) != 0) {
        printf("usage: roundtrip FOLDER make|list|both [noxattr]\n");
        return 2;
    }
    withAttributes = argc < 4 || strcmp(argv[3], "noxattr");
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (strcmp(argv[2], "list")) {
        make();
    }
    if (strcmp(argv[2], "make")) {
        visitFolders(".");
        list(".", 0);
    }
    printf("done\n");
    return 0;
}
