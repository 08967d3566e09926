/*
 * Works out single CPU flags on demand instead of after each instruction. An operation leaves its
 * operands, result and sometimes the earlier carry in CPU (dst, src, result, oldCF) together with
 * an index into the lazyFlags table, and the object at that index derives a flag from them when
 * asked. The classes are layered: a width template supplies SF, ZF and PF from the result, and
 * each operation adds its own CF, OF and AF. The getters change nothing, so the saved values must
 * stay intact until the flags are no longer needed or have been filled in.
 */
#include "emulation/cpu/common/lazyflags.h"

#include "emulation/cpu/common/cpu.h"

namespace {

// PF is set for an even number of ones in the low byte, and higher bits are ignored: 0x03 has two
// and gives PF, 0x07 has three and gives 0.
constexpr U8 parityOf(unsigned b) {
    unsigned bits = 0;
    for (unsigned i = 0; i < 8; i++) {
        bits += (b >> i) & 1;
    }
    return (bits & 1) ? 0 : PF;
}

constexpr auto makeParityTable() {
    struct Table {
        U8 v[256];
    } t{};
    for (unsigned b = 0; b < 256; b++) {
        t.v[b] = parityOf(b);
    }
    return t;
}

constexpr auto parityTable = makeParityTable();

}  // namespace

// The macros unroll the compile-time table into a plain array of 256 entries, P64(0) covering 0 to
// 63 and so on. Their parameter is used without parentheses, which works because it only takes
// part in additions.
const U8 parity_lookup[256] = {
#define P4(b) parityTable.v[b], parityTable.v[b + 1], parityTable.v[b + 2], parityTable.v[b + 3]
#define P16(b) P4(b), P4(b + 4), P4(b + 8), P4(b + 12)
#define P64(b) P16(b), P16(b + 16), P16(b + 32), P16(b + 48)
    P64(0), P64(64), P64(128), P64(192)
#undef P64
#undef P16
#undef P4
};

