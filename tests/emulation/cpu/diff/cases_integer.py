"""Cases of the integer families: ALU, data moves and stack, control flow, conditional moves and
sets, traps. Each case: (name, assembly, initial flags, undefined flags, (EAX, ECX, EDX, EBX,
EBP, ESI, EDI)). ESP starts at DIFF_STACK inside the data window at 0x20000000; the page after
the window (0x20002000) is never mapped."""

DATA = 0x20000000
CF, PF, AF, ZF, SF, OF, DF = 0x1, 0x4, 0x10, 0x40, 0x80, 0x800, 0x400

# EBX, EBP, ESI and EDI point into the data window unless a case says otherwise.
def regs(eax=0x12345678, ecx=0x9ABCDEF0, edx=0x0F0F0F0F, ebx=DATA + 0x100, ebp=DATA + 0x1000,
         esi=DATA + 0x300, edi=DATA + 0x400):
    return (eax, ecx, edx, ebx, ebp, esi, edi)


CASES = [
    # ALU register and immediate forms, with the flag edges.
    ("add_r32_overflow", "add %ecx,%eax", 0, 0, regs(eax=0x7FFFFFFF, ecx=1)),
    ("add_r8_carry", "add %cl,%al", 0, 0, regs(eax=0xFF, ecx=1)),
    ("add_high_bytes", "add %dh,%ah", 0, 0, regs(eax=0x7F00, edx=0x0100)),
    ("add_r16_imm8_sign", "add $-1,%dx", 0, 0, regs(edx=0x00010001)),
    ("adc_carry_in", "stc; adc $0,%al", 0, 0, regs(eax=0xFF)),
    ("adc_r32", "adc %ecx,%eax", CF, 0, regs(eax=0xFFFFFFFF, ecx=0)),
    ("sbb_self_carry", "stc; sbb %al,%al", 0, 0, regs(eax=5)),
    ("sbb_r16_borrow", "sbb %cx,%ax", CF, 0, regs(eax=0, ecx=0xFFFF)),
    ("sub_self", "sub %eax,%eax", 0, 0, regs()),
    ("xor_self", "xor %esi,%esi", CF | OF, AF, regs()),
    ("or_r8_imm", "or $0x80,%cl", 0, AF, regs(ecx=0x01)),
    ("and_r32_mem", "and 4(%ebx),%edx", 0, AF, regs()),
    ("cmp_r16_imm8", "cmp $-1,%ax", 0, 0, regs(eax=0xFFFF)),
    ("cmp_r32_mem", "cmp (%ebx),%eax", 0, 0, regs(eax=0x80000000)),
    ("cmp_mem_r8", "cmp %cl,3(%ebx)", 0, 0, regs(ecx=0x7F)),
    ("test_r8_imm", "test $0x80,%al", 0, AF, regs(eax=0x80)),
    ("test_mem_r32", "test %ecx,(%ebx)", 0, AF, regs()),
    ("test_r16_r16", "test %dx,%ax", 0, AF, regs(eax=0xF000, edx=0x0FFF)),
    ("add_mem32_imm", "addl $0x7FFFFFFF,8(%ebx)", 0, 0, regs()),
    ("sub_mem16_r16", "sub %ax,2(%ebx)", 0, 0, regs()),
    ("sbb_mem8_r8", "stc; sbbb %cl,5(%ebx)", 0, 0, regs(ecx=0xFF)),
    ("add_mem8_imm", "addb $0x7f,3(%ebx)", 0, 0, regs()),
    ("xor_mem32_r32", "xor %edx,12(%ebx)", 0, AF, regs()),
    ("or_r16_mem", "or 6(%ebx),%si", 0, AF, regs()),
    ("and_mem8_imm", "andb $0x0F,1(%ebx)", 0, AF, regs()),
    ("sub_r8_mem", "sub 9(%ebx),%ah", 0, 0, regs()),
    # INC, DEC, NEG, NOT.
    ("inc_r8_keeps_cf", "stc; inc %al", 0, 0, regs(eax=0xFF)),
    ("dec_r16_overflow", "dec %dx", 0, 0, regs(edx=0x8000)),
    ("inc_mem32", "incl 8(%ebx)", CF, 0, regs()),
    ("dec_mem8", "decb (%ebx)", 0, 0, regs()),
    ("adc_after_inc", "stc; inc %eax; adc $0,%ecx", 0, 0, regs(eax=0xFFFFFFFF, ecx=1)),
    ("neg_r8_min", "neg %al", 0, 0, regs(eax=0x80)),
    ("neg_zero", "neg %eax", CF, 0, regs(eax=0)),
    ("neg_mem16", "negw (%ebx)", 0, 0, regs()),
    ("not_keeps_flags", "add %ecx,%eax; notl (%ebx); not %edx", 0, 0, regs(eax=0x7FFFFFFF, ecx=1)),
    ("not_r8_high", "not %ch", 0, 0, regs()),
    # Data moves.
    ("mov_forms", "mov %eax,(%ebx); movw $0x1234,4(%ebx); movb (%ebx),%ch; mov 8(%ebx),%edx", 0, 0, regs()),
    ("mov_r8_high", "mov %ah,%dl; mov %cl,%bh", 0, 0, regs(ebx=0)),
    ("mov_moffs", "mov 0x20000010,%eax; mov %al,0x20000020; mov %ax,0x20000030", 0, 0, regs()),
    ("movzx_movsx", "movzbw %al,%cx; movsbw %al,%dx; movsbl (%ebx),%esi; movzwl 2(%ebx),%edi", 0, 0,
     regs(eax=0x80)),
    ("movsx_r16_mem", "movswl 6(%ebx),%eax; movzbl %ah,%ecx", 0, 0, regs()),
    ("lea_scaled", "lea 0x10(%ebx,%esi,4),%eax; lea (,%ecx,8),%edx", 0, 0, regs()),
    ("lea_16bit_wraps", "addr16 lea 0(%bx,%si),%ax", 0, 0, regs(ebx=0xFFFF, esi=2)),
    ("lea_r16", "lea 0x1234(%ecx),%dx", 0, 0, regs()),
    ("xlat", "xlat", 0, 0, regs(eax=0x11223305)),
    ("cwd", "cwtd", 0, 0, regs(eax=0x8000)),
    ("cdq", "cltd", 0, 0, regs(eax=0x80000000)),
    ("cdq_positive", "cltd", 0, 0, regs(eax=0x7FFFFFFF)),
    ("lahf_after_overflow", "add %ecx,%eax; lahf", 0, 0, regs(eax=0x7FFFFFFF, ecx=1)),
    ("sahf", "mov $0xd5,%ah; sahf", 0, 0, regs()),
    ("sahf_clears", "mov $0,%ah; sahf", CF | ZF | SF | OF, 0, regs()),
    ("salc_set", "stc; .byte 0xd6", 0, 0, regs()),
    ("salc_clear", "clc; .byte 0xd6", 0, 0, regs()),
    ("cmc", "stc; cmc", 0, 0, regs()),
    ("clc_stc", "stc; clc", CF, 0, regs()),
    ("std", "std", 0, 0, regs()),
    ("cld", "cld", DF, 0, regs()),
    # Stack.
    ("push_pop", "push %eax; push $0x12345678; push $-5; pushw $7; pop %cx; pop %edx", 0, 0, regs()),
    ("push_pop_mem", "pushl 4(%ebx); popl 8(%ebx); pushw 2(%ebx); popw 6(%ebx)", 0, 0, regs()),
    ("pop_esp_relative", "push %eax; popl 4(%esp)", 0, 0, regs()),
    ("pusha_popa", "pusha; mov $0,%eax; mov $0,%ecx; mov $0,%ebp; popa", 0, 0, regs()),
    ("pushaw_popaw", "pushaw; mov $0,%eax; popaw", 0, 0, regs()),
    ("pushf", "add %ecx,%eax; pushf; popl %edx", 0, 0, regs(eax=0x7FFFFFFF, ecx=1)),
    ("popf", "push $0x8d5; popf", 0, 0, regs()),
    ("popfw", "pushw $0x0801; popfw", 0, 0, regs()),
    ("pushfw", "stc; pushfw; popw %dx", 0, 0, regs()),
    ("enter_leave", "enter $8,$0; mov %esp,%esi; mov %ebp,%edi; leave", 0, 0, regs()),
    ("enter_nested", "enter $4,$2; mov %esp,%esi; mov %ebp,%edi; leave", 0, 0, regs()),
    ("leave_r16", "push %ebp; mov %esp,%ebp; leavew", 0, 0, regs()),
    # Control flow.
    ("loop", "mov $3,%ecx; 1: inc %eax; loop 1b", 0, 0, regs(eax=0)),
    ("loop_cx", "mov $0x10001,%ecx; 1: inc %eax; addr16 loop 1b", 0, 0, regs(eax=0)),
    ("loopnz", "mov $5,%ecx; 1: inc %eax; cmp $3,%eax; loopnz 1b", 0, 0, regs(eax=0)),
    ("loopz", "mov $5,%ecx; 1: inc %eax; cmp $1,%eax; loopz 1b", 0, 0, regs(eax=0)),
    ("jecxz_taken", "jecxz 1f; inc %eax; 1:", 0, 0, regs(ecx=0)),
    ("jecxz_not_taken", "jecxz 1f; inc %eax; 1:", 0, 0, regs(ecx=0x10000)),
    ("jcxz_taken", "addr16 jecxz 1f; inc %eax; 1:", 0, 0, regs(ecx=0x10000)),
    ("jmp_short_near", "jmp 1f; inc %eax; 1: jmp 2f; .fill 200,1,0x90; 2:", 0, 0, regs()),
    ("call_ret", "call 1f; jmp 2f; 1: inc %eax; ret; 2:", 0, 0, regs()),
    ("call_ret_imm", "push $1; push $2; call 1f; jmp 2f; 1: ret $8; 2:", 0, 0, regs()),
    ("call_register", "call 1f; 1: pop %edx; add $(2f-1b),%edx; call *%edx; jmp 3f; 2: inc %eax; ret; 3:",
     0, 0, regs()),
    ("jmp_memory", "call 1f; 1: pop %edx; add $(2f-1b),%edx; mov %edx,(%ebx); jmp *(%ebx); inc %eax; 2:",
     0, 0, regs()),
    ("call_memory", "call 1f; 1: pop %edx; add $(2f-1b),%edx; mov %edx,(%ebx); call *(%ebx); jmp 3f; "
     "2: inc %eax; ret; 3:", 0, 0, regs()),
    # Faults: registers, flags and memory as the processor leaves them at the faulting instruction.
    ("read_unmapped", "add %ecx,%eax; mov 0x20002000,%edx", 0, 0, regs(eax=0x7FFFFFFF, ecx=1)),
    ("write_crossing_unmapped", "movl $0x11223344,0x20001FFE", 0, 0, regs()),
    ("alu_mem_fault_keeps_flags", "add %ecx,%eax; adcl $1,0x20002000", 0, 0, regs(eax=0xFFFFFFFF, ecx=1)),
    ("push_fault_keeps_esp", "mov $0x20002004,%esp; push %eax", 0, 0, regs()),
    ("cmov_false_no_fault", "test %eax,%eax; cmovz 0x20002000,%ecx", 0, AF, regs(eax=1)),
    ("cmov_true_faults", "test %eax,%eax; cmovz 0x20002000,%ecx", 0, AF, regs(eax=0)),
    ("ud2", "nop; ud2", 0, 0, regs()),
    ("hlt", "hlt", 0, 0, regs()),
    ("cli", "cli", 0, 0, regs()),
    ("in_port", "in $0x60,%al", 0, 0, regs()),
    ("int3", "inc %eax; int3; inc %eax", 0, 0, regs()),
    ("int_0x21", "int $0x21", 0, 0, regs()),
    ("into_no_overflow", "add %ecx,%eax; into; inc %edx", 0, 0, regs(eax=1, ecx=1)),
    ("into_overflow", "add %ecx,%eax; into; inc %edx", 0, 0, regs(eax=0x7FFFFFFF, ecx=1)),
    ("mov_from_segment_6", ".byte 0x8c,0xf0", 0, 0, regs()),
    ("mov_to_cs", ".byte 0x8e,0xc8", 0, 0, regs()),
    ("arpl", ".byte 0x63,0xc0", 0, 0, regs()),
    ("bound_inside", "movl $-5,(%ebx); movl $5,4(%ebx); bound %eax,(%ebx)", 0, 0, regs(eax=5)),
]

