#ifndef ZEMBREL_CPU_DECODECLASSES_H
#define ZEMBREL_CPU_DECODECLASSES_H

#include "emulation/cpu/common/decoder.h"

// The kinds of decoder-table entries. Register-form / memory-form pairs are chosen by ModRM.mod.

// E operand first: for mod 3, reg = ModRM.rm and rm = ModRM.reg, so the destination is in reg.
class DecodeRM : public Decode {
public:
    constexpr DecodeRM(Instruction regForm, Instruction memForm, U32 immWidth = 0, U32 immExtend = 0)
        : Decode(immWidth, immExtend), regForm(regForm), memForm(memForm) {}
    void decode(DecodeData* data, DecodedOp* op) const override;
    Instruction regForm;
    Instruction memForm;
};

// G operand first: for mod 3, reg = ModRM.reg and rm = ModRM.rm.
class DecodeRMr : public DecodeRM {
public:
    using DecodeRM::DecodeRM;
    void decode(DecodeData* data, DecodedOp* op) const override;
};

// MASKMOVQ and MASKMOVDQU: register operands only, but they store to the implicit DS:EDI, so
// the register form keeps the data segment (and its override) like the string instructions.
class DecodeRMrEdi : public DecodeRMr {
public:
    using DecodeRMr::DecodeRMr;
    void decode(DecodeData* data, DecodedOp* op) const override;
};

// As DecodeRM, then the immediate is masked; a masked count of 0 does nothing.
class DecodeMaskRM : public DecodeRM {
public:
    constexpr DecodeMaskRM(Instruction regForm, Instruction memForm, U32 mask, U32 immWidth, U32 immExtend = 0)
        : DecodeRM(regForm, memForm, immWidth, immExtend), mask(mask) {}
    void decode(DecodeData* data, DecodedOp* op) const override;
    U32 mask;
};

// MOV to and from a segment register: ModRM.reg numbers above GS name no segment register.
class DecodeMovSeg : public DecodeRM {
public:
    using DecodeRM::DecodeRM;
    void decode(DecodeData* data, DecodedOp* op) const override;
};

// One operand: for mod 3 the register goes to reg.
class DecodeE : public DecodeRM {
public:
    using DecodeRM::DecodeRM;
    void decode(DecodeData* data, DecodedOp* op) const override;
};

// Memory operand only (BOUND); a register form is not an instruction.
class DecodeMem : public Decode {
public:
    constexpr DecodeMem(Instruction value, U32 immWidth = 0, U32 immExtend = 0)
        : Decode(immWidth, immExtend), value(value) {}
    void decode(DecodeData* data, DecodedOp* op) const override;
    Instruction value;
};

// LEA: the address of the operand, with the always-zero-based segment entry 6.
class DecodeLea : public DecodeMem {
public:
    using DecodeMem::DecodeMem;
    void decode(DecodeData* data, DecodedOp* op) const override;
};

// Register coded in the opcode.
class DecodeReg : public Decode {
public:
    constexpr DecodeReg(U8 reg, Instruction value, U32 immWidth = 0, U32 immExtend = 0)
        : Decode(immWidth, immExtend), reg(reg), value(value) {}
    void decode(DecodeData* data, DecodedOp* op) const override;
    U8 reg;
    Instruction value;
};

class DecodeReg2 : public Decode {
public:
    constexpr DecodeReg2(U8 reg, U8 rm, Instruction value) : reg(reg), rm(rm), value(value) {}
    void decode(DecodeData* data, DecodedOp* op) const override;
    U8 reg;
    U8 rm;
    Instruction value;
};

// Segment override prefix.
class DecodeSeg : public Decode {
public:
    constexpr DecodeSeg(U8 seg) : seg(seg) {}
    void decode(DecodeData* data, DecodedOp* op) const override;
    U8 seg;
};

class DecodeInst : public Decode {
public:
    constexpr DecodeInst(Instruction value, U32 immWidth = 0, U32 immExtend = 0)
        : Decode(immWidth, immExtend), value(value) {}
    void decode(DecodeData* data, DecodedOp* op) const override;
    Instruction value;
};

// String instructions and XLAT: no ModRM, but the data segment (and its override) applies.
class DecodeInstrMem : public DecodeInst {
public:
    using DecodeInst::DecodeInst;
    void decode(DecodeData* data, DecodedOp* op) const override;
};

// MOV between the accumulator and a direct offset.
class DecodeDirect : public DecodeInst {
public:
    using DecodeInst::DecodeInst;
    void decode(DecodeData* data, DecodedOp* op) const override;
};

