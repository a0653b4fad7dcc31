/* The geometry scenes' command lists and the walk that sends them. */
#include "gx_lists.h"

u32 gx_parameter_count(u32 command) {
    switch (command) {
    case 0x16:
    case 0x18:
        return 16;
    case 0x17:
    case 0x19:
        return 12;
    case 0x1A:
        return 9;
    case 0x1B:
    case 0x1C:
    case 0x70:
        return 3;
    case 0x23:
    case 0x71:
        return 2;
    case 0x34:
        return 32;
    case 0x10:
    case 0x12:
    case 0x13:
    case 0x14:
    case 0x20:
    case 0x21:
    case 0x22:
    case 0x24:
    case 0x25:
    case 0x26:
    case 0x27:
    case 0x28:
    case 0x29:
    case 0x2A:
    case 0x2B:
    case 0x30:
    case 0x31:
    case 0x32:
    case 0x33:
    case 0x40:
    case 0x50:
    case 0x60:
    case 0x72:
    case GX_WRITE_STATUS:
    case GX_REPEAT:
        return 1;
    default:
        return 0;
    }
}

void gx_run_list(const GxList* list, const GxRunner* runner,
                 void (*observe)(void* context, u32 word), void* observer) {
    const u32* at = list->words;
    u32 out[32];
    while (*at != GX_END) {
        const u32 command = *at++;
        const u32 count = gx_parameter_count(command);
        const u32* parameters = at;
        at += count;
        if (command < 0x100) {
            runner->send(runner->context, command, parameters, count);
        } else if (command == GX_WRITE_STATUS) {
            runner->write_status(runner->context, parameters[0]);
        } else if (command == GX_WAIT_VBLANK) {
            runner->wait_vblank(runner->context);
        } else if (command == GX_REPEAT) {
            const u32 repeated = *at++;
            const u32 repeated_count = gx_parameter_count(repeated);
            for (u32 i = 0; i < parameters[0]; ++i) {
                runner->send(runner->context, repeated, at, repeated_count);
            }
            at += repeated_count;
        } else {
            const u32 n = runner->read(runner->context, command, out);
            for (u32 i = 0; i < n; ++i) observe(observer, out[i]);
        }
    }
}

#define F(x) ((u32)(s32)((x) * 4096))
#define V16(x, y) (((u32)(s32)(x) & 0xFFFFu) | ((u32)(s32)(y) << 16))
#define V10(x, y, z) (((u32)(s32)(x) & 0x3FFu) | (((u32)(s32)(y) & 0x3FFu) << 10) | (((u32)(s32)(z) & 0x3FFu) << 20))
#define IDENTITY 0x15
#define PUSH 0x11
/* A projection with perspective (w = -z) whose near plane is z = -0.5. */
#define PERSPECTIVE 0x16, F(1), 0, 0, 0, 0, F(1), 0, 0, 0, 0, F(-1.5), F(-1), 0, 0, F(-1), 0
#define MOVE(x, y, z) 0x1C, F(x), F(y), F(z)
/* What every list starts from, whatever ran before it (the position stack's level is left at 0
   by the runner). */
#define RESET                                                                                 \
    GX_WRITE_STATUS, 0x8000, 0x10, 3, IDENTITY, 0x10, 0, IDENTITY, 0x10, 2, IDENTITY, 0x2A, 0, \
        0x2B, 0, 0x22, 0, 0x71, 0, 0, 0x72, 0, 0x70, 0, 0, 0, 0x30, 0, 0x31, 0

