// MOV in its integer forms, MOVZX, MOVSX, LEA, XLAT, CWD, CDQ, the flag-byte moves and the
// stack instructions. None of them computes flags.

#include "emulation/cpu/normal/normal_move.h"

namespace {

// Segment registers the guest may name: reading ES to GS; writing any but CS. Other encodings
// are undefined instructions.
inline bool readableSegment(U32 index) {
    // One comparison is enough because the index is unsigned and GS has the highest number. In the
    // x86 numbering ES to GS are 0 to 5, so encodings 6 and 7 fail here.
    return index <= GS;
}

inline bool writableSegment(U32 index) {
    return index <= GS && index != CS;
}

// Both branches are compiled for either T, since this is an ordinary if; the cast keeps the U16
// branch valid when T is U32. Any T that is not two bytes wide is pushed as a dword.
template <typename T>
inline void push(CPU* cpu, DecodedOp* op, T value) {
    if (sizeof(T) == 2) {
        stackPush<U16>(cpu, op, static_cast<U16>(value));
    } else {
        stackPush<U32>(cpu, op, value);
    }
}

template <typename T>
inline T pop(CPU* cpu, DecodedOp* op) {
    if (sizeof(T) == 2) {
        return static_cast<T>(stackPop<U16>(cpu, op));
    }
    return static_cast<T>(stackPop<U32>(cpu, op));
}

// Moves only the part of ESP that the stack's size covers. On a 16-bit stack with stackMask
// 0xFFFF, raising 0x1234FFFE by 2 gives 0x12340000: the low word wraps and the high word stays.
inline void raiseStack(CPU* cpu, U32 bytes) {
    cpu->reg[4] = (cpu->reg[4] & cpu->stackNotMask) | ((cpu->reg[4] + bytes) & cpu->stackMask);
}

// POP to memory addresses its operand with ESP already raised by the operand size.
U32 normal_eaaAfterPop(CPU* cpu, DecodedOp* op, U32 size) {
    // Register 4 is ESP. When neither register number is 4, raising the stack cannot change the
    // address, so the adjustment is skipped.
    if (op->rm != 4 && op->sibIndex != 4) {
        return eaa(cpu, op);
    }
    // ESP is raised just for the address calculation and then put back. With ESP at 0x1000, a
    // dword POP to [ESP] gets offset 0x1004, yet ESP is 0x1000 again on return, so a fault in the
    // caller's write finds it unmoved. The caller raises it for good afterwards.
    U32 esp = cpu->reg[4];
    raiseStack(cpu, size);
    U32 address = eaa(cpu, op);
    cpu->reg[4] = esp;
    return address;
}

// PUSHA and POPA: one access per register; the saved ESP slot is written but never restored.
template <typename T>
void pushAll(CPU* cpu, DecodedOp* op) {
    // Saved before the first push, because each push moves ESP. With ESP at 0x1000, the 32-bit
    // form has already lowered it to 0xFF0 when register 4's turn comes, but the slot must hold
    // 0x1000.
    U32 esp = cpu->reg[4];
    for (U32 r = 0; r < 8; r++) {
        push<T>(cpu, op, static_cast<T>(r == 4 ? esp : cpu->reg[r]));
    }
}

template <typename T>
void popAll(CPU* cpu, DecodedOp* op) {
    // The test runs before the decrement, so the body sees 7 down to 0 and the unsigned counter
    // ends the loop without a wrapped index. This is the reverse of the order in pushAll.
    for (U32 r = 8; r-- > 0;) {
        T value = pop<T>(cpu, op);
        // The slot is still popped, to step over it. Storing its value in ESP would send the
        // remaining pops to the wrong place.
        if (r != 4) {
            Operand<T>::setReg(cpu, r, value);
        }
    }
}

}  // namespace

using namespace normal_move;


// The memory handlers here use Ea::General, which takes any address form; normalMoveForms lists
// the specialised versions for some of them. The forced tail calls keep the forwarding from adding
// a host stack frame. The last template argument of moveToMemory chooses op->imm (true) or the
// source register (false).
#define NORMAL_MOV_WIDTH(T, bits)                                                  \
    NORMAL_FAST_HANDLER(movr##bits##r##bits) {                                     \
        Operand<T>::setReg(cpu, op->reg, Operand<T>::reg(cpu, op->rm));            \
        NORMAL_NEXT();                                                             \
    }                                                                              \
    NORMAL_FAST_HANDLER(move##bits##r##bits) {                                     \
        [[clang::musttail]] return moveToMemory<Ea::General, T, false>(cpu, op);   \
    }                                                                              \
    NORMAL_FAST_HANDLER(movr##bits##e##bits) {                                     \
        [[clang::musttail]] return moveFromMemory<Ea::General, T, T, T>(cpu, op);  \
    }                                                                              \
    NORMAL_FAST_HANDLER(movr##bits) {                                              \
        Operand<T>::setReg(cpu, op->reg, static_cast<T>(op->imm));                 \
        NORMAL_NEXT();                                                             \
    }                                                                              \
    NORMAL_FAST_HANDLER(move##bits) {                                              \
        [[clang::musttail]] return moveToMemory<Ea::General, T, true>(cpu, op);    \
    }
