// The x87 instruction forms: each reads its operand, calls the unit's operation and pops
// where the form says so. Register numbers i become physical indices through TOP.

#include "emulation/cpu/common/fpu_common.h"

#include "emulation/cpu/common/cpu.h"
#include "emulation/cpu/common/fpu_image.h"
#include "kernel/kmemory/kmemory.h"
#include "util/log.h"

// Arithmetic with a memory operand: load the operand slot, then operate on ST(0) and it.
#define ZEMBREL_FPU_ARITHMETIC_WITH_MEMORY(op, integerOp)                                       \
    void common_##op##_SINGLE_REAL(CPU* cpu, U32 address) {                                     \
        cpu->fpu.FLD_F32_EA(cpu, address);                                                      \
        cpu->fpu.op##_EA();                                                                     \
    }                                                                                           \
    void common_##op##_DOUBLE_REAL(CPU* cpu, U32 address) {                                     \
        cpu->fpu.FLD_F64_EA(cpu, address);                                                      \
        cpu->fpu.op##_EA();                                                                     \
    }                                                                                           \
    void common_##integerOp##_DWORD_INTEGER(CPU* cpu, U32 address) {                            \
        cpu->fpu.FLD_I32_EA(cpu, address);                                                      \
        cpu->fpu.op##_EA();                                                                     \
    }                                                                                           \
    void common_##integerOp##_WORD_INTEGER(CPU* cpu, U32 address) {                             \
        cpu->fpu.FLD_I16_EA(cpu, address);                                                      \
        cpu->fpu.op##_EA();                                                                     \
    }

// Arithmetic between registers: ST(0) op ST(i), ST(i) op ST(0), and the popping form.
#define ZEMBREL_FPU_ARITHMETIC_WITH_REGISTERS(op)                                               \
    void common_##op##_ST0_STj(CPU* cpu, U32 reg) {                                             \
        cpu->fpu.op(cpu->fpu.STV(0), cpu->fpu.STV(reg));                                        \
    }                                                                                           \
    void common_##op##_STi_ST0(CPU* cpu, U32 reg) {                                             \
        cpu->fpu.op(cpu->fpu.STV(reg), cpu->fpu.STV(0));                                        \
    }                                                                                           \
    void common_##op##_STi_ST0_Pop(CPU* cpu, U32 reg) {                                         \
        cpu->fpu.op(cpu->fpu.STV(reg), cpu->fpu.STV(0));                                        \
        cpu->fpu.FPOP();                                                                        \
    }

// One use defines seven functions, four taking a guest address and three a register number. The op
// argument must name both an FPU method and, with _EA added, its operand-slot form. The integerOp
// argument only names the integer functions, which run the same op once the load has converted the
// operand.
#define ZEMBREL_FPU_ARITHMETIC(op, integerOp)                                                   \
    ZEMBREL_FPU_ARITHMETIC_WITH_MEMORY(op, integerOp)                                           \
    ZEMBREL_FPU_ARITHMETIC_WITH_REGISTERS(op)

// The destination is the left operand of the plain forms and the right operand of the R forms.
// With ST(0) = 2 and ST(3) = 10, common_FSUB_STi_ST0 with reg 3 leaves 10 - 2 = 8 in ST(3), and
// common_FSUBR_STi_ST0 leaves 2 - 10 = -8. After a popping form the result is found one position
// lower, here in ST(2).
ZEMBREL_FPU_ARITHMETIC(FADD, FIADD)
ZEMBREL_FPU_ARITHMETIC(FMUL, FIMUL)
ZEMBREL_FPU_ARITHMETIC(FSUB, FISUB)
ZEMBREL_FPU_ARITHMETIC(FSUBR, FISUBR)
ZEMBREL_FPU_ARITHMETIC(FDIV, FIDIV)
ZEMBREL_FPU_ARITHMETIC(FDIVR, FIDIVR)

