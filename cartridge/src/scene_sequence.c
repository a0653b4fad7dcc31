/* Sequences through the sound program: the cartridge reads data/sound/cart.sdat through the
   cartridge bus, finds its sequence, bank and wave archive through the archive's FAT, fills the
   bank's wave archive slot and starts sequences with command lists. The values the sequences
   must reach are worked out by hand from the events in tools/cartridge_sound.cpp. */
#include "cart.h"

#define SOUND_SERVICE 7u
#define ARCHIVE_CAPACITY 4096u

#define SEQUENCES 8u
/* MUSC's sequences in the archive. */
#define SEQ_CART_LOOP 5u
#define SEQ_CART_END 6u
#define SEQ_CART_OWN 7u

enum {
    CMD_START_SEQUENCE = 0,
    CMD_STOP_SEQUENCE = 1,
    CMD_PAUSE = 4,
    CMD_SKIP = 5,
    CMD_PLAYER_VALUE = 6,
    CMD_TRACK_VALUE = 7,
    CMD_MUTE = 8,
    CMD_CHANNEL_MASK = 9,
    CMD_SET_GLOBAL = 11,
    CMD_START = 12,
    CMD_STOP = 13,
    CMD_ALARM = 18,
    CMD_RESERVE = 26,
    CMD_RELEASE = 27,
    CMD_STOP_UNRESERVED = 28,
    CMD_SHARED_BLOCK = 29,
    CMD_FORGET_SEQUENCES = 30,
    CMD_FORGET_BANKS = 31,
    CMD_FORGET_WAVES = 32,
    CMD_READ_STATE = 33,
};

typedef struct SequenceCommand {
    u32 next;
    u32 type;
    u32 a[4];
} SequenceCommand;

/* The sound program reads all of these from main memory. */
static u8 archive[ARCHIVE_CAPACITY] __attribute__((aligned(32)));
static SequenceCommand entries[48] __attribute__((aligned(32)));
static u32 entries_used;
static u32 list_first;
static volatile u8 shared[0x280] __attribute__((aligned(32)));

static u32 archive_word(u32 offset) {
    return archive[offset] | archive[offset + 1] << 8 | archive[offset + 2] << 16 |
           (u32)archive[offset + 3] << 24;
}

/* The address of file `id` of the loaded archive, or 0. */
static u32 archive_file(u32 id, u32 length) {
    u32 fat = archive_word(16 + 16);
    if (fat + 12 > length || id >= archive_word(fat + 8)) return 0;
    u32 offset = archive_word(fat + 12 + 16 * id);
    return offset < length ? (u32)archive + offset : 0;
}

static void list_begin(void) {
    list_first = entries_used;
}

static void command(u32 type, u32 a0, u32 a1, u32 a2, u32 a3) {
    if (entries_used >= sizeof entries / sizeof entries[0]) return;
    SequenceCommand* entry = &entries[entries_used++];
    entry->next = 0;
    entry->type = type;
    entry->a[0] = a0;
    entry->a[1] = a1;
    entry->a[2] = a2;
    entry->a[3] = a3;
    if (entries_used - 1 > list_first) entries[entries_used - 2].next = (u32)entry;
}

static int send_word(u32 data) {
    for (u32 tries = 0; tries < 1000; ++tries) {
        if (ipc_send(SOUND_SERVICE, 0, data)) return 1;
    }
    return 0;
}

static int list_send(void) {
    cache_flush_data(entries, sizeof entries);
    return send_word((u32)&entries[list_first]) && send_word(0);
}

static u32 shared_u32(u32 offset) {
    cache_invalidate_data((void*)shared, sizeof shared);
    return shared[offset] | shared[offset + 1] << 8 | shared[offset + 2] << 16 |
           (u32)shared[offset + 3] << 24;
}

static s32 global_variable(u32 v) {
    cache_invalidate_data((void*)shared, sizeof shared);
    return (s16)(shared[0x260 + 2 * v] | shared[0x261 + 2 * v] << 8);
}

/* The archive's files once loaded: the sequences' first events, the bank, the wave archive. */
static u32 sequences[SEQUENCES];
static u32 bank, waves, waves_size;

