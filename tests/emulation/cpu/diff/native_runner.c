/* The native side of the differential rig: runs every case on this machine's processor and
 * prints one line per case: name, EAX ECX EDX EBX ESP EBP ESI EDI, EIP offset, EFLAGS, signal,
 * si_code, then the changed window bytes as offset:value pairs. Built with gcc -m32. */
#define _GNU_SOURCE
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <ucontext.h>

#include "diff_case.h"
#include "diff_tables.h"

/* Shared with the assembly below, which enters and leaves a case. */
unsigned diffIn[9];   /* EAX ECX EDX EBX ESP EBP ESI EDI EFLAGS */
/* Uses the same slot order as diffIn. It is filled only when a case reaches diffFinish; after a
   signal it still holds the values of an earlier case. */
unsigned diffOut[9];
/* Host stack pointer as it stands after pusha, so diffFinish can find the saved registers again.
   There is one slot, so cases cannot nest. */
unsigned diffHostEsp;
/* Kept in memory because by the time of the jump every general register already holds a case
   value. */
unsigned diffCodeEntry = DIFF_CODE;
unsigned diffFinishAddress;
void diffEnter(void);
void diffFinish(void);

/* Flags are loaded first, while the host stack is still usable for pushl and popf; the mov
   instructions after that leave them alone. ESP is switched last. On the way out the registers are
   stored with mov, again keeping the flags, and the host stack is restored before pushf, since the
   case may have left ESP anywhere. The cld restores the clear direction flag that C code expects. */
__asm__(
    ".text\n"
    ".globl diffEnter\n"
    "diffEnter:\n"
    "    pusha\n"
    "    mov %esp, diffHostEsp\n"
    "    pushl diffIn+32\n"
    "    popf\n"
    "    mov diffIn+0, %eax\n"
    "    mov diffIn+4, %ecx\n"
    "    mov diffIn+8, %edx\n"
    "    mov diffIn+12, %ebx\n"
    "    mov diffIn+20, %ebp\n"
    "    mov diffIn+24, %esi\n"
    "    mov diffIn+28, %edi\n"
    "    mov diffIn+16, %esp\n"
    "    jmp *diffCodeEntry\n"
    ".globl diffFinish\n"
    "diffFinish:\n"
    "    mov %eax, diffOut+0\n"
    "    mov %ecx, diffOut+4\n"
    "    mov %edx, diffOut+8\n"
    "    mov %ebx, diffOut+12\n"
    "    mov %esp, diffOut+16\n"
    "    mov %ebp, diffOut+20\n"
    "    mov %esi, diffOut+24\n"
    "    mov %edi, diffOut+28\n"
    "    mov diffHostEsp, %esp\n"
    "    pushf\n"
    "    popl diffOut+32\n"
    "    cld\n"
    "    popa\n"
    "    ret\n");

static sigjmp_buf escape;
/* Static, so what the handler stores survives the jump back into runCase. */
static DiffResult result;

/* Records the state at the signal from the saved context and never returns into the case, which
   would usually repeat the fault. */
static void onSignal(int signal, siginfo_t* info, void* context) {
    ucontext_t* uc = (ucontext_t*)context;
    greg_t* g = uc->uc_mcontext.gregs;
    result.reg[0] = g[REG_EAX];
    result.reg[1] = g[REG_ECX];
    result.reg[2] = g[REG_EDX];
    result.reg[3] = g[REG_EBX];
    result.reg[4] = g[REG_UESP];
    result.reg[5] = g[REG_EBP];
    result.reg[6] = g[REG_ESI];
    result.reg[7] = g[REG_EDI];
    result.eipOffset = (unsigned)g[REG_EIP] - DIFF_CODE;
    result.flags = g[REG_EFL];
    result.signal = (unsigned)signal;
    result.signalCode = (unsigned)info->si_code;
    siglongjmp(escape, 1);
}