// Compares with a memory operand, with and without a pop.
#define ZEMBREL_FPU_COMPARE_WITH_MEMORY(name, load)                                             \
    void common_##name(CPU* cpu, U32 address) {                                                 \
        cpu->fpu.load(cpu, address);                                                            \
        cpu->fpu.FCOM_EA(cpu);                                                                  \
    }                                                                                           \
    void common_##name##_Pop(CPU* cpu, U32 address) {                                           \
        common_##name(cpu, address);                                                            \
        cpu->fpu.FPOP();                                                                        \
    }

ZEMBREL_FPU_COMPARE_WITH_MEMORY(FCOM_SINGLE_REAL, FLD_F32_EA)
ZEMBREL_FPU_COMPARE_WITH_MEMORY(FCOM_DOUBLE_REAL, FLD_F64_EA)
ZEMBREL_FPU_COMPARE_WITH_MEMORY(FICOM_DWORD_INTEGER, FLD_I32_EA)
ZEMBREL_FPU_COMPARE_WITH_MEMORY(FICOM_WORD_INTEGER, FLD_I16_EA)

// Register loads read the operand before the push, so a faulting read leaves the stack alone.
namespace {

// Value is deduced from both the operand and the member pointer, so the two types must agree
// exactly. That is why callers cast what they read to the parameter type of the load.
template <class Value>
void push(CPU* cpu, Value value, void (FPU::*load)(Value, U32)) {
    // The push has to come first because STV(0) depends on the new top. With top at 0, PREP_PUSH
    // moves it to 7 and tags register 7 valid, and the load then receives 7.
    cpu->fpu.PREP_PUSH();
    (cpu->fpu.*load)(value, cpu->fpu.STV(0));
}

}  // namespace

void common_FLD_SINGLE_REAL(CPU* cpu, U32 address) {
    // The operand travels as its raw 32 bits, not as a host float, so its interpretation is left
    // entirely to FLD_F32.
    push(cpu, cpu->memory->readd(address), &FPU::FLD_F32);
}

void common_FLD_DOUBLE_REAL(CPU* cpu, U32 address) {
    push(cpu, cpu->memory->readq(address), &FPU::FLD_F64);
}

void common_FILD_WORD_INTEGER(CPU* cpu, U32 address) {
    // The cast gives the word its sign before it is widened: 0xFFFF loads as -1, not 65535.
    push(cpu, static_cast<S16>(cpu->memory->readw(address)), &FPU::FLD_I16);
}

void common_FILD_DWORD_INTEGER(CPU* cpu, U32 address) {
    push(cpu, static_cast<S32>(cpu->memory->readd(address)), &FPU::FLD_I32);
}

void common_FILD_QWORD_INTEGER(CPU* cpu, U32 address) {
    // The value stays a 64-bit integer up to the load, since passing it as a double would round
    // magnitudes above 2^53.
    push(cpu, static_cast<S64>(cpu->memory->readq(address)), &FPU::FLD_I64);
}

void common_FLD_EXTENDED_REAL(CPU* cpu, U32 address) {
    // The significand fills the first eight bytes, and the sign and exponent the two after them.
    // Both reads come before the push, so a fault on the second one also leaves the stack as it
    // was.
    U64 significand = cpu->memory->readq(address);
    U16 signExp = cpu->memory->readw(address + 8);
    cpu->fpu.PREP_PUSH();
    // FLD_F80 takes two values and no register index, so it does not fit the push helper and the
    // push is written out here.
    cpu->fpu.FLD_F80(significand, signExp);
}

void common_FBLD_PACKED_BCD(CPU* cpu, U32 address) {
    U8 bytes[10];
    // The ten bytes are fetched in two reads and completed before push moves the top.
    U64 low = cpu->memory->readq(address);
    U16 high = cpu->memory->readw(address + 8);
    // Shifting puts the byte from the lowest guest address first, whatever the host's byte order:
    // a low of 0x0807060504030201 gives bytes[0] = 1 and bytes[7] = 8.
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<U8>(low >> (8 * i));
    bytes[8] = static_cast<U8>(high);
    bytes[9] = static_cast<U8>(high >> 8);
    // Without the cast the array would decay to U8* while FBLD takes const U8*, and the deduction
    // of Value would fail. The pointer refers to a local buffer, which lasts only for this call.
    push(cpu, static_cast<const U8*>(bytes), &FPU::FBLD);
}

