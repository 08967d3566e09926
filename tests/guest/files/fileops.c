/* File and path calls on a scratch folder: each line names a call and what it answered. The
   folder is the first argument; nothing printed depends on where it is. Values that cannot agree
   between two machines (inode and device numbers, times the system chose) are not printed. */

#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "transcript.h"

/* Runs groups of file calls in a scratch folder and prints each answer, so that two runs can be
   compared line by line; a refused call is a result like any other and does not stop the run. main
   enters the folder and calls the groups in a fixed order, and each group builds its own small
   files, carrying descriptors, positions and link counts from one step to the next. The helpers
   before them print a file's state, write it, read it back or list a folder. Children are forked
   where a second lock owner is needed, and output is flushed around each fork to keep the lines
   single and in order. */
static void showStat(const char* what, const char* path, int follow) {
    struct stat64 st;
    int r = follow ? stat64(path, &st) : lstat64(path, &st);
    if (r != 0) {
        printf("%s %s: %s\n", what, path, errorName(errno));
        return;
    }
    /* Folders' sizes and link counts follow the host file system's rules; files' do not. */
    printf("%s %s: mode %o", what, path, st.st_mode);
    if (!S_ISDIR(st.st_mode)) {
        printf(" size %lld links %u", (long long)st.st_size, (unsigned)st.st_nlink);
    }
    printf("\n");
}

/* O_TRUNC empties an existing file in place and keeps its inode, so writing through one hard link
   changes what the other names show. The mode 0644 counts only when the name is new. */
static void writeText(const char* path, const char* text) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    /* A short write counts as a failure too, since the count must equal the whole length. */
    if (fd < 0 || write(fd, text, strlen(text)) != (ssize_t)strlen(text)) {
        printf("could not write %s\n", path);
    }
    close(fd);
}

/* Opens the file anew, so the position of a descriptor the caller holds is not moved. One read
   takes at most 255 bytes, enough for the short files shown here. */
static void showContents(const char* path) {
    char buffer[256];
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        printf("read %s: %s\n", path, errorName(errno));
        return;
    }
    ssize_t n = read(fd, buffer, sizeof(buffer) - 1);
    close(fd);
    printf("read %s: ", path);
    for (ssize_t i = 0; i < n; i++) {
        /* Zero bytes print as dots, which makes holes and grown ends visible: "hello world" with
           "!" written at offset 16 shows as "hello world.....!". */
        putchar(buffer[i] ? buffer[i] : '.');
    }
    printf(" (%zd bytes)\n", n);
}

