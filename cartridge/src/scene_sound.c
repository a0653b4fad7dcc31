/* Sound through the second processor's sound program (service 7): command lists in main memory
   set channels and capture units up and start and stop them; the block the program shares with
   the cartridge shows the running channels, the capture units and the lists finished. */
#include "cart.h"
#include "sound_data.h"

#define SOUND_SERVICE 7u
#define LIST_ENTRIES 96u

enum {
    CMD_START = 12,
    CMD_STOP = 13,
    CMD_SAMPLED = 14,
    CMD_SQUARE = 15,
    CMD_NOISE = 16,
    CMD_CAPTURE = 17,
    CMD_TIMER = 19,
    CMD_VOLUME = 20,
    CMD_PAN = 21,
    CMD_SURROUND = 22,
    CMD_MASTER_VOLUME = 23,
    CMD_MASTER_PAN = 24,
    CMD_OUTPUTS = 25,
    CMD_SHARED_BLOCK = 29,
};

/* Formats and repeat modes as command 14 takes them. */
enum { FORMAT_PCM8 = 0, FORMAT_PCM16 = 1, FORMAT_ADPCM = 2 };
enum { REPEAT_MANUAL = 0, REPEAT_LOOP = 1, REPEAT_ONE_SHOT = 2 };

typedef struct SoundCommand {
    u32 next;
    u32 type;
    u32 a[4];
} SoundCommand;

/* Everything the sound program reads lives in main memory: it cannot see the data TCM. */
static SoundCommand entries[LIST_ENTRIES] __attribute__((aligned(32)));
static u32 entries_used;
static u32 list_first;
static volatile u8 shared[0x280] __attribute__((aligned(32)));
static s8 pcm8_wave[SOUND_PCM8_SAMPLES] __attribute__((aligned(32)));
static s16 pcm16_wave[SOUND_PCM16_SAMPLES] __attribute__((aligned(32)));
static s16 adpcm_source[SOUND_ADPCM_SAMPLES];
static u8 adpcm_wave[(SOUND_ADPCM_BYTES + 31u) & ~31u] __attribute__((aligned(32)));
static s16 constant_wave[16] __attribute__((aligned(32)));
#define CAPTURE0_SAMPLES 32u /* PCM16, one shot: 16 words */
#define CAPTURE1_SAMPLES 64u /* PCM8, loop: 16 words, a whole number of square periods */
static s16 capture0[CAPTURE0_SAMPLES] __attribute__((aligned(32)));
static s8 capture1[CAPTURE1_SAMPLES] __attribute__((aligned(32)));

static void list_begin(void) { list_first = entries_used; }

