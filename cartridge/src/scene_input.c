/* The input scenes. Each lays out what it needs in a frame or two; from then on, to the run's
   end, the VBlank interrupt handler logs the frame's input (KEYS), plays the field object that
   takes analog walking's orders (WALK) and ticks the opening object's counter (SKIP), so that a
   host holding keys at any later frame finds them in the input log. */
#include "cart.h"
#include "input_log.h"

#define WORD(address) REG32(address)
#define KEYS_L (1u << 9)

static volatile u32 input_parts; /* which of the three scenes have laid out their part */
#define PART_KEYS 1u
#define PART_WALK 2u
#define PART_SKIP 4u

static InputLog* const input_log = (InputLog*)INPUT_LOG_RAM;
static u32 log_stored; /* records already in save memory */
static u32 log_head[8] __attribute__((aligned(32)));

static u32 buttons_now(void) {
    u32 keys = ~REG16(0x04000130) & 0x3FFu;
    u32 extended = ~REG16(0x027FFFA8) & 0x0C00u;
    return keys | extended;
}

static void touch_now(InputRecord* record) {
    u32 raw = SYSTEM_TOUCH_LOW | (u32)SYSTEM_TOUCH_HIGH << 16;
    if ((raw >> 24) == 1) {
        record->touch_x = (u8)((raw & 0xFFFu) >> 4);
        record->touch_y = (u8)(((raw >> 12) & 0xFFFu) >> 4);
    } else {
        record->touch_x = INPUT_TOUCH_NONE;
        record->touch_y = INPUT_TOUCH_NONE;
    }
}

/* Takes the order written since the last frame, as the game's field object does, unless L is
   held; answers the order word taken. */
static u32 play_field_object(u32 buttons) {
    u32 order = WORD(WALK_OBJECT + WALK_ORDER_AT);
    if (order == 0 || (buttons & KEYS_L)) return 0;
    WORD(WALK_OBJECT + WALK_ORDER_AT) = 0;
    return order;
}

static void input_vblank(void) {
    u32 parts = input_parts;
    u32 buttons = buttons_now();
    u32 taken = (parts & PART_WALK) ? play_field_object(buttons) : 0;
    if (parts & PART_SKIP) WORD(OPENING_OBJECT + OPENING_COUNTER_AT) += 1;
    if (!(parts & PART_KEYS) || input_log->count >= INPUT_LOG_CAPACITY) return;

    InputRecord* record = &input_log->records[input_log->count];
    record->frame = frames_now();
    record->buttons = (u16)buttons;
    touch_now(record);
    record->move_state = (u16)WORD(WALK_OBJECT + WALK_MOVE_STATE_AT);
    record->speed = (u16)taken;
    record->target_x = (s32)WORD(WALK_OBJECT + WALK_TARGET_X_AT) -
                       (s32)WORD(WALK_REFERENCE + WALK_REFERENCE_X_AT);
    record->target_z = (s32)WORD(WALK_OBJECT + WALK_TARGET_Z_AT) -
                       (s32)WORD(WALK_REFERENCE + WALK_REFERENCE_Z_AT);
    record->opening = (parts & PART_SKIP) ? WORD(OPENING_OBJECT + OPENING_STATE_AT) : 0;
    input_log->count++;
    /* The stylus for the next frame's record: service 6 samples it now. */
    ipc_send(6, 0, (1u << 25) | (1u << 24));
}

static void start_logging(void) { input_vblank_duty = input_vblank; }

static void clear_words(u32 address, u32 bytes) {
    for (u32 i = 0; i < bytes; i += 4) WORD(address + i) = 0;
}

void input_log_store(void) {
    if (!(input_parts & PART_KEYS) || !save_ready()) return;
    u32 count = input_log->count;
    if (count > log_stored) {
        u32 from = log_stored;
        save_transfer(SAVE_REQUEST_WRITE, INPUT_LOG_SAVE_OFFSET + 8 + 24 * from,
                      &input_log->records[from], 24 * (count - from));
        log_stored = count;
    }
    /* From main memory: the second processor cannot see the data TCM the stack is in. */
    log_head[0] = INPUT_LOG_MAGIC;
    log_head[1] = count;
    save_transfer(SAVE_REQUEST_WRITE, INPUT_LOG_SAVE_OFFSET, log_head, 8);
}

