/* The input scenes' layout in main memory and the input log in save memory, shared by the
   cartridge and the host's tests. */
#ifndef CART_INPUT_LOG_H
#define CART_INPUT_LOG_H

#include "cart_types.h"

/* The input log: "OVIN", the record count, then the records. */
#define INPUT_LOG_MAGIC 0x4E49564Fu /* "OVIN" */
#define INPUT_LOG_SAVE_OFFSET 0x10000u
#define INPUT_LOG_RAM 0x02100000u
#define INPUT_LOG_CAPACITY ((0x40000u - INPUT_LOG_SAVE_OFFSET - 8u) / 24u)
#define INPUT_TOUCH_NONE 255u

typedef struct InputRecord {
    u32 frame;      /* the VBlank count */
    u16 buttons;    /* 1 bits pressed: KEYINPUT's ten, X in bit 10, Y in bit 11 */
    u8 touch_x;     /* INPUT_TOUCH_NONE when the stylus is up */
    u8 touch_y;
    u16 move_state; /* the field object's move state */
    u16 speed;      /* the order word the field object took this frame, 0 for none */
    s32 target_x;   /* the field object's target, relative to the reference point */
    s32 target_z;
    u32 opening;    /* the opening object's state */
} InputRecord;

typedef struct InputLog {
    u32 magic;
    u32 count;
    InputRecord records[INPUT_LOG_CAPACITY];
} InputLog;

/* The game's words that analog walking reads (WALK lays them out; cart.ld keeps them free). */
#define WALK_HEADER_CODE 0x027FFE0Cu
#define WALK_HEADER_VERSION 0x027FFE1Eu
#define WALK_OBJECT_POINTER 0x020792FCu
#define WALK_MODE_FLAGS 0x0207BD10u
#define WALK_MODE 0x0207DDF0u
#define WALK_BUSY 0x0207DE44u
#define WALK_REFERENCE_TABLE 0x021ED664u
#define WALK_OBJECT_KIND 0x021DCFACu
/* Where the cartridge puts the field object, its reference area and the opening object. */
#define WALK_OBJECT 0x021E0000u
#define WALK_REFERENCE 0x021E2000u
#define WALK_MODE_USED 2u
#define WALK_ANGLE 0x4000u
#define WALK_REFERENCE_X 0x00012000
#define WALK_REFERENCE_Z (-0x00034000)
#define OPENING_OBJECT 0x021E4000u
#define OPENING_POINTEE 0x021E5000u

/* Offsets in the objects. */
#define WALK_ANGLE_AT 644u
#define WALK_MOVE_STATE_AT 1228u
#define WALK_TARGET_X_AT 1232u
#define WALK_TARGET_Z_AT 1240u
#define WALK_ORDER_AT 4804u
#define WALK_REFERENCE_X_AT 92u
#define WALK_REFERENCE_Z_AT 100u
#define OPENING_COUNTER_AT 0x26Cu
#define OPENING_STATE_AT 0x2A0u
#define OPENING_PLAYING 503u
#define OPENING_SKIPPED 506u

#endif
