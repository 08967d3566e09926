"""Cases of the shifts and rotates by 1, by an immediate and by CL, on registers and memory:
counts 0 to 31 and above (masked), CF in both ways. What the manual leaves undefined is masked:
AF after a shift, OF unless the masked count is 1, CF of SHL and SHR once the count reaches the
width."""

from cases_integer import DATA, CF, PF, AF, ZF, SF, OF, regs

WIDTHS = (("b", 8, "%dl", 0x81), ("w", 16, "%dx", 0x8001), ("l", 32, "%edx", 0x80000001))
OPS = ("rol", "ror", "rcl", "rcr", "shl", "shr", "sar")
CL_COUNTS = (0, 1, 8, 9, 17, 31, 33)
END = DATA + 0x2000  # first unmapped byte
IMM_COUNTS = (3, 16, 32)


def undefined(op, width, count):
    n = count & 0x1F
    if n == 0:
        return 0
    mask = 0 if n == 1 else OF
    if op in ("shl", "shr", "sar"):
        mask |= AF
        if op != "sar" and n >= width:
            mask |= CF
    return mask


CASES = []
for op in OPS:
    for suffix, width, reg, value in WIDTHS:
        # Flags before the shift come from an ADD, so kept flags show up as well.
        prefix = "add %ecx,%eax; "
        for count in CL_COUNTS:
            for carry in ((0, 1) if op in ("rcl", "rcr") and count in (1, 8, 9, 17) else (0,)):
                setcarry = "stc; " if carry else "clc; "
                CASES.append((f"{op}{suffix}_cl_{count}_cf{carry}", prefix + setcarry + f"{op}{suffix} %cl,{reg}",
                              0, undefined(op, width, count), regs(eax=0x7FFFFFFF, ecx=count, edx=value)))
        for count in IMM_COUNTS:
            CASES.append((f"{op}{suffix}_imm_{count}", prefix + f"{op}{suffix} ${count},{reg}", 0,
                          undefined(op, width, count), regs(eax=0xFFFFFFFF, ecx=1, edx=value ^ 0x7E)))
        CASES.append((f"{op}{suffix}_by_1", f"stc; {op}{suffix} {reg}", 0, undefined(op, width, 1), regs(edx=value)))
        CASES.append((f"{op}{suffix}_mem_cl_5", f"{op}{suffix} %cl,0x20(%ebx)", CF, undefined(op, width, 5),
                      regs(ecx=5)))
        CASES.append((f"{op}{suffix}_mem_imm_9", f"{op}{suffix} $9,0x30(%ebx)", 0, undefined(op, width, 9), regs()))
        # A masked count of 0 touches no memory, except that byte and word ROL/ROR read it first.
        if op in ("rol", "ror") and width < 32 or (op, width) in (("shl", 32), ("rcr", 8)):
            CASES.append((f"{op}{suffix}_mem_cl_32_unmapped", f"{op}{suffix} %cl,0x20002000", 0, 0,
                          regs(ecx=32)))
        # The operand's last byte lies on the unmapped page, so every width faults and keeps the ADD's flags.
        CASES.append((f"{op}{suffix}_mem_fault", f"add %ecx,%eax; {op}{suffix} %cl,{END - width // 8 + 1:#x}", 0, 0,
                      regs(eax=0x7FFFFFFF, ecx=3)))
