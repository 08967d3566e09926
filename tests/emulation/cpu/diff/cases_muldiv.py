"""Cases of multiply, divide and the decimal adjusts. Flags the manual leaves undefined are masked
per case; the adjust loops fold every input's result and defined flags into ESI."""

from cases_integer import DATA, CF, PF, AF, ZF, SF, OF, regs

SZAP = SF | ZF | AF | PF
ALL = SZAP | CF | OF


# Runs the adjust instruction for every AL (CL) and every CF/AF pair (CH bits 0 and 1), folding AX
# and the flags kept by `keep` into ESI. The stack slot PUSHF used is cleared afterwards.
def adjust_loop(insn, keep, ax_high=0):
    return ("xor %ecx,%ecx; xor %esi,%esi;"
            "1: movzbl %ch,%edx; mov %edx,%eax; and $1,%eax; and $2,%edx; shl $3,%edx; or %edx,%eax;"
            "mov %al,%ah; sahf; mov %cl,%al; mov $" + str(ax_high) + ",%ah; " + insn + ";"
            "pushf; pop %edx; and $" + hex(keep) + ",%edx; shl $16,%edx; movzwl %ax,%eax; or %edx,%eax;"
            "rol $5,%esi; xor %eax,%esi; inc %ecx; cmp $0x400,%ecx; jne 1b; movl $0,-4(%esp)")


CASES = [
    ("mul_r8_overflow", "mul %cl", 0, SZAP, regs(eax=0x80, ecx=2)),
    ("mul_r8_fits", "mul %cl", CF | OF, SZAP, regs(eax=0x12345610, ecx=3)),
    ("imul_r8_minus_one_squared", "imul %cl", CF, SZAP, regs(eax=0xFF, ecx=0xFF)),
    ("imul_r8_overflow", "imul %cl", 0, SZAP, regs(eax=0x40, ecx=4)),
    ("imul_r8_high_byte", "imulb 3(%ebx)", 0, SZAP, regs()),
    ("mul_r16", "mul %cx", 0, SZAP, regs(eax=0xFFFF, ecx=0xFFFF, edx=0x12345678)),
    ("imul_r16_sign", "imul %cx", 0, SZAP, regs(eax=0x8000, ecx=0xFFFF)),
    ("mul_mem32", "mull 4(%ebx)", 0, SZAP, regs(eax=0xDEADBEEF)),
    ("mul_r32_fits", "mul %ecx", CF | OF, SZAP, regs(eax=0x10000, ecx=0xFFFF)),
    ("imul_r32_min", "imul %ecx", 0, SZAP, regs(eax=0xFFFFFFFF, ecx=0x80000000)),
    ("imul_mem32", "imull 8(%ebx)", 0, SZAP, regs(eax=0x7FFFFFFF)),
    ("imul2_r16_min", "imul %cx,%dx", 0, SZAP, regs(edx=0x8000, ecx=0xFFFF)),
    ("imul2_r16_mem", "imul 6(%ebx),%si", 0, SZAP, regs()),
    ("imul2_r32", "imul %edx,%eax", 0, SZAP, regs(eax=0x10000, edx=0x8000)),
    ("imul2_r32_mem", "imul 4(%ebx),%esi", 0, SZAP, regs()),
    ("imul3_r32_overflow", "imul $4,%ecx,%eax", 0, SZAP, regs(ecx=0x40000000)),
    ("imul3_r16_imm8", "imul $-3,(%ebx),%dx", 0, SZAP, regs()),
    ("imul3_r16_imm16", "imul $0x1234,%cx,%di", 0, SZAP, regs(ecx=0x5678)),
    ("imul3_r32_imm32", "imul $0x12345,%edx,%edx", 0, SZAP, regs()),
    ("imul3_mem32_imm8", "imul $-1,12(%ebx),%ebp", 0, SZAP, regs()),
    ("div_r8", "div %cl", 0, ALL, regs(eax=0x1234, ecx=0x56)),
    ("div_mem8", "divb 5(%ebx)", 0, ALL, regs(eax=0x0077)),
    ("div_r8_overflow", "div %cl", 0, ALL, regs(eax=0x0100, ecx=1)),
    ("div_r16", "div %cx", 0, ALL, regs(eax=0x5678, edx=0x1234, ecx=0xFEDC)),
    ("div_r32_mem", "divl 8(%ebx)", 0, ALL, regs(eax=0x89ABCDEF, edx=0x1)),
    ("div_r32_zero", "div %ecx", 0, ALL, regs(ecx=0)),
    ("div_r32_overflow", "div %ecx", 0, ALL, regs(edx=5, ecx=5)),
    ("idiv_r8_overflow", "idiv %cl", 0, ALL, regs(eax=0xFF80, ecx=0xFF)),
    ("idiv_r8_neg", "idiv %cl", 0, ALL, regs(eax=0xFF85, ecx=0x07)),
    ("idiv_r16_neg", "idiv %cx", 0, ALL, regs(eax=0xFFF9, edx=0xFFFF, ecx=2)),
    ("idiv_r16_min", "idiv %cx", 0, ALL, regs(eax=0x0000, edx=0x8000, ecx=0xFFFF)),
    ("idiv_r32", "idiv %ecx", 0, ALL, regs(eax=0x12345678, edx=0xFFFFFFFF, ecx=0x1234)),
    ("idiv_r32_min", "idiv %ecx", 0, ALL, regs(eax=0, edx=0x80000000, ecx=0xFFFFFFFF)),
    ("idiv_mem16_zero", "idivw 0x10(%ebp)", 0, ALL, regs(ebp=DATA + 0x1F00)),
    ("div_mem_fault", "divl 0x20002000", 0, ALL, regs()),
    ("daa_after_add", "add %bl,%al; daa", 0, OF, regs(eax=0x19, ebx=0x28)),
    ("daa_wraps", "add %bl,%al; daa", 0, OF, regs(eax=0x99, ebx=0x01)),
    ("das_after_sub", "sub %bl,%al; das", 0, OF, regs(eax=0x10, ebx=0x01)),
    ("das_borrows", "sub %bl,%al; das", 0, OF, regs(eax=0x03, ebx=0x07)),
    ("daa_every_input", adjust_loop("daa", CF | AF | ZF | SF | PF), 0, OF, regs()),
    ("das_every_input", adjust_loop("das", CF | AF | ZF | SF | PF), 0, OF, regs()),
    ("aaa_every_input", adjust_loop("aaa", CF | AF, 0x12), 0, OF | SF | ZF | PF, regs()),
    ("aas_every_input", adjust_loop("aas", CF | AF, 0x12), 0, OF | SF | ZF | PF, regs()),
    ("aaa_adjusts", "aaa", 0, OF | SF | ZF | PF, regs(eax=0x000B)),
    ("aas_adjusts", "aas", 0, OF | SF | ZF | PF, regs(eax=0x010F)),
    ("aam_10", "aam", 0, OF | AF | CF, regs(eax=0x4F)),
    ("aam_16", "aam $16", 0, OF | AF | CF, regs(eax=0xAB)),
    ("aam_zero", ".byte 0xd4,0x00", 0, ALL, regs(eax=0x12)),
    ("aad_10", "aad", 0, OF | AF | CF, regs(eax=0x0305)),
    ("aad_7", "aad $7", 0, OF | AF | CF, regs(eax=0x0FFF)),
]
