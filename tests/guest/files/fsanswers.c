/* What the file system answers where a program relies on Linux's rule: the umask of created
   files, a writable /dev/shm with POSIX semaphores in it, nothing created beneath /proc, and a
   hard-linked file that stays put when renamed onto another mount. The first argument is the
   folder to work in, the second an empty folder on another mount. */

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <semaphore.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "transcript.h"

/* Checks four rules in turn, and main fixes the order: it changes into the working folder first,
   so plain names such as "hard1" land there, and each step prints its answers instead of judging
   them. The transcript is the result, so values that differ between runs, such as descriptor
   numbers and process ids, are kept out of it. */
static void showMode(const char* what, const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) {
        printf("%s: stat %s\n", what, errorName(errno));
        return;
    }
    printf("%s: mode %o\n", what, st.st_mode & 07777);
}

static void createdFilesTakeTheUmask(void) {
    /* A new file gets mode & ~umask: 0666 under 022 becomes 0644, 0666 under 077 becomes 0600,
       0640 under 0 stays 0640, and 0777 under 027 becomes 0750. */
    const struct {
        mode_t umask;
        mode_t mode;
    } cases[] = {{022, 0666}, {077, 0666}, {0, 0640}, {027, 0777}};
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        umask(cases[i].umask);
        char name[32];
        sprintf(name, "umask%zu", i);
        /* O_EXCL makes a leftover file fail the open, since an existing file would show its old
           mode. */
        int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, cases[i].mode);
        char what[64];
        sprintf(what, "open umask %03o mode %03o", cases[i].umask, cases[i].mode);
        show(what, fd >= 0 ? 0 : -1);
        close(fd);
        showMode(what, name);
        sprintf(name, "dir%zu", i);
        show("mkdir", mkdir(name, cases[i].mode));
        showMode("mkdir", name);
    }
    umask(022);
    /* Only creation applies it: an existing file keeps its mode when opened with O_CREAT. */
    show("chmod", chmod("umask0", 0666));
    /* With this umask a wrongly applied creation mode would show as 600; the expected answer is
       the 666 set by chmod. */
    umask(077);
    int fd = open("umask0", O_WRONLY | O_CREAT, 0600);
    close(fd);
    showMode("reopened", "umask0");
    umask(022);
}

static void sharedMemoryFolderIsWritable(void) {
    show("access /dev/shm W_OK", access("/dev/shm", W_OK));
    char path[64];
    /* The process id keeps parallel runs apart; it appears in the path but not in the printed
       label. */
    sprintf(path, "/dev/shm/zembrel-answers-%d", (int)getpid());
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL, 0600);
    show("create in /dev/shm", fd >= 0 ? 0 : -1);
    show("write", write(fd, "shared", 6));
    close(fd);
    show("unlink", unlink(path));
    /* What Python's multiprocessing does for every lock. */
    char semaphore[64];
    sprintf(semaphore, "/zembrel-answers-%d", (int)getpid());
    /* The count starts at 1: sem_wait takes it to 0, sem_trywait then fails with EAGAIN instead of
       blocking, and sem_post raises it to 1 again. */
    sem_t* s = sem_open(semaphore, O_CREAT | O_EXCL, 0600, 1);
    show("sem_open", s == SEM_FAILED ? -1 : 0);
    if (s != SEM_FAILED) {
        show("sem_wait", sem_wait(s));
        show("sem_trywait", sem_trywait(s));
        show("sem_post", sem_post(s));
        show("sem_close", sem_close(s));
        show("sem_unlink", sem_unlink(semaphore));
    }
}

static void nothingIsCreatedBeneathProc(void) {
    show("open O_CREAT /proc/zembrel-answers", open("/proc/zembrel-answers", O_WRONLY | O_CREAT, 0644));
    show("mkdir /proc/zembrel-answers", mkdir("/proc/zembrel-answers", 0755));
    show("mkdir /proc/self/zembrel-answers", mkdir("/proc/self/zembrel-answers", 0755));
    show("mkdir /proc/sys/zembrel-answers", mkdir("/proc/sys/zembrel-answers", 0755));
    show("symlink into /proc", symlink("x", "/proc/zembrel-answers"));
    /* A real source file, so that link and rename fail because of their target and not because of
       a missing source. */
    int fd = open("proc-file", O_WRONLY | O_CREAT, 0644);
    close(fd);
    show("link into /proc", link("proc-file", "/proc/zembrel-answers"));
    show("rename into /proc", rename("proc-file", "/proc/zembrel-answers"));
    show("access /proc/zembrel-answers", access("/proc/zembrel-answers", F_OK));
}

static void hardLinksStayOnTheirMount(const char* otherMount) {
    int fd = open("hard1", O_WRONLY | O_CREAT, 0644);
    show("write", write(fd, "hard", 4));
    close(fd);
    show("link", link("hard1", "hard2"));
    char target[512];
    snprintf(target, sizeof(target), "%s/hard2", otherMount);
    show("rename hard2 onto another mount", rename("hard2", target));
    snprintf(target, sizeof(target), "%s/hard1", otherMount);
    /* Tries the other name of the same file too; target keeps this path for the access check that
       follows. */
    show("rename hard1 onto another mount", rename("hard1", target));
    show("access on the other mount", access(target, F_OK));
    char text[16] = {0};
    fd = open("hard2", O_RDONLY);
    show("read hard2", read(fd, text, sizeof(text) - 1));
    close(fd);
    struct stat st;
    show("stat hard1", stat("hard1", &st));
    /* Two links are expected, as both names must survive the refused renames. */
    printf("hard2 holds \"%s\", hard1 has %u links\n", text, (unsigned)st.st_nlink);
    /* The same kind of rename inside one mount, which shows that the refusals above came from
       crossing mounts. */
    show("rename within the mount", rename("hard2", "hard3"));
}

int main(int argc, char** argv) {
    /* The second folder is used after this chdir, so a relative path would be resolved against the
       first one. */
    if (argc != 3 || chdir(argv[1]) != 0) {
        printf("usage: fsanswers FOLDER OTHER-MOUNT-FOLDER\n");
        return 2;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    createdFilesTakeTheUmask();
    sharedMemoryFolderIsWritable();
    nothingIsCreatedBeneathProc();
    hardLinksStayOnTheirMount(argv[2]);
    printf("done\n");
    return 0;
}
