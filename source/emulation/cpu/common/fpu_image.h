#ifndef ZEMBREL_CPU_FPU_IMAGE_H
#define ZEMBREL_CPU_FPU_IMAGE_H

// The x87 memory images: the environment (FSTENV, FLDENV), the state (FSAVE, FRSTOR) and the
// 512-byte FXSAVE image. Written against any memory with the guest access operations
// (readb ... writeq) and any CPU with `fpu`, `xmm`, `mxcsr` and `setMxcsr`, so the layouts can
// be checked over a plain byte array. Fields are accessed one by one in image order: a fault
// in the middle leaves the fields before it written or loaded.

#include "emulation/cpu/common/fpu.h"

namespace fpu_image {

constexpr U32 environmentSize(bool big) {
    return big ? 28 : 14;
}

template <class Memory>
void storeExtended(FPU& fpu, Memory* memory, U32 address, U32 p) {
    fpu.toExtended(p);
    memory->writeq(address, fpu.regs80[p].significand);
    memory->writew(address + 8, fpu.regs80[p].signExp);
}

template <class Memory>
void loadExtended(FPU& fpu, Memory* memory, U32 address, U32 p) {
    U64 significand = memory->readq(address);
    U16 signExp = memory->readw(address + 8);
    fpu.LD80(p, significand, signExp);
}

template <class Memory>
void storeEnvironment(FPU& fpu, Memory* memory, U32 address, bool big) {
    const U32 fields[7] = {fpu.cw & 0xFFFF, fpu.SW(), fpu.GetTag(nullptr), fpu.envPointers[0],
                           fpu.envPointers[1], fpu.envPointers[2], fpu.envPointers[3]};
    for (U32 i = 0; i < 7; ++i) {
        if (big)
            memory->writed(address + 4 * i, fields[i]);
        else
            memory->writew(address + 2 * i, static_cast<U16>(fields[i]));
    }
}

// Nothing is checked: no pending-exception test and no masking of what is loaded.
template <class Memory>
void loadEnvironment(FPU& fpu, Memory* memory, U32 address, bool big) {
    U32 fields[7];
    for (U32 i = 0; i < 7; ++i)
        fields[i] = big ? memory->readd(address + 4 * i) : memory->readw(address + 2 * i);
    fpu.cw = fields[0] & 0xFFFF;
    fpu.roundMode = (fpu.cw >> 10) & 3;
    fpu.sw = fields[1];
    fpu.updateES();
    fpu.top = (fields[1] >> 11) & 7;
    fpu.SetTag(fields[2]);
    for (U32 i = 0; i < 4; ++i)
        fpu.envPointers[i] = fields[3 + i];
}

template <class Memory>
void saveState(FPU& fpu, Memory* memory, U32 address, bool big) {
    storeEnvironment(fpu, memory, address, big);
    U32 registers = address + environmentSize(big);
    for (U32 i = 0; i < 8; ++i)
        storeExtended(fpu, memory, registers + 10 * i, fpu.STV(i));
    fpu.FINIT();
}

template <class Memory>
void restoreState(FPU& fpu, Memory* memory, U32 address, bool big) {
    loadEnvironment(fpu, memory, address, big);
    U32 registers = address + environmentSize(big);
    for (U32 i = 0; i < 8; ++i)
        loadExtended(fpu, memory, registers + 10 * i, fpu.STV(i));
}

// Unlike FSAVE this leaves the unit as it was, apart from registers converted to the
// extended form for writing.
template <class Cpu>
void fxsave(Cpu* cpu, U32 address) {
    FPU& fpu = cpu->fpu;
    auto* memory = cpu->memory;
    memory->writew(address, static_cast<U16>(fpu.cw));
    memory->writew(address + 2, static_cast<U16>(fpu.SW()));
    memory->writeb(address + 4, fpu.GetAbridgedTag(nullptr));
    memory->writeb(address + 5, 0);
    memory->writew(address + 6, 0);   // last opcode
    memory->writed(address + 8, 0);   // instruction offset
    memory->writew(address + 12, 0);  // instruction selector
    memory->writew(address + 14, 0);
    memory->writed(address + 16, 0);  // operand offset
    memory->writew(address + 20, 0);  // operand selector
    memory->writew(address + 22, 0);
    memory->writed(address + 24, cpu->mxcsr);
    memory->writed(address + 28, 0x0000FFFF);  // MXCSR mask
    for (U32 i = 0; i < 8; ++i)
        storeExtended(fpu, memory, address + 32 + 16 * i, fpu.STV(i));
    for (U32 i = 0; i < 8; ++i) {
        memory->writeq(address + 160 + 16 * i, cpu->xmm[i].uq[0]);
        memory->writeq(address + 168 + 16 * i, cpu->xmm[i].uq[1]);
    }
}

template <class Cpu>
void fxrstor(Cpu* cpu, U32 address) {
    FPU& fpu = cpu->fpu;
    auto* memory = cpu->memory;
    fpu.SetCW(memory->readw(address));
    fpu.SetSW(memory->readw(address + 2));
    fpu.SetTagFromAbridged(memory->readb(address + 4));
    cpu->setMxcsr(memory->readd(address + 24));
    for (U32 i = 0; i < 8; ++i)
        loadExtended(fpu, memory, address + 32 + 16 * i, fpu.STV(i));
    for (U32 i = 0; i < 8; ++i) {
        cpu->xmm[i].uq[0] = memory->readq(address + 160 + 16 * i);
        cpu->xmm[i].uq[1] = memory->readq(address + 168 + 16 * i);
    }
}

}  // namespace fpu_image

#endif
