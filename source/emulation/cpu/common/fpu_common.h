/*
 * Builds the prototypes of the x87 functions from three X-macro lists instead of spelling each one
 * out. A list applies the macro passed as X to its names, and a small declaring macro for that
 * list pastes each name into a prototype with the matching parameters. Once the prototypes are
 * emitted the declaring macros are undefined, but the lists stay defined, so an including file can
 * expand them again with a macro of its own.
 */
#ifndef ZEMBREL_CPU_FPU_COMMON_H
#define ZEMBREL_CPU_FPU_COMMON_H

// One function per x87 instruction form; each x87 handler calls exactly one of them. The
// lists below are the one place that names the forms: memory forms take the effective
// address, register forms the register number i of ST(i), the rest only the CPU.

#include "util/types.h"

// The prototypes only use pointers to CPU, so this declaration is enough and the full class need
// not be included.
class CPU;

// Every line but the last needs its backslash; without one the macro ends early and the remaining
// entries land at file scope. Popping variants are entries of their own, because no parameter says
// whether to pop.
#define ZEMBREL_FPU_MEMORY_FORMS(X)                                                              \
    X(FADD_SINGLE_REAL) X(FMUL_SINGLE_REAL) X(FSUB_SINGLE_REAL) X(FSUBR_SINGLE_REAL)             \
    X(FDIV_SINGLE_REAL) X(FDIVR_SINGLE_REAL)                                                     \
    X(FADD_DOUBLE_REAL) X(FMUL_DOUBLE_REAL) X(FSUB_DOUBLE_REAL) X(FSUBR_DOUBLE_REAL)             \
    X(FDIV_DOUBLE_REAL) X(FDIVR_DOUBLE_REAL)                                                     \
    X(FIADD_DWORD_INTEGER) X(FIMUL_DWORD_INTEGER) X(FISUB_DWORD_INTEGER)                         \
    X(FISUBR_DWORD_INTEGER) X(FIDIV_DWORD_INTEGER) X(FIDIVR_DWORD_INTEGER)                       \
    X(FIADD_WORD_INTEGER) X(FIMUL_WORD_INTEGER) X(FISUB_WORD_INTEGER) X(FISUBR_WORD_INTEGER)     \
    X(FIDIV_WORD_INTEGER) X(FIDIVR_WORD_INTEGER)                                                 \
    X(FCOM_SINGLE_REAL) X(FCOM_SINGLE_REAL_Pop) X(FCOM_DOUBLE_REAL) X(FCOM_DOUBLE_REAL_Pop)     \
    X(FICOM_DWORD_INTEGER) X(FICOM_DWORD_INTEGER_Pop) X(FICOM_WORD_INTEGER)                      \
    X(FICOM_WORD_INTEGER_Pop)                                                                    \
    X(FLD_SINGLE_REAL) X(FLD_DOUBLE_REAL) X(FILD_WORD_INTEGER) X(FILD_DWORD_INTEGER)             \
    X(FILD_QWORD_INTEGER) X(FLD_EXTENDED_REAL) X(FBLD_PACKED_BCD)                                \
    X(FST_SINGLE_REAL) X(FST_SINGLE_REAL_Pop) X(FST_DOUBLE_REAL) X(FST_DOUBLE_REAL_Pop)         \
    X(FIST_WORD_INTEGER) X(FIST_WORD_INTEGER_Pop) X(FIST_DWORD_INTEGER)                          \
    X(FIST_DWORD_INTEGER_Pop) X(FSTP_EXTENDED_REAL) X(FISTP_QWORD_INTEGER) X(FBSTP_PACKED_BCD)   \
    X(FISTTP16) X(FISTTP32) X(FISTTP64)                                                          \
    X(FLDCW) X(FNSTCW) X(FLDENV) X(FNSTENV) X(FRSTOR) X(FNSAVE) X(FNSTSW)                        \
    X(fxsave) X(fxrstor) X(xsave) X(xrstor)

