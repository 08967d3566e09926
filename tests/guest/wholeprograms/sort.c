/* Quicksort and insertion sort of pseudo-random numbers, signed and unsigned. */
#include "runtime.h"

#define COUNT 2000

static int values[COUNT];
static unsigned seed = 12345;

static unsigned nextRandom(void) {
    seed = seed * 1103515245u + 12345u;
    return seed;
}

/* Sorts low to high, both inclusive; an empty or single-element range returns at once. */
static void quicksort(int *a, int low, int high) {
    while (low < high) {
        int pivot = a[(low + high) / 2];
        int i = low, j = high;
        /* The strict comparisons stop both scans at elements equal to the pivot, which keeps them
           inside the range. Such elements are swapped too, so both indexes move on and the loop
           ends. */
        while (i <= j) {
            while (a[i] < pivot) i++;
            while (a[j] > pivot) j--;
            if (i <= j) {
                int t = a[i];
                a[i] = a[j];
                a[j] = t;
                i++;
                j--;
            }
        }
        /* Recursing into the smaller part and looping on the larger one halves the range at least
           with each level, so 2000 elements need only about eleven. */
        if (j - low < high - i) {
            quicksort(a, low, j);
            low = i;
        } else {
            quicksort(a, i, high);
            high = j;
        }
    }
}

static void insertionSort(unsigned *a, int n) {
    for (int i = 1; i < n; i++) {
        unsigned v = a[i];
        int j = i - 1;
        /* The index test must come first, or a[-1] would be read when v is the smallest so far. */
        while (j >= 0 && a[j] > v) {
            a[j + 1] = a[j];
            j--;
        }
        a[j + 1] = v;
    }
}

int main(void) {
    for (int i = 0; i < COUNT; i++) {
        values[i] = (int)nextRandom();
    }
    quicksort(values, 0, COUNT - 1);
    int sorted = 1;
    unsigned sum = 0;
    for (int i = 0; i < COUNT; i++) {
        if (i && values[i - 1] > values[i]) sorted = 0;
        /* The multiplication makes the sum depend on order as well as on the values. */
        sum = sum * 31 + (unsigned)values[i];
    }
    print("quicksort sorted=");
    printSigned(sorted);
    print(" first=");
    printSigned(values[0]);
    print(" last=");
    printSigned(values[COUNT - 1]);
    print(" sum=");
    printHex(sum);
    newline();

    static unsigned small[300];
    /* Continues the same random sequence; the shift leaves values below 2^25. */
    for (int i = 0; i < 300; i++) small[i] = nextRandom() >> 7;
    insertionSort(small, 300);
    print("insertion median=");
    printUnsigned(small[150]);
    print(" max=");
    printUnsigned(small[299]);
    newline();
    return 0;
}
