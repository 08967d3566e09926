/*
 * Turns x86 guest code into blocks of DecodedOp records. decodeBlock gives each instruction a
 * fresh DecodeData, whose decodeNext fetches a byte and hands over to the decoder table entry for
 * the current page plus that byte. Prefix entries change the DecodeData or the op's flags and call
 * decodeNext again; the other entries set op->inst and read the ModRM byte, displacement and
 * immediate in stream order. The next instruction starts where the fetches stopped, so an entry
 * has to consume its operand bytes even when the result is a nop. Callback sites are a
 * process-wide list under a mutex, and an address has to be registered before the bytes there are
 * decoded.
 */
#include "emulation/cpu/common/decoder.h"

#include <mutex>
#include <vector>

#include "emulation/cpu/common/decodeclasses.h"

namespace {

// Thrown by a fetch from a page that may not be executed; decodeBlock ends the block before
// the instruction (or yields no block when it is the first one).
struct NotExecutable {};

// One past the register numbers 0 to 7. Stored in op->rm or op->sibIndex, it means that the
// address has no base or no index register.
constexpr U8 REG_NONE = 8;
constexpr U8 SEG_ZERO_BASE = 6;  // CPU::seg entry whose base is always 0

inline U8 modOf(U8 modrm) {
    return modrm >> 6;
}
inline U8 regOf(U8 modrm) {
    return (modrm >> 3) & 7;
}
inline U8 rmOf(U8 modrm) {
    return modrm & 7;
}

// Invalid group members keep the ModRM byte and the opcode index for the illegal-instruction
// report.
void setInvalid(DecodeData* data, DecodedOp* op, U8 modrm) {
    op->inst = Instruction::invalid;
    op->reg = modrm;
    op->imm = data->opCode;
}

// Decodes the operand of a group member: the memory operand, or the register into reg.
void decodeGroupOperand(DecodeData* data, DecodedOp* op, U8 modrm) {
    if (modOf(modrm) == 3) {
        op->reg = rmOf(modrm);
    } else {
        decodeEa(data, op, modrm);
    }
}

// Stores the value of a group member for the given ModRM, with the invalid rule.
void setGroupValue(DecodeData* data, DecodedOp* op, U8 modrm, Instruction memForm, Instruction regForm) {
    // The operand is decoded before the validity check, so the SIB and displacement bytes of an
    // invalid member still count towards the instruction's length.
    decodeGroupOperand(data, op, modrm);
    Instruction value = modOf(modrm) == 3 ? regForm : memForm;
    if (value == Instruction::invalid) {
        setInvalid(data, op, modrm);
    } else {
        op->inst = value;
    }
}

// A group whose members are one (memory form, register form) pair per ModRM.reg.
typedef Instruction GroupPairs[8][2];

// Column 0 of the pair is the memory form and column 1 the register form. The ModRM byte is
// returned because it has been consumed and a caller such as DecodeGrp3 still needs its reg field
// to decide whether an immediate follows.
U8 decodeGroupPairs(DecodeData* data, DecodedOp* op, const GroupPairs& pairs) {
    U8 modrm = data->fetch8();
    setGroupValue(data, op, modrm, pairs[regOf(modrm)][0], pairs[regOf(modrm)][1]);
    return modrm;
}

// Arithmetic on enumerators: the callers rely on related instructions being numbered consecutively
// in a fixed order, so inserting or reordering values in those runs of Instruction changes what
// they decode to.
Instruction add(Instruction base, U32 offset) {
    return static_cast<Instruction>(static_cast<U32>(base) + offset);
}

std::mutex callbackSitesMutex;
// Ties a guest address to a host handler. The identity is the eight-byte value that must follow
// the two opcode bytes at that address before DecodeGrp4_8 accepts them as a callback.
struct CallbackSite {
    U32 address;
    U64 identity;
    OpHandler handler;
};
std::vector<CallbackSite> callbackSites;  // guarded by callbackSitesMutex

// Copies the entry out while the lock is held, so the caller can go on to fetch guest bytes
// without holding the mutex and without a reference into a vector that may be reallocated. found
// is left untouched when the result is false.
bool findCallbackSite(U32 address, CallbackSite& found) {
    std::scoped_lock lock(callbackSitesMutex);
    for (const CallbackSite& site : callbackSites) {
        if (site.address == address) {
            found = site;
            return true;
        }
    }
    return false;
}

}  // namespace

// Keeps at most one entry per address: registering an address again replaces its identity and
// handler in place, so findCallbackSite never has to choose between duplicates.
void registerCallbackSite(U32 address, U64 identity, OpHandler handler) {
    std::scoped_lock lock(callbackSitesMutex);
    for (CallbackSite& site : callbackSites) {
        if (site.address == address) {
            site.identity = identity;
            site.handler = handler;
            return;
        }
    }
    callbackSites.push_back({address, identity, handler});
}

void unregisterCallbackSites() {
    std::scoped_lock lock(callbackSitesMutex);
    callbackSites.clear();
}

// Searches by handler rather than by address, so a handler shared by several sites counts as
// registered as long as one of them is in the list.
bool isRegisteredCallback(OpHandler handler) {
    std::scoped_lock lock(callbackSitesMutex);
    for (const CallbackSite& site : callbackSites) {
        if (site.handler == handler) {
            return true;
        }
    }
    return false;
}

// The starting page and address size come from the code segment's default size; Decode66 and
// Decode67 change them later for this one instruction. start stays at the first byte, prefixes
// included, while address moves on with the fetches.
DecodeData::DecodeData(DecodeBlockCallback* callback, U32 address, bool big, U32 opCountSoFar)
    : ea16(big ? 0 : 1), page(big ? DECODER_PAGE_32 : DECODER_PAGE_16), callback(callback), start(address),
      address(address), opCountSoFar(opCountSoFar), big(big) {}

// The executable check runs where a fetch reaches the first byte of a 4 KB page, because
// decodeBlock has already checked the page of the block's first address. An instruction starting
// at 0x1FFE is therefore checked again at its third byte, at 0x2000. address is not advanced in
// this method: later fetches rely on fetchByte moving it.
U8 DecodeData::fetch8() {
    // Each page an instruction reaches must be executable.
    if ((address & 0xFFF) == 0 && !callback->isValidExecutableAddress(address)) {
        throw NotExecutable();
    }
    length++;
    return callback->fetchByte(address);
}

U16 DecodeData::fetch16() {
    // The low byte is read in a statement of its own because C++ does not fix the evaluation order
    // of the operands of |. The bytes 34 12 give 0x1234.
    U16 low = fetch8();
    return static_cast<U16>(low | (fetch8() << 8));
}

U32 DecodeData::fetch32() {
    U32 low = fetch16();
    return low | (static_cast<U32>(fetch16()) << 16);
}

