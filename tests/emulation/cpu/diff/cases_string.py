"""Cases of the string instructions: single and repeated, DF clear and set, counts 0, 1 and
large, REPE/REPNE stops, overlapping moves and faults on the page after the window (the
registers then show how far the run got)."""

from cases_integer import DATA, CF, PF, AF, ZF, SF, OF, DF, regs

END = DATA + 0x2000  # first unmapped byte
UNMAPPED = 0x30800000

# diffPattern(offset), the window's initial bytes.
def pattern(offset):
    return (offset * 37 + 11) & 0xFF


CASES = []

for suffix, size in (("b", 1), ("w", 2), ("l", 4)):
    for direction, flags in (("up", 0), ("down", DF)):
        CASES += [
            (f"movs{suffix}_{direction}", f"movs{suffix}", flags, 0, regs()),
            (f"stos{suffix}_{direction}", f"stos{suffix}", flags, 0, regs(eax=0x89ABCDEF)),
            (f"lods{suffix}_{direction}", f"lods{suffix}", flags, 0, regs()),
            (f"cmps{suffix}_{direction}", f"cmps{suffix}", flags, 0, regs()),
            (f"scas{suffix}_{direction}", f"scas{suffix}", flags, 0, regs()),
            (f"rep_movs{suffix}_{direction}", f"rep movs{suffix}", flags, 0, regs(ecx=5)),
            (f"rep_stos{suffix}_{direction}", f"rep stos{suffix}", flags, 0, regs(ecx=7)),
            (f"rep_lods{suffix}_{direction}", f"rep lods{suffix}", flags, 0, regs(ecx=3)),
        ]
    CASES += [
        (f"rep_movs{suffix}_count_0", f"rep movs{suffix}", CF, 0,
         regs(ecx=0, esi=UNMAPPED, edi=UNMAPPED)),
        (f"rep_movs{suffix}_count_1", f"rep movs{suffix}", 0, 0, regs(ecx=1)),
        (f"rep_stos{suffix}_large", f"rep stos{suffix}", 0, 0,
         regs(ecx=0x1000 // size, edi=DATA + 0x800, eax=0)),
        (f"rep_stos{suffix}_into_unmapped", f"rep stos{suffix}", 0, 0,
         regs(ecx=40, edi=END - 6 * size)),
        (f"rep_movs{suffix}_source_unmapped", f"rep movs{suffix}", 0, 0,
         regs(ecx=40, esi=END - 3 * size, edi=DATA + 0x100)),
        (f"rep_movs{suffix}_down_into_window", f"rep movs{suffix}", DF, 0,
         regs(ecx=9, esi=DATA + 0x500, edi=DATA + 0x10)),
        # Copy a block, then compare it with itself: REPE runs to the end.
        (f"repe_cmps{suffix}_equal", f"push %ecx; push %esi; push %edi; rep movs{suffix}; pop %edi; pop %esi;"
         f"pop %ecx; repe cmps{suffix}; movl $0,-4(%esp); movl $0,-8(%esp); movl $0,-12(%esp)", 0, 0,
         regs(ecx=6)),
        (f"repe_cmps{suffix}_first_differs", f"repe cmps{suffix}", 0, 0, regs(ecx=10)),
        (f"repne_cmps{suffix}_all_differ", f"repne cmps{suffix}", 0, 0, regs(ecx=4)),
        (f"repne_scas{suffix}_count_0", f"repne scas{suffix}", ZF | CF, 0, regs(ecx=0)),
        (f"repe_scas{suffix}_down", f"repe scas{suffix}", DF, 0, regs(ecx=5)),
    ]

CASES += [
    # REPNE SCASB finds the byte three elements on.
    ("repne_scasb_finds", "repne scasb", 0, 0, regs(eax=pattern(0x402), ecx=10)),
    ("repne_scasb_runs_out", "repne scasb", 0, 0, regs(eax=pattern(0x402), ecx=2)),
    ("repe_scasb_until_differs", "mov $0x61616161,%eax; mov $8,%ecx; rep stosb; sub $8,%edi;"
     "movb $0x62,5(%edi); mov $8,%ecx; repe scasb", 0, 0, regs()),
    # Each element of a forward overlapping move reads what the previous one wrote.
    ("rep_movsb_overlap", "rep movsb", 0, 0, regs(ecx=16, esi=DATA + 0x300, edi=DATA + 0x301)),
    ("rep_movsl_overlap_down", "rep movsl", DF, 0, regs(ecx=4, esi=DATA + 0x310, edi=DATA + 0x30E)),
    # Both repeat prefixes, REPE last: repeats while equal.
    ("repne_repe_cmpsb", ".byte 0xf2,0xf3,0xa6", 0, 0, regs(ecx=10)),
    ("rep_lodsw_three", "rep lodsw", 0, 0, regs(ecx=3)),
    ("movsl_segment_override", "movsl %es:(%esi),%es:(%edi)", 0, 0, regs()),
    ("scasb_fault_keeps_flags", "add %ecx,%eax; scasb", 0, 0, regs(eax=0x7FFFFFFF, ecx=1, edi=END)),
    ("rep_movsl_write_fault", "rep movsl", 0, 0, regs(ecx=40, edi=END - 8)),
    ("rep_cmpsw_fault_keeps_flags", "sub %ecx,%ecx; repe cmpsw", 0, 0, regs(esi=END - 2, edi=END - 2)),
    ("cmpsl_fault_second_operand", "cmpsl", 0, 0, regs(esi=END - 2)),
    ("repe_cmpsb_fault_mid_run", "push %ecx; push %esi; push %edi; rep movsb; pop %edi; pop %esi; pop %ecx;"
     "repe cmpsb; movl $0,-4(%esp); movl $0,-8(%esp); movl $0,-12(%esp)", 0, 0,
     regs(ecx=12, esi=END - 8, edi=DATA + 0x200)),
]