static const u32 matrices[] = {
    RESET,
    /* Projection: load, push, a second push overflows, the error clears with 0x8000. */
    0x10, 0, PERSPECTIVE, GX_READ_MATRICES,
    PUSH, GX_READ_MATRICES,
    0x1B, F(2), F(0.5), F(1), PUSH, GX_READ_MATRICES,
    0x12, 0, GX_READ_MATRICES,
    0x12, 0, GX_READ_MATRICES,
    PUSH, 0x13, 0, IDENTITY, 0x14, 0, GX_READ_MATRICES,
    GX_WRITE_STATUS, 0x8000, GX_READ_MATRICES,
    0x18, F(1), F(0.25), 0, 0, 0, F(1), 0, 0, 0, 0, F(1), 0, F(0.5), 0, 0, F(1),
    0x19, F(0.5), 0, 0, 0, F(1), 0, 0, 0, F(1), F(1), F(2), F(3),
    0x1A, F(1), 0, F(-0.5), 0, F(1), 0, F(0.5), 0, F(1),
    MOVE(0.25, -0.5, 1), GX_READ_MATRICES,
    /* Position alone: the vector matrix stays. */
    0x10, 1, 0x17, F(1), 0, 0, 0, F(0.5), 0, 0, 0, F(2), F(1), F(-1), F(-3),
    0x1A, 0, F(1), 0, F(-1), 0, 0, 0, 0, F(1), GX_READ_MATRICES,
    0x18, F(1), 0, 0, 0, 0, F(1), 0, 0, 0, 0, F(1), 0, F(0.125), F(0.25), F(0.5), F(1),
    0x1B, F(3), F(3), F(3), MOVE(1, 2, 3), GX_READ_MATRICES,
    /* Position and vector: everything but the scale changes both. */
    0x10, 2, IDENTITY, 0x19, F(0.75), F(0.5), 0, F(-0.5), F(0.75), 0, 0, 0, F(1), F(4), 0, F(-2),
    GX_READ_MATRICES, 0x1B, F(2), F(2), F(2), GX_READ_MATRICES,
    0x16, F(1), 0, 0, 0, 0, F(-1), 0, 0, 0, 0, F(1), 0, F(1), F(1), F(1), F(1),
    0x1A, F(0.5), F(0.5), 0, F(-0.5), F(0.5), 0, 0, 0, F(1), MOVE(-1, 0.5, 2), GX_READ_MATRICES,
    /* Texture: nothing the others read changes. */
    0x10, 3, 0x1B, F(16), F(16), F(16), PUSH, IDENTITY, 0x12, 0, 0x13, 0, 0x14, 0,
    GX_READ_MATRICES,
    /* The position stack: 31 pushes set the error on the 31st, the 32nd stores nothing. */
    0x10, 2, IDENTITY, GX_REPEAT, 30, MOVE(0.5, 0, 0), GX_READ_MATRICES,
    MOVE(0, 1, 0), PUSH, GX_READ_MATRICES,
    GX_REPEAT, 29, PUSH, GX_READ_MATRICES,
    MOVE(0, 0, 1), PUSH, GX_READ_MATRICES,
    MOVE(0, 0, 1), PUSH, GX_READ_MATRICES,
    GX_WRITE_STATUS, 0x8000, 0x12, 1, GX_READ_MATRICES,
    0x12, 0x3F, GX_READ_MATRICES,           /* -1: back up */
    0x12, 0x1E, GX_READ_MATRICES,           /* 30 down */
    GX_WRITE_STATUS, 0x8000, 0x12, 5, GX_READ_MATRICES, /* below 0: error, nothing */
    0x12, 0x20, GX_READ_MATRICES,           /* -32: above 30, nothing */
    MOVE(1, 1, 1), 0x13, 31, GX_READ_MATRICES, /* STORE at 31: error, stored */
    GX_WRITE_STATUS, 0x8000, IDENTITY, 0x14, 31, GX_READ_MATRICES,
    0x14, 3, GX_READ_MATRICES,
    GX_WRITE_STATUS, 0x8000, 0x10, 1, 0x12, 0x3E, GX_READ_MATRICES, /* -2 in position mode */
    GX_END,
};
const GxList gx_list_matrices = {matrices, GX_TAG_NONE};

