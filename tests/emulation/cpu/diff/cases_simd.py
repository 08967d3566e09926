"""Cases of the MMX, SSE and SSE2 families: every instruction form once or more over edge lanes
(NaNs, infinities, zeros of both signs, denormals, saturation bounds) and patterned ones. Operands
are pushed onto the stack and loaded from there; results come back in EAX, ECX, EDX and EDI
(four dwords of an XMM register, two of an MMX register) or land in the data window. Every case
starts with MXCSR 0x1F80, since a case that raised a SIMD exception leaves the processor's as it
was; MMX cases end with EMMS. 16-byte memory operands are aligned: the processor faults on
unaligned ones where the emulator does not (the emulator checks no alignment)."""

from cases_integer import DATA, CF, PF, AF, ZF, SF, OF, regs

MXCSR_RESET = "push $0x1f80; ldmxcsr (%esp); add $4,%esp; "

# Dword patterns: single-precision edges, double-precision edges (low, high), integer edges.
SINGLES = {
    "norm": (0x3F800000, 0xC0200000, 0x4B7FFFFF, 0x3EAAAAAB),
    "edge": (0x7F800000, 0x80000000, 0x00000001, 0x7F7FFFFF),
    "nan": (0x7FC00000, 0x3F800000, 0xFFC00001, 0x00000000),
    "big": (0x4F000000, 0xCF000001, 0x40200000, 0xC0600000),
}
DOUBLES = {
    "norm": (0x00000000, 0x3FF00000, 0x9999999A, 0xC00D9999),
    "edge": (0x00000000, 0x7FF00000, 0x00000001, 0x80000000),
    "nan": (0x00000000, 0x7FF80000, 0x00000000, 0x00000000),
    "big": (0xFFC00000, 0x41DFFFFF, 0x00200000, 0xC1E00000),
}
INTEGERS = {
    "mix": (0x7FFF8000, 0xFF0100FF, 0x80000001, 0x0001FFFE),
    "sat": (0x7F80FF01, 0x80007FFF, 0xFFFFFFFF, 0x00000000),
}
COUNTS = (1, 15, 16, 63, 64, 200)


def push128(dwords):
    """Pushes four dwords so that dword 0 ends at (%esp)."""
    return "".join(f"push ${d:#x}; " for d in reversed(dwords))


def result_xmm(reg):
    return (f"movd %{reg},%eax; pshufd $0x39,%{reg},%{reg}; movd %{reg},%ecx; "
            f"pshufd $0x39,%{reg},%{reg}; movd %{reg},%edx; pshufd $0x39,%{reg},%{reg}; movd %{reg},%edi")


def result_mmx(reg):
    return f"movd %{reg},%eax; psrlq $32,%{reg}; movd %{reg},%ecx; emms"


CASES = []


def xmm_binary(mnemonic, values, imm=None, memory=True, mmx=False):
    """One case per pair of values: the register form (destination XMM0, source XMM1) gives EAX,
    ECX, EDX and EDI; the memory form (source at 16(%esp)) writes its result to 0x40(%ebx); with
    mmx the MMX forms run on the low quadwords too, the register form giving ESI and EBP and the
    memory form writing to 0x50(%ebx)."""
    prefix = "" if imm is None else f"${imm:#x},"
    tag = mnemonic if imm is None else f"{mnemonic}_{imm:x}"
    for label, (dst, src) in values.items():
        code = MXCSR_RESET + push128(src) + push128(dst) + "movdqu (%esp),%xmm0; movdqu 16(%esp),%xmm1; "
        if memory:
            code += f"movdqa %xmm0,%xmm2; {mnemonic} {prefix}16(%esp),%xmm2; movdqu %xmm2,0x40(%ebx); "
        if mmx:
            code += (f"movq (%esp),%mm0; movq 16(%esp),%mm1; movq %mm0,%mm2; {mnemonic} {prefix}%mm1,%mm0; "
                     f"{mnemonic} {prefix}16(%esp),%mm2; movq %mm2,0x50(%ebx); movd %mm0,%esi; psrlq $32,%mm0; "
                     "movd %mm0,%ebp; emms; ")
        code += f"{mnemonic} {prefix}%xmm1,%xmm0; " + result_xmm("xmm0")
        CASES.append((f"{tag}_{label}", code, 0, 0, regs()))


