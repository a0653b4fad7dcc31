/* Fixed-width names shared by the cartridge and its host-side builds. */
#ifndef CART_TYPES_H
#define CART_TYPES_H

#include <stddef.h>
#include <stdint.h>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef int64_t s64;

/* Keeps a function a real call: the workloads are about calls as much as about their bodies. */
#if defined(__clang__)
#define CART_NOINLINE __attribute__((noinline))
#else
#define CART_NOINLINE __attribute__((noinline, noclone))
#endif

#endif