// Decodes from the current byte on, whether that is a prefix, an escape byte or the opcode itself.
// Prefix and escape entries call back into this method after adjusting the state, so the recursion
// is as deep as the number of such bytes.
void DecodeData::decodeNext(DecodedOp* op) {
    // A run of prefixes longer than any instruction is not decoded further: it would otherwise
    // recurse once per byte over a whole page of prefixes.
    if (length >= MAX_INSTRUCTION_LENGTH) {
        op->inst = Instruction::invalid;
        op->imm = opCode;
        return;
    }
    // opCode is the index into the whole table, page included, not the bare byte. It is also what
    // ends up in op->imm for an invalid instruction, so the report can tell a two-byte opcode from
    // a one-byte opcode with the same last byte.
    opCode = page + fetch8();
    const Decode* entry = decoder[opCode];
    // F2 and F3 take precedence over 66, as on the processor: after an operand-size prefix in
    // 32-bit code, the 32-bit page's SSE entry decodes the op when it has a form of its own for
    // the repeat prefix (66 F2 0F 58 is ADDSD, not ADDPD).
    if (big && page == DECODER_PAGE_16 + DECODER_PAGE_0F && (op->opFlags & (OP_FLAG_REPZ | OP_FLAG_REPNZ))) {
        const Decode* prefixed = decoder[opCode + DECODER_PAGE_32];
        // A null entry, or one without a form of its own for the prefix, leaves the 16-bit page's
        // choice in place, so 66 keeps its meaning there.
        if (prefixed && prefixed->hasRepeatPrefixForm(op->opFlags)) {
            page += DECODER_PAGE_32;
            opCode += DECODER_PAGE_32;
            entry = prefixed;
        }
    }
    if (entry) {
        entry->decode(this, op);
    } else {
        op->inst = Instruction::invalid;
        op->imm = opCode;
    }
}

// Reads the immediate, if the entry has one, and has to run after decodeEa because the immediate
// follows the displacement in the byte stream. The byte 0xFF becomes 0xFFFFFFFF when extended to
// 32 bits, 0xFFFF when extended to 16 and 0xFF without extension. With another width op->imm is
// left as it was.
void Decode::fetchImm(DecodeData* data, DecodedOp* op) const {
    switch (immWidth) {
    case 32:
        op->imm = data->fetch32();
        break;
    case 16: {
        U16 value = data->fetch16();
        op->imm = immExtend == 32 ? static_cast<U32>(static_cast<S32>(static_cast<S16>(value))) : value;
        break;
    }
    case 8: {
        U8 value = data->fetch8();
        if (immExtend == 32) {
            op->imm = static_cast<U32>(static_cast<S32>(static_cast<S8>(value)));
        } else if (immExtend == 16) {
            op->imm = static_cast<U16>(static_cast<S16>(static_cast<S8>(value)));
        } else {
            op->imm = value;
        }
        break;
    }
    default:
        break;
    }
}

// Fills in the address parts of a memory operand; callers must have ruled out mod 3 first. The
// result is base register rm, index register sibIndex shifted by sibScale, displacement disp and
// segment base. ds is the default segment and ss replaces it for addresses based on BP, EBP or
// ESP; a segment override has set both to the same value, so it wins in either case.
void decodeEa(DecodeData* data, DecodedOp* op, U8 modrm) {
    U8 mod = modOf(modrm);
    U8 rm = rmOf(modrm);
    op->sibScale = 0;
    op->sibIndex = REG_NONE;
    op->base = data->ds;
    if (data->ea16) {
        // Base and index of the eight 16-bit forms: BX+SI, BX+DI, BP+SI, BP+DI, SI, DI, BP, BX.
        static constexpr U8 bases[8] = {3, 3, 5, 5, 6, 7, 5, 3};
        static constexpr U8 indexes[8] = {6, 7, 6, 7, REG_NONE, REG_NONE, REG_NONE, REG_NONE};
        // The slot that would be plain [BP] means a bare 16-bit displacement instead. It has no
        // base register, so the segment stays ds.
        if (mod == 0 && rm == 6) {
            op->rm = REG_NONE;
            op->disp = static_cast<U32>(static_cast<S32>(static_cast<S16>(data->fetch16())));
            return;
        }
        op->rm = bases[rm];
        op->sibIndex = indexes[rm];
        // The forms built on BP use the stack segment. For example ModRM 0x46 with displacement FE
        // is mod 1, rm 6: base register 5, no index, disp 0xFFFFFFFE, segment ss, which is [BP-2].
        if (rm == 2 || rm == 3 || rm == 6) {
            op->base = data->ss;
        }
        if (mod == 1) {
            op->disp = static_cast<U32>(static_cast<S32>(static_cast<S8>(data->fetch8())));
        } else if (mod == 2) {
            op->disp = static_cast<U32>(static_cast<S32>(static_cast<S16>(data->fetch16())));
        } else {
            op->disp = 0;
        }
        return;
    }
    // rm 4 announces a SIB byte. For example 44 24 08 has mod 1 and SIB 0x24: index 4 means no
    // index, base 4 is ESP, so the segment becomes ss and the displacement is 8, giving [ESP+8].
    if (rm == 4) {
        U8 sib = data->fetch8();
        U8 index = (sib >> 3) & 7;
        U8 sibBase = sib & 7;
        op->sibScale = sib >> 6;
        op->sibIndex = index == 4 ? REG_NONE : index;
        // Base 5 with mod 0 means no base register but a 32-bit displacement. With mod 1 or 2 the
        // same base number is EBP.
        if (mod == 0 && sibBase == 5) {
            op->rm = REG_NONE;
        } else {
            op->rm = sibBase;
            if (sibBase == 4 || sibBase == 5) {
                op->base = data->ss;
            }
        }
    } else if (mod == 0 && rm == 5) {
        op->rm = REG_NONE;
    } else {
        op->rm = rm;
        if (rm == 5) {
            op->base = data->ss;
        }
    }
    if (mod == 1) {
        op->disp = static_cast<U32>(static_cast<S32>(static_cast<S8>(data->fetch8())));
    } else if (mod == 2 || op->rm == REG_NONE) {
        // In 32-bit addressing rm is REG_NONE only in the two mod 0 cases above, and both carry a
        // full displacement, so this test covers them together with mod 2.
        op->disp = data->fetch32();
    } else {
        op->disp = 0;
    }
}