def pairs(table):
    """Each value against the next one (and the last against the first)."""
    keys = list(table)
    following = keys[1:] + keys[:1]
    return {f"{a}_{b}": (table[a], table[b]) for a, b in zip(keys, following)}


def mmx_binary(mnemonic, imm):
    """The MMX forms alone, for PSHUFW."""
    prefix = f"${imm:#x},"
    for label, (dst, src) in pairs(INTEGERS).items():
        setup = push128(src[:2] + dst[:2]) + "movq (%esp),%mm0; movq 8(%esp),%mm1; movq %mm0,%mm2; "
        CASES.append((f"{mnemonic}_{imm:x}_{label}", setup + f"{mnemonic} {prefix}%mm1,%mm0; "
                      f"{mnemonic} {prefix}8(%esp),%mm2; movq %mm2,0x50(%ebx); " + result_mmx("mm0"),
                      0, 0, regs()))


# Integer lane operations on XMM and MMX registers.
for m in ("paddb paddw paddd psubb psubw psubd paddsb paddsw paddusb paddusw psubsb psubsw "
          "psubusb psubusw pmullw pmulhw pmulhuw pmaddwd pcmpeqb pcmpeqw pcmpeqd pcmpgtb pcmpgtw "
          "pcmpgtd pand pandn por pxor pavgb pavgw psadbw pmaxsw pmaxub pminsw pminub packsswb packssdw "
          "packuswb punpcklbw punpcklwd punpckldq punpckhbw punpckhwd punpckhdq").split():
    xmm_binary(m, pairs(INTEGERS), mmx=True)
for m in "paddq psubq pmuludq".split():
    xmm_binary(m, pairs(INTEGERS), mmx=True)
for m in "punpcklqdq punpckhqdq unpcklpd unpckhpd andpd andnpd orpd xorpd andps andnps orps xorps".split():
    xmm_binary(m, pairs(INTEGERS))

# Shifts: by a register or memory count, and by an immediate.
for m in "psllw pslld psllq psrlw psrld psrlq psraw psrad".split():
    value = INTEGERS["mix"]
    counts = {f"count_{n:x}": (value, (n & 0xFFFFFFFF, n >> 32, 0xFFFFFFFF, 0xFFFFFFFF))
              for n in (7, 16, 0x100000000)}
    xmm_binary(m, counts, mmx=True)
    for count in COUNTS:
        CASES.append((f"{m}_imm_{count}", push128(INTEGERS["mix"]) + f"movdqu (%esp),%xmm3; movq (%esp),%mm3; "
                      f"{m} ${count},%xmm3; {m} ${count},%mm3; movd %mm3,%esi; psrlq $32,%mm3; movd %mm3,%ebp; "
                      "emms; " + result_xmm("xmm3"), 0, 0, regs()))
for m in ("pslldq", "psrldq"):
    for count in (0, 1, 7, 15, 16, 200):
        CASES.append((f"{m}_{count}", push128(INTEGERS["mix"]) + f"movdqu (%esp),%xmm4; {m} ${count},%xmm4; " +
                      result_xmm("xmm4"), 0, 0, regs()))

# Shuffles, inserts and extracts.
for imm in (0x1B, 0x93, 0xFF):
    xmm_binary("pshufd", {"mix": (INTEGERS["sat"], INTEGERS["mix"])}, imm)
    xmm_binary("pshuflw", {"mix": (INTEGERS["sat"], INTEGERS["mix"])}, imm)
    xmm_binary("pshufhw", {"mix": (INTEGERS["sat"], INTEGERS["mix"])}, imm)
    xmm_binary("shufps", {"mix": (INTEGERS["sat"], INTEGERS["mix"])}, imm)
    mmx_binary("pshufw", imm)
for imm in (1, 2, 0xFE):
    xmm_binary("shufpd", {"mix": (INTEGERS["sat"], INTEGERS["mix"])}, imm)
