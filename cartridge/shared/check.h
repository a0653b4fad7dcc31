/* A scene's cases: every observed value goes into the scene's checksum, and the first case whose
   value differs from the expected one is remembered as the scene's detail. */
#ifndef CART_CHECK_H
#define CART_CHECK_H

#include "cart_types.h"

#define CHECK_HASH_START 0x811C9DC5u

typedef struct Check {
    u32 hash;
    u32 cases;
    u32 first_failure; /* 1-based case number, 0 while every case passed */
} Check;

static inline u32 hash_word(u32 hash, u32 word) {
    hash = (hash ^ word) * 0x01000193u;
    return hash ^ (hash >> 15);
}

static inline void check_begin(Check* check) {
    check->hash = CHECK_HASH_START;
    check->cases = 0;
    check->first_failure = 0;
}

static inline void check_word(Check* check, u32 got, u32 want) {
    check->cases++;
    check->hash = hash_word(check->hash, got);
    if (got != want && check->first_failure == 0) check->first_failure = check->cases;
}

static inline void check_true(Check* check, int condition) { check_word(check, condition ? 1 : 0, 1); }

/* The checksum of a byte range, used where a whole buffer is the result. */
static inline u32 hash_bytes(u32 hash, const u8* bytes, u32 length) {
    for (u32 i = 0; i < length; ++i) hash = hash_word(hash, bytes[i]);
    return hash;
}

/* Adds a value to the checksum without making it a case of its own. */
static inline void check_fold_word(Check* check, u32 word) { check->hash = hash_word(check->hash, word); }

/* Adds a result buffer to the checksum without making it a case of its own. */
static inline void check_fold_bytes(Check* check, const u8* bytes, u32 length) {
    check->hash = hash_bytes(check->hash, bytes, length);
}

#endif
