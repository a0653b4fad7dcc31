/*
 * Runs a CPU workload. Each round derives a seed from its number and runs seven kernels: a sieve,
 * an insertion sort, a chain of table calls, a byte-code interpreter, a CRC-32, 64-bit arithmetic
 * and decimal text. Each kernel's result is folded into one hash_word chain. The kernels share
 * file-scope buffers and the operations table. The entry point builds the CRC table once, before
 * any crc_block. The result depends only on rounds and next_random.
 */
#include "cpu_work.h"

#include "check.h"
#include "random.h"

/* The cartridge compiles this file twice and names each copy's entry point. */
#ifndef CPU_WORK_ENTRY
#define CPU_WORK_ENTRY cpu_work
#endif

static u32 rotate_left(u32 x, u32 n) {
    n &= 31;
    /* Masking keeps shifts below 32, and n of 0 returns x unchanged. */
    return n ? (x << n) | (x >> (32 - n)) : x;
}

/* Integer loops over a byte array. */
static u8 sieve[2048];

/* limit must not exceed the 2048-byte sieve; the entry point passes 1024-2047. */
static CART_NOINLINE u32 count_primes(u32 limit) {
    for (u32 i = 0; i < limit; ++i) sieve[i] = 1;
    sieve[0] = sieve[1] = 0;
    for (u32 i = 2; i * i < limit; ++i) {
        if (!sieve[i]) continue;
        for (u32 j = i * i; j < limit; j += i) sieve[j] = 0;
    }
    u32 count = 0, sum = 0;
    for (u32 i = 0; i < limit; ++i) {
        if (sieve[i]) {
            count++;
            sum += i;
        }
    }
    /* The prime count goes in the high half and the low 16 bits of the primes' sum in the low
       half. */
    return (count << 16) + (sum & 0xFFFF);
}

/* Halfword loads and stores with data-dependent branches. */
static u16 keys[96];

static CART_NOINLINE u32 sort_keys(u32 seed) {
    u32 state = seed | 1;
    for (u32 i = 0; i < 96; ++i) keys[i] = (u16)next_random(&state);
    /* Sorts ascending, and the strict comparison keeps equal keys in order. */
    for (u32 i = 1; i < 96; ++i) {
        u16 key = keys[i];
        u32 j = i;
        while (j > 0 && keys[j - 1] > key) {
            keys[j] = keys[j - 1];
            j--;
        }
        keys[j] = key;
    }
    u32 hash = 0;
    /* Weights each key by its position, so the hash depends on the sorted order. */
    for (u32 i = 0; i < 96; ++i) hash = hash * 31u + keys[i] * (i + 1);
    return hash;
}

/* Calls through a table of functions. */
typedef u32 (*Operation)(u32, u32);

static CART_NOINLINE u32 op_add(u32 a, u32 b) { return a + b; }
static CART_NOINLINE u32 op_sub(u32 a, u32 b) { return a - b; }
static CART_NOINLINE u32 op_xor(u32 a, u32 b) { return a ^ rotate_left(b, 11); }
static CART_NOINLINE u32 op_rotate(u32 a, u32 b) { return rotate_left(a, b) + 1; }
static CART_NOINLINE u32 op_mul(u32 a, u32 b) { return a * (b | 1); }
static CART_NOINLINE u32 op_mul_high(u32 a, u32 b) { return (u32)(((u64)a * b) >> 32) ^ a; }
/* The OR with 1 keeps every divisor nonzero. */
static CART_NOINLINE u32 op_div(u32 a, u32 b) { return a / ((b >> 20) | 1) + b; }
static CART_NOINLINE u32 op_mod(u32 a, u32 b) { return a % ((b & 0xFFFF) | 1) + (a >> 3); }

static Operation const operations[8] = {op_add, op_sub,      op_xor, op_rotate,
                                        op_mul, op_mul_high, op_div, op_mod};

static CART_NOINLINE u32 call_chain(u32 seed) {
    u32 state = seed ^ 0x5BD1E995u;
    u32 acc = seed;
    for (u32 i = 0; i < 64; ++i) {
        u32 r = next_random(&state);
        /* The low three bits pick the operation, and the rest is the operand. */
        acc = operations[r & 7](acc, r >> 3);
    }
    return acc;
}

