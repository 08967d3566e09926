#ifndef ZEMBREL_CPU_INTEGER_OPERAND_H
#define ZEMBREL_CPU_INTEGER_OPERAND_H

// Register and guest-memory access at one operand width, for the integer and locked helpers.

#include <type_traits>

#include "emulation/cpu/common/cpu.h"
#include "kernel/kmemory/kmemory.h"

template <typename T>
struct IntegerOperand {
    static_assert(std::is_same_v<T, U8> || std::is_same_v<T, U16> || std::is_same_v<T, U32>);
    static constexpr U32 bits = sizeof(T) * 8;

    static T reg(CPU* cpu, U32 r) {
        if constexpr (sizeof(T) == 1) {
            return *cpu->reg8[r];
        } else {
            return static_cast<T>(cpu->reg[r]);
        }
    }
    static void setReg(CPU* cpu, U32 r, T v) {
        if constexpr (sizeof(T) == 1) {
            *cpu->reg8[r] = v;
        } else if constexpr (sizeof(T) == 2) {
            cpu->reg[r] = (cpu->reg[r] & 0xFFFF0000) | v;
        } else {
            cpu->reg[r] = v;
        }
    }
    static T read(CPU* cpu, U32 address) {
        if constexpr (sizeof(T) == 1) {
            return cpu->memory->readb(address);
        } else if constexpr (sizeof(T) == 2) {
            return cpu->memory->readw(address);
        } else {
            return cpu->memory->readd(address);
        }
    }
    static void write(CPU* cpu, U32 address, T v) {
        if constexpr (sizeof(T) == 1) {
            cpu->memory->writeb(address, v);
        } else if constexpr (sizeof(T) == 2) {
            cpu->memory->writew(address, v);
        } else {
            cpu->memory->writed(address, v);
        }
    }
    // The lazy-flag value of an operation at this width, from its 8-bit value.
    static constexpr U8 lazy(U8 lazy8) {
        return static_cast<U8>(lazy8 + (sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 1 : 2));
    }
};

// CMPXCHG leaves the flags of CMP accumulator, operand, so ZF tells whether it exchanged.
template <typename T>
void setCompareExchangeFlags(CPU* cpu, T accumulator, T operand) {
    cpu->dst = accumulator;
    cpu->src = operand;
    cpu->result = static_cast<T>(accumulator - operand);
    cpu->lazyFlagsIndex = IntegerOperand<T>::lazy(lazyCmp8);
}

// CMPXCHG8B after its memory access: ZF tells the exchange; a mismatch loads EDX:EAX with the
// quadword found. Every other flag is materialised and kept.
inline void finishCompareExchange8B(CPU* cpu, bool exchanged, U64 found) {
    cpu->fillFlags();
    if (exchanged) {
        cpu->addZF();
    } else {
        cpu->removeZF();
        cpu->reg[0] = static_cast<U32>(found);
        cpu->reg[2] = static_cast<U32>(found >> 32);
    }
}

#endif
