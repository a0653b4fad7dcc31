/* The polygon renderer's scenes: the tag each writes beside the results block for the one frame
   whose picture is its own, and the textures they draw with (built for the host as well). */
#ifndef CART_RENDER_TAGS_H
#define CART_RENDER_TAGS_H

#include "cart_types.h"

enum {
    RENDER_TAG_FILL = 0x5246494C,     /* "RFIL" */
    RENDER_TAG_DEPTH = 0x52444550,    /* "RDEP" */
    RENDER_TAG_TEXTURE = 0x52544558,  /* "RTEX" */
    RENDER_TAG_BLEND = 0x52424C4E,    /* "RBLN" */
    RENDER_TAG_SHADOW = 0x52534844,   /* "RSHD" */
    RENDER_TAG_POST = 0x52505354,     /* "RPST" */
    RENDER_TAG_LAYERS = 0x524C4159,   /* "RLAY" */
    /* The scenes for the graphics hardware's renderer. */
    RENDER_TAG_MERGE = 0x474D5247,   /* "GMRG" */
    RENDER_TAG_ATLAS = 0x4741544C,   /* "GATL" */
    RENDER_TAG_CAPTURE = 0x47434150, /* "GCAP" */
    RENDER_TAG_WIDE = 0x47574944,    /* "GWID" */
};

#endif