/* Loads the archive and fills its bank's wave archive slot; answers whether all is there. */
static int load_archive(Check* check) {
    int id = fs_find("data/sound/cart.sdat");
    u32 length = 0;
    int read = id >= 0 && fs_read_file((u32)id, archive, sizeof archive, &length) == FS_OK;
    check_true(check, read);
    if (!read) return 0;
    int found = 1;
    for (u32 i = 0; i < SEQUENCES; ++i) {
        u32 file = archive_file(i, length);
        sequences[i] = file ? file + archive_word(file - (u32)archive + 24) : 0;
        found = found && sequences[i] != 0;
    }
    bank = archive_file(SEQUENCES, length);
    waves = archive_file(SEQUENCES + 1, length);
    waves_size = archive_word(archive_word(32) + 16 + 16 * (SEQUENCES + 1));
    found = found && bank != 0 && waves != 0;
    check_true(check, found);
    if (!found) return 0;
    u32 slot = bank - (u32)archive + 0x18;
    for (u32 i = 0; i < 4; ++i) archive[slot + i] = (u8)(waves >> (8 * i));
    cache_flush_data(archive, sizeof archive);
    return 1;
}

static void wait_frames(u32 frames) {
    for (u32 i = 0; i < frames; ++i) swi_vblank_intr_wait();
}

static u32 running_channels(void) {
    return shared_u32(8) & 0xFFFF;
}
static u32 prepared_players(void) {
    return shared_u32(4);
}
static u32 tick_count(u32 player) {
    return shared_u32(0x40 + 36 * player);
}

static void begin_scene(void) {
    for (u32 i = 0; i < sizeof shared; ++i) shared[i] = 0;
    cache_flush_data((void*)shared, sizeof shared);
    entries_used = 0;
    list_begin();
    command(CMD_SHARED_BLOCK, (u32)shared, 0, 0, 0);
}

void scene_sequence_variables(Check* check) {
    if (!load_archive(check)) return;
    begin_scene();
    command(CMD_START_SEQUENCE, 0, sequences[0], 0, bank);
    check_true(check, list_send());
    /* Four ticks a frame: the wait on global 7 starts in tick 5, the second frame. */
    for (u32 frame = 0; frame < 8 && shared_u32(0x40) < 5; ++frame) swi_vblank_intr_wait();
    check_true(check, (shared_u32(4) & 1) != 0);
    list_begin();
    command(CMD_SET_GLOBAL, 7, 1, 0, 0);
    check_true(check, list_send());
    for (u32 frame = 0; frame < 8 && (shared_u32(4) & 1) != 0; ++frame) swi_vblank_intr_wait();
    check_word(check, shared_u32(4) & 1, 0);
    static const s16 expected[9] = {25, 7, 0, 41, 1, 0, 66, 1, 8};
    for (u32 v = 0; v < 9; ++v) check_word(check, (u32)global_variable(v), (u32)(s32)expected[v]);
    /* Ticks 1-4 rest in the loop, each later tick waits once more; the last does not count. */
    s32 waited = global_variable(9);
    check_true(check, waited >= 1 && waited < 40);
    /* How long the wait lasted depends on the run's speed: only the relation goes in the sum. */
    check_true(check, shared_u32(0x40) == (u32)(4 + waited));
}

/* Notes of each kind on the channels the rules choose: sampled from channel 4 on, squares from
   8, noise from 14, with reservations and channel masks moving them; then all 16 channels held
   at priority 200, where a note of priority 100 finds none and one of 200 takes one. */
