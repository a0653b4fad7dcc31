/* Pictures of 18-bit words as 24-bit BMP files, for eyes and for golden files. */
#ifndef CART_PICTURE_BMP_H
#define CART_PICTURE_BMP_H

#include "cart_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the picture; answers 0 when the file could not be written. Channels widen as the
   presentation does it: c8 = c6 << 2 | c6 >> 4. */
int bmp_write(const char* path, const u32* picture, u32 width, u32 height);
/* Reads a picture that bmp_write wrote back into 18-bit words; answers 0 when the file is not
   such a picture of this size. */
int bmp_read(const char* path, u32* picture, u32 width, u32 height);

#ifdef __cplusplus
}
#endif

#endif
