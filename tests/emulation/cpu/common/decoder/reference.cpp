/*
 * Checks one decoded instruction of the emulator against Capstone and sorts any disagreement into
 * a real mismatch or a known, explained difference. The compare method decodes the same bytes with
 * both, then checks validity, length, mnemonic, operands, immediates and prefixes in that order,
 * keeping the first disagreement as a text. That text is then matched against the absent opcodes
 * and the table of deliberate differences, whose predicates test how it begins, so the wording and
 * order of the checks are part of the contract. The length method only measures an instruction,
 * for callers that walk through code.
 */
#include "reference.h"

#include <cstdio>
#include <cctype>
#include <cstring>
#include <map>

#include "buffercode.h"
#include "emulation/cpu/common/decodeclasses.h"

namespace {

// Register number (0-7) of a reference register, or -1 for registers without one.
int registerNumber(x86_reg reg) {
    // Each row lists a register family in its encoding order, so the column is the number the
    // decoder stores. In the segment row this gives ES 0, CS 1, SS 2, DS 3, FS 4 and GS 5, with
    // two fillers to reach eight.
    static const x86_reg families[][8] = {
        {X86_REG_EAX, X86_REG_ECX, X86_REG_EDX, X86_REG_EBX, X86_REG_ESP, X86_REG_EBP, X86_REG_ESI, X86_REG_EDI},
        {X86_REG_AX, X86_REG_CX, X86_REG_DX, X86_REG_BX, X86_REG_SP, X86_REG_BP, X86_REG_SI, X86_REG_DI},
        {X86_REG_AL, X86_REG_CL, X86_REG_DL, X86_REG_BL, X86_REG_AH, X86_REG_CH, X86_REG_DH, X86_REG_BH},
        {X86_REG_MM0, X86_REG_MM1, X86_REG_MM2, X86_REG_MM3, X86_REG_MM4, X86_REG_MM5, X86_REG_MM6, X86_REG_MM7},
        {X86_REG_XMM0, X86_REG_XMM1, X86_REG_XMM2, X86_REG_XMM3, X86_REG_XMM4, X86_REG_XMM5, X86_REG_XMM6,
         X86_REG_XMM7},
        {X86_REG_ES, X86_REG_CS, X86_REG_SS, X86_REG_DS, X86_REG_FS, X86_REG_GS, X86_REG_INVALID, X86_REG_INVALID},
        {X86_REG_CR0, X86_REG_CR1, X86_REG_CR2, X86_REG_CR3, X86_REG_CR4, X86_REG_CR5, X86_REG_CR6, X86_REG_CR7},
    };
    // Without this test an invalid register would match the filler in the segment row and come
    // back as 6.
    if (reg == X86_REG_INVALID) {
        return -1;
    }
    for (const auto& family : families) {
        for (int i = 0; i < 8; i++) {
            if (family[i] == reg) {
                return i;
            }
        }
    }
    return -1;
}

// These bases imply SS when an instruction has no segment override; with the others the default is
// DS.
bool isStackBase(x86_reg reg) {
    return reg == X86_REG_EBP || reg == X86_REG_ESP || reg == X86_REG_BP;
}

// The reference's mnemonic for the instruction, without prefixes such as "lock" or "rep".
std::string referenceMnemonic(const cs_insn* insn) {
    std::string text = insn->mnemonic;
    // Searching from the end keeps the last word, so "lock add" becomes "add" and "rep movsb"
    // becomes "movsb".
    size_t space = text.rfind(' ');
    return space == std::string::npos ? text : text.substr(space + 1);
}

// The mnemonic the reference would print for our value: the log text of the value, lower-case,
// with the x87 names' operand suffixes taken off.
std::string ourMnemonic(const DecodedOp* op) {
    std::string name = instructionName[static_cast<U32>(op->inst)];
    std::string log = instructionLog[static_cast<U32>(op->inst)];
    // Locked values carry an "L " in front of their log text; "L Btc" has to end up as "btc",
    // since the reference's lock prefix is stripped too.
    if (log.rfind("L ", 0) == 0) {
        log = log.substr(2);
    }
    // An F followed by another capital marks an x87 name. For a log text of one character, log[1]
    // is the string's terminating null, which is not upper case.
    if (!log.empty() && log[0] == 'F' && isupper(static_cast<unsigned char>(log[1]))) {
        // x87: FADD_STi_ST0_Pop is faddp, FISTTP32 fisttp.
        bool pop = name.size() > 4 && name.compare(name.size() - 4, 4, "_Pop") == 0;
        // Must come before the P is appended: FADD_STi_ST0_Pop is cut to FADD and then becomes
        // FADDP.
        log = log.substr(0, log.find('_'));
        if (log.rfind("FISTTP", 0) == 0) log = "FISTTP";
        // The test of the last letter keeps a name that already ends in P from getting a second
        // one.
        if (pop && log.back() != 'P') log += 'P';
    }
    // Operand text after the mnemonic is dropped, so "Mov Al," compares as "mov".
    log = log.substr(0, log.find(' '));
    for (char& c : log) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return log;
}

// Values whose log text is not the reference's mnemonic, and the mnemonics that are the same
// instruction.
bool sameMnemonic(const DecodedOp* op, const std::string& ours, const std::string& theirs) {
    if (ours == theirs) return true;
    static const std::map<std::string, std::vector<std::string>> aliases = {
        {"jnb", {"jae"}}, {"jz", {"je"}}, {"jnz", {"jne"}}, {"jnbe", {"ja"}}, {"jnl", {"jge"}}, {"jnle", {"jg"}},
        {"cmovnb", {"cmovae"}}, {"cmovz", {"cmove"}}, {"cmovnz", {"cmovne"}}, {"cmovnbe", {"cmova"}},
        {"cmovnl", {"cmovge"}}, {"cmovnle", {"cmovg"}}, {"setnb", {"setae"}}, {"setz", {"sete"}},
        {"setnz", {"setne"}}, {"setnbe", {"seta"}}, {"setnl", {"setge"}}, {"setnle", {"setg"}},
        {"loopz", {"loope"}}, {"loopnz", {"loopne"}}, {"jcxz", {"jecxz"}}, {"int80", {"int"}}, {"int99", {"int"}},
        {"int9a", {"int"}}, {"int9b", {"int"}}, {"int0", {"into"}}, {"icebp", {"int1"}}, {"callf", {"lcall"}},
        {"jmpf", {"ljmp"}}, {"xlat", {"xlatb"}}, {"pushf", {"pushfd"}}, {"popf", {"popfd"}}, {"pusha", {"pushal", "pushaw"}},
        {"popa", {"popal", "popaw"}}, {"iret", {"iretd"}}, {"cwq", {"cdq"}}, {"movpq", {"movd", "movq"}},
        {"movrdcrx", {"mov"}}, {"movcrxrd", {"mov"}}, {"dshl", {"shld"}}, {"dshr", {"shrd"}},
        {"bswap32", {"bswap"}}, {"maskmovqedi", {"maskmovq"}}, {"maskmovdque128", {"maskmovdqu"}},
        {"porxmm", {"por"}}, {"wait", {"wait", "fwait"}}, {"fprem", {"fprem1"}},
        {"ls", {"les", "lds", "lss", "lfs", "lgs"}}, {"fcmov", {"fcmovb", "fcmove", "fcmovbe", "fcmovu", "fcmovnb",
                                                                "fcmovne", "fcmovnbe", "fcmovnu"}},
        {"shl", {"sal"}}, {"fstp", {"fstpnce"}},
    };
    // The compare pseudo-instructions name the predicate: cmpeqps is CMPPS with 0.
    if (ours.rfind("cmp", 0) == 0 && ours.size() == 5 && theirs.rfind("cmp", 0) == 0 &&
        theirs.compare(theirs.size() - 2, 2, ours, 3, 2) == 0) {
        // Just the two-letter type suffix has to agree: "ps" in cmpps matches the end of cmpltps,
        // whichever predicate stands between.
        return true;
    }
    auto it = aliases.find(ours);
    if (it != aliases.end()) {
        for (const std::string& alias : it->second) {
            if (alias == theirs) return true;
        }
    }
    // The far forms of CALL and JMP with an immediate pointer, and the two-operand IMUL forms
    // that the log calls "Mul".
    switch (op->inst) {
    // These cases look at the exact value instead of the log text, because an alias would accept
    // the other spelling for every value that shares the text.
    case Instruction::callAp: case Instruction::callFar: return theirs == "lcall";
    case Instruction::jmpAp: case Instruction::jmpFar: return theirs == "ljmp";
    case Instruction::dimulr16r16: case Instruction::dimulr16e16: case Instruction::dimulr32r32:
    case Instruction::dimulr32e32: return theirs == "imul";
    case Instruction::movGdSxR16: return theirs == "cwde" || theirs == "movsx";
    case Instruction::retf16: case Instruction::retf32: return theirs == "retf";
    case Instruction::movR32Pq: case Instruction::movE32Pq: case Instruction::movMmxPq: case Instruction::movE64Pq:
        return theirs == "movd" || theirs == "movq";
    // 0F B7 with 16-bit operand size moves a word to a word register.
    case Instruction::movr16r16: case Instruction::movr16e16: return theirs == "movzx";
    default: break;
    }
    // Quirks of the reference in 16-bit code and under an address-size prefix: it names CWD and
    // CBW by their 32-bit forms, and F3 90 in 16-bit code a NOP (objdump: cwd, cbw, pause).
    bool address16 = !op->decodedBig || (op->opFlags & OP_FLAG_ADDRESS16);
    switch (op->inst) {
    case Instruction::cwd: return address16 && theirs == "cdq";
    case Instruction::movGwSxR8: return theirs == "cbw" || theirs == "movsx" || (address16 && theirs == "cwde");
    case Instruction::pause: return !op->decodedBig && theirs == "nop";
    default: return false;
    }
}

// One deliberate difference: where it applies and why the emulator decodes so.
struct Difference {
    // Handed to the caller in Result::reason when the difference excuses a mismatch.
    const char* reason;
    // opCode is the full table index, page included; referenceValid tells whether the reference
    // decoded the bytes at all; mismatch is the text of the first failed check. The predicate
    // should be as narrow as it can be, since whatever it accepts is no longer reported as a
    // failure.
    bool (*applies)(U32 opCode, const DecodedOp* op, bool referenceValid, const std::string& mismatch);
};

// With a search position of 0, rfind tries just the start of the text, so this is a prefix test.
bool starts(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// The two-byte opcodes the table leaves absent on purpose, by page (0x100: 16-bit operand size,
// 0x300: 32-bit), each with the reason. An absent entry decodes as invalid, which raises SIGILL
// when it runs; one that the reference decodes and that is not listed here is a missing
// instruction and fails the comparison.
struct AbsentOpcodes {
    // Every opcode of the entry is absent in every page listed here, so an opcode missing from one
    // page alone needs an entry of its own, as 0x0B has for page 0x100.
    std::vector<U32> pages;
    std::vector<U8> opcodes;
    const char* reason;
};

const AbsentOpcodes absentOpcodes[] = {
    {{0x100, 0x300}, {0x06, 0x07, 0x08, 0x09, 0x21, 0x23, 0x30, 0x32, 0x33, 0x35, 0x37, 0x78, 0x79, 0xAA},
     "absent: privileged instructions (CLTS, SYSRET, INVD, WBINVD, MOV with a debug register, WRMSR, RDMSR, "
     "RDPMC, SYSEXIT, GETSEC, VMREAD, VMWRITE, RSM), which fault in a user program on the processor too"},
    {{0x100, 0x300}, {0x05, 0x34},
     "absent: SYSCALL (not an instruction of the emulated processor in 32-bit mode) and SYSENTER (CPUID does "
     "not advertise it); Linux programs enter the kernel through INT 0x80"},
    {{0x100, 0x300}, {0x0D, 0x0E, 0x0F, 0x38, 0xA6, 0xA7, 0xB8},
     "absent: extensions CPUID does not advertise (3DNow!, PREFETCHW, FEMMS, the 0F 38 escape with MOVBE, "
     "the VIA PadLock instructions, POPCNT)"},
    {{0x100, 0x300}, {0xB9, 0xFF}, "absent: UD1 and UD0, undefined instructions that raise SIGILL either way"},
    {{0x100}, {0x0B}, "absent: UD2 in the 16-bit page; the invalid value raises the same SIGILL"},
    {{0x300}, {0x02}, "absent: LAR with a 32-bit operand size (the table has the 16-bit form only)"},
    {{0x100}, {0x01, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0xAE, 0xBF, 0xC3, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC,
               0xCD, 0xCE, 0xCF},
     "absent: forms the table has for a 32-bit operand size only (the descriptor-table group, the prefetch "
     "hints and hint NOPs, the FXSAVE group, MOVSX of a word, MOVNTI, CMPXCHG8B, BSWAP)"},
    {{0x100}, {0x52, 0x53, 0x77},
     "absent: RSQRTPS, RCPPS and EMMS in the 16-bit page, which holds the 66-prefixed SSE2 forms (no 66 form "
     "exists for these)"},
};

// Why the absent opcode is absent, or null when it is not listed.
const char* absentReason(U32 opCode) {
    for (const AbsentOpcodes& absent : absentOpcodes) {
        for (U32 page : absent.pages) {
            for (U8 opcode : absent.opcodes) {
                // For example, page 0x300 plus opcode 0x02 gives 0x302, the 32-bit LAR entry.
                if (opCode == page + opcode) {
                    return absent.reason;
                }
            }
        }
    }
    // Null does not make the mismatch final; compare still tries the table of differences after
    // it.
    return nullptr;
}

// Every deliberate difference between the emulator's decoder and the reference, with the reason.
const Difference differences[] = {
    {"relative branches keep a 32-bit target in 16-bit code and with a 66 prefix; an address-size "
     "prefix does not shorten the target (the reference truncates it)",
     [](U32 opCode, const DecodedOp* op, bool, const std::string& mismatch) {
         // Indexes below 0x200 are the two pages with a 16-bit operand size. The prefix test keeps
         // other disagreements on the same branch, such as a wrong length, from being excused.
         return (opCode < 0x200 || !op->decodedBig || (op->opFlags & OP_FLAG_ADDRESS16)) &&
                starts(mismatch, "branch target");
     }},
    {"F2 90 is the unassigned value, which runs as an invalid instruction",
     [](U32, const DecodedOp* op, bool, const std::string&) { return op->inst == Instruction::unassigned; }},
    {"C4 and C5 with a register operand are the invalid register forms of LES and LDS, not VEX prefixes",
     [](U32 opCode, const DecodedOp* op, bool, const std::string&) {
         // The mask drops the operand-size bit 0x200 and the lowest bit, so C4 and C5 match in
         // both sizes. It keeps the escape bit 0x100, so 0F C4 and 0F C5 do not match.
         return (opCode & 0x1FE) == 0xC4 && op->inst == Instruction::invalid;
     }},
    {"SSE encodings follow the table: in 16-bit code the unprefixed 0F page holds the 66-prefixed SSE2 "
     "forms; F2/F3 on forms without such a variant are ignored; memory forms such as PEXTRW to memory exist",
     [](U32 opCode, const DecodedOp* op, bool, const std::string& mismatch) {
         U32 b = opCode & 0xFF;
         // Bit 0x100 restricts this to the two escape pages. A differing mnemonic is excused in
         // 16-bit code alone, while a disagreement about validity is excused in 32-bit code as
         // well.
         return (opCode & 0x100) &&
                (starts(mismatch, "invalid") || (!op->decodedBig && starts(mismatch, "instruction"))) &&
                ((b >= 0x10 && b <= 0x17) || (b >= 0x28 && b <= 0x2F) || (b >= 0x50 && b <= 0x7F) || b >= 0xC2);
     }},
    {"8F, C6 and C7 ignore ModRM.reg (the table decodes POP and MOV for every reg field)",
     [](U32 opCode, const DecodedOp*, bool, const std::string&) {
         // Keeping nine bits ignores the operand size but not the escape: 0x08F and 0x28F both
         // give 0x8F, whereas 0x18F, the 0F 8F branch, stays distinct.
         U32 b = opCode & 0x1FF;
         return b == 0x8F || b == 0xC6 || b == 0xC7;
     }},
    {"none: the reference drops the 66 of SSE2 forms under an address-size prefix in 32-bit code "
     "(objdump decodes 66 67 0F 58 as ADDPD, as the emulator does)",
     [](U32 opCode, const DecodedOp* op, bool, const std::string& mismatch) {
         return (opCode & 0x100) && op->decodedBig && (op->opFlags & OP_FLAG_ADDRESS16) && starts(mismatch, "instruction");
     }},
    {"a shift, rotate or double shift whose count byte masks to 0 decodes as NOP",
     [](U32 opCode, const DecodedOp* op, bool, const std::string& mismatch) {
         // C0 and C1 are the shifts with an immediate count, 0x1A4 and 0x1AC the double shifts 0F
         // A4 and 0F AC. A count byte of 0x20 masks to 0 and gives a NOP here.
         U32 b = opCode & 0x1FF;
         return op->inst == Instruction::nop && starts(mismatch, "instruction") &&
                (b == 0xC0 || b == 0xC1 || b == 0x1A4 || b == 0x1AC);
     }},
    {"F3 0F BC and F3 0F BD (TZCNT, LZCNT) run as BSF and BSR, as on processors without them",
     [](U32 opCode, const DecodedOp* op, bool, const std::string& mismatch) {
         // The mask folds BC and BD together. Requiring the REPZ flag keeps a wrong mnemonic on
         // plain BSF or BSR a failure.
         return (opCode & 0x1FE) == 0x1BC && (op->opFlags & OP_FLAG_REPZ) && starts(mismatch, "instruction");
     }},
    {"INT 0x99 carries a 32-bit operand (6 bytes)",
     [](U32, const DecodedOp* op, bool, const std::string&) { return op->inst == Instruction::int99; }},
    {"a LOCK prefix on an instruction without a locked form is ignored, not undefined",
     [](U32, const DecodedOp* op, bool referenceValid, const std::string&) {
         // Applies when the reference rejects the bytes, so it cannot hide a wrong operand or
         // length of an instruction both sides accept.
         return !referenceValid && (op->opFlags & OP_FLAG_LOCK);
     }},
    {"8E puts the general register in reg and the segment register in rm, as its handler reads them",
     [](U32 opCode, const DecodedOp*, bool, const std::string& mismatch) {
         // The first register is the first of the two register checks and the first failure is
         // kept, so this prefix is enough for swapped operands.
         return (opCode & 0x1FF) == 0x8E && starts(mismatch, "first register");
     }},
    {"x87: every register form of D9 /2 is FNOP; the other undefined register forms are invalid",
     [](U32 opCode, const DecodedOp*, bool, const std::string& mismatch) {
         U32 b = opCode & 0x1FF;
         return b >= 0xD8 && b <= 0xDF && starts(mismatch, "invalid");
     }},
    {"0F 18 names only its four prefetch hints; 0F 19-1E are hint NOPs with 32-bit operand size only; "
     "0F 1F is a NOP for every ModRM.reg",
     [](U32 opCode, const DecodedOp*, bool, const std::string&) {
         U32 b = opCode & 0x1FF;
         return b >= 0x118 && b <= 0x11F;
     }},
    {"0F AE selects FXSAVE to CLFLUSH and the fences by ModRM alone; F2/F3 forms are not distinguished",
     [](U32 opCode, const DecodedOp*, bool, const std::string&) { return opCode == 0x3AE; }},
    {"F2 and F3 are recorded on every instruction; only string instructions and 90 read them",
     [](U32, const DecodedOp*, bool, const std::string& mismatch) {
         // The first number in the text is ours, so this covers a prefix we record and the
         // reference does not report. The reverse case, "REP 0, reference 1", remains a failure.
         return starts(mismatch, "REP 1") || starts(mismatch, "REPNE 1");
     }},
    {"0F 01 register forms other than SMSW and LMSW (XGETBV, RDTSCP, ...) are invalid, as the table says",
     [](U32 opCode, const DecodedOp* op, bool, const std::string&) {
         return opCode == 0x301 && op->inst == Instruction::invalid;
     }},
    {"0F 20 and 0F 22 follow the table: the memory forms (mod 0-2, which the processor reads as register "
     "forms) are invalid, every control register number decodes, and 0F 22 keeps the general register in reg",
     [](U32 opCode, const DecodedOp*, bool, const std::string&) { return (opCode & 0x1FD) == 0x120; }},
};

}  // namespace

// Detail is switched on for the two handles that compare reads operands, groups and prefixes from.
// The third handle leaves it at the default, off, because measuring a length needs none of it and
// runs over whole files.
Reference::Reference() {
    cs_open(CS_ARCH_X86, CS_MODE_32, &handle32);
    cs_open(CS_ARCH_X86, CS_MODE_16, &handle16);
    cs_option(handle32, CS_OPT_DETAIL, CS_OPT_ON);
    cs_option(handle16, CS_OPT_DETAIL, CS_OPT_ON);
    cs_open(CS_ARCH_X86, CS_MODE_32, &lengthHandle32);
}

Reference::~Reference() {
    cs_close(&handle32);
    cs_close(&handle16);
    cs_close(&lengthHandle32);
}

// Returns the size of the instruction at bytes, or 0 when the reference cannot decode one there. A
// caller walking code has to step over that place itself, as adding 0 would not move it forward.
U32 Reference::length(const U8* bytes, size_t size, U32 address, bool big) {
    // cs_disasm_iter advances the pointer, the size and the address it is given, so it works on
    // local copies.
    const U8* code = bytes;
    U64 at = address;
    csh handle = big ? lengthHandle32 : handle16;
    cs_insn* insn = cs_malloc(handle);
    U32 result = cs_disasm_iter(handle, &code, &size, &at, insn) ? insn->size : 0;
    cs_free(insn, 1);
    return result;
}

// Decodes the bytes on both sides and reports the first disagreement. An empty mismatch means
// agreement or an excused difference; skipped tells the two apart, with the original text kept in
// hidden.
Reference::Result Reference::compare(const std::vector<U8>& bytes, U32 address, bool big) {
    Result result;
    cs_insn* insn = nullptr;
    // At most one instruction is requested, so count is 0 or 1. With 0, insn stays null, and the
    // uses of it below depend on count being nonzero.
    size_t count = cs_disasm(big ? handle32 : handle16, bytes.data(), bytes.size(), address, 1, &insn);
    if (count) {
        result.length = insn->size;
        result.text = std::string(insn->mnemonic) + " " + insn->op_str;
        // Membership in one of these groups sets a flag and nothing else. The comparison still
        // runs, so a caller must look at unsupportedExtension before it takes mismatch seriously.
        static const U8 unsupported[] = {X86_GRP_SSSE3, X86_GRP_SSE41, X86_GRP_SSE42, X86_GRP_SSE4A, X86_GRP_AVX,
                                         X86_GRP_AVX2,  X86_GRP_AVX512, X86_GRP_FMA,   X86_GRP_FMA4,  X86_GRP_AES,
                                         X86_GRP_PCLMUL, X86_GRP_BMI,  X86_GRP_BMI2,  X86_GRP_SHA,   X86_GRP_ADX,
                                         X86_GRP_F16C,  X86_GRP_XOP,   X86_GRP_TBM,   X86_GRP_SSE3};
        for (U8 i = 0; i < insn->detail->groups_count; i++) {
            for (U8 group : unsupported) {
                if (insn->detail->groups[i] == group) {
                    result.unsupportedExtension = true;
                }
            }
        }
    }

    BufferCode code(address, bytes);
    DecodedOp* op = nullptr;
    U32 opCode = 0;
    bool ranOut = false;
    U32 opCount, byteCount;
    try {
        // The block's first op is the one compared. It comes from the pool and is given back near
        // the end of this function.
        op = decodeBlock(&code, address, big, opCount, byteCount, 0);
        DecodedOp scratch;
        // A second decode of the same bytes into a scratch op yields the table index, which the op
        // from decodeBlock is not asked for here.
        DecodeData data(&code, address, big, 0);
        data.decodeNext(&scratch);
        opCode = data.opCode;
    } catch (int) {
        // An int thrown during either decode counts as running out of bytes, and so as an invalid
        // instruction. If the first decode throws, op stays null; opCode is still 0 in both cases.
        ranOut = true;
    }
    std::string mismatch;
    // Later failures are dropped once one is recorded. The text starts with the name of the check
    // followed by our value, which is what the predicates of the differences match on, so renaming
    // or reordering checks changes what gets excused.
    auto fail = [&](const char* what, long long ours, long long reference) {
        if (mismatch.empty()) {
            mismatch = std::string(what) + " " + std::to_string(ours) + ", reference " + std::to_string(reference);
        }
    };
    // The null test has to come before op is dereferenced. The unassigned value counts as invalid
    // because it runs as an invalid instruction.
    bool oursInvalid = ranOut || !op || op->inst == Instruction::invalid || op->inst == Instruction::unassigned;
    // When both sides call the bytes invalid, neither branch runs and the result is agreement;
    // there are no operands to compare.
    if (oursInvalid != (count == 0)) {
        fail("invalid", oursInvalid, count == 0);
    } else if (count) {
        const cs_x86& x86 = insn->detail->x86;
        // The dynamic type of the table entry decides which of the operand and immediate checks
        // below make sense for this instruction.
        const Decode* entry = decoder[opCode];
        if (op->len != insn->size) {
            fail("length", op->len, insn->size);
        }
        std::string ours = ourMnemonic(op);
        std::string theirs = referenceMnemonic(insn);
        if (!sameMnemonic(op, ours, theirs) && mismatch.empty()) {
            mismatch = "instruction " + ours + ", reference " + theirs;
        }
        bool address16 = op->opFlags & OP_FLAG_ADDRESS16;
        int regOperands[3] = {-1, -1, -1};
        int regCount = 0;
        std::vector<S64> imms;
        for (int i = 0; i < x86.op_count; i++) {
            const cs_x86_op& operand = x86.operands[i];
            if (operand.type == X86_OP_REG && regCount < 3) {
                regOperands[regCount++] = registerNumber(operand.reg);
            } else if (operand.type == X86_OP_IMM) {
                imms.push_back(operand.imm);
            } else if (operand.type == X86_OP_MEM && !dynamic_cast<const DecodeInstrMem*>(entry) &&
                       !dynamic_cast<const DecodeDirect*>(entry)) {
                const x86_op_mem& mem = operand.mem;
                // The decoder stores 8 for a missing base or index, one past the last register
                // number, so the reference's invalid register is mapped to the same value.
                int base = mem.base == X86_REG_INVALID ? 8 : registerNumber(mem.base);
                int index = mem.index == X86_REG_INVALID ? 8 : registerNumber(mem.index);
                if (op->rm != base) fail("memory base", op->rm, base);
                if (op->sibIndex != index) fail("memory index", op->sibIndex, index);
                // sibScale is a shift count while the reference gives the factor: 2 corresponds to
                // 4. Without an index the scale means nothing and is not compared.
                if (index != 8 && (1 << op->sibScale) != mem.scale) fail("scale", 1 << op->sibScale, mem.scale);
                // With 16-bit addressing just the low half counts, so a displacement of -2 matches
                // whether it is held as 0xFFFE or 0xFFFFFFFE.
                U32 mask = address16 ? 0xFFFF : 0xFFFFFFFF;
                if ((op->disp & mask) != (static_cast<U32>(mem.disp) & mask)) fail("displacement", op->disp, mem.disp);
                // LEA computes an address without accessing memory, so the segment has no effect
                // on its result.
                if (!dynamic_cast<const DecodeLea*>(entry)) {
                    // The reference leaves the segment invalid when there is no override, so the
                    // implied one is worked out here: 2 for SS, 3 for DS.
                    int segment = mem.segment == X86_REG_INVALID ? (isStackBase(mem.base) ? 2 : 3) : registerNumber(mem.segment);
                    if (op->base != segment) fail("segment", op->base, segment);
                }
            }
        }
        // Needs a pass over all operands before the register checks, which differ between the
        // register and the memory forms.
        bool memoryOperand = false;
        for (int i = 0; i < x86.op_count; i++) {
            memoryOperand |= x86.operands[i].type == X86_OP_MEM;
        }
        bool registerForm = !memoryOperand && (dynamic_cast<const DecodeRM*>(entry) || dynamic_cast<const DecodeSSE2*>(entry));
        if (registerForm && regCount >= 2 && !dynamic_cast<const DecodeMaskRM*>(entry) && op->inst != Instruction::nop) {
            // XADD keeps its destination in rm and its source in reg, while the other register
            // forms are expected to have the first operand in reg.
            bool xadd = op->inst == Instruction::xaddr8r8 || op->inst == Instruction::xaddr16r16 || op->inst == Instruction::xaddr32r32;
            int first = xadd ? op->rm : op->reg;
            int second = xadd ? op->reg : op->rm;
            // Registers without a number and forms with an immediate are left out, as their
            // operands do not map onto the plain reg and rm pair.
            if (regOperands[0] >= 0 && regOperands[1] >= 0 && imms.empty()) {
                if (first != regOperands[0]) fail("first register", first, regOperands[0]);
                if (second != regOperands[1]) fail("second register", second, regOperands[1]);
            }
        }
        // A memory form with one register operand carries that register in reg.
        if (memoryOperand && regCount == 1 && regOperands[0] >= 0 &&
            (dynamic_cast<const DecodeRM*>(entry) || dynamic_cast<const DecodeSSE2*>(entry)) && op->reg != regOperands[0]) {
            fail("register of the memory form", op->reg, regOperands[0]);
        }
        U8 info = instructionInfo[static_cast<U32>(op->inst)];
        if (info & INSTRUCTION_INFO_BRANCH) {
            // Our immediate is relative to the end of the instruction, the reference's is the
            // absolute target. The sum wraps at 32 bits: at 0x1000 with length 2, an immediate of
            // 0xFFFFFFFE gives 0x1000 again.
            U32 target = address + op->len + op->imm;
            if (imms.size() == 1 && target != static_cast<U32>(imms[0])) fail("branch target", target, imms[0]);
        } else if (dynamic_cast<const DecodeGrp8*>(entry)) {
            // The decoder turns the bit number into a mask in advance. Bit 20 becomes 1 << 20 with
            // a 32-bit operand, but 1 << 4 with a 16-bit one, since 20 & 15 is 4.
            if (imms.size() == 1 && op->imm != (1u << (imms[0] & (opCode >= 0x200 ? 31 : 15)))) fail("bit mask", op->imm, imms[0]);
        } else if (dynamic_cast<const DecodeEnter*>(entry)) {
            // imm holds the frame size and disp the nesting level, which is taken modulo 32, so a
            // level of 33 has to be stored as 1.
            if (imms.size() == 2 && (op->imm != (imms[0] & 0xFFFF) || op->disp != (imms[1] & 0x1F))) fail("enter frame", op->imm, imms[0]);
        } else if (dynamic_cast<const DecodeIwIw*>(entry) || dynamic_cast<const DecodeIdIw*>(entry)) {
            // The selector is the reference's first immediate and is kept in imm; the offset is
            // the second and is kept in disp.
            if (imms.size() == 2 && (op->imm != (imms[0] & 0xFFFF) || op->disp != static_cast<U32>(imms[1]))) fail("far pointer", op->disp, imms[1]);
        } else if (dynamic_cast<const DecodeGrp2*>(entry) && op->inst != Instruction::nop && imms.size() == 1) {
            // The count is masked to 5 bits; rotates through carry reduce it further.
            U32 count = imms[0] & 0x1F;
            std::string name = instructionName[static_cast<U32>(op->inst)];
            bool throughCarry = name.rfind("rcl", 0) == 0 || name.rfind("rcr", 0) == 0;
            // A rotate through carry moves 8 bits plus the carry, so it repeats every 9 steps: a
            // count of 10 equals 1.
            if (throughCarry && name.find("8_") != std::string::npos) count %= 9;
            // Here the cycle is 17 steps, and a count of at most 31 needs one subtraction: 20
            // becomes 3. The 32-bit cycle of 33 is beyond any masked count.
            if (throughCarry && name.find("16_") != std::string::npos && count >= 17) count -= 17;
            if (op->imm != count) fail("shift count", op->imm, imms[0]);
        } else if (dynamic_cast<const DecodeMaskRM*>(entry) && op->inst != Instruction::nop && imms.size() == 1) {
            if (op->imm != (imms[0] & 0x1F)) fail("double shift count", op->imm, imms[0]);
        } else if (op->inst == Instruction::intIb) {
            // Both are compared as a byte, so a vector of 0x80 or more matches even if the
            // reference gives it sign-extended.
            if (imms.size() == 1 && op->imm != (imms[0] & 0xFF)) fail("vector", op->imm, imms[0]);
        } else if (imms.size() == 1 && !dynamic_cast<const DecodeGrp2*>(entry) && !dynamic_cast<const DecodeMaskRM*>(entry) &&
                   !dynamic_cast<const DecodeRMImm*>(entry) && !dynamic_cast<const DecodeIntIb*>(entry) && op->inst != Instruction::nop) {
            U32 width = entry->immWidth;
            if (dynamic_cast<const DecodeGrp3*>(entry)) {
                // Within this group the immediate's width follows the opcode and not the entry's
                // immWidth: F6 takes a byte, F7 a word or doubleword according to the page.
                width = (opCode & 0xFF) == 0xF6 ? 8 : (opCode >= 0x200 ? 32 : 16);
            }
            // Widths of 32 are handled apart because shifting a 32-bit 1 by 32 is undefined. The
            // mask makes a sign-extended -1 equal to 0xFF for a width of 8, and a width of 0 skips
            // the comparison below.
            U32 mask = width >= 32 ? 0xFFFFFFFF : (1u << width) - 1;
            if (width && (op->imm & mask) != (static_cast<U32>(imms[0]) & mask)) fail("immediate", op->imm, imms[0]);
        }
        // Prefixes are compared for one-byte opcodes alone, as F2 and F3 often select the
        // instruction in the 0F pages. The locked XCHG values are left out because XCHG with
        // memory locks even without a prefix.
        if (!(opCode & 0x100) && op->inst != Instruction::xchge8r8_lock && op->inst != Instruction::xchge16r16_lock &&
            op->inst != Instruction::xchge32r32_lock) {
            bool lock = x86.prefix[0] == X86_PREFIX_LOCK;
            if (lock != ((op->opFlags & OP_FLAG_LOCK) != 0)) fail("LOCK", (op->opFlags & OP_FLAG_LOCK) != 0, lock);
            // PAUSE is F3 90, where F3 is part of the instruction and not a repeat prefix.
            if (op->inst != Instruction::pause && op->inst != Instruction::unassigned) {
                bool repz = x86.prefix[0] == X86_PREFIX_REP;
                bool repnz = x86.prefix[0] == X86_PREFIX_REPNE;
                if (repz != ((op->opFlags & OP_FLAG_REPZ) != 0)) fail("REP", (op->opFlags & OP_FLAG_REPZ) != 0, repz);
                if (repnz != ((op->opFlags & OP_FLAG_REPNZ) != 0)) fail("REPNE", (op->opFlags & OP_FLAG_REPNZ) != 0, repnz);
            }
        }
    }
    // Both conditions are needed: an invalid op whose table entry exists, such as a bad ModRM
    // form, is not an absent opcode and has to be explained by the differences instead.
    const char* absent = op && op->inst == Instruction::invalid && decoder[opCode] == nullptr ? absentReason(opCode)
                                                                                            : nullptr;
    if (!mismatch.empty() && absent) {
        result.skipped = true;
        result.reason = absent;
        result.hidden = mismatch;
        // Clearing the text also keeps the loop below from replacing this more specific reason.
        mismatch.clear();
    }
    if (!mismatch.empty()) {
        for (const Difference& difference : differences) {
            // A null op is never excused. The first difference that applies supplies the reason,
            // so the order of the table matters where predicates overlap.
            if (op && difference.applies(opCode, op, count != 0, mismatch)) {
                result.skipped = true;
                result.reason = difference.reason;
                result.hidden = mismatch;
                mismatch.clear();
                break;
            }
        }
    }
    result.mismatch = mismatch;
    if (op) {
        // Has to wait until here, since the predicates above still read the op. The whole block
        // goes back to the pool, its link op included.
        DecodedOp::releaseBlock(op);
    }
    if (count) {
        // The count given must be the one cs_disasm returned; with 0 nothing was allocated.
        cs_free(insn, count);
    }
    return result;
}
