// MMX helpers and the SSE integer helpers on MMX registers. Each runs the 128-bit lane operation
// on zero-extended operands and keeps the low quadword (see simd.h).

#include "emulation/cpu/common/mmx.h"

#include "emulation/cpu/common/simd.h"

using namespace simd;

namespace {

// A memory-source form reads its 8 bytes before the register changes.
U64 readMmxSource(CPU* cpu, U32 address) { return cpu->memory->readq(address); }

template <simde__m128i (*Shift)(simde__m128i, U64)>
inline void mmxShift(CPU* cpu, U32 d, U64 count) {
    setMmx(cpu, d, low64(Shift(fromU64(mmx(cpu, d)), count)));
}

// Packs: the destination's lanes give the low half of the result, the source's the high half.
template <simde__m128i (*Pack)(simde__m128i, simde__m128i)>
inline simde__m128i mmxPack(simde__m128i d, simde__m128i s) {
    return Pack(simde_mm_unpacklo_epi64(d, s), simde_mm_setzero_si128());
}
inline simde__m128i packsswb(simde__m128i d, simde__m128i s) { return mmxPack<simde_mm_packs_epi16>(d, s); }
inline simde__m128i packssdw(simde__m128i d, simde__m128i s) { return mmxPack<simde_mm_packs_epi32>(d, s); }
inline simde__m128i packuswb(simde__m128i d, simde__m128i s) { return mmxPack<simde_mm_packus_epi16>(d, s); }

// Unpacks: the 128-bit low interleave of two quadwords holds both 64-bit results, the low one
// in its low half and the high one in its high half.
template <simde__m128i (*Unpack)(simde__m128i, simde__m128i)>
inline simde__m128i mmxUnpackHigh(simde__m128i d, simde__m128i s) {
    return simde_mm_unpackhi_epi64(Unpack(d, s), simde_mm_setzero_si128());
}
inline simde__m128i punpcklbw(simde__m128i d, simde__m128i s) { return simde_mm_unpacklo_epi8(d, s); }
inline simde__m128i punpcklwd(simde__m128i d, simde__m128i s) { return simde_mm_unpacklo_epi16(d, s); }
inline simde__m128i punpckldq(simde__m128i d, simde__m128i s) { return simde_mm_unpacklo_epi32(d, s); }
inline simde__m128i punpckhbw(simde__m128i d, simde__m128i s) { return mmxUnpackHigh<simde_mm_unpacklo_epi8>(d, s); }
inline simde__m128i punpckhwd(simde__m128i d, simde__m128i s) { return mmxUnpackHigh<simde_mm_unpacklo_epi16>(d, s); }
inline simde__m128i punpckhdq(simde__m128i d, simde__m128i s) { return mmxUnpackHigh<simde_mm_unpacklo_epi32>(d, s); }

U64 shuffleWords(U64 source, U8 imm) {
    U64 result = 0;
    for (U32 i = 0; i < 4; i++) {
        result |= ((source >> (16 * ((imm >> (2 * i)) & 3))) & 0xFFFF) << (16 * i);
    }
    return result;
}

U64 insertWord(U64 value, U16 word, U8 imm) {
    U32 shift = 16 * (imm & 3);
    return (value & ~(0xFFFFull << shift)) | (static_cast<U64>(word) << shift);
}

}  // namespace

#define MMX_DEFINE_LANES(stem, op)                                                       \
    void common_##stem##Mmx(CPU* cpu, U32 d, U32 s) { mmxLanes<op>(cpu, d, mmx(cpu, s)); } \
    void common_##stem##E64(CPU* cpu, U32 d, U32 address) {                              \
        mmxLanes<op>(cpu, d, readMmxSource(cpu, address));                               \
    }
SIMD_INTEGER_COMMON_LIST(MMX_DEFINE_LANES)
SIMD_INTEGER_OR_LIST(MMX_DEFINE_LANES)

// The 64-bit rearrangements are their own functions of the same names.
#define MMX_DEFINE_REARRANGE(stem, op) MMX_DEFINE_LANES(stem, stem)
SIMD_REARRANGE_LIST(MMX_DEFINE_REARRANGE)

// The count is the whole 64-bit source or the immediate.
#define MMX_DEFINE_SHIFT(stem, shift)                                                       \
    void common_##stem##Mmx(CPU* cpu, U32 d, U32 s) { mmxShift<shift>(cpu, d, mmx(cpu, s)); } \
    void common_##stem##E64(CPU* cpu, U32 d, U32 address) {                                 \
        mmxShift<shift>(cpu, d, readMmxSource(cpu, address));                              \
    }                                                                                       \
    void common_##stem(CPU* cpu, U32 d, U8 count) { mmxShift<shift>(cpu, d, count); }
