"""Cases of the bit tests, bit scans and exchanges: register and memory bit offsets beyond the
operand (negative ones too), immediates above the width, zero sources, same-register XADD."""

from cases_integer import DATA, CF, PF, AF, ZF, SF, OF, regs

BT_UNDEFINED = OF | SF | AF | PF
SCAN_UNDEFINED = CF | OF | SF | AF | PF

CASES = []

for op in ("bt", "bts", "btr", "btc"):
    for offset in (5, 16, 31, 33, 0xFFFFFFFF, 0xFFFFFF9C):
        CASES.append((f"{op}_r32_r32_{offset:x}", f"{op} %ecx,%edx", CF, BT_UNDEFINED,
                      regs(ecx=offset, edx=0xA5A5F00F)))
        CASES.append((f"{op}_r16_r16_{offset:x}", f"{op} %cx,%dx", 0, BT_UNDEFINED,
                      regs(ecx=offset, edx=0x1234A5F0)))
        CASES.append((f"{op}_m32_r32_{offset:x}", f"{op} %ecx,0x40(%ebx)", 0, BT_UNDEFINED,
                      regs(ecx=offset)))
        CASES.append((f"{op}_m16_r16_{offset:x}", f"{op} %cx,0x40(%ebx)", CF, BT_UNDEFINED,
                      regs(ecx=offset)))
    for imm in (17, 33):
        CASES.append((f"{op}_r32_imm_{imm}", f"{op}l ${imm},%eax", 0, BT_UNDEFINED, regs()))
        CASES.append((f"{op}_r16_imm_{imm}", f"{op}w ${imm},%si", CF, BT_UNDEFINED, regs()))
        CASES.append((f"{op}_m32_imm_{imm}", f"{op}l ${imm},8(%ebx)", 0, BT_UNDEFINED, regs()))
        CASES.append((f"{op}_m16_imm_{imm}", f"{op}w ${imm},0xA(%ebx)", 0, BT_UNDEFINED, regs()))

CASES += [
    # ZF and the other flags kept by a bit test.
    ("bt_keeps_zf", "sub %eax,%eax; bt $3,%ecx", 0, BT_UNDEFINED, regs(ecx=8)),
    ("bts_fault_second_page", "bts %ecx,(%ebx)", 0, BT_UNDEFINED, regs(ebx=DATA + 0x1FFC, ecx=32)),
]

# A zero source leaves the destination undefined: those cases overwrite it after the scan, so only
# ZF is compared (the interpreter's own tests check that it stays unchanged).
for op in ("bsf", "bsr"):
    for value in (0, 1, 0x80000000, 0x00F0, 0x8001, 0xFFFF0000):
        r32 = "; mov $0,%edx" if value == 0 else ""
        r16 = "; mov $0,%dx" if (value & 0xFFFF) == 0 else ""
        CASES.append((f"{op}_r32_{value:x}", f"{op} %ecx,%edx" + r32, 0, SCAN_UNDEFINED, regs(ecx=value)))
        CASES.append((f"{op}_r16_{value:x}", f"{op} %cx,%dx" + r16, ZF, SCAN_UNDEFINED, regs(ecx=value)))
    CASES.append((f"{op}_m32", f"{op} 0x20(%ebx),%esi", 0, SCAN_UNDEFINED, regs()))
    CASES.append((f"{op}_m16", f"{op} 0x22(%ebx),%di", 0, SCAN_UNDEFINED, regs()))
    CASES.append((f"{op}_m32_zero", f"movl $0,0x20(%ebx); {op} 0x20(%ebx),%esi; mov $0,%esi", 0, SCAN_UNDEFINED,
                  regs()))

CASES += [
    ("xchg_r8", "xchg %ah,%cl", 0, 0, regs()),
    ("xchg_r16", "xchg %dx,%si", 0, 0, regs()),
    ("xchg_r32_short", "xchg %eax,%edi", 0, 0, regs()),
    ("xchg_r16_short", "xchg %ax,%cx", 0, 0, regs()),
    ("xchg_m8", "xchg %dh,3(%ebx)", 0, 0, regs()),
    ("xchg_m16", "xchg 6(%ebx),%cx", 0, 0, regs()),
    ("xchg_m32", "xchg %edx,0x11(%ebx)", 0, 0, regs()),
    ("xchg_m32_fault", "xchg %edx,0x20001FFE", 0, 0, regs()),
    ("cmpxchg_r32_equal", "cmpxchg %ecx,%edx", 0, 0, regs(eax=5, edx=5, ecx=9)),
    ("cmpxchg_r32_differs", "cmpxchg %ecx,%edx", 0, 0, regs(eax=4, edx=5, ecx=9)),
    ("cmpxchg_r8_differs", "cmpxchg %ch,%dl", 0, 0, regs(eax=0x80, edx=0x7F)),
    ("cmpxchg_r16_equal", "cmpxchg %si,%dx", 0, 0, regs(eax=0xABCD1234, edx=0x1234)),
    ("cmpxchg_accumulator", "cmpxchg %ecx,%eax", 0, 0, regs()),
    ("cmpxchg_m32_equal", "mov 4(%ebx),%eax; cmpxchg %ecx,4(%ebx)", 0, 0, regs()),
    ("cmpxchg_m32_differs", "cmpxchg %ecx,4(%ebx)", 0, 0, regs()),
    ("cmpxchg_m16_equal", "mov 2(%ebx),%ax; cmpxchg %dx,2(%ebx)", 0, 0, regs()),
    ("cmpxchg_m8_differs", "cmpxchg %cl,1(%ebx)", 0, 0, regs(eax=0)),
    ("xadd_r32", "xadd %ecx,%edx", 0, 0, regs(ecx=0xFFFFFFFF, edx=1)),
    ("xadd_same_register", "xadd %eax,%eax", 0, 0, regs(eax=0x80000001)),
    ("xadd_r8", "xadd %ah,%cl", 0, 0, regs()),
    ("xadd_r16", "xadd %dx,%si", 0, 0, regs()),
    ("xadd_m32", "xadd %ecx,8(%ebx)", 0, 0, regs()),
    ("xadd_m16", "xadd %cx,0xE(%ebx)", 0, 0, regs()),
    ("xadd_m8", "xadd %dl,0x13(%ebx)", 0, 0, regs()),
    ("xadd_m32_fault", "xadd %ecx,0x20002000", 0, 0, regs()),
    ("cmpxchg8b_equal", "mov 0x20(%esi),%eax; mov 0x24(%esi),%edx; cmpxchg8b 0x20(%esi)", 0, 0,
     regs(ebx=0x11111111, ecx=0x22222222)),
    ("cmpxchg8b_differs", "cmpxchg8b 0x20(%esi)", CF | SF, 0, regs(ebx=0x11111111)),
    ("bswap", "bswap %eax; bswap %esi", 0, 0, regs(eax=0x04030201)),
]
