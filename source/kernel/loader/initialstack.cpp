// The new program's stack: the strings, the random bytes, the auxiliary vector and the argument
// and environment pointers, pushed word by word from the thread's ESP down.

#include <cstring>

#include "emulation/cpu/common/cpu.h"
#include "kernel/kerrno.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/kthread.h"
#include "kernel/loader/elfloader.h"
#include "kernel/syscalls/kernelcalls.h"
#include "util/log.h"

namespace {

constexpr U32 STACK_SIZE = 0x400000;
// The x86 register number of ESP, used as an index into cpu->reg.
constexpr U32 ESP = 4;

// These are Linux's numbers, which the guest's C library looks up by value.
enum AuxType : U32 {
    AT_NULL = 0,
    AT_PHDR = 3,
    AT_PHENT = 4,
    AT_PHNUM = 5,
    AT_PAGESZ = 6,
    AT_BASE = 7,
    AT_ENTRY = 9,
    AT_UID = 11,
    AT_EUID = 12,
    AT_GID = 13,
    AT_EGID = 14,
    AT_PLATFORM = 15,
    AT_CLKTCK = 17,
    AT_SECURE = 23,
    AT_RANDOM = 25,
};

void push(CPU* cpu, KMemory* memory, U32 value) {
    cpu->reg[ESP] -= 4;
    memory->writed(cpu->reg[ESP], value);
}

// The value goes first because the stack grows down: the type must end up at the lower address of
// the pair.
void pushAux(CPU* cpu, KMemory* memory, U32 type, U32 value) {
    push(cpu, memory, value);
    push(cpu, memory, type);
}

}  // namespace

S32 checkExecStrings(const std::vector<BString>& argv, const std::vector<BString>& env) {
    constexpr U64 MAX_STRING = 128 * 1024;
    U64 total = 0;
    for (const std::vector<BString>* strings : {&argv, &env}) {
        for (const BString& text : *strings) {
            // The terminating NUL counts too, so "ls" adds 3 bytes and then 4 for its pointer.
            U64 size = static_cast<U64>(text.length()) + 1;
            if (size > MAX_STRING) {
                return -K_E2BIG;
            }
            total += size + 4;  // and its pointer
        }
    }
    static_assert(K_MAX_EXEC_BLOCK == STACK_SIZE / 4);
    return total > K_MAX_EXEC_BLOCK ? -K_E2BIG : 0;
}

void writeStackString(KThread* thread, CPU* cpu, const BString& text) {
    U32 length = static_cast<U32>(text.length());
    // Rounds up to whole words with room for the NUL, keeping ESP a multiple of 4: 3 characters
    // take one word, 4 take two.
    for (U32 i = 0; i < (length + 4) / 4; i++) {
        push(cpu, thread->memory, 0);
    }
    thread->memory->memcpy(cpu->reg[ESP], text.c_str(), length + 1);
}

// Everything is pushed in reverse of the order the program reads it. Upward from the final ESP lie
// argc, the argument pointers, a null, the environment pointers, a null and the auxiliary vector;
// the strings come first because their addresses must be known by then.
void setupThreadStack(KThread* thread, CPU* cpu, const BString& name, const std::vector<BString>& argv,
                      const std::vector<BString>& env, const KProgramImage& image, const KProgramIds& ids) {
    KMemory* memory = thread->memory;
    for (int i = 0; i < 3; i++) {
        push(cpu, memory, 0);
    }
    writeStackString(thread, cpu, name);
    std::vector<U32> envAddresses;
    for (const BString& entry : env) {
        writeStackString(thread, cpu, entry);
        envAddresses.push_back(cpu->reg[ESP]);
    }
    std::vector<U32> argAddresses(argv.size());
    // Going backwards puts argv[0] at the lowest address, while each address is still stored under
    // its argument's own index.
    for (size_t i = argv.size(); i-- > 0;) {
        writeStackString(thread, cpu, argv[i]);
        argAddresses[i] = cpu->reg[ESP];
    }
    // AT_RANDOM seeds the C library's stack guard and pointer mangling: it must be unpredictable.
    U32 random[4];
    if (!fillRandom(random, sizeof(random))) {
        kpanic("setupThreadStack: the host's random generator failed");
    }
    for (U32 value : random) {
        push(cpu, memory, value);
    }
    // Must be taken before the next push moves ESP off the 16 random bytes.
    U32 randomAddress = cpu->reg[ESP];
    push(cpu, memory, 0);
    push(cpu, memory, 0);
    writeStackString(thread, cpu, BString::copy("i686"));
    U32 platformAddress = cpu->reg[ESP];
    // The lower two of these zeros form the AT_NULL pair that ends the auxiliary vector, so they
    // have to precede the first pushAux.
    for (int i = 0; i < 4; i++) {
        push(cpu, memory, 0);
    }
    pushAux(cpu, memory, AT_RANDOM, randomAddress);
    pushAux(cpu, memory, AT_CLKTCK, 100);
    pushAux(cpu, memory, AT_PLATFORM, platformAddress);
    pushAux(cpu, memory, AT_EGID, ids.egid);
    pushAux(cpu, memory, AT_GID, ids.gid);
    pushAux(cpu, memory, AT_EUID, ids.euid);
    pushAux(cpu, memory, AT_UID, ids.uid);
    pushAux(cpu, memory, AT_ENTRY, image.entry);
    pushAux(cpu, memory, AT_BASE, image.loadAddress);
    pushAux(cpu, memory, AT_PAGESZ, 4096);
    pushAux(cpu, memory, AT_PHNUM, image.phnum);
    pushAux(cpu, memory, AT_PHENT, image.phentsize);
    pushAux(cpu, memory, AT_PHDR, image.phdr);
    pushAux(cpu, memory, AT_SECURE, 0);
    // The null that ends the environment pointers; the next single zero ends the argument
    // pointers.
    push(cpu, memory, 0);
    for (size_t i = envAddresses.size(); i-- > 0;) {
        push(cpu, memory, envAddresses[i]);
    }
    push(cpu, memory, 0);
    for (size_t i = argAddresses.size(); i-- > 0;) {
        push(cpu, memory, argAddresses[i]);
    }
    // Has to be the last push, since a program finds argc at ESP on entry.
    push(cpu, memory, static_cast<U32>(argv.size()));
}

void setupInitialStack(KThread* thread) {
    // The whole range starts without access, and the next call opens all but its two outer pages.
    // With base B, the usable part runs from B + 0x1000 up to B + 0x3FF000, where ESP starts; the
    // first push lands just below, at B + 0x3FEFFC.
    S32 start = syscall_mmap(thread, 0, STACK_SIZE, 0, 0x22, -1, 0);
    U32 base = static_cast<U32>(start) & ~K_PAGE_MASK;
    syscall_mprotect(thread, base + 0x1000, STACK_SIZE - 0x2000, 3);
    CPU* cpu = thread->cpu.get();
    cpu->reg[ESP] = base + STACK_SIZE - 0x1000;
    // The top 64 KiB are touched now so that they are allocated at once.
    for (U32 i = 1; i <= 16; i++) {
        thread->memory->readd(cpu->reg[ESP] - i * 0x1000);
    }
}
