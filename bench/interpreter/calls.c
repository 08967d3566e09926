/* Recursive Fibonacci: calls, returns, pushes and pops. */
__attribute__((noinline)) static unsigned fib(unsigned n) {
    return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

int main(void) {
    return (int)(fib(35) & 0x7F);
}