// LES, LDS, LSS, LFS, LGS: the segment index to load travels in imm.
class DecodeRMImm : public Decode {
public:
    constexpr DecodeRMImm(U32 constant, Instruction regForm, Instruction memForm)
        : constant(constant), regForm(regForm), memForm(memForm) {}
    void decode(DecodeData* data, DecodedOp* op) const override;
    U32 constant;
    Instruction regForm;
    Instruction memForm;
};

// Far pointer 16:16 (offset in disp, selector in imm).
class DecodeIwIw : public DecodeInst {
public:
    using DecodeInst::DecodeInst;
    void decode(DecodeData* data, DecodedOp* op) const override;
};

// Far pointer 16:32.
class DecodeIdIw : public DecodeInst {
public:
    using DecodeInst::DecodeInst;
    void decode(DecodeData* data, DecodedOp* op) const override;
};

class DecodeEnter : public DecodeInst {
public:
    using DecodeInst::DecodeInst;
    void decode(DecodeData* data, DecodedOp* op) const override;
};

// INT imm8; the emulator's own vectors have values of their own, INT 0x99 carries a dword.
class DecodeIntIb : public Decode {
public:
    constexpr DecodeIntIb() = default;
    void decode(DecodeData* data, DecodedOp* op) const override;
};

// RDTSC remembers its position in the block.
class DecodeRdtsc : public DecodeInst {
public:
    using DecodeInst::DecodeInst;
    void decode(DecodeData* data, DecodedOp* op) const override;
};

// 90: NOP, or by the REP prefix already seen PAUSE or the unassigned value.
class DecodeZeroInst : public Decode {
public:
    constexpr DecodeZeroInst(Instruction none, Instruction repnz, Instruction repz)
        : none(none), repnz(repnz), repz(repz) {}
    void decode(DecodeData* data, DecodedOp* op) const override;
    Instruction none;
    Instruction repnz;
    Instruction repz;
};

// Which ModRM forms a group of the table can encode; the other form decodes as invalid.
enum class GroupForms : U8 { both, registerOnly, memoryOnly };

// Eight values by ModRM.reg.
class DecodeGroup : public Decode {
public:
    constexpr DecodeGroup(std::array<Instruction, 8> values, GroupForms forms, U32 immWidth = 0)
        : Decode(immWidth, 0), values(values), forms(forms) {}
    void decode(DecodeData* data, DecodedOp* op) const override;
    std::array<Instruction, 8> values;
    GroupForms forms;
};

// F2/F3-selected SSE forms of page 0x300; register and memory value per prefix.
class DecodeSSE2 : public Decode {
public:
    constexpr DecodeSSE2(Instruction noneReg, Instruction noneMem, Instruction repnzReg, Instruction repnzMem,
                         Instruction repzReg, Instruction repzMem, U32 immWidth = 0)
        : Decode(immWidth, 0),
          noneReg(noneReg), noneMem(noneMem), repnzReg(repnzReg), repnzMem(repnzMem), repzReg(repzReg),
          repzMem(repzMem) {}
    void decode(DecodeData* data, DecodedOp* op) const override;
    bool hasRepeatPrefixForm(U8 opFlags) const override;
    Instruction noneReg, noneMem, repnzReg, repnzMem, repzReg, repzMem;

protected:
    // Picks the value by prefix (REPZ before REPNZ) and decodes the operand; reversed puts
    // ModRM.rm into reg for the register form.
    void decodeWith(DecodeData* data, DecodedOp* op, bool reversedNone, bool reversedRepnz,
                    bool reversedRepz) const;
};

class DecodeSSE2r : public DecodeSSE2 {
public:
    using DecodeSSE2::DecodeSSE2;
    void decode(DecodeData* data, DecodedOp* op) const override;
};

// Without an F2 form: F2 selects the unprefixed value.
class DecodeSSE : public DecodeSSE2 {
public:
    constexpr DecodeSSE(Instruction noneReg, Instruction noneMem, Instruction repzReg, Instruction repzMem,
                        U32 immWidth = 0)
        : DecodeSSE2(noneReg, noneMem, noneReg, noneMem, repzReg, repzMem, immWidth) {}
};