static const u32 tests[] = {
    RESET,
    0x10, 0, PERSPECTIVE, 0x10, 2, IDENTITY, MOVE(0.25, -0.5, -3),
    0x71, V16(F(0.5), F(-0.25)), F(1), GX_READ_TESTS,
    0x71, V16(F(-7.5), F(7.9)), F(-8), GX_READ_TESTS,
    0x72, V10(511, -512, 100), GX_READ_TESTS,
    0x1B, F(2), F(2), F(2), 0x1A, F(2), 0, 0, 0, F(2), 0, 0, 0, F(2),
    0x72, V10(511, -512, 100), GX_READ_TESTS, /* past 12 bits: the 13-bit sign shows */
    0x72, V10(-300, 255, -1), GX_READ_TESTS,
    0x10, 2, IDENTITY, MOVE(0, 0, -3),
    0x70, V16(F(-0.5), F(-0.5)), V16(F(-0.5), F(1)), V16(F(1), F(1)), GX_READ_TESTS,  /* inside */
    0x70, V16(F(5), F(-0.5)), V16(F(-0.5), F(1)), V16(F(1), F(1)), GX_READ_TESTS,    /* right */
    0x70, V16(F(-6), F(-0.5)), V16(F(-0.5), F(7.5)), V16(F(1), F(1)), GX_READ_TESTS, /* across */
    0x70, V16(F(-0.5), F(-0.5)), V16(F(3), F(1)), V16(F(1), F(1)), GX_READ_TESTS,    /* behind */
    0x70, V16(F(-1), F(-1)), V16(F(2.8), F(2)), V16(F(2), F(1)), GX_READ_TESTS, /* near-plane cut */
    GX_END,
};
const GxList gx_list_tests = {tests, GX_TAG_NONE};

#define TRI(a, b, c) 0x23, V16(a), F(0), 0x23, V16(b), F(0), 0x23, V16(c), F(0)
#define P(x, y) F(x), F(y)
#define BEGIN(type, attr) 0x29, attr, 0x40, type
#define SWAP(p) 0x50, p, GX_WAIT_VBLANK
#define VZ(x, y, z) 0x23, V16(F(x), F(y)), F(z)