for imm in (3, 9, 0xFF):
    setup = push128(INTEGERS["mix"]) + "movdqu (%esp),%xmm5; movq (%esp),%mm5; "
    CASES.append((f"pextrw_{imm}", setup + f"pextrw ${imm},%xmm5,%esi; pextrw ${imm},%mm5,%ebp; emms",
                  0, 0, regs()))
    CASES.append((f"pinsrw_{imm}", setup + f"mov $0xabcd1234,%esi; pinsrw ${imm},%esi,%xmm5; pinsrw ${imm},%esi,%mm5; "
                  f"pinsrw ${imm},2(%ebx),%xmm5; pinsrw ${imm},6(%ebx),%mm5; movq2dq %mm5,%xmm6; movd %xmm6,%ebp; emms; " + result_xmm("xmm5"),
                  0, 0, regs()))
CASES += [
    ("pmovmskb", push128(INTEGERS["mix"]) + "movdqu (%esp),%xmm0; movq (%esp),%mm0; pmovmskb %xmm0,%esi; "
     "pmovmskb %mm0,%ebp; emms", 0, 0, regs()),
    ("movmskps_movmskpd", push128(SINGLES["nan"]) + "movdqu (%esp),%xmm0; movmskps %xmm0,%esi; movmskpd %xmm0,%ebp",
     0, 0, regs()),
]

# Single- and double-precision arithmetic, min/max and compares over edge lanes. NaN operands
# meet only the selecting operations: which NaN an arithmetic result carries is left to the host.
ORDERED_SINGLES = {k: v for k, v in SINGLES.items() if k != "nan"}
ORDERED_DOUBLES = {k: v for k, v in DOUBLES.items() if k != "nan"}
for m in "addps addss subps subss mulps mulss sqrtps sqrtss".split():
    xmm_binary(m, pairs(ORDERED_SINGLES))
for m in "addpd addsd subpd subsd mulpd mulsd divpd divsd sqrtpd sqrtsd".split():
    xmm_binary(m, pairs(ORDERED_DOUBLES))
for m in "maxps maxss minps minss unpcklps unpckhps movss".split():
    xmm_binary(m, pairs(SINGLES))
for m in ("movhlps", "movlhps"):
    xmm_binary(m, pairs(SINGLES), memory=False)
for m in "maxpd maxsd minpd minsd movsd".split():
    xmm_binary(m, pairs(DOUBLES))
# Each predicate against pairs with a NaN, an infinity and equal zeros of both signs.
NAN_PAIRS_SINGLES = {k: v for k, v in pairs(SINGLES).items() if k in ("edge_nan", "nan_big")}
NAN_PAIRS_DOUBLES = {k: v for k, v in pairs(DOUBLES).items() if k in ("edge_nan", "nan_big")}
for predicate in range(8):
    xmm_binary("cmpps", NAN_PAIRS_SINGLES, predicate)
    xmm_binary("cmpss", {"nan_norm": (SINGLES["nan"], SINGLES["norm"])}, predicate | 0x08)
    xmm_binary("cmppd", NAN_PAIRS_DOUBLES, predicate)
    xmm_binary("cmpsd", {"nan_norm": (DOUBLES["nan"], DOUBLES["norm"])}, predicate)

# DIVPS and DIVSS: masked results, and the SIMD floating-point exception when unmasked.
DIVISORS = (0x00000000, 0x3F800000, 0x80000000, 0x40000000)
xmm_binary("divps", {"masked": ((0x3F800000, 0x00000000, 0x7F800000, 0x7FC00000), DIVISORS)})
xmm_binary("divss", {"masked": ((0x3F800000, 0x3F800000, 0x7F800000, 0x7FC00000), DIVISORS)})
for name, mxcsr, dividend in (("zero_unmasked", 0x1D80, (0x3F800000, 1, 1, 1)),
                              ("invalid_unmasked", 0x1F00, (0x00000000, 1, 1, 1)),
                              ("invalid_masked_zero_unmasked", 0x1D80, (0x00000000, 0x3F800000, 1, 1)),
                              ("inf_by_zero", 0x1C00, (0x7F800000, 0x7FC00000, 0x3F800000, 0x3F800000))):
    for m in ("divps", "divss"):
        CASES.append((f"{m}_{name}", MXCSR_RESET + push128((0, 0, 0x3F800000, 0x3F800000)) + push128(dividend) +
                      f"push ${mxcsr:#x}; ldmxcsr (%esp); add $4,%esp; movdqu (%esp),%xmm0; "
                      f"{m} 16(%esp),%xmm0; " + MXCSR_RESET + result_xmm("xmm0"), 0, 0, regs()))