// Register order chosen per prefix.
class DecodeSSE2custom : public DecodeSSE2 {
public:
    constexpr DecodeSSE2custom(Instruction noneReg, Instruction noneMem, bool noneReversed, Instruction repnzReg,
                               Instruction repnzMem, bool repnzReversed, Instruction repzReg, Instruction repzMem,
                               bool repzReversed)
        : DecodeSSE2(noneReg, noneMem, repnzReg, repnzMem, repzReg, repzMem),
          noneReversed(noneReversed), repnzReversed(repnzReversed), repzReversed(repzReversed) {}
    void decode(DecodeData* data, DecodedOp* op) const override;
    bool noneReversed, repnzReversed, repzReversed;
};

// Prefixes: record the effect, then decode the next byte.
class DecodeLock : public Decode {
public:
    void decode(DecodeData* data, DecodedOp* op) const override;
};
class DecodeRepNZ : public Decode {
public:
    void decode(DecodeData* data, DecodedOp* op) const override;
};
class DecodeRepZ : public Decode {
public:
    void decode(DecodeData* data, DecodedOp* op) const override;
};
// Operand-size prefix: selects the size opposite to the code segment's, however often it
// appears (66 66 is still one override).
class Decode66 : public Decode {
public:
    void decode(DecodeData* data, DecodedOp* op) const override;
};
class Decode266 : public Decode66 {};
// Address-size prefix: selects the address size opposite to the code segment's, also after 66.
class Decode67 : public Decode {
public:
    void decode(DecodeData* data, DecodedOp* op) const override;
};
class Decode267 : public Decode67 {};
// 0F escape.
class Decode2Byte : public Decode {
public:
    void decode(DecodeData* data, DecodedOp* op) const override;
};

// Group decoders with their own rules.
class DecodeFunc : public Decode {
public:
    using Decode::Decode;
};

// 80-83: add, or, adc, sbb, and, sub, xor, cmp with an immediate. width: 0 8-bit, 1 16, 2 32.
class DecodeGrp1 : public DecodeFunc {
public:
    constexpr DecodeGrp1(U32 width, U32 immWidth, U32 immExtend) : DecodeFunc(immWidth, immExtend), width(width) {}
    void decode(DecodeData* data, DecodedOp* op) const override;
    U32 width;
};
class DecodeGrp1_8 : public DecodeGrp1 {
public:
    constexpr DecodeGrp1_8(U32 immWidth, U32 immExtend = 0) : DecodeGrp1(0, immWidth, immExtend) {}
};
class DecodeGrp1_16 : public DecodeGrp1 {
public:
    constexpr DecodeGrp1_16(U32 immWidth, U32 immExtend = 0) : DecodeGrp1(1, immWidth, immExtend) {}
};
class DecodeGrp1_32 : public DecodeGrp1 {
public:
    constexpr DecodeGrp1_32(U32 immWidth, U32 immExtend = 0) : DecodeGrp1(2, immWidth, immExtend) {}
};

// C0, C1, D0, D1: shifts and rotates by a byte or by 1 (count 0 means a count byte follows).
class DecodeGrp2 : public DecodeFunc {
public:
    constexpr DecodeGrp2(U32 width, U32 count, U32 immWidth)
        : DecodeFunc(immWidth, 0), width(width), count(count) {}
    void decode(DecodeData* data, DecodedOp* op) const override;
    U32 width;
    U32 count;
};
class DecodeGrp2_8 : public DecodeGrp2 {
public:
    constexpr DecodeGrp2_8(U32 count, U32 immWidth = 0) : DecodeGrp2(0, count, immWidth) {}
};
class DecodeGrp2_16 : public DecodeGrp2 {
public:
    constexpr DecodeGrp2_16(U32 count, U32 immWidth = 0) : DecodeGrp2(1, count, immWidth) {}
};
class DecodeGrp2_32 : public DecodeGrp2 {
public:
    constexpr DecodeGrp2_32(U32 count, U32 immWidth = 0) : DecodeGrp2(2, count, immWidth) {}
};

// D2, D3: the same by CL.
class DecodeGrp2_Cl : public DecodeFunc {
public:
    constexpr DecodeGrp2_Cl(U32 width) : width(width) {}
    void decode(DecodeData* data, DecodedOp* op) const override;
    U32 width;
};
class DecodeGrp2_Cl_8 : public DecodeGrp2_Cl {
public:
    constexpr DecodeGrp2_Cl_8() : DecodeGrp2_Cl(0) {}
};
class DecodeGrp2_Cl_16 : public DecodeGrp2_Cl {
public:
    constexpr DecodeGrp2_Cl_16() : DecodeGrp2_Cl(1) {}
};
class DecodeGrp2_Cl_32 : public DecodeGrp2_Cl {
public:
    constexpr DecodeGrp2_Cl_32() : DecodeGrp2_Cl(2) {}
};

