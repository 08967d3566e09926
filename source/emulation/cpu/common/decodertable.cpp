// The decoder table: one named entry object per opcode form, then the 1024 slots.
// Pages: 0x000 one-byte opcodes, 16-bit operand size; 0x100 the 0F opcodes, 16-bit;
// 0x200 and 0x300 the same with 32-bit operand size. Slot 0x200 + b repeats slot b where
// the operand size makes no difference. An empty slot decodes as invalid.

#include "emulation/cpu/common/decodeclasses.h"

namespace {

// Gives each decodable guest opcode a constant object that knows how to read the rest of the
// instruction. An object fixes what differs between opcodes of one shape: Instruction values, a
// register or segment number, immediate widths. DecodeData::decodeNext looks up page + byte and
// lets the object found there decode; prefix and escape entries pass on to a further byte, so one
// instruction may go through several slots. What is learned on the way is kept in DecodeData and
// DecodedOp, not in the objects, which is why one object can fill several slots. The objects must
// be defined before the table that takes their addresses.
constexpr DecodeRM decodeAddEbGb(Instruction::addr8r8, Instruction::adde8r8);
// The first value is the form for a register operand (ModRM mod 3), the second the form for a
// memory operand. Eb, Gw and the like follow the x86 opcode maps: E comes from mod and rm, G from
// the reg field, and DecodeRM has E as the destination. In 01 C8 the ModRM byte is mod 3, reg 1,
// rm 0, so with 16-bit size this is addr16r16 adding CX to AX.
constexpr DecodeRM decodeAddEwGw(Instruction::addr16r16, Instruction::adde16r16);
// DecodeRMr is the mirror of DecodeRM: the reg field names the destination. Between two registers
// both directions end in the same value, addr8r8, so the operand order has to carry the
// difference: 00 C8 adds CL to AL, 02 C8 adds AL to CL. With memory the direction needs its own
// value, adde8r8 writing memory and addr8e8 reading it.
constexpr DecodeRMr decodeAddGbEb(Instruction::addr8r8, Instruction::addr8e8);
constexpr DecodeRMr decodeAddGwEw(Instruction::addr16r16, Instruction::addr16e16);
// The short accumulator forms have no ModRM byte: the register number is fixed at 0 and the last
// argument is the width in bits of the immediate that follows. The width must match the encoding,
// since the bytes consumed decide where the next instruction starts: 04 05 is two bytes long, 05
// 05 00 with 16-bit size three.
constexpr DecodeReg decodeAddAlIb(0, Instruction::add8_reg, 8);
constexpr DecodeReg decodeAddAxIw(0, Instruction::add16_reg, 16);
// Segment registers are numbered 0 ES, 1 CS, 2 SS, 3 DS, 4 FS, 5 GS, which agrees with the
// defaults ds = 3 and ss = 2 in DecodeData. The push, pop, override and far-pointer entries all
// pass these numbers, so they have to stay in step with each other.
constexpr DecodeReg decodePushEs16(0, Instruction::pushSeg16);
constexpr DecodeReg decodePopEs16(0, Instruction::popSeg16);
// The eight arithmetic operations lie eight slots apart in the order ADD, OR, ADC, SBB, AND, SUB,
// XOR, CMP. Inside a row the forms are Eb,Gb, then Ew,Gw, Gb,Eb, Gw,Ew, AL,Ib and AX,Iw. The slot
// is thus 8 * operation + form: CMP is 7 and Gw,Ew is 3, so 7 * 8 + 3 = 59 = 0x3b, where
// decodeCmpGwEw stands.
constexpr DecodeRM decodeOrEbGb(Instruction::orr8r8, Instruction::ore8r8);
constexpr DecodeRM decodeOrEwGw(Instruction::orr16r16, Instruction::ore16r16);
constexpr DecodeRMr decodeOrGbEb(Instruction::orr8r8, Instruction::orr8e8);
constexpr DecodeRMr decodeOrGwEw(Instruction::orr16r16, Instruction::orr16e16);
constexpr DecodeReg decodeOrAlIb(0, Instruction::or8_reg, 8);
constexpr DecodeReg decodeOrAxIw(0, Instruction::or16_reg, 16);
// CS can be pushed but has no pop entry. The byte 0F, where the pattern of the other segments
// would put it, is the escape to the two-byte opcodes.
constexpr DecodeReg decodePushCs16(1, Instruction::pushSeg16);
// The escape sits in both one-byte pages, at 0x00f and 0x20f, so it has to move on from the
// current page by DECODER_PAGE_0F and not to a fixed page: 0x000 leads to 0x100 and 0x200 to
// 0x300. That keeps the operand size chosen before it, and the byte after 0F is looked up in the
// new page.
constexpr Decode2Byte decode2Byte;
constexpr DecodeRM decodeAdcEbGb(Instruction::adcr8r8, Instruction::adce8r8);
constexpr DecodeRM decodeAdcEwGw(Instruction::adcr16r16, Instruction::adce16r16);
constexpr DecodeRMr decodeAdcGbEb(Instruction::adcr8r8, Instruction::adcr8e8);
constexpr DecodeRMr decodeAdcGwEw(Instruction::adcr16r16, Instruction::adcr16e16);
constexpr DecodeReg decodeAdcAlIb(0, Instruction::adc8_reg, 8);
constexpr DecodeReg decodeAdcAxIw(0, Instruction::adc16_reg, 16);
constexpr DecodeReg decodePushSs16(2, Instruction::pushSeg16);
constexpr DecodeReg decodePopSs16(2, Instruction::popSeg16);
constexpr DecodeRM decodeSbbEbGb(Instruction::sbbr8r8, Instruction::sbbe8r8);
constexpr DecodeRM decodeSbbEwGw(Instruction::sbbr16r16, Instruction::sbbe16r16);
constexpr DecodeRMr decodeSbbGbEb(Instruction::sbbr8r8, Instruction::sbbr8e8);
constexpr DecodeRMr decodeSbbGwEw(Instruction::sbbr16r16, Instruction::sbbr16e16);
constexpr DecodeReg decodeSbbAlIb(0, Instruction::sbb8_reg, 8);
constexpr DecodeReg decodeSbbAxIw(0, Instruction::sbb16_reg, 16);
constexpr DecodeReg decodePushDs16(3, Instruction::pushSeg16);
constexpr DecodeReg decodePopDs16(3, Instruction::popSeg16);
constexpr DecodeRM decodeAndEbGb(Instruction::andr8r8, Instruction::ande8r8);
constexpr DecodeRM decodeAndEwGw(Instruction::andr16r16, Instruction::ande16r16);
constexpr DecodeRMr decodeAndGbEb(Instruction::andr8r8, Instruction::andr8e8);
constexpr DecodeRMr decodeAndGwEw(Instruction::andr16r16, Instruction::andr16e16);
constexpr DecodeReg decodeAndAlIb(0, Instruction::and8_reg, 8);
constexpr DecodeReg decodeAndAxIw(0, Instruction::and16_reg, 16);
// Segment prefixes occupy slots just as opcodes do. The number given here replaces the default
// segment of the memory operand, and the instruction goes on with the next byte. On x86 prefix
// bytes count towards the 15 bytes an instruction may have (MAX_INSTRUCTION_LENGTH).
constexpr DecodeSeg decodeSegEs(0);
// DAA, DAS, AAA and AAS have no operand bytes, so a lone Instruction is passed and no immediate
// width. They work on AL or AX at either operand size, so page 0x200 points at the same four
// objects.
constexpr DecodeInst decodeDaa(Instruction::daa);
constexpr DecodeRM decodeSubEbGb(Instruction::subr8r8, Instruction::sube8r8);
constexpr DecodeRM decodeSubEwGw(Instruction::subr16r16, Instruction::sube16r16);
constexpr DecodeRMr decodeSubGbEb(Instruction::subr8r8, Instruction::subr8e8);
constexpr DecodeRMr decodeSubGwEw(Instruction::subr16r16, Instruction::subr16e16);
constexpr DecodeReg decodeSubAlIb(0, Instruction::sub8_reg, 8);
constexpr DecodeReg decodeSubAxIw(0, Instruction::sub16_reg, 16);
constexpr DecodeSeg decodeSegCs(1);
constexpr DecodeInst decodeDas(Instruction::das);
constexpr DecodeRM decodeXorEbGb(Instruction::xorr8r8, Instruction::xore8r8);
constexpr DecodeRM decodeXorEwGw(Instruction::xorr16r16, Instruction::xore16r16);
constexpr DecodeRMr decodeXorGbEb(Instruction::xorr8r8, Instruction::xorr8e8);
constexpr DecodeRMr decodeXorGwEw(Instruction::xorr16r16, Instruction::xorr16e16);
constexpr DecodeReg decodeXorAlIb(0, Instruction::xor8_reg, 8);
constexpr DecodeReg decodeXorAxIw(0, Instruction::xor16_reg, 16);
constexpr DecodeSeg decodeSegSs(2);
constexpr DecodeInst decodeAaa(Instruction::aaa);
constexpr DecodeRM decodeCmpEbGb(Instruction::cmpr8r8, Instruction::cmpe8r8);
constexpr DecodeRM decodeCmpEwGw(Instruction::cmpr16r16, Instruction::cmpe16r16);
constexpr DecodeRMr decodeCmpGbEb(Instruction::cmpr8r8, Instruction::cmpr8e8);
constexpr DecodeRMr decodeCmpGwEw(Instruction::cmpr16r16, Instruction::cmpr16e16);
constexpr DecodeReg decodeCmpAlIb(0, Instruction::cmp8_reg, 8);
constexpr DecodeReg decodeCmpAxIw(0, Instruction::cmp16_reg, 16);
constexpr DecodeSeg decodeSegDs(3);
constexpr DecodeInst decodeAas(Instruction::aas);
// INC, DEC, PUSH and POP of a word register keep the register in the low three opcode bits: 0x40 +
// n, 0x48 + n, 0x50 + n and 0x58 + n. With one object per register, the number in the object has
// to agree with the slot it is put in: 0x046 - 0x040 = 6 is SI. The x86 order is AX, CX, DX, BX,
// SP, BP, SI, DI, so BX is 3 and not 1.
constexpr DecodeReg decodeIncAx(0, Instruction::inc16_reg);
constexpr DecodeReg decodeIncCx(1, Instruction::inc16_reg);
constexpr DecodeReg decodeIncDx(2, Instruction::inc16_reg);
constexpr DecodeReg decodeIncBx(3, Instruction::inc16_reg);
constexpr DecodeReg decodeIncSp(4, Instruction::inc16_reg);
constexpr DecodeReg decodeIncBp(5, Instruction::inc16_reg);
constexpr DecodeReg decodeIncSi(6, Instruction::inc16_reg);
constexpr DecodeReg decodeIncDi(7, Instruction::inc16_reg);
constexpr DecodeReg decodeDecAx(0, Instruction::dec16_reg);
constexpr DecodeReg decodeDecCx(1, Instruction::dec16_reg);
constexpr DecodeReg decodeDecDx(2, Instruction::dec16_reg);
constexpr DecodeReg decodeDecBx(3, Instruction::dec16_reg);
constexpr DecodeReg decodeDecSp(4, Instruction::dec16_reg);
constexpr DecodeReg decodeDecBp(5, Instruction::dec16_reg);
constexpr DecodeReg decodeDecSi(6, Instruction::dec16_reg);
constexpr DecodeReg decodeDecDi(7, Instruction::dec16_reg);
constexpr DecodeReg decodePushAx(0, Instruction::pushEw_reg);
constexpr DecodeReg decodePushCx(1, Instruction::pushEw_reg);
constexpr DecodeReg decodePushDx(2, Instruction::pushEw_reg);
constexpr DecodeReg decodePushBx(3, Instruction::pushEw_reg);
constexpr DecodeReg decodePushSp(4, Instruction::pushEw_reg);
constexpr DecodeReg decodePushBp(5, Instruction::pushEw_reg);
constexpr DecodeReg decodePushSi(6, Instruction::pushEw_reg);
constexpr DecodeReg decodePushDi(7, Instruction::pushEw_reg);
// popEw_reg is reached by two encodings, this one-byte row and 8F with a register operand
// (decodePopEw). Both have to fill the op in the same way, because the value does not tell which
// of them it came from.
constexpr DecodeReg decodePopAx(0, Instruction::popEw_reg);
constexpr DecodeReg decodePopCx(1, Instruction::popEw_reg);
constexpr DecodeReg decodePopDx(2, Instruction::popEw_reg);
constexpr DecodeReg decodePopBx(3, Instruction::popEw_reg);
constexpr DecodeReg decodePopSp(4, Instruction::popEw_reg);
constexpr DecodeReg decodePopBp(5, Instruction::popEw_reg);
constexpr DecodeReg decodePopSi(6, Instruction::popEw_reg);
constexpr DecodeReg decodePopDi(7, Instruction::popEw_reg);
// PUSHA and POPA handle the eight general registers in a fixed order, so the Instruction says
// everything. The operand size still needs separate values: a 16-bit PUSHA takes 8 * 2 = 16 bytes
// of stack, pushA32 takes 8 * 4 = 32.
constexpr DecodeInst decodePushA16(Instruction::pushA16);
constexpr DecodeInst decodePopA16(Instruction::popA16);
// BOUND checks a register against a pair of limits held in memory. x86 gives it no register form,
// so a single value for the memory form is passed.
constexpr DecodeMem decodeBound16(Instruction::bound16);
constexpr DecodeRM decodeArpl(Instruction::arplr16r16, Instruction::arple16r16);
constexpr DecodeSeg decodeSegFs(4);
constexpr DecodeSeg decodeSegGs(5);
// The prefix 66 switches the operand size, which in this table means the page. This object stands
// in page 0x000 and leads to page 0x200; decode266 goes the other way. In a 32-bit segment 66 B8
// 34 12 passes through 0x266 and then 0x0b8, so AX is loaded with a two-byte immediate.
constexpr Decode66 decode66;
// The prefix 67 concerns the address size, DecodeData::ea16, and not the operand size. It decides
// how decodeEa reads the ModRM byte: 06 stands for a bare 16-bit displacement in 16-bit addressing
// and for [ESI] in 32-bit addressing. The number of displacement bytes changes with it, and so
// does the instruction's length.
constexpr Decode67 decode67;
constexpr DecodeInst decodePushIw16(Instruction::push16imm, 16);
// In three-operand IMUL the reg field is the destination, E one factor and the immediate the
// other. The immediate lies behind the ModRM byte and its displacement, so it can be fetched only
// after the address is decoded: in 69 46 04 E8 03 the ModRM byte is 46, the displacement 04 and
// the immediate 0x03E8 = 1000.
constexpr DecodeRMr decodeImulGwEwIw(Instruction::dimulcr16r16, Instruction::dimulcr16e16, 16);
// Two widths ask for sign extension: 8 bits are read and widened to 16, so 6A FF pushes 0xFFFF,
// the same value as the longer 68 FF FF. With the second width left at 0 it would push 0x00FF.
constexpr DecodeInst decodePushIb16(Instruction::push16imm, 8, 16);
constexpr DecodeRMr decodeImulGwEwIb(Instruction::dimulcr16r16, Instruction::dimulcr16e16, 8, 16);
// String instructions have no ModRM byte, yet they access memory through SI or DI, so the address
// size and, on the source side, a segment override still matter to them. DecodeInstrMem is used
// for them in place of DecodeInst. The byte forms are shared with page 0x200, while the word forms
// give way there to insd, outsd and the other doubleword values.
constexpr DecodeInstrMem decodeInsb(Instruction::insb);
constexpr DecodeInstrMem decodeInsw(Instruction::insw);
constexpr DecodeInstrMem decodeOutsb(Instruction::outsb);
constexpr DecodeInstrMem decodeOutsw(Instruction::outsw);
// The sixteen conditions run O, NO, B, NB, Z, NZ, BE, NBE, S, NS, P, NP, L, NL, LE, NLE, and bit 0
// of the opcode negates the condition. CMOVcc at 0x40, the near jumps at 0x80 and SETcc at 0x90 of
// the 0F pages repeat the order: condition 5 is NZ in slots 0x075, 0x145, 0x185 and 0x195.
constexpr DecodeInst decodeJo8(Instruction::jumpO, 8, 32);
constexpr DecodeInst decodeJno8(Instruction::jumpNO, 8, 32);
constexpr DecodeInst decodeJb8(Instruction::jumpB, 8, 32);
constexpr DecodeInst decodeJnb8(Instruction::jumpNB, 8, 32);
constexpr DecodeInst decodeJz8(Instruction::jumpZ, 8, 32);
// Displacements are signed, hence the extension from 8 to 32 bits. 75 FE has the displacement
// 0xFFFFFFFE = -2; counted from the end of this two-byte instruction it leads back to the
// instruction itself. Zero-extended, it would lead 254 bytes forward.
constexpr DecodeInst decodeJnz8(Instruction::jumpNZ, 8, 32);
constexpr DecodeInst decodeJbe8(Instruction::jumpBE, 8, 32);
constexpr DecodeInst decodeJnbe8(Instruction::jumpNBE, 8, 32);
constexpr DecodeInst decodeJs8(Instruction::jumpS, 8, 32);
constexpr DecodeInst decodeJns8(Instruction::jumpNS, 8, 32);
constexpr DecodeInst decodeJp8(Instruction::jumpP, 8, 32);
constexpr DecodeInst decodeJnp8(Instruction::jumpNP, 8, 32);
constexpr DecodeInst decodeJl8(Instruction::jumpL, 8, 32);
constexpr DecodeInst decodeJnl8(Instruction::jumpNL, 8, 32);
constexpr DecodeInst decodeJle8(Instruction::jumpLE, 8, 32);
constexpr DecodeInst decodeJnle8(Instruction::jumpNLE, 8, 32);
// In group 1 the ModRM reg field picks the operation, in the same order as the arithmetic rows
// above: ModRM E8 is mod 3, reg 5, rm 0, which is SUB on register 0. The object therefore adds
// just the width of the immediate. Opcode 82 means the same as 80, so slots 0x080 and 0x082 hold
// one object, as do 0x280 and 0x282.
constexpr DecodeGrp1_8 decodeGroup1_8_Ib(8);
constexpr DecodeGrp1_16 decodeGroup1_16_Iw(16);
// Opcode 83 has a one-byte immediate widened to the operand size. 83 E8 FF with 16-bit size
// subtracts 0xFFFF, which amounts to adding 1. The logical operations are extended in the same
// way, so 83 E0 F0 is an AND with 0xFFF0 and not with 0x00F0.
constexpr DecodeGrp1_16 decodeGroup1_16_Ix(8, 16);
// TEST and XCHG have a single direction in the opcode map, because exchanging their operands
// leaves the result the same. That is why there is no DecodeRMr twin as there is for the
// arithmetic operations and MOV.
constexpr DecodeRM decodeTestEbGb(Instruction::testr8r8, Instruction::teste8r8);
constexpr DecodeRM decodeTestEwGw(Instruction::testr16r16, Instruction::teste16r16);
constexpr DecodeRM decodeXchgEbGb(Instruction::xchgr8r8, Instruction::xchge8r8);
constexpr DecodeRM decodeXchgEwGw(Instruction::xchgr16r16, Instruction::xchge16r16);
constexpr DecodeRM decodeMovEbGb(Instruction::movr8r8, Instruction::move8r8);
constexpr DecodeRM decodeMovEwGw(Instruction::movr16r16, Instruction::move16r16);
constexpr DecodeRMr decodeMovGbEb(Instruction::movr8r8, Instruction::movr8e8);
constexpr DecodeRMr decodeMovGwEw(Instruction::movr16r16, Instruction::movr16e16);
// The reg field names a segment register here, not a general one, so these moves have a class
// apart from DecodeRM. The field can hold 0 to 7 while x86 numbers six segment registers, 0 to 5.
// CS, number 1, may be read with 8C but is no valid target for 8E.
constexpr DecodeMovSeg decodeMovEwSw(Instruction::movr16s16, Instruction::move16s16);
// LEA stores the offset its memory operand works out to and does not access that memory, so it
// takes one value and has no register form. 8D 46 04 in 16-bit addressing gives AX = BP + 4; the
// segment base plays no part in it.
constexpr DecodeLea decodeLeaGw(Instruction::leaR16);
constexpr DecodeMovSeg decodeMovSwEw(Instruction::movs16r16, Instruction::movs16e16);
constexpr DecodeE decodePopEw(Instruction::popEw_reg, Instruction::popEw_mem);
// By its place in the row 90 would be XCHG AX,AX, but it is a no-op at both operand sizes and so
// one object serves slots 0x090 and 0x290. A repeat prefix can change its meaning: the last value
// is for F3 90, which is PAUSE, the hint for spin loops.
constexpr DecodeZeroInst decodeNop(Instruction::nop, Instruction::unassigned, Instruction::pause);
// The first number is the accumulator, fixed by the encoding; the second is the register in the
// low three opcode bits: 0x93 - 0x90 = 3 is BX.
constexpr DecodeReg2 decodeXchgCxAx(0, 1, Instruction::xchgr16r16);
constexpr DecodeReg2 decodeXchgDxAx(0, 2, Instruction::xchgr16r16);
constexpr DecodeReg2 decodeXchgBxAx(0, 3, Instruction::xchgr16r16);
constexpr DecodeReg2 decodeXchgSpAx(0, 4, Instruction::xchgr16r16);
constexpr DecodeReg2 decodeXchgBpAx(0, 5, Instruction::xchgr16r16);
constexpr DecodeReg2 decodeXchgSiAx(0, 6, Instruction::xchgr16r16);
constexpr DecodeReg2 decodeXchgDiAx(0, 7, Instruction::xchgr16r16);
// CBW widens AL into AX, which is what MOVSX AX,AL does, so the entry borrows movGwSxR8 with
// register 0 on both sides: 0 means AL among the 8-bit registers and AX among the 16-bit ones. AL
// = 0x80 becomes AX = 0xFF80.
constexpr DecodeReg2 decodeCbw(0, 0, Instruction::movGwSxR8);
// CWD spreads the sign of AX over a second register, DX, and leaves AX as it is. No MOVSX form
// does that, so unlike CBW it needs a value of its own.
constexpr DecodeInst decodeCwd(Instruction::cwd);
// A direct far call carries two immediates, the offset first and then the selector. The single
// width pair in Decode can't describe that, hence a separate class. 9A 34 12 08 00 is offset
// 0x1234 in selector 0x0008.
constexpr DecodeIwIw decodeCallAp(Instruction::callAp);
constexpr DecodeInst decodeWait(Instruction::wait);
constexpr DecodeInst decodePushF16(Instruction::pushf16);
constexpr DecodeInst decodePopF16(Instruction::popf16);
constexpr DecodeInst decodeSahf(Instruction::sahf);
constexpr DecodeInst decodeLahf(Instruction::lahf);
// A0 to A3 have no ModRM byte: a plain offset follows the opcode, and its length goes by the
// address size, not the operand size. So no width is given here, and the AL forms can serve both
// pages. With 16-bit addressing A1 34 12 loads AX from offset 0x1234, in DS unless a prefix names
// another segment.
constexpr DecodeDirect decodeMovAlOb(Instruction::movAlOb);
constexpr DecodeDirect decodeMovAxOw(Instruction::movAxOw);
constexpr DecodeDirect decodeMovObAl(Instruction::movObAl);
constexpr DecodeDirect decodeMovOwAx(Instruction::movOwAx);
// For these string operations F2 and F3 mean repetition with the count in CX or ECX. MOVS, STOS
// and LODS test nothing but the count. CMPS and SCAS also test the result: F3 goes on while the
// elements are equal, F2 while they differ, so the two prefixes must be kept apart until the op
// runs.
constexpr DecodeInstrMem decodeMovsb(Instruction::movsb_op);
constexpr DecodeInstrMem decodeMovsw(Instruction::movsw_op);
constexpr DecodeInstrMem decodeCmpsb(Instruction::cmpsb_op);
constexpr DecodeInstrMem decodeCmpsw(Instruction::cmpsw_op);
constexpr DecodeReg decodeTestAlIb(0, Instruction::test8_reg, 8);
constexpr DecodeReg decodeTestAxIw(0, Instruction::test16_reg, 16);
constexpr DecodeInstrMem decodeStosb(Instruction::stosb_op);
constexpr DecodeInstrMem decodeStosw(Instruction::stosw_op);
constexpr DecodeInstrMem decodeLodsb(Instruction::lodsb_op);
constexpr DecodeInstrMem decodeLodsw(Instruction::lodsw_op);
constexpr DecodeInstrMem decodeScasb(Instruction::scasb_op);
constexpr DecodeInstrMem decodeScasw(Instruction::scasw_op);
// The 8-bit register numbers 4 to 7 are AH, CH, DH and BH, the high bytes of registers 0 to 3, and
// have nothing to do with SP, BP, SI and DI. B4 09 puts 9 into bits 8 to 15 of register 0. The
// value movr8 also serves C6 with a register operand, where the number comes from rm.
constexpr DecodeReg decodeMovAlIb(0, Instruction::movr8, 8);
constexpr DecodeReg decodeMovClIb(1, Instruction::movr8, 8);
constexpr DecodeReg decodeMovDlIb(2, Instruction::movr8, 8);
constexpr DecodeReg decodeMovBlIb(3, Instruction::movr8, 8);
constexpr DecodeReg decodeMovAhIb(4, Instruction::movr8, 8);
constexpr DecodeReg decodeMovChIb(5, Instruction::movr8, 8);
constexpr DecodeReg decodeMovDhIb(6, Instruction::movr8, 8);
constexpr DecodeReg decodeMovBhIb(7, Instruction::movr8, 8);
constexpr DecodeReg decodeMovAxIw(0, Instruction::movr16, 16);
constexpr DecodeReg decodeMovCxIw(1, Instruction::movr16, 16);
constexpr DecodeReg decodeMovDxIw(2, Instruction::movr16, 16);
constexpr DecodeReg decodeMovBxIw(3, Instruction::movr16, 16);
constexpr DecodeReg decodeMovSpIw(4, Instruction::movr16, 16);
constexpr DecodeReg decodeMovBpIw(5, Instruction::movr16, 16);
constexpr DecodeReg decodeMovSiIw(6, Instruction::movr16, 16);
constexpr DecodeReg decodeMovDiIw(7, Instruction::movr16, 16);
// Group 2 holds the rotates and shifts, chosen by the reg field. The first argument is a constant
// count, the second the width of a count to be read: C0 and C1 pass 0 and 8 and read a byte, D0
// and D1 pass a constant 1 and read nothing. C1 E0 04 has reg 4 and shifts register 0 left by 4.
constexpr DecodeGrp2_8 decodeGroup2_8_Ib(0, 8);
constexpr DecodeGrp2_16 decodeGroup2_16_Ib(0, 8);
// The immediate is the number of argument bytes to release once the return address is popped. It
// is a count and so is not sign-extended: C2 00 80 means 0x8000 = 32768 bytes, not a negative
// number.
constexpr DecodeInst decodeRetn16Iw(Instruction::retn16Iw, 16);
constexpr DecodeInst decodeRetn16(Instruction::retn16);
// LES, LDS, LSS, LFS and LGS differ only in the segment register they load, so that number is
// passed and one value, loadSegment16, covers them. The operand is a far pointer in memory, the
// offset in its low part and the selector above it. A register can't hold such a pointer here, so
// the register form is invalid.
constexpr DecodeRMImm decodeLes(0, Instruction::invalid, Instruction::loadSegment16);
constexpr DecodeRMImm decodeLds(3, Instruction::invalid, Instruction::loadSegment16);
// The immediate comes last, after the address bytes: C7 06 34 12 01 00 in 16-bit addressing stores
// 1 at offset 0x1234. Fetching it before the displacement would exchange the two and store 0x1234
// at offset 1. The reg field names no operand in C6 and C7.
constexpr DecodeRM decodeMovEbIb(Instruction::movr8, Instruction::move8, 8);
constexpr DecodeRM decodeMovEwIw(Instruction::movr16, Instruction::move16, 16);
// ENTER has two immediates of different widths, a word for the frame size and a byte for the
// nesting level, so it can't use the width pair in Decode. C8 10 00 01 reserves 16 bytes at level
// 1 and is four bytes long.
constexpr DecodeEnter decodeEnter16(Instruction::enter16);
constexpr DecodeInst decodeLeave16(Instruction::leave16);
// The far returns share one value, retf16, with and without an immediate, whereas the near returns
// have two, retn16Iw and retn16. For CB nothing is read, so the release count found in its op has
// to be 0.
constexpr DecodeInst decodeRetfIw16(Instruction::retf16, 16);
constexpr DecodeInst decodeRetf16(Instruction::retf16);
// INT3 is a single byte, which lets a debugger put a breakpoint over an instruction of any length
// without damaging the one after it. CD, the general form, is followed by a byte with the
// interrupt number.
constexpr DecodeInst decodeInt3(Instruction::int3);
constexpr DecodeIntIb decodeIntIb;
constexpr DecodeInst decodeIntO(Instruction::intO);
constexpr DecodeInst decodeIret(Instruction::iret);
constexpr DecodeGrp2_8 decodeGroup2_8_1(1);
constexpr DecodeGrp2_16 decodeGroup2_16_1(1);
// The count is in CL and is known only when the op runs, so there is nothing to pass or fetch
// here. On x86 just its low five bits count: CL = 33 shifts by 1, and CL = 32 shifts by 0 and
// leaves the flags unchanged, a case that cannot arise with the constant count of 1 in D0 and D1.
constexpr DecodeGrp2_Cl_8 decodeGroup2_8_Cl;
constexpr DecodeGrp2_Cl_16 decodeGroup2_16_Cl;
// D4 and D5 are followed by a byte that gives the number base, usually 0A, although the mnemonic
// is often written without it. It has to be consumed or it would be decoded as the next opcode.
// With base 10, AAM turns AL = 63 into AH = 6 and AL = 3; a base of 0 raises a divide error on
// x86.
constexpr DecodeInst decodeAam(Instruction::aam, 8);
constexpr DecodeInst decodeAad(Instruction::aad, 8);
constexpr DecodeInst decodeSalc(Instruction::salc);
// XLAT looks up a byte at BX + AL, so it reads memory without having a ModRM byte. Like the string
// instructions it depends on the address size and on a segment override, which is why it is a
// DecodeInstrMem.
constexpr DecodeInstrMem decodeXlat(Instruction::xlat);
// D8 to DF are the x87 escapes, and here the opcode byte alone does not name an operation. The
// ModRM byte does: with mod 0 to 2 the reg field chooses among the memory forms, with mod 3 reg
// and rm choose together. Thus no Instruction is passed to these objects. D9 E8 is mod 3, reg 5,
// rm 0: FLD1, which loads the constant 1.
constexpr DecodeFPU0 decodeFpu0;
constexpr DecodeFPU1 decodeFpu1;
constexpr DecodeFPU2 decodeFpu2;
constexpr DecodeFPU3 decodeFpu3;
constexpr DecodeFPU4 decodeFpu4;
constexpr DecodeFPU5 decodeFpu5;
constexpr DecodeFPU6 decodeFpu6;
constexpr DecodeFPU7 decodeFpu7;
// The LOOP instructions and JCXZ use CX or ECX according to the address size, not the operand
// size, so page 0x200 holds the same four objects. E2 FE has the displacement -2 and branches to
// itself until the counter reaches 0.
constexpr DecodeInst decodeLoopNZ(Instruction::loopnz, 8, 32);
constexpr DecodeInst decodeLoopZ(Instruction::loopz, 8, 32);
constexpr DecodeInst decodeLoop(Instruction::loop, 8, 32);
constexpr DecodeInst decodeJcxz(Instruction::jcxz, 8, 32);
// A port number in the instruction is an unsigned byte, so no extension is asked for: E4 F0 reads
// port 0xF0, which sign extension would turn into a port far above it. Ports beyond 0xFF can be
// reached only through DX, with the forms at EC to EF.
constexpr DecodeInst decodeInAlIb(Instruction::InAlIb, 8);
constexpr DecodeInst decodeInAxIb(Instruction::InAxIb, 8);
constexpr DecodeInst decodeOutIbAl(Instruction::OutIbAl, 8);
constexpr DecodeInst decodeOutIbAx(Instruction::OutIbAx, 8);
// The 16-bit displacement is widened to 32 bits so that a negative one stays negative. x86 then
// cuts the target to 16 bits at this operand size: with the next instruction at 0x0010 and the
// displacement 0xFFE0 = -32, the sum is 0xFFFFFFF0 and the target 0xFFF0.
constexpr DecodeInst decodeCallJw(Instruction::callJw, 16, 32);
constexpr DecodeInst decodeJmpJw(Instruction::jmp16, 16, 32);
constexpr DecodeIwIw decodeJmpAp(Instruction::jmpAp);
constexpr DecodeInst decodeJmpJb(Instruction::jmp8, 8, 32);
constexpr DecodeInst decodeInAlDx(Instruction::InAlDx);
constexpr DecodeInst decodeInAxDx(Instruction::InAxDx);
constexpr DecodeInst decodeOutDxAl(Instruction::OutDxAl);
constexpr DecodeInst decodeOutDxAx(Instruction::OutDxAx);
// The prefix F0 asks for an atomic read-modify-write by the instruction after it. The entries in
// this table name only the plain values; the locked counterpart of a value is what lockedTwin
// supplies. A new instruction that accepts LOCK therefore needs a twin there as well as an entry
// here.
constexpr DecodeLock decodeLock;
constexpr DecodeInst decodeICEBP(Instruction::icebp);
// F2 and F3 have two roles. Before string instructions they ask for repetition; before many 0F
// opcodes they select another instruction, as 0F 58 is ADDPS and F3 0F 58 ADDSS.
// Decode::hasRepeatPrefixForm tells the two kinds of entry apart, and since the base class answers
// false, a class with prefix forms of its own has to override it.
constexpr DecodeRepNZ decodeRepNZ;
constexpr DecodeRepZ decodeRepZ;
constexpr DecodeInst decodeHlt(Instruction::hlt);
constexpr DecodeInst decodeCmc(Instruction::cmc);
// No immediate width is given although one member of group 3 has an immediate: reg 0, TEST, is
// followed by one, while NOT, NEG, MUL, IMUL, DIV and IDIV are not. F6 C0 01 is three bytes long
// and F6 D0 two, so the width depends on the reg field and not on the opcode.
constexpr DecodeGrp3_8 decodeGroup3_8;
constexpr DecodeGrp3_16 decodeGroup3_16;
constexpr DecodeInst decodeClc(Instruction::clc);
constexpr DecodeInst decodeStc(Instruction::stc);
constexpr DecodeInst decodeCli(Instruction::cli);
constexpr DecodeInst decodeSti(Instruction::sti);
constexpr DecodeInst decodeCld(Instruction::cld);
constexpr DecodeInst decodeStd(Instruction::std);
// Reg 0 and 1 of FE are INC and DEC of a byte. Reg 7 is the planted host callback described in
// decoder.h: the second byte of FE 38 is mod 0, reg 7, rm 0. With the 8-byte identity behind it,
// such a record is 2 + 8 = 10 bytes long.
constexpr DecodeGrp4_8 decodeGroup4_8;
// Group 5 puts INC, DEC, near and far CALL, near and far JMP, and PUSH under one opcode. The near
// transfers accept a register or memory, but the far ones read a pointer from memory and have no
// register form. FF D0 has reg 2 and rm 0, a near call to the address in register 0.
constexpr DecodeGrp5_16 decodeGroup5_16;
constexpr DecodeGrp6_16 decodeGroup6_16;
constexpr DecodeRMr decodeLar16(Instruction::larr16r16, Instruction::larr16e16);
constexpr DecodeRMr decodeLsl16(Instruction::lslr16r16, Instruction::lslr16e16);
// For SSE opcodes 66 is not an operand size but part of the opcode, and it brings them to page
// 0x100 all the same. In a 32-bit segment 66 0F 10 passes through 0x266 and 0x00f to 0x110 and
// finds MOVUPD here, while plain 0F 10 ends in 0x310 with MOVUPS.
constexpr DecodeRMr sse2Movupd(Instruction::movupdXmmXmm, Instruction::movupdXmmE128);
// Load and store are separate opcodes, 10 and 11, so there is a DecodeRMr and a DecodeRM, each
// with its own memory value. Between two registers the direction is only a matter of operand
// order, and both name movupdXmmXmm.
constexpr DecodeRM sse2Movupd_r(Instruction::movupdXmmXmm, Instruction::movupdE128Xmm);
// MOVLPD and MOVHPD move one 64-bit half between an XMM register and memory, and x86 has no
// register form for them, so the first value is invalid. The unprefixed opcodes do have one: slots
// 0x312 and 0x316 name movhlpsXmmXmm and movlhpsXmmXmm there.
constexpr DecodeRMr sseMov0x112(Instruction::invalid, Instruction::movlpdXmmE64);
constexpr DecodeRMr sseMov0x113(Instruction::invalid, Instruction::movlpdE64Xmm);
constexpr DecodeRMr sseMov0x114(Instruction::unpcklpdXmmXmm, Instruction::unpcklpdXmmE128);
constexpr DecodeRMr sseMov0x115(Instruction::unpckhpdXmmXmm, Instruction::unpckhpdXmmE128);
constexpr DecodeRMr sseMov0x116(Instruction::invalid, Instruction::movhpdXmmE64);
constexpr DecodeRM sseMov0x117(Instruction::invalid, Instruction::movhpdE64Xmm);
// 0F 1F does nothing, but its ModRM byte and address bytes still belong to it and have to be
// consumed, so it is decoded like an instruction with operands. In 32-bit addressing 0F 1F 44 00
// 00 has a ModRM byte, a SIB byte and a one-byte displacement, five bytes in all.
constexpr DecodeRM decodeHintNop(Instruction::nop, Instruction::nop);
// Opcode 20 copies a control register to a general one and 22 does the reverse. Both use DecodeRM,
// so the general register arrives through rm and the control register through reg in both cases,
// and the direction lies in the Instruction alone. x86 has no memory form for either.
constexpr DecodeRM decodeMovRdCrx(Instruction::movRdCRx, Instruction::invalid);
constexpr DecodeRM decodeMovCrxRd(Instruction::movCRxRd, Instruction::invalid);
constexpr DecodeRMr sse2Movapd(Instruction::movapdXmmXmm, Instruction::movapdXmmE128);
constexpr DecodeRM sse2Movapd_r(Instruction::movapdXmmXmm, Instruction::movapdE128Xmm);
constexpr DecodeRMr sseMov0x12a(Instruction::cvtpi2pdXmmMmx, Instruction::cvtpi2pdXmmE64);
constexpr DecodeRMr sseMov0x12b(Instruction::invalid, Instruction::movntpdE128Xmm);
constexpr DecodeRMr sseMov0x12c(Instruction::cvttpd2piMmxXmm, Instruction::cvttpd2piMmE128);
constexpr DecodeRMr sseMov0x12d(Instruction::cvtpd2piMmxXmm, Instruction::cvtpd2piMmxE128);
// The number at the end of a memory value is the operand's size in bits. COMISD and UCOMISD
// compare one double and read 8 bytes; packed operations such as SQRTPD work on two and read 16.
// An E128 value for a scalar opcode would read 8 bytes beyond the operand, which may lie on
// another page.
constexpr DecodeRMr sseMov0x12e(Instruction::ucomisdXmmXmm, Instruction::ucomisdXmmE64);
constexpr DecodeRMr sseMov0x12f(Instruction::comisdXmmXmm, Instruction::comisdXmmE64);
constexpr DecodeRdtsc decodeRdtsc(Instruction::rdtsc);
// In CMOVcc the destination is the reg field, so these are DecodeRMr entries, unlike SETcc, which
// writes E. The low four bits of the slot are the condition: 0x14c is 12, L.
constexpr DecodeRMr decodeCmovO_16(Instruction::cmovO_16_reg, Instruction::cmovO_16_mem);
constexpr DecodeRMr decodeCmovNO_16(Instruction::cmovNO_16_reg, Instruction::cmovNO_16_mem);
constexpr DecodeRMr decodeCmovB_16(Instruction::cmovB_16_reg, Instruction::cmovB_16_mem);
constexpr DecodeRMr decodeCmovNB_16(Instruction::cmovNB_16_reg, Instruction::cmovNB_16_mem);
constexpr DecodeRMr decodeCmovZ_16(Instruction::cmovZ_16_reg, Instruction::cmovZ_16_mem);
constexpr DecodeRMr decodeCmovNZ_16(Instruction::cmovNZ_16_reg, Instruction::cmovNZ_16_mem);
constexpr DecodeRMr decodeCmovBE_16(Instruction::cmovBE_16_reg, Instruction::cmovBE_16_mem);
constexpr DecodeRMr decodeCmovNBE_16(Instruction::cmovNBE_16_reg, Instruction::cmovNBE_16_mem);
constexpr DecodeRMr decodeCmovS_16(Instruction::cmovS_16_reg, Instruction::cmovS_16_mem);
constexpr DecodeRMr decodeCmovNS_16(Instruction::cmovNS_16_reg, Instruction::cmovNS_16_mem);
constexpr DecodeRMr decodeCmovP_16(Instruction::cmovP_16_reg, Instruction::cmovP_16_mem);
constexpr DecodeRMr decodeCmovNP_16(Instruction::cmovNP_16_reg, Instruction::cmovNP_16_mem);
constexpr DecodeRMr decodeCmovL_16(Instruction::cmovL_16_reg, Instruction::cmovL_16_mem);
constexpr DecodeRMr decodeCmovNL_16(Instruction::cmovNL_16_reg, Instruction::cmovNL_16_mem);
constexpr DecodeRMr decodeCmovLE_16(Instruction::cmovLE_16_reg, Instruction::cmovLE_16_mem);
constexpr DecodeRMr decodeCmovNLE_16(Instruction::cmovNLE_16_reg, Instruction::cmovNLE_16_mem);
// MOVMSKPD collects the sign bits of two doubles into bits 0 and 1 of a general register. The reg
// field thus names a general register and rm an XMM one, and x86 has no memory form.
constexpr DecodeRMr sseMov0x150(Instruction::movmskpdR32Xmm, Instruction::invalid);
constexpr DecodeRMr sseMov0x151(Instruction::sqrtpdXmmXmm, Instruction::sqrtpdXmmE128);
// Between square root at 0x151 and AND at 0x154 two slots stay empty: RSQRT and RCP exist in
// single precision only and are found at 0x352 and 0x353.
constexpr DecodeRMr sseAnd0x154(Instruction::andpdXmmXmm, Instruction::andpdXmmE128);
constexpr DecodeRMr sseAndNot0x155(Instruction::andnpdXmmXmm, Instruction::andnpdXmmE128);
constexpr DecodeRMr sseOr0x156(Instruction::orpdXmmXmm, Instruction::orpdXmmE128);
constexpr DecodeRMr sseXor0x157(Instruction::xorpdXmmXmm, Instruction::xorpdXmmE128);
constexpr DecodeRMr sseAdd0x158(Instruction::addpdXmmXmm, Instruction::addpdXmmE128);
constexpr DecodeRMr sseMul0x159(Instruction::mulpdXmmXmm, Instruction::mulpdXmmE128);
constexpr DecodeRMr sse0x15a(Instruction::cvtpd2psXmmXmm, Instruction::cvtpd2psXmmE128);
constexpr DecodeRMr sse0x15b(Instruction::cvtps2dqXmmXmm, Instruction::cvtps2dqXmmE128);
constexpr DecodeRMr sse0x15c(Instruction::subpdXmmXmm, Instruction::subpdXmmE128);
constexpr DecodeRMr sse0x15d(Instruction::minpdXmmXmm, Instruction::minpdXmmE128);
constexpr DecodeRMr sse0x15e(Instruction::divpdXmmXmm, Instruction::divpdXmmE128);
constexpr DecodeRMr sse0x15f(Instruction::maxpdXmmXmm, Instruction::maxpdXmmE128);
// The integer operations from here on are the XMM versions of the MMX ones at the same offsets in
// page 0x300. They need values of their own because the register width changes the result, not
// just the amount of data: PUNPCKHBW takes bytes 8 to 15 of its operands here and bytes 4 to 7 in
// the MMX form at 0x368.
constexpr DecodeRMr sse0x160(Instruction::punpcklbwXmmXmm, Instruction::punpcklbwXmmE128);
constexpr DecodeRMr sse0x161(Instruction::punpcklwdXmmXmm, Instruction::punpcklwdXmmE128);
constexpr DecodeRMr sse0x162(Instruction::punpckldqXmmXmm, Instruction::punpckldqXmmE128);
constexpr DecodeRMr sse0x163(Instruction::packsswbXmmXmm, Instruction::packsswbXmmE128);
constexpr DecodeRMr sse0x164(Instruction::pcmpgtbXmmXmm, Instruction::pcmpgtbXmmE128);
constexpr DecodeRMr sse0x165(Instruction::pcmpgtwXmmXmm, Instruction::pcmpgtwXmmE128);
constexpr DecodeRMr sse0x166(Instruction::pcmpgtdXmmXmm, Instruction::pcmpgtdXmmE128);
constexpr DecodeRMr sse0x167(Instruction::packuswbXmmXmm, Instruction::packuswbXmmE128);
constexpr DecodeRMr sse0x168(Instruction::punpckhbwXmmXmm, Instruction::punpckhbwXmmE128);
constexpr DecodeRMr sse0x169(Instruction::punpckhwdXmmXmm, Instruction::punpckhwdXmmE128);
constexpr DecodeRMr sse0x16a(Instruction::punpckhdqXmmXmm, Instruction::punpckhdqXmmE128);
constexpr DecodeRMr sse0x16b(Instruction::packssdwXmmXmm, Instruction::packssdwXmmE128);
// These two join 64-bit halves. An MMX register has a single quadword and so nothing to pick from,
// and slots 0x36c and 0x36d have no counterpart.
constexpr DecodeRMr sse0x16c(Instruction::punpcklqdqXmmXmm, Instruction::punpcklqdqXmmE128);
constexpr DecodeRMr sse0x16d(Instruction::punpckhqdqXmmXmm, Instruction::punpckhqdqXmmE128);
// The two operands come from different register files: reg names an XMM register, rm a general one
// or a 32-bit memory operand. On x86 the bits from 32 up to 127 of the XMM register become 0.
constexpr DecodeRMr sse0x16e(Instruction::movdXmmR32, Instruction::movdXmmE32);
constexpr DecodeRMr sse0x16f(Instruction::movdqaXmmXmm, Instruction::movdqaXmmE128);
// The trailing 8 is the width of the control byte behind the operand. It holds four 2-bit source
// indices, the lowest for doubleword 0: 1B is 00 01 10 11 in binary, so doubleword 0 comes from 3,
// 1 from 2, 2 from 1 and 3 from 0, which reverses the register.
constexpr DecodeRMr sse0x170(Instruction::pshufdXmmXmm, Instruction::pshufdXmmE128, 8);
// The eight values are indexed by the reg field, and rm names the register to shift. In 66 0F 71
// D1 04 the ModRM byte D1 is mod 3, reg 2, rm 1: psrlwXmm on XMM1 by the immediate 4. x86 defines
// these shifts for registers alone, hence registerOnly, and a reg value without a shift is listed
// as invalid so that the positions stay right.
constexpr DecodeGroup sse0x171({{Instruction::invalid, Instruction::invalid, Instruction::psrlwXmm, Instruction::invalid, Instruction::psrawXmm, Instruction::invalid, Instruction::psllwXmm, Instruction::invalid}}, GroupForms::registerOnly, 8);
constexpr DecodeGroup sse0x172({{Instruction::invalid, Instruction::invalid, Instruction::psrldXmm, Instruction::invalid, Instruction::psradXmm, Instruction::invalid, Instruction::pslldXmm, Instruction::invalid}}, GroupForms::registerOnly, 8);
// Reg 3 and 7 shift the whole register by bytes, not each element by bits: PSRLDQ by 4 moves
// everything down 32 bits. They exist for XMM registers only, so the MMX list at 0x373 has invalid
// in these two positions.
constexpr DecodeGroup sse0x173({{Instruction::invalid, Instruction::invalid, Instruction::psrlqXmm, Instruction::psrldqXmm, Instruction::invalid, Instruction::invalid, Instruction::psllqXmm, Instruction::pslldqXmm}}, GroupForms::registerOnly, 8);
constexpr DecodeRMr sse0x174(Instruction::pcmpeqbXmmXmm, Instruction::pcmpeqbXmmE128);
constexpr DecodeRMr sse0x175(Instruction::pcmpeqwXmmXmm, Instruction::pcmpeqwXmmE128);
constexpr DecodeRMr sse0x176(Instruction::pcmpeqdXmmXmm, Instruction::pcmpeqdXmmE128);
constexpr DecodeRM sse0x17e(Instruction::movdR32Xmm, Instruction::movdE32Xmm);
constexpr DecodeRM sse0x17f(Instruction::movdqaXmmXmm, Instruction::movdqaE128Xmm);
// With 16-bit operand size the near conditional jump has a two-byte displacement and is four bytes
// long with 0F and the opcode; in page 0x300 the displacement has four bytes and the instruction
// six. The page therefore also decides where the fall-through path begins.
constexpr DecodeInst decodeJo16(Instruction::jumpO, 16, 32);
constexpr DecodeInst decodeJno16(Instruction::jumpNO, 16, 32);
constexpr DecodeInst decodeJb16(Instruction::jumpB, 16, 32);
constexpr DecodeInst decodeJnb16(Instruction::jumpNB, 16, 32);
constexpr DecodeInst decodeJz16(Instruction::jumpZ, 16, 32);
constexpr DecodeInst decodeJnz16(Instruction::jumpNZ, 16, 32);
constexpr DecodeInst decodeJbe16(Instruction::jumpBE, 16, 32);
constexpr DecodeInst decodeJnbe16(Instruction::jumpNBE, 16, 32);
constexpr DecodeInst decodeJs16(Instruction::jumpS, 16, 32);
constexpr DecodeInst decodeJns16(Instruction::jumpNS, 16, 32);
constexpr DecodeInst decodeJp16(Instruction::jumpP, 16, 32);
constexpr DecodeInst decodeJnp16(Instruction::jumpNP, 16, 32);
constexpr DecodeInst decodeJl16(Instruction::jumpL, 16, 32);
constexpr DecodeInst decodeJnl16(Instruction::jumpNL, 16, 32);
constexpr DecodeInst decodeJle16(Instruction::jumpLE, 16, 32);
constexpr DecodeInst decodeJnle16(Instruction::jumpNLE, 16, 32);
// SETcc writes a single byte, 1 or 0, whatever the operand size, so both 0F pages point at the
// same sixteen objects. E is the destination, and the reg field has no meaning on x86.
constexpr DecodeRM decodeSetO(Instruction::setO_reg, Instruction::setO_mem);
constexpr DecodeRM decodeSetNO(Instruction::setNO_reg, Instruction::setNO_mem);
constexpr DecodeRM decodeSetB(Instruction::setB_reg, Instruction::setB_mem);
constexpr DecodeRM decodeSetNB(Instruction::setNB_reg, Instruction::setNB_mem);
constexpr DecodeRM decodeSetZ(Instruction::setZ_reg, Instruction::setZ_mem);
constexpr DecodeRM decodeSetNZ(Instruction::setNZ_reg, Instruction::setNZ_mem);
constexpr DecodeRM decodeSetBE(Instruction::setBE_reg, Instruction::setBE_mem);
constexpr DecodeRM decodeSetNBE(Instruction::setNBE_reg, Instruction::setNBE_mem);
constexpr DecodeRM decodeSetS(Instruction::setS_reg, Instruction::setS_mem);
constexpr DecodeRM decodeSetNS(Instruction::setNS_reg, Instruction::setNS_mem);
constexpr DecodeRM decodeSetP(Instruction::setP_reg, Instruction::setP_mem);
constexpr DecodeRM decodeSetNP(Instruction::setNP_reg, Instruction::setNP_mem);
constexpr DecodeRM decodeSetL(Instruction::setL_reg, Instruction::setL_mem);
constexpr DecodeRM decodeSetNL(Instruction::setNL_reg, Instruction::setNL_mem);
constexpr DecodeRM decodeSetLE(Instruction::setLE_reg, Instruction::setLE_mem);
constexpr DecodeRM decodeSetNLE(Instruction::setNLE_reg, Instruction::setNLE_mem);
constexpr DecodeReg decodePushFs16(4, Instruction::pushSeg16);
constexpr DecodeReg decodePopFs16(4, Instruction::popSeg16);
constexpr DecodeInst decodeCPUID(Instruction::cpuid);
// With the bit number in a register, x86 treats the two forms differently. For a register operand
// it is taken modulo the width: 35 is bit 3 of a 16-bit register. For a memory operand it reaches
// beyond the addressed word: 35 is bit 3 of the word 2 * 2 = 4 bytes further on, and a negative
// number goes backwards.
constexpr DecodeRM decodeBtEwGw(Instruction::btr16r16, Instruction::bte16r16);
// SHLD and SHRD take their bit count from a byte behind the operand, and 0x1f is the mask for it:
// x86 uses the low five bits of the count, so 33 & 0x1f = 1 shifts by 1 and 32 & 0x1f = 0 does
// nothing.
constexpr DecodeMaskRM decodeDshlEwGw(Instruction::dshlr16r16, Instruction::dshle16r16, 0x1f, 8);
// The count is in CL here, so unlike in the immediate form it can't be masked while decoding, and
// no mask or width is passed.
constexpr DecodeRM decodeDshlClEwGw(Instruction::dshlclr16r16, Instruction::dshlcle16r16);
constexpr DecodeReg decodePushGs16(5, Instruction::pushSeg16);
constexpr DecodeReg decodePopGs16(5, Instruction::popSeg16);
constexpr DecodeRM decodeBtsEwGw(Instruction::btsr16r16, Instruction::btse16r16);
constexpr DecodeMaskRM decodeDshrEwGw(Instruction::dshrr16r16, Instruction::dshre16r16, 0x1f, 8);
constexpr DecodeRM decodeDshrClEwGw(Instruction::dshrclr16r16, Instruction::dshrcle16r16);
constexpr DecodeRMr decodeDimulGwEw(Instruction::dimulr16r16, Instruction::dimulr16e16);
// CMPXCHG has an operand the encoding does not show: AL, AX or EAX is compared with E. If they are
// equal, E receives G, otherwise the accumulator receives E. E may be written, so it is the
// destination side, which DecodeRM provides.
constexpr DecodeRM decodeCmpXchgEbGb(Instruction::cmpxchgr8r8, Instruction::cmpxchge8r8);
constexpr DecodeRM decodeCmpXchgEwGw(Instruction::cmpxchgr16r16, Instruction::cmpxchge16r16);
constexpr DecodeRMImm decodeLss(2, Instruction::invalid, Instruction::loadSegment16);
constexpr DecodeRM decodeBtrEwGw(Instruction::btrr16r16, Instruction::btre16r16);
constexpr DecodeRMImm decodeLfs(4, Instruction::invalid, Instruction::loadSegment16);
constexpr DecodeRMImm decodeLgs(5, Instruction::invalid, Instruction::loadSegment16);
// The byte source needs a value of its own, but the word source at 0F B7 does not: at 16-bit
// operand size there is nothing left to extend, and slot 0x1b7 uses the plain decodeMovGwEw.
constexpr DecodeRMr decodeMovGwXz8(Instruction::movGwXzR8, Instruction::movGwXzE8);
// Group 8 is BT, BTS, BTR and BTC with the bit number in an immediate, at reg 4 to 7. In contrast
// to the forms with the number in a register, it is taken modulo the operand width for memory as
// well: 35 is bit 3 of the addressed word itself.
constexpr DecodeGrp8_16 decodeGroup8_16;
constexpr DecodeRM decodeBtcEwGw(Instruction::btcr16r16, Instruction::btce16r16);
constexpr DecodeRMr decodeBsfGwEw(Instruction::bsfr16r16, Instruction::bsfr16e16);
constexpr DecodeRMr decodeBsrGwEw(Instruction::bsrr16r16, Instruction::bsrr16e16);
constexpr DecodeRMr decodeMovGwSx8(Instruction::movGwSxR8, Instruction::movGwSxE8);
constexpr DecodeRMr decodeXadd8(Instruction::xaddr8r8, Instruction::xaddr8e8);
constexpr DecodeRMr decodeXadd16(Instruction::xaddr16r16, Instruction::xaddr16e16);
// The byte behind the operand selects the comparison: 0 is equal, 1 less, 2 less or equal, 3
// unordered, and 4 to 7 are their negations. The result is a mask, with an element all ones where
// the comparison holds and all zeros elsewhere.
constexpr DecodeRMr sse0x1c2(Instruction::cmppdXmmXmm, Instruction::cmppdXmmE128, 8);
// The immediate picks the word to replace. x86 uses its low three bits for an XMM register and its
// low two for an MMX register, so 5 means word 5 here and word 5 & 3 = 1 in ssePinsrwMmx. The
// source is a general register or 16 bits of memory.
constexpr DecodeRMr ssePinsrwXmm(Instruction::pinsrwXmmR32, Instruction::pinsrwXmmE16, 8);
constexpr DecodeRMr ssePextrwXmm(Instruction::pextrwR32Xmm, Instruction::pextrwE16Xmm, 8);
constexpr DecodeRMr sse0x1c6(Instruction::shufpdXmmXmm, Instruction::shufpdXmmE128, 8);
// In these shifts the count is the low 64 bits of the E operand and applies to every element,
// where groups 0x171 to 0x173 read an immediate. A count beyond the element width is not reduced
// as in the general shifts: PSRLW by 16 or more gives 0.
constexpr DecodeRMr sse0x1d1(Instruction::psrlwXmmXmm, Instruction::psrlwXmmE128);
constexpr DecodeRMr sse0x1d2(Instruction::psrldXmmXmm, Instruction::psrldXmmE128);
constexpr DecodeRMr sse0x1d3(Instruction::psrlqXmmXmm, Instruction::psrlqXmmE128);
constexpr DecodeRMr sse0x1d4(Instruction::paddqXmmXmm, Instruction::paddqXmmE128);
constexpr DecodeRMr sse0x1d5(Instruction::pmullwXmmXmm, Instruction::pmullwXmmE128);
// This is the store direction of MOVQ, so E is the destination. The matching load is the F3 form
// of 0F 7E, in slot 0x37e on the other page.
constexpr DecodeRM sse0x1d6(Instruction::movqXmmXmm, Instruction::movqE64Xmm);
constexpr DecodeRMr ssePmovmskbXmm(Instruction::pmovmskbR32Xmm, Instruction::invalid);
constexpr DecodeRMr sse0x1d8(Instruction::psubusbXmmXmm, Instruction::psubusbXmmE128);
constexpr DecodeRMr sse0x1d9(Instruction::psubuswXmmXmm, Instruction::psubuswXmmE128);
constexpr DecodeRMr ssePminubXmm(Instruction::pminubXmmXmm, Instruction::pminubXmmE128);
constexpr DecodeRMr sse0x1db(Instruction::pandXmmXmm, Instruction::pandXmmE128);
constexpr DecodeRMr sse0x1dc(Instruction::paddusbXmmXmm, Instruction::paddusbXmmE128);
constexpr DecodeRMr sse0x1dd(Instruction::padduswXmmXmm, Instruction::padduswXmmE128);
constexpr DecodeRMr ssePmaxubXmm(Instruction::pmaxubXmmXmm, Instruction::pmaxubXmmE128);
constexpr DecodeRMr sse0x1df(Instruction::pandnXmmXmm, Instruction::pandnXmmE128);
constexpr DecodeRMr ssePavgbXmm(Instruction::pavgbXmmXmm, Instruction::pavgbXmmE128);
constexpr DecodeRMr sse0x1e1(Instruction::psrawXmmXmm, Instruction::psrawXmmE128);
constexpr DecodeRMr sse0x1e2(Instruction::psradXmmXmm, Instruction::psradXmmE128);
constexpr DecodeRMr ssePavgwXmm(Instruction::pavgwXmmXmm, Instruction::pavgwXmmE128);
constexpr DecodeRMr ssePmulhuwXmm(Instruction::pmulhuwXmmXmm, Instruction::pmulhuwXmmE128);
constexpr DecodeRMr sse0x1e5(Instruction::pmulhwXmmXmm, Instruction::pmulhwXmmE128);
constexpr DecodeRMr sse0x1e6(Instruction::cvttpd2dqXmmXmm, Instruction::cvttpd2dqXmmE128);
// MOVNTDQ is a store that goes past the caches. It makes sense for a memory destination only, so
// the register form is invalid; the other non-temporal stores in the table are marked in the same
// way.
constexpr DecodeRM sse0x1e7(Instruction::invalid, Instruction::movntdqE128Xmm);
constexpr DecodeRMr sse0x1e8(Instruction::psubsbXmmXmm, Instruction::psubsbXmmE128);
constexpr DecodeRMr sse0x1e9(Instruction::psubswXmmXmm, Instruction::psubswXmmE128);
constexpr DecodeRMr ssePminswXmm(Instruction::pminswXmmXmm, Instruction::pminswXmmE128);
constexpr DecodeRMr sse0x1eb(Instruction::porXmmXmm, Instruction::porXmmXmmE128);
constexpr DecodeRMr sse0x1ec(Instruction::paddsbXmmXmm, Instruction::paddsbXmmE128);
constexpr DecodeRMr sse0x1ed(Instruction::paddswXmmXmm, Instruction::paddswXmmE128);
constexpr DecodeRMr ssePmaxswXmm(Instruction::pmaxswXmmXmm, Instruction::pmaxswXmmE128);
constexpr DecodeRMr sse0x1ef(Instruction::pxorXmmXmm, Instruction::pxorXmmE128);
constexpr DecodeRMr sse0x1f1(Instruction::psllwXmmXmm, Instruction::psllwXmmE128);
constexpr DecodeRMr sse0x1f2(Instruction::pslldXmmXmm, Instruction::pslldXmmE128);
constexpr DecodeRMr sse0x1f3(Instruction::psllqXmmXmm, Instruction::psllqXmmE128);
constexpr DecodeRMr sse0x1f4(Instruction::pmuludqXmmXmm, Instruction::pmuludqXmmE128);
constexpr DecodeRMr sse0x1f5(Instruction::pmaddwdXmmXmm, Instruction::pmaddwdXmmE128);
constexpr DecodeRMr ssePsadbwXmm(Instruction::psadbwXmmXmm, Instruction::psadbwXmmE128);
// MASKMOVDQU takes its destination from DS:EDI, not from the ModRM byte, which names the data and
// the byte mask as two registers. It thus writes memory although mod is 3, and the form with a
// memory operand is the invalid one. DecodeRMrEdi stands in for DecodeRMr because of this implied
// address.
constexpr DecodeRMrEdi sse0x1f7(Instruction::maskmovdquE128XmmXmm, Instruction::invalid);
constexpr DecodeRMr sse0x1f8(Instruction::psubbXmmXmm, Instruction::psubbXmmE128);
constexpr DecodeRMr sse0x1f9(Instruction::psubwXmmXmm, Instruction::psubwXmmE128);
constexpr DecodeRMr sse0x1fa(Instruction::psubdXmmXmm, Instruction::psubdXmmE128);
constexpr DecodeRMr sse0x1fb(Instruction::psubqXmmXmm, Instruction::psubqXmmE128);
constexpr DecodeRMr sse0x1fc(Instruction::paddbXmmXmm, Instruction::paddbXmmE128);
constexpr DecodeRMr sse0x1fd(Instruction::paddwXmmXmm, Instruction::paddwXmmE128);
constexpr DecodeRMr sse0x1fe(Instruction::padddXmmXmm, Instruction::padddXmmE128);
// From here on come the objects for 32-bit operand size, and just those where the size makes a
// difference. The byte forms are absent because page 0x200 points back at the objects above: slot
// 0x200 holds decodeAddEbGb and slot 0x201 decodeAddEdGd. A change to a byte form therefore acts
// on both pages.
constexpr DecodeRM decodeAddEdGd(Instruction::addr32r32, Instruction::adde32r32);
constexpr DecodeRMr decodeAddGdEd(Instruction::addr32r32, Instruction::addr32e32);
// The immediate grows with the operand size, so 05 is five bytes long here and three in page
// 0x000. A wrong width would shift the start of each instruction after it.
constexpr DecodeReg decodeAddEaxId(0, Instruction::add32_reg, 32);
// A selector has 16 bits, but at this operand size it takes a four-byte stack slot. Using
// pushSeg16 here would move ESP by 2 and leave the stack misplaced for the code that follows.
constexpr DecodeReg decodePushEs32(0, Instruction::pushSeg32);
constexpr DecodeReg decodePopEs32(0, Instruction::popSeg32);
constexpr DecodeRM decodeOrEdGd(Instruction::orr32r32, Instruction::ore32r32);
constexpr DecodeRMr decodeOrGdEd(Instruction::orr32r32, Instruction::orr32e32);
constexpr DecodeReg decodeOrEaxId(0, Instruction::or32_reg, 32);
constexpr DecodeReg decodePushCs32(1, Instruction::pushSeg32);
constexpr DecodeRM decodeAdcEdGd(Instruction::adcr32r32, Instruction::adce32r32);
constexpr DecodeRMr decodeAdcGdEd(Instruction::adcr32r32, Instruction::adcr32e32);
constexpr DecodeReg decodeAdcEaxId(0, Instruction::adc32_reg, 32);
constexpr DecodeReg decodePushSs32(2, Instruction::pushSeg32);
constexpr DecodeReg decodePopSs32(2, Instruction::popSeg32);
constexpr DecodeRM decodeSbbEdGd(Instruction::sbbr32r32, Instruction::sbbe32r32);
constexpr DecodeRMr decodeSbbGdEd(Instruction::sbbr32r32, Instruction::sbbr32e32);
constexpr DecodeReg decodeSbbEaxId(0, Instruction::sbb32_reg, 32);
constexpr DecodeReg decodePushDs32(3, Instruction::pushSeg32);
constexpr DecodeReg decodePopDs32(3, Instruction::popSeg32);
constexpr DecodeRM decodeAndEdGd(Instruction::andr32r32, Instruction::ande32r32);
constexpr DecodeRMr decodeAndGdEd(Instruction::andr32r32, Instruction::andr32e32);
constexpr DecodeReg decodeAndEaxId(0, Instruction::and32_reg, 32);
constexpr DecodeRM decodeSubEdGd(Instruction::subr32r32, Instruction::sube32r32);
constexpr DecodeRMr decodeSubGdEd(Instruction::subr32r32, Instruction::subr32e32);
constexpr DecodeReg decodeSubEaxId(0, Instruction::sub32_reg, 32);
constexpr DecodeRM decodeXorEdGd(Instruction::xorr32r32, Instruction::xore32r32);
constexpr DecodeRMr decodeXorGdEd(Instruction::xorr32r32, Instruction::xorr32e32);
constexpr DecodeReg decodeXorEaxId(0, Instruction::xor32_reg, 32);
constexpr DecodeRM decodeCmpEdGd(Instruction::cmpr32r32, Instruction::cmpe32r32);
constexpr DecodeRMr decodeCmpGdEd(Instruction::cmpr32r32, Instruction::cmpr32e32);
constexpr DecodeReg decodeCmpEaxId(0, Instruction::cmp32_reg, 32);
constexpr DecodeReg decodeIncEax(0, Instruction::inc32_reg);
constexpr DecodeReg decodeIncEcx(1, Instruction::inc32_reg);
constexpr DecodeReg decodeIncEdx(2, Instruction::inc32_reg);
constexpr DecodeReg decodeIncEbx(3, Instruction::inc32_reg);
constexpr DecodeReg decodeIncEsp(4, Instruction::inc32_reg);
constexpr DecodeReg decodeIncEbp(5, Instruction::inc32_reg);
constexpr DecodeReg decodeIncEsi(6, Instruction::inc32_reg);
constexpr DecodeReg decodeIncEdi(7, Instruction::inc32_reg);
constexpr DecodeReg decodeDecEax(0, Instruction::dec32_reg);
constexpr DecodeReg decodeDecEcx(1, Instruction::dec32_reg);
constexpr DecodeReg decodeDecEdx(2, Instruction::dec32_reg);
constexpr DecodeReg decodeDecEbx(3, Instruction::dec32_reg);
constexpr DecodeReg decodeDecEsp(4, Instruction::dec32_reg);
constexpr DecodeReg decodeDecEbp(5, Instruction::dec32_reg);
constexpr DecodeReg decodeDecEsi(6, Instruction::dec32_reg);
constexpr DecodeReg decodeDecEdi(7, Instruction::dec32_reg);
constexpr DecodeReg decodePushEax(0, Instruction::pushEd_reg);
constexpr DecodeReg decodePushEcx(1, Instruction::pushEd_reg);
constexpr DecodeReg decodePushEdx(2, Instruction::pushEd_reg);
constexpr DecodeReg decodePushEbx(3, Instruction::pushEd_reg);
constexpr DecodeReg decodePushEsp(4, Instruction::pushEd_reg);
constexpr DecodeReg decodePushEbp(5, Instruction::pushEd_reg);
constexpr DecodeReg decodePushEsi(6, Instruction::pushEd_reg);
constexpr DecodeReg decodePushEdi(7, Instruction::pushEd_reg);
constexpr DecodeReg decodePopEax(0, Instruction::popEd_reg);
constexpr DecodeReg decodePopEcx(1, Instruction::popEd_reg);
constexpr DecodeReg decodePopEdx(2, Instruction::popEd_reg);
constexpr DecodeReg decodePopEbx(3, Instruction::popEd_reg);
constexpr DecodeReg decodePopEsp(4, Instruction::popEd_reg);
constexpr DecodeReg decodePopEbp(5, Instruction::popEd_reg);
constexpr DecodeReg decodePopEsi(6, Instruction::popEd_reg);
constexpr DecodeReg decodePopEdi(7, Instruction::popEd_reg);
constexpr DecodeInst decodePushA32(Instruction::pushA32);
constexpr DecodeInst decodePopA32(Instruction::popA32);
constexpr DecodeMem decodeBound32(Instruction::bound32);
constexpr DecodeRM decodeArpl32(Instruction::arplr32r32, Instruction::arple32r32);
// In page 0x200 the operand-size prefix has to lead down to the 16-bit entries, so this can't be
// the object of slot 0x066. The pages themselves hold the current size, and the two objects
// between them make the switch.
constexpr Decode266 decode266;
constexpr Decode267 decode267;
constexpr DecodeInst decodePushId32(Instruction::push32imm, 32);
constexpr DecodeRMr decodeImulGdEdId(Instruction::dimulcr32r32, Instruction::dimulcr32e32, 32);
// The byte is widened to the full 32 bits: 6A 80 pushes 0xFFFFFF80 = -128 in a four-byte slot. It
// is the short form of 68 80 FF FF FF, two bytes against five.
constexpr DecodeInst decodePushIb32(Instruction::push32imm, 8, 32);
constexpr DecodeRMr decodeImulGdEdIb(Instruction::dimulcr32r32, Instruction::dimulcr32e32, 8, 32);
constexpr DecodeInstrMem decodeInsd(Instruction::insd);
constexpr DecodeInstrMem decodeOutsd(Instruction::outsd);
// 81 carries four immediate bytes, while 83 carries one that is extended to 32 bits. 81 EC 10 00
// 00 00 and 83 EC 10 both subtract 16 from ESP (reg 5, rm 4), in six bytes and in three.
constexpr DecodeGrp1_32 decodeGroup1_32_Id(32);
constexpr DecodeGrp1_32 decodeGroup1_32_Ix(8, 32);
constexpr DecodeRM decodeTestEdGd(Instruction::testr32r32, Instruction::teste32r32);
constexpr DecodeRM decodeXchgEdGd(Instruction::xchgr32r32, Instruction::xchge32r32);
constexpr DecodeRM decodeMovEdGd(Instruction::movr32r32, Instruction::move32r32);
constexpr DecodeRMr decodeMovGdEd(Instruction::movr32r32, Instruction::movr32e32);
// The register form differs from the 16-bit entry and the memory form does not. A general register
// is written in full, so movr32s16 is needed, but a segment register stored to memory takes two
// bytes at either operand size, and move32 semantics would overwrite the two bytes behind it.
constexpr DecodeMovSeg decodeMovEdSw(Instruction::movr32s16, Instruction::move16s16);
constexpr DecodeLea decodeLeaGd(Instruction::leaR32);
constexpr DecodeE decodePopEd(Instruction::popEd_reg, Instruction::popEd_mem);
constexpr DecodeReg2 decodeXchgEcxEax(0, 1, Instruction::xchgr32r32);
constexpr DecodeReg2 decodeXchgEdxEax(0, 2, Instruction::xchgr32r32);
constexpr DecodeReg2 decodeXchgEbxEax(0, 3, Instruction::xchgr32r32);
constexpr DecodeReg2 decodeXchgEspEax(0, 4, Instruction::xchgr32r32);
constexpr DecodeReg2 decodeXchgEbpEax(0, 5, Instruction::xchgr32r32);
constexpr DecodeReg2 decodeXchgEsiEax(0, 6, Instruction::xchgr32r32);
constexpr DecodeReg2 decodeXchgEdiEax(0, 7, Instruction::xchgr32r32);
// The source doubles along with the operand size: CBW goes from AL to AX, CWDE from AX to EAX,
// hence R16 and not R8. AX = 0x8000 becomes EAX = 0xFFFF8000.
constexpr DecodeReg2 decodeCwde(0, 0, Instruction::movGdSxR16);
constexpr DecodeInst decodeCwq(Instruction::cwq);
// The offset grows to 32 bits while the selector stays at 16, so this far call is 1 + 4 + 2 = 7
// bytes long against 5 for decodeCallAp. JMP at EA has the same layout.
constexpr DecodeIdIw decodeCallFar(Instruction::callFar);
constexpr DecodeInst decodePushF32(Instruction::pushf32);
constexpr DecodeInst decodePopF32(Instruction::popf32);
constexpr DecodeDirect decodeMovEaxOd(Instruction::movEaxOd);
constexpr DecodeDirect decodeMovOdEax(Instruction::movOdEax);
// movsd_op is the string move at A5. The SSE2 move of a scalar double has the same mnemonic but is
// a different instruction, movsdXmmXmm and its memory forms in slots 0x310 and 0x311.
constexpr DecodeInstrMem decodeMovsd(Instruction::movsd_op);
constexpr DecodeInstrMem decodeCmpsd(Instruction::cmpsd_op);
constexpr DecodeReg decodeTestEaxId(0, Instruction::test32_reg, 32);
constexpr DecodeInstrMem decodeStosd(Instruction::stosd_op);
constexpr DecodeInstrMem decodeLodsd(Instruction::lodsd_op);
constexpr DecodeInstrMem decodeScasd(Instruction::scasd_op);
// The register is the low three opcode bits and the immediate four bytes, lowest first: BE 78 56
// 34 12 has register 0xBE - 0xB8 = 6 and loads ESI with 0x12345678.
constexpr DecodeReg decodeMovEaxId(0, Instruction::movr32, 32);
constexpr DecodeReg decodeMovEcxId(1, Instruction::movr32, 32);
constexpr DecodeReg decodeMovEdxId(2, Instruction::movr32, 32);
constexpr DecodeReg decodeMovEbxId(3, Instruction::movr32, 32);
constexpr DecodeReg decodeMovEspId(4, Instruction::movr32, 32);
constexpr DecodeReg decodeMovEbpId(5, Instruction::movr32, 32);
constexpr DecodeReg decodeMovEsiId(6, Instruction::movr32, 32);
constexpr DecodeReg decodeMovEdiId(7, Instruction::movr32, 32);
constexpr DecodeGrp2_32 decodeGroup2_32_Ib(0, 8);
// The release count stays 16 bits wide although the return address is now 32. C2 08 00 is three
// bytes at either operand size; a width of 32 would swallow two bytes of whatever follows the
// return.
constexpr DecodeInst decodeRetn32Iw(Instruction::retn32Iw, 16);
constexpr DecodeInst decodeRetn32(Instruction::retn32);
// The far pointer is six bytes here, with the selector at +4 behind a 32-bit offset; for
// loadSegment16 it is four bytes with the selector at +2. The two values can't stand in for each
// other even where just the selector matters.
constexpr DecodeRMImm decodeLes32(0, Instruction::invalid, Instruction::loadSegment32);
constexpr DecodeRMImm decodeLds32(3, Instruction::invalid, Instruction::loadSegment32);
constexpr DecodeRM decodeMovEdId(Instruction::movr32, Instruction::move32, 32);
constexpr DecodeEnter decodeEnter32(Instruction::enter32);
constexpr DecodeInst decodeLeave32(Instruction::leave32);
constexpr DecodeInst decodeRetfIw32(Instruction::retf32, 16);
constexpr DecodeInst decodeRetf32(Instruction::retf32);
constexpr DecodeInst decodeIret32(Instruction::iret32);
constexpr DecodeGrp2_32 decodeGroup2_32_1(1);
constexpr DecodeGrp2_Cl_32 decodeGroup2_32_Cl;
constexpr DecodeInst decodeInEaxIb(Instruction::InEaxIb, 8);
constexpr DecodeInst decodeOutIbEax(Instruction::OutIbEax, 8);
// The displacement already has 32 bits, so a second width is not needed. Addition wraps at 2^32,
// which makes any target reachable. E8 00 00 00 00 calls the instruction right behind it, a common
// way for code to learn its own address.
constexpr DecodeInst decodeCallJd(Instruction::callJd, 32);
constexpr DecodeInst decodeJmpJd(Instruction::jmp32, 32);
constexpr DecodeIdIw decodeJmpFar(Instruction::jmpFar);
constexpr DecodeInst decodeInEaxDx(Instruction::InEaxDx);
constexpr DecodeInst decodeOutDxEax(Instruction::OutDxEax);
constexpr DecodeGrp3_32 decodeGroup3_32;
constexpr DecodeGrp5_32 decodeGroup5_32;
constexpr DecodeGrp6_32 decodeGroup6_32;
constexpr DecodeGrp7_32 decodeGroup7_32;
constexpr DecodeRMr decodeLsl32(Instruction::lslr32r32, Instruction::lslr32e32);
// UD2 is an opcode defined to raise the invalid-opcode fault. It has an Instruction of its own, so
// the table tells it apart from an empty slot, which stands for bytes without an entry.
constexpr DecodeInst decodeUD2(Instruction::ud2);
// DecodeSSE2 takes three pairs of a register and a memory form: without a repeat prefix, with F2
// and with F3. So 0F 10 is MOVUPS, F2 0F 10 MOVSD and F3 0F 10 MOVSS. The order of the pairs is
// not checked by the type system, since all six arguments are Instruction values. The 66 form is
// no part of it and lies in page 0x100.
constexpr DecodeSSE2 sseMov0x310(Instruction::movupsXmmXmm, Instruction::movupsXmmE128, Instruction::movsdXmmXmm, Instruction::movsdXmmE64, Instruction::movssXmmXmm, Instruction::movssXmmE32);
// The store direction uses DecodeSSE2r with the same order of pairs, as DecodeRM is to DecodeRMr:
// E is the destination. The register values are those of the load, the memory values are not.
constexpr DecodeSSE2r sseMov0x311(Instruction::movupsXmmXmm, Instruction::movupsE128Xmm, Instruction::movsdXmmXmm, Instruction::movsdE64Xmm, Instruction::movssXmmXmm, Instruction::movssE32Xmm);
// The two forms differ in more than where the operand lies. From memory, MOVLPS loads 64 bits into
// the low half; between registers the same opcode is MOVHLPS and copies the high half of the
// source to the low half of the destination. Slot 0x316 does the opposite with the high half and
// MOVLHPS.
constexpr DecodeRMr sseMov0x312(Instruction::movhlpsXmmXmm, Instruction::movlpsXmmE64);
constexpr DecodeRM sseMov0x313(Instruction::invalid, Instruction::movlpsE64Xmm);
constexpr DecodeRMr sseUnpcklp(Instruction::unpcklpsXmmXmm, Instruction::unpcklpsXmmE128);
constexpr DecodeRMr sseUnpckhp(Instruction::unpckhpsXmmXmm, Instruction::unpckhpsXmmE128);
constexpr DecodeRMr sseMov0x316(Instruction::movlhpsXmmXmm, Instruction::movhpsXmmE64);
constexpr DecodeRMr sseMov0x317(Instruction::invalid, Instruction::movhpsE64Xmm);
constexpr Decode318 seePrefetch;
// One object fills the six slots 0x319 to 0x31e, which x86 reserves for hints. They have no
// effect, but a ModRM byte and its address bytes follow the opcode and belong to the instruction.
constexpr DecodeNopRm nopRm;
constexpr DecodeRMr sseMovapsXE(Instruction::movapsXmmXmm, Instruction::movapsXmmE128);
constexpr DecodeRM sseMovapsEX(Instruction::movapsXmmXmm, Instruction::movapsE128Xmm);
// The prefix changes the kind of operand here, not just its precision. Without one, two integers
// come from an MMX register or 64 bits of memory; with F2 or F3 a single integer comes from a
// general register or 32 bits of memory. The rm number must therefore be read against the register
// file of the value chosen.
constexpr DecodeSSE2 sseCvt2a(Instruction::cvtpi2psXmmMmx, Instruction::cvtpi2psXmmE64, Instruction::cvtsi2sdXmmR32, Instruction::cvtsi2sdXmmE32, Instruction::cvtsi2ssXmmR32, Instruction::cvtsi2ssXmmE32);
constexpr DecodeRM sseMovnt(Instruction::invalid, Instruction::movntpsE128Xmm);
// The extra T means truncation: 2C rounds towards zero, while 2D at the next entry rounds by the
// current MXCSR mode. With the default mode 2.7 becomes 2 here and 3 there. The memory width
// follows the source: 64 bits for two singles or one double, 32 for one single.
constexpr DecodeSSE2 sseCvt2c(Instruction::cvttps2piMmxXmm, Instruction::cvttps2piMmxE64, Instruction::cvttsd2siR32Xmm, Instruction::cvttsd2siR32E64, Instruction::cvttss2siR32Xmm, Instruction::cvttss2siR32E32);
constexpr DecodeSSE2 sseCvt2d(Instruction::cvtps2piMmxXmm, Instruction::cvtps2piMmxE64, Instruction::cvtsd2siR32Xmm, Instruction::cvtsd2siR32E64, Instruction::cvtss2siR32Xmm, Instruction::cvtss2siR32E32);
constexpr DecodeRMr sseUcomis(Instruction::ucomissXmmXmm, Instruction::ucomissXmmE32);
constexpr DecodeRMr sseComis(Instruction::comissXmmXmm, Instruction::comissXmmE32);
constexpr DecodeRMr decodeCmovO_32(Instruction::cmovO_32_reg, Instruction::cmovO_32_mem);
constexpr DecodeRMr decodeCmovNO_32(Instruction::cmovNO_32_reg, Instruction::cmovNO_32_mem);
constexpr DecodeRMr decodeCmovB_32(Instruction::cmovB_32_reg, Instruction::cmovB_32_mem);
constexpr DecodeRMr decodeCmovNB_32(Instruction::cmovNB_32_reg, Instruction::cmovNB_32_mem);
constexpr DecodeRMr decodeCmovZ_32(Instruction::cmovZ_32_reg, Instruction::cmovZ_32_mem);
constexpr DecodeRMr decodeCmovNZ_32(Instruction::cmovNZ_32_reg, Instruction::cmovNZ_32_mem);
constexpr DecodeRMr decodeCmovBE_32(Instruction::cmovBE_32_reg, Instruction::cmovBE_32_mem);
constexpr DecodeRMr decodeCmovNBE_32(Instruction::cmovNBE_32_reg, Instruction::cmovNBE_32_mem);
constexpr DecodeRMr decodeCmovS_32(Instruction::cmovS_32_reg, Instruction::cmovS_32_mem);
constexpr DecodeRMr decodeCmovNS_32(Instruction::cmovNS_32_reg, Instruction::cmovNS_32_mem);
constexpr DecodeRMr decodeCmovP_32(Instruction::cmovP_32_reg, Instruction::cmovP_32_mem);
constexpr DecodeRMr decodeCmovNP_32(Instruction::cmovNP_32_reg, Instruction::cmovNP_32_mem);
constexpr DecodeRMr decodeCmovL_32(Instruction::cmovL_32_reg, Instruction::cmovL_32_mem);
constexpr DecodeRMr decodeCmovNL_32(Instruction::cmovNL_32_reg, Instruction::cmovNL_32_mem);
constexpr DecodeRMr decodeCmovLE_32(Instruction::cmovLE_32_reg, Instruction::cmovLE_32_mem);
constexpr DecodeRMr decodeCmovNLE_32(Instruction::cmovNLE_32_reg, Instruction::cmovNLE_32_mem);
constexpr DecodeRMr sseMovmsk(Instruction::movmskpsR32Xmm, Instruction::invalid);
constexpr DecodeSSE2 sseSqrt(Instruction::sqrtpsXmm, Instruction::sqrtpsE128, Instruction::sqrtsdXmmXmm, Instruction::sqrtsdXmmE64, Instruction::sqrtssXmm, Instruction::sqrtssE32);
// DecodeSSE has two pairs, without prefix and with F3, because the approximations exist for packed
// and scalar singles and have no double form. SQRT on the line above does have one and so needs
// DecodeSSE2.
constexpr DecodeSSE sseRsqrt(Instruction::rsqrtpsXmm, Instruction::rsqrtpsE128, Instruction::rsqrtssXmm, Instruction::rsqrtssE32);
constexpr DecodeSSE sseRpc(Instruction::rcppsXmm, Instruction::rcppsE128, Instruction::rcpssXmm, Instruction::rcpssE32);
// The bitwise operations have no scalar version, so no repeat prefix selects another form and a
// plain DecodeRMr is enough.
constexpr DecodeRMr sseAndpsXmm(Instruction::andpsXmmXmm, Instruction::andpsXmmE128);
constexpr DecodeRMr sseAndnpsXmm(Instruction::andnpsXmmXmm, Instruction::andnpsXmmE128);
constexpr DecodeRMr sseOrpsXmm(Instruction::orpsXmmXmm, Instruction::orpsXmmE128);
constexpr DecodeRMr sseXorpsXmm(Instruction::xorpsXmmXmm, Instruction::xorpsXmmE128);
constexpr DecodeSSE2 sseAdd(Instruction::addpsXmm, Instruction::addpsE128, Instruction::addsdXmmXmm, Instruction::addsdXmmE64, Instruction::addssXmm, Instruction::addssE32);
constexpr DecodeSSE2 sseMul(Instruction::mulpsXmm, Instruction::mulpsE128, Instruction::mulsdXmmXmm, Instruction::mulsdXmmE64, Instruction::mulssXmm, Instruction::mulssE32);
// Each memory width follows the source of the conversion: CVTPS2PD reads two singles and CVTSD2SS
// one double, 64 bits both, while CVTSS2SD reads one single, 32 bits. The destination's size says
// nothing about it.
constexpr DecodeSSE2 sse0x35a(Instruction::cvtps2pdXmmXmm, Instruction::cvtps2pdXmmE64, Instruction::cvtsd2ssXmmXmm, Instruction::cvtsd2ssXmmE64, Instruction::cvtss2sdXmmXmm, Instruction::cvtss2sdXmmE32);
// 5B has no F2 form, so the middle pair is invalid and keeps the F3 pair in third place. The third
// conversion of this opcode, CVTPS2DQ, belongs to the prefix 66 and is in slot 0x15b.
constexpr DecodeSSE2 sse0x35b(Instruction::cvtdq2psXmmXmm, Instruction::cvtdq2psXmmE128, Instruction::invalid, Instruction::invalid, Instruction::cvttps2dqXmmXmm, Instruction::cvttps2dqXmmE128);
constexpr DecodeSSE2 sseSub(Instruction::subpsXmm, Instruction::subpsE128, Instruction::subsdXmmXmm, Instruction::subsdXmmE64, Instruction::subssXmm, Instruction::subssE32);
constexpr DecodeSSE2 sseMin(Instruction::minpsXmm, Instruction::minpsE128, Instruction::minsdXmmXmm, Instruction::minsdXmmE64, Instruction::minssXmm, Instruction::minssE32);
constexpr DecodeSSE2 sseDiv(Instruction::divpsXmm, Instruction::divpsE128, Instruction::divsdXmmXmm, Instruction::divsdXmmE64, Instruction::divssXmm, Instruction::divssE32);
constexpr DecodeSSE2 sseMax(Instruction::maxpsXmm, Instruction::maxpsE128, Instruction::maxsdXmmXmm, Instruction::maxsdXmmE64, Instruction::maxssXmm, Instruction::maxssE32);
// The MMX operations use 64-bit registers and read 64 bits of memory in this table. For each of
// the opcodes 60 to 6B the entry with the same low byte in page 0x100 is the XMM version.
constexpr DecodeRMr decodePunpcklbw(Instruction::punpcklbwMmx, Instruction::punpcklbwE64);
constexpr DecodeRMr decodePunpcklwd(Instruction::punpcklwdMmx, Instruction::punpcklwdE64);
constexpr DecodeRMr decodePunpckldq(Instruction::punpckldqMmx, Instruction::punpckldqE64);
constexpr DecodeRMr decodePacksswb(Instruction::packsswbMmx, Instruction::packsswbE64);
constexpr DecodeRMr decodePcmpgtb(Instruction::pcmpgtbMmx, Instruction::pcmpgtbE64);
constexpr DecodeRMr decodePcmpgtw(Instruction::pcmpgtwMmx, Instruction::pcmpgtwE64);
constexpr DecodeRMr decodePcmpgtd(Instruction::pcmpgtdMmx, Instruction::pcmpgtdE64);
constexpr DecodeRMr decodePackuswb(Instruction::packuswbMmx, Instruction::packuswbE64);
constexpr DecodeRMr decodePunpckhbw(Instruction::punpckhbwMmx, Instruction::punpckhbwE64);
constexpr DecodeRMr decodePunpckhwd(Instruction::punpckhwdMmx, Instruction::punpckhwdE64);
constexpr DecodeRMr decodePunpckhdq(Instruction::punpckhdqMmx, Instruction::punpckhdqE64);
constexpr DecodeRMr decodePackssdw(Instruction::packssdwMmx, Instruction::packssdwE64);
constexpr DecodeRMr decodeMovPqEd(Instruction::movPqR32, Instruction::movPqE32);
// 6F combines three moves: MOVQ to an MMX register without a prefix and MOVDQU with F3 here,
// MOVDQA with 66 in slot 0x16f. MOVDQU accepts any address, whereas MOVDQA requires 16-byte
// alignment on x86, so their memory values must not be merged.
constexpr DecodeSSE2 decodeMovPqQq(Instruction::movPqMmx, Instruction::movPqE64, Instruction::invalid, Instruction::invalid, Instruction::movdquXmmXmm, Instruction::movdquXmmE128);
// The control byte follows in all three forms, so its width is passed once behind the six values.
// PSHUFLW and PSHUFHW rearrange one half of an XMM register and copy the other unchanged, while
// PSHUFW covers a whole MMX register.
constexpr DecodeSSE2 ssePshufwMmx(Instruction::pshufwMmxMmx, Instruction::pshufwMmxE64, Instruction::pshuflwXmmXmm, Instruction::pshuflwXmmE128, Instruction::pshufhwXmmXmm, Instruction::pshufhwXmmE128, 8);
// The list is laid out as for 0x171, with the MMX values in the same positions: reg 2 shifts right
// logically, 4 right arithmetically, 6 left.
constexpr DecodeGroup decode371MMX({{Instruction::invalid, Instruction::invalid, Instruction::psrlw, Instruction::invalid, Instruction::psraw, Instruction::invalid, Instruction::psllw, Instruction::invalid}}, GroupForms::registerOnly, 8);
constexpr DecodeGroup decode372MMX({{Instruction::invalid, Instruction::invalid, Instruction::psrld, Instruction::invalid, Instruction::psrad, Instruction::invalid, Instruction::pslld, Instruction::invalid}}, GroupForms::registerOnly, 8);
// Reg 4 is invalid here, although the word and doubleword groups have a right arithmetic shift
// there: neither MMX nor SSE2 has PSRAQ.
constexpr DecodeGroup decode373MMX({{Instruction::invalid, Instruction::invalid, Instruction::psrlq, Instruction::invalid, Instruction::invalid, Instruction::invalid, Instruction::psllq, Instruction::invalid}}, GroupForms::registerOnly, 8);
constexpr DecodeRMr decodePcmpeqb(Instruction::pcmpeqbMmx, Instruction::pcmpeqbE64);
constexpr DecodeRMr decodePcmpeqw(Instruction::pcmpeqwMmx, Instruction::pcmpeqwE64);
constexpr DecodeRMr decodePcmpeqd(Instruction::pcmpeqdMmx, Instruction::pcmpeqdE64);
constexpr DecodeInst decodeEmms(Instruction::emms);
// The directions differ between the prefixes, so neither DecodeSSE2 nor DecodeSSE2r fits. Without
// a prefix 7E writes E from an MMX register; with F3 it is MOVQ and loads an XMM register from E.
// The flag behind a pair is true for the one that has E as destination and false for the other
// two.
constexpr DecodeSSE2custom sse0x37e(Instruction::movR32Pq, Instruction::movE32Pq, true, Instruction::invalid, Instruction::invalid, false, Instruction::movqXmmXmm, Instruction::movqXmmE64, false);
// The mirror of slot 0x36f for stores: MOVQ without a prefix, MOVDQU with F3, nothing for F2. The
// register value movdquXmmXmm is common to both slots.
constexpr DecodeSSE2r decodeMovQqPq(Instruction::movMmxPq, Instruction::movE64Pq, Instruction::invalid, Instruction::invalid, Instruction::movdquXmmXmm, Instruction::movdquE128Xmm);
constexpr DecodeInst decodeJo32(Instruction::jumpO, 32);
constexpr DecodeInst decodeJno32(Instruction::jumpNO, 32);
constexpr DecodeInst decodeJb32(Instruction::jumpB, 32);
constexpr DecodeInst decodeJnb32(Instruction::jumpNB, 32);
constexpr DecodeInst decodeJz32(Instruction::jumpZ, 32);
constexpr DecodeInst decodeJnz32(Instruction::jumpNZ, 32);
constexpr DecodeInst decodeJbe32(Instruction::jumpBE, 32);
constexpr DecodeInst decodeJnbe32(Instruction::jumpNBE, 32);
constexpr DecodeInst decodeJs32(Instruction::jumpS, 32);
constexpr DecodeInst decodeJns32(Instruction::jumpNS, 32);
constexpr DecodeInst decodeJp32(Instruction::jumpP, 32);
constexpr DecodeInst decodeJnp32(Instruction::jumpNP, 32);
constexpr DecodeInst decodeJl32(Instruction::jumpL, 32);
constexpr DecodeInst decodeJnl32(Instruction::jumpNL, 32);
constexpr DecodeInst decodeJle32(Instruction::jumpLE, 32);
constexpr DecodeInst decodeJnle32(Instruction::jumpNLE, 32);
constexpr DecodeReg decodePushFs32(4, Instruction::pushSeg32);
constexpr DecodeReg decodePopFs32(4, Instruction::popSeg32);
constexpr DecodeRM decodeBtEdGd(Instruction::btr32r32, Instruction::bte32r32);
constexpr DecodeMaskRM decodeDshlEdGd(Instruction::dshlr32r32, Instruction::dshle32r32, 0x1f, 8);
constexpr DecodeRM decodeDshlClEdGd(Instruction::dshlclr32r32, Instruction::dshlcle32r32);
constexpr DecodeReg decodePushGs32(5, Instruction::pushSeg32);
constexpr DecodeReg decodePopGs32(5, Instruction::popSeg32);
constexpr DecodeRM decodeBtsEdGd(Instruction::btsr32r32, Instruction::btse32r32);
constexpr DecodeMaskRM decodeDshrEdGd(Instruction::dshrr32r32, Instruction::dshre32r32, 0x1f, 8);
constexpr DecodeRM decodeDshrClEdGd(Instruction::dshrclr32r32, Instruction::dshrcle32r32);
// 0F AE covers unrelated operations: reg tells them apart, and for some reg values mod decides
// between a memory instruction and a fence without an operand. No single pair of values could
// express that, so the object is given none.
constexpr Decode3AE decode3EA;
constexpr DecodeRMr decodeDimulGdEd(Instruction::dimulr32r32, Instruction::dimulr32e32);
constexpr DecodeRM decodeCmpXchgEdGd(Instruction::cmpxchgr32r32, Instruction::cmpxchge32r32);
constexpr DecodeRMImm decodeLss32(2, Instruction::invalid, Instruction::loadSegment32);
constexpr DecodeRM decodeBtrEdGd(Instruction::btrr32r32, Instruction::btre32r32);
constexpr DecodeRMImm decodeLfs32(4, Instruction::invalid, Instruction::loadSegment32);
constexpr DecodeRMImm decodeLgs32(5, Instruction::invalid, Instruction::loadSegment32);
// Zero and sign extension need a value for each source width, since E is narrower than G: the
// names give the destination first and the source last. The memory form has to read just 1 or 2
// bytes, not the 4 that the operand size suggests.
constexpr DecodeRMr decodeMovGdXz8(Instruction::movGdXzR8, Instruction::movGdXzE8);
constexpr DecodeRMr decodeMovGdXz16(Instruction::movGdXzR16, Instruction::movGdXzE16);
constexpr DecodeGrp8_32 decodeGroup8_32;
constexpr DecodeRM decodeBtcEdGd(Instruction::btcr32r32, Instruction::btce32r32);
constexpr DecodeRMr decodeBsfGdEd(Instruction::bsfr32r32, Instruction::bsfr32e32);
constexpr DecodeRMr decodeBsrGdEd(Instruction::bsrr32r32, Instruction::bsrr32e32);
constexpr DecodeRMr decodeMovGdSx8(Instruction::movGdSxR8, Instruction::movGdSxE8);
constexpr DecodeRMr decodeMovGdSx16(Instruction::movGdSxR16, Instruction::movGdSxE16);
constexpr DecodeRMr decodeXadd32(Instruction::xaddr32r32, Instruction::xaddr32e32);
// The predicate byte follows in the packed and both scalar forms, so one width covers the six
// values. F2 0F C2 C1 01 has reg 0, rm 1 and predicate 1: CMPSD sets the low quadword of XMM0 to
// all ones if its double is less than that in XMM1. The upper half stays as it was.
constexpr DecodeSSE2 sseCmp(Instruction::cmppsXmmXmm, Instruction::cmppsXmmE128, Instruction::cmpsdXmmXmm, Instruction::cmpsdXmmE64, Instruction::cmpssXmmXmm, Instruction::cmpssXmmE32, 8);
// The source of MOVNTI is a general register, unlike the other non-temporal stores in the table,
// which take theirs from an MMX or XMM register.
constexpr DecodeRM sse0x3c3(Instruction::invalid, Instruction::movntiE32R32);
constexpr DecodeRMr ssePinsrwMmx(Instruction::pinsrwMmxR32, Instruction::pinsrwMmxE16, 8);
constexpr DecodeRMr ssePextrwMmx(Instruction::pextrwR32Mmx, Instruction::pextrwE16Mmx, 8);
// Of the four 2-bit indices in the control byte the lower two pick from the destination's old
// value and the upper two from the source. So even for two different registers the destination is
// an input. SHUFPD at 0x1c6 uses one bit per element.
constexpr DecodeRMr sseShufp(Instruction::shufpsXmmXmm, Instruction::shufpsXmmE128, 8);
// Reg 1 is the one operation of 0F C7 in the table, and it works on 8 bytes of memory, hence
// memoryOnly. In 0F C7 0E the ModRM byte is mod 0, reg 1, rm 6: the operand is at [ESI]. EDX:EAX
// is compared and ECX:EBX stored, neither of which appears in the encoding.
constexpr DecodeGroup decodeCmpXchg8b({{Instruction::invalid, Instruction::cmpxchgg8b, Instruction::invalid, Instruction::invalid, Instruction::invalid, Instruction::invalid, Instruction::invalid, Instruction::invalid}}, GroupForms::memoryOnly);
// The register is again in the low three opcode bits, from 0x3c8 on: 0F C9 has 0xC9 - 0xC8 = 1 and
// turns ECX = 0x12345678 into 0x78563412.
constexpr DecodeReg decodeBswapEAX(0, Instruction::bswap32);
constexpr DecodeReg decodeBswapECX(1, Instruction::bswap32);
constexpr DecodeReg decodeBswapEDX(2, Instruction::bswap32);
constexpr DecodeReg decodeBswapEBX(3, Instruction::bswap32);
constexpr DecodeReg decodeBswapESP(4, Instruction::bswap32);
constexpr DecodeReg decodeBswapEBP(5, Instruction::bswap32);
constexpr DecodeReg decodeBswapESI(6, Instruction::bswap32);
constexpr DecodeReg decodeBswapEDI(7, Instruction::bswap32);
constexpr DecodeRMr decodePsrlw(Instruction::psrlwMmx, Instruction::psrlwE64);
constexpr DecodeRMr decodePsrld(Instruction::psrldMmx, Instruction::psrldE64);
constexpr DecodeRMr decodePsrlq(Instruction::psrlqMmx, Instruction::psrlqE64);
constexpr DecodeRMr sse0x3d4(Instruction::paddqMmxMmx, Instruction::paddqMmxE64);
constexpr DecodeRMr decodePmullw(Instruction::pmullwMmx, Instruction::pmullwE64);
// Both forms copy between an MMX and an XMM register, in opposite directions by prefix: F2 goes to
// MMX, F3 to XMM. Neither has a memory form, and D6 without a prefix is not defined; the store
// with prefix 66 is in slot 0x1d6.
constexpr DecodeSSE2 sse0x3d6(Instruction::invalid, Instruction::invalid, Instruction::movdq2qMmxXmm, Instruction::invalid, Instruction::movq2dqXmmMmx, Instruction::invalid);
constexpr DecodeRMr ssePmovmskbMmx(Instruction::pmovmskbR32Mmx, Instruction::invalid);
constexpr DecodeRMr decodePsubusb(Instruction::psubusbMmx, Instruction::psubusbE64);
constexpr DecodeRMr decodePsubusw(Instruction::psubuswMmx, Instruction::psubuswE64);
constexpr DecodeRMr ssePminubMmx(Instruction::pminubMmxMmx, Instruction::pminubMmxE64);
constexpr DecodeRMr decodePand(Instruction::pandMmx, Instruction::pandE64);
constexpr DecodeRMr decodePaddusb(Instruction::paddusbMmx, Instruction::paddusbE64);
constexpr DecodeRMr decodePaddusw(Instruction::padduswMmx, Instruction::padduswE64);
constexpr DecodeRMr ssePmaxubMmx(Instruction::pmaxubMmxMmx, Instruction::pmaxubMmxE64);
constexpr DecodeRMr decodePandn(Instruction::pandnMmx, Instruction::pandnE64);
constexpr DecodeRMr ssePavgbMmx(Instruction::pavgbMmxMmx, Instruction::pavgbMmxE64);
constexpr DecodeRMr decodePsraw(Instruction::psrawMmx, Instruction::psrawE64);
constexpr DecodeRMr decodePsrad(Instruction::psradMmx, Instruction::psradE64);
constexpr DecodeRMr ssePavgwMmx(Instruction::pavgwMmxMmx, Instruction::pavgwMmxE64);
constexpr DecodeRMr ssePmulhuwMmx(Instruction::pmulhuwMmxMmx, Instruction::pmulhuwMmxE64);
constexpr DecodeRMr decodePmulhw(Instruction::pmulhwMmx, Instruction::pmulhwE64);
// E6 without a prefix is undefined, so the first pair is invalid. F2 rounds by the current mode,
// the 66 form in slot 0x1e6 truncates, and F3 goes from integers to doubles.
constexpr DecodeSSE2 sse0x3e6(Instruction::invalid, Instruction::invalid, Instruction::cvtpd2dqXmmXmm, Instruction::cvtpd2dqXmmE128, Instruction::cvtdq2pdXmmXmm, Instruction::cvtdq2pdXmmE128);
constexpr DecodeRM sseMovntq(Instruction::invalid, Instruction::movntqE64Mmx);
constexpr DecodeRMr decodePsubsb(Instruction::psubsbMmx, Instruction::psubsbE64);
constexpr DecodeRMr decodePsubsw(Instruction::psubswMmx, Instruction::psubswE64);
constexpr DecodeRMr ssePminswMmx(Instruction::pminswMmxMmx, Instruction::pminswMmxE64);
constexpr DecodeRMr decodePor(Instruction::porMmx, Instruction::porE64);
constexpr DecodeRMr decodePaddsb(Instruction::paddsbMmx, Instruction::paddsbE64);
constexpr DecodeRMr decodePaddsw(Instruction::paddswMmx, Instruction::paddswE64);
constexpr DecodeRMr ssePmaxswMmx(Instruction::pmaxswMmxMmx, Instruction::pmaxswMmxE64);
constexpr DecodeRMr decodePxor(Instruction::pxorMmx, Instruction::pxorE64);
constexpr DecodeRMr decodePsllw(Instruction::psllwMmx, Instruction::psllwE64);
constexpr DecodeRMr decodePslld(Instruction::pslldMmx, Instruction::pslldE64);
constexpr DecodeRMr decodePsllq(Instruction::psllqMmx, Instruction::psllqE64);
constexpr DecodeRMr sse0x3f4(Instruction::pmuludqMmxMmx, Instruction::pmuludqMmxE64);
constexpr DecodeRMr decodePmaddwd(Instruction::pmaddwdMmx, Instruction::pmaddwdE64);
constexpr DecodeRMr ssePsadbwMmx(Instruction::psadbwMmxMmx, Instruction::psadbwMmxE64);
// As with MASKMOVDQU the destination is DS:EDI and ModRM names two registers, here MMX ones. Only
// bytes whose mask byte has its top bit set are written.
constexpr DecodeRMrEdi sseMaskmov(Instruction::maskmovqEDIMmxMmx, Instruction::invalid);
// From F8 on the subtractions run by element width, byte, word, doubleword, quadword, and the
// additions follow as byte, word, doubleword. The quadword addition breaks the pattern: PADDQ is
// at D4, in slot 0x3d4.
constexpr DecodeRMr decodePsubb(Instruction::psubbMmx, Instruction::psubbE64);
constexpr DecodeRMr decodePsubw(Instruction::psubwMmx, Instruction::psubwE64);
constexpr DecodeRMr decodePsubd(Instruction::psubdMmx, Instruction::psubdE64);
constexpr DecodeRMr sse0x3fb(Instruction::psubqMmxMmx, Instruction::psubqMmxE64);
constexpr DecodeRMr decodePaddb(Instruction::paddbMmx, Instruction::paddbE64);
constexpr DecodeRMr decodePaddw(Instruction::paddwMmx, Instruction::paddwE64);
constexpr DecodeRMr decodePaddd(Instruction::padddMmx, Instruction::padddE64);

}  // namespace