# The approximations differ from the processor's bits on purpose (they are exact here), so they
# are checked inside the case: |1 - x * r| below 2^-11 for RCP and |1 - x * r * r| below 2^-10
# for RSQRT, which the documented error of 1.5 * 2^-12 guarantees, give ESI = 0xF on both sides.
for m, check, bound in (("rcpps", "mulps %xmm0,%xmm1", 0x3A000000),
                        ("rsqrtps", "mulps %xmm1,%xmm1; mulps %xmm0,%xmm1", 0x3A800000)):
    values = (0x3F800000, 0x40490FDB, 0x3A83126F, 0x4B189680)
    CASES.append((f"{m}_within_error", MXCSR_RESET + push128((0x3F800000,) * 4) + push128((bound,) * 4) +
                  push128(values) + f"movdqu (%esp),%xmm0; {m} %xmm0,%xmm1; movaps %xmm1,%xmm2; {check}; "
                  "movdqu 32(%esp),%xmm3; subps %xmm1,%xmm3; movdqu 16(%esp),%xmm4; andps %xmm4,%xmm4; "
                  "push $0x7fffffff; movd (%esp),%xmm5; pshufd $0,%xmm5,%xmm5; add $4,%esp; andps %xmm5,%xmm3; "
                  "cmpltps %xmm4,%xmm3; movmskps %xmm3,%esi", 0, 0, regs()))
    CASES.append((f"{m}_exact", MXCSR_RESET + push128((0, 0x80000000, 0x7F800000, 0xFF800000)) +
                  f"{m.replace('ps', 'ss')} (%esp),%xmm1; {m} (%esp),%xmm0; " + result_xmm("xmm0") +
                  "; movd %xmm1,%ebp", 0, 0, regs()))

# COMISS, UCOMISS, COMISD, UCOMISD: all six flags replaced.
ALL_FLAGS = CF | PF | AF | ZF | SF | OF
for m, table in (("comiss", SINGLES), ("ucomiss", SINGLES), ("comisd", DOUBLES), ("ucomisd", DOUBLES)):
    for i, (label, (a, b)) in enumerate(pairs(table).items()):
        flags = ALL_FLAGS if i % 2 else 0
        CASES.append((f"{m}_{label}", push128(b) + push128(a) + "movdqu (%esp),%xmm0; movdqu 16(%esp),%xmm1; "
                      f"{m} %xmm1,%xmm0; lahf; mov %eax,%esi; {m} 16(%esp),%xmm0", flags, 0, regs()))
        CASES.append((f"{m}_{label}_equal", push128(a) + f"movdqu (%esp),%xmm0; {m} (%esp),%xmm0",
                      flags ^ ALL_FLAGS, 0, regs()))

# Conversions, the rounding ones under every rounding control.
for rc in range(4):
    mx = 0x1F80 | (rc << 13)
    setmx = f"push ${mx:#x}; ldmxcsr (%esp); add $4,%esp; "
    for label, s in SINGLES.items():
        m = "cvtps2dq" if rc else "cvttps2dq"
        CASES.append((f"{m}_rc{rc}_{label}", MXCSR_RESET + push128(s) + setmx + f"{m} (%esp),%xmm0; " +
                      MXCSR_RESET + result_xmm("xmm0"), 0, 0, regs()))
        CASES.append((f"cvtss2si_rc{rc}_{label}", MXCSR_RESET + push128(s) + setmx + "movdqu (%esp),%xmm1; "
                      "cvtss2si %xmm1,%esi; cvttss2si 4(%esp),%ebp; cvtps2pi %xmm1,%mm0; cvttps2pi 8(%esp),%mm1; "
                      "paddd %mm1,%mm0; " + MXCSR_RESET + result_mmx("mm0"), 0, 0, regs()))
    for label, d in DOUBLES.items():
        m = "cvtpd2dq" if rc else "cvttpd2dq"
        CASES.append((f"{m}_rc{rc}_{label}", MXCSR_RESET + push128(d) + setmx + f"{m} (%esp),%xmm0; " +
                      MXCSR_RESET + result_xmm("xmm0"), 0, 0, regs()))
        CASES.append((f"cvtsd2si_rc{rc}_{label}", MXCSR_RESET + push128(d) + setmx + "movdqu (%esp),%xmm1; "
                      "cvtsd2si %xmm1,%esi; cvttsd2si 8(%esp),%ebp; cvtpd2pi %xmm1,%mm0; cvttpd2pi (%esp),%mm1; "
                      "psubd %mm1,%mm0; " + MXCSR_RESET + result_mmx("mm0"), 0, 0, regs()))