SIMD_SHIFT_LIST(MMX_DEFINE_SHIFT)

#define MMX_DEFINE_SSE_LANES(stem, op)                                                        \
    void common_##stem##MmxMmx(CPU* cpu, U32 d, U32 s) { mmxLanes<op>(cpu, d, mmx(cpu, s)); } \
    void common_##stem##MmxE64(CPU* cpu, U32 d, U32 address) {                                \
        mmxLanes<op>(cpu, d, readMmxSource(cpu, address));                                    \
    }
SIMD_INTEGER_SSE_LIST(MMX_DEFINE_SSE_LANES)

// Moves. The loads from a general register or memory put the x87 unit into MMX mode; the
// register-to-register copy does not.
void common_movPqR32(CPU* cpu, U32 mm, U32 r32) {
    setMmx(cpu, mm, cpu->reg[r32]);
    cpu->fpu.startMMX();
}

void common_movPqE32(CPU* cpu, U32 mm, U32 address) {
    U32 value = cpu->memory->readd(address);
    setMmx(cpu, mm, value);
    cpu->fpu.startMMX();
}

void common_movR32Pq(CPU* cpu, U32 r32, U32 mm) { cpu->reg[r32] = static_cast<U32>(mmx(cpu, mm)); }

void common_movE32Pq(CPU* cpu, U32 mm, U32 address) {
    cpu->memory->writed(address, static_cast<U32>(mmx(cpu, mm)));
}

void common_movPqMmx(CPU* cpu, U32 d, U32 s) { setMmx(cpu, d, mmx(cpu, s)); }

void common_movMmxPq(CPU* cpu, U32 d, U32 s) { common_movPqMmx(cpu, d, s); }

void common_movPqE64(CPU* cpu, U32 mm, U32 address) {
    setMmx(cpu, mm, cpu->memory->readq(address));
    cpu->fpu.startMMX();
}

void common_movE64Pq(CPU* cpu, U32 mm, U32 address) { cpu->memory->writeq(address, mmx(cpu, mm)); }

void common_movntqE64Mmx(CPU* cpu, U32 mm, U32 address) { common_movE64Pq(cpu, mm, address); }

void common_emms(CPU* cpu) {
    cpu->fpu.SetTag(0xFFFF);
    cpu->fpu.mmxMode = 0;
}

void common_pextrwR32Mmx(CPU* cpu, U32 r32, U32 mm, U8 imm) {
    cpu->reg[r32] = static_cast<U16>(mmx(cpu, mm) >> (16 * (imm & 3)));
}

void common_pextrwE16Mmx(CPU* cpu, U32 mm, U32 address, U8 imm) {
    cpu->memory->writew(address, static_cast<U16>(mmx(cpu, mm) >> (16 * (imm & 3))));
}

void common_pinsrwMmxR32(CPU* cpu, U32 mm, U32 r32, U8 imm) {
    setMmx(cpu, mm, insertWord(mmx(cpu, mm), static_cast<U16>(cpu->reg[r32]), imm));
}

void common_pinsrwMmxE16(CPU* cpu, U32 mm, U32 address, U8 imm) {
    U16 word = cpu->memory->readw(address);
    setMmx(cpu, mm, insertWord(mmx(cpu, mm), word, imm));
}

void common_pmovmskbR32Mmx(CPU* cpu, U32 r32, U32 mm) {
    cpu->reg[r32] = static_cast<U32>(simde_mm_movemask_epi8(fromU64(mmx(cpu, mm)))) & 0xFF;
}

void common_pshufwMmxMmx(CPU* cpu, U32 d, U32 s, U8 imm) { setMmx(cpu, d, shuffleWords(mmx(cpu, s), imm)); }

// Unlike the register form, the memory form enters MMX mode.
void common_pshufwMmxE64(CPU* cpu, U32 d, U32 address, U8 imm) {
    setMmx(cpu, d, shuffleWords(cpu->memory->readq(address), imm));
    cpu->fpu.startMMX();
}

void common_maskmovqEDIMmxMmx(CPU* cpu, U32 data, U32 mask, U32 address) {
    U64 dataBytes = mmx(cpu, data);
    U64 maskBytes = mmx(cpu, mask);
    maskedStore(cpu, address, reinterpret_cast<const U8*>(&dataBytes), reinterpret_cast<const U8*>(&maskBytes), 8);
}