// For instructions whose destination is the ModRM.rm operand. In the register form the fields are
// swapped so that op->reg is the destination: ModRM 0xD8 (mod 3, reg 3, rm 0) gives reg 0 and rm
// 3. In the memory form op->rm is taken by the address, so the register operand goes into op->reg.
void DecodeRM::decode(DecodeData* data, DecodedOp* op) const {
    U8 modrm = data->fetch8();
    if (modOf(modrm) == 3) {
        op->inst = regForm;
        op->reg = rmOf(modrm);
        op->rm = regOf(modrm);
    } else {
        op->inst = memForm;
        op->reg = regOf(modrm);
        decodeEa(data, op, modrm);
    }
    fetchImm(data, op);
}

// The counterpart of DecodeRM for instructions whose destination is ModRM.reg: the fields are not
// swapped, so ModRM 0xD8 gives reg 3 and rm 0.
void DecodeRMr::decode(DecodeData* data, DecodedOp* op) const {
    U8 modrm = data->fetch8();
    op->reg = regOf(modrm);
    if (modOf(modrm) == 3) {
        op->inst = regForm;
        op->rm = rmOf(modrm);
    } else {
        op->inst = memForm;
        decodeEa(data, op, modrm);
    }
    fetchImm(data, op);
}

void DecodeRMrEdi::decode(DecodeData* data, DecodedOp* op) const {
    DecodeRMr::decode(data, op);
    if (op->inst == regForm) {
        // decodeEa does not run for the register form, so the segment, with any override applied,
        // has to be recorded here.
        op->base = data->ds;
    }
}

void DecodeMaskRM::decode(DecodeData* data, DecodedOp* op) const {
    DecodeRM::decode(data, op);
    // Masking at decode time lets the handler use the count as it is. A count that masks to 0
    // turns the whole instruction into a nop; its ModRM, displacement and immediate bytes have
    // been consumed by then, so the length is still right.
    op->imm &= mask;
    if (op->imm == 0) {
        op->inst = Instruction::nop;
    }
}

void DecodeMovSeg::decode(DecodeData* data, DecodedOp* op) const {
    DecodeRM::decode(data, op);
    // The segment register number is ModRM.reg, now in reg (memory form) or rm (register form).
    U8 segment = op->inst == memForm ? op->reg : op->rm;
    // x86 has six segment registers, numbered 0 to 5, so the field values 6 and 7 name none.
    if (segment > 5) {
        op->inst = Instruction::invalid;
        op->imm = data->opCode;
    }
}

// For instructions with a single ModRM operand, whose reg field is not recorded. The operand is
// decoded before the immediate because that is their order in the byte stream.
void DecodeE::decode(DecodeData* data, DecodedOp* op) const {
    U8 modrm = data->fetch8();
    decodeGroupOperand(data, op, modrm);
    op->inst = modOf(modrm) == 3 ? regForm : memForm;
    fetchImm(data, op);
}

void DecodeMem::decode(DecodeData* data, DecodedOp* op) const {
    U8 modrm = data->fetch8();
    op->reg = regOf(modrm);
    if (modOf(modrm) == 3) {
        // No address to take: the register form is undefined.
        setInvalid(data, op, modrm);
        return;
    }
    op->inst = value;
    decodeEa(data, op, modrm);
    fetchImm(data, op);
}

void DecodeLea::decode(DecodeData* data, DecodedOp* op) const {
    DecodeMem::decode(data, op);
    if (op->inst == value) {
        // LEA computes an offset without applying a segment, so whatever decodeEa chose, including
        // an override, is replaced by the entry with base 0. The guard skips the invalid register
        // form, which has no address.
        op->base = SEG_ZERO_BASE;
    }
}

void DecodeReg::decode(DecodeData* data, DecodedOp* op) const {
    op->reg = reg;
    op->inst = value;
    fetchImm(data, op);
}

void DecodeReg2::decode(DecodeData* data, DecodedOp* op) const {
    op->reg = reg;
    op->rm = rm;
    op->inst = value;
    fetchImm(data, op);
}

void DecodeSeg::decode(DecodeData* data, DecodedOp* op) const {
    // Both defaults are replaced, so decodeEa uses the override for stack-based addresses as well.
    // With several segment prefixes the last one wins.
    data->ds = seg;
    data->ss = seg;
    data->decodeNext(op);
}

void DecodeInst::decode(DecodeData* data, DecodedOp* op) const {
    op->inst = value;
    fetchImm(data, op);
}

void DecodeInstrMem::decode(DecodeData* data, DecodedOp* op) const {
    op->inst = value;
    // The memory operand is implied by the opcode and has no ModRM byte, so the segment is all
    // there is to record.
    op->base = data->ds;
}

void DecodeDirect::decode(DecodeData* data, DecodedOp* op) const {
    op->inst = value;
    op->rm = REG_NONE;
    op->sibIndex = REG_NONE;
    op->base = data->ds;
    // The offset stands directly after the opcode and its size follows the address size, not the
    // operand size. A 16-bit offset is zero-extended here: F0 FF gives 0xFFF0, whereas decodeEa
    // would sign-extend it.
    op->disp = data->ea16 ? data->fetch16() : data->fetch32();
}

void DecodeRMImm::decode(DecodeData* data, DecodedOp* op) const {
    U8 modrm = data->fetch8();
    op->reg = regOf(modrm);
    if (modOf(modrm) == 3) {
        op->inst = regForm;
        op->rm = rmOf(modrm);
    } else {
        op->inst = memForm;
        decodeEa(data, op, modrm);
    }
    // The immediate is not in the byte stream but fixed by the table entry, so nothing is fetched
    // for it and the length ends with the operand.
    op->imm = constant;
}

void DecodeIwIw::decode(DecodeData* data, DecodedOp* op) const {
    op->inst = value;
    // Two immediates follow the opcode and op->imm holds one, so the first goes into disp. The
    // statement order is the byte order and must not change.
    op->disp = data->fetch16();
    op->imm = data->fetch16();
}

void DecodeIdIw::decode(DecodeData* data, DecodedOp* op) const {
    op->inst = value;
    op->disp = data->fetch32();
    op->imm = data->fetch16();
}

void DecodeEnter::decode(DecodeData* data, DecodedOp* op) const {
    op->inst = value;
    op->imm = data->fetch16();
    // The nesting level is used modulo 32, so a byte of 0x21 counts as level 1.
    op->disp = data->fetch8() & 0x1F;
}

void DecodeIntIb::decode(DecodeData* data, DecodedOp* op) const {
    U8 vector = data->fetch8();
    switch (vector) {
    case 0x80:
        op->inst = Instruction::int80;
        break;
    // This vector is followed by four more bytes that belong to the instruction, making it six
    // bytes long without prefixes. Without this fetch they would be decoded as the next
    // instruction.
    case 0x99:
        op->inst = Instruction::int99;
        op->imm = data->fetch32();
        break;
    case 0x9A:
        op->inst = Instruction::int9A;
        break;
    case 0x9B:
        op->inst = Instruction::int9B;
        break;
    default:
        op->inst = Instruction::intIb;
        op->imm = vector;
        break;
    }
}