// Stores of ST(0), with and without a pop.
#define ZEMBREL_FPU_STORE(name, store)                                                          \
    void common_##name(CPU* cpu, U32 address) {                                                 \
        cpu->fpu.store(cpu, address);                                                           \
    }                                                                                           \
    void common_##name##_Pop(CPU* cpu, U32 address) {                                           \
        cpu->fpu.store(cpu, address);                                                           \
        cpu->fpu.FPOP();                                                                        \
    }

// The store comes before the pop because it takes its value from ST(0), which FPOP would tag empty
// and move away from. A write that faults also never reaches the pop, so the value stays on the
// stack.
ZEMBREL_FPU_STORE(FST_SINGLE_REAL, FST_F32)
ZEMBREL_FPU_STORE(FST_DOUBLE_REAL, FST_F64)
ZEMBREL_FPU_STORE(FIST_WORD_INTEGER, FST_I16)
ZEMBREL_FPU_STORE(FIST_DWORD_INTEGER, FST_I32)

// Stores that always pop.
#define ZEMBREL_FPU_STORE_AND_POP(name, store)                                                  \
    void common_##name(CPU* cpu, U32 address) {                                                 \
        cpu->fpu.store(cpu, address);                                                           \
        cpu->fpu.FPOP();                                                                        \
    }

ZEMBREL_FPU_STORE_AND_POP(FSTP_EXTENDED_REAL, FST_F80)
ZEMBREL_FPU_STORE_AND_POP(FISTP_QWORD_INTEGER, FST_I64)
ZEMBREL_FPU_STORE_AND_POP(FBSTP_PACKED_BCD, FBST)
ZEMBREL_FPU_STORE_AND_POP(FISTTP16, FSTT_I16)
ZEMBREL_FPU_STORE_AND_POP(FISTTP32, FSTT_I32)
ZEMBREL_FPU_STORE_AND_POP(FISTTP64, FSTT_I64)

void common_FLDCW(CPU* cpu, U32 address) {
    cpu->fpu.FLDCW(cpu, address);
}

void common_FNSTCW(CPU* cpu, U32 address) {
    // The control word can be written straight from its field, unlike the status word, whose TOP
    // bits are kept separately.
    cpu->memory->writew(address, static_cast<U16>(cpu->fpu.cw));
}

void common_FLDENV(CPU* cpu, U32 address) {
    cpu->fpu.FLDENV(cpu, address);
}

void common_FNSTENV(CPU* cpu, U32 address) {
    cpu->fpu.FSTENV(cpu, address);
}

void common_FRSTOR(CPU* cpu, U32 address) {
    cpu->fpu.FRSTOR(cpu, address);
}

void common_FNSAVE(CPU* cpu, U32 address) {
    cpu->fpu.FSAVE(cpu, address);
}

void common_FNSTSW(CPU* cpu, U32 address) {
    // SW() must be used instead of the sw field, because pushes and pops change only top. SW()
    // merges it into bits 11-13, so a top of 7 appears as 0x3800.
    cpu->memory->writew(address, static_cast<U16>(cpu->fpu.SW()));
}

void common_fxsave(CPU* cpu, U32 address) {
    fpu_image::fxsave(cpu, address);
}

void common_fxrstor(CPU* cpu, U32 address) {
    fpu_image::fxrstor(cpu, address);
}

void common_xsave(CPU*, U32) {
    kpanic("xsave not implemented");
}

void common_xrstor(CPU*, U32) {
    kpanic("xrstore not implemented");
}

// Register compares, with and without a pop. FUCOM and FUCOMI behave as FCOM and FCOMI: no
// comparison records an exception.
#define ZEMBREL_FPU_REGISTER_COMPARE(name, compare)                                             \
    void common_##name(CPU* cpu, U32 reg) {                                                     \
        cpu->fpu.compare(cpu, cpu->fpu.STV(0), cpu->fpu.STV(reg));                              \
    }                                                                                           \
    void common_##name##_Pop(CPU* cpu, U32 reg) {                                               \
        common_##name(cpu, reg);                                                                \
        cpu->fpu.FPOP();                                                                        \
    }

