// Segment loads, far transfers and the descriptor instructions. Guest code runs at CPL 3 in
// protected mode; the descriptors come from the kernel's TLS slots and LDT.

#include "emulation/cpu/common/cpu.h"
#include "emulation/cpu/common/cpukernel.h"
#include "kernel/kprocess.h"
#include "kernel/kthread.h"
#include "util/log.h"

namespace {

// EFLAGS bits used only by the control transfers: virtual-8086 mode, nested task and the two-bit
// I/O privilege level.
constexpr U32 VM = 0x00020000;
constexpr U32 NT = 0x00004000;
constexpr U32 IOPL = 0x00003000;

// Exception vectors handed to prepareException.
constexpr U32 GP = 13;
constexpr U32 NP = 11;
constexpr U32 SS_FAULT = 12;

// The shift drops the RPL and the table bit, so the internal and guest forms of a selector find
// the same entry. Without a thread or a getLDT hook there is no descriptor, and callers treat that
// as a missing one.
bool findDescriptor(CPU* cpu, U32 selector, LdtDescriptor& descriptor) {
    CPUKernel& kernel = cpuKernel();
    return cpu->thread && kernel.getLDT && kernel.getLDT(cpu->thread, selector >> 3, descriptor);
}

// A missing record, or one with both the not-present and the read/exec-only bit, is empty.
bool isEmptyDescriptor(bool found, const LdtDescriptor& descriptor) {
    U32 both = LDT_FLAG_NOT_PRESENT | LDT_FLAG_READ_EXEC_ONLY;
    return !found || (descriptor.flags & both) == both;
}

// The descriptor a far transfer loads CS from; false after the fault: #GP(0) for a null selector
// (after its warning), #NP for an empty descriptor (after its warning, when there is one).
bool transferDescriptor(CPU* cpu, U32 selector, const char* nullWarning, const char* emptyWarning,
                        LdtDescriptor& descriptor) {
    // The RPL is masked out, so selectors 0 to 3 all count as null. Error codes use the same mask:
    // 0x2B is reported as 0x28.
    if ((selector & 0xFFFC) == 0) {
        kwarn(nullWarning);
        cpu->prepareException(GP, 0);
        return false;
    }
    bool found = findDescriptor(cpu, selector, descriptor);
    if (isEmptyDescriptor(found, descriptor)) {
        if (emptyWarning) {
            kwarn(emptyWarning);
        }
        cpu->prepareException(NP, selector & 0xFFFC);
        return false;
    }
    return true;
}

// Bits 1 and 2 of the flags hold the segment's contents type; only the value 2 counts as code
// here.
bool isCodeDescriptor(const LdtDescriptor& descriptor) {
    return ((descriptor.flags >> 1) & 3) == 2;
}

U32 iopl(U32 flags) {
    return (flags & IOPL) >> 12;
}

// The stack masks follow the 32-bit bit of the stack segment; a 16-bit stack is remembered by
// the process.
void setStackSize(CPU* cpu, bool big) {
    // The two masks are always complements: one selects the ESP bits that take part in stack
    // arithmetic, the other those that must survive it.
    if (big) {
        cpu->stackMask = 0xFFFFFFFF;
        cpu->stackNotMask = 0;
    } else {
        cpu->stackMask = 0x0000FFFF;
        cpu->stackNotMask = 0xFFFF0000;
        if (cpu->thread && cpu->thread->process) {
            cpu->thread->process->hasSetStackMask = true;
        }
    }
}

// Far CALL's two pushes: both written before ESP changes, so a fault leaves the stack intact.
void pushFarReturn(CPU* cpu, bool big, U32 oldEip) {
    // CS goes first so that EIP ends on top, the layout that ret and iret expect: slot 0 is EIP
    // and slot 1 is CS.
    U32 esp = cpu->reg[4];
    if (big) {
        esp = cpu->push32_r(esp, cpu->seg[CS].value);
        esp = cpu->push32_r(esp, oldEip);
    } else {
        esp = cpu->push16_r(esp, static_cast<U16>(cpu->seg[CS].value));
        esp = cpu->push16_r(esp, static_cast<U16>(oldEip));
    }
    cpu->reg[4] = esp;
}

}  // namespace

