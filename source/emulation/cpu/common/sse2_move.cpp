// SSE2 moves, shuffles, inserts and extracts, and the memory-ordering and hint instructions.
// No alignment is checked: the aligned moves are the unaligned ones under other names.

#include <atomic>

#include "emulation/cpu/common/simd.h"
#include "emulation/cpu/common/sse2.h"

using namespace simd;

namespace {

// The result is built apart from the source, because callers assign it to a register that may be
// the source itself; shuffling in place would read lanes already overwritten.
XMM shuffleDwords(const XMM& s, U8 imm) {
    XMM r;
    for (U32 i = 0; i < 4; i++) {
        // Lane i takes the source lane named by bits 2i and 2i+1 of imm: 0x1B selects 3, 2, 1, 0
        // and so reverses the four dwords.
        r.ud[i] = s.ud[(imm >> (2 * i)) & 3];
    }
    return r;
}

// PSHUFLW (base 0) and PSHUFHW (base 4) shuffle one half's words and copy the other half.
XMM shuffleWords(const XMM& s, U8 imm, U32 base) {
    // Starting from a full copy is what carries the unshuffled half over to the result.
    XMM r = s;
    for (U32 i = 0; i < 4; i++) {
        // The base offsets both sides, so a selector stays within its own half: with base 4 and
        // imm 0x1B, word 4 takes word 7 and word 5 takes word 6.
        r.uw[base + i] = s.uw[base + ((imm >> (2 * i)) & 3)];
    }
    return r;
}

// The low result always comes from the destination and the high one from the source; bits 0 and 1
// of imm choose which half of each. With imm 1 the result is the destination's high quadword, then
// the source's low one. Higher bits are ignored.
XMM shuffleDoubles(const XMM& d, const XMM& s, U8 imm) {
    XMM r;
    r.uq[0] = d.uq[imm & 1];
    r.uq[1] = s.uq[(imm >> 1) & 1];
    return r;
}

// Shared by the moves that clear the rest of the register. The value arrives by copy, so it is
// already read when the first write happens, and a 32-bit argument is zero-extended on the way in.
void loadLowQuadword(CPU* cpu, U32 d, U64 value) {
    cpu->xmm[d].uq[0] = value;
    cpu->xmm[d].uq[1] = 0;
}

}  // namespace

// 16-byte moves: loads commit the low quadword before reading the high one, stores write the
// low quadword first.
#define SSE2_DEFINE_MOVE128(stem)                                                                    \
    void common_##stem##XmmXmm(CPU* cpu, U32 d, U32 s) { cpu->xmm[d] = cpu->xmm[s]; }                \
    void common_##stem##XmmE128(CPU* cpu, U32 d, U32 address) { loadXmmInHalves(cpu, d, address); } \
    void common_##stem##E128Xmm(CPU* cpu, U32 s, U32 address) { writeXmm(cpu, address, cpu->xmm[s]); }
SSE2_DEFINE_MOVE128(movapd)
SSE2_DEFINE_MOVE128(movupd)
SSE2_DEFINE_MOVE128(movdqa)
SSE2_DEFINE_MOVE128(movdqu)

void common_movntpdE128Xmm(CPU* cpu, U32 s, U32 address) { writeXmm(cpu, address, cpu->xmm[s]); }
// The non-temporal stores are ordinary stores here: their cache hint does not change the bytes
// written.
void common_movntdqE128Xmm(CPU* cpu, U32 s, U32 address) { writeXmm(cpu, address, cpu->xmm[s]); }
void common_movntiE32R32(CPU* cpu, U32 r32, U32 address) { cpu->memory->writed(address, cpu->reg[r32]); }

void common_movqXmmXmm(CPU* cpu, U32 d, U32 s) { loadLowQuadword(cpu, d, cpu->xmm[s].uq[0]); }
void common_movqXmmE64(CPU* cpu, U32 d, U32 address) { loadLowQuadword(cpu, d, cpu->memory->readq(address)); }
void common_movqE64Xmm(CPU* cpu, U32 s, U32 address) { cpu->memory->writeq(address, cpu->xmm[s].uq[0]); }