void scene_sequence_notes(Check* check) {
    if (!load_archive(check)) return;
    begin_scene();
    command(CMD_RESERVE, 1u << 4, 0, 0, 0);
    command(CMD_START_SEQUENCE, 0, sequences[1], 0, bank);
    check_true(check, list_send());
    wait_frames(2);
    check_word(check, running_channels(), 1u << 5 | 1u << 8 | 1u << 14);

    list_begin();
    command(CMD_STOP_SEQUENCE, 0, 0, 0, 0);
    command(CMD_RELEASE, 1u << 4, 0, 0, 0);
    command(CMD_STOP_UNRESERVED, 0xFFFF, 0, 0, 0);
    command(CMD_RESERVE, 1u << 4 | 1u << 8 | 1u << 14, 1, 0, 0); /* weakly */
    command(CMD_START_SEQUENCE, 1, sequences[1], 0, bank);
    check_true(check, list_send());
    wait_frames(2);
    check_word(check, running_channels(), 1u << 5 | 1u << 9 | 1u << 15);

    list_begin();
    command(CMD_STOP_SEQUENCE, 1, 0, 0, 0);
    command(CMD_STOP_UNRESERVED, 0xFFFF, 0, 0, 0);
    command(CMD_START_SEQUENCE, 1, sequences[1], 0, bank);
    /* A mask from command 9 may use weakly reserved channels. */
    command(CMD_CHANNEL_MASK, 1, 7, 1u << 4 | 1u << 11 | 1u << 14, 0);
    check_true(check, list_send());
    wait_frames(2);
    check_word(check, running_channels(), 1u << 4 | 1u << 11 | 1u << 14);

    list_begin();
    command(CMD_STOP_SEQUENCE, 1, 0, 0, 0);
    command(CMD_RELEASE, 0xFFFF, 1, 0, 0);
    command(CMD_STOP_UNRESERVED, 0xFFFF, 0, 0, 0);
    command(CMD_START_SEQUENCE, 2, sequences[2], 0, bank);
    command(CMD_PLAYER_VALUE, 2, 4, 136, 1); /* priority 136 + 64 */
    check_true(check, list_send());
    wait_frames(2);
    check_word(check, running_channels(), 0xFFFF);

    list_begin();
    command(CMD_START_SEQUENCE, 3, sequences[3], 0, bank);
    command(CMD_PLAYER_VALUE, 3, 4, 36, 1); /* 100: no channel */
    check_true(check, list_send());
    wait_frames(2);
    check_word(check, (u32)global_variable(0), 1);
    check_word(check, prepared_players() & (1u << 3 | 1u << 2), 1u << 2);

    list_begin();
    command(CMD_SET_GLOBAL, 0, 0, 0, 0);
    command(CMD_START_SEQUENCE, 4, sequences[3], 0, bank);
    command(CMD_PLAYER_VALUE, 4, 4, 136, 1); /* 200: the quietest channel */
    check_true(check, list_send());
    wait_frames(2);
    check_word(check, (u32)global_variable(0), 0);
    check_word(check, prepared_players() & (1u << 4 | 1u << 2), 1u << 4 | 1u << 2);
    check_word(check, running_channels(), 0xFFFF);

    list_begin();
    command(CMD_STOP_SEQUENCE, 2, 0, 0, 0);
    command(CMD_STOP_SEQUENCE, 4, 0, 0, 0);
    command(CMD_STOP_UNRESERVED, 0xFFFF, 0, 0, 0);
    check_true(check, list_send());
    check_word(check, running_channels(), 0);
}

/* The players' controls: pause (the tick count stands), skip, tempo by byte offset, a track's
   channel mask by byte offset, muting, and forgetting sequence, bank and wave data. Tick counts
   that depend on the run's speed go into the checksum only as relations. */
