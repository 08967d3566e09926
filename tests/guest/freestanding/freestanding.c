/* Writes one line with the write system call and exits with status 7, through INT 0x80. */

static const char message[] = "hello from a freestanding guest\n";
static int counter = 5; /* a writable data segment */

static int syscall3(int number, int a, int b, int c) {
    int result;
    __asm__ volatile("int $0x80" : "=a"(result) : "a"(number), "b"(a), "c"(b), "d"(c) : "memory");
    return result;
}

void _start(void) {
    counter += 2;
    syscall3(4, 1, (int)message, sizeof(message) - 1);
    syscall3(1, counter, 0, 0);
    for (;;) {
    }
}
