"""Cases of the x87 family where the unit gives the processor's exact answer: integer stores
of 16, 32 and 64 bits (out of range, infinite and NaN values give the integer indefinite of the
width) from both register forms, the remainders by a zero divisor, and FXTRACT of infinities
and NaNs. Each case starts and ends with FNINIT; results land in the data window through EBX,
status words in AX. The status after an integer store is not compared: the processor records the
invalid operation there, the unit does not."""

import math
import struct

from cases_integer import regs


def double_words(value):
    """The two dwords of a double, high first, as push operands."""
    bits = struct.unpack("<Q", struct.pack("<d", value))[0]
    return bits >> 32, bits & 0xFFFFFFFF


def push_double(value):
    high, low = double_words(value)
    return f"push ${high:#x}; push ${low:#x}; "


def push_qword(value):
    value &= 0xFFFFFFFFFFFFFFFF
    return f"push ${value >> 32:#x}; push ${value & 0xFFFFFFFF:#x}; "


# Every integer store of ST(0): FIST and FISTP at each width, FISTTP at each width.
STORES = ("fists 0x00(%ebx); fistl 0x04(%ebx); fld %st(0); fistpll 0x08(%ebx); fld %st(0); fisttps 0x10(%ebx); "
          "fld %st(0); fisttpl 0x14(%ebx); fld %st(0); fisttpll 0x18(%ebx); fld %st(0); fistps 0x20(%ebx); "
          "fistpl 0x24(%ebx); ")
CHOP = "push $0xf7f; fldcw (%esp); add $4,%esp; "

CASES = []

# Doubles (the unit's double form).
for label, value in {"40000": 40000.0, "32767_5": 32767.5, "m32768_5": -32768.5, "m32768_4": -32768.4,
                     "3e9": 3e9, "m3e9": -3e9, "2p31_m0_5": 2147483647.5, "m2p31_m0_5": -2147483648.5,
                     "1e19": 1e19, "m2p63": -9223372036854775808.0, "m1e30": -1e30, "inf": math.inf,
                     "minf": -math.inf, "nan": math.nan, "2_5": 2.5}.items():
    CASES.append((f"fist_double_{label}", "fninit; " + push_double(value) + "fldl (%esp); " + STORES +
                  "fninit; add $8,%esp", 0, 0, regs()))
CASES.append(("fist_double_negative_nan", "fninit; push $0xfff80000; push $0; fldl (%esp); " + STORES +
              "fninit; add $8,%esp", 0, 0, regs()))
for label, value in {"32767_9": 32767.9, "2p31_m0_1": 2147483647.9, "m2p31_m0_9": -2147483648.9}.items():
    CASES.append((f"fist_double_chop_{label}", "fninit; " + CHOP + push_double(value) + "fldl (%esp); " + STORES +
                  "fninit; add $8,%esp", 0, 0, regs()))

# 64-bit integers (the unit's extended form).
for label, value in {"40000": 40000, "m32769": -32769, "3e9": 3000000000, "max": 0x7FFFFFFFFFFFFFFF,
                     "min": -0x8000000000000000}.items():
    CASES.append((f"fist_extended_{label}", "fninit; " + push_qword(value) + "fildll (%esp); " + STORES +
                  "fninit; add $8,%esp", 0, 0, regs()))

# Remainders by zero: the default NaN and the invalid operation, in both forms and both signs.
for instruction in ("fprem", "fprem1"):
    for label, divisor in {"zero": "push $0; push $0; fldl (%esp); ",
                           "minus_zero": "push $0x80000000; push $0; fldl (%esp); ",
                           "extended_zero": "push $0; push $0; fildll (%esp); "}.items():
        for dividend_label, dividend in {"5_5": push_double(5.5) + "fldl (%esp); ",
                                         "zero": "push $0; push $0; fldl (%esp); ",
                                         "extended_11": push_qword(11) + "fildll (%esp); "}.items():
            CASES.append((f"{instruction}_{dividend_label}_by_{label}", "fninit; " + divisor + dividend +
                          f"{instruction}; fnstsw %ax; fstpt 0x30(%ebx); fstpt 0x40(%ebx); fninit; add $16,%esp",
                          0, 0, regs()))

# FXTRACT of infinities and quiet NaNs: the exponent is +infinity or the NaN, the significand the
# operand itself. FXTRACT leaves C0, C2 and C3 undefined, so the status word is compared without
# them (AND with 0xBAFF).
for label, (high, low) in {"inf": (0x7FF00000, 0), "minf": (0xFFF00000, 0), "nan": (0x7FF80000, 0),
                           "negative_nan": (0xFFF80000, 0), "nan_payload": (0x7FFC0000, 0x1234)}.items():
    CASES.append((f"fxtract_{label}", f"fninit; push ${high:#x}; push ${low:#x}; fldl (%esp); fxtract; fnstsw %ax; andw $0xbaff,%ax; "
                  "fstpt 0x30(%ebx); fstpt 0x40(%ebx); fninit; add $8,%esp", 0, 0, regs()))
