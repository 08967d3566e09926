// Maps the file named by its argument shared and writable, writes into the mapping, tells that it
// has by creating the file named second, and then waits until it is ended from outside.
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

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
    close(open(argv[2], O_CREAT | O_WRONLY, 0600));
    for (;;) {
        pause();
    }
}
