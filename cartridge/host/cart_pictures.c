/* cart-pictures: writes the host model's pictures of a picture scene's held frame as BMP files,
   for review by eye and as golden files: cart-pictures SCENE FRAME PREFIX writes PREFIX-a.bmp
   and PREFIX-b.bmp (SCENE counts from 0 in the order of pictures.h). */
#include <stdio.h>
#include <stdlib.h>

#include "picture_bmp.h"
#include "picture_model.h"

static u16 banks[PICTURE_BANK_BYTES / 2];
static u16 palette[PICTURE_PALETTE_HALFWORDS];
static u16 oam[PICTURE_OAM_HALFWORDS];
static u32 picture[MODEL_WIDTH * MODEL_HEIGHT];

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: cart-pictures SCENE FRAME PREFIX\n");
        return 2;
    }
    u32 scene = (u32)strtoul(argv[1], NULL, 0), frame = (u32)strtoul(argv[2], NULL, 0);
    if (scene >= PICTURE_COUNT) {
        fprintf(stderr, "there are %u picture scenes\n", PICTURE_COUNT);
        return 2;
    }
    picture_fill(scene, banks, palette, oam);
    PictureRegisters registers;
    picture_registers(scene, frame, &registers);
    ModelMemory memory = {banks, palette, oam};
    for (u32 engine = 0; engine < 2; ++engine) {
        char path[1024];
        snprintf(path, sizeof path, "%s-%c.bmp", argv[3], engine ? 'b' : 'a');
        model_draw(&memory, &registers, engine, picture);
        if (!bmp_write(path, picture, MODEL_WIDTH, MODEL_HEIGHT)) {
            fprintf(stderr, "cannot write %s\n", path);
            return 1;
        }
    }
    return 0;
}
