# The guest side of the X server's call gate: x11call(number, arguments...) with the cdecl
# arguments on the stack. The gate wants the call number at [ESP] and argument i at
# [ESP + 4 * i]: the return address comes off the stack around the interrupt.
        .text
        .globl  x11call
        .type   x11call, @function
x11call:
        popl    %ecx
        int     $0x9b
        pushl   %ecx
        ret
        .size   x11call, .-x11call
        .section .note.GNU-stack,"",@progbits
