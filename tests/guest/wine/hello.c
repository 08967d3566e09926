/* The console hello the bench runs under Wine natively, under the emulator and under qemu-i386. */
#include <stdio.h>

int main(void)
{
    printf("hello from mingw\n");
    return 0;
}