/* The entries of a folder through getdents64, sorted: their order is the file system's. */
static void listFolder(const char* path) {
    int fd = open(path, O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        printf("list %s: %s\n", path, errorName(errno));
        return;
    }
    char buffer[4096];
    char* names[64];
    int count = 0;
    for (;;) {
        long n = syscall(SYS_getdents64, fd, buffer, sizeof(buffer));
        /* Zero means the end of the folder and a negative value a failure; both end the loop, and
           the names gathered so far are still printed. */
        if (n <= 0) {
            if (n < 0) {
                printf("getdents64: %s\n", errorName(errno));
            }
            break;
        }
        for (long at = 0; at < n;) {
            struct dirent64* entry = (struct dirent64*)(buffer + at);
            /* The table holds 64 names; later entries are stepped over without being listed, so a
               folder checked through here should stay below that, "." and ".." included. */
            if (count < 64) {
                /* An entry's inode is the one stat reports, for every name of a file. */
                struct stat64 st;
                /* A link is not followed, because its entry carries the link's own inode. A name
                   that cannot be examined counts as the same, so only a real difference is marked. */
                int same = fstatat64(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_ino == entry->d_ino;
                /* 24 bytes beyond the name hold the slash, a type of up to three digits, the 15
                   characters of the mark and the final zero, 20 in all. */
                names[count] = malloc(strlen(entry->d_name) + 24);
                sprintf(names[count], "%s/%d%s", entry->d_name, entry->d_type, same ? "" : "(another inode)");
                count++;
            }
            /* Entries differ in length, so the next one is found by the record length the system
               stored, not by the size of the structure. */
            at += entry->d_reclen;
        }
    }
    close(fd);
    qsort(names, (size_t)count, sizeof(names[0]), compareNames);
    printf("list %s:", path);
    for (int i = 0; i < count; i++) {
        printf(" %s", names[i]);
        free(names[i]);
    }
    printf("\n");
}

/* One descriptor's position runs through most of this group, so inserting or moving a call changes
   the later answers. "f" must not exist at the start, and it stays behind, empty, until main
   removes it. */
static void readsAndWrites(void) {
    printf("-- create, read, write, seek, truncate\n");
    int fd = show("open new", open("f", O_RDWR | O_CREAT | O_EXCL, 0640));
    /* The name now exists, so O_CREAT with O_EXCL must refuse it with EEXIST rather than open it. */
    show("open existing O_EXCL", open("f", O_RDWR | O_CREAT | O_EXCL, 0640));
    show("write", write(fd, "hello world", 11));
    show("lseek cur", lseek(fd, 0, SEEK_CUR));
    /* The write left the position at 11; from 6 the next read gets the 5 bytes "world" although 32
       were asked for. The buffer began as zeros, so the text is terminated. */
    show("lseek set 6", lseek(fd, 6, SEEK_SET));
    char buffer[32] = {0};
    show("read", read(fd, buffer, sizeof(buffer)));
    printf("got \"%s\"\n", buffer);
    show("read at end", read(fd, buffer, sizeof(buffer)));
    show("lseek end -5", lseek(fd, -5, SEEK_END));
    /* From position 6, both this and the unknown whence fail with EINVAL and must leave the
       position where it was. */
    show("lseek negative", lseek(fd, -100, SEEK_SET));
    show("lseek bad whence", lseek(fd, 0, 7));
    /* Moving beyond the end is allowed and does not change the file's size; the write at 16
       further down makes the hole. */
    show("lseek past end", lseek(fd, 16, SEEK_SET));
    int pipeEnds[2];
    pipe(pipeEnds);
    /* A pipe has no position, so each of these fails with ESPIPE, through the plain call as well
       as the 64-bit one. */
    show("lseek pipe end", lseek(pipeEnds[0], 0, SEEK_END));
    show("lseek64 pipe end", (long)lseek64(pipeEnds[0], 0, SEEK_END));
    show("lseek64 pipe cur", (long)lseek64(pipeEnds[0], 0, SEEK_CUR));
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    show("write after a hole", write(fd, "!", 1));
    showContents("f");
    /* pwrite and pread carry their own offsets: the file now begins "HEllo", while the
       descriptor's position stays at 17, after the "!". */
    show("pwrite", pwrite(fd, "HE", 2, 0));
    show("pread", pread(fd, buffer, 5, 0));
    printf("got \"%.5s\"\n", buffer);
    show("position kept", lseek(fd, 0, SEEK_CUR));
    /* Cutting to 5 and growing to 8 must give three zero bytes, not the old text: "HEllo...".
       Neither call moves the position. */
    show("ftruncate shorter", ftruncate(fd, 5));
    showStat("stat", "f", 1);
    show("ftruncate longer", ftruncate(fd, 8));
    showContents("f");
    /* The position is still 17 in a file of 8 bytes, so this write makes a new hole and the size
       becomes 18. The append after it brings the size to 21. */
    show("write at old position", write(fd, "x", 1));
    showStat("stat", "f", 1);
    close(fd);
    fd = show("open O_APPEND", open("f", O_WRONLY | O_APPEND));
    show("append", write(fd, "end", 3));
    close(fd);
    showContents("f");
    fd = show("open O_TRUNC", open("f", O_RDWR | O_TRUNC));
    showStat("after O_TRUNC", "f", 1);
    /* Reading needs a descriptor opened for reading and writing one opened for writing; the wrong
       kind fails with EBADF, whatever the file's mode allows. */
    show("read from write-only", read(open("f", O_WRONLY), buffer, 1));
    show("write to read-only", write(open("f", O_RDONLY), "x", 1));
    close(fd);
    show("open missing", open("missing", O_RDONLY));
    show("open folder for writing", open(".", O_WRONLY));
    show("open file as folder", open("f/", O_RDONLY));
    show("open under a file", open("f/x", O_RDONLY | O_CREAT, 0644));
}

/* The steps build on each other: "d" is filled, renamed over the empty "e", and "e" then carries
   the link tests. Refused calls in between must change nothing, which the listings and contents
   would show. */
static void namesAndFolders(void) {
    printf("-- folders, names, links\n");
    show("mkdir", mkdir("d", 0755));
    show("mkdir again", mkdir("d", 0755));
    show("mkdir missing parent", mkdir("nowhere/d", 0755));
    show("mkdir nested", mkdir("d/sub", 0700));
    showStat("stat", "d/sub", 1);
    writeText("d/a", "alpha");
    writeText("d/b", "beta");
    listFolder("d");
    show("rmdir non-empty", rmdir("d"));
    show("rmdir a file", rmdir("d/a"));
    show("unlink a folder", unlink("d/sub"));
    /* The rename replaces "d/b" in one step, so "d/b" now reads "alpha" and the name "d/a" is
       gone. */
    show("rename file over file", rename("d/a", "d/b"));
    showContents("d/b");
    show("renamed-away name", access("d/a", F_OK));
    /* A file cannot replace a folder, nor a folder a file: Linux answers EISDIR here and ENOTDIR
       for the reverse. */
    show("rename file onto folder", rename("d/b", "d/sub"));
    show("rename folder onto file", rename("d/sub", "d/b"));
    show("mkdir e", mkdir("e", 0755));
    /* A folder cannot move below itself, as it would be cut off from the tree; the answer is
       EINVAL. */
    show("rename folder into itself", rename("d", "d/sub/x"));
    show("rename folder over non-empty folder", rename("e", "d"));
    /* An empty folder may be replaced by another, so "d" takes the name "e" and brings "b" and
       "sub" with it. This is why renaming "d" fails a few lines on. */
    show("rename folder over empty folder", rename("d", "e"));
    listFolder("e");
    showContents("e/b");
    show("rename missing", rename("d", "z"));

    /* Both names now stand for one file, so the two stats must agree on size 5 and links 2. */
    show("link", link("e/b", "e/c"));
    listFolder("e");
    showStat("stat", "e/b", 1);
    showStat("stat", "e/c", 1);
    show("link onto existing", link("e/b", "e/c"));
    show("link a folder", link("e/sub", "e/sub2"));
    show("link missing", link("missing", "e/x"));
    /* Writing through "e/c" must show through "e/b". Unlinking "e/b" then lowers the count to 1
       and leaves the data. */
    writeText("e/c", "shared");
    showContents("e/b");
    show("unlink one name", unlink("e/b"));
    showStat("stat", "e/c", 1);
    showContents("e/c");
    show("unlink missing", unlink("e/b"));

    /* A relative target is resolved from the folder that holds the link, so "e/l" leads to "e/c"
       and not to a "c" in the working folder. */
    show("symlink", symlink("c", "e/l"));
    show("symlink existing", symlink("c", "e/l"));
    show("symlink dangling", symlink("/nowhere/at/all", "e/dangling"));
    char target[64];
    long n = show("readlink", readlink("e/l", target, sizeof(target)));
    /* readlink adds no final zero, so the returned length bounds the print, and a failure prints
       an empty text. */
    printf("target \"%.*s\"\n", (int)(n > 0 ? n : 0), target);
    /* A buffer that is too short is no error: the target is cut to the 4 bytes "/now" and 4 is
       returned. */
    n = show("readlink short buffer", readlink("e/dangling", target, 4));
    printf("target \"%.*s\"\n", (int)(n > 0 ? n : 0), target);
    show("readlink of a file", readlink("e/c", target, sizeof(target)));
    show("readlink missing", readlink("e/none", target, sizeof(target)));
    /* lstat describes the link itself, whose size is the length of its text, here 1; the stat
       after it describes "e/c" with 6 bytes. */
    showStat("lstat", "e/l", 0);
    showStat("stat through link", "e/l", 1);
    showStat("stat dangling", "e/dangling", 1);
    showContents("e/l");
    int folder = open("e", O_RDONLY | O_DIRECTORY);
    show("linkat from a folder descriptor", linkat(folder, "c", AT_FDCWD, "e/c2", 0));
    /* With AT_SYMLINK_FOLLOW the new name belongs to the file the link leads to, so the lstat of
       "e/via" shows a regular file with three links. */
    show("linkat through a symbolic link", linkat(folder, "l", folder, "via", AT_SYMLINK_FOLLOW));
    showStat("lstat", "e/via", 0);
    showContents("e/via");
    show("linkat onto existing", linkat(AT_FDCWD, "e/c", AT_FDCWD, "e/c2", 0));
    show("linkat with an unknown flag", linkat(AT_FDCWD, "e/c", AT_FDCWD, "e/c3", 0x8000));
    show("linkat from a closed descriptor", linkat(9999, "c", AT_FDCWD, "e/c3", 0));
    show("linkat of a missing name", linkat(folder, "none", folder, "c3", 0));
    /* The result is 0 only if both unlinks succeed; a failure of the first gives 1 and leaves the
       second undone. */
    show("unlink linkat names", unlink("e/c2") || unlink("e/via"));
    showStat("stat", "e/c", 1);
    close(folder);
    show("unlink link", unlink("e/l"));
    showStat("target kept", "e/c", 1);
    /* mkdir does not follow a link in the last place, so even a dangling one counts as an existing
       name and gives EEXIST. */
    show("mkdir over dangling link", mkdir("e/dangling", 0755));
    listFolder("e");
    show("unlink e/c", unlink("e/c"));
    show("unlink e/dangling", unlink("e/dangling"));
    show("rmdir e/sub", rmdir("e/sub"));
    show("rmdir e", rmdir("e"));
    show("rmdir missing", rmdir("e"));
}

/* A mail folder's delivery: written in tmp, linked into new, the tmp name removed, then the
   folders. The folder of the first name goes while the data stays with the name left. */
static void firstNameFolderRemoved(void) {
    printf("-- removing the folder of a file's first name\n");
    show("mkdir box", mkdir("box", 0700));
    show("mkdir box/tmp", mkdir("box/tmp", 0700));
    show("mkdir box/new", mkdir("box/new", 0700));
    writeText("box/tmp/m", "message");
    show("link into new", link("box/tmp/m", "box/new/m"));
    show("unlink the first name", unlink("box/tmp/m"));
    listFolder("box/tmp");
    show("mkdir spare", mkdir("spare", 0700));
    /* Replaces the very folder in which the message was first written. Its remaining name in
       "box/new" must still lead to the data. */
    show("rename a folder over box/tmp", rename("spare", "box/tmp"));
    showContents("box/new/m");
    writeText("box/tmp/m2", "second");
    show("link into new", link("box/tmp/m2", "box/new/m2"));
    show("unlink the first name", unlink("box/tmp/m2"));
    /* The same check with the folder removed outright: "m2" must keep its 6 bytes and a link count
       of 1. */
    show("rmdir box/tmp", rmdir("box/tmp"));
    showStat("stat", "box/new/m2", 1);
    showContents("box/new/m2");
    /* "new" still holds two messages, so "box" is not empty and must stay. */
    show("rmdir box with new left", rmdir("box"));
    show("unlink the last names", unlink("box/new/m") || unlink("box/new/m2"));
    show("rmdir box/new", rmdir("box/new"));
    show("rmdir box", rmdir("box"));
}

static void attributes(void) {
    printf("-- stat, access, modes, times\n");
    writeText("g", "0123456789");
    showStat("stat", "g", 1);
    show("chmod 600", chmod("g", 0600));
    showStat("stat", "g", 1);
    int fd = open("g", O_RDONLY);
    /* Changing the mode needs ownership, not write access, so a read-only descriptor will do. */
    show("fchmod 751", fchmod(fd, 0751));
    struct stat64 st;
    show("fstat", fstat64(fd, &st));
    printf("fstat mode %o size %lld\n", st.st_mode, (long long)st.st_size);
    show("fchmodat 644", fchmodat(AT_FDCWD, "g", 0644, 0));
    show("chmod missing", chmod("missing", 0644));

    struct statx sx;
    show("statx", statx(AT_FDCWD, "g", 0, STATX_BASIC_STATS, &sx));
    printf("statx mode %o size %llu links %u\n", sx.stx_mode, (unsigned long long)sx.stx_size, sx.stx_nlink);
    /* With AT_EMPTY_PATH the call describes the descriptor itself, so it must give the mode and
       size just printed by name. */
    show("statx empty path", statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &sx));
    printf("statx mode %o size %llu\n", sx.stx_mode, (unsigned long long)sx.stx_size);
    show("statx missing", statx(AT_FDCWD, "missing", 0, STATX_BASIC_STATS, &sx));
    show("fstatat", fstatat64(AT_FDCWD, "g", &st, 0));
    show("fstat closed", fstat64(999, &st));

    show("access F_OK", access("g", F_OK));
    show("access R_OK", access("g", R_OK));
    show("access missing", access("missing", F_OK));
    show("faccessat", faccessat(AT_FDCWD, "g", R_OK, 0));

    /* The first entry is the access time, the second the modification time. Nanoseconds that
       differ show whether both are kept in full and not swapped. */
    struct timespec times[2] = {{1000000000, 123456789}, {1200000000, 987654321}};
    show("utimensat", utimensat(AT_FDCWD, "g", times, 0));
    show("stat", stat64("g", &st));
    printf("atime %ld.%09ld mtime %ld.%09ld\n", (long)st.st_atim.tv_sec, st.st_atim.tv_nsec, (long)st.st_mtim.tv_sec,
           st.st_mtim.tv_nsec);
    /* UTIME_OMIT leaves the access time at 1000000000.123456789 while the modification time
       becomes 1300000000.000000005. */
    struct timespec omitAccess[2] = {{0, UTIME_OMIT}, {1300000000, 5}};
    show("utimensat omit access", utimensat(AT_FDCWD, "g", omitAccess, 0));
    show("stat", stat64("g", &st));
    printf("atime %ld.%09ld mtime %ld.%09ld\n", (long)st.st_atim.tv_sec, st.st_atim.tv_nsec, (long)st.st_mtim.tv_sec,
           st.st_mtim.tv_nsec);
    /* Sets both times again through the descriptor, so the modification time goes back to
       1200000000.987654321. */
    show("futimens", futimens(fd, times));
    show("fstat", fstat64(fd, &st));
    printf("mtime %ld.%09ld\n", (long)st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    show("utimensat missing", utimensat(AT_FDCWD, "missing", times, 0));
    close(fd);
    /* An unlinked file that is still open keeps its data and its stat. */
    fd = open("g", O_RDWR);
    show("unlink open file", unlink("g"));
    show("fstat after unlink", fstat64(fd, &st));
    printf("size %lld\n", (long long)st.st_size);
    char buffer[16] = {0};
    show("read after unlink", read(fd, buffer, 10));
    printf("got \"%s\"\n", buffer);
    close(fd);
    show("gone", access("g", F_OK));
}

/* The status bits compared; O_LARGEFILE depends on how the C library opened the file. */
#define STATUS_BITS (O_ACCMODE | O_APPEND | O_NONBLOCK | O_CREAT | O_EXCL | O_TRUNC | O_NOCTTY)

/* The first half follows what duplicates share: the position and status flags belong to the open
   file, while the close-on-exec flag belongs to each descriptor number. The second half takes
   byte-range locks, which belong to a process, so children act as the rival owner. */
static void descriptors(void) {
    printf("-- dup, fcntl\n");
    writeText("h", "abcdef");
    int fd = open("h", O_RDONLY);
    int copy = dup(fd);
    /* The number itself is not printed, as it depends on which descriptors the run already has
       open. */
    printf("dup %s\n", copy > fd ? "gives a new number" : errorName(errno));
    char c;
    /* One byte is read through the original, so the copy must report position 1. */
    show("read through original", read(fd, &c, 1));
    show("position shared", lseek(copy, 0, SEEK_CUR));
    /* Fixed high numbers such as 20, 30 and 40 make the answers the same in every run, as long as
       those numbers are free beforehand. */
    show("dup2", dup2(fd, 20));
    show("dup2 same", dup2(20, 20));
    show("dup2 bad", dup2(999, 21));
    /* Gives the lowest free number from 30 upwards; the close(30) below relies on 30 being that
       number. */
    show("F_DUPFD from 30", fcntl(fd, F_DUPFD, 30));
    int cloexec = show("F_DUPFD_CLOEXEC", fcntl(fd, F_DUPFD_CLOEXEC, 40));
    show("F_GETFD cloexec copy", fcntl(cloexec, F_GETFD));
    /* dup2 leaves close-on-exec clear on the new number, and setting it there does not touch the
       original descriptor. */
    show("F_GETFD dup2", fcntl(20, F_GETFD));
    show("F_SETFD", fcntl(20, F_SETFD, FD_CLOEXEC));
    show("F_GETFD", fcntl(20, F_GETFD));
    show("F_GETFL", fcntl(fd, F_GETFL) & STATUS_BITS);
    show("F_SETFL nonblock", fcntl(fd, F_SETFL, O_NONBLOCK));
    show("F_GETFL", fcntl(fd, F_GETFL) & STATUS_BITS);
    int created = open("h2", O_RDWR | O_CREAT | O_TRUNC | O_APPEND, 0600);
    /* Creation flags act only during the open and are not kept, so just O_RDWR and O_APPEND should
       remain. */
    show("F_GETFL after creation", fcntl(created, F_GETFL) & STATUS_BITS);
    close(created);
    unlink("h2");
    show("close", close(20));
    show("close again", close(20));
    show("read closed", read(20, &c, 1));
    show("fcntl closed", fcntl(20, F_GETFD));
    close(fd);
    close(copy);
    close(30);
    close(cloexec);

    printf("-- byte-range locks\n");
    fd = open("h", O_RDWR);
    struct flock lock = {.l_type = F_WRLCK, .l_whence = SEEK_SET, .l_start = 0, .l_len = 4};
    /* Closing any descriptor of a file drops all byte-range locks the process holds on it, so no
       descriptor of "h" may be closed in the parent while a lock is under test. */
    show("F_SETLK write 0-3", fcntl(fd, F_SETLK, &lock));
    struct flock probe = {.l_type = F_WRLCK, .l_whence = SEEK_SET, .l_start = 2, .l_len = 1};
    /* A process never conflicts with its own locks, so byte 2 is reported as unlocked although it
       lies within the lock on 0-3. */
    show("F_GETLK own lock", fcntl(fd, F_GETLK, &probe));
    printf("own: type %s\n", probe.l_type == F_UNLCK ? "unlocked" : "locked");
    /* Text still buffered at the fork would be copied into the child and printed twice. */
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        int childFd = open("h", O_RDWR);
        struct flock other = {.l_type = F_RDLCK, .l_whence = SEEK_SET, .l_start = 3, .l_len = 10};
        /* Locks are not inherited across fork, so the child meets the parent's. Bytes 3-12 touch
           the lock on 0-3, and the answer describes that whole lock: write, start 0, length 4. */
        show("child F_GETLK", fcntl(childFd, F_GETLK, &other));
        printf("child sees type %s start %lld len %lld by parent %s\n",
               other.l_type == F_WRLCK ? "write" : other.l_type == F_RDLCK ? "read" : "none",
               (long long)other.l_start, (long long)other.l_len, other.l_pid == getppid() ? "yes" : "no");
        /* F_GETLK wrote the lock it found into the structure, so the request has to be filled in
           again before it is used to set one. */
        other.l_type = F_RDLCK;
        other.l_start = 3;
        other.l_len = 10;
        show("child F_SETLK overlapping", fcntl(childFd, F_SETLK, &other));
        /* Bytes 4-13 begin right after the parent's lock, so the same request now succeeds. */
        other.l_start = 4;
        show("child F_SETLK after it", fcntl(childFd, F_SETLK, &other));
        /* _exit does not flush stdio, so without this the child's last lines could be lost. */
        fflush(stdout);
        _exit(0);
    }
    int status;
    waitpid(child, &status, 0);
    /* The child's lock went with its end, before the wait returned. */
    struct flock left = {.l_type = F_WRLCK, .l_whence = SEEK_SET, .l_start = 4, .l_len = 10};
    fcntl(fd, F_GETLK, &left);
    printf("the ended child's lock is %s\n", left.l_type == F_UNLCK ? "gone" : "still there");
    lock.l_type = F_UNLCK;
    show("F_SETLK unlock", fcntl(fd, F_SETLK, &lock));
    child = fork();
    if (child == 0) {
        int childFd = open("h", O_RDWR);
        /* Length 0 means up to the end of the file, however far it grows. The lock succeeds only
           if the parent's unlock left nothing behind. */
        struct flock whole = {.l_type = F_WRLCK, .l_whence = SEEK_SET, .l_start = 0, .l_len = 0};
        show("child F_SETLK whole file", fcntl(childFd, F_SETLK, &whole));
        fflush(stdout);
        _exit(0);  /* holding the lock: it goes with the child's end */
    }
    waitpid(child, &status, 0);
    /* A waiting lock: the child's F_SETLKW returns once the parent lets go (whether or not it
       was already waiting then, the lines come in this order). */
    lock.l_type = F_WRLCK;
    show("F_SETLK write 0-3 again", fcntl(fd, F_SETLK, &lock));
    fflush(stdout);
    child = fork();
    if (child == 0) {
        int childFd = open("h", O_RDWR);
        /* Byte 1 lies within the parent's lock on 0-3, so F_SETLKW has to wait here. */
        struct flock wait = {.l_type = F_WRLCK, .l_whence = SEEK_SET, .l_start = 1, .l_len = 1};
        show("child F_SETLKW", fcntl(childFd, F_SETLKW, &wait));
        fflush(stdout);
        _exit(0);
    }
    usleep(50000);
    lock.l_type = F_UNLCK;
    /* Printed and flushed before the unlock, because the child can print its own line as soon as
       the lock is gone. */
    printf("parent lets go\n");
    fflush(stdout);
    fcntl(fd, F_SETLK, &lock);
    waitpid(child, &status, 0);
    show("child ended normally", WIFEXITED(status) && WEXITSTATUS(status) == 0);
    struct flock readOnly = {.l_type = F_WRLCK, .l_whence = SEEK_SET, .l_start = 0, .l_len = 1};
    /* A write lock needs a descriptor open for writing, so Linux answers EBADF. */
    show("F_SETLK write lock on read-only", fcntl(open("h", O_RDONLY), F_SETLK, &readOnly));
    /* Read locks of two processes share bytes; a write lock of either meets the other's read. */
    struct flock shared = {.l_type = F_RDLCK, .l_whence = SEEK_SET, .l_start = 10, .l_len = 10};
    show("F_SETLK read 10-19", fcntl(fd, F_SETLK, &shared));
    fflush(stdout);
    child = fork();
    if (child == 0) {
        int childFd = open("h", O_RDWR);
        struct flock other = {.l_type = F_RDLCK, .l_whence = SEEK_SET, .l_start = 15, .l_len = 10};
        /* The ranges share bytes 15-19, but two read locks do not conflict, so no lock is
           reported. */
        show("child F_GETLK read 15-24", fcntl(childFd, F_GETLK, &other));
        printf("child sees type %s\n", other.l_type == F_WRLCK ? "write" : other.l_type == F_RDLCK ? "read" : "none");
        other = (struct flock){.l_type = F_WRLCK, .l_whence = SEEK_SET, .l_start = 15, .l_len = 10};
        /* Asked as a write lock, the same range meets the parent's read lock, reported with start
           10 and length 10. */
        show("child F_GETLK write 15-24", fcntl(childFd, F_GETLK, &other));
        printf("child sees type %s start %lld len %lld by parent %s\n",
               other.l_type == F_WRLCK ? "write" : other.l_type == F_RDLCK ? "read" : "none",
               (long long)other.l_start, (long long)other.l_len, other.l_pid == getppid() ? "yes" : "no");
        other = (struct flock){.l_type = F_RDLCK, .l_whence = SEEK_SET, .l_start = 15, .l_len = 10};
        show("child F_SETLK read 15-24", fcntl(childFd, F_SETLK, &other));
        other.l_type = F_WRLCK;
        /* Changing the child's own read lock to a write lock fails on bytes 15-19, which the
           parent still reads. */
        show("child F_SETLK the same as write", fcntl(childFd, F_SETLK, &other));
        other = (struct flock){.l_type = F_WRLCK, .l_whence = SEEK_SET, .l_start = 20, .l_len = 5};
        /* Bytes 20-24 lie past the parent's last byte, 19, so this part of the child's range can
           become a write lock. */
        show("child F_SETLK write 20-24", fcntl(childFd, F_SETLK, &other));
        fflush(stdout);
        _exit(0);
    }
    waitpid(child, &status, 0);
    shared.l_type = F_WRLCK;
    /* The child's locks ended with it, so the parent's read lock can now become a write lock in
       place. */
    show("F_SETLK read 10-19 made write", fcntl(fd, F_SETLK, &shared));
    child = fork();
    if (child == 0) {
        int childFd = open("h", O_RDONLY);
        struct flock other = {.l_type = F_RDLCK, .l_whence = SEEK_SET, .l_start = 12, .l_len = 1};
        show("child F_SETLK read inside the write lock", fcntl(childFd, F_SETLK, &other));
        fflush(stdout);
        _exit(0);
    }
    waitpid(child, &status, 0);
    close(fd);
    unlink("h");
}