/* Waits for `frames` VBlanks. */
static void wait_frames(u32 frames) {
    for (u32 i = 0; i < frames; ++i) swi_vblank_intr_wait();
}

void scene_keys(Check* check) {
    input_log->magic = INPUT_LOG_MAGIC;
    input_log->count = 0;
    log_stored = 0;
    input_parts |= PART_KEYS;
    start_logging();
    wait_frames(2);
    /* Without input every record shows nothing pressed and the stylus up. */
    u32 count = input_log->count;
    check_true(check, count >= 2);
    u32 idle = 0;
    for (u32 i = 0; i < count && i < 4; ++i) {
        const InputRecord* record = &input_log->records[i];
        idle += record->buttons == 0 && record->touch_x == INPUT_TOUCH_NONE &&
                record->touch_y == INPUT_TOUCH_NONE;
    }
    check_word(check, idle, count < 4 ? count : 4);
    check_word(check, input_log->magic, INPUT_LOG_MAGIC);
}

void scene_walk(Check* check) {
    clear_words(WALK_OBJECT, WALK_ORDER_AT + 4);
    clear_words(WALK_REFERENCE, WALK_REFERENCE_Z_AT + 4);
    WORD(WALK_OBJECT) = WALK_OBJECT_KIND;
    WORD(WALK_OBJECT + WALK_ANGLE_AT) = WALK_ANGLE;
    WORD(WALK_REFERENCE + WALK_REFERENCE_X_AT) = (u32)WALK_REFERENCE_X;
    WORD(WALK_REFERENCE + WALK_REFERENCE_Z_AT) = (u32)WALK_REFERENCE_Z;
    WORD(WALK_OBJECT_POINTER) = WALK_OBJECT;
    WORD(WALK_MODE_FLAGS) = 0;
    WORD(WALK_MODE) = WALK_MODE_USED;
    WORD(WALK_BUSY) = 0;
    for (u32 m = 0; m < 8; ++m) WORD(WALK_REFERENCE_TABLE + 4 * m) = 0;
    WORD(WALK_REFERENCE_TABLE + 4 * WALK_MODE_USED) = WALK_REFERENCE;
    /* The game's header copy: the release analog walking knows. */
    REG32(WALK_HEADER_CODE) = 0x50375651u; /* "QV7P" */
    REG8(WALK_HEADER_VERSION) = 0;
    input_parts |= PART_WALK;
    start_logging();
    wait_frames(2);
    /* Without a stick nothing gives an order, so the object stands. */
    check_word(check, WORD(WALK_OBJECT + WALK_ORDER_AT), 0);
    check_word(check, WORD(WALK_OBJECT + WALK_MOVE_STATE_AT), 0);
    check_word(check, WORD(WALK_OBJECT + WALK_TARGET_X_AT), 0);
    check_word(check, WORD(WALK_OBJECT + WALK_TARGET_Z_AT), 0);
    check_word(check, WORD(WALK_OBJECT), WALK_OBJECT_KIND);
    check_word(check, WORD(WALK_OBJECT_POINTER), WALK_OBJECT);
    check_word(check, REG32(WALK_HEADER_CODE), 0x50375651u);
}

void scene_skip(Check* check) {
    clear_words(OPENING_OBJECT, OPENING_STATE_AT + 4);
    WORD(OPENING_OBJECT) = OPENING_POINTEE;
    WORD(OPENING_POINTEE) = 0;
    WORD(OPENING_POINTEE + 4) = OPENING_OBJECT;
    WORD(OPENING_OBJECT + OPENING_STATE_AT) = OPENING_PLAYING;
    input_parts |= PART_SKIP;
    start_logging();
    u32 before = WORD(OPENING_OBJECT + OPENING_COUNTER_AT);
    wait_frames(2);
    /* Without Start the opening plays on, its counter ticking once a frame. */
    check_word(check, WORD(OPENING_OBJECT + OPENING_COUNTER_AT) - before, 2);
    check_word(check, WORD(OPENING_OBJECT + OPENING_STATE_AT), OPENING_PLAYING);
    check_word(check, WORD(OPENING_OBJECT), OPENING_POINTEE);
}
