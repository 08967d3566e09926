"""Cases of the LOCK-prefixed forms and XCHG with memory, at aligned addresses, misaligned ones
(the locked path) and across a page inside the window; faults leave EIP at the LOCK prefix. A
LOCK prefix on a register form is ignored here, where the processor raises SIGILL: the
interpreter's own tests cover it."""

from cases_integer import DATA, CF, PF, AF, ZF, SF, OF, regs

BT_UNDEFINED = OF | SF | AF | PF

CASES = []

# Every twin aligned and misaligned (the locked path); a few across the page at 0x1000 below.
for offset in (0x40, 0x43):
    where = f"0x{offset:x}(%ebx)"
    values = regs(ebx=DATA, ecx=0x80000001, edx=0xFFFF00FF)
    for op in ("add", "or", "adc", "sbb", "and", "sub", "xor"):
        undefined = AF if op in ("or", "and", "xor") else 0
        CASES += [
            (f"lock_{op}_m32_r32_{offset:x}", f"lock {op} %ecx,{where}", CF, undefined, values),
            (f"lock_{op}_m16_imm_{offset:x}", f"lock {op}w $0x8001,{where}", CF, undefined, values),
            (f"lock_{op}_m8_r8_{offset:x}", f"lock {op} %dh,{where}", 0, undefined, values),
            (f"lock_{op}_m32_imm8_{offset:x}", f"lock {op}l $-2,{where}", 0, undefined, values),
        ]
    for op in ("inc", "dec", "not", "neg"):
        for suffix in ("b", "w", "l"):
            CASES.append((f"lock_{op}{suffix}_{offset:x}", f"add %ecx,%ecx; lock {op}{suffix} {where}", 0, 0, values))
    CASES += [
        (f"lock_xadd_m32_{offset:x}", f"lock xadd %ecx,{where}", 0, 0, values),
        (f"lock_xadd_m16_{offset:x}", f"lock xadd %dx,{where}", 0, 0, values),
        (f"lock_xadd_m8_{offset:x}", f"lock xadd %ch,{where}", 0, 0, values),
        (f"xchg_m32_{offset:x}", f"xchg %ecx,{where}", 0, 0, values),
        (f"lock_xchg_m16_{offset:x}", f"lock xchg %dx,{where}", 0, 0, values),
        (f"xchg_m8_{offset:x}", f"xchg %cl,{where}", 0, 0, values),
        (f"lock_cmpxchg_m32_equal_{offset:x}", f"mov {where},%eax; lock cmpxchg %ecx,{where}", 0, 0, values),
        (f"lock_cmpxchg_m32_differs_{offset:x}", f"lock cmpxchg %ecx,{where}", 0, 0, values),
        (f"lock_cmpxchg_m16_equal_{offset:x}", f"mov {where},%ax; lock cmpxchg %dx,{where}", 0, 0, values),
        (f"lock_cmpxchg_m8_differs_{offset:x}", f"lock cmpxchg %dl,{where}", 0, 0, values),
        (f"lock_cmpxchg8b_equal_{offset:x}", f"mov {where},%eax; mov 4+{where},%edx; lock cmpxchg8b {where}",
         CF, 0, regs(ebx=DATA, ecx=0x22222222)),
        (f"lock_cmpxchg8b_differs_{offset:x}", f"lock cmpxchg8b {where}", 0, 0, values),
    ]
    for op in ("bts", "btr", "btc"):
        for bit in (0xFFFFFFFF, 17, 0xFFFFFFE0):
            CASES.append((f"lock_{op}_m32_r32_{bit:x}_{offset:x}", f"add %eax,%eax; lock {op} %esi,{where}", 0,
                          BT_UNDEFINED, regs(ebx=DATA, esi=bit)))
            CASES.append((f"lock_{op}_m16_r16_{bit:x}_{offset:x}", f"lock {op} %si,{where}", CF, BT_UNDEFINED,
                          regs(ebx=DATA, esi=bit)))
        CASES.append((f"lock_{op}_m32_imm_{offset:x}", f"lock {op}l $33,{where}", 0, BT_UNDEFINED, regs(ebx=DATA)))
        CASES.append((f"lock_{op}_m16_imm_{offset:x}", f"lock {op}w $31,{where}", CF, BT_UNDEFINED, regs(ebx=DATA)))

CASES += [
    ("lock_incw_across_page", "lock incw 0xFFF(%ebx)", CF, 0, regs(ebx=DATA)),
    ("lock_xadd_across_page", "lock xadd %ecx,0xFFE(%ebx)", 0, 0, regs(ebx=DATA, ecx=0x80000001)),
    ("lock_cmpxchg_across_page", "mov 0xFFD(%ebx),%eax; lock cmpxchg %ecx,0xFFD(%ebx)", 0, 0, regs(ebx=DATA)),
    ("lock_cmpxchg8b_across_page", "mov 0xFFC(%ebx),%eax; mov 0x1000(%ebx),%edx; lock cmpxchg8b 0xFFC(%ebx)", 0, 0,
     regs(ebx=DATA, ecx=0x22222222)),
    ("lock_btc_across_page", "lock btc %esi,0xFFE(%ebx)", 0, BT_UNDEFINED, regs(ebx=DATA, esi=20)),
    ("lock_sbb_across_page", "stc; lock sbbl $1,0xFFF(%ebx)", 0, 0, regs(ebx=DATA)),
    ("lock_add_fault_aligned", "add %ecx,%eax; lock addl $1,0x20002000", 0, 0, regs(eax=0x7FFFFFFF, ecx=1)),
    ("lock_add_fault_crossing", "add %ecx,%eax; lock addl $1,0x20001FFE", 0, 0, regs(eax=0x7FFFFFFF, ecx=1)),
    ("lock_adc_fault_crossing", "stc; lock adcw %cx,0x20001FFF", 0, 0, regs()),
    ("lock_cmpxchg8b_fault", "lock cmpxchg8b 0x20001FFC", 0, 0, regs()),
    ("xchg_fault", "xchg %eax,0x20002000", 0, 0, regs()),
]