/* These locks belong to the open file, not to the process: a second open of "l" is a rival even
   within one process, while a duplicate shares the lock. */
static void wholeFileLocks(void) {
    printf("-- whole-file locks (flock)\n");
    int fd = open("l", O_RDWR | O_CREAT, 0644);
    show("flock LOCK_SH", flock(fd, LOCK_SH));
    show("flock LOCK_SH again", flock(fd, LOCK_SH));
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        int own = open("l", O_RDWR);
        show("child LOCK_SH|LOCK_NB", flock(own, LOCK_SH | LOCK_NB));
        /* The parent's shared lock stands in the way, and LOCK_NB turns the wait into an immediate
           failure. */
        show("child LOCK_EX|LOCK_NB", flock(own, LOCK_EX | LOCK_NB));
        /* The failed change let go of the child's shared lock: the parent can write now. */
        struct flock record = {.l_type = F_WRLCK, .l_whence = SEEK_SET, .l_start = 0, .l_len = 0};
        /* Linux keeps flock locks and fcntl locks apart, so this write lock succeeds beside the
           parent's shared flock. */
        show("child fcntl write lock beside them", fcntl(own, F_SETLK, &record));
        fflush(stdout);
        _exit(0);
    }
    int status;
    waitpid(child, &status, 0);
    show("flock LOCK_EX|LOCK_NB", flock(fd, LOCK_EX | LOCK_NB));
    /* Exactly one kind has to be named, so both together, like none at all, give EINVAL. The
       parent keeps its exclusive lock, which the next child must wait for. */
    show("flock both kinds", flock(fd, LOCK_SH | LOCK_EX));
    show("flock no kind", flock(fd, LOCK_NB));
    show("flock closed descriptor", flock(99, LOCK_SH));
    fflush(stdout);
    child = fork();
    if (child == 0) {
        int own = open("l", O_RDONLY);
        show("child LOCK_SH waits", flock(own, LOCK_SH));
        fflush(stdout);
        _exit(0);
    }
    usleep(50000);
    printf("parent lets go\n");
    fflush(stdout);
    flock(fd, LOCK_UN);
    waitpid(child, &status, 0);
    show("child ended normally", WIFEXITED(status) && WEXITSTATUS(status) == 0);
    /* The last descriptor of an open file lets its lock go; a duplicate keeps it. */
    show("flock LOCK_EX", flock(fd, LOCK_EX));
    int copy = dup(fd);
    close(fd);
    int other = open("l", O_RDONLY);
    /* "copy" still refers to the locked open file, so the lock outlives close(fd) and the
       separately opened "other" is refused until close(copy). */
    show("LOCK_SH|LOCK_NB while a duplicate holds it", flock(other, LOCK_SH | LOCK_NB));
    close(copy);
    show("LOCK_SH|LOCK_NB after the last close", flock(other, LOCK_SH | LOCK_NB));
    close(other);
    struct flock bad = {.l_type = 7, .l_whence = SEEK_SET, .l_start = 0, .l_len = 1};
    fd = open("l", O_RDWR);
    show("F_SETLK of an unknown type", fcntl(fd, F_SETLK, &bad));
    bad.l_type = F_UNLCK;
    /* F_GETLK asks whether a lock could be taken, and F_UNLCK is not one, so the type is refused
       with EINVAL. */
    show("F_GETLK of F_UNLCK", fcntl(fd, F_GETLK, &bad));
    close(fd);
    unlink("l");
}

