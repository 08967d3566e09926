#ifndef ZEMBREL_CPU_FPU_H
#define ZEMBREL_CPU_FPU_H

// The x87 unit of one guest CPU, and through it the MMX registers.
//
// Each register keeps a host double and an 80-bit extended value; `isDouble` says which one is
// current. Arithmetic rounds as the control word says: between two doubles at 53-bit precision
// and to nearest it runs in host doubles; otherwise (Linux's default 64-bit precision, an extended
// operand, a result that leaves the double range) it keeps the extended form, through the host's
// own x87 arithmetic at 64 bits and to nearest, else through the integer extended-float module.
// The constants and transcendental results carry 64-bit significands too.
// Physical registers are 0-7, ST(i) is (top + i) & 7, and slot 8 is the operand slot that
// memory operands of arithmetic and compares are loaded into.

#include "emulation/cpu/common/softfloat/softfloat.h"
#include "util/types.h"

class CPU;

struct FPUReg80 {
    U64 significand;  // explicit integer bit in bit 63; MMX register i aliases regs80[i]
    U16 signExp;      // sign in bit 15, exponent in bits 0-14, bias 16383
};

class FPU {
public:
    enum : U8 { TAG_Valid = 0, TAG_Zero = 1, TAG_Special = 2, TAG_Empty = 3 };
    static constexpr U32 OPERAND_SLOT = 8;

    // Status-word bits.
    static constexpr U32 SW_IE = 0x0001, SW_DE = 0x0002, SW_ZE = 0x0004, SW_OE = 0x0008,
                              SW_UE = 0x0010, SW_PE = 0x0020, SW_SF = 0x0040, SW_ES = 0x0080,
                              SW_C0 = 0x0100, SW_C1 = 0x0200, SW_C2 = 0x0400, SW_C3 = 0x4000,
                              SW_B = 0x8000;

    // The record: field order and types are fixed (copied as a whole by CPU::clone).
    double regs[9];
    U8 tags[9];
    U32 cw;
    U32 sw;
    U32 top;
    U32 roundMode;
    U32 envPointers[4];
    FPUReg80 regs80[9];
    U8 isDouble[9];
    U8 mmxMode;

    U32 STV(U32 i) const { return (top + i) & 7; }

    // Whole-unit state.
    void reset();
    void FINIT();
    void FCLEX();
    U32 SW();
    void SetSW(U16 value);
    void SetCW(U16 value);
    void FLDCW(CPU* cpu, U32 address);
    U32 GetTag(CPU* cpu, U32 p);
    U32 GetTag(CPU* cpu);
    void SetTag(U32 tagWord);
    U8 GetAbridgedTag(CPU* cpu);
    void SetTagFromAbridged(U8 abridged);
    void PREP_PUSH();
    void FPOP();
    void FDECSTP();
    void FINCSTP();
    void FFREE_STi(U32 p);
    void startMMX();
    int getPendingExceptionCode() const;
    void ST80(CPU* cpu, U32 address, U32 p);
    void LD80(U32 p, U64 significand, U16 signExp);
    void FSTENV(CPU* cpu, U32 address);
    void FLDENV(CPU* cpu, U32 address);
    void FSAVE(CPU* cpu, U32 address);
    void FRSTOR(CPU* cpu, U32 address);

    // Exception recording.
    void recordStackFault();
    void recordException(U32 bits);
    void updateES();

    // Representation changes. toDouble rounds to nearest-even (and leaves the thread's SoftFloat
    // mode there); the current-mode form uses whatever mode this host thread last set. A
    // register already in the wanted form costs one test.
    void toExtended(U32 p) {
        if (isDouble[p])
            convertToExtended(p);
    }
    void toDouble(U32 p) {
        if (!isDouble[p])
            convertToDouble(p);
    }
    void toDoubleCurrentMode(U32 p);
    void convertToExtended(U32 p);
    void convertToDouble(U32 p);
    void toExtendedForm();
    extFloat80_t extended(U32 p) const;  // the extended value, converting a double exactly
    void setDouble(U32 p, double value);
    void setExtended(U32 p, extFloat80_t value);
    // Where the host's long double is the x87 format: the register as one, and a result stored
    // straight into the extended form (one x87 load or store each).
    long double real(U32 p) const;
    void setReal(U32 p, long double value);