void DecodeRdtsc::decode(DecodeData* data, DecodedOp* op) const {
    op->inst = value;
    // Stores how many instructions of this block precede this one, since decodeBlock passes its
    // running count to the DecodeData. The first instruction of a block gets 0.
    op->imm = data->opCountSoFar;
}

// Picks one of three instructions by repeat prefix for opcodes without a ModRM byte. If both
// prefixes are present REPNZ wins here, whereas DecodeSSE2 tests REPZ first.
void DecodeZeroInst::decode(DecodeData* data, DecodedOp* op) const {
    if (op->opFlags & OP_FLAG_REPNZ) {
        op->inst = repnz;
    } else if (op->opFlags & OP_FLAG_REPZ) {
        op->inst = repz;
    } else {
        op->inst = none;
    }
    fetchImm(data, op);
}

void DecodeGroup::decode(DecodeData* data, DecodedOp* op) const {
    U8 modrm = data->fetch8();
    decodeGroupOperand(data, op, modrm);
    bool registerForm = modOf(modrm) == 3;
    Instruction value = values[regOf(modrm)];
    // The immediate is fetched before validity is decided: setInvalid stores the opcode index in
    // op->imm, and a later fetch would overwrite it.
    fetchImm(data, op);
    if ((forms == GroupForms::registerOnly && !registerForm) || (forms == GroupForms::memoryOnly && registerForm)) {
        value = Instruction::invalid;
    }
    if (value == Instruction::invalid) {
        setInvalid(data, op, modrm);
    } else {
        op->inst = value;
    }
}

// Chooses among six instructions by repeat prefix and by register or memory form. The reversed
// flags apply to the register form alone and swap the two fields for opcodes that store into
// ModRM.rm: ModRM 0xCA (reg 1, rm 2) gives reg 1, rm 2 normally and reg 2, rm 1 when reversed.
void DecodeSSE2::decodeWith(DecodeData* data, DecodedOp* op, bool reversedNone, bool reversedRepnz,
                            bool reversedRepz) const {
    U8 modrm = data->fetch8();
    bool registerForm = modOf(modrm) == 3;
    bool reversed;
    if (op->opFlags & OP_FLAG_REPZ) {
        op->inst = registerForm ? repzReg : repzMem;
        reversed = reversedRepz;
    } else if (op->opFlags & OP_FLAG_REPNZ) {
        op->inst = registerForm ? repnzReg : repnzMem;
        reversed = reversedRepnz;
    } else {
        op->inst = registerForm ? noneReg : noneMem;
        reversed = reversedNone;
    }
    if (registerForm) {
        op->reg = reversed ? rmOf(modrm) : regOf(modrm);
        op->rm = reversed ? regOf(modrm) : rmOf(modrm);
    } else {
        op->reg = regOf(modrm);
        decodeEa(data, op, modrm);
    }
    fetchImm(data, op);
    // The prefix selected the form; it is no repeat.
    op->opFlags &= ~OP_FLAG_REPZ;
}

void DecodeSSE2::decode(DecodeData* data, DecodedOp* op) const {
    decodeWith(data, op, false, false, false);
}

// Tells decodeNext whether the repeat prefix selects something different from the unprefixed
// instruction. One differing valid form, register or memory, is enough. Entries that merely repeat
// the unprefixed instructions or mark the prefixed ones invalid answer false, so the 66 page is
// kept.
bool DecodeSSE2::hasRepeatPrefixForm(U8 opFlags) const {
    auto ownForm = [this](Instruction reg, Instruction mem) {
        return (reg != noneReg && reg != Instruction::invalid) || (mem != noneMem && mem != Instruction::invalid);
    };
    if (opFlags & OP_FLAG_REPZ) {
        return ownForm(repzReg, repzMem);
    }
    return (opFlags & OP_FLAG_REPNZ) && ownForm(repnzReg, repnzMem);
}

void DecodeSSE2r::decode(DecodeData* data, DecodedOp* op) const {
    decodeWith(data, op, true, true, true);
}

void DecodeSSE2custom::decode(DecodeData* data, DecodedOp* op) const {
    decodeWith(data, op, noneReversed, repnzReversed, repzReversed);
}

void DecodeLock::decode(DecodeData* data, DecodedOp* op) const {
    op->opFlags |= OP_FLAG_LOCK;
    data->decodeNext(op);
}

void DecodeRepNZ::decode(DecodeData* data, DecodedOp* op) const {
    op->opFlags |= OP_FLAG_REPNZ;
    data->decodeNext(op);
}

void DecodeRepZ::decode(DecodeData* data, DecodedOp* op) const {
    op->opFlags |= OP_FLAG_REPZ;
    data->decodeNext(op);
}

void Decode66::decode(DecodeData* data, DecodedOp* op) const {
    // Set from the segment's default rather than toggled, so a repeated 66 has the same effect as
    // a single one. Decode67 does the same for the address size.
    data->page = data->big ? DECODER_PAGE_16 : DECODER_PAGE_32;
    data->decodeNext(op);
}

void Decode67::decode(DecodeData* data, DecodedOp* op) const {
    data->ea16 = data->big ? 1 : 0;
    data->decodeNext(op);
}

void Decode2Byte::decode(DecodeData* data, DecodedOp* op) const {
    // Added rather than assigned, so an operand size chosen by an earlier 66 prefix carries over
    // to the two-byte opcodes.
    data->page += DECODER_PAGE_0F;
    data->decodeNext(op);
}

void DecodeGrp1::decode(DecodeData* data, DecodedOp* op) const {
    U8 modrm = data->fetch8();
    // Per operation 15 values, per width 5 of them: rWeW, eWrW, rWrW, W_reg, W_mem.
    Instruction first = add(Instruction::addr8e8, regOf(modrm) * 15 + width * 5);
    // For reg 5 and width 2 the run starts at 5 * 15 + 2 * 5 = 85 past addr8e8; the register form
    // is 88 and the memory form 89. All eight reg values are valid, so setInvalid is not reached
    // and the immediate can be fetched afterwards.
    setGroupValue(data, op, modrm, add(first, 4), add(first, 3));
    fetchImm(data, op);
}

namespace {
// Group 2's operations by ModRM.reg, as positions in the list rol, ror, rcl, rcr, shl, shr,
// sar (reg 6 is a second SHL).
constexpr U32 shiftOperation[8] = {0, 1, 2, 3, 4, 5, 4, 6};
constexpr U32 SHIFT_RCL = 2;
constexpr U32 SHIFT_RCR = 3;
}  // namespace

