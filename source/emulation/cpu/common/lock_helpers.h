#ifndef ZEMBREL_CPU_LOCK_HELPERS_H
#define ZEMBREL_CPU_LOCK_HELPERS_H

// The LOCK-prefixed read-modify-write instructions, atomic across guest threads. A byte operand,
// or one aligned to its size, is changed by one host atomic on the host memory behind it;
// any other operand is read, changed and written under lockMutex, which makes it atomic only
// against other unaligned locked operations. Registers and lazy flags are left as the unlocked
// instruction leaves them, and only after the memory access, so a fault changes nothing.

#include <mutex>

#include "util/types.h"

class CPU;

// Serialises the unaligned path of every guest thread of every process. Taken with no other
// emulator lock held; the KMemory accesses under it may take the address space's lock.
extern std::recursive_mutex lockMutex;

// The six shapes of an arithmetic operation: register source (register number) or immediate.
#define ZEMBREL_LOCKED_ALU_HELPERS(op)                          \
    void common_##op##e8r8_lock(CPU* cpu, U32 address, U32 reg);  \
    void common_##op##e16r16_lock(CPU* cpu, U32 address, U32 reg); \
    void common_##op##e32r32_lock(CPU* cpu, U32 address, U32 reg); \
    void common_##op##8_mem_lock(CPU* cpu, U32 address, U32 imm); \
    void common_##op##16_mem_lock(CPU* cpu, U32 address, U32 imm); \
    void common_##op##32_mem_lock(CPU* cpu, U32 address, U32 imm);
ZEMBREL_LOCKED_ALU_HELPERS(add)
ZEMBREL_LOCKED_ALU_HELPERS(or)
ZEMBREL_LOCKED_ALU_HELPERS(adc)
ZEMBREL_LOCKED_ALU_HELPERS(sbb)
ZEMBREL_LOCKED_ALU_HELPERS(and)
ZEMBREL_LOCKED_ALU_HELPERS(sub)
ZEMBREL_LOCKED_ALU_HELPERS(xor)
#undef ZEMBREL_LOCKED_ALU_HELPERS

void common_inc8_mem8_lock(CPU* cpu, U32 address);
void common_inc16_mem16_lock(CPU* cpu, U32 address);
void common_inc32_mem32_lock(CPU* cpu, U32 address);
void common_dec8_mem8_lock(CPU* cpu, U32 address);
void common_dec16_mem16_lock(CPU* cpu, U32 address);
void common_dec32_mem32_lock(CPU* cpu, U32 address);
void common_note8_lock(CPU* cpu, U32 address);
void common_note16_lock(CPU* cpu, U32 address);
void common_note32_lock(CPU* cpu, U32 address);
void common_nege8_lock(CPU* cpu, U32 address);
void common_nege16_lock(CPU* cpu, U32 address);
void common_nege32_lock(CPU* cpu, U32 address);

void common_xchge8r8_lock(CPU* cpu, U32 address, U32 reg);
void common_xchge16r16_lock(CPU* cpu, U32 address, U32 reg);
void common_xchge32r32_lock(CPU* cpu, U32 address, U32 reg);
void common_xaddr8e8_lock(CPU* cpu, U32 address, U32 reg);
void common_xaddr16e16_lock(CPU* cpu, U32 address, U32 reg);
void common_xaddr32e32_lock(CPU* cpu, U32 address, U32 reg);
void common_cmpxchge8r8_lock(CPU* cpu, U32 address, U32 reg);
void common_cmpxchge16r16_lock(CPU* cpu, U32 address, U32 reg);
void common_cmpxchge32r32_lock(CPU* cpu, U32 address, U32 reg);
void common_cmpxchg8b_lock(CPU* cpu, U32 address);

// Bit operations on the word that holds the bit: CF = the old bit, the other flags kept.
#define ZEMBREL_LOCKED_BIT_HELPERS(op)                               \
    void common_##op##e16_lock(CPU* cpu, U32 address, U32 mask);     \
    void common_##op##e32_lock(CPU* cpu, U32 address, U32 mask);     \
    void common_##op##e16r16_lock(CPU* cpu, U32 address, U32 mask);  \
    void common_##op##e32r32_lock(CPU* cpu, U32 address, U32 mask);
ZEMBREL_LOCKED_BIT_HELPERS(bts)
ZEMBREL_LOCKED_BIT_HELPERS(btr)
ZEMBREL_LOCKED_BIT_HELPERS(btc)
#undef ZEMBREL_LOCKED_BIT_HELPERS

#endif