// F6, F7: test, test, not, neg, mul, imul, div, idiv.
class DecodeGrp3 : public DecodeFunc {
public:
    constexpr DecodeGrp3(U32 width) : width(width) {}
    void decode(DecodeData* data, DecodedOp* op) const override;
    U32 width;
};
class DecodeGrp3_8 : public DecodeGrp3 {
public:
    constexpr DecodeGrp3_8() : DecodeGrp3(0) {}
};
class DecodeGrp3_16 : public DecodeGrp3 {
public:
    constexpr DecodeGrp3_16() : DecodeGrp3(1) {}
};
class DecodeGrp3_32 : public DecodeGrp3 {
public:
    constexpr DecodeGrp3_32() : DecodeGrp3(2) {}
};

// FE: inc, dec and the host-callback form.
class DecodeGrp4_8 : public DecodeFunc {
public:
    void decode(DecodeData* data, DecodedOp* op) const override;
};

// FF: inc, dec, call, call far, jmp, jmp far, push.
class DecodeGrp5 : public DecodeFunc {
public:
    constexpr DecodeGrp5(bool big) : big(big) {}
    void decode(DecodeData* data, DecodedOp* op) const override;
    bool big;
};
class DecodeGrp5_16 : public DecodeGrp5 {
public:
    constexpr DecodeGrp5_16() : DecodeGrp5(false) {}
};
class DecodeGrp5_32 : public DecodeGrp5 {
public:
    constexpr DecodeGrp5_32() : DecodeGrp5(true) {}
};

// 0F 00: the local-descriptor and task-register group (same values in both pages).
class DecodeGrp6 : public DecodeFunc {
public:
    void decode(DecodeData* data, DecodedOp* op) const override;
};
class DecodeGrp6_16 : public DecodeGrp6 {};
class DecodeGrp6_32 : public DecodeGrp6 {};

// 0F 01: descriptor tables and machine status.
class DecodeGrp7_32 : public DecodeFunc {
public:
    void decode(DecodeData* data, DecodedOp* op) const override;
};

// 0F BA: bit tests with an immediate, which becomes a one-bit mask.
class DecodeGrp8 : public DecodeFunc {
public:
    constexpr DecodeGrp8(bool big) : DecodeFunc(8, 0), big(big) {}
    void decode(DecodeData* data, DecodedOp* op) const override;
    bool big;
};
class DecodeGrp8_16 : public DecodeGrp8 {
public:
    constexpr DecodeGrp8_16() : DecodeGrp8(false) {}
};
class DecodeGrp8_32 : public DecodeGrp8 {
public:
    constexpr DecodeGrp8_32() : DecodeGrp8(true) {}
};

// D8-DF: the x87 escapes.
class DecodeFPU : public DecodeFunc {
public:
    constexpr DecodeFPU(U32 escape) : escape(escape) {}
    void decode(DecodeData* data, DecodedOp* op) const override;
    U32 escape;
};
class DecodeFPU0 : public DecodeFPU {
public:
    constexpr DecodeFPU0() : DecodeFPU(0) {}
};
class DecodeFPU1 : public DecodeFPU {
public:
    constexpr DecodeFPU1() : DecodeFPU(1) {}
};
class DecodeFPU2 : public DecodeFPU {
public:
    constexpr DecodeFPU2() : DecodeFPU(2) {}
};
class DecodeFPU3 : public DecodeFPU {
public:
    constexpr DecodeFPU3() : DecodeFPU(3) {}
};
class DecodeFPU4 : public DecodeFPU {
public:
    constexpr DecodeFPU4() : DecodeFPU(4) {}
};
class DecodeFPU5 : public DecodeFPU {
public:
    constexpr DecodeFPU5() : DecodeFPU(5) {}
};
class DecodeFPU6 : public DecodeFPU {
public:
    constexpr DecodeFPU6() : DecodeFPU(6) {}
};
class DecodeFPU7 : public DecodeFPU {
public:
    constexpr DecodeFPU7() : DecodeFPU(7) {}
};

// 0F AE: FXSAVE and friends, fences.
class Decode3AE : public DecodeFunc {
public:
    void decode(DecodeData* data, DecodedOp* op) const override;
};

// 0F 18: prefetch hints.
class Decode318 : public DecodeFunc {
public:
    void decode(DecodeData* data, DecodedOp* op) const override;
};

// 0F 19-1E: hint NOPs with a ModRM operand.
class DecodeNopRm : public DecodeFunc {
public:
    void decode(DecodeData* data, DecodedOp* op) const override;
};

#endif