static void runCase(const DiffCase* c, unsigned char* window, unsigned char* code) {
    for (unsigned i = 0; i < DIFF_DATA_SIZE; i++) {
        window[i] = diffPattern(i);
    }
    /* The case and its six-byte exit jump must fit in the 4096-byte code page. */
    memcpy(code, c->code, c->codeLength);
    /* jmp *diffFinishAddress: leaves without touching registers or flags */
    code[c->codeLength] = 0xFF;
    code[c->codeLength + 1] = 0x25;
    /* The jump is indirect through an absolute address, so the operand is the address of the
       variable, not of diffFinish. */
    unsigned target = (unsigned)&diffFinishAddress;
    memcpy(code + c->codeLength + 2, &target, 4);
    __builtin___clear_cache((char*)code, (char*)code + c->codeLength + 6);
    memcpy(diffIn, c->reg, sizeof(c->reg));
    /* Bit 1 reads as set and user code runs with IF set, so 0x8D5 is loaded as 0xAD7. */
    diffIn[8] = c->flags | 0x202;
    /* Must come before sigsetjmp: after a signal the second return keeps what onSignal stored. */
    memset(&result, 0, sizeof(result));
    if (sigsetjmp(escape, 1) == 0) {
        diffEnter();
        memcpy(result.reg, diffOut, sizeof(result.reg));
        result.flags = diffOut[8];
        /* A case that finishes reports the offset just past its own code, with signal 0. */
        result.eipOffset = c->codeLength;
    }
    /* Lists at most DIFF_MAX_CHANGES bytes, lowest offsets first. A store that leaves a byte equal
       to its pattern does not show. */
    for (unsigned i = 0; i < DIFF_DATA_SIZE && result.changeCount < DIFF_MAX_CHANGES; i++) {
        if (window[i] != diffPattern(i)) {
            result.changeOffset[result.changeCount] = i;
            result.changeValue[result.changeCount] = window[i];
            result.changeCount++;
        }
    }
    printf("%s", c->name);
    for (int i = 0; i < 8; i++) {
        printf(" %x", result.reg[i]);
    }
    printf(" %x %x %u %u", result.eipOffset, result.flags, result.signal, result.signalCode);
    for (unsigned i = 0; i < result.changeCount; i++) {
        printf(" %x:%x", result.changeOffset[i], result.changeValue[i]);
    }
    printf("\n");
}

int main(void) {
    unsigned char* window = mmap((void*)DIFF_DATA, DIFF_DATA_SIZE, PROT_READ | PROT_WRITE,
                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    unsigned char* code = mmap((void*)DIFF_CODE, 4096, PROT_READ | PROT_WRITE | PROT_EXEC,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    /* Comparing the addresses covers both a failed mmap and a kernel that takes the fixed address
       as a mere hint. */
    if (window != (void*)DIFF_DATA || code != (void*)DIFF_CODE) {
        fprintf(stderr, "cannot map the fixed case areas\n");
        return 1;
    }
    /* A case may set ESP to unmapped memory, where the kernel could not build a signal frame. */
    static unsigned char alternateStack[65536];
    stack_t stack = {.ss_sp = alternateStack, .ss_size = sizeof(alternateStack), .ss_flags = 0};
    sigaltstack(&stack, NULL);
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_sigaction = onSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    int signals[] = {SIGSEGV, SIGILL, SIGTRAP, SIGFPE, SIGBUS};
    for (unsigned i = 0; i < sizeof(signals) / sizeof(signals[0]); i++) {
        sigaction(signals[i], &action, NULL);
    }
    diffFinishAddress = (unsigned)diffFinish;
    for (unsigned t = 0; t < sizeof(diffTables) / sizeof(diffTables[0]); t++) {
        for (unsigned i = 0; i < diffTables[t].count; i++) {
            runCase(&diffTables[t].cases[i], window, code);
        }
    }
    return 0;
}
