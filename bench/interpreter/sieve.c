/* Sieve of Eratosthenes, repeated: byte stores, adds, compares and branches. */
#define LIMIT 2000000

static unsigned char composite[LIMIT];

int main(void) {
    unsigned count = 0;
    for (int round = 0; round < 24; round++) {
        for (int i = 0; i < LIMIT; i++) composite[i] = 0;
        count = 0;
        for (int i = 2; i < LIMIT; i++) {
            if (composite[i]) continue;
            count++;
            for (int j = i + i; j < LIMIT; j += i) composite[j] = 1;
        }
    }
    return (int)(count & 0x7F);
}
