/*
 * Replays DS sound register writes byte by byte into sixteen voices, two capture units, a master
 * control and a bias. sound_model_mix is called once per output sample. It advances each running
 * voice by 512 timer ticks and reads PCM8, PCM16 or ADPCM data from the shared 4 MiB memory, or
 * generates square and noise. It then applies volume, divider and pan, feeds the capture units,
 * which write back into that same memory, and yields a 10-bit value and a float level per side.
 * sound_model_init must run first because it zeroes every field and sets the bias.
 */
#include "sound_model.h"

#include <math.h>

#include "sound_data.h"

/* The SNES sound DSP's Gaussian interpolation table, in 1/1024. */
static const s32 gauss[512] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    2,    2,    2,    2,    2,
    2,    2,    3,    3,    3,    3,    3,    4,    4,    4,    4,    4,    5,    5,    5,    5,
    6,    6,    6,    6,    7,    7,    7,    8,    8,    8,    9,    9,    9,    10,   10,   10,
    11,   11,   11,   12,   12,   13,   13,   14,   14,   15,   15,   15,   16,   16,   17,   17,
    18,   19,   19,   20,   20,   21,   21,   22,   23,   23,   24,   24,   25,   26,   27,   27,
    28,   29,   29,   30,   31,   32,   32,   33,   34,   35,   36,   36,   37,   38,   39,   40,
    41,   42,   43,   44,   45,   46,   47,   48,   49,   50,   51,   52,   53,   54,   55,   56,
    58,   59,   60,   61,   62,   64,   65,   66,   67,   69,   70,   71,   73,   74,   76,   77,
    78,   80,   81,   83,   84,   86,   87,   89,   90,   92,   94,   95,   97,   99,   100,  102,
    104,  106,  107,  109,  111,  113,  115,  117,  118,  120,  122,  124,  126,  128,  130,  132,
    134,  137,  139,  141,  143,  145,  147,  150,  152,  154,  156,  159,  161,  163,  166,  168,
    171,  173,  175,  178,  180,  183,  186,  188,  191,  193,  196,  199,  201,  204,  207,  210,
    212,  215,  218,  221,  224,  227,  230,  233,  236,  239,  242,  245,  248,  251,  254,  257,
    260,  263,  267,  270,  273,  276,  280,  283,  286,  290,  293,  297,  300,  304,  307,  311,
    314,  318,  321,  325,  328,  332,  336,  339,  343,  347,  351,  354,  358,  362,  366,  370,
    374,  378,  381,  385,  389,  393,  397,  401,  405,  410,  414,  418,  422,  426,  430,  434,
    439,  443,  447,  451,  456,  460,  464,  469,  473,  477,  482,  486,  491,  495,  499,  504,
    508,  513,  517,  522,  527,  531,  536,  540,  545,  550,  554,  559,  563,  568,  573,  577,
    582,  587,  592,  596,  601,  606,  611,  615,  620,  625,  630,  635,  640,  644,  649,  654,
    659,  664,  669,  674,  678,  683,  688,  693,  698,  703,  708,  713,  718,  723,  728,  732,
    737,  742,  747,  752,  757,  762,  767,  772,  777,  782,  787,  792,  797,  802,  806,  811,
    816,  821,  826,  831,  836,  841,  846,  851,  855,  860,  865,  870,  875,  880,  884,  889,
    894,  899,  904,  908,  913,  918,  923,  927,  932,  937,  941,  946,  951,  955,  960,  965,
    969,  974,  978,  983,  988,  992,  997,  1001, 1005, 1010, 1014, 1019, 1023, 1027, 1032, 1036,
    1040, 1045, 1049, 1053, 1057, 1061, 1066, 1070, 1074, 1078, 1082, 1086, 1090, 1094, 1098, 1102,
    1106, 1109, 1113, 1117, 1121, 1125, 1128, 1132, 1136, 1139, 1143, 1146, 1150, 1153, 1157, 1160,
    1164, 1167, 1170, 1174, 1177, 1180, 1183, 1186, 1190, 1193, 1196, 1199, 1202, 1205, 1207, 1210,
    1213, 1216, 1219, 1221, 1224, 1227, 1229, 1232, 1234, 1237, 1239, 1241, 1244, 1246, 1248, 1251,
    1253, 1255, 1257, 1259, 1261, 1263, 1265, 1267, 1269, 1270, 1272, 1274, 1275, 1277, 1279, 1280,
    1282, 1283, 1284, 1286, 1287, 1288, 1290, 1291, 1292, 1293, 1294, 1295, 1296, 1297, 1297, 1298,
    1299, 1300, 1300, 1301, 1302, 1302, 1303, 1303, 1303, 1304, 1304, 1304, 1304, 1304, 1305, 1305,
};