NORMAL_MOV_WIDTH(U8, 8)
NORMAL_MOV_WIDTH(U16, 16)
NORMAL_MOV_WIDTH(U32, 32)
#undef NORMAL_MOV_WIDTH

NORMAL_HANDLER(movr16s16) {
    // In the register forms the segment number is in op->rm; in the memory forms it is in op->reg.
    // The check comes before anything is written, so an undefined encoding changes no register.
    if (!readableSegment(op->rm)) {
        normal_invalid(cpu, op);
        return;
    }
    Operand<U16>::setReg(cpu, op->reg, static_cast<U16>(cpu->getSegValue(op->rm)));
    NORMAL_NEXT();
}

NORMAL_HANDLER(movr32s16) {
    if (!readableSegment(op->rm)) {
        normal_invalid(cpu, op);
        return;
    }
    // The 32-bit form clears the upper half of the register: selector 0x2B is stored as
    // 0x0000002B.
    cpu->reg[op->reg] = cpu->getSegValue(op->rm) & 0xFFFF;
    NORMAL_NEXT();
}

NORMAL_HANDLER(move16s16) {
    if (!readableSegment(op->reg)) {
        normal_invalid(cpu, op);
        return;
    }
    Operand<U16>::write(cpu, op, eaa(cpu, op), static_cast<U16>(cpu->getSegValue(op->reg)));
    NORMAL_NEXT();
}

NORMAL_HANDLER(movs16r16) {
    if (!writableSegment(op->rm)) {
        normal_invalid(cpu, op);
        return;
    }
    // Loading a segment can fail. On false the handler leaves the chain instead of going on to the
    // next op.
    if (!cpu->setSegment(op->rm, cpu->reg[op->reg] & 0xFFFF)) {
        NORMAL_LEAVE();
    }
    NORMAL_NEXT();
}

NORMAL_HANDLER(movs16e16) {
    if (!writableSegment(op->reg)) {
        normal_invalid(cpu, op);
        return;
    }
    if (!cpu->setSegment(op->reg, Operand<U16>::read(cpu, op, eaa(cpu, op)))) {
        NORMAL_LEAVE();
    }
    NORMAL_NEXT();
}

// The direct-offset forms are the only memory forms that check for a null selector.
#define NORMAL_MOV_OFFSET(load, store, T)                                          \
    NORMAL_HANDLER(load) {                                                         \
        if (!cpu->checkSegmentAccess(op->base)) {                                  \
            NORMAL_LEAVE();                                                        \
        }                                                                          \
        Operand<T>::setReg(cpu, 0, Operand<T>::read(cpu, op, cpu->seg[op->base].address + op->disp)); \
        NORMAL_NEXT();                                                             \
    }                                                                              \
    NORMAL_HANDLER(store) {                                                        \
        if (!cpu->checkSegmentAccess(op->base)) {                                  \
            NORMAL_LEAVE();                                                        \
        }                                                                          \
        Operand<T>::write(cpu, op, cpu->seg[op->base].address + op->disp, Operand<T>::reg(cpu, 0)); \
        NORMAL_NEXT();                                                             \
    }
// The accumulator is register 0 at each width: AL, AX or EAX. The address is the segment's base
// plus op->disp, with no register involved, and a failed segment check leaves before memory is
// touched.
NORMAL_MOV_OFFSET(movAlOb, movObAl, U8)
NORMAL_MOV_OFFSET(movAxOw, movOwAx, U16)
NORMAL_MOV_OFFSET(movEaxOd, movOdEax, U32)
#undef NORMAL_MOV_OFFSET