// Shifts and rotates with a count known at decode time, either the entry's constant or an
// immediate byte. Masking and reducing the count here leaves op->imm ready to use.
void DecodeGrp2::decode(DecodeData* data, DecodedOp* op) const {
    U8 modrm = data->fetch8();
    U32 operation = shiftOperation[regOf(modrm)];
    // Each width has 14 values, seven operations with a register and a memory form. Width 1 with
    // reg 7 maps to operation 6, so the register form is 14 + 12 = 26 past rol8_reg_op and the
    // memory form 27.
    Instruction first = add(Instruction::rol8_reg_op, width * 14 + operation * 2);
    setGroupValue(data, op, modrm, add(first, 1), first);
    U32 shift = count;
    if (immWidth) {
        fetchImm(data, op);
        shift = op->imm;
    }
    // The processor uses the low five bits of the count. An immediate of 0x20 therefore becomes 0
    // and the instruction a nop, which leaves the operand and the flags alone.
    shift &= 0x1F;
    if (shift == 0) {
        op->inst = Instruction::nop;
    } else if (operation == SHIFT_RCL || operation == SHIFT_RCR) {
        // A rotate through carry repeats after width + 1 steps; a count reduced to 0 still
        // rotates (by nothing), unlike a masked count of 0.
        if (width == 0) {
            // An 8-bit rotate through carry has a cycle of 9 and a 16-bit one a cycle of 17: a
            // count of 20 becomes 2 for width 0 and 3 for width 1. For 32 bits the cycle is 33,
            // which a count of at most 31 cannot reach. One subtraction is enough for 17 because
            // 31 is less than twice that.
            shift %= 9;
        } else if (width == 1 && shift >= 17) {
            shift -= 17;
        }
    }
    op->imm = shift;
}

// The count is in CL and unknown until execution, so neither the masking nor the nop replacement
// of DecodeGrp2 can be done here. The instruction list has the same layout, starting at
// rol8cl_reg_op.
void DecodeGrp2_Cl::decode(DecodeData* data, DecodedOp* op) const {
    U8 modrm = data->fetch8();
    Instruction first = add(Instruction::rol8cl_reg_op, width * 14 + shiftOperation[regOf(modrm)] * 2);
    setGroupValue(data, op, modrm, add(first, 1), first);
}

void DecodeGrp3::decode(DecodeData* data, DecodedOp* op) const {
    // Memory and register form by width and ModRM.reg.
    static constexpr GroupPairs forms[3] = {
        {{Instruction::test8_mem, Instruction::test8_reg}, {Instruction::test8_mem, Instruction::test8_reg},
         {Instruction::note8, Instruction::notr8}, {Instruction::nege8, Instruction::negr8},
         {Instruction::mulE8, Instruction::mulR8}, {Instruction::imulE8, Instruction::imulR8},
         {Instruction::divE8, Instruction::divR8}, {Instruction::idivE8, Instruction::idivR8}},
        {{Instruction::test16_mem, Instruction::test16_reg}, {Instruction::test16_mem, Instruction::test16_reg},
         {Instruction::note16, Instruction::notr16}, {Instruction::nege16, Instruction::negr16},
         {Instruction::mulE16, Instruction::mulR16}, {Instruction::imulE16, Instruction::imulR16},
         {Instruction::divE16, Instruction::divR16}, {Instruction::idivE16, Instruction::idivR16}},
        {{Instruction::test32_mem, Instruction::test32_reg}, {Instruction::test32_mem, Instruction::test32_reg},
         {Instruction::note32, Instruction::notr32}, {Instruction::nege32, Instruction::negr32},
         {Instruction::mulE32, Instruction::mulR32}, {Instruction::imulE32, Instruction::imulR32},
         {Instruction::divE32, Instruction::divR32}, {Instruction::idivE32, Instruction::idivR32}},
    };
    U8 modrm = decodeGroupPairs(data, op, forms[width]);
    // Members 0 and 1 are both TEST and are the only ones in this group with an immediate. It has
    // to be read after decodeGroupPairs, which consumes the displacement in front of it.
    if (regOf(modrm) < 2) {
        // TEST's immediate has the operand's width.
        if (width == 0) {
            op->imm = data->fetch8();
        } else if (width == 1) {
            op->imm = data->fetch16();
        } else {
            op->imm = data->fetch32();
        }
    }
}

void DecodeGrp4_8::decode(DecodeData* data, DecodedOp* op) const {
    U8 modrm = data->fetch8();
    U8 reg = regOf(modrm);
    CallbackSite site;
    // length 2 means that just the opcode and ModRM bytes have been read, so a prefixed encoding
    // is never taken for a callback. The lookup uses the instruction's start address; the same
    // bytes at an unregistered address fall through to the table, where reg 7 is invalid.
    if (reg == 7 && data->length == 2 && findCallbackSite(data->start, site)) {
        // The identity follows as eight bytes, low half first, which makes a callback 2 + 4 + 4 =
        // 10 bytes long. The handler comes from the registered site, never from guest memory, and
        // a differing identity gives an invalid instruction.
        U64 identity = data->fetch32();
        identity |= static_cast<U64>(data->fetch32()) << 32;
        if (identity == site.identity) {
            op->inst = Instruction::callback;
            op->setHandler(site.handler);
            return;
        }
        setInvalid(data, op, modrm);
        return;
    }
    using I = Instruction;
    static constexpr GroupPairs forms = {
        {I::inc8_mem8, I::inc8_reg}, {I::dec8_mem8, I::dec8_reg}, {I::invalid, I::invalid}, {I::invalid, I::invalid},
        {I::invalid, I::invalid},    {I::invalid, I::invalid},    {I::invalid, I::invalid}, {I::invalid, I::invalid},
    };
    setGroupValue(data, op, modrm, forms[reg][0], forms[reg][1]);
}

void DecodeGrp5::decode(DecodeData* data, DecodedOp* op) const {
    // Indexed by operand size: row 0 holds the 16-bit and row 1 the 32-bit instructions. The far
    // call and jump need a pointer in memory, so they have no register form.
    static constexpr GroupPairs forms[2] = {
        {{Instruction::inc16_mem16, Instruction::inc16_reg}, {Instruction::dec16_mem16, Instruction::dec16_reg},
         {Instruction::callE16, Instruction::callR16}, {Instruction::callFarE16, Instruction::invalid},
         {Instruction::jmpE16, Instruction::jmpR16}, {Instruction::jmpFarE16, Instruction::invalid},
         {Instruction::pushEw_mem, Instruction::pushEw_reg}, {Instruction::invalid, Instruction::invalid}},
        {{Instruction::inc32_mem32, Instruction::inc32_reg}, {Instruction::dec32_mem32, Instruction::dec32_reg},
         {Instruction::callE32, Instruction::callR32}, {Instruction::callFarE32, Instruction::invalid},
         {Instruction::jmpE32, Instruction::jmpR32}, {Instruction::jmpFarE32, Instruction::invalid},
         {Instruction::pushEd_mem, Instruction::pushEd_reg}, {Instruction::invalid, Instruction::invalid}},
    };
    decodeGroupPairs(data, op, forms[big]);
}