/* Names are resolved from the descriptor of "w" while the working folder is still its parent, so a
   call that ignored the descriptor would look in the wrong place. Later the working folder itself
   moves and has to be back at the start before "w" is removed. */
static void relativeCalls(void) {
    printf("-- calls relative to a folder descriptor, working folder\n");
    show("mkdir w", mkdir("w", 0755));
    int dirfd = open("w", O_RDONLY | O_DIRECTORY);
    struct stat64 folder;
    show("fstat of a folder descriptor", fstat64(dirfd, &folder));
    printf("mode %o\n", folder.st_mode);
    show("mkdirat", mkdirat(dirfd, "inner", 0700));
    int fd = show("openat create", openat(dirfd, "inner/x", O_WRONLY | O_CREAT | O_EXCL, 0600));
    show("write", write(fd, "xyz", 3));
    close(fd);
    /* The link's text is read from the folder "w" that holds it, so "lx" leads to "w/inner/x". */
    show("symlinkat", symlinkat("inner/x", dirfd, "lx"));
    char target[32];
    long n = show("readlinkat", readlinkat(dirfd, "lx", target, sizeof(target)));
    printf("target \"%.*s\"\n", (int)(n > 0 ? n : 0), target);
    struct stat64 st;
    /* Following the link gives the file's size, 3; without following, the size is the length of
       the text "inner/x", 7. */
    show("fstatat follow", fstatat64(dirfd, "lx", &st, 0));
    printf("mode %o size %lld\n", st.st_mode, (long long)st.st_size);
    show("fstatat nofollow", fstatat64(dirfd, "lx", &st, AT_SYMLINK_NOFOLLOW));
    printf("mode %o size %lld\n", st.st_mode, (long long)st.st_size);
    show("faccessat", faccessat(dirfd, "inner/x", R_OK, 0));
    show("fchmodat", fchmodat(dirfd, "inner/x", 0640, 0));
    /* Moves the file out of "w" and back, so that each side of the call is once a descriptor and
       once AT_FDCWD. */
    show("renameat", renameat(dirfd, "inner/x", AT_FDCWD, "moved"));
    showStat("stat", "moved", 1);
    show("renameat back", renameat(AT_FDCWD, "moved", dirfd, "inner/x"));
    /* unlinkat removes folders only with AT_REMOVEDIR, and even then only empty ones, so both
       calls are refused until "inner/x" is gone. */
    show("unlinkat a folder without AT_REMOVEDIR", unlinkat(dirfd, "inner", 0));
    show("unlinkat non-empty folder", unlinkat(dirfd, "inner", AT_REMOVEDIR));
    show("unlinkat file", unlinkat(dirfd, "inner/x", 0));
    show("unlinkat folder", unlinkat(dirfd, "inner", AT_REMOVEDIR));
    show("unlinkat link", unlinkat(dirfd, "lx", 0));
    show("openat with a file as folder", openat(open("moved-none", O_RDONLY), "x", O_RDONLY));

    char cwd[512];
    char start[512];
    /* Only success or failure is printed, since the path itself differs from run to run. */
    show("getcwd", getcwd(start, sizeof(start)) ? 0 : -1);
    show("chdir w", chdir("w"));
    show("getcwd", getcwd(cwd, sizeof(cwd)) ? 0 : -1);
    /* "/w" adds two characters, so the new path must be that much longer and begin with the old
       one. */
    printf("cwd is start + /w: %s\n", strlen(cwd) == strlen(start) + 2 && !strncmp(cwd, start, strlen(start)) ? "yes" : "no");
    show("getcwd too small", getcwd(cwd, 3) ? 0 : -1);
    show("chdir ..", chdir(".."));
    show("fchdir", fchdir(dirfd));
    show("getcwd", getcwd(cwd, sizeof(cwd)) ? 0 : -1);
    printf("cwd ends in /w: %s\n", strlen(cwd) >= 2 && !strcmp(cwd + strlen(cwd) - 2, "/w") ? "yes" : "no");
    show("chdir to a file", chdir("f"));
    show("chdir below a file", chdir("f/x"));
    /* "start" is an absolute path, so this leads back from wherever the calls before it ended; the
       groups that follow use relative names and depend on it. */
    show("chdir start", chdir(start));
    close(dirfd);
    show("rmdir w", rmdir("w"));

    printf("-- vectors, copies, space\n");
    fd = open("v", O_RDWR | O_CREAT | O_TRUNC, 0644);
    struct iovec parts[3] = {{"one ", 4}, {"", 0}, {"two", 3}};
    /* The three lengths, 4, 0 and 3, add up to 7; a piece of length 0 is allowed and writes
       nothing. */
    show("writev", writev(fd, parts, 3));
    show("writev to read-only", writev(open("v", O_RDONLY), parts, 3));
    /* A piece the system cannot read: the pieces before it are written. */
    struct iovec unreadable[3] = {{"1234", 4}, {(void*)16, 4}, {"5678", 4}};
    show("writev with an unreadable second piece", writev(fd, unreadable, 3));
    /* Skips the readable first piece, so the unreadable one leads and the call fails with EFAULT
       and writes nothing. */
    show("writev with an unreadable first piece", writev(fd, unreadable + 1, 2));
    volatile int tooMany = 5000; /* past the limit of 1024, unseen by the compiler's checks */
    show("writev of too many pieces", writev(fd, parts, tooMany));
    /* 7 bytes from the first writev and 4 from the readable piece make 11; the refused calls must
       not have moved it. */
    show("position", lseek(fd, 0, SEEK_CUR));
    /* Cuts off the extra "1234" again, leaving "one two" for the copies below; the position stays
       at 11. */
    ftruncate(fd, 7);
    /* Mode 0 also raises the size, so the file becomes 100 bytes long with zeros after the text. */
    show("fallocate", fallocate(fd, 0, 0, 100));
    showStat("stat", "v", 1);
    int copy = open("v2", O_RDWR | O_CREAT | O_TRUNC, 0644);
    /* sendfile64: the system offers no sendfile with a 32-bit offset. */
    off64_t offset = 4;
    /* With an offset given, the call reads "two" from 4, moves the offset to 7 and leaves the
       source's position at 11. */
    show("sendfile from an offset", sendfile64(copy, fd, &offset, 3));
    show("offset after", (long)offset);
    show("position of the source kept", lseek(fd, 0, SEEK_CUR));
    lseek(fd, 0, SEEK_SET);
    /* Without an offset the source's own position is used and moved, from 0 to 4. "v2" then holds
       "twoone ", 7 bytes. */
    show("sendfile from the position", sendfile64(copy, fd, NULL, 4));
    show("source position after", lseek(fd, 0, SEEK_CUR));
    close(copy);
    showContents("v2");
    show("sendfile bad descriptor", sendfile64(99, fd, NULL, 4));
    close(fd);
    unlink("v");
    unlink("v2");
}

