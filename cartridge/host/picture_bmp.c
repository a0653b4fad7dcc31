/*
 * Converts between pictures of 18-bit words and 24-bit uncompressed BMP files with a 54-byte
 * header. bmp_write widens each 6-bit channel to 8 bits and writes rows bottom-up, padded to four
 * bytes. bmp_read checks the header fields it relies on and shifts each byte back down to 6 bits,
 * so a file written by bmp_write reads back to the same words.
 */
#include "picture_bmp.h"

#include <stdio.h>
#include <string.h>

/* Stores little-endian, as every BMP header field is. */
static void put32(u8* at, u32 value) {
    for (int i = 0; i < 4; ++i) at[i] = (u8)(value >> (8 * i));
}

static u32 get32(const u8* at) {
    return at[0] | at[1] << 8 | at[2] << 16 | (u32)at[3] << 24;
}

int bmp_write(const char* path, const u32* picture, u32 width, u32 height) {
    FILE* file = fopen(path, "wb");
    if (!file) return 0;
    /* Each BMP row is padded to a multiple of four bytes: width 5 gives 15 bytes, rounded to 16. */
    u32 row = (width * 3 + 3) & ~3u;
    u8 header[54] = {'B', 'M'};
    /* File size at offset 2 and pixel data offset (54) at 10; 40 at 14 is the info header size,
       followed by width, height, one plane and 24 bits per pixel. */
    put32(header + 2, 54 + row * height);
    put32(header + 10, 54);
    put32(header + 14, 40);
    put32(header + 18, width);
    put32(header + 22, height);
    header[26] = 1;
    header[28] = 24;
    put32(header + 34, row * height);
    int ok = fwrite(header, 1, sizeof header, file) == sizeof header;
    u8 line[4 * 1024 + 4];
    /* A positive height means bottom-up rows, so the last picture row is written first; a failed
       write stops the loop. */
    for (u32 y = height; ok && y-- > 0;) {
        memset(line, 0, row);
        for (u32 x = 0; x < width; ++x) {
            u32 p = picture[y * width + x];
            for (u32 c = 0; c < 3; ++c) {
                u32 c6 = (p >> (6 * c)) & 63;
                /* Channel c = 0 (red, bits 0-5) lands at byte 3x + 2, giving the file's
                   blue-green-red order; 63 widens to 252 | 3 = 255. */
                line[3 * x + 2 - c] = (u8)(c6 << 2 | c6 >> 4);
            }
        }
        ok = fwrite(line, 1, row, file) == row;
    }
    return fclose(file) == 0 && ok;
}

int bmp_read(const char* path, u32* picture, u32 width, u32 height) {
    FILE* file = fopen(path, "rb");
    if (!file) return 0;
    u8 header[54];
    u32 row = (width * 3 + 3) & ~3u;
    /* Only the signature, data offset, size and depth are checked; other header fields are not
       compared. */
    int ok = fread(header, 1, sizeof header, file) == sizeof header && header[0] == 'B' &&
             header[1] == 'M' && get32(header + 10) == 54 && get32(header + 18) == width &&
             get32(header + 22) == height && header[28] == 24;
    u8 line[4 * 1024 + 4];
    for (u32 y = height; ok && y-- > 0;) {
        ok = fread(line, 1, row, file) == row;
        for (u32 x = 0; ok && x < width; ++x) {
            u32 p = 0;
            /* Dropping the two low bits undoes bmp_write's widening exactly, since those bits only
               copy the top of the 6-bit value. */
            for (u32 c = 0; c < 3; ++c) p |= (u32)(line[3 * x + 2 - c] >> 2) << (6 * c);
            picture[y * width + x] = p;
        }
    }
    fclose(file);
    return ok;
}