// MOVZX and MOVSX: destination type D, source type S, through the unsigned or signed source.
#define NORMAL_MOV_EXTEND(regName, memName, D, S, C)                                     \
    NORMAL_FAST_HANDLER(regName) {                                                            \
        Operand<D>::setReg(cpu, op->reg, static_cast<D>(static_cast<C>(Operand<S>::reg(cpu, op->rm)))); \
        NORMAL_NEXT();                                                                   \
    }                                                                                    \
    NORMAL_FAST_HANDLER(memName) {                                                       \
        [[clang::musttail]] return moveFromMemory<Ea::General, D, S, C>(cpu, op);         \
    }
NORMAL_MOV_EXTEND(movGwXzR8, movGwXzE8, U16, U8, U8)
NORMAL_MOV_EXTEND(movGwSxR8, movGwSxE8, U16, U8, S8)
NORMAL_MOV_EXTEND(movGdXzR8, movGdXzE8, U32, U8, U8)
NORMAL_MOV_EXTEND(movGdSxR8, movGdSxE8, U32, U8, S8)
NORMAL_MOV_EXTEND(movGdXzR16, movGdXzE16, U32, U16, U16)
NORMAL_MOV_EXTEND(movGdSxR16, movGdSxE16, U32, U16, S16)
#undef NORMAL_MOV_EXTEND

NORMAL_HANDLER(movRdCRx) {
    // readCrx gets the number of the destination register, whereas writeCrx below gets the source
    // register's value. Either may refuse, and then the op does not continue to the next.
    if (!cpu->readCrx(op->rm, op->reg)) {
        NORMAL_LEAVE();
    }
    NORMAL_NEXT();
}

NORMAL_HANDLER(movCRxRd) {
    if (!cpu->writeCrx(op->rm, cpu->reg[op->reg])) {
        NORMAL_LEAVE();
    }
    NORMAL_NEXT();
}

NORMAL_FAST_HANDLER(leaR16) {
    Operand<U16>::setReg(cpu, op->reg, static_cast<U16>(eaa(cpu, op)));
    NORMAL_NEXT();
}

NORMAL_FAST_HANDLER(leaR32) {
    [[clang::musttail]] return loadEffectiveAddress<Ea::General>(cpu, op);
}

// With 16-bit addressing the sum wraps inside 64K before the segment base is added: BX 0xFFFF and
// AL 2 give offset 1, not 0x10001. AL is both the index and the destination.
NORMAL_FAST_HANDLER(xlat) {
    U32 offset = (op->opFlags & OP_FLAG_ADDRESS16) ? ((cpu->reg[3] + *cpu->reg8[0]) & 0xFFFF)
                                                   : cpu->reg[3] + *cpu->reg8[0];
    *cpu->reg8[0] = Operand<U8>::read(cpu, op, cpu->seg[op->base].address + offset);
    NORMAL_NEXT();
}

// DX becomes sixteen copies of AX's top bit: AX 0x8001 gives 0xFFFF, AX 0x7FFF gives 0.
NORMAL_FAST_HANDLER(cwd) {
    Operand<U16>::setReg(cpu, 2, (cpu->reg[0] & 0x8000) ? 0xFFFF : 0);
    NORMAL_NEXT();
}

// The 32-bit counterpart, CDQ: EDX is filled from bit 31 of EAX.
NORMAL_FAST_HANDLER(cwq) {
    cpu->reg[2] = (cpu->reg[0] & 0x80000000) ? 0xFFFFFFFF : 0;
    NORMAL_NEXT();
}

NORMAL_FAST_HANDLER(sahf) {
    // Pending lazy flags have to be settled first. AH carries no OF, so OF must keep its value
    // from the earlier operation while the other five are replaced.
    cpu->fillFlags();
    cpu->setFlags(*cpu->reg8[4], SF | ZF | AF | PF | CF);
    NORMAL_NEXT();
}

NORMAL_FAST_HANDLER(lahf) {
    // cpu->flags may be stale until this call. Bit 1 always reads as one on x86, so ZF and CF
    // alone give 0x40 + 0x01 + 2 = 0x43.
    cpu->fillFlags();
    *cpu->reg8[4] = static_cast<U8>((cpu->flags & (SF | ZF | AF | PF | CF)) | 2);
    NORMAL_NEXT();
}

NORMAL_FAST_HANDLER(salc) {
    *cpu->reg8[0] = cpu->getCF() ? 0xFF : 0;
    NORMAL_NEXT();
}

// Stack.

NORMAL_FAST_HANDLER(pushEw_reg) {
    stackPush<U16>(cpu, op, static_cast<U16>(cpu->reg[op->reg]));
    NORMAL_NEXT();
}

