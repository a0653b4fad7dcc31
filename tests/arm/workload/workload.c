/*
 * Runs a fixed integer workload and returns a checksum that depends only on the iteration count.
 * Each iteration reseeds the shared generator state from its index, fills a byte buffer, and folds
 * into the sum a CRC over the buffer, a sum of signed products, the ends of a sorted array, a
 * recursive Fibonacci number and a per-byte switch, then rotates the sum. Zero iterations return
 * 0.
 */
#include "workload.h"

/* Valid C and C++: the host's tests compile it too. */

static unsigned crc_table[256];
/* Generator state, shared by every next_random call and reset at the start of each workload_run
   iteration. */
static unsigned random_state;

typedef struct {
    short x;
    short y;
    unsigned char kind;
    signed char weight;
} Item;

/* Fills the 256-entry lookup table by shifting each byte value eight times; workload_run rebuilds
   it on every call. */
static void crc_init(void) {
    for (unsigned i = 0; i < 256; ++i) {
        unsigned c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc_table[i] = c;
    }
}

/* Table-driven CRC-32: starts from all ones, takes one table lookup per byte and inverts the
   result. */
static unsigned crc32(const unsigned char* p, unsigned n) {
    unsigned c = 0xFFFFFFFFu;
    while (n--) c = crc_table[(c ^ *p++) & 0xFF] ^ (c >> 8);
    return ~c;
}

/* Xorshift step with shifts 13, 17 and 5 on the shared state. */
static unsigned next_random(void) {
    unsigned x = random_state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    random_state = x;
    return x;
}

/* Plain double recursion; workload_run asks only for 10 to 13, which give 55, 89, 144 or 233. */
static unsigned fib(unsigned n) {
    return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

static void insertion_sort(int* a, int n) {
    for (int i = 1; i < n; ++i) {
        int v = a[i];
        int j = i - 1;
        while (j >= 0 && a[j] > v) {
            a[j + 1] = a[j];
            --j;
        }
        a[j + 1] = v;
    }
}

/* Picks one of eight integer formulas by the byte's low three bits; for example, 9 has low bits 1
   and gives 9 >> 1 = 4. */
static unsigned classify(unsigned char b) {
    switch (b & 7) {
        case 0:
            return 3;
        case 1:
            return b >> 1;
        case 2:
            return b * 7u;
        case 3:
            return (unsigned)(b ^ 0x5A);
        case 4:
            return b + 100u;
        case 5:
            return (unsigned)(b << 4);
        case 6:
            return b % 13u;
        default:
            return b / 3u;
    }
}

unsigned workload_run(unsigned iterations) {
    unsigned char buffer[256];
    Item items[64];
    int values[64];
    unsigned sum = 0;
    crc_init();
    for (unsigned it = 0; it < iterations; ++it) {
        random_state = 12345u + it;
        for (int i = 0; i < 256; ++i) buffer[i] = (unsigned char)(next_random() >> 24);
        sum += crc32(buffer, 256);

        for (int i = 0; i < 64; ++i) {
            unsigned r = next_random();
            items[i].x = (short)r;
            items[i].y = (short)(r >> 16);
            items[i].kind = (unsigned char)(r >> 8);
            items[i].weight = (signed char)(r >> 3);
        }
        long long accumulator = 0;
        for (int i = 0; i < 64; ++i) {
            accumulator += (long long)items[i].x * items[i].y;
            accumulator -= items[i].weight * (int)items[i].kind;
        }
        /* Folds the 64-bit accumulator to 32 bits by xoring its low and high halves. */
        sum ^= (unsigned)accumulator ^ (unsigned)((unsigned long long)accumulator >> 32);

        /* The cast to int comes before %, so the values range from -999 to 999. */
        for (int i = 0; i < 64; ++i) values[i] = (int)next_random() % 1000;
        insertion_sort(values, 64);
        sum += (unsigned)(values[0] + values[63] * 3);

        sum += fib(10 + (it & 3));
        for (int i = 0; i < 64; ++i) sum += classify(buffer[i]);
        /* A left rotate by 3 when unsigned is 32 bits wide. */
        sum = (sum << 3) | (sum >> 29);
    }
    return sum;
}
