/* The cartridge bus (command 0xB7 reads of 512-byte blocks, by DMA or through the data port),
   the file system read through it, and the overlay loader. */
#include <string.h>

#include "cart.h"
#include "compress.h"

#define CARD_DMA 3
/* Bounds every wait on the bus: after this many reads without the awaited state the call reports 0
   instead of hanging. */
#define CARD_POLLS 200000u
#define ROMCTRL_READ (ROMCTRL_START | ROMCTRL_RESET_RELEASED | ROMCTRL_TIMING)

u32 card_blocks_read;

void card_start(void) {
    REG_AUXSPICNT = AUXSPICNT_ENABLE | AUXSPICNT_IRQ;
    REG_IE |= IRQ_CARD;
}

/* Answers 1 once ROMCTRL's START bit reads clear and 0 after CARD_POLLS reads; each transfer
   starts with it, so no command is written while another transfer is still running. */
static int wait_idle(void) {
    for (u32 polls = 0; polls < CARD_POLLS; ++polls) {
        if (!(REG_ROMCTRL & ROMCTRL_START)) return 1;
    }
    return 0;
}

/* The address goes out big-endian in command bytes 1-4, so 0x00012345 is sent as 00 01 23 45. */
static void send_command(u8 command, u32 address) {
    REG_CARD_COMMAND(0) = command;
    REG_CARD_COMMAND(1) = (u8)(address >> 24);
    REG_CARD_COMMAND(2) = (u8)(address >> 16);
    REG_CARD_COMMAND(3) = (u8)(address >> 8);
    REG_CARD_COMMAND(4) = (u8)address;
    REG_CARD_COMMAND(5) = 0;
    REG_CARD_COMMAND(6) = 0;
    REG_CARD_COMMAND(7) = 0;
}

/* A 4-byte transfer: *id is written only once data came, and a timeout at any of the three waits
   answers 0. */
int card_read_chip_id(u32* id) {
    if (!wait_idle()) return 0;
    send_command(CARD_COMMAND_CHIP_ID, 0);
    REG_ROMCTRL = ROMCTRL_READ | ROMCTRL_BLOCK_4;
    for (u32 polls = 0; polls < CARD_POLLS; ++polls) {
        if (REG_ROMCTRL & ROMCTRL_DATA_READY) {
            *id = REG_CARD_DATA;
            return wait_idle();
        }
    }
    return 0;
}

/* One block by DMA in the card start mode: a one-word repeating transfer for each word the
   cartridge makes ready, as the DS SDK does it. */
static int read_block_by_dma(u32 address, u32* out) {
    if (!wait_idle()) return 0;
    /* So that the CPU afterwards reads what the DMA wrote to memory, not stale cached bytes. */
    cache_invalidate_data(out, CARD_BLOCK);
    REG_DMA_CONTROL(CARD_DMA) = 0;
    REG_DMA_SOURCE(CARD_DMA) = CARD_DATA_PORT;
    REG_DMA_DESTINATION(CARD_DMA) = (u32)out;
    REG_DMA_CONTROL(CARD_DMA) = DMA_ENABLE | DMA_START_CARD | DMA_32BIT | DMA_REPEAT |
                                DMA_SOURCE_FIXED | DMA_DESTINATION_INCREMENT | 1;
    send_command(CARD_COMMAND_READ, address);
    REG_ROMCTRL = ROMCTRL_READ | ROMCTRL_BLOCK_512;
    int done = wait_idle();
    /* Switched off whether or not the block finished, so the repeating channel is not left armed
       for later transfers. */
    REG_DMA_CONTROL(CARD_DMA) = 0;
    return done;
}

/* One block through the data port, word by word as each becomes ready. */
static int read_block_by_port(u32 address, u32* out) {
    if (!wait_idle()) return 0;
    send_command(CARD_COMMAND_READ, address);
    REG_ROMCTRL = ROMCTRL_READ | ROMCTRL_BLOCK_512;
    u32 words = 0;
    /* Success needs all 128 words before the transfer stops or the polls run out, then an idle
       bus. */
    for (u32 polls = 0; polls < CARD_POLLS && words < CARD_BLOCK / 4; ++polls) {
        u32 control = REG_ROMCTRL;
        if (control & ROMCTRL_DATA_READY) {
            out[words++] = REG_CARD_DATA;
        } else if (!(control & ROMCTRL_START)) {
            break;
        }
    }
    return words == CARD_BLOCK / 4 && wait_idle();
}

