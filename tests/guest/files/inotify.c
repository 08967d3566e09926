/* inotify on a scratch folder (the first argument): the byte stream of the events that file
   operations cause, one line per event, with move cookies numbered by their first appearance
   (their values are the kernel's counter). Only the events the emulator reports are watched
   for: it has no open, access, close or self events, and removing a watch queues nothing.
   Linux drops an event identical to the last unread one, the emulator queues each: no step
   here makes two identical events in a row. */

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "transcript.h"

static unsigned cookies[16];
static int cookieCount;

static int cookieNumber(unsigned cookie) {
    for (int i = 0; i < cookieCount; i++) {
        if (cookies[i] == cookie) {
            return i;
        }
    }
    cookies[cookieCount] = cookie;
    return cookieCount++;
}

/* Reads what is queued and prints it event by event: wd, mask, cookie, len and the name. */
static void drain(int fd, const char* after) {
    char buffer[4096] __attribute__((aligned(4)));
    printf("after %s:\n", after);
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n <= 0) {
            if (n < 0 && errno != EAGAIN) {
                printf("  read: %s\n", errorName(errno));
            }
            return;
        }
        for (ssize_t at = 0; at < n;) {
            struct inotify_event* event = (struct inotify_event*)(buffer + at);
            printf("  wd %d mask %08x", event->wd, event->mask);
            if (event->cookie) {
                printf(" cookie #%d", cookieNumber(event->cookie));
            }
            /* Linux pads a name to a multiple of the 16-byte header, the emulator to a multiple of
               4 (at least one NUL); both are valid layouts for a reader that follows len. */
            int padded = event->len == 0 || (event->len % 4 == 0 && event->len > strlen(event->name));
            printf(" name \"%s\"%s\n", event->len ? event->name : "", padded ? "" : " (bad len)");
            at += (ssize_t)sizeof(struct inotify_event) + event->len;
        }
    }
}

int main(int argc, char** argv) {
    if (argc != 2 || chdir(argv[1]) != 0) {
        printf("usage: inotify FOLDER\n");
        return 2;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    umask(0);
    /* The events the file operations report; open, access and close events are not among them. */
    const unsigned watched = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO;
    int fd = show("inotify_init", inotify_init()) >= 0 ? 3 : -1;
    show("F_SETFL O_NONBLOCK", fcntl(fd, F_SETFL, O_NONBLOCK));
    show("mkdir sub", mkdir("sub", 0755));
    int wd = show("add_watch", inotify_add_watch(fd, ".", watched));
    show("add_watch again, other mask", inotify_add_watch(fd, ".", IN_CREATE));
    show("add_watch with IN_MASK_ADD", inotify_add_watch(fd, ".", watched | IN_MASK_ADD));
    show("add_watch sub", inotify_add_watch(fd, "sub", IN_CREATE | IN_DELETE));
    show("add_watch missing", inotify_add_watch(fd, "missing", IN_CREATE));
    show("add_watch empty mask", inotify_add_watch(fd, ".", 0));
    show("add_watch bad fd", inotify_add_watch(99, ".", IN_CREATE));
    show("add_watch not inotify", inotify_add_watch(0, ".", IN_CREATE));
    drain(fd, "watches");

    int file = open("a.txt", O_WRONLY | O_CREAT, 0644);
    drain(fd, "open creating a.txt");
    show("add_watch file with IN_ONLYDIR", inotify_add_watch(fd, "a.txt", IN_MODIFY | IN_ONLYDIR));
    show("write 1", write(file, "x", 1));
    show("write 0", write(file, "", 0));
    drain(fd, "writes");
    show("fchmod", fchmod(file, 0600));
    close(file);
    drain(fd, "fchmod and close");
    file = open("a.txt", O_WRONLY | O_CREAT, 0644);
    close(file);
    drain(fd, "open of an existing file");
    show("mkdir d", mkdir("d", 0755));
    show("rename a.txt abcd", rename("a.txt", "abcd"));
    show("link abcd e", link("abcd", "e"));
    drain(fd, "mkdir, rename, link");
    show("rename d d2", rename("d", "d2"));
    show("rename e sub/e", rename("e", "sub/e"));
    show("rename sub/e back", rename("sub/e", "e"));
    drain(fd, "folder rename and moves through sub");
    show("unlink sub/missing", unlink("sub/missing"));
    show("unlink e", unlink("e"));
    show("rmdir d2", rmdir("d2"));
    show("unlinkat abcd", unlinkat(AT_FDCWD, "abcd", 0));
    drain(fd, "removals");

    /* A read buffer smaller than the first event. */
    file = open("long-name-of-a-file", O_WRONLY | O_CREAT, 0644);
    close(file);
    char small[20];
    show("read into 20 bytes", read(fd, small, sizeof(small)));
    drain(fd, "the short read");
    unlink("long-name-of-a-file");
    drain(fd, "unlink");
    /* The removal event Linux queues for a removed watch is not read: the last step. */
    show("rm_watch", inotify_rm_watch(fd, wd));
    show("rm_watch again", inotify_rm_watch(fd, wd));
    rmdir("sub");
    printf("done\n");
    return 0;
}
