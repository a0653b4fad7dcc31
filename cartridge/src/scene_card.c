/* The cartridge bus: the chip identity, files read through the file system (one stored plain,
   one as LZ40), and overlays loaded, decompressed and swapped at a shared address. */
#include <string.h>

#include "cart.h"
#include "compress.h"
#include "ovwork.h"
#include "testdata.h"

static u8 file_data[8192] __attribute__((aligned(32)));
static u8 expected[FILE_PACKED_SIZE] __attribute__((aligned(32)));
static u8 decoded[FILE_PACKED_SIZE] __attribute__((aligned(32)));

/* Reads a named file; answers its length, or 0xFFFFFFFF. */
static u32 read_named(Check* check, const char* path) {
    int id = fs_find(path);
    u32 length = 0;
    int read = id >= 0 && fs_read_file((u32)id, file_data, sizeof file_data, &length) == FS_OK;
    check_true(check, read);
    check_fold_word(check, (u32)id);
    return read ? length : 0xFFFFFFFFu;
}

void scene_files(Check* check) {
    u32 id = 0;
    check_true(check, card_read_chip_id(&id));
    check_word(check, id, 0x00001FC2u);
    check_word(check, fs_start(), FS_OK);

    u32 card_interrupts = irq_counts.card, blocks = card_blocks_read;
    u32 length = read_named(check, FILE_PLAIN_PATH);
    check_word(check, length, FILE_PLAIN_SIZE);
    make_random_bytes(expected, FILE_PLAIN_SIZE, FILE_PLAIN_SEED);
    check_true(check, memcmp(file_data, expected, FILE_PLAIN_SIZE) == 0);

    length = read_named(check, FILE_PACKED_PATH);
    check_true(check, length < FILE_PACKED_SIZE);
    u32 size = 0;
    check_word(check, lz40_decode(file_data, length, decoded, sizeof decoded, &size), LZ40_OK);
    check_word(check, size, FILE_PACKED_SIZE);
    make_text(expected, FILE_PACKED_SIZE, FILE_PACKED_SEED);
    check_true(check, memcmp(decoded, expected, FILE_PACKED_SIZE) == 0);

    length = read_named(check, FILE_README_PATH);
    check_word(check, length, (u32)strlen(file_readme_text));
    check_true(check, memcmp(file_data, file_readme_text, strlen(file_readme_text)) == 0);

    /* Every block read raised the transfer-complete interrupt once. */
    check_true(check, card_blocks_read - blocks >= 3);
    check_word(check, irq_counts.card - card_interrupts, card_blocks_read - blocks);

    check_word(check, (u32)fs_find("data/missing.bin"), 0xFFFFFFFFu);
    check_word(check, (u32)fs_find("missing/plain.bin"), 0xFFFFFFFFu);
    check_word(check, (u32)fs_find("data"), 0xFFFFFFFFu);
}

void scene_overlays(Check* check) {
    /* The table: three overlays, the first two sharing their address. */
    u32 address[3], size[3], bss[3];
    check_true(check, fs_overlay_count() >= 3);
    for (u32 n = 0; n < 3; ++n) check_word(check, fs_overlay_row(n, &address[n], &size[n], &bss[n]), FS_OK);
    check_word(check, address[0], address[1]);
    check_true(check, address[2] >= address[0] + size[0] + bss[0]);
    check_true(check, address[2] >= address[1] + size[1] + bss[1]);

    /* Without a cartridge (a run from extracted code) nothing sensible was read: calling into
       what was loaded would run whatever bytes are there. */
    if (check->first_failure != 0) return;

    u32 inits = overlay_inits, calls = overlay_calls;
    /* Overlay 0 (stored BLZ), then overlay 2 (stored plain) at its own address. */
    check_word(check, (u32)overlay_load(0), FS_OK);
    if (check->first_failure != 0) return;
    check_word(check, ov0_state(), OV_READY(0));
    check_word(check, ov0_compute(OVWORK_SEED), EXPECT_OV0);
    check_word(check, ov0_state(), OV_READY(0) + 0x10000u);
    check_word(check, (u32)overlay_load(2), FS_OK);
    check_word(check, ov2_state(), OV_READY(2));
    check_word(check, ov2_compute(OVWORK_SEED), EXPECT_OV2);

    /* Overlay 1 (stored LZ40) over overlay 0: its BSS is zero where overlay 0's data was. */
    check_word(check, (u32)overlay_load(1), FS_OK);
    check_word(check, ov1_state(), OV_READY(1));
    check_word(check, ov1_compute(OVWORK_SEED), EXPECT_OV1);
    check_word(check, ov1_state(), OV_READY(1) + 0x10000u);

    /* Overlay 0 again: initialised afresh; overlay 2 was left alone. */
    check_word(check, (u32)overlay_load(0), FS_OK);
    check_word(check, ov0_state(), OV_READY(0));
    check_word(check, ov0_compute(OVWORK_SEED), EXPECT_OV0);
    check_word(check, ov2_compute(OVWORK_SEED), EXPECT_OV2);
    check_word(check, ov2_state(), OV_READY(2) + 0x10000u);

    check_word(check, overlay_inits - inits, 4);
    check_word(check, overlay_calls - calls, 2 * 1 + 1 * 2 + 2 * 3); /* 0 twice, 1 once, 2 twice */
}