// Returns false after raising a fault, with the segment register still holding its old base and
// selector. An index beyond GS ends the emulator.
bool CPU::setSegment(U32 index, U32 selector) {
    if (index > 5) {
        kpanic_fmt("CPU::setSegment invalid segment: %d", index);
    }
    // Virtual-8086 mode has no descriptors: the base is the selector times 16, so 0x1234 gives
    // 0x12340, and code is 16-bit.
    if (flags & VM) {
        setSeg(index, selector << 4, selector);
        if (index == CS) {
            setIsBig(0);
        }
        return true;
    }
    selector = makeSegmentInternal(selector);
    // Loading a null selector is no fault here; it is kept with base 0, and checkSegmentAccess
    // raises the fault when the segment is used.
    if (selector < 4) {
        setSeg(index, 0, selector);
        return true;
    }
    LdtDescriptor descriptor;
    if (!findDescriptor(this, selector, descriptor)) {
        prepareException(GP, selector & 0xFFFC);
        return false;
    }
    if (descriptor.flags & LDT_FLAG_NOT_PRESENT) {
        // A stack segment that is not present has its own vector; the other segments share #NP.
        prepareException(index == SS ? SS_FAULT : NP, selector & 0xFFFC);
        return false;
    }
    // The stack must be writable data, so code and read-only segments are refused.
    if (index == SS && (isCodeDescriptor(descriptor) || (descriptor.flags & LDT_FLAG_READ_EXEC_ONLY))) {
        prepareException(GP, 0);
        return false;
    }
    setSeg(index, descriptor.baseAddress, selector);
    // SS decides the stack width and CS the code size, so each load must update the state derived
    // from it.
    if (index == SS) {
        setStackSize(this, descriptor.flags & LDT_FLAG_32BIT);
    } else if (index == CS) {
        setIsBig(descriptor.flags & LDT_FLAG_32BIT);
    }
    return true;
}

// Raises #GP(0) for an access through a null selector. CS and indexes above 5, such as SEG_ZERO,
// pass without a test.
bool CPU::checkSegmentAccess(U32 index) {
    if (index == CS || index > 5 || seg[index].value > 3) {
        return true;
    }
    prepareException(GP, 0);
    return false;
}

// Bits outside the mask keep their value, and bit 1 is set as EFLAGS requires. The lazy index is
// untouched, so new arithmetic bits are seen only while it is lazyNone.
void CPU::setFlags(U32 value, U32 mask) {
    flags = (flags & ~mask) | (value & mask) | 2;
    if (mask & TF) {
        updateDebugTrapActive();
    }
}

// Control registers are privileged and guest code runs at CPL 3, so reads and writes both end in
// #GP(0).
bool CPU::readCrx(U32, U32) {
    prepareException(GP, 0);
    return false;
}

bool CPU::writeCrx(U32, U32) {
    prepareException(GP, 0);
    return false;
}

void CPU::jmp(bool big, U32 selector, U32 offset) {
    U32 target = big ? offset : (offset & 0xFFFF);
    if (flags & VM) {
        eip = target;
        setSeg(CS, selector << 4, selector);
        setIsBig(0);
        return;
    }
    LdtDescriptor descriptor;
    if (!transferDescriptor(this, selector, "JMP:CS selector zero", nullptr, descriptor)) {
        return;
    }
    setIsBig(descriptor.flags & LDT_FLAG_32BIT);
    // The RPL is replaced by the current level: selector 0x28 at CPL 3 is stored as 0x2B. CS and
    // EIP change only after the descriptor was found, so a refused jump leaves both intact.
    setSeg(CS, descriptor.baseAddress, (selector & 0xFFFC) | cpl);
    eip = target;
}

