/* Seals of an in-memory file: what each seal refuses, and the errors of F_ADD_SEALS and
   F_GET_SEALS. The first argument is a scratch folder for a plain file. */

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "transcript.h"

/* Through the position and through fstat (which the C library makes a statx of the descriptor).
   Not the mode: the emulator's in-memory files read 0600, Linux's 0777. */
static void showLength(int fd) {
    /* Seeking to SEEK_END reports the length but also moves the position there, so a plain write
       after this call starts at the end of the file. The pread and pwrite calls in main carry
       their own offsets and are not affected. */
    struct stat64 st;
    long statted = fstat64(fd, &st) == 0 ? (long)st.st_size : -1;
    printf("length %ld, fstat %ld, regular %d\n", (long)lseek(fd, 0, SEEK_END), statted, S_ISREG(st.st_mode));
}

int main(int argc, char** argv) {
    /* The change of folder puts the relative name "plain", opened near the end, inside the scratch
       folder. */
    if (argc != 2 || chdir(argv[1]) != 0) {
        printf("usage: seals FOLDER\n");
        return 2;
    }
    /* Line buffering hands over each line at its newline even when the output is a pipe, so what
       was reported before a crash is not lost. */
    setvbuf(stdout, NULL, _IOLBF, 0);
    /* Without MFD_ALLOW_SEALING the file would start with F_SEAL_SEAL set and refuse every seal
       added below. */
    int fd = memfd_create("sealed", MFD_ALLOW_SEALING);
    printf("memfd %s\n", fd >= 0 ? "made" : errorName(errno));
    show("F_GET_SEALS fresh", fcntl(fd, F_GET_SEALS));
    show("write", write(fd, "0123456789", 10));
    /* Times set on an in-memory file: the modification time reads back. */
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    /* UTIME_OMIT leaves the access time alone; only the second entry is applied, so the
       modification time printed is 1000000000. */
    show("futimens", futimens(fd, times));
    struct stat status;
    fstat(fd, &status);
    printf("modified at %ld\n", (long)status.st_mtime);

    /* From here the file may keep its length or grow but not shrink: of 10 bytes, a cut to 5 is
       refused, while 20 and then 20 again are accepted. */
    show("add F_SEAL_SHRINK", fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK));
    show("shrink", ftruncate(fd, 5));
    show("grow", ftruncate(fd, 20));
    show("same length", ftruncate(fd, 20));
    showLength(fd);

    /* With both seals the length is fixed at 20. The write of "x" starts at 20, where showLength
       left the position, and would need a byte 20; "y" at offset 19 replaces the last byte and
       fits. */
    show("add F_SEAL_GROW", fcntl(fd, F_ADD_SEALS, F_SEAL_GROW));
    show("grow", ftruncate(fd, 30));
    show("write at the end", write(fd, "x", 1));
    show("write over the last byte", pwrite(fd, "y", 1, 19));
    /* Two bytes at 19 end at 21, one past the fixed length, so the write counts as growth although
       its first byte lies inside the file. */
    show("write across the end", pwrite(fd, "zz", 2, 19));
    show("fallocate beyond", fallocate(fd, 0, 0, 40));
    show("fallocate inside", fallocate(fd, 0, 0, 10));
    show("overwrite at 0", pwrite(fd, "AB", 2, 0));
    showLength(fd);

    show("add unknown seal", fcntl(fd, F_ADD_SEALS, 0x100));
    show("add F_SEAL_WRITE", fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE));
    show("write", pwrite(fd, "C", 1, 0));
    /* A write of no bytes changes nothing, which tells a seal checked on entry from one checked
       when bytes are stored. */
    show("write nothing", write(fd, "", 0));
    char bytes[4] = {0};
    show("read", pread(fd, bytes, 3, 0));
    /* The file began as "0123456789" and took "AB" at 0; with the later "C" refused, this reads
       "AB2". */
    printf("read \"%.3s\"\n", bytes);
    /* The seals are bits: shrink 2, grow 4 and write 8 make 14, and F_SEAL_SEAL adds 1 for 15 in
       the second query. */
    show("F_GET_SEALS", fcntl(fd, F_GET_SEALS));
    show("add F_SEAL_SEAL", fcntl(fd, F_ADD_SEALS, F_SEAL_SEAL));
    /* F_SEAL_SEAL closes the set itself, so a seal already present, and even an empty request, is
       refused with EPERM. */
    show("add after F_SEAL_SEAL", fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK));
    show("add nothing after F_SEAL_SEAL", fcntl(fd, F_ADD_SEALS, 0));
    show("F_GET_SEALS", fcntl(fd, F_GET_SEALS));
    close(fd);

    /* Seals and mappings: a writable shared mapping holds F_SEAL_WRITE off, and a write-sealed
       file takes no writable shared mapping nor lets a read-only one become writable. */
    fd = memfd_create("mapped", MFD_ALLOW_SEALING);
    show("write", write(fd, "abcdefgh", 8));
    char* shared = mmap(0, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    printf("shared mapping %s\n", shared != MAP_FAILED ? "made" : errorName(errno));
    /* This store goes through the shared page into the file, so the read after munmap gives "Sbc". */
    shared[0] = 'S';
    show("add F_SEAL_WRITE while mapped", fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE));
    show("F_GET_SEALS", fcntl(fd, F_GET_SEALS));
    show("add F_SEAL_GROW while mapped", fcntl(fd, F_ADD_SEALS, F_SEAL_GROW));
    show("munmap", munmap(shared, 4096));
    show("read", pread(fd, bytes, 3, 0));
    printf("read \"%.3s\"\n", bytes);
    char* readOnly = mmap(0, 4096, PROT_READ, MAP_SHARED, fd, 0);
    printf("read-only shared mapping %s\n", readOnly != MAP_FAILED ? "made" : errorName(errno));
    /* The descriptor is open for writing, so mprotect could later make this read-only mapping
       writable; it is therefore a case apart from a mapping that can never be written. */
    show("add F_SEAL_WRITE while mapped read-only", fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE));
    show("munmap", munmap(readOnly, 4096));
    show("add F_SEAL_WRITE unmapped", fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE));
    void* refused = mmap(0, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    printf("writable shared mapping of sealed %s\n", refused != MAP_FAILED ? "made" : errorName(errno));
    readOnly = mmap(0, 4096, PROT_READ, MAP_SHARED, fd, 0);
    printf("read-only shared mapping of sealed %s, first byte %c\n", readOnly != MAP_FAILED ? "made" : errorName(errno),
           readOnly != MAP_FAILED ? readOnly[0] : '?');
    show("mprotect writable", mprotect(readOnly, 4096, PROT_READ | PROT_WRITE));
    munmap(readOnly, 4096);
    char* private = mmap(0, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    printf("private mapping of sealed %s\n", private != MAP_FAILED ? "made" : errorName(errno));
    /* The private mapping copies the page on the first store, so the file keeps "Sbc" while the
       mapping shows "SPc". */
    private[1] = 'P';
    show("read", pread(fd, bytes, 3, 0));
    printf("read \"%.3s\", private \"%.3s\"\n", bytes, private);
    munmap(private, 4096);
    close(fd);

    fd = memfd_create("future", MFD_ALLOW_SEALING);
    /* This seal stops write calls and new writable shared mappings but not changes of length, so
       ftruncate can still set 8. */
    show("add F_SEAL_FUTURE_WRITE", fcntl(fd, F_ADD_SEALS, F_SEAL_FUTURE_WRITE));
    show("write", write(fd, "x", 1));
    show("ftruncate", ftruncate(fd, 8));
    showLength(fd);
    close(fd);

    fd = memfd_create("unsealable", 0);
    show("F_GET_SEALS without sealing", fcntl(fd, F_GET_SEALS));
    show("add without sealing", fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE));
    show("write", write(fd, "x", 1));
    close(fd);

    int plain = open("plain", O_RDWR | O_CREAT, 0600);
    show("F_GET_SEALS plain file", fcntl(plain, F_GET_SEALS));
    show("F_ADD_SEALS plain file", fcntl(plain, F_ADD_SEALS, F_SEAL_WRITE));
    close(plain);
    unlink("plain");
    /* Nothing is opened after the close, so the number still names no descriptor and the call
       fails with EBADF. */
    show("F_GET_SEALS closed", fcntl(plain, F_GET_SEALS));
    printf("done\n");
    return 0;
}
