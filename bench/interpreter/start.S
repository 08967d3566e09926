/* Start of the benchmark programs: exit with main's result. */
    .text
    .globl _start
_start:
    call main
    mov %eax, %ebx
    mov $1, %eax
    int $0x80
    hlt
    .section .note.GNU-stack,"",@progbits