void CPU::call(bool big, U32 selector, U32 offset, U32 oldEip) {
    if (flags & VM) {
        pushFarReturn(this, big, oldEip);
        eip = big ? offset : (offset & 0xFFFF);
        setIsBig(0);
        setSeg(CS, selector << 4, selector);
        return;
    }
    if (selector > 0xFFFF && (selector & 0xFFFC)) {
        return;  // beyond any selector: nothing happens
    }
    LdtDescriptor descriptor;
    if (!transferDescriptor(this, selector, "CALL:CS selector zero", nullptr, descriptor)) {
        return;
    }
    // The pushes come after the descriptor checks, so a refused call leaves the stack alone, and
    // before setSeg, because they save the old CS.
    pushFarReturn(this, big, oldEip);
    eip = big ? offset : (offset & 0xFFFF);
    setIsBig(descriptor.flags & LDT_FLAG_32BIT);
    setSeg(CS, descriptor.baseAddress, (selector & 0xFFFC) | cpl);
}

void CPU::ret(bool big, U32 bytes) {
    if (flags & VM) {
        U32 newEip = big ? pop32() : pop16();
        U32 selector = big ? (pop32() & 0xFFFF) : pop16();
        reg[4] = (reg[4] & stackNotMask) | ((reg[4] + bytes) & stackMask);
        setSegment(CS, selector);
        eip = newEip;
        setIsBig(0);
        return;
    }
    // The stacked CS dword may carry garbage in its upper half; the processor uses the low 16 bits.
    U32 selector = big ? (peek32(1) & 0xFFFF) : peek16(1);
    // CS is only peeked at until its checks are done, so these faults leave ESP on the return
    // frame. At CPL 3 an RPL that passes must be 3, which leads to the same-level return below.
    U32 rpl = selector & 3;
    if (rpl < cpl) {
        prepareException(GP, selector & 0xFFFC);
        return;
    }
    LdtDescriptor descriptor;
    if (!transferDescriptor(this, selector, "RET:CS selector zero", nullptr, descriptor)) {
        return;
    }
    if (rpl == cpl) {
        U32 newEip = big ? pop32() : pop16();
        if (big) {
            pop32();
        } else {
            pop16();
        }
        setSeg(CS, descriptor.baseAddress, selector);
        setIsBig(descriptor.flags & LDT_FLAG_32BIT);
        eip = newEip;
        // Releases the caller's arguments after the frame: a 32-bit RETF 8 moves ESP by 8 + 8 =
        // 16.
        reg[4] = (reg[4] & stackNotMask) | ((reg[4] + bytes) & stackMask);
        return;
    }
    // Return to an outer privilege level: the stack switches too.
    U32 newEip = big ? pop32() : pop16();
    if (big) {
        pop32();
    } else {
        pop16();
    }
    // The arguments lie between CS and the outer ESP, so they must be skipped before that ESP and
    // SS can be popped. They are dropped again from the outer stack at the end.
    reg[4] = (reg[4] & stackNotMask) | ((reg[4] + bytes) & stackMask);
    U32 newEsp = big ? pop32() : pop16();
    U32 ss = big ? pop32() : pop16();
    if ((ss & 0xFFFC) == 0) {
        kwarn("RET to outer level with SS selector zero");
        prepareException(GP, 0);
        return;
    }
    if (ss > 0xFFFF) {
        return;
    }
    if ((ss & 3) != rpl) {
        kwarn("RET to outer segment with invalid SS privileges");
        prepareException(GP, ss & 0xFFFC);
        return;
    }
    LdtDescriptor stack;
    bool stackFound = findDescriptor(this, ss, stack);
    if (isEmptyDescriptor(stackFound, stack)) {
        kwarn("RET:Stack segment not present");
        prepareException(SS_FAULT, ss & 0xFFFC);
        return;
    }
    cpl = rpl;
    setSeg(CS, descriptor.baseAddress, (selector & 0xFFFC) | rpl);
    setIsBig(descriptor.flags & LDT_FLAG_32BIT);
    eip = newEip;
    setSeg(SS, stack.baseAddress, ss);
    setStackSize(this, stack.flags & LDT_FLAG_32BIT);
    // The width of the new stack segment, not of the old one, decides how much of ESP is replaced;
    // a 16-bit stack keeps the upper half.
    if (stack.flags & LDT_FLAG_32BIT) {
        reg[4] = newEsp + bytes;
    } else {
        reg[4] = (reg[4] & 0xFFFF0000) | ((newEsp + bytes) & 0xFFFF);
    }
}