/* A byte-code machine: a dense switch becomes a jump table in both instruction sets. */
enum {
    VM_LOAD,
    VM_ADD,
    VM_SUB,
    VM_MUL,
    VM_XOR,
    VM_AND,
    VM_OR,
    VM_SHL,
    VM_SHR,
    VM_ROT,
    VM_NOT,
    VM_SWAP,
    VM_MIX,
    VM_CALL,
    VM_LOOP,
    VM_HALT
};

/* Each instruction is three bytes: operation, register, operand (a register or an immediate). */
static const u8 vm_program[] = {
    VM_LOAD, 7, 48,  /* r7 = 48, the loop count */
    VM_ADD,  0, 1,   /* loop: r0 += r1 */
    VM_MUL,  1, 2,   /* r1 *= r2 */
    VM_XOR,  2, 0,   /* r2 ^= r0 */
    VM_ROT,  3, 7,   /* r3 = rotate(r3, 7) */
    VM_ADD,  3, 0,   /* r3 += r0 */
    VM_SHR,  4, 3,   /* r4 >>= 3 */
    VM_OR,   4, 3,   /* r4 |= r3 */
    VM_MIX,  5, 4,   /* r5 = hash_word(r5, r4) */
    VM_SWAP, 0, 5,   /* r0 <-> r5 */
    VM_SUB,  6, 0,   /* r6 -= r0 */
    VM_AND,  6, 1,   /* r6 &= r1 */
    VM_NOT,  2, 0,   /* r2 = ~r2 */
    VM_SHL,  6, 1,   /* r6 <<= 1 */
    VM_CALL, 0, 1,   /* r0 = operations[r1 & 7](r0, r1) */
    VM_LOOP, 7, 1,   /* if (--r7) go to 1 */
    VM_HALT, 0, 0,
};

/* Loads the registers from the seed, then interprets three-byte instructions. pc counts
   instructions, not bytes. */
static CART_NOINLINE u32 run_machine(u32 seed) {
    u32 r[8];
    u32 state = seed | 0x100;
    for (u32 i = 0; i < 8; ++i) r[i] = next_random(&state);
    u32 pc = 0;
    for (;;) {
        const u8* in = &vm_program[pc * 3];
        /* The register field is masked to 0-7. The operand is either a register, also masked, or
           an immediate. */
        u32 a = in[1] & 7, b = in[2];
        pc++;
        switch (in[0]) {
            case VM_LOAD: r[a] = b; break;
            case VM_ADD: r[a] += r[b & 7]; break;
            case VM_SUB: r[a] -= r[b & 7]; break;
            case VM_MUL: r[a] *= r[b & 7] | 1; break;
            case VM_XOR: r[a] ^= r[b & 7]; break;
            case VM_AND: r[a] &= r[b & 7] | 0x80000001u; break;
            case VM_OR: r[a] |= r[b & 7] & 0x0F0F0F0Fu; break;
            case VM_SHL: r[a] <<= b & 31; break;
            case VM_SHR: r[a] >>= b & 31; break;
            case VM_ROT: r[a] = rotate_left(r[a], b); break;
            case VM_NOT: r[a] = ~r[a]; break;
            case VM_SWAP: {
                u32 t = r[a];
                r[a] = r[b & 7];
                r[b & 7] = t;
                break;
            }
            case VM_MIX: r[a] = hash_word(r[a], r[b & 7]); break;
            case VM_CALL: r[a] = operations[r[b & 7] & 7](r[a], r[b & 7]); break;
            case VM_LOOP:
                /* LOOP jumps to instruction b. Starting with r7 at 48, the body at instructions
                   1-14 runs 48 times before HALT. */
                if (--r[a] != 0) pc = b;
                break;
            case VM_HALT:
            /* HALT and any unknown opcode both end the run with a hash of the registers. */
            default: {
                u32 hash = 0;
                for (u32 i = 0; i < 8; ++i) hash = hash_word(hash, r[i]);
                return hash;
            }
        }
    }
}

