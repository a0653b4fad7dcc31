/* The geometry scenes' expected read-backs, worked out by running their lists through the
   host's model. */
#ifndef CART_GX_EXPECT_H
#define CART_GX_EXPECT_H

#include <stdio.h>

#include "gx_lists.h"
#include "gx_model.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Runs the list on a model that gx_model_init has prepared; the words the cartridge must read
   go to `words` (up to `capacity`), and their number is returned. */
u32 gx_run_on_model(const GxList* list, GxModel* model, u32* words, u32 capacity);

/* Writes GX_EXPECT_MATRICES, GX_EXPECT_TESTS, GX_EXPECT_VERTICES and GX_EXPECT_LIGHTS;
   0 when the model could not be set up. */
int gx_write_expected(FILE* out);

#ifdef __cplusplus
}
#endif

#endif