    // Register loads (the caller has pushed; p is the new ST(0)).
    void FLD_F32(U32 bits, U32 p);
    void FLD_F64(U64 bits, U32 p);
    void FLD_I16(S16 value, U32 p);
    void FLD_I32(S32 value, U32 p);
    void FLD_I64(S64 value, U32 p);
    void FLD_F80(U64 significand, U16 signExp);
    void FBLD(const U8 bytes[10], U32 p);

    // Operand-slot loads from guest memory.
    void FLD_F32_EA(CPU* cpu, U32 address);
    void FLD_F64_EA(CPU* cpu, U32 address);
    void FLD_I32_EA(CPU* cpu, U32 address);
    void FLD_I16_EA(CPU* cpu, U32 address);

    // What the stores write, computed from ST(0) without touching memory.
    U32 storeValueF32();
    U64 storeValueF64();
    // An integer store of 16, 32 or 64 bits: ST(0) rounded by RC, or chopped when truncating;
    // a NaN, an infinity or a value beyond the width gives the integer indefinite (the width's
    // smallest value), as on the processor. No exception is recorded.
    S64 storeValueInteger(U32 bits, bool truncate);
    void storeValueBCD(U8 bytes[10]);

    // Stores of ST(0) to guest memory.
    void FST_F32(CPU* cpu, U32 address);
    void FST_F64(CPU* cpu, U32 address);
    void FST_F80(CPU* cpu, U32 address);
    void FST_I16(CPU* cpu, U32 address);
    void FST_I32(CPU* cpu, U32 address);
    void FST_I64(CPU* cpu, U32 address);
    void FSTT_I16(CPU* cpu, U32 address);
    void FSTT_I32(CPU* cpu, U32 address);
    void FSTT_I64(CPU* cpu, U32 address);
    void FBST(CPU* cpu, U32 address);

    double FROUND(double x) const;

    // Arithmetic: the result replaces register a.
    void FADD(U32 a, U32 b);
    void FSUB(U32 a, U32 b);
    void FSUBR(U32 a, U32 b);
    void FMUL(U32 a, U32 b);
    void FDIV(U32 a, U32 b);
    void FDIVR(U32 a, U32 b);
    void FADD_EA();
    void FMUL_EA();
    void FSUB_EA();
    void FSUBR_EA();
    void FDIV_EA();
    void FDIVR_EA();

    // Comparisons.
    enum class Order { Less, Equal, Greater, Unordered };
    Order compare(U32 a, U32 b);
    void setConditionCodes(Order order);
    void FCOM(CPU* cpu, U32 a, U32 b);
    void FUCOM(CPU* cpu, U32 a, U32 b);
    void FCOM_EA(CPU* cpu);
    void FTST(CPU* cpu);
    void FCOMI(CPU* cpu, U32 a, U32 b);

    // Register moves, sign and constants.
    void FST(U32 a, U32 b);
    void FXCH(U32 a, U32 b);
    void FCHS();
    void FABS();
    void FLD1();
    void FLDL2T();
    void FLDL2E();
    void FLDPI();
    void FLDLG2();
    void FLDLN2();
    void FLDZ();

    // Rounding, remainder, scaling, classification and transcendental instructions.
    void FRNDINT();
    void FPREM(U8 mode);  // SoftFloat mode: toward zero for FPREM, nearest-even for FPREM1
    void FPREM1();
    void FSCALE();
    void FXTRACT();
    void FXAM();
    void FSQRT();
    void F2XM1();
    void FYL2X();
    void FYL2XP1();
    void FPTAN();
    void FPATAN();
    void FSIN();
    void FCOS();
    void FSINCOS();
};

bool fpuIsZero(FPU* fpu, U32 p);

#endif