void CPU::iret(bool big, U32) {
    if (flags & VM) {
        // IRET in virtual-8086 mode needs an I/O privilege level of 3.
        if (iopl(flags) != 3) {
            prepareException(GP, 0);
            return;
        }
        U32 newEip = big ? pop32() : pop16();
        U32 selector = big ? (pop32() & 0xFFFF) : pop16();
        U32 popped = big ? pop32() : pop16();
        setSegment(CS, selector);
        eip = newEip;
        // Neither mask contains VM or IOPL, so the popped value can't change the mode or the I/O
        // privilege level. The 16-bit form also leaves the upper half of the flags alone.
        U32 mask = big ? 0x244FD5 : 0x4FD5;
        flags = (flags & ~mask) | (popped & mask) | 2;
        updateDebugTrapActive();
        setIsBig(0);
        // The popped flags are final values; with an older evaluator still selected, the getters
        // would ignore them.
        lazyFlagsIndex = lazyNone;
        return;
    }
    if (flags & NT) {
        kpanic("cpu tasks not implemented");
    }
    U32 newEip;
    U32 selector;
    U32 popped;
    // The frame is read without moving ESP, so the selector checks that follow can fault with the
    // stack unchanged.
    if (big) {
        newEip = peek32(0);
        selector = peek32(1) & 0xFFFF;
        popped = peek32(2);
    } else {
        if (flags & VM) {
            kpanic("VM Flag in 16-bit iret");
        }
        newEip = peek16(0);
        selector = peek16(1);
        // A 16-bit frame holds only the low flags, so the current upper half is filled in and the
        // later masking leaves those bits as they are.
        popped = (flags & 0xFFFF0000) | peek16(2);
    }
    if (big && (popped & VM)) {
        if (cpl != 0) {
            kpanic("IRET from pmode to v86 with CPL!=0");
        }
        // Back to virtual-8086 mode: the frame carries the stack and all data segments too.
        for (U32 i = 0; i < 3; i++) {
            pop32();
        }
        U32 newEsp = pop32();
        U32 ss = pop32();
        U32 es = pop32();
        U32 ds = pop32();
        U32 fs = pop32();
        U32 gs = pop32();
        // VM has to be set before the setSegment calls, which then take the selectors as real-mode
        // values instead of looking up descriptors.
        flags = (flags & ~0x260FD5u) | (popped & 0x260FD5) | 2;
        cpl = 3;
        setSegment(ES, es & 0xFFFF);
        setSegment(DS, ds & 0xFFFF);
        setSegment(FS, fs & 0xFFFF);
        setSegment(GS, gs & 0xFFFF);
        setSegment(SS, ss & 0xFFFF);
        reg[4] = newEsp;
        eip = newEip & 0xFFFF;
        setSegment(CS, selector);
        lazyFlagsIndex = lazyNone;
        updateDebugTrapActive();
        return;
    }
    U32 rpl = selector & 3;
    if ((selector & 0xFFFC) && rpl < cpl) {
        kwarn("IRET to lower privilege");
        prepareException(GP, selector & 0xFFFC);
        return;
    }
    LdtDescriptor descriptor;
    if (!transferDescriptor(this, selector, "IRET:CS selector zero", "IRET with nonpresent code segment",
                            descriptor)) {
        return;
    }
    // Only CPL 0 may change IOPL, and IF changes only when CPL is not above IOPL. At CPL 3 with
    // IOPL 0 the mask becomes 0x244DD5, so the guest's IF stays as it was.
    U32 mask = 0x244FD5;
    if (cpl == 0) {
        mask |= IOPL;
    }
    if (iopl(flags) < cpl) {
        mask &= ~IF;
    }
    if (rpl == cpl) {
        // Drops EIP, CS and the flags in one step: three dwords are 12 bytes, three words 6.
        reg[4] = (reg[4] & stackNotMask) | ((reg[4] + (big ? 12 : 6)) & stackMask);
        setSeg(CS, descriptor.baseAddress, selector);
        setIsBig(descriptor.flags & LDT_FLAG_32BIT);
        eip = newEip;
        lazyFlagsIndex = lazyNone;
        flags = (flags & ~mask) | (popped & mask) | 2;
        updateDebugTrapActive();
        return;
    }
    // An outer return has two more slots, ESP and SS. They are also peeked at, so every check
    // below runs before any state changes.
    U32 newEsp = big ? peek32(3) : peek16(3);
    U32 ss = big ? peek32(4) : peek16(4);
    if ((ss & 0xFFFC) == 0) {
        kwarn("IRET:Outer level:SS selector zero");
        prepareException(GP, 0);
        return;
    }
    if ((ss & 3) != rpl) {
        kwarn("IRET:Outer level:SS rpl!=CS rpl");
        prepareException(GP, ss & 0xFFFC);
        return;
    }
    if (ss > 0xFFFF) {
        kwarn("IRET:Outer level:SS beyond limit");
        prepareException(GP, ss & 0xFFFC);
        return;
    }
    LdtDescriptor stack;
    bool stackFound = findDescriptor(this, ss, stack);
    if (isEmptyDescriptor(stackFound, stack)) {
        kwarn("IRET:Outer level:Stack segment not present");
        prepareException(NP, ss & 0xFFFC);
        return;
    }
    setSeg(CS, descriptor.baseAddress, selector);
    setIsBig(descriptor.flags & LDT_FLAG_32BIT);
    lazyFlagsIndex = lazyNone;
    flags = (flags & ~mask) | (popped & mask) | 2;
    // The flags mask was built from the old level, so CPL may change only after that was tested.
    cpl = rpl;
    eip = newEip;
    setSeg(SS, stack.baseAddress, ss);
    setStackSize(this, stack.flags & LDT_FLAG_32BIT);
    reg[4] = (stack.flags & LDT_FLAG_32BIT) ? newEsp : ((reg[4] & 0xFFFF0000) | (newEsp & 0xFFFF));
    updateDebugTrapActive();
}