static const u32 vertices[] = {
    RESET,
    0x10, 0, IDENTITY, 0x10, 2, IDENTITY, GX_READ_COUNT,
    /* Every vertex command, as triangles. */
    0x20, 0x7FFF, 0x2A, 0, BEGIN(0, 0xC0 | (31u << 16)),
    0x23, V16(F(-0.5), F(-0.5)), F(0.25), 0x24, V10(32, -32, 16), 0x25, V16(F(0.25), F(0.75)),
    0x26, V16(F(-0.75), F(-0.25)), 0x27, V16(F(0.5), F(0.125)), 0x28, V10(-200, 100, 511),
    GX_READ_COUNT,
    /* Quads, a strip of five (three polygons), a quad strip of six (two). */
    0x20, 0x03E0, BEGIN(1, 0xC0 | (31u << 16)),
    TRI(P(-0.5, -0.5), P(0.5, -0.5), P(0.5, 0.5)), 0x25, V16(F(-0.5), F(0.5)), GX_READ_COUNT,
    BEGIN(2, 0xC0 | (31u << 16)),
    TRI(P(-0.75, 0), P(-0.75, -0.5), P(-0.25, 0)), 0x25, V16(F(-0.25), F(-0.5)),
    0x25, V16(F(0.25), F(0)), GX_READ_COUNT,
    BEGIN(3, 0xC0 | (31u << 16)),
    TRI(P(-0.5, 0.5), P(-0.5, 0), P(0, 0.5)), 0x25, V16(F(0), F(0)), 0x25, V16(F(0.5), F(0.5)),
    0x25, V16(F(0.5), F(0)), GX_READ_COUNT,
    /* Culling: front only, back only, neither (only a zero facing value is drawn). */
    BEGIN(0, 0x80 | (31u << 16)), TRI(P(0, 0), P(0.5, 0), P(0, 0.5)), TRI(P(0, 0), P(0, 0.5), P(0.5, 0)),
    GX_READ_COUNT,
    BEGIN(0, 0x40 | (31u << 16)), TRI(P(0, 0), P(0.5, 0), P(0, 0.5)), TRI(P(0, 0), P(0, 0.5), P(0.5, 0)),
    GX_READ_COUNT,
    BEGIN(0, 0x00 | (31u << 16)), TRI(P(0, 0), P(0.5, 0), P(0, 0.5)), TRI(P(0, 0), P(0.25, 0), P(0.5, 0)),
    GX_READ_COUNT,
    /* The far plane: dropped, then kept (and clipped) with bit 12. */
    BEGIN(0, 0xC0 | (31u << 16)), VZ(0, 0, 1.5), VZ(0.5, 0, 0), VZ(0, 0.5, 0), GX_READ_COUNT,
    BEGIN(0, 0x10C0 | (31u << 16)), VZ(0, 0, 1.5), VZ(0.5, 0, 0), VZ(0, 0.5, 0), GX_READ_COUNT,
    /* Clipping on each plane, one vertex past it. */
    0x20, 0x001F, BEGIN(0, 0x10C0 | (31u << 16)),
    TRI(P(-2, 0), P(0, -0.5), P(0, 0.5)), TRI(P(2, 0), P(0, 0.5), P(0, -0.5)),
    TRI(P(0, -2), P(0.5, 0), P(-0.5, 0)), TRI(P(0, 2), P(-0.5, 0), P(0.5, 0)),
    VZ(0, 0, -2), VZ(0.5, 0, 0), VZ(0, 0.5, 0), VZ(0, 0, 2), VZ(0.5, 0, 0), VZ(0, 0.5, 0),
    GX_READ_COUNT,
    /* A strip clipped in its middle goes on. */
    BEGIN(2, 0xC0 | (31u << 16)),
    TRI(P(-0.5, 0), P(-0.5, -0.5), P(3, 0)), 0x25, V16(F(0), F(-0.5)), 0x25, V16(F(0.5), F(0)),
    GX_READ_COUNT,
    /* VIEWPORT counts from the next BEGIN_VTXS; an incomplete triangle is dropped there. */
    0x60, 0xBF7F2010, BEGIN(0, 0xC0 | (31u << 16)), TRI(P(-1, -1), P(1, -1), P(1, 1)),
    0x25, V16(F(0), F(0)), 0x25, V16(F(0.5), F(0)), GX_READ_COUNT,
    BEGIN(0, 0xC0 | (31u << 16)), TRI(P(-1, -1), P(1, -1), P(1, 1)), GX_READ_COUNT,
    0x60, 0xBFFF0000,
    SWAP(0), GX_READ_COUNT,
    /* The limits: RAM_COUNT holds at 2,048 polygons (a strip of points, each drawn), then at
       6,144 vertices (quads). */
    BEGIN(2, 0xC0 | (31u << 16)), GX_REPEAT, 2100, 0x25, V16(F(0.25), F(0.25)), GX_READ_COUNT,
    SWAP(1), GX_READ_COUNT,
    BEGIN(1, 0xC0 | (31u << 16)), GX_REPEAT, 6200, 0x25, V16(F(-0.25), F(0.25)), GX_READ_COUNT,
    SWAP(1), GX_READ_COUNT,
    /* The frame the host compares. */
    0x20, 0x7C1F, BEGIN(0, 0xC0 | (31u << 16)), TRI(P(-0.5, -0.5), P(0.5, -0.5), P(0, 0.5)),
    BEGIN(3, 0xC0 | (31u << 16)),
    TRI(P(-0.5, 0.5), P(-0.5, 0), P(0, 0.5)), 0x25, V16(F(0), F(0)), 0x25, V16(F(2), F(0.5)),
    0x25, V16(F(2), F(0)),
    SWAP(2), GX_READ_COUNT,
    GX_END,
};
const GxList gx_list_vertices = {vertices, GX_TAG_VERTICES};

