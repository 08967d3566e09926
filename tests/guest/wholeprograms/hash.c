/* FNV-1a and table-driven CRC-32 over a few texts. */
#include "runtime.h"

static unsigned crcTable[256];

/* Must run before crc32. Each entry is its index after eight single-bit steps: 128 shifts down to
   1 in seven, and the eighth yields 0xEDB88320. */
static void makeCrcTable(void) {
    for (unsigned n = 0; n < 256; n++) {
        unsigned c = n;
        for (int k = 0; k < 8; k++) {
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        crcTable[n] = c;
    }
}

/* The initial and final inversions cancel for an empty text, which gives 0. */
static unsigned crc32(const char *text, size_t length) {
    unsigned c = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; i++) {
        c = crcTable[(c ^ (unsigned char)text[i]) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

static unsigned fnv1a(const char *text, size_t length) {
    unsigned h = 2166136261u;
    for (size_t i = 0; i < length; i++) {
        /* The cast keeps a byte above 0x7F from being sign-extended into the upper bits. The XOR
           comes before the multiplication, which wraps modulo 2^32. */
        h ^= (unsigned char)text[i];
        h *= 16777619u;
    }
    return h;
}

int main(void) {
    static const char *texts[] = {"", "a", "abc", "message digest", "The quick brown fox jumps over the lazy dog",
                                  "12345678901234567890123456789012345678901234567890123456789012345678901234567890"};
    makeCrcTable();
    for (unsigned i = 0; i < sizeof(texts) / sizeof(texts[0]); i++) {
        size_t n = strlen(texts[i]);
        print("crc32 ");
        printHex(crc32(texts[i], n));
        print(" fnv1a ");
        printHex(fnv1a(texts[i], n));
        newline();
    }
    return 0;
}
