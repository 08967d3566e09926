// Maps the file named by its first argument shared and writable and writes into the mapping,
// starts as many more threads as its third argument says (none without it) and, with threads,
// fills 128 MiB of memory that its end has to give back; it tells that it has done all that by
// creating the file named second, and then waits until it is ended from outside.
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

static void* waitForEver(void* unused) {
    (void)unused;
    for (;;) {
        pause();
    }
    return NULL;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        return 2;
    }
    int fd = open(argv[1], O_RDWR);
    if (fd < 0) {
        return 3;
    }
    char* mapped = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        return 4;
    }
    memcpy(mapped, "written through the mapping", 27);
    int threads = argc > 3 ? atoi(argv[3]) : 0;
    if (threads > 0) {
        size_t size = 128u << 20;
        char* memory = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            return 6;
        }
        memset(memory, 1, size);
    }
    for (int i = 0; i < threads; i++) {
        pthread_t thread;
        if (pthread_create(&thread, NULL, waitForEver, NULL) != 0) {
            return 5;
        }
    }
    close(open(argv[2], O_CREAT | O_WRONLY, 0600));
    waitForEver(NULL);
}
