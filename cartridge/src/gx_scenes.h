/* The geometry engine's scenes (scene_geometry.c, scene_geometry_queue.c). */
#ifndef CART_GX_SCENES_H
#define CART_GX_SCENES_H

#include "check.h"

/* The tag of the list whose SWAP_BUFFERS was sent last (gx_lists.h), at a fixed address beside
   the results block. */
extern volatile u32 cart_gx_tag;

void scene_gx_queue(Check* check);
void scene_gx_matrices(Check* check);
void scene_gx_tests(Check* check);
void scene_gx_vertices(Check* check);
void scene_gx_lights(Check* check);

/* The polygon renderer's scenes (scene_render.c). */
void scene_render_fill(Check* check);
void scene_render_depth(Check* check);
void scene_render_textures(Check* check);
void scene_render_blending(Check* check);
void scene_render_shadows(Check* check);
void scene_render_post(Check* check);
void scene_render_layers(Check* check);

/* The scenes for the graphics hardware's renderer (scene_render.c). */
void scene_gpu_merging(Check* check);
void scene_gpu_atlas(Check* check);
void scene_gpu_captures(Check* check);
void scene_gpu_wide(Check* check);

#endif