static u32 block_buffer[CARD_BLOCK / 4] __attribute__((aligned(32)));

/* Splits the range at block boundaries: offset 0x8100 with length 0x300 takes block 0x8000's last
   0x100 bytes through the buffer, then reads block 0x8200 whole by DMA if the destination is
   word-aligned. Length 0 reads nothing and answers 1. */
int card_read(u32 rom_offset, void* destination, u32 length) {
    u8* out = destination;
    while (length > 0) {
        u32 block = rom_offset & ~(CARD_BLOCK - 1);
        u32 skip = rom_offset - block;
        u32 take = CARD_BLOCK - skip < length ? CARD_BLOCK - skip : length;
        /* Whole aligned blocks go straight to their place; the rest through a buffer. */
        if (skip == 0 && take == CARD_BLOCK && ((u32)out & 3) == 0) {
            if (!read_block_by_dma(block, (u32*)out)) return 0;
        } else {
            if (!read_block_by_port(block, block_buffer)) return 0;
            memcpy(out, (const u8*)block_buffer + skip, take);
        }
        card_blocks_read++;
        out += take;
        rom_offset += take;
        length -= take;
    }
    return 1;
}

/* The file system: tables read from the cartridge at the offsets in the header that the console
   copied to main memory. */
#define FNT_CAPACITY 1024u
#define FAT_CAPACITY 32u
#define OVT_CAPACITY 8u
#define FIRST_READABLE 0x8000u /* reads below go to the secure area's mirror */

static u8 name_table[FNT_CAPACITY] __attribute__((aligned(32)));
static u32 allocation_table[FAT_CAPACITY * 2] __attribute__((aligned(32)));
/* Overlay rows are 8 words: ID, RAM address, size, BSS size, init pointer range, file ID and
   flags. Allocation entries are start and end ROM offsets. */
static u32 overlay_table[OVT_CAPACITY * 8] __attribute__((aligned(32)));
static u32 name_table_size, file_count, overlay_count;

static u32 header_word(u32 offset) {
    const volatile u8* at = SYSTEM_HEADER + offset;
    return at[0] | (u32)at[1] << 8 | (u32)at[2] << 16 | (u32)at[3] << 24;
}

/* The table's offset word is at header_offset and its byte length 4 further on; a zero-length
   table skips the offset check, and *size is set only on success. */
static int read_table(u32 header_offset, void* table, u32 capacity, u32* size) {
    u32 offset = header_word(header_offset), length = header_word(header_offset + 4);
    if (length > capacity) return FS_TABLE_TOO_LARGE;
    if (length != 0 && offset < FIRST_READABLE) return FS_BAD_HEADER;
    if (!card_read(offset, table, length)) return FS_READ_FAILED;
    *size = length;
    return FS_OK;
}

int fs_start(void) {
    u32 size;
    int error = read_table(0x40, name_table, sizeof name_table, &name_table_size);
    if (error == FS_OK) error = read_table(0x48, allocation_table, sizeof allocation_table, &size);
    if (error != FS_OK) return error;
    /* Allocation entries are 8 bytes and overlay rows 32, so a 24-byte allocation table means 3
       files. */
    file_count = size / 8;
    error = read_table(0x50, overlay_table, sizeof overlay_table, &size);
    overlay_count = size / 32;
    return error;
}

static u32 name_table_u16(u32 at) { return name_table[at] | (u32)name_table[at + 1] << 8; }

static u32 name_table_u32(u32 at) { return name_table_u16(at) | name_table_u16(at + 2) << 16; }

/* Walks the path one component at a time from directory 0. Directory entries are 8 bytes: list
   offset, first file ID, and in the root's entry the directory count. A list entry is a type byte
   (low 7 bits the name length, bit 7 a subdirectory whose 16-bit ID follows the name) and then the
   name; files take IDs in list order. A path ending on a directory gives -1. */