void scene_sequence_controls(Check* check) {
    if (!load_archive(check)) return;
    begin_scene();
    command(CMD_START_SEQUENCE, 5, sequences[4], 0, bank);
    check_true(check, list_send());
    wait_frames(3);
    list_begin();
    command(CMD_PAUSE, 5, 1, 0, 0);
    check_true(check, list_send());
    u32 paused_at = tick_count(5);
    check_true(check, paused_at >= 3);
    wait_frames(3);
    check_true(check, tick_count(5) == paused_at);
    list_begin();
    command(CMD_SKIP, 5, 100, 0, 0);
    check_true(check, list_send());
    check_true(check, tick_count(5) == paused_at + 100);

    /* Tempo 120 and then 60 over 6 frames each: half as many ticks, give or take the phase. */
    list_begin();
    command(CMD_PAUSE, 5, 0, 0, 0);
    check_true(check, list_send());
    u32 start = tick_count(5);
    wait_frames(6);
    u32 fast = tick_count(5) - start;
    list_begin();
    command(CMD_PLAYER_VALUE, 5, 24, 60, 2);
    check_true(check, list_send());
    start = tick_count(5);
    wait_frames(6);
    u32 slow = tick_count(5) - start;
    check_true(check, slow >= 3 && fast + 3 >= 2 * slow && fast <= 2 * slow + 3);

    /* A track's channel mask at offset 30 puts its note on channel 9; muting at once stops it
       and lets the track go on past it. */
    list_begin();
    command(CMD_START_SEQUENCE, 6, sequences[3], 0, bank);
    command(CMD_TRACK_VALUE, 2u << 24 | 6, 1, 30, 1u << 9);
    check_true(check, list_send());
    wait_frames(2);
    check_word(check, running_channels(), 1u << 9);
    check_word(check, (u32)global_variable(0), 0);
    list_begin();
    command(CMD_MUTE, 6, 1, 3, 0);
    check_true(check, list_send());
    wait_frames(2);
    check_word(check, running_channels(), 0);
    check_word(check, (u32)global_variable(0), 1);

    /* Forgetting: the sequence that players 5 and 7 are in, then the wave that player 6's note
       plays and the bank of player 6. */
    list_begin();
    command(CMD_START_SEQUENCE, 7, sequences[4], 0, bank);
    command(CMD_START_SEQUENCE, 6, sequences[3], 0, bank);
    check_true(check, list_send());
    wait_frames(2);
    check_word(check, prepared_players() & 0xE0, 0xE0);
    check_word(check, running_channels(), 1u << 4);
    list_begin();
    command(CMD_FORGET_SEQUENCES, sequences[4], sequences[4] + 8, 0, 0);
    check_true(check, list_send());
    check_word(check, prepared_players() & 0xE0, 0x40);
    list_begin();
    command(CMD_FORGET_WAVES, waves, waves + waves_size - 1, 0, 0);
    command(CMD_FORGET_BANKS, bank, bank, 0, 0);
    command(CMD_READ_STATE, 0, 0, 0, 0);
    check_true(check, list_send());
    check_word(check, prepared_players() & 0xE0, 0);
    check_word(check, running_channels(), 0);
}

/* Alarm words waiting in the IPC ring, counted by alarm (the word's low byte) for the alarms
   whose id (the next byte) is the one they were set up with. */
static void drain_alarm_words(u32 counts[3], const u32 ids[3], u32* strays) {
    while (ipc_ring_tail != ipc_ring_head) {
        u32 w = ipc_ring[ipc_ring_tail % IPC_RING_SIZE];
        ipc_ring_tail++;
        if ((w & 31) != SOUND_SERVICE) continue;
        u32 data = w >> 6;
        u32 n = data & 0xFF;
        if (n < 3 && (data >> 8) == ids[n]) {
            counts[n]++;
        } else {
            (*strays)++;
        }
    }
}

/* Counts that depend on the run's speed go into the checksum only as pass or fail, so that
   interpreted and translated runs give the same sums.
   Alarms 0-2 start together: 0 once after 1,000 steps of 64 units; 1 every 8,753 steps (a
   frame of 560,190 units is 8,752.97 steps), 2 twice as often; then 1 is stopped. Each frame
   the words that came match the console-time sums: over f frames, f - 1 to f + 1 words of
   alarm 1 and twice as many, give or take one, of alarm 2. */