# Every condition after three comparisons: Jcc, SETcc and CMOVcc must agree on each.
CONDITIONS = ["o", "no", "b", "ae", "e", "ne", "be", "a", "s", "ns", "p", "np", "l", "ge", "le", "g"]
COMPARISONS = [("equal", 2, 2), ("less", 1, 2), ("signed_wrap", 0x80000000, 1)]
for cc in CONDITIONS:
    for label, a, b in COMPARISONS:
        CASES.append((f"cc_{cc}_{label}",
                      f"cmp %ecx,%eax; set{cc} %dl; cmov{cc} %ecx,%esi; cmov{cc}w 4(%ebx),%di; j{cc} 1f; "
                      f"inc %ebp; 1:", 0, 0, regs(eax=a, ecx=b, edx=0)))

# The same conditions after logical operations, whose CF and OF are clear.
TESTS = [("zero", 0), ("positive", 0x1234), ("negative", 0x80000010)]
for cc in CONDITIONS:
    for label, a in TESTS:
        CASES.append((f"cc_{cc}_test_{label}",
                      f"test %eax,%eax; set{cc} %dl; cmov{cc} %ecx,%esi; j{cc} 1f; inc %ebp; 1:",
                      CF | OF, AF, regs(eax=a, ecx=7, edx=0)))

# The conditions after 8- and 16-bit compares and logical operations; the upper register bits
# carry values that must not take part.
NARROW = [
    ("cmp8_less", "cmp %cl,%al", 0xFFFFFF01, 0x00000081),
    ("cmp8_equal", "cmp %cl,%al", 0x12345680, 0x9ABCDE80),
    ("cmp16_less", "cmp %cx,%ax", 0xFFFF8000, 0x00000001),
    ("cmp16_above", "cmp %cx,%ax", 0x0000FFFF, 0xFFFF7FFF),
    ("test8_negative", "test %al,%al", 0x000000F0, 0),
    ("test8_zero", "test %al,%al", 0x0000FF00, 0),
    ("test16_negative", "test %ax,%ax", 0x00018000, 0),
    ("or16_positive", "or %cx,%ax", 0xFFFF0010, 0x00010001),
]
for cc in CONDITIONS:
    for label, operation, a, b in NARROW:
        logical = not operation.startswith("cmp")  # TEST and OR leave AF undefined
        CASES.append((f"cc_{cc}_{label}", f"{operation}; set{cc} %dl; j{cc} 1f; inc %ebp; 1:",
                      0, AF if logical else 0, regs(eax=a, ecx=b, edx=0)))
