#pragma once

// The x87 unit of one guest CPU, and through it the MMX registers.
//
// Each register keeps a host double and an 80-bit extended value; `isDouble` says which one is
// current. Ordinary arithmetic runs in host doubles (a register converted to a double stays
// converted), while the operations that need 80 bits work on the extended form through the
// integer extended-float module. Physical registers are 0-7, ST(i) is (top + i) & 7, and slot 8
// is the operand slot that memory operands of arithmetic and compares are loaded into.

#include <cstdint>

#include "emulation/cpu/common/softfloat/softfloat.h"

class CPU;

struct FPUReg80 {
    uint64_t significand;  // explicit integer bit in bit 63; MMX register i aliases regs80[i]
    uint16_t signExp;      // sign in bit 15, exponent in bits 0-14, bias 16383
};

class FPU {
public:
    enum : uint8_t { TAG_Valid = 0, TAG_Zero = 1, TAG_Special = 2, TAG_Empty = 3 };
    static constexpr uint32_t OPERAND_SLOT = 8;

    // Status-word bits.
    static constexpr uint32_t SW_IE = 0x0001, SW_DE = 0x0002, SW_ZE = 0x0004, SW_OE = 0x0008,
                              SW_UE = 0x0010, SW_PE = 0x0020, SW_SF = 0x0040, SW_ES = 0x0080,
                              SW_C0 = 0x0100, SW_C1 = 0x0200, SW_C2 = 0x0400, SW_C3 = 0x4000,
                              SW_B = 0x8000;

    // The record: field order and types are fixed (copied as a whole by CPU::clone).
    double regs[9];
    uint8_t tags[9];
    uint32_t cw;
    uint32_t sw;
    uint32_t top;
    uint32_t roundMode;
    uint32_t envPointers[4];
    FPUReg80 regs80[9];
    uint8_t isDouble[9];
    uint8_t mmxMode;

    uint32_t STV(uint32_t i) const { return (top + i) & 7; }

    // Whole-unit state.
    void reset();
    void FINIT();
    void FCLEX();
    uint32_t SW();
    void SetSW(uint16_t value);
    void SetCW(uint16_t value);
    void FLDCW(CPU* cpu, uint32_t address);
    uint32_t GetTag(CPU* cpu, uint32_t p);
    uint32_t GetTag(CPU* cpu);
    void SetTag(uint32_t tagWord);
    uint8_t GetAbridgedTag(CPU* cpu);
    void SetTagFromAbridged(uint8_t abridged);
    void PREP_PUSH();
    void FPOP();
    void FDECSTP();
    void FINCSTP();
    void FFREE_STi(uint32_t p);
    void startMMX();
    int getPendingExceptionCode() const;
    void ST80(CPU* cpu, uint32_t address, uint32_t p);
    void LD80(uint32_t p, uint64_t significand, uint16_t signExp);
    void FSTENV(CPU* cpu, uint32_t address);
    void FLDENV(CPU* cpu, uint32_t address);
    void FSAVE(CPU* cpu, uint32_t address);
    void FRSTOR(CPU* cpu, uint32_t address);

    // Exception recording.
    void recordStackFault();
    void recordException(uint32_t bits);

    // Representation changes. toDouble rounds with the given SoftFloat mode; the current-mode
    // form uses whatever mode this host thread last set.
    void toExtended(uint32_t p);
    void toDouble(uint32_t p);
    void toDoubleCurrentMode(uint32_t p);
    extFloat80_t extended(uint32_t p) const;  // the extended value, converting a double exactly
    void setDouble(uint32_t p, double value);
    void setExtended(uint32_t p, extFloat80_t value);

    // Register loads (the caller has pushed; p is the new ST(0)).
    void FLD_F32(uint32_t bits, uint32_t p);
    void FLD_F64(uint64_t bits, uint32_t p);
    void FLD_I16(int16_t value, uint32_t p);
    void FLD_I32(int32_t value, uint32_t p);
    void FLD_I64(int64_t value, uint32_t p);
    void FLD_F80(uint64_t significand, uint16_t signExp);
    void FBLD(const uint8_t bytes[10], uint32_t p);

    // Operand-slot loads from guest memory.
    void FLD_F32_EA(CPU* cpu, uint32_t address);
    void FLD_F64_EA(CPU* cpu, uint32_t address);
    void FLD_I32_EA(CPU* cpu, uint32_t address);
    void FLD_I16_EA(CPU* cpu, uint32_t address);

    // What the stores write, computed from ST(0) without touching memory.
    uint32_t storeValueF32();
    uint64_t storeValueF64();
    int32_t storeValueI32();
    int64_t storeValueI64();
    int32_t storeValueTruncI32();
    int64_t storeValueTruncI64();
    void storeValueBCD(uint8_t bytes[10]);

    // Stores of ST(0) to guest memory.
    void FST_F32(CPU* cpu, uint32_t address);
    void FST_F64(CPU* cpu, uint32_t address);
    void FST_F80(CPU* cpu, uint32_t address);
    void FST_I16(CPU* cpu, uint32_t address);
    void FST_I32(CPU* cpu, uint32_t address);
    void FST_I64(CPU* cpu, uint32_t address);
    void FSTT_I16(CPU* cpu, uint32_t address);
    void FSTT_I32(CPU* cpu, uint32_t address);
    void FSTT_I64(CPU* cpu, uint32_t address);
    void FBST(CPU* cpu, uint32_t address);

    double FROUND(double x) const;

    // Arithmetic: the result replaces register a.
    void FADD(uint32_t a, uint32_t b);
    void FSUB(uint32_t a, uint32_t b);
    void FSUBR(uint32_t a, uint32_t b);
    void FMUL(uint32_t a, uint32_t b);
    void FDIV(uint32_t a, uint32_t b);
    void FDIVR(uint32_t a, uint32_t b);
    void FADD_EA();
    void FMUL_EA();
    void FSUB_EA();
    void FSUBR_EA();
    void FDIV_EA();
    void FDIVR_EA();

    // Comparisons.
    enum class Order { Less, Equal, Greater, Unordered };
    Order compare(uint32_t a, uint32_t b);
    void FCOM(CPU* cpu, uint32_t a, uint32_t b);
    void FUCOM(CPU* cpu, uint32_t a, uint32_t b);
    void FCOM_EA(CPU* cpu);
    void FTST(CPU* cpu);
    void FCOMI(CPU* cpu, uint32_t a, uint32_t b);

    // Register moves, sign and constants.
    void FST(uint32_t a, uint32_t b);
    void FXCH(uint32_t a, uint32_t b);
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
    void FPREM(uint8_t mode);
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

bool fpuIsZero(FPU* fpu, uint32_t p);