/* Reads `bytes` bytes little-endian. */
static u32 le(const u8* p, u32 bytes) {
    u32 v = 0;
    for (u32 i = 0; i < bytes; ++i) v |= (u32)p[i] << (8 * i);
    return v;
}

/* The masks keep only the bits each register defines. Source addresses are word aligned, and the
   length is 22 bits counted in words. */
static u32 voice_control(const SoundModelVoice* v) { return le(v->regs, 4) & 0xFF7F837Fu; }
static u32 voice_source(const SoundModelVoice* v) { return le(v->regs + 4, 4) & 0x07FFFFFCu; }
static u32 voice_timer(const SoundModelVoice* v) { return le(v->regs + 8, 2); }
static u32 voice_loop(const SoundModelVoice* v) { return le(v->regs + 10, 2); }
static u32 voice_length(const SoundModelVoice* v) { return le(v->regs + 12, 4) & 0x3FFFFFu; }
/* Bit 31 of the control word, in byte 3, is the running flag. */
static int voice_on(const SoundModelVoice* v) { return (v->regs[3] & 0x80) != 0; }
static u32 voice_format(const SoundModelVoice* v) { return (voice_control(v) >> 29) & 3; }

/* Only addresses whose top byte is 2 reach memory, wrapped to 4 MiB; any other address reads as
   zero. */
static u8 data(const SoundModel* m, u32 address) {
    return (address >> 24) == 2 ? m->memory[address & (SOUND_MODEL_MEMORY - 1)] : 0;
}

void sound_model_init(SoundModel* m, u8* memory, int enhanced, int interpolation) {
    SoundModel blank = {0};
    *m = blank;
    m->memory = memory;
    m->bias = 0x200;
    m->enhanced = enhanced;
    m->interpolation = interpolation;
}

/* Reads the source and the timer at the moment of starting, so those registers must already be
   written. */
static void voice_start(SoundModel* m, SoundModelVoice* v) {
    v->at = voice_source(v);
    v->ticks = voice_timer(v);
    v->older[0] = v->older[1] = v->older[2] = 0;
    if (voice_format(v) == 2) {
        /* An ADPCM stream opens with a 4-byte header: the first sample in the low half and the
           table index in the next 7 bits, capped at 88. Decoding starts after it. */
        u32 header = data(m, v->at) | data(m, v->at + 1) << 8 | data(m, v->at + 2) << 16 |
                     (u32)data(m, v->at + 3) << 24;
        v->adpcm = (s16)(header & 0xFFFF);
        v->adpcm_index = (header >> 16) & 0x7F;
        if (v->adpcm_index > 88) v->adpcm_index = 88;
        v->high_nibble = 0;
        v->loop_adpcm = v->loop_index = 0;
        v->at += 4;
    } else if (voice_format(v) == 3) {
        v->psg_step = 0;
        /* Seeds the noise generator with all fifteen bits set. */
        v->lfsr = 0x7FFF;
        v->noise_bit = 0;
    }
}

static void write_byte(SoundModel* m, u32 address, u8 value) {
    if (address >= 0x04000400u && address < 0x04000500u) {
        /* 0x04000400-0x040004FF holds sixteen channels of 16 bytes each, and bits 4-7 of the
           address pick the channel. */
        SoundModelVoice* v = &m->voice[(address >> 4) & 15];
        u32 offset = address & 15;
        int was_on = voice_on(v);
        v->regs[offset] = value;
        /* Only a 0-to-1 change of bit 31 starts a voice, so rewriting the control of a running
           voice does not restart it. */
        if (offset == 3 && !was_on && voice_on(v)) voice_start(m, v);
        return;
    }
    if (address == 0x04000500u || address == 0x04000501u) {
        u32 shift = 8 * (address & 1);
        m->control = (u16)(((m->control & ~(0xFFu << shift)) | (u32)value << shift) & 0xBF7F);
    } else if (address == 0x04000504u || address == 0x04000505u) {
        u32 shift = 8 * (address & 1);
        m->bias = (u16)(((m->bias & ~(0xFFu << shift)) | (u32)value << shift) & 0x3FF);
    } else if (address == 0x04000508u || address == 0x04000509u) {
        /* Capture control bytes are 0x508 for unit 0 and 0x509 for unit 1. Setting bit 7 restarts
           the unit at its destination, clocked by the timer of voice 1 or voice 3. */
        SoundModelCapture* c = &m->capture[address & 1];
        if ((value & 0x80) && !(c->control & 0x80)) {
            c->at = c->destination;
            c->ticks = voice_timer(&m->voice[(address & 1) ? 3 : 1]);
        }
        c->control = value & 0x8F;
    } else if (address >= 0x04000510u && address < 0x04000520u) {
        /* Bit 3 of the address picks the unit. Offsets 0-3 set the destination, 4-5 the length in
           words, and 6-7 are ignored. */
        SoundModelCapture* c = &m->capture[(address >> 3) & 1];
        u32 offset = address & 7;
        if (offset < 4) {
            u32 shift = 8 * offset;
            c->destination =
                ((c->destination & ~(0xFFu << shift)) | (u32)value << shift) & 0x07FFFFFC;
        } else if (offset < 6) {
            u32 shift = 8 * (offset - 4);
            c->words = (u16)((c->words & ~(0xFFu << shift)) | (u32)value << shift);
        }
    }
}

