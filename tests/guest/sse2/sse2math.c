/* Scalar double and single arithmetic compiled to SSE2 (-mfpmath=sse) and integer and
 * floating-point vector code written with the SSE2 and MMX intrinsics, printing the bits of
 * every result, so that a run under the emulator can be compared with a native one. The
 * conversions that round are run under each MXCSR rounding control through inline assembly,
 * since the compiler does not order intrinsics against an MXCSR change. */
#include <emmintrin.h>
#include <mmintrin.h>
#include <stdio.h>
#include <string.h>

/* Prints exact result bits or digests of them, so that two runs can be compared as text and a
   difference in a single bit shows. Four independent groups run in a fixed order from main, each
   ending in one or more printed lines. The scalar and integer groups draw their input from one
   shared generator, so adding a draw or reordering those two changes the later values; the
   rounding and float groups use constant tables. */
static unsigned seed = 12345;

/* The product wraps modulo 2^32, and the shift drops the low eight bits, which repeat with short
   periods in such a generator. Results lie in 0 to 16777215. */
static unsigned next(void) {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
}

/* Bits rather than decimal text keep -0.0 apart from 0.0 and show a difference in the last place. */
static unsigned long long doubleBits(double d) {
    unsigned long long bits;
    memcpy(&bits, &d, 8);
    return bits;
}

static unsigned floatBits(float f) {
    unsigned bits;
    memcpy(&bits, &f, 4);
    return bits;
}

/* Takes the running value in h and returns the new one, so calls chain and their order matters.
   Bytes are taken in memory order. */
static unsigned digest(const void* data, unsigned length, unsigned h) {
    const unsigned char* bytes = data;
    for (unsigned i = 0; i < length; i++) {
        h = (h ^ bytes[i]) * 16777619u;
    }
    return h;
}

/* Scalar code as the compiler writes it for SSE2. */
static void scalar(void) {
    double sum = 0, product = 1, root = 0;
    float fsum = 0;
    int truncated = 0;
    for (int i = 1; i < 2000; i++) {
        /* The draw has 24 bits, so the cast to int stays non-negative and x lies between 0 and
           16.777215. */
        double x = (double)(int)next() / 1e6;
        sum += 1.0 / (i * (double)i);
        product *= 1.0 + x / 1e9;
        root += __builtin_sqrt((double)i);
        fsum += (float)x * 0.25f - (float)i / 3.0f;
        /* The operands are at most 125 and 5, so each round adds at most 127 and the total stays
           far inside an int. */
        truncated += (int)(x * 7.5) ^ (int)(float)(x / 3.0);
        if (x > 1000.0) {
            sum = sum < x ? sum : x * 1e-9;
        }
    }
    printf("scalar %016llx %016llx %016llx %08x %08x\n", doubleBits(sum), doubleBits(product), doubleBits(root),
           floatBits(fsum), (unsigned)truncated);
    /* volatile makes the compiler load each value at run time instead of folding the conversions
       below into constants. */
    volatile double edges[] = {0.0, -0.0, 1e308, -1e-310, 3e9, -2147483648.5, 2147483647.5, 1.0 / 0.0};
    unsigned h = 2166136261u;
    for (unsigned i = 0; i < sizeof(edges) / sizeof(edges[0]); i++) {
        double d = edges[i];
        int t = (int)d;
        /* Narrowing overflows to infinity for 1e308 and underflows to -0.0 for -1e-310; widening
           back is exact and keeps both. */
        float f = (float)d;
        double back = f;
        h = digest(&t, 4, h);
        h = digest(&f, 4, h);
        h = digest(&back, 8, h);
    }
    printf("scalar edges %08x\n", h);
}