for label, s in INTEGERS.items():
    for m in ("cvtdq2ps", "cvtdq2pd"):
        xmm_binary(m, {label: (SINGLES["norm"], s)})
    CASES.append((f"cvtsi2_{label}", MXCSR_RESET + push128(s) + "push $0x3f800000; movd (%esp),%xmm0; "
                  "movd (%esp),%xmm1; add $4,%esp; cvtsi2ss 4(%esp),%xmm0; cvtsi2sd %esi,%xmm1; movq (%esp),%mm2; "
                  "cvtpi2ps %mm2,%xmm0; cvtpi2pd 8(%esp),%xmm2; addpd %xmm2,%xmm1; emms; " + result_xmm("xmm0") +
                  "; movd %xmm1,%esi; psrldq $4,%xmm1; movd %xmm1,%ebp", 0, 0, regs(esi=0x80000001)))
for label, s in SINGLES.items():
    xmm_binary("cvtps2pd", {label: (DOUBLES["norm"], s)})
    xmm_binary("cvtss2sd", {label: (DOUBLES["norm"], s)})
for label, d in DOUBLES.items():
    xmm_binary("cvtpd2ps", {label: (SINGLES["norm"], d)})
    xmm_binary("cvtsd2ss", {label: (SINGLES["norm"], d)})

# Moves, loads and stores; the window bytes show what the stores wrote.
SRC = INTEGERS["mix"]
CASES += [
    ("moves_128", push128(SRC) + "movaps (%esp),%xmm0; movups %xmm0,0x41(%ebx); movapd %xmm0,%xmm1; "
     "movupd %xmm1,0x61(%ebx); movdqa %xmm1,%xmm2; movdqu %xmm2,0x81(%ebx); movntps %xmm2,0xa0(%ebx); "
     "movntpd %xmm2,0xc0(%ebx); movntdq %xmm2,0xe0(%ebx); movdqa (%esp),%xmm3; movupd 0x41(%ebx),%xmm4; "
     "movups 0x41(%ebx),%xmm5; movdqu %xmm5,%xmm6; movaps %xmm6,%xmm7; pxor %xmm3,%xmm7; " + result_xmm("xmm7"),
     0, 0, regs()),
    ("moves_64", push128(SRC) + "pcmpeqb %xmm0,%xmm0; movq (%esp),%xmm0; movq %xmm0,0x10(%ebx); movsd 8(%esp),%xmm0; "
     "movsd %xmm0,0x18(%ebx); movhps (%esp),%xmm0; movhps %xmm0,0x20(%ebx); movlps 4(%esp),%xmm0; movlps %xmm0,0x28(%ebx); "
     "movhpd 8(%esp),%xmm0; movhpd %xmm0,0x30(%ebx); movlpd (%esp),%xmm0; movlpd %xmm0,0x38(%ebx); " + result_xmm("xmm0"),
     0, 0, regs()),
    ("moves_32", push128(SRC) + "pcmpeqb %xmm0,%xmm0; movss 4(%esp),%xmm0; movss %xmm0,0x10(%ebx); movd %esi,%xmm1; "
     "movd %xmm1,0x14(%ebx); movd 12(%esp),%xmm2; movd %xmm2,%ebp; movnti %esi,0x18(%ebx); movdqu (%esp),%xmm3; "
     "movss %xmm3,%xmm0; movq %xmm3,%xmm1; punpcklqdq %xmm1,%xmm0; " + result_xmm("xmm0"), 0, 0, regs()),
    ("moves_mmx", push128(SRC) + "movq (%esp),%mm0; movq %mm0,%mm1; movq %mm1,0x10(%ebx); movd %mm1,0x18(%ebx); "
     "movd %esi,%mm2; movd 12(%esp),%mm3; movd %mm3,%ebp; movntq %mm2,0x20(%ebx); movdq2q %xmm7,%mm4; "
     "movdqu (%esp),%xmm7; movdq2q %xmm7,%mm5; movq2dq %mm5,%xmm6; movd %mm2,%edi; emms; " + result_xmm("xmm6"),
     0, 0, regs()),
    ("maskmovdqu", push128((0x80008000, 0x00800080, 0xFFFFFFFF, 0x7F7F7F7F)) + push128(SRC) +
     "movdqu (%esp),%xmm0; movdqu 16(%esp),%xmm1; maskmovdqu %xmm1,%xmm0", 0, 0, regs(edi=DATA + 0x233)),
    ("maskmovq", push128((0x80008000, 0x00800080, 0, 0)) + push128(SRC) +
     "movq (%esp),%mm0; movq 16(%esp),%mm1; maskmovq %mm1,%mm0; emms", 0, 0, regs(edi=DATA + 0x345)),
    ("maskmovq_zero_mask", push128((0, 0, 0, 0)) + "movq (%esp),%mm0; maskmovq %mm0,%mm0; emms", 0, 0, regs()),
    ("ldmxcsr_stmxcsr", "push $0xffbf; ldmxcsr (%esp); stmxcsr 0x10(%ebx); " + MXCSR_RESET + "stmxcsr 0x14(%ebx)",
     0, 0, regs()),
    ("hints_and_fences", "prefetcht0 (%ebx); prefetcht1 0x20001ff0; prefetcht2 (%eax); prefetchnta (%ecx); "
     "sfence; lfence; mfence; pause; clflush (%ebx)", 0, 0, regs()),
    ("emms_after_movd", "movd %esi,%mm0; emms; fldz; fstps 0x10(%ebx)", 0, 0, regs()),
    ("movdqu_second_half_fault", "movdqu 0x20001ff8,%xmm0", 0, 0, regs()),
    # (A 16-byte store whose second half faults writes its first half here and nothing on the
    # processor; the SIMD unit tests cover it, since the rig compares the window as a whole.)
    ("addpd_fault", "addpd 0x20001ff0,%xmm0", 0, 0, regs()),
    ("paddb_mmx_fault", "paddb 0x20001ffc,%mm0", 0, 0, regs()),
    ("comisd_fault", "comisd 0x20002000,%xmm0", ALL_FLAGS, 0, regs()),
]