void sound_model_write(SoundModel* m, u32 address, u32 size, u32 value) {
    /* Splits the value little-endian. A 32-bit control write therefore sets volume, pan and format
       before byte 3 can start the voice. */
    for (u32 i = 0; i < size; ++i) write_byte(m, address + i, (u8)(value >> (8 * i)));
}

static s32 voice_sample(const SoundModel* m, const SoundModelVoice* v, u32 n) {
    u32 control = voice_control(v);
    switch (voice_format(v)) {
        /* PCM8 samples are scaled by 256 to the 16-bit range. */
        case 0: return (s8)data(m, v->at) * 256;
        case 1: return (s16)(data(m, v->at) | data(m, v->at + 1) << 8);
        case 2: return v->adpcm;
        default: break;
    }
    /* Format 3 gives noise on channels 14-15 and square on 8-13; on channels 0-7 it is silent. */
    if (n >= 14) return v->noise_bit ? -0x7FFF : 0x7FFF;
    if (n >= 8) return sound_square_sample((control >> 24) & 7, v->psg_step);
    return 0;
}

/* Moves the voice to its next sample; 0 when it stopped at the end of its data. */
static int voice_step(SoundModel* m, SoundModelVoice* v, u32 n) {
    u32 format = voice_format(v);
    if (format == 3) {
        if (n >= 14) {
            /* Shifts the 15-bit register right and applies 0x6000 when the bit shifted out is 1.
               That bit also selects the noise sign. */
            v->noise_bit = v->lfsr & 1;
            v->lfsr >>= 1;
            if (v->noise_bit) v->lfsr ^= 0x6000;
        } else if (n >= 8) {
            v->psg_step = (v->psg_step + 1) % 8;
        }
        return 1;
    }
    u32 source = voice_source(v);
    if (format == 2) {
        /* On reaching the loop start with the low nibble next, saves the decoder state so each
           loop can restore it. */
        if (v->at == source + voice_loop(v) * 4 && !v->high_nibble) {
            v->loop_adpcm = v->adpcm;
            v->loop_index = v->adpcm_index;
        }
        u8 byte = data(m, v->at);
        /* Each byte is decoded low nibble first, and the address advances after the high nibble. */
        sound_adpcm_next(&v->adpcm, &v->adpcm_index, v->high_nibble ? byte >> 4 : byte & 15);
        if (v->high_nibble) v->at += 1;
        v->high_nibble = !v->high_nibble;
    } else {
        v->at += format == 0 ? 1 : 2;
    }
    /* The data ends at source + (loop + length) * 4. Source 0x02000000 with loop 2 and length 3
       ends at +20 and, when repeating, restarts at +8. */
    if (v->at < source + (voice_loop(v) + voice_length(v)) * 4) return 1;
    if (((voice_control(v) >> 27) & 3) == 1) {
        v->at = source + voice_loop(v) * 4;
        if (format == 2) {
            v->adpcm = v->loop_adpcm;
            v->adpcm_index = v->loop_index;
            v->high_nibble = 0;
        }
        return 1;
    }
    /* Any repeat mode other than 1 stops the voice by clearing its running bit. */
    v->regs[3] &= 0x7F;
    return 0;
}

static s32 clamp32(s32 x, s32 low, s32 high) { return x < low ? low : x > high ? high : x; }

/* Blends the newest sample a with the history in older. f is the position in 1/256 through the
   current sample period. */
