/* The tiny start of the freestanding programs: main(argc, argv), then exit with its result. */
    .text
    .globl _start
_start:
    xor %ebp, %ebp
    mov (%esp), %eax
    lea 4(%esp), %ecx
    and $-16, %esp
    sub $8, %esp
    push %ecx
    push %eax
    call main
    mov %eax, %ebx
    mov $1, %eax
    int $0x80
    hlt

/* setjmp(buffer): saves EBX ESI EDI EBP ESP and the return address; answers 0. */
    .globl setjmp
setjmp:
    mov 4(%esp), %eax
    mov %ebx, 0(%eax)
    mov %esi, 4(%eax)
    mov %edi, 8(%eax)
    mov %ebp, 12(%eax)
    lea 4(%esp), %ecx
    mov %ecx, 16(%eax)
    mov (%esp), %ecx
    mov %ecx, 20(%eax)
    xor %eax, %eax
    ret

/* longjmp(buffer, value): returns from that setjmp again with value (1 when 0). */
    .globl longjmp
longjmp:
    mov 4(%esp), %edx
    mov 8(%esp), %eax
    test %eax, %eax
    jnz 1f
    inc %eax
1:
    mov 0(%edx), %ebx
    mov 4(%edx), %esi
    mov 8(%edx), %edi
    mov 12(%edx), %ebp
    mov 16(%edx), %esp
    jmp *20(%edx)

    .section .note.GNU-stack,"",@progbits