U32 CPU::lar(U32 selector, U32 current) {
    // The other flags must be materialised before ZF is edited, or the evaluator would still
    // answer for ZF. A failed lookup raises no fault: it clears ZF and returns current, which lets
    // the destination keep its value.
    fillFlags();
    LdtDescriptor descriptor;
    if (selector < 8 || selector > 0xFFFF || !findDescriptor(this, selector, descriptor)) {
        removeZF();
        return current;
    }
    addZF();
    return (descriptor.flags & LDT_FLAG_NOT_PRESENT) ? 0x8E00 : 0x8F00;
}

U32 CPU::lsl(U32 selector, U32 current) {
    fillFlags();
    LdtDescriptor descriptor;
    // Selectors below 8 have table index 0 and are refused along with values wider than 16 bits.
    if (selector < 8 || selector > 0xFFFF || !findDescriptor(this, selector, descriptor)) {
        removeZF();
        return current;
    }
    addZF();
    return descriptor.limit;
}

void CPU::verr(U32 selector) {
    fillFlags();
    LdtDescriptor descriptor;
    // The outcome shows only in ZF; a null, unknown or not-present selector clears it without a
    // fault.
    bool ok = selector != 0 && findDescriptor(this, selector, descriptor) &&
              !(descriptor.flags & LDT_FLAG_NOT_PRESENT);
    setZF(ok);
}

void CPU::verw(U32 selector) {
    fillFlags();
    LdtDescriptor descriptor;
    // Differs from verr in also refusing read-only segments, since the question is whether the
    // segment can be written.
    bool ok = selector != 0 && findDescriptor(this, selector, descriptor) &&
              !(descriptor.flags & (LDT_FLAG_NOT_PRESENT | LDT_FLAG_READ_EXEC_ONLY));
    setZF(ok);
}