// The position alone ties an entry to its opcode, and the numbers in the margin are just comments:
// a row left out would move all later ones and fill the end with null, without an error. In a
// 32-bit segment 0F AF goes from 0x20f to 0x3af, a 32-bit IMUL; 66 0F AF goes 0x266, 0x00f, 0x1af,
// the 16-bit one. The objects and the table are constant-initialized, so they are ready before
// dynamic initialization. The extern declaration in decoder.h gives this const array external
// linkage.
const Decode* const decoder[1024] = {
    // page 0x000
    /* 000 */ &decodeAddEbGb,
    /* 001 */ &decodeAddEwGw,
    /* 002 */ &decodeAddGbEb,
    /* 003 */ &decodeAddGwEw,
    /* 004 */ &decodeAddAlIb,
    /* 005 */ &decodeAddAxIw,
    /* 006 */ &decodePushEs16,
    /* 007 */ &decodePopEs16,
    /* 008 */ &decodeOrEbGb,
    /* 009 */ &decodeOrEwGw,
    /* 00a */ &decodeOrGbEb,
    /* 00b */ &decodeOrGwEw,
    /* 00c */ &decodeOrAlIb,
    /* 00d */ &decodeOrAxIw,
    /* 00e */ &decodePushCs16,
    /* 00f */ &decode2Byte,
    /* 010 */ &decodeAdcEbGb,
    /* 011 */ &decodeAdcEwGw,
    /* 012 */ &decodeAdcGbEb,
    /* 013 */ &decodeAdcGwEw,
    /* 014 */ &decodeAdcAlIb,
    /* 015 */ &decodeAdcAxIw,
    /* 016 */ &decodePushSs16,
    /* 017 */ &decodePopSs16,
    /* 018 */ &decodeSbbEbGb,
    /* 019 */ &decodeSbbEwGw,
    /* 01a */ &decodeSbbGbEb,
    /* 01b */ &decodeSbbGwEw,
    /* 01c */ &decodeSbbAlIb,
    /* 01d */ &decodeSbbAxIw,
    /* 01e */ &decodePushDs16,
    /* 01f */ &decodePopDs16,
    /* 020 */ &decodeAndEbGb,
    /* 021 */ &decodeAndEwGw,
    /* 022 */ &decodeAndGbEb,
    /* 023 */ &decodeAndGwEw,
    /* 024 */ &decodeAndAlIb,
    /* 025 */ &decodeAndAxIw,
    /* 026 */ &decodeSegEs,
    /* 027 */ &decodeDaa,
    /* 028 */ &decodeSubEbGb,
    /* 029 */ &decodeSubEwGw,
    /* 02a */ &decodeSubGbEb,
    /* 02b */ &decodeSubGwEw,
    /* 02c */ &decodeSubAlIb,
    /* 02d */ &decodeSubAxIw,
    /* 02e */ &decodeSegCs,
    /* 02f */ &decodeDas,
    /* 030 */ &decodeXorEbGb,
    /* 031 */ &decodeXorEwGw,
    /* 032 */ &decodeXorGbEb,
    /* 033 */ &decodeXorGwEw,
    /* 034 */ &decodeXorAlIb,
    /* 035 */ &decodeXorAxIw,
    /* 036 */ &decodeSegSs,
    /* 037 */ &decodeAaa,
    /* 038 */ &decodeCmpEbGb,
    /* 039 */ &decodeCmpEwGw,
    /* 03a */ &decodeCmpGbEb,
    /* 03b */ &decodeCmpGwEw,
    /* 03c */ &decodeCmpAlIb,
    /* 03d */ &decodeCmpAxIw,
    /* 03e */ &decodeSegDs,
    /* 03f */ &decodeAas,
    /* 040 */ &decodeIncAx,
    /* 041 */ &decodeIncCx,
    /* 042 */ &decodeIncDx,
    /* 043 */ &decodeIncBx,
    /* 044 */ &decodeIncSp,
    /* 045 */ &decodeIncBp,
    /* 046 */ &decodeIncSi,
    /* 047 */ &decodeIncDi,
    /* 048 */ &decodeDecAx,
    /* 049 */ &decodeDecCx,
    /* 04a */ &decodeDecDx,
    /* 04b */ &decodeDecBx,
    /* 04c */ &decodeDecSp,
    /* 04d */ &decodeDecBp,
    /* 04e */ &decodeDecSi,
    /* 04f */ &decodeDecDi,
    /* 050 */ &decodePushAx,
    /* 051 */ &decodePushCx,
    /* 052 */ &decodePushDx,
    /* 053 */ &decodePushBx,
    /* 054 */ &decodePushSp,
    /* 055 */ &decodePushBp,
    /* 056 */ &decodePushSi,
    /* 057 */ &decodePushDi,
    /* 058 */ &decodePopAx,
    /* 059 */ &decodePopCx,
    /* 05a */ &decodePopDx,
    /* 05b */ &decodePopBx,
    /* 05c */ &decodePopSp,
    /* 05d */ &decodePopBp,
    /* 05e */ &decodePopSi,
    /* 05f */ &decodePopDi,
    /* 060 */ &decodePushA16,
    /* 061 */ &decodePopA16,
    /* 062 */ &decodeBound16,
    /* 063 */ &decodeArpl,
    /* 064 */ &decodeSegFs,
    /* 065 */ &decodeSegGs,
    /* 066 */ &decode66,
    /* 067 */ &decode67,
    /* 068 */ &decodePushIw16,
    /* 069 */ &decodeImulGwEwIw,
    /* 06a */ &decodePushIb16,
    /* 06b */ &decodeImulGwEwIb,
    /* 06c */ &decodeInsb,
    /* 06d */ &decodeInsw,
    /* 06e */ &decodeOutsb,
    /* 06f */ &decodeOutsw,
    /* 070 */ &decodeJo8,
    /* 071 */ &decodeJno8,
    /* 072 */ &decodeJb8,
    /* 073 */ &decodeJnb8,
    /* 074 */ &decodeJz8,
    /* 075 */ &decodeJnz8,
    /* 076 */ &decodeJbe8,
    /* 077 */ &decodeJnbe8,
    /* 078 */ &decodeJs8,
    /* 079 */ &decodeJns8,
    /* 07a */ &decodeJp8,
    /* 07b */ &decodeJnp8,
    /* 07c */ &decodeJl8,
    /* 07d */ &decodeJnl8,
    /* 07e */ &decodeJle8,
    /* 07f */ &decodeJnle8,
    /* 080 */ &decodeGroup1_8_Ib,
    /* 081 */ &decodeGroup1_16_Iw,
    /* 082 */ &decodeGroup1_8_Ib,
    /* 083 */ &decodeGroup1_16_Ix,
    /* 084 */ &decodeTestEbGb,
    /* 085 */ &decodeTestEwGw,
    /* 086 */ &decodeXchgEbGb,
    /* 087 */ &decodeXchgEwGw,
    /* 088 */ &decodeMovEbGb,
    /* 089 */ &decodeMovEwGw,
    /* 08a */ &decodeMovGbEb,
    /* 08b */ &decodeMovGwEw,
    /* 08c */ &decodeMovEwSw,
    /* 08d */ &decodeLeaGw,
    /* 08e */ &decodeMovSwEw,
    /* 08f */ &decodePopEw,
    /* 090 */ &decodeNop,
    /* 091 */ &decodeXchgCxAx,
    /* 092 */ &decodeXchgDxAx,
    /* 093 */ &decodeXchgBxAx,
    /* 094 */ &decodeXchgSpAx,
    /* 095 */ &decodeXchgBpAx,
    /* 096 */ &decodeXchgSiAx,
    /* 097 */ &decodeXchgDiAx,
    /* 098 */ &decodeCbw,
    /* 099 */ &decodeCwd,
    /* 09a */ &decodeCallAp,
    /* 09b */ &decodeWait,
    /* 09c */ &decodePushF16,
    /* 09d */ &decodePopF16,
    /* 09e */ &decodeSahf,
    /* 09f */ &decodeLahf,
    /* 0a0 */ &decodeMovAlOb,
    /* 0a1 */ &decodeMovAxOw,
    /* 0a2 */ &decodeMovObAl,
    /* 0a3 */ &decodeMovOwAx,
    /* 0a4 */ &decodeMovsb,
    /* 0a5 */ &decodeMovsw,
    /* 0a6 */ &decodeCmpsb,
    /* 0a7 */ &decodeCmpsw,
    /* 0a8 */ &decodeTestAlIb,
    /* 0a9 */ &decodeTestAxIw,
    /* 0aa */ &decodeStosb,
    /* 0ab */ &decodeStosw,
    /* 0ac */ &decodeLodsb,
    /* 0ad */ &decodeLodsw,
    /* 0ae */ &decodeScasb,
    /* 0af */ &decodeScasw,
    /* 0b0 */ &decodeMovAlIb,
    /* 0b1 */ &decodeMovClIb,
    /* 0b2 */ &decodeMovDlIb,
    /* 0b3 */ &decodeMovBlIb,
    /* 0b4 */ &decodeMovAhIb,
    /* 0b5 */ &decodeMovChIb,
    /* 0b6 */ &decodeMovDhIb,
    /* 0b7 */ &decodeMovBhIb,
    /* 0b8 */ &decodeMovAxIw,
    /* 0b9 */ &decodeMovCxIw,
    /* 0ba */ &decodeMovDxIw,
    /* 0bb */ &decodeMovBxIw,
    /* 0bc */ &decodeMovSpIw,
    /* 0bd */ &decodeMovBpIw,
    /* 0be */ &decodeMovSiIw,
    /* 0bf */ &decodeMovDiIw,
    /* 0c0 */ &decodeGroup2_8_Ib,
    /* 0c1 */ &decodeGroup2_16_Ib,
    /* 0c2 */ &decodeRetn16Iw,
    /* 0c3 */ &decodeRetn16,
    /* 0c4 */ &decodeLes,
    /* 0c5 */ &decodeLds,
    /* 0c6 */ &decodeMovEbIb,
    /* 0c7 */ &decodeMovEwIw,
    /* 0c8 */ &decodeEnter16,
    /* 0c9 */ &decodeLeave16,
    /* 0ca */ &decodeRetfIw16,
    /* 0cb */ &decodeRetf16,
    /* 0cc */ &decodeInt3,
    /* 0cd */ &decodeIntIb,
    /* 0ce */ &decodeIntO,
    /* 0cf */ &decodeIret,
    /* 0d0 */ &decodeGroup2_8_1,
    /* 0d1 */ &decodeGroup2_16_1,
    /* 0d2 */ &decodeGroup2_8_Cl,
    /* 0d3 */ &decodeGroup2_16_Cl,
    /* 0d4 */ &decodeAam,
    /* 0d5 */ &decodeAad,
    /* 0d6 */ &decodeSalc,
    /* 0d7 */ &decodeXlat,
    /* 0d8 */ &decodeFpu0,
    /* 0d9 */ &decodeFpu1,
    /* 0da */ &decodeFpu2,
    /* 0db */ &decodeFpu3,
    /* 0dc */ &decodeFpu4,
    /* 0dd */ &decodeFpu5,
    /* 0de */ &decodeFpu6,
    /* 0df */ &decodeFpu7,
    /* 0e0 */ &decodeLoopNZ,
    /* 0e1 */ &decodeLoopZ,
    /* 0e2 */ &decodeLoop,
    /* 0e3 */ &decodeJcxz,
    /* 0e4 */ &decodeInAlIb,
    /* 0e5 */ &decodeInAxIb,
    /* 0e6 */ &decodeOutIbAl,
    /* 0e7 */ &decodeOutIbAx,
    /* 0e8 */ &decodeCallJw,
    /* 0e9 */ &decodeJmpJw,
    /* 0ea */ &decodeJmpAp,
    /* 0eb */ &decodeJmpJb,
    /* 0ec */ &decodeInAlDx,
    /* 0ed */ &decodeInAxDx,
    /* 0ee */ &decodeOutDxAl,
    /* 0ef */ &decodeOutDxAx,
    /* 0f0 */ &decodeLock,
    /* 0f1 */ &decodeICEBP,
    /* 0f2 */ &decodeRepNZ,
    /* 0f3 */ &decodeRepZ,
    /* 0f4 */ &decodeHlt,
    /* 0f5 */ &decodeCmc,
    /* 0f6 */ &decodeGroup3_8,
    /* 0f7 */ &decodeGroup3_16,
    /* 0f8 */ &decodeClc,
    /* 0f9 */ &decodeStc,
    /* 0fa */ &decodeCli,
    /* 0fb */ &decodeSti,
    /* 0fc */ &decodeCld,
    /* 0fd */ &decodeStd,
    /* 0fe */ &decodeGroup4_8,
    /* 0ff */ &decodeGroup5_16,
    // page 0x100
    /* 100 */ &decodeGroup6_16,
    /* 101 */ nullptr,
    /* 102 */ &decodeLar16,
    /* 103 */ &decodeLsl16,
    /* 104 */ nullptr,
    /* 105 */ nullptr,
    /* 106 */ nullptr,
    /* 107 */ nullptr,
    /* 108 */ nullptr,
    /* 109 */ nullptr,
    /* 10a */ nullptr,
    /* 10b */ nullptr,
    /* 10c */ nullptr,
    /* 10d */ nullptr,
    /* 10e */ nullptr,
    /* 10f */ nullptr,
    /* 110 */ &sse2Movupd,
    /* 111 */ &sse2Movupd_r,
    /* 112 */ &sseMov0x112,
    /* 113 */ &sseMov0x113,
    /* 114 */ &sseMov0x114,
    /* 115 */ &sseMov0x115,
    /* 116 */ &sseMov0x116,
    /* 117 */ &sseMov0x117,
    /* 118 */ nullptr,
    /* 119 */ nullptr,
    /* 11a */ nullptr,
    /* 11b */ nullptr,
    /* 11c */ nullptr,
    /* 11d */ nullptr,
    /* 11e */ nullptr,
    /* 11f */ &decodeHintNop,
    /* 120 */ &decodeMovRdCrx,
    /* 121 */ nullptr,
    /* 122 */ &decodeMovCrxRd,
    /* 123 */ nullptr,
    /* 124 */ nullptr,
    /* 125 */ nullptr,
    /* 126 */ nullptr,
    /* 127 */ nullptr,
    /* 128 */ &sse2Movapd,
    /* 129 */ &sse2Movapd_r,
    /* 12a */ &sseMov0x12a,
    /* 12b */ &sseMov0x12b,
    /* 12c */ &sseMov0x12c,
    /* 12d */ &sseMov0x12d,
    /* 12e */ &sseMov0x12e,
    /* 12f */ &sseMov0x12f,
    /* 130 */ nullptr,
    /* 131 */ &decodeRdtsc,
    /* 132 */ nullptr,
    /* 133 */ nullptr,
    /* 134 */ nullptr,
    /* 135 */ nullptr,
    /* 136 */ nullptr,
    /* 137 */ nullptr,
    /* 138 */ nullptr,
    /* 139 */ nullptr,
    /* 13a */ nullptr,
    /* 13b */ nullptr,
    /* 13c */ nullptr,
    /* 13d */ nullptr,
    /* 13e */ nullptr,
    /* 13f */ nullptr,
    /* 140 */ &decodeCmovO_16,
    /* 141 */ &decodeCmovNO_16,
    /* 142 */ &decodeCmovB_16,
    /* 143 */ &decodeCmovNB_16,
    /* 144 */ &decodeCmovZ_16,
    /* 145 */ &decodeCmovNZ_16,
    /* 146 */ &decodeCmovBE_16,
    /* 147 */ &decodeCmovNBE_16,
    /* 148 */ &decodeCmovS_16,
    /* 149 */ &decodeCmovNS_16,
    /* 14a */ &decodeCmovP_16,
    /* 14b */ &decodeCmovNP_16,
    /* 14c */ &decodeCmovL_16,
    /* 14d */ &decodeCmovNL_16,
    /* 14e */ &decodeCmovLE_16,
    /* 14f */ &decodeCmovNLE_16,
    /* 150 */ &sseMov0x150,
    /* 151 */ &sseMov0x151,
    /* 152 */ nullptr,
    /* 153 */ nullptr,
    /* 154 */ &sseAnd0x154,
    /* 155 */ &sseAndNot0x155,
    /* 156 */ &sseOr0x156,
    /* 157 */ &sseXor0x157,
    /* 158 */ &sseAdd0x158,
    /* 159 */ &sseMul0x159,
    /* 15a */ &sse0x15a,
    /* 15b */ &sse0x15b,
    /* 15c */ &sse0x15c,
    /* 15d */ &sse0x15d,
    /* 15e */ &sse0x15e,
    /* 15f */ &sse0x15f,
    /* 160 */ &sse0x160,
    /* 161 */ &sse0x161,
    /* 162 */ &sse0x162,
    /* 163 */ &sse0x163,
    /* 164 */ &sse0x164,
    /* 165 */ &sse0x165,
    /* 166 */ &sse0x166,
    /* 167 */ &sse0x167,
    /* 168 */ &sse0x168,
    /* 169 */ &sse0x169,
    /* 16a */ &sse0x16a,
    /* 16b */ &sse0x16b,
    /* 16c */ &sse0x16c,
    /* 16d */ &sse0x16d,
    /* 16e */ &sse0x16e,
    /* 16f */ &sse0x16f,
    /* 170 */ &sse0x170,
    /* 171 */ &sse0x171,
    /* 172 */ &sse0x172,
    /* 173 */ &sse0x173,
    /* 174 */ &sse0x174,
    /* 175 */ &sse0x175,
    /* 176 */ &sse0x176,
    /* 177 */ nullptr,
    /* 178 */ nullptr,
    /* 179 */ nullptr,
    /* 17a */ nullptr,
    /* 17b */ nullptr,
    /* 17c */ nullptr,
    /* 17d */ nullptr,
    /* 17e */ &sse0x17e,
    /* 17f */ &sse0x17f,
    /* 180 */ &decodeJo16,
    /* 181 */ &decodeJno16,
    /* 182 */ &decodeJb16,
    /* 183 */ &decodeJnb16,
    /* 184 */ &decodeJz16,
    /* 185 */ &decodeJnz16,
    /* 186 */ &decodeJbe16,
    /* 187 */ &decodeJnbe16,
    /* 188 */ &decodeJs16,
    /* 189 */ &decodeJns16,
    /* 18a */ &decodeJp16,
    /* 18b */ &decodeJnp16,
    /* 18c */ &decodeJl16,
    /* 18d */ &decodeJnl16,
    /* 18e */ &decodeJle16,
    /* 18f */ &decodeJnle16,
    /* 190 */ &decodeSetO,
    /* 191 */ &decodeSetNO,
    /* 192 */ &decodeSetB,
    /* 193 */ &decodeSetNB,
    /* 194 */ &decodeSetZ,
    /* 195 */ &decodeSetNZ,
    /* 196 */ &decodeSetBE,
    /* 197 */ &decodeSetNBE,
    /* 198 */ &decodeSetS,
    /* 199 */ &decodeSetNS,
    /* 19a */ &decodeSetP,
    /* 19b */ &decodeSetNP,
    /* 19c */ &decodeSetL,
    /* 19d */ &decodeSetNL,
    /* 19e */ &decodeSetLE,
    /* 19f */ &decodeSetNLE,
    /* 1a0 */ &decodePushFs16,
    /* 1a1 */ &decodePopFs16,
    /* 1a2 */ &decodeCPUID,
    /* 1a3 */ &decodeBtEwGw,
    /* 1a4 */ &decodeDshlEwGw,
    /* 1a5 */ &decodeDshlClEwGw,
    /* 1a6 */ nullptr,
    /* 1a7 */ nullptr,
    /* 1a8 */ &decodePushGs16,
    /* 1a9 */ &decodePopGs16,
    /* 1aa */ nullptr,
    /* 1ab */ &decodeBtsEwGw,
    /* 1ac */ &decodeDshrEwGw,
    /* 1ad */ &decodeDshrClEwGw,
    /* 1ae */ nullptr,
    /* 1af */ &decodeDimulGwEw,
    /* 1b0 */ &decodeCmpXchgEbGb,
    /* 1b1 */ &decodeCmpXchgEwGw,
    /* 1b2 */ &decodeLss,
    /* 1b3 */ &decodeBtrEwGw,
    /* 1b4 */ &decodeLfs,
    /* 1b5 */ &decodeLgs,
    /* 1b6 */ &decodeMovGwXz8,
    /* 1b7 */ &decodeMovGwEw,
    /* 1b8 */ nullptr,
    /* 1b9 */ nullptr,
    /* 1ba */ &decodeGroup8_16,
    /* 1bb */ &decodeBtcEwGw,
    /* 1bc */ &decodeBsfGwEw,
    /* 1bd */ &decodeBsrGwEw,
    /* 1be */ &decodeMovGwSx8,
    /* 1bf */ nullptr,
    /* 1c0 */ &decodeXadd8,
    /* 1c1 */ &decodeXadd16,
    /* 1c2 */ &sse0x1c2,
    /* 1c3 */ nullptr,
    /* 1c4 */ &ssePinsrwXmm,
    /* 1c5 */ &ssePextrwXmm,
    /* 1c6 */ &sse0x1c6,
    /* 1c7 */ nullptr,
    /* 1c8 */ nullptr,
    /* 1c9 */ nullptr,
    /* 1ca */ nullptr,
    /* 1cb */ nullptr,
    /* 1cc */ nullptr,
    /* 1cd */ nullptr,
    /* 1ce */ nullptr,
    /* 1cf */ nullptr,
    /* 1d0 */ nullptr,
    /* 1d1 */ &sse0x1d1,
    /* 1d2 */ &sse0x1d2,
    /* 1d3 */ &sse0x1d3,
    /* 1d4 */ &sse0x1d4,
    /* 1d5 */ &sse0x1d5,
    /* 1d6 */ &sse0x1d6,
    /* 1d7 */ &ssePmovmskbXmm,
    /* 1d8 */ &sse0x1d8,
    /* 1d9 */ &sse0x1d9,
    /* 1da */ &ssePminubXmm,
    /* 1db */ &sse0x1db,
    /* 1dc */ &sse0x1dc,
    /* 1dd */ &sse0x1dd,
    /* 1de */ &ssePmaxubXmm,
    /* 1df */ &sse0x1df,
    /* 1e0 */ &ssePavgbXmm,
    /* 1e1 */ &sse0x1e1,
    /* 1e2 */ &sse0x1e2,
    /* 1e3 */ &ssePavgwXmm,
    /* 1e4 */ &ssePmulhuwXmm,
    /* 1e5 */ &sse0x1e5,
    /* 1e6 */ &sse0x1e6,
    /* 1e7 */ &sse0x1e7,
    /* 1e8 */ &sse0x1e8,
    /* 1e9 */ &sse0x1e9,
    /* 1ea */ &ssePminswXmm,
    /* 1eb */ &sse0x1eb,
    /* 1ec */ &sse0x1ec,
    /* 1ed */ &sse0x1ed,
    /* 1ee */ &ssePmaxswXmm,
    /* 1ef */ &sse0x1ef,
    /* 1f0 */ nullptr,
    /* 1f1 */ &sse0x1f1,
    /* 1f2 */ &sse0x1f2,
    /* 1f3 */ &sse0x1f3,
    /* 1f4 */ &sse0x1f4,
    /* 1f5 */ &sse0x1f5,
    /* 1f6 */ &ssePsadbwXmm,
    /* 1f7 */ &sse0x1f7,
    /* 1f8 */ &sse0x1f8,
    /* 1f9 */ &sse0x1f9,
    /* 1fa */ &sse0x1fa,
    /* 1fb */ &sse0x1fb,
    /* 1fc */ &sse0x1fc,
    /* 1fd */ &sse0x1fd,
    /* 1fe */ &sse0x1fe,
    /* 1ff */ nullptr,
    // page 0x200
    /* 200 */ &decodeAddEbGb,
    /* 201 */ &decodeAddEdGd,
    /* 202 */ &decodeAddGbEb,
    /* 203 */ &decodeAddGdEd,
    /* 204 */ &decodeAddAlIb,
    /* 205 */ &decodeAddEaxId,
    /* 206 */ &decodePushEs32,
    /* 207 */ &decodePopEs32,
    /* 208 */ &decodeOrEbGb,
    /* 209 */ &decodeOrEdGd,
    /* 20a */ &decodeOrGbEb,
    /* 20b */ &decodeOrGdEd,
    /* 20c */ &decodeOrAlIb,
    /* 20d */ &decodeOrEaxId,
    /* 20e */ &decodePushCs32,
    /* 20f */ &decode2Byte,
    /* 210 */ &decodeAdcEbGb,
    /* 211 */ &decodeAdcEdGd,
    /* 212 */ &decodeAdcGbEb,
    /* 213 */ &decodeAdcGdEd,
    /* 214 */ &decodeAdcAlIb,
    /* 215 */ &decodeAdcEaxId,
    /* 216 */ &decodePushSs32,
    /* 217 */ &decodePopSs32,
    /* 218 */ &decodeSbbEbGb,
    /* 219 */ &decodeSbbEdGd,
    /* 21a */ &decodeSbbGbEb,
    /* 21b */ &decodeSbbGdEd,
    /* 21c */ &decodeSbbAlIb,
    /* 21d */ &decodeSbbEaxId,
    /* 21e */ &decodePushDs32,
    /* 21f */ &decodePopDs32,
    /* 220 */ &decodeAndEbGb,
    /* 221 */ &decodeAndEdGd,
    /* 222 */ &decodeAndGbEb,
    /* 223 */ &decodeAndGdEd,
    /* 224 */ &decodeAndAlIb,
    /* 225 */ &decodeAndEaxId,
    /* 226 */ &decodeSegEs,
    /* 227 */ &decodeDaa,
    /* 228 */ &decodeSubEbGb,
    /* 229 */ &decodeSubEdGd,
    /* 22a */ &decodeSubGbEb,
    /* 22b */ &decodeSubGdEd,
    /* 22c */ &decodeSubAlIb,
    /* 22d */ &decodeSubEaxId,
    /* 22e */ &decodeSegCs,
    /* 22f */ &decodeDas,
    /* 230 */ &decodeXorEbGb,
    /* 231 */ &decodeXorEdGd,
    /* 232 */ &decodeXorGbEb,
    /* 233 */ &decodeXorGdEd,
    /* 234 */ &decodeXorAlIb,
    /* 235 */ &decodeXorEaxId,
    /* 236 */ &decodeSegSs,
    /* 237 */ &decodeAaa,
    /* 238 */ &decodeCmpEbGb,
    /* 239 */ &decodeCmpEdGd,
    /* 23a */ &decodeCmpGbEb,
    /* 23b */ &decodeCmpGdEd,
    /* 23c */ &decodeCmpAlIb,
    /* 23d */ &decodeCmpEaxId,
    /* 23e */ &decodeSegDs,
    /* 23f */ &decodeAas,
    /* 240 */ &decodeIncEax,
    /* 241 */ &decodeIncEcx,
    /* 242 */ &decodeIncEdx,
    /* 243 */ &decodeIncEbx,
    /* 244 */ &decodeIncEsp,
    /* 245 */ &decodeIncEbp,
    /* 246 */ &decodeIncEsi,
    /* 247 */ &decodeIncEdi,
    /* 248 */ &decodeDecEax,
    /* 249 */ &decodeDecEcx,
    /* 24a */ &decodeDecEdx,
    /* 24b */ &decodeDecEbx,
    /* 24c */ &decodeDecEsp,
    /* 24d */ &decodeDecEbp,
    /* 24e */ &decodeDecEsi,
    /* 24f */ &decodeDecEdi,
    /* 250 */ &decodePushEax,
    /* 251 */ &decodePushEcx,
    /* 252 */ &decodePushEdx,
    /* 253 */ &decodePushEbx,
    /* 254 */ &decodePushEsp,
    /* 255 */ &decodePushEbp,
    /* 256 */ &decodePushEsi,
    /* 257 */ &decodePushEdi,
    /* 258 */ &decodePopEax,
    /* 259 */ &decodePopEcx,
    /* 25a */ &decodePopEdx,
    /* 25b */ &decodePopEbx,
    /* 25c */ &decodePopEsp,
    /* 25d */ &decodePopEbp,
    /* 25e */ &decodePopEsi,
    /* 25f */ &decodePopEdi,
    /* 260 */ &decodePushA32,
    /* 261 */ &decodePopA32,
    /* 262 */ &decodeBound32,
    /* 263 */ &decodeArpl32,
    /* 264 */ &decodeSegFs,
    /* 265 */ &decodeSegGs,
    /* 266 */ &decode266,
    /* 267 */ &decode267,
    /* 268 */ &decodePushId32,
    /* 269 */ &decodeImulGdEdId,
    /* 26a */ &decodePushIb32,
    /* 26b */ &decodeImulGdEdIb,
    /* 26c */ &decodeInsb,
    /* 26d */ &decodeInsd,
    /* 26e */ &decodeOutsb,
    /* 26f */ &decodeOutsd,
    /* 270 */ &decodeJo8,
    /* 271 */ &decodeJno8,
    /* 272 */ &decodeJb8,
    /* 273 */ &decodeJnb8,
    /* 274 */ &decodeJz8,
    /* 275 */ &decodeJnz8,
    /* 276 */ &decodeJbe8,
    /* 277 */ &decodeJnbe8,
    /* 278 */ &decodeJs8,
    /* 279 */ &decodeJns8,
    /* 27a */ &decodeJp8,
    /* 27b */ &decodeJnp8,
    /* 27c */ &decodeJl8,
    /* 27d */ &decodeJnl8,
    /* 27e */ &decodeJle8,
    /* 27f */ &decodeJnle8,
    /* 280 */ &decodeGroup1_8_Ib,
    /* 281 */ &decodeGroup1_32_Id,
    /* 282 */ &decodeGroup1_8_Ib,
    /* 283 */ &decodeGroup1_32_Ix,
    /* 284 */ &decodeTestEbGb,
    /* 285 */ &decodeTestEdGd,
    /* 286 */ &decodeXchgEbGb,
    /* 287 */ &decodeXchgEdGd,
    /* 288 */ &decodeMovEbGb,
    /* 289 */ &decodeMovEdGd,
    /* 28a */ &decodeMovGbEb,
    /* 28b */ &decodeMovGdEd,
    /* 28c */ &decodeMovEdSw,
    /* 28d */ &decodeLeaGd,
    /* 28e */ &decodeMovSwEw,
    /* 28f */ &decodePopEd,
    /* 290 */ &decodeNop,
    /* 291 */ &decodeXchgEcxEax,
    /* 292 */ &decodeXchgEdxEax,
    /* 293 */ &decodeXchgEbxEax,
    /* 294 */ &decodeXchgEspEax,
    /* 295 */ &decodeXchgEbpEax,
    /* 296 */ &decodeXchgEsiEax,
    /* 297 */ &decodeXchgEdiEax,
    /* 298 */ &decodeCwde,
    /* 299 */ &decodeCwq,
    /* 29a */ &decodeCallFar,
    /* 29b */ &decodeWait,
    /* 29c */ &decodePushF32,
    /* 29d */ &decodePopF32,
    /* 29e */ &decodeSahf,
    /* 29f */ &decodeLahf,
    /* 2a0 */ &decodeMovAlOb,
    /* 2a1 */ &decodeMovEaxOd,
    /* 2a2 */ &decodeMovObAl,
    /* 2a3 */ &decodeMovOdEax,
    /* 2a4 */ &decodeMovsb,
    /* 2a5 */ &decodeMovsd,
    /* 2a6 */ &decodeCmpsb,
    /* 2a7 */ &decodeCmpsd,
    /* 2a8 */ &decodeTestAlIb,
    /* 2a9 */ &decodeTestEaxId,
    /* 2aa */ &decodeStosb,
    /* 2ab */ &decodeStosd,
    /* 2ac */ &decodeLodsb,
    /* 2ad */ &decodeLodsd,
    /* 2ae */ &decodeScasb,
    /* 2af */ &decodeScasd,
    /* 2b0 */ &decodeMovAlIb,
    /* 2b1 */ &decodeMovClIb,
    /* 2b2 */ &decodeMovDlIb,
    /* 2b3 */ &decodeMovBlIb,
    /* 2b4 */ &decodeMovAhIb,
    /* 2b5 */ &decodeMovChIb,
    /* 2b6 */ &decodeMovDhIb,
    /* 2b7 */ &decodeMovBhIb,
    /* 2b8 */ &decodeMovEaxId,
    /* 2b9 */ &decodeMovEcxId,
    /* 2ba */ &decodeMovEdxId,
    /* 2bb */ &decodeMovEbxId,
    /* 2bc */ &decodeMovEspId,
    /* 2bd */ &decodeMovEbpId,
    /* 2be */ &decodeMovEsiId,
    /* 2bf */ &decodeMovEdiId,
    /* 2c0 */ &decodeGroup2_8_Ib,
    /* 2c1 */ &decodeGroup2_32_Ib,
    /* 2c2 */ &decodeRetn32Iw,
    /* 2c3 */ &decodeRetn32,
    /* 2c4 */ &decodeLes32,
    /* 2c5 */ &decodeLds32,
    /* 2c6 */ &decodeMovEbIb,
    /* 2c7 */ &decodeMovEdId,
    /* 2c8 */ &decodeEnter32,
    /* 2c9 */ &decodeLeave32,
    /* 2ca */ &decodeRetfIw32,
    /* 2cb */ &decodeRetf32,
    /* 2cc */ &decodeInt3,
    /* 2cd */ &decodeIntIb,
    /* 2ce */ &decodeIntO,
    /* 2cf */ &decodeIret32,
    /* 2d0 */ &decodeGroup2_8_1,
    /* 2d1 */ &decodeGroup2_32_1,
    /* 2d2 */ &decodeGroup2_8_Cl,
    /* 2d3 */ &decodeGroup2_32_Cl,
    /* 2d4 */ &decodeAam,
    /* 2d5 */ &decodeAad,
    /* 2d6 */ &decodeSalc,
    /* 2d7 */ &decodeXlat,
    /* 2d8 */ &decodeFpu0,
    /* 2d9 */ &decodeFpu1,
    /* 2da */ &decodeFpu2,
    /* 2db */ &decodeFpu3,
    /* 2dc */ &decodeFpu4,
    /* 2dd */ &decodeFpu5,
    /* 2de */ &decodeFpu6,
    /* 2df */ &decodeFpu7,
    /* 2e0 */ &decodeLoopNZ,
    /* 2e1 */ &decodeLoopZ,
    /* 2e2 */ &decodeLoop,
    /* 2e3 */ &decodeJcxz,
    /* 2e4 */ &decodeInAlIb,
    /* 2e5 */ &decodeInEaxIb,
    /* 2e6 */ &decodeOutIbAl,
    /* 2e7 */ &decodeOutIbEax,
    /* 2e8 */ &decodeCallJd,
    /* 2e9 */ &decodeJmpJd,
    /* 2ea */ &decodeJmpFar,
    /* 2eb */ &decodeJmpJb,
    /* 2ec */ &decodeInAlDx,
    /* 2ed */ &decodeInEaxDx,
    /* 2ee */ &decodeOutDxAl,
    /* 2ef */ &decodeOutDxEax,
    /* 2f0 */ &decodeLock,
    /* 2f1 */ &decodeICEBP,
    /* 2f2 */ &decodeRepNZ,
    /* 2f3 */ &decodeRepZ,
    /* 2f4 */ &decodeHlt,
    /* 2f5 */ &decodeCmc,
    /* 2f6 */ &decodeGroup3_8,
    /* 2f7 */ &decodeGroup3_32,
    /* 2f8 */ &decodeClc,
    /* 2f9 */ &decodeStc,
    /* 2fa */ &decodeCli,
    /* 2fb */ &decodeSti,
    /* 2fc */ &decodeCld,
    /* 2fd */ &decodeStd,
    /* 2fe */ &decodeGroup4_8,
    /* 2ff */ &decodeGroup5_32,
    // page 0x300
    /* 300 */ &decodeGroup6_32,
    /* 301 */ &decodeGroup7_32,
    /* 302 */ nullptr,
    /* 303 */ &decodeLsl32,
    /* 304 */ nullptr,
    /* 305 */ nullptr,
    /* 306 */ nullptr,
    /* 307 */ nullptr,
    /* 308 */ nullptr,
    /* 309 */ nullptr,
    /* 30a */ nullptr,
    /* 30b */ &decodeUD2,
    /* 30c */ nullptr,
    /* 30d */ nullptr,
    /* 30e */ nullptr,
    /* 30f */ nullptr,
    /* 310 */ &sseMov0x310,
    /* 311 */ &sseMov0x311,
    /* 312 */ &sseMov0x312,
    /* 313 */ &sseMov0x313,
    /* 314 */ &sseUnpcklp,
    /* 315 */ &sseUnpckhp,
    /* 316 */ &sseMov0x316,
    /* 317 */ &sseMov0x317,
    /* 318 */ &seePrefetch,
    /* 319 */ &nopRm,
    /* 31a */ &nopRm,
    /* 31b */ &nopRm,
    /* 31c */ &nopRm,
    /* 31d */ &nopRm,
    /* 31e */ &nopRm,
    /* 31f */ &decodeHintNop,
    /* 320 */ &decodeMovRdCrx,
    /* 321 */ nullptr,
    /* 322 */ &decodeMovCrxRd,
    /* 323 */ nullptr,
    /* 324 */ nullptr,
    /* 325 */ nullptr,
    /* 326 */ nullptr,
    /* 327 */ nullptr,
    /* 328 */ &sseMovapsXE,
    /* 329 */ &sseMovapsEX,
    /* 32a */ &sseCvt2a,
    /* 32b */ &sseMovnt,
    /* 32c */ &sseCvt2c,
    /* 32d */ &sseCvt2d,
    /* 32e */ &sseUcomis,
    /* 32f */ &sseComis,
    /* 330 */ nullptr,
    /* 331 */ &decodeRdtsc,
    /* 332 */ nullptr,
    /* 333 */ nullptr,
    /* 334 */ nullptr,
    /* 335 */ nullptr,
    /* 336 */ nullptr,
    /* 337 */ nullptr,
    /* 338 */ nullptr,
    /* 339 */ nullptr,
    /* 33a */ nullptr,
    /* 33b */ nullptr,
    /* 33c */ nullptr,
    /* 33d */ nullptr,
    /* 33e */ nullptr,
    /* 33f */ nullptr,
    /* 340 */ &decodeCmovO_32,
    /* 341 */ &decodeCmovNO_32,
    /* 342 */ &decodeCmovB_32,
    /* 343 */ &decodeCmovNB_32,
    /* 344 */ &decodeCmovZ_32,
    /* 345 */ &decodeCmovNZ_32,
    /* 346 */ &decodeCmovBE_32,
    /* 347 */ &decodeCmovNBE_32,
    /* 348 */ &decodeCmovS_32,
    /* 349 */ &decodeCmovNS_32,
    /* 34a */ &decodeCmovP_32,
    /* 34b */ &decodeCmovNP_32,
    /* 34c */ &decodeCmovL_32,
    /* 34d */ &decodeCmovNL_32,
    /* 34e */ &decodeCmovLE_32,
    /* 34f */ &decodeCmovNLE_32,
    /* 350 */ &sseMovmsk,
    /* 351 */ &sseSqrt,
    /* 352 */ &sseRsqrt,
    /* 353 */ &sseRpc,
    /* 354 */ &sseAndpsXmm,
    /* 355 */ &sseAndnpsXmm,
    /* 356 */ &sseOrpsXmm,
    /* 357 */ &sseXorpsXmm,
    /* 358 */ &sseAdd,
    /* 359 */ &sseMul,
    /* 35a */ &sse0x35a,
    /* 35b */ &sse0x35b,
    /* 35c */ &sseSub,
    /* 35d */ &sseMin,
    /* 35e */ &sseDiv,
    /* 35f */ &sseMax,
    /* 360 */ &decodePunpcklbw,
    /* 361 */ &decodePunpcklwd,
    /* 362 */ &decodePunpckldq,
    /* 363 */ &decodePacksswb,
    /* 364 */ &decodePcmpgtb,
    /* 365 */ &decodePcmpgtw,
    /* 366 */ &decodePcmpgtd,
    /* 367 */ &decodePackuswb,
    /* 368 */ &decodePunpckhbw,
    /* 369 */ &decodePunpckhwd,
    /* 36a */ &decodePunpckhdq,
    /* 36b */ &decodePackssdw,
    /* 36c */ nullptr,
    /* 36d */ nullptr,
    /* 36e */ &decodeMovPqEd,
    /* 36f */ &decodeMovPqQq,
    /* 370 */ &ssePshufwMmx,
    /* 371 */ &decode371MMX,
    /* 372 */ &decode372MMX,
    /* 373 */ &decode373MMX,
    /* 374 */ &decodePcmpeqb,
    /* 375 */ &decodePcmpeqw,
    /* 376 */ &decodePcmpeqd,
    /* 377 */ &decodeEmms,
    /* 378 */ nullptr,
    /* 379 */ nullptr,
    /* 37a */ nullptr,
    /* 37b */ nullptr,
    /* 37c */ nullptr,
    /* 37d */ nullptr,
    /* 37e */ &sse0x37e,
    /* 37f */ &decodeMovQqPq,
    /* 380 */ &decodeJo32,
    /* 381 */ &decodeJno32,
    /* 382 */ &decodeJb32,
    /* 383 */ &decodeJnb32,
    /* 384 */ &decodeJz32,
    /* 385 */ &decodeJnz32,
    /* 386 */ &decodeJbe32,
    /* 387 */ &decodeJnbe32,
    /* 388 */ &decodeJs32,
    /* 389 */ &decodeJns32,
    /* 38a */ &decodeJp32,
    /* 38b */ &decodeJnp32,
    /* 38c */ &decodeJl32,
    /* 38d */ &decodeJnl32,
    /* 38e */ &decodeJle32,
    /* 38f */ &decodeJnle32,
    /* 390 */ &decodeSetO,
    /* 391 */ &decodeSetNO,
    /* 392 */ &decodeSetB,
    /* 393 */ &decodeSetNB,
    /* 394 */ &decodeSetZ,
    /* 395 */ &decodeSetNZ,
    /* 396 */ &decodeSetBE,
    /* 397 */ &decodeSetNBE,
    /* 398 */ &decodeSetS,
    /* 399 */ &decodeSetNS,
    /* 39a */ &decodeSetP,
    /* 39b */ &decodeSetNP,
    /* 39c */ &decodeSetL,
    /* 39d */ &decodeSetNL,
    /* 39e */ &decodeSetLE,
    /* 39f */ &decodeSetNLE,
    /* 3a0 */ &decodePushFs32,
    /* 3a1 */ &decodePopFs32,
    /* 3a2 */ &decodeCPUID,
    /* 3a3 */ &decodeBtEdGd,
    /* 3a4 */ &decodeDshlEdGd,
    /* 3a5 */ &decodeDshlClEdGd,
    /* 3a6 */ nullptr,
    /* 3a7 */ nullptr,
    /* 3a8 */ &decodePushGs32,
    /* 3a9 */ &decodePopGs32,
    /* 3aa */ nullptr,
    /* 3ab */ &decodeBtsEdGd,
    /* 3ac */ &decodeDshrEdGd,
    /* 3ad */ &decodeDshrClEdGd,
    /* 3ae */ &decode3EA,
    /* 3af */ &decodeDimulGdEd,
    /* 3b0 */ &decodeCmpXchgEbGb,
    /* 3b1 */ &decodeCmpXchgEdGd,
    /* 3b2 */ &decodeLss32,
    /* 3b3 */ &decodeBtrEdGd,
    /* 3b4 */ &decodeLfs32,
    /* 3b5 */ &decodeLgs32,
    /* 3b6 */ &decodeMovGdXz8,
    /* 3b7 */ &decodeMovGdXz16,
    /* 3b8 */ nullptr,
    /* 3b9 */ nullptr,
    /* 3ba */ &decodeGroup8_32,
    /* 3bb */ &decodeBtcEdGd,
    /* 3bc */ &decodeBsfGdEd,
    /* 3bd */ &decodeBsrGdEd,
    /* 3be */ &decodeMovGdSx8,
    /* 3bf */ &decodeMovGdSx16,
    /* 3c0 */ &decodeXadd8,
    /* 3c1 */ &decodeXadd32,
    /* 3c2 */ &sseCmp,
    /* 3c3 */ &sse0x3c3,
    /* 3c4 */ &ssePinsrwMmx,
    /* 3c5 */ &ssePextrwMmx,
    /* 3c6 */ &sseShufp,
    /* 3c7 */ &decodeCmpXchg8b,
    /* 3c8 */ &decodeBswapEAX,
    /* 3c9 */ &decodeBswapECX,
    /* 3ca */ &decodeBswapEDX,
    /* 3cb */ &decodeBswapEBX,
    /* 3cc */ &decodeBswapESP,
    /* 3cd */ &decodeBswapEBP,
    /* 3ce */ &decodeBswapESI,
    /* 3cf */ &decodeBswapEDI,
    /* 3d0 */ nullptr,
    /* 3d1 */ &decodePsrlw,
    /* 3d2 */ &decodePsrld,
    /* 3d3 */ &decodePsrlq,
    /* 3d4 */ &sse0x3d4,
    /* 3d5 */ &decodePmullw,
    /* 3d6 */ &sse0x3d6,
    /* 3d7 */ &ssePmovmskbMmx,
    /* 3d8 */ &decodePsubusb,
    /* 3d9 */ &decodePsubusw,
    /* 3da */ &ssePminubMmx,
    /* 3db */ &decodePand,
    /* 3dc */ &decodePaddusb,
    /* 3dd */ &decodePaddusw,
    /* 3de */ &ssePmaxubMmx,
    /* 3df */ &decodePandn,
    /* 3e0 */ &ssePavgbMmx,
    /* 3e1 */ &decodePsraw,
    /* 3e2 */ &decodePsrad,
    /* 3e3 */ &ssePavgwMmx,
    /* 3e4 */ &ssePmulhuwMmx,
    /* 3e5 */ &decodePmulhw,
    /* 3e6 */ &sse0x3e6,
    /* 3e7 */ &sseMovntq,
    /* 3e8 */ &decodePsubsb,
    /* 3e9 */ &decodePsubsw,
    /* 3ea */ &ssePminswMmx,
    /* 3eb */ &decodePor,
    /* 3ec */ &decodePaddsb,
    /* 3ed */ &decodePaddsw,
    /* 3ee */ &ssePmaxswMmx,
    /* 3ef */ &decodePxor,
    /* 3f0 */ nullptr,
    /* 3f1 */ &decodePsllw,
    /* 3f2 */ &decodePslld,
    /* 3f3 */ &decodePsllq,
    /* 3f4 */ &sse0x3f4,
    /* 3f5 */ &decodePmaddwd,
    /* 3f6 */ &ssePsadbwMmx,
    /* 3f7 */ &sseMaskmov,
    /* 3f8 */ &decodePsubb,
    /* 3f9 */ &decodePsubw,
    /* 3fa */ &decodePsubd,
    /* 3fb */ &sse0x3fb,
    /* 3fc */ &decodePaddb,
    /* 3fd */ &decodePaddw,
    /* 3fe */ &decodePaddd,
    /* 3ff */ nullptr,
};