void DecodeGrp6::decode(DecodeData* data, DecodedOp* op) const {
    static constexpr GroupPairs forms = {
        {Instruction::sldte16, Instruction::sldtr16}, {Instruction::stre16, Instruction::strr16},
        {Instruction::lldte16, Instruction::lldtr16}, {Instruction::ltre16, Instruction::ltrr16},
        {Instruction::verre16, Instruction::verrr16}, {Instruction::verwe16, Instruction::verwr16},
        {Instruction::invalid, Instruction::invalid}, {Instruction::invalid, Instruction::invalid},
    };
    decodeGroupPairs(data, op, forms);
}

void DecodeGrp7_32::decode(DecodeData* data, DecodedOp* op) const {
    static constexpr GroupPairs forms = {
        {Instruction::sgdt, Instruction::invalid},       {Instruction::sidt, Instruction::invalid},
        {Instruction::lgdt, Instruction::invalid},       {Instruction::lidt, Instruction::invalid},
        {Instruction::smswe16, Instruction::smswr16},    {Instruction::invalid, Instruction::invalid},
        {Instruction::lmswe16, Instruction::lmswr16},    {Instruction::invlpg, Instruction::invalid},
    };
    decodeGroupPairs(data, op, forms);
}

void DecodeGrp8::decode(DecodeData* data, DecodedOp* op) const {
    using I = Instruction;
    static constexpr GroupPairs forms[2] = {
        {{I::invalid, I::invalid}, {I::invalid, I::invalid}, {I::invalid, I::invalid}, {I::invalid, I::invalid},
         {I::bte16, I::btr16}, {I::btse16, I::btsr16}, {I::btre16, I::btrr16}, {I::btce16, I::btcr16}},
        {{I::invalid, I::invalid}, {I::invalid, I::invalid}, {I::invalid, I::invalid}, {I::invalid, I::invalid},
         {I::bte32, I::btr32}, {I::btse32, I::btsr32}, {I::btre32, I::btrr32}, {I::btce32, I::btcr32}},
    };
    decodeGroupPairs(data, op, forms[big]);
    // A byte immediate follows in every case; the bit number becomes a one-bit mask.
    U8 bit = data->fetch8();
    // For members 0 to 3 op->imm already holds the opcode index for the report and must be kept.
    // Otherwise the bit number wraps at the operand width: 35 becomes bit 3 and mask 8 with 32
    // bits, and bit 3 as well with 16.
    if (op->inst != I::invalid) {
        op->imm = 1u << (bit & (big ? 31 : 15));
    }
}

// The tables are indexed by the escape number 0 to 7 and ModRM.reg. In the register form
// decodeGroupOperand puts ModRM.rm into op->reg, which serves as the stack index for instructions
// that take one.
void DecodeFPU::decode(DecodeData* data, DecodedOp* op) const {
    using I = Instruction;
    static constexpr I memoryForms[8][8] = {
        {I::FADD_SINGLE_REAL, I::FMUL_SINGLE_REAL, I::FCOM_SINGLE_REAL, I::FCOM_SINGLE_REAL_Pop,
         I::FSUB_SINGLE_REAL, I::FSUBR_SINGLE_REAL, I::FDIV_SINGLE_REAL, I::FDIVR_SINGLE_REAL},
        {I::FLD_SINGLE_REAL, I::invalid, I::FST_SINGLE_REAL, I::FST_SINGLE_REAL_Pop, I::FLDENV, I::FLDCW,
         I::FNSTENV, I::FNSTCW},
        {I::FIADD_DWORD_INTEGER, I::FIMUL_DWORD_INTEGER, I::FICOM_DWORD_INTEGER, I::FICOM_DWORD_INTEGER_Pop,
         I::FISUB_DWORD_INTEGER, I::FISUBR_DWORD_INTEGER, I::FIDIV_DWORD_INTEGER, I::FIDIVR_DWORD_INTEGER},
        {I::FILD_DWORD_INTEGER, I::FISTTP32, I::FIST_DWORD_INTEGER, I::FIST_DWORD_INTEGER_Pop, I::invalid,
         I::FLD_EXTENDED_REAL, I::invalid, I::FSTP_EXTENDED_REAL},
        {I::FADD_DOUBLE_REAL, I::FMUL_DOUBLE_REAL, I::FCOM_DOUBLE_REAL, I::FCOM_DOUBLE_REAL_Pop,
         I::FSUB_DOUBLE_REAL, I::FSUBR_DOUBLE_REAL, I::FDIV_DOUBLE_REAL, I::FDIVR_DOUBLE_REAL},
        {I::FLD_DOUBLE_REAL, I::FISTTP64, I::FST_DOUBLE_REAL, I::FST_DOUBLE_REAL_Pop, I::FRSTOR, I::invalid,
         I::FNSAVE, I::FNSTSW},
        {I::FIADD_WORD_INTEGER, I::FIMUL_WORD_INTEGER, I::FICOM_WORD_INTEGER, I::FICOM_WORD_INTEGER_Pop,
         I::FISUB_WORD_INTEGER, I::FISUBR_WORD_INTEGER, I::FIDIV_WORD_INTEGER, I::FIDIVR_WORD_INTEGER},
        {I::FILD_WORD_INTEGER, I::FISTTP16, I::FIST_WORD_INTEGER, I::FIST_WORD_INTEGER_Pop, I::FBLD_PACKED_BCD,
         I::FILD_QWORD_INTEGER, I::FBSTP_PACKED_BCD, I::FISTP_QWORD_INTEGER},
    };
    // Register forms whose value does not depend on ModRM.rm; invalid marks the rows below
    // that do, or that are undefined.
    static constexpr I registerForms[8][8] = {
        {I::FADD_ST0_STj, I::FMUL_ST0_STj, I::FCOM_STi, I::FCOM_STi_Pop, I::FSUB_ST0_STj, I::FSUBR_ST0_STj,
         I::FDIV_ST0_STj, I::FDIVR_ST0_STj},
        {I::FLD_STi, I::FXCH_STi, I::FNOP, I::FST_STi_Pop, I::invalid, I::invalid, I::invalid, I::invalid},
        {I::FCMOV_ST0_STj_CF, I::FCMOV_ST0_STj_ZF, I::FCMOV_ST0_STj_CF_OR_ZF, I::FCMOV_ST0_STj_PF, I::invalid,
         I::invalid, I::invalid, I::invalid},
        {I::FCMOV_ST0_STj_NCF, I::FCMOV_ST0_STj_NZF, I::FCMOV_ST0_STj_NCF_AND_NZF, I::FCMOV_ST0_STj_NPF,
         I::invalid, I::FUCOMI_ST0_STj, I::FCOMI_ST0_STj, I::invalid},
        {I::FADD_STi_ST0, I::FMUL_STi_ST0, I::FCOM_STi, I::FCOM_STi_Pop, I::FSUBR_STi_ST0, I::FSUB_STi_ST0,
         I::FDIVR_STi_ST0, I::FDIV_STi_ST0},
        {I::FFREE_STi, I::FXCH_STi, I::FST_STi, I::FST_STi_Pop, I::FUCOM_STi, I::FUCOM_STi_Pop, I::invalid,
         I::invalid},
        {I::FADD_STi_ST0_Pop, I::FMUL_STi_ST0_Pop, I::FCOM_STi_Pop, I::invalid, I::FSUBR_STi_ST0_Pop,
         I::FSUB_STi_ST0_Pop, I::FDIVR_STi_ST0_Pop, I::FDIV_STi_ST0_Pop},
        {I::FFREEP_STi, I::FXCH_STi, I::FST_STi_Pop, I::FST_STi_Pop, I::invalid, I::FUCOMI_ST0_STj_Pop,
         I::FCOMI_ST0_STj_Pop, I::invalid},
    };
    static constexpr I d9Constants[8] = {I::FLD1, I::FLDL2T, I::FLDL2E, I::FLDPI, I::FLDLG2, I::FLDLN2, I::FLDZ,
                                         I::invalid};
    static constexpr I d9Arithmetic[8] = {I::F2XM1, I::FYL2X, I::FPTAN, I::FPATAN, I::FXTRACT, I::FPREM_nearest,
                                          I::FDECSTP, I::FINCSTP};
    static constexpr I d9Transcendental[8] = {I::FPREM, I::FYL2XP1, I::FSQRT, I::FSINCOS, I::FRNDINT, I::FSCALE,
                                              I::FSIN, I::FCOS};
    static constexpr I d9Sign[8] = {I::FCHS, I::FABS, I::invalid, I::invalid, I::FTST, I::FXAM, I::invalid,
                                    I::invalid};
    U8 modrm = data->fetch8();
    U8 reg = regOf(modrm);
    U8 rm = rmOf(modrm);
    if (modOf(modrm) != 3) {
        setGroupValue(data, op, modrm, memoryForms[escape][reg], I::invalid);
        return;
    }
    I value = registerForms[escape][reg];
    // In these rows ModRM.rm is part of the opcode rather than a stack index. With escape 1, ModRM
    // 0xE8 is reg 5, rm 0 and gives FLD1; with escape 6, 0xD9 is reg 3, rm 1 and gives FCOMPP.
    // Combinations not listed keep the invalid value from registerForms.
    if (escape == 1 && reg == 4) {
        value = d9Sign[rm];
    } else if (escape == 1 && reg == 5) {
        value = d9Constants[rm];
    } else if (escape == 1 && reg == 6) {
        value = d9Arithmetic[rm];
    } else if (escape == 1 && reg == 7) {
        value = d9Transcendental[rm];
    } else if (escape == 2 && reg == 5 && rm == 1) {
        value = I::FUCOMPP;
    } else if (escape == 3 && reg == 4 && rm == 2) {
        value = I::FNCLEX;
    } else if (escape == 3 && reg == 4 && rm == 3) {
        value = I::FNINIT;
    } else if (escape == 6 && reg == 3 && rm == 1) {
        value = I::FCOMPP;
    } else if (escape == 7 && reg == 4 && rm == 0) {
        value = I::FNSTSW_AX;
    }
    setGroupValue(data, op, modrm, I::invalid, value);
}