void scene_sequence_alarms(Check* check) {
    static const u32 ids[3] = {3, 5, 7};
    u32 counts[3] = {0, 0, 0}, strays = 0;
    ipc_ring_tail = ipc_ring_head;
    begin_scene();
    command(CMD_ALARM, 0, 1000, 0, ids[0]);
    command(CMD_ALARM, 1, 1000, 8753, ids[1]);
    command(CMD_ALARM, 2, 1000, 8753 / 2, ids[2]);
    command(CMD_START, 0, 0, 7, 0);
    check_true(check, list_send());
    for (u32 frame = 1; frame <= 5; ++frame) {
        swi_vblank_intr_wait();
        drain_alarm_words(counts, ids, &strays);
        check_true(check, counts[1] + 1 >= frame && counts[1] <= frame + 1);
        check_true(check, counts[2] + 1 >= 2 * counts[1] && counts[2] <= 2 * counts[1] + 2);
    }
    check_word(check, counts[0], 1);
    list_begin();
    command(CMD_STOP, 0, 0, 1u << 1, 0);
    check_true(check, list_send());
    swi_vblank_intr_wait();
    drain_alarm_words(counts, ids, &strays);
    u32 stopped_at = counts[1], running_at = counts[2];
    for (u32 frame = 0; frame < 3; ++frame) swi_vblank_intr_wait();
    drain_alarm_words(counts, ids, &strays);
    check_true(check, counts[1] == stopped_at);
    check_true(check, counts[2] >= running_at + 5 && counts[2] <= running_at + 7);
    check_word(check, counts[0], 1);
    check_word(check, strays, 0);
    list_begin();
    command(CMD_STOP, 0, 0, 7, 0);
    check_true(check, list_send());
}

/* The sequences a music pack replaces, through the same commands a game sends: SEQ_CART_LOOP on
   player 0 alone for 16 frames, then paused for 30 (its ticks stand) while SEQ_CART_END plays on
   player 1 and ends by itself, player 2 gets two starts in one list (SEQ_CART_END, then
   SEQ_CART_LOOP) and SEQ_CART_OWN plays on player 3; then player 0 resumes, its volume changes
   and the game stops every player. The replacement itself is the host's: the sound program's
   replies here are the same with or without one. */
void scene_music(Check* check) {
    if (!load_archive(check)) return;
    begin_scene();
    command(CMD_START_SEQUENCE, 0, sequences[SEQ_CART_LOOP], 0, bank);
    check_true(check, list_send());
    wait_frames(16);
    check_word(check, prepared_players() & 0xF, 1);
    check_word(check, (u32)global_variable(12), 1);
    check_true(check, tick_count(0) >= 4);

    list_begin();
    command(CMD_PAUSE, 0, 1, 0, 0);
    command(CMD_START_SEQUENCE, 1, sequences[SEQ_CART_END], 0, bank);
    command(CMD_START_SEQUENCE, 2, sequences[SEQ_CART_END], 0, bank);
    command(CMD_START_SEQUENCE, 2, sequences[SEQ_CART_LOOP], 0, bank);
    command(CMD_START_SEQUENCE, 3, sequences[SEQ_CART_OWN], 0, bank);
    check_true(check, list_send());
    u32 paused_at = tick_count(0);
    wait_frames(2);
    check_word(check, prepared_players() & 0xF, 0xF);
    check_word(check, (u32)global_variable(14), 1);
    /* Player 1 ends by itself after its 10-tick note, within the pause. */
    u32 frame = 0;
    for (; frame < 28 && (prepared_players() & 2) != 0; ++frame) swi_vblank_intr_wait();
    check_word(check, prepared_players() & 0xF, 0xD);
    check_word(check, (u32)global_variable(13), 2);
    wait_frames(28 - frame);
    check_true(check, tick_count(0) == paused_at);

    list_begin();
    command(CMD_PAUSE, 0, 0, 0, 0);
    command(CMD_PLAYER_VALUE, 0, 5, 90, 1);
    check_true(check, list_send());
    wait_frames(4);
    check_true(check, tick_count(0) > paused_at);

    list_begin();
    command(CMD_STOP_SEQUENCE, 0, 0, 0, 0);
    command(CMD_STOP_SEQUENCE, 2, 0, 0, 0);
    command(CMD_STOP_SEQUENCE, 3, 0, 0, 0);
    command(CMD_STOP_UNRESERVED, 0xFFFF, 0, 0, 0);
    check_true(check, list_send());
    wait_frames(2);
    check_word(check, prepared_players() & 0xF, 0);
    check_word(check, running_channels(), 0);
}
