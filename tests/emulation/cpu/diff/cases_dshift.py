"""Cases of SHLD and SHRD by an immediate and by CL, on registers and memory. Word counts above 16
give a result the manual leaves undefined, so they are left to the interpreter's own tests; AF is
always masked and OF unless the count is 1."""

from cases_integer import DATA, CF, PF, AF, ZF, SF, OF, regs

COUNTS = (0, 1, 4, 8, 15, 16, 31, 32, 33)


def undefined(count):
    n = count & 0x1F
    if n == 0:
        return 0
    return AF | (0 if n == 1 else OF)


CASES = []
for op in ("shld", "shrd"):
    for suffix, width, dst, src, memory in (("w", 16, "%ax", "%bx", "0x20(%esi)"), ("l", 32, "%eax", "%edx", "0x20(%esi)")):
        for count in COUNTS:
            if width == 16 and 16 < (count & 0x1F):
                continue
            values = regs(eax=0x8001F00F, ebx=0xA5A5C3C3, edx=0x3C3C5A5A, ecx=count)
            prefix = "add %ebp,%ebp; "  # flags that a zero count must keep
            if count & 0x1F or count == 0:
                CASES.append((f"{op}{suffix}_cl_{count}", prefix + f"{op} %cl,{src},{dst}", 0, undefined(count), values))
            if count & 0x1F:
                CASES.append((f"{op}{suffix}_imm_{count}", prefix + f"{op} ${count},{src},{dst}", 0, undefined(count),
                              values))
        CASES.append((f"{op}{suffix}_mem_imm", f"{op} $5,{src},{memory}", 0, undefined(5),
                      regs(ebx=0x1234, edx=0x87654321)))
        CASES.append((f"{op}{suffix}_mem_cl", f"{op} %cl,{src},{memory}", CF, undefined(9),
                      regs(ecx=9, ebx=0xFFFF, edx=0xFFFFFFFF)))
        CASES.append((f"{op}{suffix}_mem_fault", f"add %ebp,%ebp; {op} $1,{src},0x20001FFF", 0, 0, regs()))

CASES += [
    ("shld_top_bit", "shld $1,%edx,%eax", 0, AF, regs(eax=0x80000000, edx=0x80000000)),
    ("shrd_byte_down", "shrd $8,%edx,%eax", 0, AF | OF, regs(eax=0x12345680, edx=0xAB)),
    ("shld_cl_32_keeps_flags", "sub %eax,%eax; shld %cl,%edx,%eax", 0, 0, regs(ecx=32)),
]