// MOVSD between registers keeps the destination's high quadword; from memory it clears it.
void common_movsdXmmXmm(CPU* cpu, U32 d, U32 s) { cpu->xmm[d].uq[0] = cpu->xmm[s].uq[0]; }
void common_movsdXmmE64(CPU* cpu, U32 d, U32 address) { loadLowQuadword(cpu, d, cpu->memory->readq(address)); }
void common_movsdE64Xmm(CPU* cpu, U32 s, U32 address) { cpu->memory->writeq(address, cpu->xmm[s].uq[0]); }

// MOVHPD and MOVLPD loads replace one half and keep the other, so they must not go through
// loadLowQuadword, which would clear the high half.
void common_movhpdXmmE64(CPU* cpu, U32 d, U32 address) { cpu->xmm[d].uq[1] = cpu->memory->readq(address); }
void common_movhpdE64Xmm(CPU* cpu, U32 s, U32 address) { cpu->memory->writeq(address, cpu->xmm[s].uq[1]); }
void common_movlpdXmmE64(CPU* cpu, U32 d, U32 address) { cpu->xmm[d].uq[0] = cpu->memory->readq(address); }
void common_movlpdE64Xmm(CPU* cpu, U32 s, U32 address) { cpu->memory->writeq(address, cpu->xmm[s].uq[0]); }

// The sign bits of the low and high doubles land in bits 0 and 1 and the rest of the register is
// cleared: {-1.0, 2.0} gives 1. A negative zero counts as signed.
void common_movmskpdR32Xmm(CPU* cpu, U32 r32, U32 s) {
    cpu->reg[r32] = static_cast<U32>(simde_mm_movemask_pd(xmmPd(cpu, s)));
}
void common_pmovmskbR32Xmm(CPU* cpu, U32 r32, U32 s) {
    // One bit per byte, byte 0 in bit 0; the mask leaves the upper half of the 32-bit register
    // zero.
    cpu->reg[r32] = static_cast<U32>(simde_mm_movemask_epi8(xmmInt(cpu, s))) & 0xFFFF;
}

// Both MOVD loads clear bits 32 to 127 of the register, not just the dword's own quadword.
void common_movdXmmR32(CPU* cpu, U32 d, U32 r32) { loadLowQuadword(cpu, d, cpu->reg[r32]); }
void common_movdXmmE32(CPU* cpu, U32 d, U32 address) { loadLowQuadword(cpu, d, cpu->memory->readd(address)); }
void common_movdR32Xmm(CPU* cpu, U32 r32, U32 s) { cpu->reg[r32] = cpu->xmm[s].ud[0]; }
void common_movdE32Xmm(CPU* cpu, U32 s, U32 address) { cpu->memory->writed(address, cpu->xmm[s].ud[0]); }

// MOVDQ2Q enters MMX mode after writing the register; MOVQ2DQ leaves the x87 unit alone.
void common_movdq2qMmxXmm(CPU* cpu, U32 mm, U32 s) {
    setMmx(cpu, mm, cpu->xmm[s].uq[0]);
    cpu->fpu.startMMX();
}
void common_movq2dqXmmMmx(CPU* cpu, U32 d, U32 mm) { loadLowQuadword(cpu, d, mmx(cpu, mm)); }

// The instruction's implicit DS:EDI destination arrives here as a linear address worked out by the
// caller.
void common_maskmovdquE128XmmXmm(CPU* cpu, U32 data, U32 mask, U32 address) {
    XMM dataBytes = cpu->xmm[data];
    XMM maskBytes = cpu->xmm[mask];
    maskedStore(cpu, address, dataBytes.ub, maskBytes.ub, 16);
}