static void pathEdges(void) {
    printf("-- trailing slashes, short buffers, positions of folders\n");
    writeText("k", "k");
    show("mkdir with a trailing slash", mkdir("kd/", 0755));
    struct stat64 st;
    /* A trailing slash demands a folder, so stat, access and unlink of "k/" fail with ENOTDIR,
       while "kd/" is accepted. */
    show("stat of a file with a slash", stat64("k/", &st));
    show("access of a file with a slash", access("k/", F_OK));
    show("stat of a folder with a slash", stat64("kd/", &st));
    show("unlink of a file with a slash", unlink("k/"));
    show("rmdir with a trailing slash", rmdir("kd/"));
    show("symlink to a folder", symlink("kd-missing", "kl"));
    char target[8];
    /* A buffer of size 0 is refused with EINVAL, unlike a short one, which only cuts the text. */
    show("readlink size 0", readlink("kl", target, 0));
    /* With O_EXCL the link is not followed: its name exists, so the answer is EEXIST and
       "kd-missing" is not created. */
    show("open O_CREAT|O_EXCL on a dangling link", open("kl", O_WRONLY | O_CREAT | O_EXCL, 0644));
    show("unlink link", unlink("kl"));
    show("mkdir kd", mkdir("kd", 0755));
    for (int i = 0; i < 40; i++) {
        char name[32];
        sprintf(name, "kd/entry-with-a-longer-name-%02d", i);
        writeText(name, "");
    }
    int dirfd = open("kd", O_RDONLY | O_DIRECTORY);
    char buffer[4096];
    /* No entry fits into 10 bytes, so this fails with EINVAL and must not use up an entry; the
       loop below starts from the first one. */
    show("getdents64 into 10 bytes", syscall(SYS_getdents64, dirfd, buffer, 10));
    long total = 0, calls = 0;
    /* A record for a 27-character name takes 19 bytes of header, the name and its zero, rounded up
       to 48, so 200 bytes hold four. The 40 files therefore need several calls, and the folder's
       position must carry over between them without losing or repeating entries. */
    for (long n; (n = syscall(SYS_getdents64, dirfd, buffer, 200)) > 0; calls++) {
        for (long at = 0; at < n; total++) {
            at += ((struct dirent64*)(buffer + at))->d_reclen;
        }
    }
    printf("entries %ld in more than one call: %s\n", total, calls > 1 ? "yes" : "no");
    show("getdents64 at the end", syscall(SYS_getdents64, dirfd, buffer, sizeof(buffer)));
    /* Going back to 0 starts the listing over, so the next call has to return entries again. */
    show("lseek folder to 0", lseek(dirfd, 0, SEEK_SET));
    long again = syscall(SYS_getdents64, dirfd, buffer, sizeof(buffer));
    printf("entries again: %s\n", again > 0 ? "yes" : "no");
    show("read of a folder", read(dirfd, buffer, 10));
    show("getdents64 of a file", syscall(SYS_getdents64, open("k", O_RDONLY), buffer, sizeof(buffer)));
    close(dirfd);
    for (int i = 0; i < 40; i++) {
        char name[32];
        sprintf(name, "kd/entry-with-a-longer-name-%02d", i);
        unlink(name);
    }
    show("rmdir kd", rmdir("kd"));
    int fd = open("k", O_WRONLY | O_APPEND);
    /* On Linux O_APPEND wins over the offset given to pwrite, so the file reads "kP" and not "P". */
    show("pwrite at 0 with O_APPEND", pwrite(fd, "P", 1, 0));
    close(fd);
    showContents("k");
    struct timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    show("utimensat now", utimensat(AT_FDCWD, "k", now, 0));
    stat64("k", &st);
    /* The clock differs between runs, so the time is only compared with a fixed lower bound and
       not printed. */
    printf("mtime recent: %s\n", st.st_mtime > 1700000000 ? "yes" : "no");
    unlink("k");
}

