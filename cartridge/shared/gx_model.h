/* A host-side model of the DS geometry engine, written from the DS rules: what the geometry
   scenes' lists must leave in the registers and in the finished vertex and polygon lists. It
   has no command queue (commands act as they come) and no wide frame. */
#ifndef CART_GX_MODEL_H
#define CART_GX_MODEL_H

#include "cart_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GX_MODEL_VERTICES 6144u
#define GX_MODEL_POLYGONS 2048u

typedef struct GxModelVertex {
    s32 x, y, z, w;
    s16 s, t;
    u32 color;
    s32 x16, y16;
} GxModelVertex;

typedef struct GxModelPolygon {
    u32 first;
    u32 count;
    u32 back_facing;
    u32 quad_strip;
    u32 attr;
    u32 teximage;
    u32 palette;
    u32 orthographic;
} GxModelPolygon;

typedef struct GxModelList {
    GxModelVertex vertices[GX_MODEL_VERTICES];
    GxModelPolygon polygons[GX_MODEL_POLYGONS];
    u32 vertex_count;
    u32 polygon_count;
    u32 swap_parameter;
    u32 w_buffering;
} GxModelList;

typedef s32 GxMatrix[4][4];

typedef struct GxModel {
    GxMatrix projection, position, vector, texture;
    GxMatrix projection_saved, texture_saved;
    GxMatrix position_stack[32], vector_stack[32];
    u32 projection_level, position_level, mode, stack_error, box_result;
    s32 pos_result[4];
    s16 vec_result[3];
    s16 vx, vy, vz;
    s16 raw_s, raw_t, s, t;
    u32 color, attr, latched_attr, teximage, palette;
    u32 diffuse, ambient, specular, emission, table_on;
    s32 light_dir[4][3], light_half[4][3];
    u32 light_color[4];
    u8 table[128];
    s32 vp_next[4], vp[4]; /* x1, top row, width, height */
    u32 primitive, sent, flip, ortho_bits;
    u32 loose; /* vertices at the end of the list no polygon uses yet */
    u32 converted;
    u32 swap_pending, swap_parameter;
    u32 overflows;
    GxModelList* working;
    GxModelList* finished;
} GxModel;

/* The model allocates its two lists; gx_model_free gives them back. */
int gx_model_init(GxModel* model);
void gx_model_free(GxModel* model);
void gx_model_command(GxModel* model, u32 command, const u32* parameters);
void gx_model_write_status(GxModel* model, u32 value);
/* The swap at vertical blank, when one is pending. */
void gx_model_vblank(GxModel* model);
/* The read-backs of gx_lists.h's pseudo-commands; return the number of words. */
u32 gx_model_read(GxModel* model, u32 what, u32* out);

#ifdef __cplusplus
}
#endif

#endif
