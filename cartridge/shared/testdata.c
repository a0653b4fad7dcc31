/*
 * Builds deterministic test contents from a seed: each generator keeps its own state word, forced
 * odd by OR-ing in 1, and steps it through next_random, so equal seeds give equal bytes.
 */
#include "testdata.h"

#include "random.h"

const char file_readme_text[] =
    "Orvane test cartridge.\n"
    "This file is read through the cartridge bus and compared byte for byte.\n";

void make_random_bytes(u8* out, u32 length, u32 seed) {
    u32 state = seed | 1;
    for (u32 i = 0; i < length; ++i) out[i] = (u8)(next_random(&state) >> 11);
}

void make_text(u8* out, u32 length, u32 seed) {
    static const char* const words[] = {"the ", "quick ", "cartridge ", "reads ", "its ", "own ",
                                        "files ", "and ", "overlays ", "through ", "a ", "bus.\n"};
    u32 state = seed | 1;
    u32 i = 0;
    while (i < length) {
        const char* word = words[next_random(&state) % 12];
        while (*word && i < length) out[i++] = (u8)*word++;
    }
}

void make_runs(u8* out, u32 length, u32 seed) {
    u32 state = seed | 1;
    u32 i = 0;
    while (i < length) {
        u32 r = next_random(&state);
        /* One draw in four (low two bits zero) makes a run of 1-4 bytes counting up from value;
           the rest make 3-142 equal bytes. */
        u32 run = (r & 3) == 0 ? 1 + ((r >> 2) & 3) : 3 + ((r >> 4) % 140);
        u8 value = (u8)(r >> 24);
        for (u32 k = 0; k < run && i < length; ++k) out[i++] = (u8)(value + ((r & 3) == 0 ? k : 0));
    }
}