/* Times set to "now" keep their sub-second part, as on Linux: a file touched right after it was
   written is never older than it was. */
static long long modifiedNanos(const char* path) {
    struct stat64 st;
    stat64(path, &st);
    /* The seconds are widened before the multiplication, as a count of nanoseconds does not fit
       into 32 bits. */
    return (long long)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
}

static void timesNow(void) {
    printf("-- times set to now\n");
    writeText("n", "new");
    long long written = modifiedNanos("n");
    show("utimensat null times", utimensat(AT_FDCWD, "n", NULL, 0));
    long long touched = modifiedNanos("n");
    /* A time cut to whole seconds would fail here: written at 5.7 and touched at 5.0, the file
       would seem older. */
    printf("not older than written: %s\n", touched >= written ? "yes" : "no");
    struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    /* The time is first set far back, so that a call that reported success without doing anything
       would be noticed. */
    utimensat(AT_FDCWD, "n", past, 0);
    show("utimes null times", utimes("n", NULL));
    printf("not older than written: %s\n", modifiedNanos("n") >= written ? "yes" : "no");
    utimensat(AT_FDCWD, "n", past, 0);
    struct timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    show("utimensat UTIME_NOW", utimensat(AT_FDCWD, "n", now, 0));
    printf("not older than written: %s\n", modifiedNanos("n") >= written ? "yes" : "no");
    unlink("n");
}