/* Table look-ups: a CRC-32 over pseudo-random bytes. */
static u32 crc_table[256];
static u8 crc_data[512];

static CART_NOINLINE void build_crc_table(void) {
    for (u32 i = 0; i < 256; ++i) {
        u32 c = i;
        /* The reflected CRC-32 polynomial, one entry per byte value. */
        for (u32 bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        crc_table[i] = c;
    }
}

static CART_NOINLINE u32 crc_block(u32 seed) {
    u32 state = seed ^ 0xC0FFEE11u;
    /* Each random word fills four bytes, low byte first. */
    for (u32 i = 0; i < sizeof crc_data; i += 4) {
        u32 r = next_random(&state);
        crc_data[i] = (u8)r;
        crc_data[i + 1] = (u8)(r >> 8);
        crc_data[i + 2] = (u8)(r >> 16);
        crc_data[i + 3] = (u8)(r >> 24);
    }
    /* Starting from all ones and inverting at the end gives the standard CRC-32. */
    u32 crc = 0xFFFFFFFFu;
    for (u32 i = 0; i < sizeof crc_data; ++i) crc = crc_table[(crc ^ crc_data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

/* 64-bit multiplication, shifts and division (the last through the compiler's helpers). */
static CART_NOINLINE u32 wide_math(u32 seed) {
    u64 acc = (u64)seed * 0x9E3779B97F4A7C15ull;
    for (u32 i = 0; i < 32; ++i) {
        acc = acc * 6364136223846793005ull + 1442695040888963407ull;
        u32 high = (u32)(acc >> 32);
        /* The OR with 1 keeps the 64-bit divisor nonzero. */
        u64 quotient = acc / ((u64)high | 1);
        acc ^= quotient << (i & 15);
        acc += (u64)(u32)acc * (u64)high;
    }
    return (u32)acc ^ (u32)(acc >> 32);
}

/* Byte handling: numbers to decimal text, reversed and compared. */
static u8 text_now[16], text_before[16];

/* Writes digits lowest first, then reverses them in place. Zero gives "0", and 305 gives "305"
   with length 3. out needs 10 bytes for the largest u32. */
static CART_NOINLINE u32 to_decimal(u32 value, u8* out) {
    u32 length = 0;
    do {
        out[length++] = (u8)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (u32 i = 0; i < length / 2; ++i) {
        u8 t = out[i];
        out[i] = out[length - 1 - i];
        out[length - 1 - i] = t;
    }
    return length;
}

static CART_NOINLINE u32 decimal_text(u32 seed) {
    u32 state = seed | 2;
    u32 hash = 0, before_length = 0;
    for (u32 n = 0; n < 8; ++n) {
        /* Shifting by n * 3 makes later numbers shorter. */
        u32 length = to_decimal(next_random(&state) >> (n * 3), text_now);
        /* Without leading zeros, comparing length first and then digits gives numeric order. The
           first number is compared with an empty text of length 0. */
        s32 order = (s32)length - (s32)before_length;
        for (u32 i = 0; order == 0 && i < length; ++i) order = (s32)text_now[i] - (s32)text_before[i];
        for (u32 i = 0; i < length; ++i) {
            hash = hash * 33u + text_now[i];
            text_before[i] = text_now[i];
        }
        /* Adds 1, 2 or 3 for less, greater or equal. */
        hash += order < 0 ? 1u : order > 0 ? 2u : 3u;
        before_length = length;
    }
    return hash;
}

u32 CPU_WORK_ENTRY(u32 rounds) {
    u32 hash = 0x811C9DC5u;
    build_crc_table();
    for (u32 round = 0; round < rounds; ++round) {
        u32 seed = round * 0x9E3779B9u + 0x01234567u;
        /* Keeps the limit in 1024-2047, within the sieve. */
        hash = hash_word(hash, count_primes(1024 + (seed & 1023)));
        hash = hash_word(hash, sort_keys(seed));
        hash = hash_word(hash, run_machine(seed));
        hash = hash_word(hash, crc_block(seed));
        hash = hash_word(hash, call_chain(seed));
        hash = hash_word(hash, wide_math(seed));
        hash = hash_word(hash, decimal_text(seed));
    }
    return hash;
}
