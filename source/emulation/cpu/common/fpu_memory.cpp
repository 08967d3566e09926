// The x87 operations that reach guest memory or the CPU's flags. The image layouts are in
// fpu_image.h; the values that stores write are computed in fpu_loadstore.cpp.

#include "emulation/cpu/common/cpu.h"
#include "emulation/cpu/common/fpu.h"
#include "emulation/cpu/common/fpu_image.h"
#include "kernel/kmemory/kmemory.h"

void FPU::FLDCW(CPU* cpu, U32 address) {
    SetCW(cpu->memory->readw(address));
}

// p is a register index as STV returns it, not the i of ST(i). The register is converted to the
// extended form first, then ten bytes are written.
void FPU::ST80(CPU* cpu, U32 address, U32 p) {
    fpu_image::storeExtended(*this, cpu->memory, address, p);
}

void FPU::FSTENV(CPU* cpu, U32 address) {
    fpu_image::storeEnvironment(*this, cpu->memory, address, cpu->isBig != 0);
}

// All seven fields are read before the unit changes, so a fault while reading leaves it as it was.
void FPU::FLDENV(CPU* cpu, U32 address) {
    fpu_image::loadEnvironment(*this, cpu->memory, address, cpu->isBig != 0);
}

// The reset comes after the last register is written, so a fault on the way does not lose the
// registers.
void FPU::FSAVE(CPU* cpu, U32 address) {
    fpu_image::saveState(*this, cpu->memory, address, cpu->isBig != 0);
}

// The environment must load first: it sets top, which determines the register each ST(i) refers
// to.
void FPU::FRSTOR(CPU* cpu, U32 address) {
    fpu_image::restoreState(*this, cpu->memory, address, cpu->isBig != 0);
}

// Slot loads mark the slot valid: FTST leaves it tagged zero, and a stale zero tag would make
// the next division by a memory operand report a division by zero.
void FPU::FLD_F32_EA(CPU* cpu, U32 address) {
    FLD_F32(cpu->memory->readd(address), OPERAND_SLOT);
    tags[OPERAND_SLOT] = TAG_Valid;
}

void FPU::FLD_F64_EA(CPU* cpu, U32 address) {
    FLD_F64(cpu->memory->readq(address), OPERAND_SLOT);
    tags[OPERAND_SLOT] = TAG_Valid;
}

void FPU::FLD_I32_EA(CPU* cpu, U32 address) {
    // The cast makes the operand signed: 0xFFFFFFFF loads as -1.
    FLD_I32(static_cast<S32>(cpu->memory->readd(address)), OPERAND_SLOT);
    tags[OPERAND_SLOT] = TAG_Valid;
}

void FPU::FLD_I16_EA(CPU* cpu, U32 address) {
    FLD_I16(static_cast<S16>(cpu->memory->readw(address)), OPERAND_SLOT);
    tags[OPERAND_SLOT] = TAG_Valid;
}

void FPU::FST_F32(CPU* cpu, U32 address) {
    cpu->memory->writed(address, storeValueF32());
}

void FPU::FST_F64(CPU* cpu, U32 address) {
    cpu->memory->writeq(address, storeValueF64());
}

void FPU::FST_F80(CPU* cpu, U32 address) {
    ST80(cpu, address, STV(0));
}

void FPU::FST_I16(CPU* cpu, U32 address) {
    // Out-of-range values and NaNs become the indefinite integer: 40000 is written as 0x8000.
    cpu->memory->writew(address, static_cast<U16>(storeValueInteger(16, false)));
}

void FPU::FST_I32(CPU* cpu, U32 address) {
    cpu->memory->writed(address, static_cast<U32>(storeValueInteger(32, false)));
}

void FPU::FST_I64(CPU* cpu, U32 address) {
    cpu->memory->writeq(address, static_cast<U64>(storeValueInteger(64, false)));
}

void FPU::FSTT_I16(CPU* cpu, U32 address) {
    // Truncation ignores the rounding mode: -2.7 gives -2, written as 0xFFFE.
    cpu->memory->writew(address, static_cast<U16>(storeValueInteger(16, true)));
}

void FPU::FSTT_I32(CPU* cpu, U32 address) {
    cpu->memory->writed(address, static_cast<U32>(storeValueInteger(32, true)));
}

void FPU::FSTT_I64(CPU* cpu, U32 address) {
    cpu->memory->writeq(address, static_cast<U64>(storeValueInteger(64, true)));
}

void FPU::FBST(CPU* cpu, U32 address) {
    U8 bytes[10];
    storeValueBCD(bytes);
    U64 low = 0;
    // Running downwards leaves bytes[0] lowest: 1234 has bytes 0x34, 0x12 and gives low = 0x1234.
    for (int i = 7; i >= 0; --i)
        low = (low << 8) | bytes[i];
    cpu->memory->writeq(address, low);
    // The last two digits share this word with the sign, so -5 writes 0x8000 here.
    cpu->memory->writew(address + 8, static_cast<U16>(bytes[8] | (bytes[9] << 8)));
}

void FPU::FCOMI(CPU* cpu, U32 a, U32 b) {
    Order order = compare(a, b);
    // Pending lazy flags can be dropped unevaluated, since all six arithmetic flags are replaced
    // below.
    cpu->lazyFlagsIndex = lazyNone;
    cpu->flags &= ~(OF | SF | ZF | AF | PF | CF);
    switch (order) {
    case Order::Equal: cpu->flags |= ZF; break;
    case Order::Less: cpu->flags |= CF; break;
    // ZF and CF are also set by equal and less; PF is what singles out an unordered result.
    case Order::Unordered: cpu->flags |= ZF | PF | CF; break;
    case Order::Greater: break;
    }
}
