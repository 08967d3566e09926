/* Mappings of /dev/zero, which the device makes as anonymous memory of its own: a private one
   reads zeros and keeps its stores, a shared one is seen by a forked child's stores, a fixed one
   lands where it was asked over what was there. */

#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

int main(void) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    int fd = open("/dev/zero", O_RDWR);
    char* private = mmap(0, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    if (private == MAP_FAILED) {
        printf("private mapping failed\n");
        return 1;
    }
    printf("private: reads %d %d\n", private[100], private[8191]);
    private[100] = 7;
    printf("private: keeps %d\n", private[100]);

    char* shared = mmap(0, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (shared == MAP_FAILED) {
        printf("shared mapping failed\n");
        return 1;
    }
    pid_t child = fork();
    if (child == 0) {
        shared[0] = 42;
        _exit(0);
    }
    waitpid(child, NULL, 0);
    printf("shared: the child's store %d\n", shared[0]);

    char* below = mmap(0, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    below[5] = 9;
    char* fixed = mmap(below, 4096, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0);
    printf("fixed: at the address asked %d, reads %d\n", fixed == below, fixed == MAP_FAILED ? -1 : fixed[5]);

    char* readOnly = mmap(0, 4096, PROT_READ, MAP_PRIVATE, fd, 0);
    printf("read-only: reads %d\n", readOnly == MAP_FAILED ? -1 : readOnly[0]);
    printf("done\n");
    return 0;
}
