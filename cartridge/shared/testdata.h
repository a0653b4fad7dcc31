/* Data the cartridge checks: the same generators make its files at build time (on the host) and
   the expected contents at run time (on the console). */
#ifndef CART_TESTDATA_H
#define CART_TESTDATA_H

#include "cart_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The files of the cartridge's file system. */
#define FILE_PLAIN_PATH "data/plain.bin"
#define FILE_PLAIN_SIZE 3000u
#define FILE_PACKED_PATH "data/packed.lz40"
#define FILE_PACKED_SIZE 6000u
#define FILE_README_PATH "readme.txt"
extern const char file_readme_text[];

/* Pseudo-random bytes, the same for the same seed. */
void make_random_bytes(u8* out, u32 length, u32 seed);
/* Text made of a few words: compresses well with LZ schemes. */
void make_text(u8* out, u32 length, u32 seed);
/* Runs of equal bytes mixed with short stretches of different ones: for run-length coding. */
void make_runs(u8* out, u32 length, u32 seed);

#define FILE_PLAIN_SEED 0x0F11E001u
#define FILE_PACKED_SEED 0x7E57DA7Au

#ifdef __cplusplus
}
#endif

#endif