void common_pshufdXmmXmm(CPU* cpu, U32 d, U32 s, U8 imm) { cpu->xmm[d] = shuffleDwords(cpu->xmm[s], imm); }
void common_pshufdXmmE128(CPU* cpu, U32 d, U32 address, U8 imm) {
    cpu->xmm[d] = shuffleDwords(readXmm(cpu, address), imm);
}
void common_pshuflwXmmXmm(CPU* cpu, U32 d, U32 s, U8 imm) { cpu->xmm[d] = shuffleWords(cpu->xmm[s], imm, 0); }
void common_pshuflwXmmE128(CPU* cpu, U32 d, U32 address, U8 imm) {
    cpu->xmm[d] = shuffleWords(readXmm(cpu, address), imm, 0);
}
void common_pshufhwXmmXmm(CPU* cpu, U32 d, U32 s, U8 imm) { cpu->xmm[d] = shuffleWords(cpu->xmm[s], imm, 4); }
void common_pshufhwXmmE128(CPU* cpu, U32 d, U32 address, U8 imm) {
    cpu->xmm[d] = shuffleWords(readXmm(cpu, address), imm, 4);
}
void common_shufpdXmmXmm(CPU* cpu, U32 d, U32 s, U8 imm) {
    cpu->xmm[d] = shuffleDoubles(cpu->xmm[d], cpu->xmm[s], imm);
}
void common_shufpdXmmE128(CPU* cpu, U32 d, U32 address, U8 imm) {
    // The memory operand supplies only the high result, yet all 16 bytes are read whichever half
    // imm selects.
    cpu->xmm[d] = shuffleDoubles(cpu->xmm[d], readXmm(cpu, address), imm);
}

// The quadword unpacks; the memory forms read all 16 bytes although they use one half.
#define SSE2_DEFINE_UNPACK_QUAD(stem, op)                                                         \
    void common_##stem##XmmXmm(CPU* cpu, U32 d, U32 s) { xmmLanes<op>(cpu, d, xmmInt(cpu, s)); } \
    void common_##stem##XmmE128(CPU* cpu, U32 d, U32 address) {                                 \
        xmmLanes<op>(cpu, d, readInt128(cpu, address));                                         \
    }
// The double and integer unpacks move the same bits, so the integer intrinsics serve both: the low
// forms give the destination's low quadword, then the source's low one.
SSE2_DEFINE_UNPACK_QUAD(unpcklpd, simde_mm_unpacklo_epi64)
SSE2_DEFINE_UNPACK_QUAD(unpckhpd, simde_mm_unpackhi_epi64)
SSE2_DEFINE_UNPACK_QUAD(punpcklqdq, simde_mm_unpacklo_epi64)
SSE2_DEFINE_UNPACK_QUAD(punpckhqdq, simde_mm_unpackhi_epi64)

void common_pextrwR32Xmm(CPU* cpu, U32 r32, U32 s, U8 imm) { cpu->reg[r32] = cpu->xmm[s].uw[imm & 7]; }
void common_pextrwE16Xmm(CPU* cpu, U32 s, U32 address, U8 imm) {
    // Only the low three bits of imm count, which keeps the index within the eight words: 10
    // selects word 2.
    cpu->memory->writew(address, cpu->xmm[s].uw[imm & 7]);
}
void common_pinsrwXmmR32(CPU* cpu, U32 d, U32 r32, U8 imm) { cpu->xmm[d].uw[imm & 7] = static_cast<U16>(cpu->reg[r32]); }
void common_pinsrwXmmE16(CPU* cpu, U32 d, U32 address, U8 imm) {
    // Two bytes are read from memory and the other seven words keep their values.
    cpu->xmm[d].uw[imm & 7] = cpu->memory->readw(address);
}

// LFENCE uses the same full host fence as MFENCE, which is stronger than ordering loads alone.
void common_lfence(CPU*) { std::atomic_thread_fence(std::memory_order_seq_cst); }
void common_mfence(CPU*) { std::atomic_thread_fence(std::memory_order_seq_cst); }
// A flush is a hint: the address is not accessed and cannot fault.
void common_clflush(CPU*, U32) {}
// PAUSE is a spin-wait hint with no effect on registers, flags or memory, so doing nothing is a
// complete implementation.
void common_pause(CPU*) {}