namespace {

// Width helpers: T is U8, U16 or U32, the operation's width.
template <typename T>
constexpr U32 topBit(U32 x) {
    return (x >> (sizeof(T) * 8 - 1)) & 1;
}

template <typename T>
constexpr U32 signBitValue() {
    return U32{1} << (sizeof(T) * 8 - 1);
}

// Bit positions in the shift rules are taken modulo 32, like the host's 32-bit shifts.
constexpr U32 bitAt(U32 value, U32 position) {
    return (value >> (position & 31)) & 1;
}

// Used when CPU::flags itself is current, as after a multiply. Apart from CF, which is masked in
// place, each flag is shifted down to give 0 or 1.
class LazyFlagsNone final : public LazyFlags {
public:
    U32 getCF(const CPU* cpu) const override { return cpu->flags & CF; }
    U32 getSF(const CPU* cpu) const override { return (cpu->flags >> 7) & 1; }
    U32 getZF(const CPU* cpu) const override { return (cpu->flags >> 6) & 1; }
    U32 getOF(const CPU* cpu) const override { return (cpu->flags >> 11) & 1; }
    U32 getAF(const CPU* cpu) const override { return (cpu->flags >> 4) & 1; }
    U32 getPF(const CPU* cpu) const override { return (cpu->flags >> 2) & 1; }
};

// CF and OF from EFLAGS, the rest from the operation before the CF/OF instruction.
class LazyFlagsCFOF final : public LazyFlags {
public:
    U32 getCF(const CPU* cpu) const override { return cpu->flags & CF; }
    U32 getOF(const CPU* cpu) const override { return (cpu->flags >> 11) & 1; }
    U32 getSF(const CPU* cpu) const override { return saved(cpu)->getSF(cpu); }
    U32 getZF(const CPU* cpu) const override { return saved(cpu)->getZF(cpu); }
    U32 getAF(const CPU* cpu) const override { return saved(cpu)->getAF(cpu); }
    U32 getPF(const CPU* cpu) const override { return saved(cpu)->getPF(cpu); }

private:
    // The saved index must name an ordinary operation: the CF/OF entry itself would make these
    // getters call each other without end, and the table's last entry is null.
    static const LazyFlags* saved(const CPU* cpu) { return lazyFlags[cpu->lazyFlagsSavedIndex]; }
};

// The protected destructor keeps this layer a base: outside code can neither create such an object
// on its own nor destroy one through this type.
class LazyFlagsDefault : public LazyFlags {
protected:
    ~LazyFlagsDefault() = default;
};

// SF, ZF and PF follow the result for every operation of one width.
template <typename T>
class LazyFlagsDefaultW : public LazyFlagsDefault {
public:
    // Bits of result above the width are ignored, so a U8 result of 0x100 counts as zero. PF looks
    // at the low byte at every width.
    U32 getSF(const CPU* cpu) const override { return topBit<T>(cpu->result); }
    U32 getZF(const CPU* cpu) const override { return static_cast<T>(cpu->result) == 0; }
    U32 getPF(const CPU* cpu) const override { return parity_lookup[cpu->result & 0xFF] != 0; }

protected:
    ~LazyFlagsDefaultW() = default;
};

template <typename T>
class LazyFlagsAddW : public LazyFlagsDefaultW<T> {
public:
    U32 getCF(const CPU* cpu) const override {
        // A wrapped sum is smaller than the operand it started from: 200 + 100 leaves 44 in U8,
        // and 44 < 200 gives a carry.
        return static_cast<T>(cpu->result) < static_cast<T>(cpu->dst);
    }
    U32 getOF(const CPU* cpu) const override {
        // Overflow needs operands of equal sign and a result of the other: 0x7F + 0x01 = 0x80 sets
        // it.
        return topBit<T>((cpu->result ^ cpu->src) & ~(cpu->dst ^ cpu->src));
    }
    U32 getAF(const CPU* cpu) const override {
        // The XOR of operands and result leaves the carry that entered each bit, so bit 4 is the
        // carry out of the low nibble: 0x0F ^ 0x01 ^ 0x10 = 0x1E, AF = 1.
        return ((cpu->dst ^ cpu->src ^ cpu->result) >> 4) & 1;
    }
};

// With a carry in, a full wrap can land on dst again: 5 + 255 + 1 leaves 5 in U8. The comparison
// used for ADD would miss that, so equality counts as a carry when oldCF is set. OF and AF are
// inherited, as their formulas hold with a carry in.
template <typename T>
class LazyFlagsAdcW final : public LazyFlagsAddW<T> {
public:
    U32 getCF(const CPU* cpu) const override {
        T result = static_cast<T>(cpu->result);
        T dst = static_cast<T>(cpu->dst);
        return result < dst || (cpu->oldCF && result == dst);
    }
};

// Serves both SUB and CMP, so compare-and-exchange ends up here too. A borrow is dst < src, and 5
// - 7 sets CF. OF needs operands of different sign and a result whose sign left that of dst: 0x80
// - 0x01 = 0x7F.
template <typename T>
class LazyFlagsSubW : public LazyFlagsDefaultW<T> {
public:
    U32 getCF(const CPU* cpu) const override {
        return static_cast<T>(cpu->dst) < static_cast<T>(cpu->src);
    }
    U32 getOF(const CPU* cpu) const override {
        return topBit<T>((cpu->dst ^ cpu->src) & (cpu->dst ^ cpu->result));
    }
    U32 getAF(const CPU* cpu) const override {
        return ((cpu->dst ^ cpu->src ^ cpu->result) >> 4) & 1;
    }
};

template <typename T>
class LazyFlagsSbbW final : public LazyFlagsSubW<T> {
public:
    U32 getCF(const CPU* cpu) const override {
        // A borrow normally makes the result larger than dst. The exception is src all ones with a
        // borrow in: 5 - 255 - 1 leaves 5 in U8, so that case is tested separately.
        return static_cast<T>(cpu->dst) < static_cast<T>(cpu->result) ||
               (cpu->oldCF && static_cast<T>(cpu->src) == static_cast<T>(~T{0}));
    }
};

// OR, AND, XOR and TEST.
template <typename T>
class LazyFlagsZeroW final : public LazyFlagsDefaultW<T> {
public:
    // These three are constant, so the logical operations need only a valid result; dst and src
    // are not read.
    U32 getCF(const CPU*) const override { return 0; }
    U32 getOF(const CPU*) const override { return 0; }
    U32 getAF(const CPU*) const override { return 0; }
};

template <typename T>
class LazyFlagsIncW final : public LazyFlagsDefaultW<T> {
public:
    // INC leaves CF alone, so the carry from before it must have been saved in oldCF.
    U32 getCF(const CPU* cpu) const override { return cpu->oldCF != 0; }
    U32 getOF(const CPU* cpu) const override {
        // Only 0x7F + 1 produces 0x80 in U8, so the result alone proves overflow; likewise a low
        // nibble of 0 proves a carry out of it.
        return static_cast<T>(cpu->result) == signBitValue<T>();
    }
    U32 getAF(const CPU* cpu) const override { return (cpu->result & 0xF) == 0; }
};

template <typename T>
class LazyFlagsDecW final : public LazyFlagsDefaultW<T> {
public:
    U32 getCF(const CPU* cpu) const override { return cpu->oldCF != 0; }
    U32 getOF(const CPU* cpu) const override {
        // The mirror of INC: 0x7F can only come from 0x80 - 1, and a low nibble of 0xF means it
        // borrowed, as in 0x10 - 1 = 0x0F.
        return static_cast<T>(cpu->result) == signBitValue<T>() - 1;
    }
    U32 getAF(const CPU* cpu) const override { return (cpu->result & 0xF) == 0xF; }
};

// Here src must hold the operand before negation, treated as 0 - src. Any nonzero operand borrows,
// and 0x80 in U8 overflows because it negates to itself.
template <typename T>
class LazyFlagsNegW final : public LazyFlagsDefaultW<T> {
public:
    U32 getCF(const CPU* cpu) const override { return static_cast<T>(cpu->src) != 0; }
    U32 getOF(const CPU* cpu) const override {
        return static_cast<T>(cpu->src) == signBitValue<T>();
    }
    U32 getAF(const CPU* cpu) const override { return (cpu->src & 0xF) != 0; }
};

// The single-operand shifts set AF whenever they shift at all.
template <typename T>
class LazyFlagsShiftW : public LazyFlagsDefaultW<T> {
public:
    U32 getAF(const CPU* cpu) const override { return (cpu->src & 0x1F) != 0; }

protected:
    ~LazyFlagsShiftW() = default;
};

template <typename T>
class LazyFlagsShlW final : public LazyFlagsShiftW<T> {
public:
    // CF is the last bit pushed out. At 32 bits a count of 4 reads bit 28 directly; narrower
    // values are shifted by count - 1 and their top bit read, so U8 0x40 shifted by 2 becomes 0x80
    // first and gives 1.
    U32 getCF(const CPU* cpu) const override {
        constexpr U32 width = sizeof(T) * 8;
        if constexpr (width == 32) {
            return bitAt(cpu->dst, 32 - cpu->src);
        } else {
            U32 shifted = static_cast<T>(cpu->dst) << ((cpu->src - 1) & 31);
            return bitAt(shifted, width - 1);
        }
    }
    // OF tells that the top bit changed: 0x40 shifted by 1 gives 0x80 and sets it.
    U32 getOF(const CPU* cpu) const override { return topBit<T>(cpu->result ^ cpu->dst); }
};

template <typename T>
class LazyFlagsShrW final : public LazyFlagsShiftW<T> {
public:
    U32 getCF(const CPU* cpu) const override {
        // The last bit out is bit count - 1: 0x05 shifted by 3 reads bit 2 and gives 1. The cast
        // removes stray bits above the width, which larger counts would otherwise reach.
        return bitAt(static_cast<T>(cpu->dst), cpu->src - 1);
    }
    U32 getOF(const CPU* cpu) const override {
        // For a count of 1 the top bit becomes 0, so OF equals the old one; other counts report 0.
        return (cpu->src & 0x1F) == 1 ? topBit<T>(cpu->dst) : 0;
    }
};

template <typename T>
class LazyFlagsSarW final : public LazyFlagsShiftW<T> {
public:
    U32 getCF(const CPU* cpu) const override {
        using Signed = std::make_signed_t<T>;
        // Sign extension to 32 bits lets counts beyond the width keep finding copies of the sign:
        // U8 0x80 with a count of 12 still gives CF = 1.
        S32 extended = static_cast<Signed>(static_cast<T>(cpu->dst));
        return bitAt(static_cast<U32>(extended >> ((cpu->src - 1) & 31)), 0);
    }
    // An arithmetic right shift preserves the sign, so it cannot overflow.
    U32 getOF(const CPU*) const override { return 0; }
};

// SHLD and SHRD leave AF clear.
template <typename T>
class LazyFlagsDshlW final : public LazyFlagsDefaultW<T> {
public:
    U32 getCF(const CPU* cpu) const override {
        constexpr U32 width = sizeof(T) * 8;
        // The bits leaving at the top come from dst alone: a U16 count of 4 reads bit 12. The
        // source matters only through the result.
        return bitAt(static_cast<T>(cpu->dst), width - cpu->src);
    }
    U32 getOF(const CPU* cpu) const override { return topBit<T>(cpu->result ^ cpu->dst); }
    U32 getAF(const CPU*) const override { return 0; }
};

// The word form keeps the source in the upper half of dst, so CF reads all 32 bits.
template <typename T>
class LazyFlagsDshrW final : public LazyFlagsDefaultW<T> {
public:
    // Unlike SHR, dst is not cut to T: in the word form a count of 20 reads bit 19, which is bit 3
    // of the source.
    U32 getCF(const CPU* cpu) const override { return bitAt(cpu->dst, cpu->src - 1); }
    U32 getOF(const CPU* cpu) const override { return topBit<T>(cpu->result ^ cpu->dst); }
    U32 getAF(const CPU*) const override { return 0; }
};

}  // namespace