// The macro's second argument replaces the word compare, so the call goes to FCOM, FUCOM or FCOMI
// and not to FPU::compare. ST(0) is the left operand: with ST(0) = 1 and ST(2) = 3, FCOM with reg
// 2 sets C0 and clears C2 and C3.
ZEMBREL_FPU_REGISTER_COMPARE(FCOM_STi, FCOM)
ZEMBREL_FPU_REGISTER_COMPARE(FUCOM_STi, FUCOM)
ZEMBREL_FPU_REGISTER_COMPARE(FCOMI_ST0_STj, FCOMI)
ZEMBREL_FPU_REGISTER_COMPARE(FUCOMI_ST0_STj, FCOMI)

void common_FCOMPP(CPU* cpu) {
    // The comparison finishes before either pop. The first pop makes the old ST(1) the top and the
    // second removes it, so a top of 6 goes to 7 and then to 0.
    common_FCOM_STi_Pop(cpu, 1);
    cpu->fpu.FPOP();
}

void common_FUCOMPP(CPU* cpu) {
    common_FUCOM_STi_Pop(cpu, 1);
    cpu->fpu.FPOP();
}

void common_FTST(CPU* cpu) {
    // FTST writes a zero into the operand slot, so no operand loaded there earlier survives it.
    // The memory forms therefore load the slot and use it within one function.
    cpu->fpu.FTST(cpu);
}

// FLD ST(i) takes the source before the push, so FLD ST(0) duplicates the top.
void common_FLD_STi(CPU* cpu, U32 reg) {
    // This is a physical index, which the push does not shift. With top at 3 and reg 2 it is 5,
    // while STV(2) after the push would give 4.
    U32 source = cpu->fpu.STV(reg);
    cpu->fpu.PREP_PUSH();
    // FST copies the tag along with the value, replacing the valid tag set by PREP_PUSH. Loading
    // an empty ST(1) thus records a stack fault and leaves the new top empty.
    cpu->fpu.FST(source, cpu->fpu.STV(0));
}

void common_FST_STi(CPU* cpu, U32 reg) {
    cpu->fpu.FST(cpu->fpu.STV(0), cpu->fpu.STV(reg));
}

void common_FST_STi_Pop(CPU* cpu, U32 reg) {
    // With reg 0 the register is copied onto itself and then popped, which just discards the top.
    // With reg 1 the value replaces ST(1) and is the top again after the pop.
    common_FST_STi(cpu, reg);
    cpu->fpu.FPOP();
}

// Conditional moves: ST(0) = ST(i) when the condition on the integer flags holds.
#define ZEMBREL_FPU_FCMOV(suffix, condition)                                                    \
    void common_FCMOV_ST0_STj_##suffix(CPU* cpu, U32 reg) {                                     \
        if (condition)                                                                          \
            cpu->fpu.FST(cpu->fpu.STV(reg), cpu->fpu.STV(0));                                   \
    }

// When the condition fails, nothing is touched, not even for an empty source. When it holds, FST
// copies value and tag and records a stack fault if the source is empty.
ZEMBREL_FPU_FCMOV(CF, cpu->getCF())
ZEMBREL_FPU_FCMOV(ZF, cpu->getZF())
ZEMBREL_FPU_FCMOV(CF_OR_ZF, cpu->getCF() || cpu->getZF())
ZEMBREL_FPU_FCMOV(PF, cpu->getPF())
ZEMBREL_FPU_FCMOV(NCF, !cpu->getCF())
ZEMBREL_FPU_FCMOV(NZF, !cpu->getZF())
ZEMBREL_FPU_FCMOV(NCF_AND_NZF, !cpu->getCF() && !cpu->getZF())
ZEMBREL_FPU_FCMOV(NPF, !cpu->getPF())