static void command(u32 type, u32 a0, u32 a1, u32 a2, u32 a3) {
    if (entries_used >= LIST_ENTRIES) return;
    SoundCommand* entry = &entries[entries_used++];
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

/* Hands the list over and asks for it to be carried out at once. Each list keeps entries of
   its own, so none is rewritten before the sound program has read it. */
static int list_send(void) {
    cache_flush_data(entries, sizeof entries);
    return send_word((u32)&entries[list_first]) && send_word(0);
}

static u32 shared_u32(u32 offset) {
    cache_invalidate_data((void*)shared, sizeof shared);
    return shared[offset] | shared[offset + 1] << 8 | shared[offset + 2] << 16 |
           (u32)shared[offset + 3] << 24;
}
static u32 running_channels(void) { return shared_u32(8) & 0xFFFF; }
static u32 running_captures(void) { return shared_u32(8) >> 16; }

static void wait_frames(u32 frames) {
    for (u32 i = 0; i < frames; ++i) swi_vblank_intr_wait();
}

/* The shared block's address goes with the first list of each scene, so that every scene stands
   on its own. */
static void begin_scene(void) {
    for (u32 i = 0; i < sizeof shared; ++i) shared[i] = 0;
    cache_flush_data((void*)shared, sizeof shared);
    entries_used = 0;
    list_begin();
    command(CMD_SHARED_BLOCK, (u32)shared, 0, 0, 0);
}

static void sampled(u32 channel, u32 period, const void* data, u32 loop_words, u32 words,
                    u32 volume, u32 pan, u32 format, u32 repeat) {
    command(CMD_SAMPLED, period << 16 | channel, (u32)data, volume << 24 | words,
            repeat << 26 | format << 24 | pan << 16 | loop_words);
}

void scene_sound_sampled(Check* check) {
    sound_pcm8_wave(pcm8_wave, SOUND_PCM8_SAMPLES);
    sound_pcm16_wave(pcm16_wave, SOUND_PCM16_SAMPLES);
    sound_pcm16_wave(adpcm_source, SOUND_ADPCM_SAMPLES);
    sound_adpcm_encode(adpcm_source, SOUND_ADPCM_SAMPLES, adpcm_wave);
    cache_flush_data(pcm8_wave, sizeof pcm8_wave);
    cache_flush_data(pcm16_wave, sizeof pcm16_wave);
    cache_flush_data(adpcm_wave, sizeof adpcm_wave);

    begin_scene();
    sampled(0, 0x300, pcm8_wave, 0, SOUND_PCM8_SAMPLES / 4, 100, 32, FORMAT_PCM8, REPEAT_LOOP);
    sampled(1, 0x400, pcm16_wave, 0, SOUND_PCM16_SAMPLES / 2, 127, 96, FORMAT_PCM16,
            REPEAT_ONE_SHOT);
    /* The loop point sits after the ADPCM header. */
    sampled(2, 0x200, adpcm_wave, 1, SOUND_ADPCM_SAMPLES / 8, 80, 64, FORMAT_ADPCM,
            REPEAT_MANUAL);
    command(CMD_START, 0x7, 0, 0, 0);
    check_true(check, list_send());
    check_word(check, shared_u32(0), 1);
    check_word(check, running_channels(), 0x7);

    /* The one-shot and the manual channel run out within two frames; the loop goes on. */
    wait_frames(3);
    check_word(check, running_channels(), 0x1);

    list_begin();
    command(CMD_STOP, 0x1, 0, 0, 0);
    check_true(check, list_send());
    check_word(check, shared_u32(0), 2);
    check_word(check, running_channels(), 0);
}

void scene_sound_psg(Check* check) {
    begin_scene();
    for (u32 channel = 8; channel < 14; ++channel) {
        u32 duty = channel - 8;
        command(CMD_SQUARE, channel, 12, ((0x200u + 0x80u * duty) << 8) | (16u * duty + 8u), duty);
    }
    command(CMD_NOISE, 14, 1u << 8 | 14, 0x100u << 8 | 20, 0);
    command(CMD_NOISE, 15, 14, 0x300u << 8 | 110, 0);
    command(CMD_START, 0xFF00, 0, 0, 0);
    check_true(check, list_send());
    check_word(check, running_channels(), 0xFF00);
    wait_frames(1);

    /* The two duties left over, on channels set up again while they play. */
    list_begin();
    command(CMD_SQUARE, 8, 12, 0x400u << 8 | 64, 6);
    command(CMD_SQUARE, 9, 12, 0x480u << 8 | 64, 7);
    command(CMD_START, 0x0300, 0, 0, 0);
    check_true(check, list_send());
    check_word(check, running_channels(), 0xFF00);
    wait_frames(1);

    /* Changes in play, a frame apart. */
    static const u32 changes[][5] = {
        {CMD_TIMER, 0x0F00, 0x280, 0, 0},
        {CMD_VOLUME, 0xF000, 16, 1, 0},
        {CMD_PAN, 0xAA00, 10, 0, 0},
        {CMD_PAN, 0x5500, 120, 0, 0},
        {CMD_SURROUND, 0x6000, 0, 0, 0},
        {CMD_MASTER_VOLUME, 90, 0, 0, 0},
        {CMD_MASTER_PAN, 64, 0, 0, 0},
        {CMD_OUTPUTS, 0, 0, 1, 1},
        {CMD_OUTPUTS, 0, 0, 0, 0},
    };
    for (u32 i = 0; i < sizeof changes / sizeof changes[0]; ++i) {
        list_begin();
        command(changes[i][0], changes[i][1], changes[i][2], changes[i][3], changes[i][4]);
        check_true(check, list_send());
        wait_frames(1);
    }
    check_word(check, running_channels(), 0xFF00);
    check_word(check, shared_u32(0), 2 + sizeof changes / sizeof changes[0]);

    /* Back to the sound program's own settings for whatever plays next. */
    list_begin();
    command(CMD_STOP, 0xFF00, 0, 0, 0);
    command(CMD_SURROUND, 0, 0, 0, 0);
    command(CMD_MASTER_PAN, 0xFFFFFFFFu, 0, 0, 0);
    command(CMD_MASTER_VOLUME, 127, 0, 0, 0);
    check_true(check, list_send());
    check_word(check, running_channels(), 0);
}

#define CAPTURE_SQUARE_DUTY 3u
#define CAPTURE_SQUARE_VOLUME 64u
#define CAPTURE_SQUARE_PAN 32u

/* The mixer's sum on one side at output sample k: the constant channel and the square, which
   steps once a sample. */
static s32 capture_sum(u32 k, int right) {
    return sound_channel_side(0x4000, 127, 0, 64, right) +
           sound_channel_side(sound_square_sample(CAPTURE_SQUARE_DUTY, k % 8u),
                              CAPTURE_SQUARE_VOLUME, 0, CAPTURE_SQUARE_PAN, right);
}

void scene_sound_capture(Check* check) {
    for (u32 i = 0; i < 16; ++i) constant_wave[i] = 0x4000;
    for (u32 i = 0; i < CAPTURE0_SAMPLES; ++i) capture0[i] = 0x5555;
    for (u32 i = 0; i < CAPTURE1_SAMPLES; ++i) capture1[i] = 0x55;
    cache_flush_data(constant_wave, sizeof constant_wave);
    cache_flush_data(capture0, sizeof capture0);
    cache_flush_data(capture1, sizeof capture1);

    begin_scene();
    /* Both channels step once an output sample (period 0x200), and so do both capture units,
       paced by channels 1 and 3. */
    sampled(0, 0x200, constant_wave, 0, 1, 127, 64, FORMAT_PCM16, REPEAT_LOOP);
    command(CMD_SQUARE, 8, CAPTURE_SQUARE_VOLUME, 0x200u << 8 | CAPTURE_SQUARE_PAN,
            CAPTURE_SQUARE_DUTY);
    command(CMD_TIMER, 1u << 1 | 1u << 3, 0x200, 0, 0);
    command(CMD_CAPTURE, (u32)capture0, CAPTURE0_SAMPLES / 2, 0, 0);
    command(CMD_CAPTURE, (u32)capture1, CAPTURE1_SAMPLES / 4, 1u << 31 | 1u << 30 | 1u << 29, 0);
    command(CMD_START, 1u << 0 | 1u << 8, 3, 0, 0);
    check_true(check, list_send());
    check_word(check, running_captures(), 3);
    check_word(check, running_channels(), 0x101);

    wait_frames(2);
    /* The one-shot unit stopped at the end of its buffer; the looping one goes round. */
    check_word(check, running_captures(), 2);
    cache_invalidate_data(capture0, sizeof capture0);
    cache_invalidate_data(capture1, sizeof capture1);
    u32 wrong0 = 0, wrong1 = 0;
    for (u32 k = 0; k < CAPTURE0_SAMPLES; ++k)
        if (capture0[k] != sound_capture_pcm16(capture_sum(k, 0))) ++wrong0;
    for (u32 k = 0; k < CAPTURE1_SAMPLES; ++k)
        if (capture1[k] != sound_capture_pcm8(capture_sum(k, 1))) ++wrong1;
    check_word(check, wrong0, 0);
    check_word(check, wrong1, 0);
    check_word(check, (u16)capture0[0], (u16)sound_capture_pcm16(capture_sum(0, 0)));
    check_fold_bytes(check, (const u8*)capture0, sizeof capture0);
    check_fold_bytes(check, (const u8*)capture1, sizeof capture1);

    list_begin();
    command(CMD_STOP, 1u << 0 | 1u << 8, 3, 0, 0);
    check_true(check, list_send());
    check_word(check, running_captures(), 0);
    check_word(check, running_channels(), 0);
}