static s32 interpolated(const SoundModel* m, const SoundModelVoice* v, s32 a, s32 f) {
    s32 h0 = v->older[0], h1 = v->older[1], h2 = v->older[2];
    /* Linear: f 0 gives the previous sample, and f 255 gives a * 255 / 256. */
    if (m->interpolation == 1) return (a * f + h0 * (255 - f)) >> 8;
    if (m->interpolation == 2) {
        /* Cosine weights in 1/16384 always sum to about 16384. At f 0, up is 0 and down is 16384. */
        s32 up = (s32)floorf((1.0f - cosf((float)f * 3.14159265358979f / 255.0f)) * 8192.0f);
        s32 down =
            (s32)floorf((1.0f - cosf((float)(255 - f) * 3.14159265358979f / 255.0f)) * 8192.0f);
        return (a * up + h0 * down) >> 14;
    }
    if (m->interpolation == 3) {
        /* Cubic weights in 1/16384. At f 0 the result is exactly h1; at f 255 the weights are 0,
           64, 16384 and -64, so it is close to h0. */
        s64 p = f * 64, q = f * f / 4, r = f * f * f / 1024;
        s64 sum = (-r + 2 * q - p) * h2 + (r - 2 * q + 16384) * h1 + (-r + q + p) * h0 + (r - q) * a;
        return (s32)(sum >> 14);
    }
    /* Gaussian: halves and clamps the four inputs, then weights them with mirrored indices of one
       table, each product in 1/1024. */
    s32 g2 = clamp32(h2 >> 1, -16378, 16376), g1 = clamp32(h1 >> 1, -16378, 16376);
    s32 g0 = clamp32(h0 >> 1, -16378, 16376), ga = clamp32(a >> 1, -16378, 16376);
    s32 out = ((gauss[255 - f] * g2) >> 10) + ((gauss[511 - f] * g1) >> 10) +
              ((gauss[256 + f] * g0) >> 10) + ((gauss[f] * ga) >> 10);
    return clamp32(out, -32768, 32767);
}

static void capture_step(SoundModel* m, u32 unit, s64 sum) {
    SoundModelCapture* c = &m->capture[unit];
    /* Each capture runs on the timer of voice 1 or voice 3 and gains 512 ticks per output sample,
       like a voice. */
    c->ticks += 512;
    while (c->ticks > 0xFFFF) {
        c->ticks = c->ticks - 0x10000 + voice_timer(&m->voice[unit ? 3 : 1]);
        u32 size = (c->control & 8) ? 1 : 2;
        /* Control bit 1 skips the store but the position still advances. The 24-bit clamped sum
           stores its top byte in 8-bit mode, or bits 8-23 in 16-bit mode. */
        if (!(c->control & 2) && (c->at >> 24) == 2) {
            s64 value = sum < -0x800000 ? -0x800000 : sum > 0x7FFFFF ? 0x7FFFFF : sum;
            u32 at = c->at & (SOUND_MODEL_MEMORY - 1);
            if (size == 1) {
                m->memory[at] = (u8)(value >> 16);
            } else {
                m->memory[at] = (u8)(value >> 8);
                m->memory[(at + 1) & (SOUND_MODEL_MEMORY - 1)] = (u8)(value >> 16);
            }
        }
        c->at += size;
        /* A length of 0 counts as one word. One-shot mode (bit 2) ends by clearing bit 7;
           otherwise the unit wraps to its destination. */
        if (c->at >= c->destination + (c->words ? c->words : 1u) * 4) {
            if (c->control & 4) {
                c->control &= 0x7F;
                return;
            }
            c->at = c->destination;
        }
    }
}