// The classes here add no fields, so one constant object per rule and width is enough, and several
// table entries may share it.
const LazyFlagsNone flagsNone;
const LazyFlagsCFOF flagsCFOF;
const LazyFlagsAddW<U8> flagsAdd8;
const LazyFlagsAddW<U16> flagsAdd16;
const LazyFlagsAddW<U32> flagsAdd32;
const LazyFlagsZeroW<U8> flags0_8;
const LazyFlagsZeroW<U16> flags0_16;
const LazyFlagsZeroW<U32> flags0_r32;
const LazyFlagsAdcW<U8> flagsAdc8;
const LazyFlagsAdcW<U16> flagsAdc16;
const LazyFlagsAdcW<U32> flagsAdc32;
const LazyFlagsSubW<U8> flagsSub8;
const LazyFlagsSubW<U16> flagsSub16;
const LazyFlagsSubW<U32> flagsSub32;
const LazyFlagsSbbW<U8> flagsSbb8;
const LazyFlagsSbbW<U16> flagsSbb16;
const LazyFlagsSbbW<U32> flagsSbb32;
const LazyFlagsIncW<U8> flagsInc8;
const LazyFlagsIncW<U16> flagsInc16;
const LazyFlagsIncW<U32> flagsInc32;
const LazyFlagsDecW<U8> flagsDec8;
const LazyFlagsDecW<U16> flagsDec16;
const LazyFlagsDecW<U32> flagsDec32;
const LazyFlagsNegW<U8> flagsNeg8;
const LazyFlagsNegW<U16> flagsNeg16;
const LazyFlagsNegW<U32> flagsNeg32;
const LazyFlagsShlW<U8> flagsShl8;
const LazyFlagsShlW<U16> flagsShl16;
const LazyFlagsShlW<U32> flagsShl32;
const LazyFlagsShrW<U8> flagsShr8;
const LazyFlagsShrW<U16> flagsShr16;
const LazyFlagsShrW<U32> flagsShr32;
const LazyFlagsSarW<U8> flagsSar8;
const LazyFlagsSarW<U16> flagsSar16;
const LazyFlagsSarW<U32> flagsSar32;
const LazyFlagsDshlW<U16> flagsDshl16;
const LazyFlagsDshlW<U32> flagsDshl32;
const LazyFlagsDshrW<U16> flagsDshr16;
const LazyFlagsDshrW<U32> flagsDshr32;

