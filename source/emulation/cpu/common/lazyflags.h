#ifndef ZEMBREL_CPU_LAZYFLAGS_H
#define ZEMBREL_CPU_LAZYFLAGS_H

#include "util/types.h"

class CPU;

// Index of the evaluator that gives the arithmetic flags; stored in CPU::lazyFlagsIndex.
// Several operations share one evaluator where their flags follow the same rule.
enum LazyFlagsOp : U8 {
    lazyNone = 0,
    lazyAdd8, lazyAdd16, lazyAdd32,
    lazyOr8, lazyOr16, lazyOr32,
    lazyAdc8, lazyAdc16, lazyAdc32,
    lazySbb8, lazySbb16, lazySbb32,
    lazyAnd8, lazyAnd16, lazyAnd32,
    lazySub8, lazySub16, lazySub32,
    lazyXor8, lazyXor16, lazyXor32,
    lazyInc8, lazyInc16, lazyInc32,
    lazyDec8, lazyDec16, lazyDec32,
    lazyShl8, lazyShl16, lazyShl32,
    lazyShr8, lazyShr16, lazyShr32,
    lazySar8, lazySar16, lazySar32,
    lazyCmp8, lazyCmp16, lazyCmp32,
    lazyTest8, lazyTest16, lazyTest32,
    lazyDshl16, lazyDshl32,
    lazyDshr16, lazyDshr32,
    lazyNeg8, lazyNeg16, lazyNeg32,
    lazyCFOF,
    lazyFlagsOpCount
};
static_assert(lazyCFOF == 50);

// EFLAGS bits the evaluators produce.
enum : U32 {
    CF = 0x0001,
    PF = 0x0004,
    AF = 0x0010,
    ZF = 0x0040,
    SF = 0x0080,
    OF = 0x0800,
    ARITHMETIC_FLAGS = CF | PF | AF | ZF | SF | OF,
};

// One stateless evaluator per flag rule. Each getter answers 0 for a clear flag and 1 for a set
// one; they read the CPU and never write it.
class LazyFlags {
public:
    virtual U32 getCF(const CPU* cpu) const = 0;
    virtual U32 getSF(const CPU* cpu) const = 0;
    virtual U32 getZF(const CPU* cpu) const = 0;
    virtual U32 getOF(const CPU* cpu) const = 0;
    virtual U32 getAF(const CPU* cpu) const = 0;
    virtual U32 getPF(const CPU* cpu) const = 0;
    // Which of the lazy operands a flag mask depends on. Nothing calls these yet; they answer
    // conservatively so that a future user never drops an operand it needs.
    virtual bool usesResult(U32 flags) const { return true; }
    virtual bool usesSrc(U32 flags) const { return true; }
    virtual bool usesDst(U32 flags) const { return true; }
    virtual bool usesOldCF(U32 flags) const { return true; }

protected:
    ~LazyFlags() = default;
};

// Indexed by LazyFlagsOp; one trailing null entry.
extern const LazyFlags* const lazyFlags[lazyFlagsOpCount + 1];

// Entry b is PF (4) when b has an even number of set bits, else 0.
extern const U8 parity_lookup[256];

#endif