SoundModelSample sound_model_mix(SoundModel* m) {
    SoundModelSample out;
    int any = (m->capture[0].control | m->capture[1].control) & 0x80;
    for (u32 n = 0; n < 16; ++n) any |= voice_on(&m->voice[n]);
    /* With master enable (bit 15) clear, or nothing running, the output is the bias. The enhanced
       level is 0, otherwise it is taken from the bias. */
    if (!(m->control & 0x8000) || !any) {
        out.left = out.right = m->bias;
        out.left_level = out.right_level = m->enhanced ? 0.0f : (m->bias - 512) / 512.0f;
        return out;
    }
    s64 mix[2] = {0, 0}, ch1[2] = {0, 0}, ch3[2] = {0, 0};
    double fmix[2] = {0, 0}, fch1[2] = {0, 0}, fch3[2] = {0, 0};
    /* The float sums are kept beside the integer ones whenever enhanced output or interpolation is
       on. */
    int precise = m->enhanced || m->interpolation;
    for (u32 n = 0; n < 16; ++n) {
        SoundModelVoice* v = &m->voice[n];
        if (!voice_on(v)) continue;
        /* held is the sample before this call's steps, and the integer mix uses it. */
        s32 held = voice_sample(m, v, n);
        s32 now = held;
        int smooth = m->interpolation && voice_format(v) != 3;
        int stopped = 0;
        u32 timer = voice_timer(v);
        v->ticks += 512;
        /* Steps once each time ticks pass 0x10000, reloading with the timer. Timer 0xFE00 steps
           once per call, and 0xFF00 twice. */
        while (v->ticks >= 0x10000) {
            v->ticks = v->ticks - 0x10000 + timer;
            if (smooth) {
                v->older[2] = v->older[1];
                v->older[1] = v->older[0];
                v->older[0] = now;
            }
            /* A voice that reaches its end leaves the loop and contributes held this once. */
            if (!voice_step(m, v, n)) {
                stopped = 1;
                break;
            }
            if (smooth) now = voice_sample(m, v, n);
        }
        u32 control = voice_control(v);
        s64 volume = control & 0x7F, pan = (control >> 16) & 0x7F;
        /* 127 becomes 128 so full volume and full pan act as 1. */
        if (volume == 127) volume = 128;
        if (pan == 127) pan = 128;
        /* Divider values 0, 1, 2 and 3 give shifts of 4, 3, 2 and 0. */
        u32 shift = ((control >> 8) & 3) == 3 ? 0 : 4 - ((control >> 8) & 3);
        s64 x = (s64)held * (1 << shift) * volume;
        /* Pan 0 sends everything left and 128 everything right. */
        s64 side[2] = {(x * (128 - pan) / 128) >> 3, (x * pan / 128) >> 3};
        double fside[2] = {0, 0};
        if (precise) {
            s32 d = held;
            if (smooth) {
                d = now;
                if (!stopped) {
                    /* Where the ticks sit in [timer, 0x10000), in 1/256. Timer 0xFF00 with ticks
                       0xFF80 gives 128. */
                    s64 f = (((s64)v->ticks - timer) * 256) / (0x10000 - (s64)timer);
                    d = interpolated(m, v, now, (s32)(f < 0 ? 0 : f > 255 ? 255 : f));
                }
            }
            double c = (double)(1u << shift) * (double)volume * d;
            /* Dividing by 1024 matches the integer path's /128 and >>3 without truncating. */
            fside[0] = (double)(128 - pan) * c / 1024.0;
            fside[1] = (double)pan * c / 1024.0;
        }
        for (int s = 0; s < 2; ++s) {
            /* Channels 1 and 3 are recorded before the mute check, so the output sources can still
               select them. */
            if (n == 1) ch1[s] = side[s], fch1[s] = fside[s];
            if (n == 3) ch3[s] = side[s], fch3[s] = fside[s];
        }
        /* Control bits 12 and 13 keep channels 1 and 3 out of the mixer. */
        if ((n == 1 && (m->control & 0x1000)) || (n == 3 && (m->control & 0x2000))) continue;
        for (int s = 0; s < 2; ++s) mix[s] += side[s], fmix[s] += fside[s];
    }
    for (u32 unit = 0; unit < 2; ++unit)
        if (m->capture[unit].control & 0x80) capture_step(m, unit, mix[unit]);

    s64 master = m->control & 0x7F;
    if (master == 127) master = 128;
    u16 ten[2];
    float level[2];
    for (int s = 0; s < 2; ++s) {
        /* Control bits 8-9 set the left source and 10-11 the right: 0 mixer, 1 channel 1, 2
           channel 3, 3 both. */
        u32 source = (m->control >> (8 + 2 * s)) & 3;
        s64 sum = source == 0 ? mix[s] : source == 1 ? ch1[s] : source == 2 ? ch3[s] : ch1[s] + ch3[s];
        double fsum = source == 0 ? fmix[s] : source == 1 ? fch1[s] : source == 2 ? fch3[s] : fch1[s] + fch3[s];
        /* A zero sum with bias 0x200 gives 512, which is level 0. */
        s64 value = ((master * sum / 128) >> 14) + m->bias;
        ten[s] = (u16)(value < 0 ? 0 : value > 1023 ? 1023 : value);
        if (!precise) {
            level[s] = (ten[s] - 512) / 512.0f;
        } else if (m->enhanced) {
            /* The enhanced level omits the bias and the 10-bit clamp. */
            level[s] = (float)(fsum * (double)master / 1073741824.0);
        } else {
            /* Rounds down to the 10-bit grid like the integer path, but from the unrounded float
               sum. */
            double q = floor(fsum * (double)master / 1073741824.0 * 512.0) + m->bias;
            q = q < 0 ? 0 : q > 1023 ? 1023 : q;
            level[s] = (float)((q - 512.0) / 512.0);
        }
    }
    out.left = ten[0];
    out.right = ten[1];
    out.left_level = level[0];
    out.right_level = level[1];
    return out;
}