// The order is the contract with the lazy index constants. IntegerOperand::lazy adds 0, 1 or 2 to
// an operation's 8-bit index, so the 8, 16 and 32-bit entries must stay adjacent and in that
// order; the double shifts have no 8-bit entry. A new operation needs its constant and its entry
// at the same position.
const LazyFlags* const lazyFlags[lazyFlagsOpCount + 1] = {
    &flagsNone,
    &flagsAdd8, &flagsAdd16, &flagsAdd32,
    &flags0_8, &flags0_16, &flags0_r32,        // OR
    &flagsAdc8, &flagsAdc16, &flagsAdc32,
    &flagsSbb8, &flagsSbb16, &flagsSbb32,
    &flags0_8, &flags0_16, &flags0_r32,        // AND
    &flagsSub8, &flagsSub16, &flagsSub32,
    &flags0_8, &flags0_16, &flags0_r32,        // XOR
    &flagsInc8, &flagsInc16, &flagsInc32,
    &flagsDec8, &flagsDec16, &flagsDec32,
    &flagsShl8, &flagsShl16, &flagsShl32,
    &flagsShr8, &flagsShr16, &flagsShr32,
    &flagsSar8, &flagsSar16, &flagsSar32,
    &flagsSub8, &flagsSub16, &flagsSub32,      // CMP
    &flags0_8, &flags0_16, &flags0_r32,        // TEST
    &flagsDshl16, &flagsDshl32,
    &flagsDshr16, &flagsDshr32,
    &flagsNeg8, &flagsNeg16, &flagsNeg32,
    &flagsCFOF,
    nullptr,
};