static const u32 lights[] = {
    RESET, SWAP(0), /* the frame's W-buffering comes from the swap before it */
    0x10, 0, PERSPECTIVE, 0x10, 2, IDENTITY, MOVE(0, 0, -1.5), 0x1A, F(0.8), F(0.6), 0, F(-0.6), F(0.8), 0, 0, 0, F(1),
    0x32, V10(0, 0, -511), 0x32, (1u << 30) | V10(-300, -300, -300), 0x32, (2u << 30) | V10(200, -400, -100),
    0x32, (3u << 30) | V10(0, 511, 0),
    0x33, 0x7FFF, 0x33, (1u << 30) | 0x001F, 0x33, (2u << 30) | 0x03E0, 0x33, (3u << 30) | 0x7C00,
    0x30, 0x8000 | 0x4210 | (0x0842u << 16), 0x31, 0x7FFF | (0x0421u << 16),
    0x1B, F(16), F(16), F(16), 0x10, 3, IDENTITY, 0x10, 2,
    /* One light to all four, without the shininess table. */
    BEGIN(0, 0xC1 | (31u << 16)), 0x21, V10(0, 0, 511), 0x25, V16(F(0), F(0)),
    0x21, V10(300, 0, 400), 0x25, V16(F(0.5), F(0)), 0x21, V10(-200, -200, 400), 0x25, V16(F(0), F(0.5)),
    BEGIN(0, 0xC3 | (31u << 16)), 0x21, V10(0, 0, 511), 0x25, V16(F(0), F(0)),
    0x21, V10(300, 0, 400), 0x25, V16(F(0.5), F(0)), 0x21, V10(-200, -200, 400), 0x25, V16(F(0), F(0.5)),
    BEGIN(0, 0xC7 | (31u << 16)), 0x21, V10(0, 0, 511), 0x25, V16(F(0), F(0)),
    0x21, V10(300, 0, 400), 0x25, V16(F(0.5), F(0)), 0x21, V10(-200, -200, 400), 0x25, V16(F(0), F(0.5)),
    BEGIN(0, 0xCF | (31u << 16)), 0x21, V10(0, 0, 511), 0x25, V16(F(0), F(0)),
    0x21, V10(300, 0, 400), 0x25, V16(F(0.5), F(0)), 0x21, V10(-200, -200, 400), 0x25, V16(F(0), F(0.5)),
    /* The shininess table, and DIF_AMB without bit 15 keeping the colour. */
    0x34, 0x03020100, 0x07060504, 0x0B0A0908, 0x0F0E0D0C, 0x1F1B1713, 0x3F372F27, 0x7F6F5F4F, 0xFFDFBF9F,
    0x10101010, 0x20202020, 0x30303030, 0x40404040, 0x50505050, 0x60606060, 0x70707070, 0x80808080,
    0x90909090, 0xA0A0A0A0, 0xB0B0B0B0, 0xC0C0C0C0, 0xD0D0D0D0, 0xE0E0E0E0, 0xF0F0F0F0, 0xFFFFFFFF,
    0x01010101, 0x02020202, 0x03030303, 0x04040404, 0x05050505, 0x06060606, 0x07070707, 0x08080808,
    0x31, 0x8000 | 0x7FFF | (0x0000u << 16), 0x30, 0x1234 | (0x4321u << 16),
    BEGIN(0, 0xC3 | (31u << 16)), 0x21, V10(0, 0, 511), 0x25, V16(F(0), F(0)),
    0x21, V10(100, 100, 480), 0x25, V16(F(0.5), F(0)), 0x25, V16(F(0), F(0.5)),
    /* Emission alone, no light enabled. */
    0x31, 0x0000 | (0x5555u << 16), BEGIN(0, 0xC0 | (31u << 16)), 0x21, V10(0, 0, 511),
    0x25, V16(F(0), F(0)), 0x25, V16(F(0.5), F(0)), 0x25, V16(F(0), F(0.5)),
    /* Texture coordinates: from TEXCOORD (1), from NORMAL (2), from the vertex (3). */
    0x10, 3, 0x16, F(2), F(0.5), 0, 0, F(-0.5), F(1), 0, 0, F(0.25), F(0.75), F(1), 0, F(3), F(-2), 0, F(1), 0x10, 2,
    0x2A, (1u << 30) | 0x123, BEGIN(0, 0xC0 | (31u << 16)),
    0x22, V16(64, 32), 0x25, V16(F(0), F(0)), 0x22, V16(-160, 1024), 0x25, V16(F(0.5), F(0)),
    0x22, V16(4000, -4000), 0x25, V16(F(0), F(0.5)),
    0x2A, (2u << 30), 0x2B, 0x1FFF, BEGIN(0, 0xC0 | (31u << 16)),
    0x22, V16(16, 16), 0x21, V10(100, -200, 300), 0x25, V16(F(0), F(0)),
    0x21, V10(-511, 0, 0), 0x25, V16(F(0.5), F(0)), 0x21, V10(0, 511, -100), 0x25, V16(F(0), F(0.5)),
    0x2A, (3u << 30), BEGIN(0, 0xC0 | (31u << 16)),
    0x22, V16(-32, 48), 0x23, V16(F(0.25), F(-0.5)), F(0.125), 0x25, V16(F(0.5), F(0.75)),
    0x25, V16(F(-0.75), F(0.5)), GX_READ_COUNT,
    SWAP(0), GX_READ_COUNT,
    GX_END,
};
const GxList gx_list_lights = {lights, GX_TAG_LIGHTS};