// The full push that pushEd_reg falls back to when the direct path declines.
NORMAL_SLOW_TWIN(pushRegister) {
    stackPush<U32>(cpu, op, cpu->reg[op->reg]);
    NORMAL_NEXT();
}

NORMAL_FAST_HANDLER(pushEd_reg) {
    // On false the direct path must have changed nothing, because pushRegister then does the whole
    // push again from the start.
    if (!normalPushRegisterDirect(cpu, op)) [[unlikely]] {
        [[clang::musttail]] return pushRegister(cpu, op);
    }
    NORMAL_NEXT();
}

NORMAL_FAST_HANDLER(pushEw_mem) {
    // The operand is addressed and read before the push moves ESP, so an ESP-based operand uses
    // the old value and a fault on the read leaves the stack as it was.
    stackPush<U16>(cpu, op, Operand<U16>::read(cpu, op, eaa(cpu, op)));
    NORMAL_NEXT();
}

NORMAL_FAST_HANDLER(pushEd_mem) {
    [[clang::musttail]] return pushFromMemory<Ea::General>(cpu, op);
}

NORMAL_FAST_HANDLER(popEw_reg) {
    Operand<U16>::setReg(cpu, op->reg, stackPop<U16>(cpu, op));
    NORMAL_NEXT();
}

NORMAL_SLOW_TWIN(popRegister) {
    // The assignment comes after the pop has raised ESP, so POP ESP ends with the popped value and
    // not the raised pointer.
    cpu->reg[op->reg] = stackPop<U32>(cpu, op);
    NORMAL_NEXT();
}

NORMAL_FAST_HANDLER(popEd_reg) {
    if (!normalPopRegisterDirect(cpu, op)) [[unlikely]] {
        [[clang::musttail]] return popRegister(cpu, op);
    }
    NORMAL_NEXT();
}

// The value is only peeked, the destination is written, and ESP is raised last. A fault in either
// access therefore leaves ESP unchanged and the instruction can be run again.
NORMAL_HANDLER(popEw_mem) {
    U16 value = cpu->peek16(0);
    Operand<U16>::write(cpu, op, normal_eaaAfterPop(cpu, op, 2), value);
    raiseStack(cpu, 2);
    NORMAL_NEXT();
}

NORMAL_HANDLER(popEd_mem) {
    U32 value = cpu->peek32(0);
    Operand<U32>::write(cpu, op, normal_eaaAfterPop(cpu, op, 4), value);
    raiseStack(cpu, 4);
    NORMAL_NEXT();
}

NORMAL_FAST_HANDLER(pushSeg16) {
    stackPush<U16>(cpu, op, static_cast<U16>(cpu->getSegValue(op->reg)));
    NORMAL_NEXT();
}

NORMAL_FAST_HANDLER(pushSeg32) {
    // The selector is zero-extended, so the upper half of the dword slot is 0.
    stackPush<U32>(cpu, op, cpu->getSegValue(op->reg) & 0xFFFF);
    NORMAL_NEXT();
}

NORMAL_HANDLER(popSeg16) {
    // Peeking first means that a refused selector leaves ESP where it was; the raise follows only
    // a successful load.
    if (!cpu->setSegment(op->reg, cpu->peek16(0))) {
        NORMAL_LEAVE();
    }
    raiseStack(cpu, 2);
    NORMAL_NEXT();
}

NORMAL_HANDLER(popSeg32) {
    // A whole dword is read and released, but only its low 16 bits form the selector.
    if (!cpu->setSegment(op->reg, cpu->peek32(0) & 0xFFFF)) {
        NORMAL_LEAVE();
    }
    raiseStack(cpu, 4);
    NORMAL_NEXT();
}

NORMAL_FAST_HANDLER(pushA16) {
    pushAll<U16>(cpu, op);
    NORMAL_NEXT();
}

NORMAL_FAST_HANDLER(pushA32) {
    pushAll<U32>(cpu, op);
    NORMAL_NEXT();
}

NORMAL_FAST_HANDLER(popA16) {
    popAll<U16>(cpu, op);
    NORMAL_NEXT();
}

NORMAL_FAST_HANDLER(popA32) {
    popAll<U32>(cpu, op);
    NORMAL_NEXT();
}

NORMAL_FAST_HANDLER(push16imm) {
    stackPush<U16>(cpu, op, static_cast<U16>(op->imm));
    NORMAL_NEXT();
}

NORMAL_SLOW_TWIN(pushImmediate) {
    stackPush<U32>(cpu, op, op->imm);
    NORMAL_NEXT();
}