void Decode3AE::decode(DecodeData* data, DecodedOp* op) const {
    using I = Instruction;
    // Memory and register forms of the same reg value are unrelated instructions here: reg 7 is
    // clflush with a memory operand and sfence without one.
    static constexpr GroupPairs forms = {
        {I::fxsave, I::invalid}, {I::fxrstor, I::invalid}, {I::ldmxcsr, I::invalid}, {I::stmxcsr, I::invalid},
        {I::xsave, I::invalid},  {I::xrstor, I::lfence},   {I::invalid, I::mfence},  {I::clflush, I::sfence},
    };
    decodeGroupPairs(data, op, forms);
}

void Decode318::decode(DecodeData* data, DecodedOp* op) const {
    using I = Instruction;
    static constexpr GroupPairs forms = {
        {I::prefetchNTA, I::invalid}, {I::prefetchT0, I::invalid}, {I::prefetchT1, I::invalid},
        {I::prefetchT2, I::invalid},  {I::invalid, I::invalid},    {I::invalid, I::invalid},
        {I::invalid, I::invalid},     {I::invalid, I::invalid},
    };
    decodeGroupPairs(data, op, forms);
}

void DecodeNopRm::decode(DecodeData* data, DecodedOp* op) const {
    U8 modrm = data->fetch8();
    // The operand is decoded although it is not used, because its bytes belong to the instruction.
    // In 0F 1F 44 00 00 ModRM 0x44 brings a SIB byte and an 8-bit displacement, five bytes in all.
    setGroupValue(data, op, modrm, Instruction::nop, Instruction::nop);
}

namespace {

// Table from each instruction to the one used under a LOCK prefix, built at compile time and
// indexed by the Instruction value.
struct LockedTwins {
    Instruction twin[INSTRUCTION_COUNT];

