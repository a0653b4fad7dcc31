/* How many scenes the cartridge runs: its table holds them, and the host draws the results
   screen with a square for each. */
#ifndef CART_SCENE_COUNT_H
#define CART_SCENE_COUNT_H

#define CART_SCENE_COUNT 53u

#endif