// FSUB_ST0_STj and FSUB_STi_ST0 take the same single number, so only the name tells the operand
// order. The FCMOV conditions are likewise part of the name, not an argument.
#define ZEMBREL_FPU_REGISTER_FORMS(X)                                                            \
    X(FADD_ST0_STj) X(FMUL_ST0_STj) X(FSUB_ST0_STj) X(FSUBR_ST0_STj) X(FDIV_ST0_STj)             \
    X(FDIVR_ST0_STj)                                                                             \
    X(FADD_STi_ST0) X(FMUL_STi_ST0) X(FSUB_STi_ST0) X(FSUBR_STi_ST0) X(FDIV_STi_ST0)             \
    X(FDIVR_STi_ST0)                                                                             \
    X(FADD_STi_ST0_Pop) X(FMUL_STi_ST0_Pop) X(FSUB_STi_ST0_Pop) X(FSUBR_STi_ST0_Pop)             \
    X(FDIV_STi_ST0_Pop) X(FDIVR_STi_ST0_Pop)                                                     \
    X(FCOM_STi) X(FCOM_STi_Pop) X(FUCOM_STi) X(FUCOM_STi_Pop)                                    \
    X(FCOMI_ST0_STj) X(FCOMI_ST0_STj_Pop) X(FUCOMI_ST0_STj) X(FUCOMI_ST0_STj_Pop)                \
    X(FLD_STi) X(FST_STi) X(FST_STi_Pop)                                                         \
    X(FCMOV_ST0_STj_CF) X(FCMOV_ST0_STj_ZF) X(FCMOV_ST0_STj_CF_OR_ZF) X(FCMOV_ST0_STj_PF)        \
    X(FCMOV_ST0_STj_NCF) X(FCMOV_ST0_STj_NZF) X(FCMOV_ST0_STj_NCF_AND_NZF) X(FCMOV_ST0_STj_NPF)  \
    X(FXCH_STi) X(FFREE_STi) X(FFREEP_STi)

// What decides the list is the parameters, not the instruction family: FNSTSW_AX needs no address
// and is here, while FNSTSW is a memory form.
#define ZEMBREL_FPU_PLAIN_FORMS(X)                                                               \
    X(FCOMPP) X(FUCOMPP) X(FTST) X(FDECSTP) X(FINCSTP) X(FNOP) X(FCHS) X(FABS)                   \
    X(FLD1) X(FLDL2T) X(FLDL2E) X(FLDPI) X(FLDLG2) X(FLDLN2) X(FLDZ)                             \
    X(FNSTSW_AX) X(FNCLEX) X(FNINIT)                                                             \
    X(FXAM) X(FRNDINT) X(FPREM) X(FPREM_nearest) X(FSCALE) X(FXTRACT) X(FSQRT)                   \
    X(F2XM1) X(FYL2X) X(FYL2XP1) X(FPTAN) X(FPATAN) X(FSIN) X(FCOS) X(FSINCOS)

#define ZEMBREL_FPU_DECLARE_MEMORY(name) void common_##name(CPU* cpu, U32 address);
// This has the same C++ type as a memory form, so the compiler cannot notice a name put in the
// wrong one of those two lists.
#define ZEMBREL_FPU_DECLARE_REGISTER(name) void common_##name(CPU* cpu, U32 reg);
#define ZEMBREL_FPU_DECLARE_PLAIN(name) void common_##name(CPU* cpu);
// X(FLDCW) becomes void common_FLDCW(CPU* cpu, U32 address); with the semicolon supplied by the
// declaring macro, which is why list entries have no separators.
ZEMBREL_FPU_MEMORY_FORMS(ZEMBREL_FPU_DECLARE_MEMORY)
ZEMBREL_FPU_REGISTER_FORMS(ZEMBREL_FPU_DECLARE_REGISTER)
ZEMBREL_FPU_PLAIN_FORMS(ZEMBREL_FPU_DECLARE_PLAIN)
#undef ZEMBREL_FPU_DECLARE_MEMORY
#undef ZEMBREL_FPU_DECLARE_REGISTER
#undef ZEMBREL_FPU_DECLARE_PLAIN

#endif