    constexpr LockedTwins() : twin() {
        using I = Instruction;
        // Everything starts out mapped to itself, so an instruction without a locked version
        // passes through lockedTwin unchanged.
        for (U32 i = 0; i < INSTRUCTION_COUNT; i++) {
            twin[i] = static_cast<I>(i);
        }
        // add, or, adc, sbb, and, sub, xor: the memory-destination forms eWrW and W_mem of
        // each width, in the order of the locked list.
        for (U32 operation = 0; operation < 7; operation++) {
            for (U32 width = 0; width < 3; width++) {
                // Counts from 0 without adding addr8e8, so this relies on that run standing at the
                // very start of Instruction. For sub with width 2, plain is 5 * 15 + 2 * 5 = 85
                // and locked is 5 * 6 + 2 * 2 = 34 past adde8r8_lock: 86 maps to the value at 34
                // and 89 to the one at 35. The eighth operation, cmp, is left out because it does
                // not write its operand.
                U32 plain = operation * 15 + width * 5;
                U32 locked = static_cast<U32>(I::adde8r8_lock) + operation * 6 + width * 2;
                twin[plain + 1] = static_cast<I>(locked);
                twin[plain + 4] = static_cast<I>(locked + 1);
            }
        }
        const I pairs[][2] = {
            {I::note8, I::note8_lock},           {I::note16, I::note16_lock},
            {I::note32, I::note32_lock},         {I::nege8, I::nege8_lock},
            {I::nege16, I::nege16_lock},         {I::nege32, I::nege32_lock},
            {I::xchge8r8, I::xchge8r8_lock},     {I::xchge16r16, I::xchge16r16_lock},
            {I::xchge32r32, I::xchge32r32_lock}, {I::btse16r16, I::btse16r16_lock},
            {I::btse32r32, I::btse32r32_lock},   {I::btre16r16, I::btre16r16_lock},
            {I::btre32r32, I::btre32r32_lock},   {I::btce16r16, I::btce16r16_lock},
            {I::btce32r32, I::btce32r32_lock},   {I::btse16, I::btse16_lock},
            {I::btre16, I::btre16_lock},         {I::btce16, I::btce16_lock},
            {I::btse32, I::btse32_lock},         {I::btre32, I::btre32_lock},
            {I::btce32, I::btce32_lock},         {I::cmpxchge8r8, I::cmpxchge8r8_lock},
            {I::cmpxchge16r16, I::cmpxchge16r16_lock}, {I::cmpxchge32r32, I::cmpxchge32r32_lock},
            {I::inc8_mem8, I::inc8_mem8_lock},   {I::inc16_mem16, I::inc16_mem16_lock},
            {I::inc32_mem32, I::inc32_mem32_lock}, {I::dec8_mem8, I::dec8_mem8_lock},
            {I::dec16_mem16, I::dec16_mem16_lock}, {I::dec32_mem32, I::dec32_mem32_lock},
            {I::xaddr8e8, I::xaddr8e8_lock},     {I::xaddr16e16, I::xaddr16e16_lock},
            {I::xaddr32e32, I::xaddr32e32_lock}, {I::cmpxchgg8b, I::cmpxchg8b_lock},
        };
        // These instructions do not follow the regular spacing of the arithmetic run, so they are
        // paired by name.
        for (const auto& pair : pairs) {
            twin[static_cast<U32>(pair[0])] = pair[1];
        }
    }
};

constexpr LockedTwins lockedTwins;

}  // namespace

Instruction lockedTwin(Instruction inst) {
    return lockedTwins.twin[static_cast<U32>(inst)];
}

// Decodes from address until something ends the block and returns a newly allocated array of
// opCount ops plus one link op behind them. Returns null, with both counts 0, when the first
// instruction cannot be fetched in full from executable pages. An invalid instruction does not
// prevent a block; it becomes the last op.
DecodedOp* decodeBlock(DecodeBlockCallback* callback, U32 address, bool big, U32& opCount, U32& byteCount,
                       U32 maxOpCount) {
    opCount = 0;
    byteCount = 0;
    if (!callback->isValidExecutableAddress(address)) {
        return nullptr;
    }
    // Decoded here first and copied into an array of the block's size at the end; a guest fault
    // while fetching leaves by its throw and nothing of the block survives.
    thread_local std::vector<DecodedOp> scratch(DECODER_BLOCK_OP_LIMIT + 1);
    U32 start = address;
    U32 end = address;
    U32 count = 0;
    for (;;) {
        DecodedOp* op = &scratch[count];
        // scratch is reused between blocks and prefix entries only add bits to opFlags, so flags
        // left by an earlier block would otherwise leak into this op.
        op->opFlags = 0;
        op->reset();
        op->inst = Instruction::invalid;
        // A new DecodeData for each instruction drops the prefix effects of the previous one:
        // operand size, address size and segment override.
        DecodeData data(callback, address, big, count);
        try {
            data.decodeNext(op);
        } catch (const NotExecutable&) {
            // Part of this instruction lies on a page that may not run. Without earlier
            // instructions there is no block; otherwise they run and the fetch fault is raised
            // when execution reaches this address.
            break;
        }
        // On x86 an XCHG with a memory operand is locked even without the prefix.
        if (op->inst == Instruction::xchge8r8 || op->inst == Instruction::xchge16r16 ||
            op->inst == Instruction::xchge32r32) {
            op->opFlags |= OP_FLAG_LOCK;
        }
        if (op->opFlags & OP_FLAG_LOCK) {
            op->inst = lockedTwin(op->inst);
        }
        // len is capped, but end below uses the uncapped length, so byteCount covers all the bytes
        // that were read.
        op->len = data.length > MAX_INSTRUCTION_LENGTH ? MAX_INSTRUCTION_LENGTH : data.length;
        op->opFlags = (op->opFlags & ~OP_FLAG_ADDRESS16) | (data.ea16 ? OP_FLAG_ADDRESS16 : 0);
        op->decodedBig = big ? 1 : 0;
        op->address = address;
        count++;
        end = address + data.length;
        U32 next = data.address;

        // The op has been counted already, so it stays in the block as its last one, and
        // instructionInfo is not consulted for an invalid instruction.
        if (op->inst == Instruction::invalid || data.length > MAX_INSTRUCTION_LENGTH) {
            break;
        }
        U8 info = instructionInfo[static_cast<U32>(op->inst)];
        if (!callback->shouldContinue(next)) {
            break;
        }
        // Tested after counting and with >, so a block may hold maxOpCount + 1 instructions: a
        // limit of 0 still yields one.
        if (count > maxOpCount) {
            break;
        }
        if (((info & INSTRUCTION_INFO_ENDS_BLOCK) || op->inst == Instruction::callJw ||
             op->inst == Instruction::callJd) &&
            next != 0) {
            break;
        }
        // Stops before scratch could overflow and marks the last op as one where the limit ended
        // the block. This comes before the branch test, so a conditional branch in the last
        // position carries the flag as well.
        if (count == DECODER_BLOCK_OP_LIMIT) {
            op->opFlags |= OP_FLAG_OP_LIMIT;
            break;
        }
        if (info & INSTRUCTION_INFO_BRANCH) {
            break;
        }
        address = next;
    }
    // Reached when the very first instruction ran onto a page that may not be executed.
    if (count == 0) {
        return nullptr;
    }
    DecodedOp* block = DecodedOp::allocBlock(count);
    for (U32 i = 0; i < count; i++) {
        // allocBlock has given each op its blockIndex, and copying the scratch op over it would
        // destroy that value, so it is saved and put back.
        U16 index = block[i].blockIndex;
        block[i] = scratch[i];
        block[i].blockIndex = index;
    }
    // The array needs room for count + 1 ops. This extra one stands for no instruction of the
    // block: it carries the address right after the last byte and the code size, and it is not
    // included in opCount.
    DecodedOp& link = block[count];
    link.address = end;
    link.decodedBig = big ? 1 : 0;
    opCount = count;
    byteCount = end - start;
    return block;
}