/* The rounding conversions under each rounding control. */
static void rounding(void) {
    static const double values[] = {2.5, 3.5, -2.5, -3.5, 0.49999999999999994, 2147483647.4, 2147483647.6,
                                    -2147483648.6, 1e10, -0.5, 1.0 / 0.0};
    for (unsigned rc = 0; rc < 4; rc++) {
        /* 0x1F80 masks all floating-point exceptions, and rc fills bits 13 and 14: 0 nearest even,
           1 down, 2 up, 3 toward zero. For 2.5 these give 2, 2, 3 and 2; for -2.5 they give -2,
           -3, -2 and -2. */
        unsigned mxcsr = 0x1F80 | (rc << 13);
        unsigned saved;
        unsigned h = 2166136261u;
        for (unsigned i = 0; i < sizeof(values) / sizeof(values[0]); i++) {
            __m128d v = _mm_set_pd(-values[i], values[i]);
            /* This narrowing happens before the control changes, so it rounds to nearest in each
               pass: 2147483647.4 becomes 2147483648.0f, which no longer fits an int and converts
               to 0x80000000. */
            __m128 s = _mm_cvtpd_ps(v);
            int scalarD, scalarS;
            __m128i packedD, packedS;
            /* Loading and restoring MXCSR within one statement keeps compiler-generated code out
               of the changed mode. The & constraints keep outputs off the input registers, since v
               and s are still read after the first results are written. */
            __asm__ volatile("stmxcsr %[saved]\n\tldmxcsr %[mxcsr]\n\t"
                             "cvtsd2si %[v], %[scalarD]\n\tcvtss2si %[s], %[scalarS]\n\t"
                             "cvtpd2dq %[v], %[packedD]\n\tcvtps2dq %[s], %[packedS]\n\t"
                             "ldmxcsr %[saved]"
                             : [scalarD] "=&r"(scalarD), [scalarS] "=&r"(scalarS), [packedD] "=&x"(packedD),
                               [packedS] "=&x"(packedS), [saved] "+m"(saved)
                             : [v] "x"(v), [s] "x"(s), [mxcsr] "m"(mxcsr));
            h = digest(&scalarD, 4, h);
            h = digest(&scalarS, 4, h);
            h = digest(&packedD, 16, h);
            h = digest(&packedS, 16, h);
        }
        printf("rounding %u %08x\n", rc, h);
    }
}

/* Integer vector code: sums of absolute differences, saturating arithmetic, packs, shuffles,
 * compares and masks over a buffer. */
static void integers(void) {
    /* The aligned load below faults on an address that is not a multiple of 16; b has no such
       promise and is loaded unaligned. */
    unsigned char a[256] __attribute__((aligned(16)));
    unsigned char b[256];
    for (unsigned i = 0; i < sizeof(a); i++) {
        a[i] = (unsigned char)next();
        b[i] = (unsigned char)next();
    }
    __m128i sad = _mm_setzero_si128();
    __m128i acc = _mm_setzero_si128();
    unsigned masks = 0;
    for (unsigned i = 0; i < sizeof(a); i += 16) {
        __m128i x = _mm_load_si128((const __m128i*)(a + i));
        __m128i y = _mm_loadu_si128((const __m128i*)(b + i));
        /* Each half gains at most 8 * 255 = 2040 per round, 32640 over the sixteen rounds, so the
           upper word of each half prints as zero. */
        sad = _mm_add_epi64(sad, _mm_sad_epu8(x, y));
        __m128i w = _mm_madd_epi16(_mm_unpacklo_epi8(x, y), _mm_unpackhi_epi8(y, x));
        acc = _mm_add_epi32(acc, _mm_srai_epi32(w, 3));
        /* 0x4E swaps the two 64-bit halves, so after the XOR both halves are equal. */
        acc = _mm_xor_si128(acc, _mm_shuffle_epi32(acc, 0x4E));
        __m128i s = _mm_packs_epi32(_mm_adds_epi16(_mm_slli_epi16(x, 5), y), _mm_subs_epu16(y, x));
        acc = _mm_add_epi8(acc, _mm_packus_epi16(s, _mm_mulhi_epi16(s, x)));
        /* 0x1B reverses the four low words; 0xB1 swaps neighbours among the four high ones. */
        acc = _mm_shufflehi_epi16(_mm_shufflelo_epi16(acc, 0x1B), 0xB1);
        /* The compare is signed, so byte 0x80 counts as -128; one bit per byte lands in the low 16
           bits. */
        masks = masks * 31 + (unsigned)_mm_movemask_epi8(_mm_cmpgt_epi8(x, y));
        /* i is a multiple of 16, so i & 7 is 0 and the first word is taken. The instruction
           encodes the lane as an immediate, so it must stay a constant. */
        masks ^= (unsigned)_mm_extract_epi16(_mm_avg_epu8(x, y), i & 7);
        acc = _mm_insert_epi16(_mm_max_epu8(acc, _mm_min_epi16(x, y)), (int)masks, 5);
        /* These two shifts count bytes, not bits, and the multiply uses only 32-bit lanes 0 and 2. */
        acc = _mm_or_si128(_mm_srli_si128(acc, 3), _mm_slli_si128(_mm_mul_epu32(acc, x), 2));
    }
    unsigned out[8];
    _mm_storeu_si128((__m128i*)out, sad);
    _mm_storeu_si128((__m128i*)(out + 4), acc);
    printf("integers %08x %08x %08x %08x %08x %08x %08x %08x %08x\n", out[0], out[1], out[2], out[3], out[4],
           out[5], out[6], out[7], masks);

    /* The same kind of work on MMX registers, then EMMS before any x87 or float code. */
    __m64 m = _mm_setzero_si64();
    for (unsigned i = 0; i < sizeof(a); i += 8) {
        __m64 x, y;
        memcpy(&x, a + i, 8);
        memcpy(&y, b + i, 8);
        m = _mm_add_pi16(m, _mm_madd_pi16(_mm_unpacklo_pi8(x, y), _mm_unpackhi_pi8(x, y)));
        m = _mm_xor_si64(m, _mm_packs_pu16(_mm_subs_pi16(x, y), _mm_adds_pu8(x, y)));
        /* The count runs through 0, 8, 16 and 24, as i goes up in eights. */
        m = _mm_sub_pi32(m, _mm_srl_pi32(_mm_cmpgt_pi16(x, m), _mm_cvtsi32_si64(i & 31)));
        m = _mm_add_si64(m, _mm_sra_pi16(y, _mm_cvtsi32_si64(3)));
    }
    unsigned long long mm;
    memcpy(&mm, &m, 8);
    /* MMX registers overlay the x87 stack, and without this later x87 code would find it full. m
       is copied out beforehand. */
    _mm_empty();
    printf("mmx %016llx\n", mm);
}