/* A terminal has no position: lseek and pread fail with ESPIPE. Without a controlling terminal
   (a test runner) a pseudo-terminal stands in natively; the emulator always has /dev/tty. */
static void terminalPosition(void) {
    printf("-- terminal position\n");
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY);
    if (fd < 0) {
        /* The master must be granted and unlocked before its other side can be opened, and it
           stays open because closing it would hang up the terminal under test. */
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            printf("no terminal\n");
            return;
        }
        fd = open(ptsname(master), O_RDWR | O_NOCTTY);
    }
    show("isatty", isatty(fd));
    show("lseek cur", lseek(fd, 0, SEEK_CUR));
    show("lseek set", lseek(fd, 0, SEEK_SET));
    show("lseek end", lseek(fd, 0, SEEK_END));
    char c;
    show("pread", pread(fd, &c, 1, 0));
    close(fd);
}

/* The two extended attributes the emulator keeps. */
static void attributesInSidecars(void) {
    printf("-- extended attributes\n");
    int fd = open("x", O_RDWR | O_CREAT, 0644);
    char value[64];
    /* Run before anything is stored, so the name must be reported as missing (ENODATA). */
    show("fgetxattr missing", fgetxattr(fd, "user.DOSATTRIB", value, sizeof(value)));
    show("fsetxattr", fsetxattr(fd, "user.DOSATTRIB", "abc", 3, 0));
    /* Size 0 asks only for the length, here 3, and copies nothing; a size of 2 is too small and
       fails with ERANGE instead of cutting the value. */
    show("fgetxattr size 0", fgetxattr(fd, "user.DOSATTRIB", value, 0));
    show("fgetxattr too small", fgetxattr(fd, "user.DOSATTRIB", value, 2));
    long n = show("fgetxattr", fgetxattr(fd, "user.DOSATTRIB", value, sizeof(value)));
    printf("value \"%.*s\"\n", (int)(n > 0 ? n : 0), value);
    show("fsetxattr empty", fsetxattr(fd, "user.WINEREPARSE", "", 0, 0));
    /* An attribute of length 0 exists, so the answer must be 0 and not the error of a missing one. */
    show("fgetxattr empty", fgetxattr(fd, "user.WINEREPARSE", value, sizeof(value)));
    n = show("flistxattr", flistxattr(fd, value, sizeof(value)));
    /* The list is a row of names, each ended by a zero byte, which prints as "|". The two names
       take 15 and 17 bytes with their zeros. */
    for (long i = 0; i < n; i++) {
        putchar(value[i] ? value[i] : '|');
    }
    printf("\n");
    show("flistxattr too small", flistxattr(fd, value, 3));
    show("getxattr by path", getxattr("x", "user.DOSATTRIB", value, sizeof(value)));
    show("getxattr missing file", getxattr("missing", "user.DOSATTRIB", value, sizeof(value)));
    /* The attributes belong to the file, so they must be found under "y" and also through the
       descriptor opened when it was still "x". */
    show("rename keeps them", rename("x", "y"));
    show("getxattr after rename", getxattr("y", "user.DOSATTRIB", value, sizeof(value)));
    show("fremovexattr", fremovexattr(fd, "user.DOSATTRIB"));
    show("fremovexattr again", fremovexattr(fd, "user.DOSATTRIB"));
    show("fgetxattr closed", fgetxattr(99, "user.DOSATTRIB", value, sizeof(value)));
    close(fd);
    unlink("y");
}

/* A folder whose times were set moves on when a name is made in it or leaves it (a mail reader
   watches its folders' modification times). */
static void folderTimesMoveOn(void) {
    printf("-- folder times after set times\n");
    mkdir("timed", 0700);
    struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    struct stat status;
    utimensat(AT_FDCWD, "timed", old, 0);
    stat("timed", &status);
    printf("set %ld\n", (long)status.st_mtime);
    close(open("timed/f", O_CREAT | O_WRONLY, 0600));
    stat("timed", &status);
    printf("after a name was made: moved on %d\n", status.st_mtime > 1000000000);
    /* Puts the old time back, so that the last check sees the effect of the removal alone. */
    utimensat(AT_FDCWD, "timed", old, 0);
    unlink("timed/f");
    stat("timed", &status);
    printf("after a name left: moved on %d\n", status.st_mtime > 1000000000);
    rmdir("timed");
}

/* Python's bytecode cache links one file under three names, then writes a new file and renames
   it over one of them: that name leaves the set, the others keep the old data and count one name
   fewer, and once every name is gone the folder can be removed. */
