/* The second processor's services: save memory (11) and the touch screen (6). */
#include <string.h>

#include "cart.h"
#include "testdata.h"

#define TEST_AREA 0x30000u /* the last sector; the results block lives in the first */
#define WRITE_AT (TEST_AREA + 0x10)
#define WRITE_LENGTH 600u
#define PROGRAM_AT (TEST_AREA + 0x100)
#define PROGRAM_LENGTH 256u

static u8 written[WRITE_LENGTH] __attribute__((aligned(32)));
static u8 programmed[PROGRAM_LENGTH] __attribute__((aligned(32)));
static u8 read_back[WRITE_LENGTH] __attribute__((aligned(32)));
static u8 status_byte[32] __attribute__((aligned(32)));

static int all_equal(const u8* bytes, u32 length, u8 value) {
    for (u32 i = 0; i < length; ++i) {
        if (bytes[i] != value) return 0;
    }
    return 1;
}

void scene_save(Check* check) {
    check_word(check, save_start(), SAVE_DONE);
    check_word(check, save_request(SAVE_REQUEST_CHIP_ID), SAVE_DONE);
    check_word(check, save_chip_id(), 0x1FC2);
    check_word(check, save_write_status(0), SAVE_DONE);
    status_byte[0] = 0xAA;
    check_word(check, save_read_status(status_byte), SAVE_DONE);
    check_word(check, status_byte[0], 0);

    /* Erase the test sector: it reads back as 0xFF whatever an earlier run left there. */
    check_word(check, save_erase(TEST_AREA, SAVE_SECTOR), SAVE_DONE);
    memset(read_back, 0, sizeof read_back);
    check_word(check, save_transfer(SAVE_REQUEST_READ, TEST_AREA, read_back, WRITE_LENGTH), SAVE_DONE);
    check_true(check, all_equal(read_back, WRITE_LENGTH, 0xFF));

    /* A write across page boundaries reads back and verifies; one changed byte does not. */
    make_random_bytes(written, WRITE_LENGTH, 0x5A7E0001u);
    check_word(check, save_transfer(SAVE_REQUEST_WRITE, WRITE_AT, written, WRITE_LENGTH), SAVE_DONE);
    memset(read_back, 0, sizeof read_back);
    check_word(check, save_transfer(SAVE_REQUEST_READ, WRITE_AT, read_back, WRITE_LENGTH), SAVE_DONE);
    check_true(check, memcmp(read_back, written, WRITE_LENGTH) == 0);
    check_word(check, save_transfer(SAVE_REQUEST_VERIFY, WRITE_AT, written, WRITE_LENGTH), SAVE_DONE);
    written[WRITE_LENGTH - 1] ^= 0x10;
    check_word(check, save_transfer(SAVE_REQUEST_VERIFY, WRITE_AT, written, WRITE_LENGTH),
               SAVE_DIFFERENT);
    written[WRITE_LENGTH - 1] ^= 0x10;

    /* Programming only clears bits: the stored bytes become old & new. */
    make_random_bytes(programmed, PROGRAM_LENGTH, 0x5A7E0002u);
    check_word(check, save_transfer(SAVE_REQUEST_PROGRAM, PROGRAM_AT, programmed, PROGRAM_LENGTH),
               SAVE_DONE);
    check_word(check, save_transfer(SAVE_REQUEST_READ, PROGRAM_AT, read_back, PROGRAM_LENGTH),
               SAVE_DONE);
    u32 mismatches = 0;
    for (u32 i = 0; i < PROGRAM_LENGTH; ++i) {
        u8 old = written[PROGRAM_AT - WRITE_AT + i];
        if (read_back[i] != (u8)(old & programmed[i])) mismatches++;
    }
    check_word(check, mismatches, 0);
    check_fold_bytes(check, read_back, PROGRAM_LENGTH);

    /* An erase not aligned to a sector erases nothing; requests the chip refuses say so. */
    check_word(check, save_erase(TEST_AREA + 0x8000, SAVE_SECTOR), SAVE_UNALIGNED);
    check_word(check, save_request(SAVE_REQUEST_5), SAVE_REFUSED);
    check_word(check, save_request(SAVE_REQUEST_4), SAVE_REFUSED);
    check_word(check, save_transfer(SAVE_REQUEST_READ, WRITE_AT, read_back, 16), SAVE_DONE);
    check_true(check, memcmp(read_back, written, 16) == 0);
}

/* A service-6 request of one halfword (slot 0: command << 8 | argument) and its answer. */
static u32 touch_request(u32 command, u32 argument, u32* answer) {
    u32 data = (1u << 25) | (1u << 24) | (command & 0xFF) << 8 | (argument & 0xFF);
    if (!ipc_send(6, 0, data)) return 0;
    return ipc_receive(6, answer, IPC_TIMEOUT_FRAMES);
}

static u32 touch_answer(u32 command, u32 result) {
    return (0x03000000u | 0x8000u | (command & 0x7F) << 8 | result) << 6 | 6u;
}

void scene_touch(Check* check) {
    u32 answer = 0;
    check_true(check, touch_request(0, 0, &answer));
    check_word(check, answer, 0xC0200006u);
    /* The stylus is up (0x06000000) or down at a point on the screen. */
    u32 raw = SYSTEM_TOUCH_LOW | (u32)SYSTEM_TOUCH_HIGH << 16;
    int up = raw == 0x06000000u;
    int down = (raw >> 24) == 1 && (raw & 0xFFF) < 256 * 16 && ((raw >> 12) & 0xFFF) < 192 * 16;
    check_true(check, up || down);

    check_true(check, touch_request(2, 0, &answer));
    check_word(check, answer, touch_answer(2, 3));
    check_true(check, touch_request(3, 1, &answer));
    check_word(check, answer, touch_answer(3, 0));
    check_true(check, touch_request(3, 0, &answer));
    check_word(check, answer, touch_answer(3, 2));

    /* The extended keys the second processor keeps: bit 13 is always set. */
    check_word(check, REG16(0x027FFFA8) & 0x2000, 0x2000);
}
