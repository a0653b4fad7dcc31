/* Probe pixels of the polygon renderer's scenes, worked out from the DS rendering rules for
   points well inside a polygon (or on the clear plane), where no edge rule applies. */
#ifndef CART_RENDER_EXPECT_H
#define CART_RENDER_EXPECT_H

#include "cart_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RenderProbe {
    u32 x, y;
    u32 pixel; /* 18-bit colour with the 6-bit alpha in bits 18-23 */
    const char* what;
} RenderProbe;

/* The probes of the scene with the tag (render_tags.h); returns how many were written. */
u32 render_expect_probes(u32 tag, RenderProbe* out, u32 max);

#ifdef __cplusplus
}
#endif

#endif