# F2 and F3 select the SSE form ahead of 66, in either order. (Where the repeat prefix has no form
# of its own the emulator ignores it and 66 keeps its SSE2 form; the processor raises SIGILL.) XMM0 is the destination, XMM1 (or EAX for the conversions
# to an integer) the other operand.
PREFIX_DST = (0x3F800000, 0x40000000, 0x9999999A, 0xC00D9999)
PREFIX_SRC = (0x40490FDB, 0x3FF00000, 0x00000005, 0x40100000)
for label, encoding in {
    "66_f2_addsd": "0x66,0xf2,0x0f,0x58,0xc1", "f2_66_addsd": "0xf2,0x66,0x0f,0x58,0xc1",
    "66_f3_addss": "0x66,0xf3,0x0f,0x58,0xc1", "66_f2_mulsd_memory": "0x66,0xf2,0x0f,0x59,0x04,0x24",
    "66_f3_cvtss2sd": "0x66,0xf3,0x0f,0x5a,0xc1", "66_f2_cvtsd2ss": "0x66,0xf2,0x0f,0x5a,0xc1",
    "66_f3_cvtdq2pd": "0x66,0xf3,0x0f,0xe6,0xc1", "66_f2_cvtpd2dq": "0x66,0xf2,0x0f,0xe6,0xc1",
    "f3_66_movq": "0xf3,0x66,0x0f,0x7e,0xc1", "66_f3_movdqu": "0x66,0xf3,0x0f,0x6f,0xc1",
    "66_f3_pshufhw": "0x66,0xf3,0x0f,0x70,0xc1,0x1b", "66_f2_pshuflw": "0x66,0xf2,0x0f,0x70,0xc1,0x1b",
    "66_f2_movsd": "0x66,0xf2,0x0f,0x10,0xc1", "66_f3_cvttss2si": "0x66,0xf3,0x0f,0x2c,0xc1",
}.items():
    CASES.append((f"prefix_{label}", MXCSR_RESET + push128(PREFIX_SRC) + push128(PREFIX_DST) +
                  f"movdqu (%esp),%xmm0; movdqu 16(%esp),%xmm1; .byte {encoding}; mov %eax,%esi; " +
                  result_xmm("xmm0"), 0, 0, regs()))