/* Floating-point vector code over edge lanes: arithmetic, min and max, compares and masks,
 * conversions between the precisions. */
static void floats(void) {
    static const float singles[] = {1.0f, -2.5f, 0.0f, -0.0f, 1e30f, 3e-39f, 1.0f / 0.0f, -1.0f / 0.0f,
                                    0.1f, 7.0f, -1e-5f, 65504.0f};
    unsigned h = 2166136261u;
    for (unsigned i = 0; i < 12; i++) {
        for (unsigned j = 0; j < 12; j += 4) {
            /* The highest lane comes first in the argument list, and indices wrap: i = 10 gives
               entries 10, 11, 0 and 1 from the lowest lane up. */
            __m128 x = _mm_set_ps(singles[(i + 3) % 12], singles[(i + 2) % 12], singles[(i + 1) % 12], singles[i]);
            __m128 y = _mm_loadu_ps(singles + j);
            __m128 r = _mm_add_ps(_mm_mul_ps(x, y), _mm_sub_ps(y, x));
            /* MINPS and MAXPS return the second operand when either is NaN, so a NaN from infinity
               times zero is replaced by x; swapping operands changes results. The mask clears y's
               sign so that the root is never of a negative number. */
            r = _mm_max_ps(_mm_min_ps(r, x), _mm_sqrt_ps(_mm_and_ps(y, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)))));
            unsigned mask = (unsigned)_mm_movemask_ps(_mm_cmplt_ps(x, y)) | (unsigned)_mm_movemask_ps(_mm_cmpneq_ps(x, r)) << 4 |
                            (unsigned)_mm_movemask_ps(_mm_cmpnle_ps(y, r)) << 8;
            __m128d d = _mm_cvtps_pd(r);
            /* r is at least the non-negative root, so the divisor is at least 0.5. The dividend is
               the upper two lanes of x. */
            __m128d e = _mm_div_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)), _mm_add_pd(d, _mm_set1_pd(0.5)));
            __m128 back = _mm_cvtpd_ps(_mm_max_pd(d, e));
            /* 0x8D picks lanes 1 and 3 of r, then 0 and 2 of back, the last being zero after the
               narrowing. Values beyond int range, such as 1e30, convert to 0x80000000. */
            __m128i ints = _mm_cvttps_epi32(_mm_shuffle_ps(r, back, 0x8D));
            h = digest(&mask, 4, h);
            h = digest(&e, 16, h);
            h = digest(&back, 16, h);
            h = digest(&ints, 16, h);
            /* Each compare yields 0 or 1 for the lowest lane, flipping bits 0 and 1 of h directly. */
            h ^= (unsigned)_mm_comilt_sd(d, e) | (unsigned)_mm_ucomieq_ss(x, y) << 1;
        }
    }
    printf("floats %08x\n", h);
}

int main(void) {
    scalar();
    rounding();
    integers();
    floats();
    return 0;
}
