/* One instruction case of the differential rig, shared by the native runner (C, gcc -m32) and
 * the emulator side (C++). A case is code bytes run from DIFF_CODE with the given registers and
 * flags over a data window at DIFF_DATA whose bytes start as diffPattern(offset); the page
 * after the window is never mapped, so cases can fault on it. A case ends by falling off its last
 * byte or by a signal. */
#ifndef ZEMBREL_TESTS_DIFF_CASE_H
#define ZEMBREL_TESTS_DIFF_CASE_H

#define DIFF_CODE 0x30000000u
#define DIFF_DATA 0x20000000u
#define DIFF_DATA_SIZE 0x2000u
#define DIFF_STACK (DIFF_DATA + 0x1800u)
#define DIFF_MAX_CHANGES 64

/* Flags compared after a case: OF DF SF ZF AF PF CF. */
#define DIFF_FLAGS_COMPARED 0x0CD5u
#define DIFF_CF 0x001u
#define DIFF_PF 0x004u
#define DIFF_AF 0x010u
#define DIFF_ZF 0x040u
#define DIFF_SF 0x080u
#define DIFF_OF 0x800u

typedef struct {
    const char* name;
    const char* code;
    unsigned codeLength;
    unsigned flags;           /* initial EFLAGS bits among DIFF_FLAGS_COMPARED */
    unsigned undefinedFlags;  /* flags the instruction leaves undefined: not compared */
    unsigned reg[8];          /* EAX ECX EDX EBX ESP EBP ESI EDI */
} DiffCase;

/* A case with ESP at DIFF_STACK. */
#define DIFF_CASE(name, code, flags, undefined, eax, ecx, edx, ebx, ebp, esi, edi) \
    { name, code, sizeof(code) - 1, flags, undefined, { eax, ecx, edx, ebx, DIFF_STACK, ebp, esi, edi } }

typedef struct {
    const char* family;
    const DiffCase* cases;
    unsigned count;
} DiffTable;

/* What a case left: registers, where it ended (offset of EIP from DIFF_CODE, the code length
 * when it ran to its end), flags, the signal and its si_code (0 for none), and the window bytes
 * that differ from the pattern. */
typedef struct {
    unsigned reg[8];
    unsigned eipOffset;
    unsigned flags;
    unsigned signal;
    unsigned signalCode;
    unsigned changeCount;
    unsigned changeOffset[DIFF_MAX_CHANGES];
    unsigned changeValue[DIFF_MAX_CHANGES];
} DiffResult;

static inline unsigned char diffPattern(unsigned offset) {
    return (unsigned char)(offset * 37u + 11u);
}

#endif