static void renameOverLinkedName(void) {
    printf("-- renaming over one of a file's names\n");
    show("mkdir cache", mkdir("cache", 0755));
    writeText("cache/a", "old");
    show("link b", link("cache/a", "cache/b"));
    show("link c", link("cache/a", "cache/c"));
    writeText("cache/t", "new");
    show("rename a new file over b", rename("cache/t", "cache/b"));
    /* "cache/a" and "cache/c" now share the old file with 2 links, while "cache/b" is a new file
       with 1. Both texts are 3 bytes long, so the contents tell them apart, not the sizes. */
    showStat("stat", "cache/a", 1);
    showStat("stat", "cache/b", 1);
    showContents("cache/b");
    showContents("cache/c");
    listFolder("cache");
    show("unlink the names", unlink("cache/a") || unlink("cache/b") || unlink("cache/c"));
    show("rmdir cache", rmdir("cache"));
}

/* O_NOFOLLOW refuses a link as the last name, unless O_PATH asks for a descriptor of the link
   itself; lchmod (fchmodat with AT_SYMLINK_NOFOLLOW) asks such a descriptor and leaves the target
   alone. */
static void linksNotFollowed(void) {
    printf("-- links as the last name with O_NOFOLLOW and O_PATH\n");
    writeText("nt", "target");
    chmod("nt", 0640);
    symlink("nt", "nl");
    symlink("nowhere", "nd");
    mkdir("nf", 0755);
    symlink("nf", "nfl");
    /* Without O_PATH, O_NOFOLLOW refuses a link in the last place. The slash in "nfl/" means the
       link is no longer the last step, so that open reaches the folder. */
    static const struct {
        const char* what;
        const char* path;
        int flags;
    } opens[] = {
        {"read a link", "nl", O_RDONLY | O_NOFOLLOW},
        {"create through a link", "nl", O_WRONLY | O_CREAT | O_NOFOLLOW},
        {"read a dangling link", "nd", O_RDONLY | O_NOFOLLOW},
        {"a folder's link as a folder", "nfl", O_RDONLY | O_DIRECTORY | O_NOFOLLOW},
        {"a folder's link with a slash", "nfl/", O_RDONLY | O_NOFOLLOW},
        {"a plain file", "nt", O_RDONLY | O_NOFOLLOW},
        {"path of a link", "nl", O_PATH | O_NOFOLLOW},
        {"path of a dangling link", "nd", O_PATH | O_NOFOLLOW},
        {"path of a file", "nt", O_PATH},
    };
    for (size_t i = 0; i < sizeof(opens) / sizeof(opens[0]); i++) {
        char what[80];
        snprintf(what, sizeof(what), "open %s", opens[i].what);
        int fd = open(opens[i].path, opens[i].flags, 0644);
        /* Only success or failure is shown, so the descriptor number does not enter the output. */
        show(what, fd >= 0 ? 0 : -1);
        /* Only descriptors opened with O_PATH go on to the checks below; others that opened are
           closed here. */
        if (fd < 0 || !(opens[i].flags & O_PATH)) {
            if (fd >= 0) {
                close(fd);
            }
            continue;
        }
        struct stat64 st;
        /* For "nl" and "nd" this must describe the link itself, with sizes 2 and 7 for the texts
           "nt" and "nowhere". */
        if (show("  fstatat empty path", fstatat64(fd, "", &st, AT_EMPTY_PATH)) == 0) {
            printf("  mode %o size %lld\n", st.st_mode, (long long)st.st_size);
        }
        /* Calls the system directly, since the C library may carry out its own fstat through a
           different call. */
        if (show("  fstat64 call", syscall(SYS_fstat64, fd, &st)) == 0) {
            printf("  mode %o\n", st.st_mode);
        }
        char text[32] = {0};
        /* One byte is held back from a zeroed buffer, so the text is always terminated. */
        if (show("  readlinkat empty path", readlinkat(fd, "", text, sizeof(text) - 1)) > 0) {
            printf("  text %s\n", text);
        }
        /* An O_PATH descriptor only marks a place in the tree, so both read and write must fail
           with EBADF. */
        show("  read", read(fd, text, sizeof(text)));
        show("  write", write(fd, "x", 1));
        close(fd);
    }
    show("fchmodat nofollow of a link", fchmodat(AT_FDCWD, "nl", 0777, AT_SYMLINK_NOFOLLOW));
    show("fchmodat nofollow of a dangling link", fchmodat(AT_FDCWD, "nd", 0777, AT_SYMLINK_NOFOLLOW));
    showStat("target after", "nt", 1);
    showContents("nt");
    unlink("nl");
    unlink("nd");
    unlink("nfl");
    unlink("nt");
    rmdir("nf");
}

/* O_APPEND set with fcntl after the open sends every later write to the end, for each descriptor
   of the open file, and taking it away again writes at the position. */
static void appendSetLater(void) {
    printf("-- O_APPEND through fcntl\n");
    int fd = open("ap", O_RDWR | O_CREAT | O_TRUNC, 0644);
    show("write", write(fd, "hello", 5));
    show("lseek to 0", lseek(fd, 0, SEEK_SET));
    show("F_SETFL O_APPEND", fcntl(fd, F_SETFL, O_APPEND));
    show("O_APPEND in F_GETFL", (fcntl(fd, F_GETFL) & O_APPEND) != 0);
    /* The position is 0, but the flag sends the byte to the end, giving "helloA"; without it the
       file would read "Aello". */
    show("write", write(fd, "A", 1));
    int copy = dup(fd);
    show("lseek the copy to 0", lseek(copy, 0, SEEK_SET));
    /* The duplicate shares the open file and its flags, so "B" also goes to the end, after "A". */
    show("write through the copy", write(copy, "B", 1));
    show("F_SETFL without O_APPEND", fcntl(fd, F_SETFL, 0));
    show("lseek to 1", lseek(fd, 1, SEEK_SET));
    /* With the flag gone the byte lands at position 1, and the file ends as "hClloAB". */
    show("write", write(fd, "C", 1));
    close(copy);
    close(fd);
    showContents("ap");
    unlink("ap");
}

/* The folder given has to be a fresh one, as several groups expect their names to be free.
   "noxattr" leaves out the attribute group, for a file system that cannot keep such attributes. */
int main(int argc, char** argv) {
    if (argc < 2 || argc > 3 || chdir(argv[1]) != 0) {
        printf("usage: fileops FOLDER [noxattr]\n");
        return 2;
    }
    /* Line buffering holds even when the output goes to a pipe or file, so finished lines appear
       in the order of the calls. */
    setvbuf(stdout, NULL, _IOLBF, 0);
    /* Created files' modes then do not depend on the umask the native run inherits. */
    umask(0);
    readsAndWrites();
    folderTimesMoveOn();
    namesAndFolders();
    firstNameFolderRemoved();
    renameOverLinkedName();
    attributes();
    descriptors();
    wholeFileLocks();
    relativeCalls();
    pathEdges();
    linksNotFollowed();
    appendSetLater();
    timesNow();
    terminalPosition();
    if (argc < 3 || strcmp(argv[2], "noxattr")) {
        attributesInSidecars();
    }
    unlink("f");
    /* By now the groups should have removed their names, so an entry other than "." and ".."
       points to a removal that failed. */
    listFolder(".");
    printf("done\n");
    return 0;
}
