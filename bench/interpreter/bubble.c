/* Bubble sort: dword loads and stores, compares, conditional swaps. */
#define COUNT 10000

static unsigned values[COUNT];

int main(void) {
    unsigned x = 0x12345678, y = 0;
    for (int i = 0; i < COUNT; i++) {
        x += 0x9E3779B9u;
        y ^= x + (unsigned)i;
        values[i] = y;
    }
    /* After each outer pass the largest of the first n values rests at index n - 1, so the next
       pass may stop one short, and n = 1 needs none. */
    for (int n = COUNT; n > 1; n--) {
        for (int i = 1; i < n; i++) {
            if (values[i - 1] > values[i]) {
                unsigned t = values[i - 1];
                values[i - 1] = values[i];
                values[i] = t;
            }
        }
    }
    return (int)(values[COUNT / 2] & 0x7F);
}