void common_FXCH_STi(CPU* cpu, U32 reg) {
    // Tags move with the values and are not checked, so exchanging with an empty register makes
    // ST(0) empty and records no fault.
    cpu->fpu.FXCH(cpu->fpu.STV(0), cpu->fpu.STV(reg));
}

void common_FFREE_STi(CPU* cpu, U32 reg) {
    // Only the tag changes: the value stays in the register and top does not move.
    cpu->fpu.FFREE_STi(cpu->fpu.STV(reg));
}

void common_FFREEP_STi(CPU* cpu, U32 reg) {
    // ST(i) must be resolved before the pop. With top at 2 and reg 1 this frees register 3, while
    // after the pop the same number would mean register 4.
    cpu->fpu.FFREE_STi(cpu->fpu.STV(reg));
    cpu->fpu.FPOP();
}

void common_FNSTSW_AX(CPU* cpu) {
    // Only the low 16 bits are replaced: 0x12345678 with a status word of 0x3800 becomes
    // 0x12343800.
    cpu->reg[0] = (cpu->reg[0] & 0xFFFF0000) | (cpu->fpu.SW() & 0xFFFF);
}

void common_FNOP(CPU*) {}

void common_FPREM_nearest(CPU* cpu) {
    cpu->fpu.FPREM1();
}

void common_FPREM(CPU* cpu) {
    // Chopping the quotient gives the remainder the sign of the dividend, while FPREM1 takes the
    // nearest quotient. For 5 and 3 the quotients are 1 and 2, so the remainders are 2 and -1.
    cpu->fpu.FPREM(softfloat_round_minMag);
}

// The forms that call the unit's operation of the same name and nothing else.
#define ZEMBREL_FPU_SAME_NAME(name)                                                             \
    void common_##name(CPU* cpu) {                                                              \
        cpu->fpu.name();                                                                        \
    }

// Each name must be an FPU method callable without arguments. FDECSTP and FINCSTP move top and
// leave the tags alone, so they do not replace a push or a pop. The constant loads push for
// themselves, so no PREP_PUSH belongs here.
ZEMBREL_FPU_SAME_NAME(FDECSTP)
ZEMBREL_FPU_SAME_NAME(FINCSTP)
ZEMBREL_FPU_SAME_NAME(FCHS)
ZEMBREL_FPU_SAME_NAME(FABS)
ZEMBREL_FPU_SAME_NAME(FLD1)
ZEMBREL_FPU_SAME_NAME(FLDL2T)
ZEMBREL_FPU_SAME_NAME(FLDL2E)
ZEMBREL_FPU_SAME_NAME(FLDPI)
ZEMBREL_FPU_SAME_NAME(FLDLG2)
ZEMBREL_FPU_SAME_NAME(FLDLN2)
ZEMBREL_FPU_SAME_NAME(FLDZ)
ZEMBREL_FPU_SAME_NAME(FXAM)
ZEMBREL_FPU_SAME_NAME(FRNDINT)
ZEMBREL_FPU_SAME_NAME(FSCALE)
ZEMBREL_FPU_SAME_NAME(FXTRACT)
ZEMBREL_FPU_SAME_NAME(FSQRT)
ZEMBREL_FPU_SAME_NAME(F2XM1)
ZEMBREL_FPU_SAME_NAME(FYL2X)
ZEMBREL_FPU_SAME_NAME(FYL2XP1)
ZEMBREL_FPU_SAME_NAME(FPTAN)
ZEMBREL_FPU_SAME_NAME(FPATAN)
ZEMBREL_FPU_SAME_NAME(FSIN)
ZEMBREL_FPU_SAME_NAME(FCOS)
ZEMBREL_FPU_SAME_NAME(FSINCOS)

void common_FNCLEX(CPU* cpu) {
    // FCLEX clears the exception flags, the stack fault, the summary and the busy bit, but keeps
    // the condition codes, so an earlier comparison can still be read.
    cpu->fpu.FCLEX();
}

void common_FNINIT(CPU* cpu) {
    // FINIT tags every register empty but keeps the values, and the control word 0x037F masks all
    // six exceptions and selects 64-bit precision with rounding to nearest.
    cpu->fpu.FINIT();
}