NORMAL_FAST_HANDLER(push32imm) {
    // Names the host slot and the lowered ESP for the lines below, with pushImmediate as the
    // checked path. ESP is set only after the store.
    NORMAL_PUSH_SLOT(slot, newEsp, pushImmediate);
    normalHostStore<U32>(slot, op->imm);
    cpu->reg[4] = newEsp;
    NORMAL_NEXT();
}

NORMAL_FAST_HANDLER(pushf16) {
    cpu->fillFlags();
    stackPush<U16>(cpu, op, static_cast<U16>(cpu->flags | 2));
    NORMAL_NEXT();
}

NORMAL_FAST_HANDLER(pushf32) {
    cpu->fillFlags();
    // The mask drops bits 16 and 17 (RF and VM) and everything above bit 23, so the guest never
    // sees them in the pushed image. It also clears bit 1, which the OR sets again.
    stackPush<U32>(cpu, op, (cpu->flags & 0xFCFFFD) | 2);
    NORMAL_NEXT();
}

// POPF returns to the run loop when it arms single-stepping, so the trap follows the next
// instruction.
#define NORMAL_POPF(name, T, mask)                    \
    NORMAL_HANDLER(name) {                            \
        U32 value = pop<T>(cpu, op);                      \
        cpu->lazyFlagsIndex = lazyNone;               \
        cpu->setFlags(value, mask);                   \
        cpu->eip += op->len;                          \
        if (cpu->debugTrapActive) {                   \
            cpu->nextOp = cpu->getNextOp(0);          \
            return;                                   \
        }                                             \
        NORMAL_NEXT();                                \
    }
// The masks choose which popped bits take effect. 0x7FD5 leaves out the reserved bits 1, 3, 5 and
// 15; 0x247FD5 adds bits 18 and 21 (AC and ID) and still leaves out RF and VM. Both include all
// six arithmetic flags, which is why pending lazy flags can be discarded without being computed.
// The pop comes first, so a fault there keeps them.
NORMAL_POPF(popf16, U16, 0x7FD5)
NORMAL_POPF(popf32, U32, 0x247FD5)
#undef NORMAL_POPF

extern const NormalFormEntry normalMoveForms[] = {
    {Instruction::move8r8, {moveToMemory<Ea::NoIndex, U8, false>, moveToMemory<Ea::Indexed, U8, false>}},
    {Instruction::move32r32, {moveToMemory<Ea::NoIndex, U32, false>, moveToMemory<Ea::Indexed, U32, false>}},
    {Instruction::move8, {moveToMemory<Ea::NoIndex, U8, true>, moveToMemory<Ea::Indexed, U8, true>}},
    {Instruction::move32, {moveToMemory<Ea::NoIndex, U32, true>, moveToMemory<Ea::Indexed, U32, true>}},
    {Instruction::movr8e8, {moveFromMemory<Ea::NoIndex, U8, U8, U8>, moveFromMemory<Ea::Indexed, U8, U8, U8>}},
    {Instruction::movr32e32, {moveFromMemory<Ea::NoIndex, U32, U32, U32>, moveFromMemory<Ea::Indexed, U32, U32, U32>}},
    {Instruction::movGdXzE8, {moveFromMemory<Ea::NoIndex, U32, U8, U8>, moveFromMemory<Ea::Indexed, U32, U8, U8>}},
    {Instruction::movGdSxE8, {moveFromMemory<Ea::NoIndex, U32, U8, S8>, moveFromMemory<Ea::Indexed, U32, U8, S8>}},
    {Instruction::movGdXzE16, {moveFromMemory<Ea::NoIndex, U32, U16, U16>, moveFromMemory<Ea::Indexed, U32, U16, U16>}},
    {Instruction::movGdSxE16, {moveFromMemory<Ea::NoIndex, U32, U16, S16>, moveFromMemory<Ea::Indexed, U32, U16, S16>}},
    {Instruction::leaR32, {loadEffectiveAddress<Ea::NoIndex>, loadEffectiveAddress<Ea::Indexed>}},
    {Instruction::pushEd_mem, {pushFromMemory<Ea::NoIndex>, pushFromMemory<Ea::Indexed>}},
};
// The array's size is known only where it is defined, so the count is exported with it. The extern
// is needed because a namespace-scope const otherwise has internal linkage. Each row gives an
// instruction its NoIndex handler, then its Indexed one; the 16-bit moves have no row and keep
// their general handlers.
extern const U32 normalMoveFormCount = sizeof(normalMoveForms) / sizeof(normalMoveForms[0]);
