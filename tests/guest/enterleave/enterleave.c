/* Runs ENTER (every nesting level, 16- and 32-bit operand size) and LEAVE natively, on a flat
   32-bit stack and on a 16-bit stack segment from the LDT, over buffers filled with a known
   pattern, and prints the registers and the bytes written, so the emulator's CPU can be compared
   with the processor. */
#include <asm/ldt.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#define BUFFER_SIZE 65536
#define FRAME_BYTES 12 /* the immediate of every ENTER below */

static unsigned char flat[BUFFER_SIZE] __attribute__((aligned(4096)));
/* The 16-bit stack segment's 64 KiB. */
static unsigned char small[BUFFER_SIZE] __attribute__((aligned(65536)));
unsigned int inEsp, inEbp, outEsp, outEbp, leaveEsp, leaveEbp, savedEsp, savedEbp, savedSs;
unsigned int stackSelector; /* the selector SS takes for the run: the current one or the LDT's */

#define ENTER_CASE(name, enter, leave, level)                                                   \
    static void name##level(void) {                                                           \
        __asm__ volatile("movl %%esp, savedEsp\n\t"                                             \
                         "movl %%ebp, savedEbp\n\t"                                             \
                         "movw %%ss, %%ax\n\t"                                                  \
                         "movl %%eax, savedSs\n\t"                                              \
                         "movl stackSelector, %%eax\n\t"                                        \
                         "movw %%ax, %%ss\n\t"                                                  \
                         "movl inEsp, %%esp\n\t"                                                \
                         "movl inEbp, %%ebp\n\t" enter " $12, $" #level "\n\t"                  \
                         "movl %%esp, outEsp\n\t"                                               \
                         "movl %%ebp, outEbp\n\t" leave "\n\t"                                  \
                         "movl %%esp, leaveEsp\n\t"                                             \
                         "movl %%ebp, leaveEbp\n\t"                                             \
                         "movl savedSs, %%eax\n\t"                                              \
                         "movw %%ax, %%ss\n\t"                                                  \
                         "movl savedEbp, %%ebp\n\t"                                             \
                         "movl savedEsp, %%esp"                                                 \
                         :                                                                      \
                         :                                                                      \
                         : "eax", "memory");                                                    \
    }

#define LEVELS(name, enter, leave)                                                       \
    ENTER_CASE(name, enter, leave, 0) ENTER_CASE(name, enter, leave, 1)                  \
    ENTER_CASE(name, enter, leave, 2) ENTER_CASE(name, enter, leave, 3)                  \
    ENTER_CASE(name, enter, leave, 4) ENTER_CASE(name, enter, leave, 5)                  \
    ENTER_CASE(name, enter, leave, 6) ENTER_CASE(name, enter, leave, 7)                  \
    ENTER_CASE(name, enter, leave, 8) ENTER_CASE(name, enter, leave, 9)                  \
    ENTER_CASE(name, enter, leave, 10) ENTER_CASE(name, enter, leave, 11)                \
    ENTER_CASE(name, enter, leave, 12) ENTER_CASE(name, enter, leave, 13)                \
    ENTER_CASE(name, enter, leave, 14) ENTER_CASE(name, enter, leave, 15)                \
    ENTER_CASE(name, enter, leave, 16) ENTER_CASE(name, enter, leave, 17)                \
    ENTER_CASE(name, enter, leave, 18) ENTER_CASE(name, enter, leave, 19)                \
    ENTER_CASE(name, enter, leave, 20) ENTER_CASE(name, enter, leave, 21)                \
    ENTER_CASE(name, enter, leave, 22) ENTER_CASE(name, enter, leave, 23)                \
    ENTER_CASE(name, enter, leave, 24) ENTER_CASE(name, enter, leave, 25)                \
    ENTER_CASE(name, enter, leave, 26) ENTER_CASE(name, enter, leave, 27)                \
    ENTER_CASE(name, enter, leave, 28) ENTER_CASE(name, enter, leave, 29)                \
    ENTER_CASE(name, enter, leave, 30) ENTER_CASE(name, enter, leave, 31)

LEVELS(enter32_, "enterl", "leavel")
LEVELS(enter16_, "enterw", "leavew")

#define TABLE(name)                                                                      \
    {name##0, name##1, name##2, name##3, name##4, name##5, name##6, name##7, name##8,      \
     name##9, name##10, name##11, name##12, name##13, name##14, name##15, name##16,         \
     name##17, name##18, name##19, name##20, name##21, name##22, name##23, name##24,        \
     name##25, name##26, name##27, name##28, name##29, name##30, name##31}

static void (*const cases32[32])(void) = TABLE(enter32_);
static void (*const cases16[32])(void) = TABLE(enter16_);

static unsigned char patternAt(unsigned i) {
    return (unsigned char)(i * 7 + 1);
}

/* Runs every level of both operand sizes on one buffer and prints, per case, the registers and
   each byte that no longer holds the pattern as offset:value. */
static void runAll(const char* stack, unsigned char* buffer, unsigned esp, unsigned ebp) {
    unsigned base = (unsigned)buffer;
    printf("stack %s base %08x size %x frame %x\n", stack, base, BUFFER_SIZE, FRAME_BYTES);
    for (int big = 1; big >= 0; big--) {
        for (unsigned level = 0; level < 32; level++) {
            for (unsigned i = 0; i < BUFFER_SIZE; i++) {
                buffer[i] = patternAt(i);
            }
            inEsp = esp;
            inEbp = ebp;
            (big ? cases32 : cases16)[level]();
            printf("case %u %u %08x %08x %08x %08x %08x %08x\n", big, level, inEsp, inEbp, outEsp,
                   outEbp, leaveEsp, leaveEbp);
            for (unsigned i = 0; i < BUFFER_SIZE; i++) {
                if (buffer[i] != patternAt(i)) {
                    printf("%04x:%02x ", i, buffer[i]);
                }
            }
            printf("\n");
        }
    }
}

int main(void) {
    unsigned short ss;
    __asm__("movw %%ss, %0" : "=r"(ss));
    stackSelector = ss;
    /* The upper half of EBP must survive the word forms. */
    runAll("flat", flat, (unsigned)flat + 0x7000, (unsigned)flat + 0x8000);

    /* A 16-bit data segment over the small buffer: only SP and BP address the stack, and the
       pushes wrap at 64 KiB (kept aligned, so that no access straddles the segment's limit). */
    struct user_desc descriptor;
    memset(&descriptor, 0, sizeof descriptor);
    descriptor.entry_number = 0;
    descriptor.base_addr = (unsigned)small;
    descriptor.limit = 0xFFFF;
    descriptor.useable = 1;
    if (syscall(SYS_modify_ldt, 1, &descriptor, sizeof descriptor) != 0) {
        printf("stack none\n");
        return 0;
    }
    stackSelector = 0x07; /* LDT entry 0, privilege 3 */
    runAll("small", small, 0xABCD0008, 0x12340010);
    return 0;
}