int fs_find(const char* path) {
    if (name_table_size < 8) return -1;
    u32 directories = name_table_u16(6);
    u32 directory = 0;
    for (;;) {
        u32 length = 0;
        while (path[length] != '\0' && path[length] != '/') length++;
        int last = path[length] == '\0';
        if (directory >= directories || directory * 8 + 8 > name_table_size) return -1;
        u32 at = name_table_u32(directory * 8);
        u32 file = name_table_u16(directory * 8 + 4);
        int found = 0;
        while (!found && at < name_table_size) {
            u32 type = name_table[at++];
            /* 0 ends a list; 0x80, a subdirectory with no name, stops the search too. */
            if (type == 0 || type == 0x80) return -1;
            u32 name_length = type & 0x7F;
            u32 extra = (type & 0x80) ? 2 : 0;
            if (at + name_length + extra > name_table_size) return -1;
            int same = name_length == length && memcmp(&name_table[at], path, length) == 0;
            at += name_length;
            if (type & 0x80) {
                u32 sub = name_table_u16(at);
                at += 2;
                if (same && !last) {
                    /* Subdirectory IDs count from 0xF000, so 0xF001 is directory 1, at bytes 8-15. */
                    directory = sub - 0xF000u;
                    found = 1;
                }
            } else {
                if (same && last) return (int)file;
                file++;
            }
        }
        if (!found) return -1;
        path += length + 1;
    }
}

/* The file is the ROM range [start, end): 0x9000 to 0x9BB8 is 3000 bytes. */
int fs_read_file(u32 id, void* destination, u32 capacity, u32* length) {
    if (id >= file_count) return FS_NOT_FOUND;
    u32 start = allocation_table[id * 2], end = allocation_table[id * 2 + 1];
    if (end < start || start < FIRST_READABLE) return FS_BAD_HEADER;
    if (end - start > capacity) return FS_TOO_LARGE;
    *length = end - start;
    return card_read(start, destination, end - start) ? FS_OK : FS_READ_FAILED;
}

u32 fs_overlay_count(void) { return overlay_count; }

static const u32* overlay_row(u32 id) {
    for (u32 i = 0; i < overlay_count; ++i) {
        if (overlay_table[i * 8] == id) return &overlay_table[i * 8];
    }
    return 0;
}

int fs_overlay_row(u32 id, u32* address, u32* size, u32* bss) {
    const u32* row = overlay_row(id);
    if (!row) return FS_NOT_FOUND;
    *address = row[1];
    *size = row[2];
    *bss = row[3];
    return FS_OK;
}

/* LZ40 overlays are read here whole and decoded into place. */
static u8 packed_overlay[0x4000] __attribute__((aligned(32)));

/* Flag bit 24 means BLZ; otherwise a stored size unlike the RAM size means LZ40; otherwise it is a
   plain copy. Then the BSS after the code is zeroed and the caches are made to match so the new
   code is fetched, and only then are the init pointers called in order. */
int overlay_load(u32 id) {
    const u32* row = overlay_row(id);
    if (!row) return FS_NOT_FOUND;
    u8* ram = (u8*)row[1];
    u32 size = row[2], bss = row[3], file = row[6], flags = row[7];
    const u32* init = (const u32*)row[4];
    const u32* init_end = (const u32*)row[5];
    if (file >= file_count) return FS_BAD_OVERLAY;
    u32 start = allocation_table[file * 2], end = allocation_table[file * 2 + 1];
    if (end < start || start < FIRST_READABLE) return FS_BAD_OVERLAY;
    u32 stored = end - start;

    if (flags & (1u << 24)) {
        /* BLZ: read to the overlay's own place and decode backwards in place. */
        if (stored > size || stored != (flags & 0xFFFFFF)) return FS_BAD_OVERLAY;
        if (!card_read(start, ram, stored)) return FS_READ_FAILED;
        /* The size increase stored at the data's end must bring the stored length to exactly the
           overlay's size. */
        if (stored + blz_size_increase(ram + stored) != size) return FS_DECOMPRESSION_FAILED;
        if (blz_unpack_backward(ram + stored) != BLZ_OK) return FS_DECOMPRESSION_FAILED;
    } else if (stored != size) {
        /* Stored as LZ40. */
        if (stored > sizeof packed_overlay) return FS_TOO_LARGE;
        if (!card_read(start, packed_overlay, stored)) return FS_READ_FAILED;
        u32 decoded;
        if (lz40_decode(packed_overlay, stored, ram, size, &decoded) != LZ40_OK || decoded != size) {
            return FS_DECOMPRESSION_FAILED;
        }
    } else if (!card_read(start, ram, size)) {
        return FS_READ_FAILED;
    }
    memset(ram + size, 0, bss);
    cache_flush_data(ram, size + bss);
    cache_invalidate_code(ram, size);
    for (; init < init_end; ++init) ((void (*)(void))*init)();
    return FS_OK;
}
