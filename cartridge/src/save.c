/* The save memory chip, reached through the second processor's service 11: the game describes
   each request in a block of main memory that both processors read and write. */
#include <stddef.h>

#include "cart.h"

#define SAVE_SERVICE 11u
#define SAVE_ANSWER 0x6Bu /* service 11, flag set, data 1: "done, look at the block" */
#define SAVE_KIND 0x1202u
#define SAVE_FAMILY 3u

typedef struct SaveBlock {
    u32 result;
    u32 kind;
    u32 chip_id;
    u32 source;
    u32 destination;
    u32 length;
    u32 size;
    u32 sector_size;
    u32 reserved32;
    u32 page_size;
    u32 family;
    u32 reserved44[10];
    u8 status;
    u8 reserved85[3];
    u32 accepted; /* bit n: the chip accepts request n */
    u32 reserved92;
} SaveBlock;

_Static_assert(offsetof(SaveBlock, page_size) == 36, "block layout");
_Static_assert(offsetof(SaveBlock, family) == 40, "block layout");
_Static_assert(offsetof(SaveBlock, status) == 84, "block layout");
_Static_assert(offsetof(SaveBlock, accepted) == 88, "block layout");

/* Requests this chip accepts; 4, 5 and 10 are left out (refused). */
#define SAVE_ACCEPTED                                                                        \
    ((1u << SAVE_REQUEST_START) | (1u << SAVE_REQUEST_WRITE_STATUS) |                        \
     (1u << SAVE_REQUEST_CHIP_ID) | (1u << SAVE_REQUEST_READ) | (1u << SAVE_REQUEST_WRITE) | \
     (1u << SAVE_REQUEST_PROGRAM) | (1u << SAVE_REQUEST_VERIFY) | (1u << SAVE_REQUEST_ERASE) | \
     (1u << SAVE_REQUEST_READ_STATUS))

static SaveBlock block __attribute__((aligned(32)));
static int started;

static u32 send_and_wait(u32 data) {
    block.result = 0xFFFFFFFFu;
    cache_flush_data(&block, sizeof block);
    if (!ipc_send(SAVE_SERVICE, 1, data)) return SAVE_NO_ANSWER;
    u32 word;
    if (!ipc_receive(SAVE_SERVICE, &word, IPC_TIMEOUT_FRAMES) || word != SAVE_ANSWER) {
        return SAVE_NO_ANSWER;
    }
    cache_invalidate_data(&block, sizeof block);
    return block.result;
}

u32 save_start(void) {
    block.kind = SAVE_KIND;
    block.size = SAVE_SIZE;
    block.sector_size = SAVE_SECTOR;
    block.page_size = SAVE_PAGE;
    block.family = SAVE_FAMILY;
    block.accepted = SAVE_ACCEPTED;
    /* The first word of a run announces the block; the next carries its address and is
       answered as request 0. */
    if (!ipc_send(SAVE_SERVICE, 1, 0)) return SAVE_NO_ANSWER;
    u32 result = send_and_wait((u32)&block);
    started = result == SAVE_DONE;
    return result;
}

int save_ready(void) { return started; }

u32 save_chip_id(void) { return block.chip_id; }

u32 save_request(u32 request) {
    if (!started) return SAVE_NOT_STARTED;
    return send_and_wait(request);
}

u32 save_transfer(u32 request, u32 save_address, void* ram, u32 length) {
    if (request == SAVE_REQUEST_READ) {
        block.source = save_address;
        block.destination = (u32)ram;
    } else {
        block.source = (u32)ram;
        block.destination = save_address;
        cache_flush_data(ram, length);
    }
    block.length = length;
    u32 result = save_request(request);
    if (request == SAVE_REQUEST_READ) cache_invalidate_data(ram, length);
    return result;
}

u32 save_erase(u32 save_address, u32 length) {
    block.destination = save_address;
    block.length = length;
    return save_request(SAVE_REQUEST_ERASE);
}

u32 save_write_status(u8 value) {
    block.status = value;
    return save_request(SAVE_REQUEST_WRITE_STATUS);
}

u32 save_read_status(u8* out) {
    block.destination = (u32)out;
    u32 result = save_request(SAVE_REQUEST_READ_STATUS);
    cache_invalidate_data(out, 1);
    return result;
}
