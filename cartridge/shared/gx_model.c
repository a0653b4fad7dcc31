/* The host's model of the DS geometry engine (see gx_model.h). Fixed point: matrices 20.12,
   products summed in 64 bits and shifted right by 12. */
#include "gx_model.h"

#include <stdlib.h>
#include <string.h>

#include "gx_lists.h"

/* A 128-bit type for clip interpolation and the facing test, where a product of two values near 64
   bits would not fit in s64. */
__extension__ typedef __int128 big;

/* Sign-extends the low `bits` bits by flipping the sign bit and subtracting it; bits must be 1-31.
   With bits 10, 0x3FF gives 0x1FF - 0x200 = -1, while 0x1FF stays 511. */
static s32 sext(u32 value, u32 bits) {
    u32 m = 1u << (bits - 1);
    value &= (1u << bits) - 1;
    return (s32)((value ^ m) - m);
}

/* Widens a 15-bit colour (red in bits 0-4) to 6 bits a channel: c becomes 2c + 1, except that 0
   stays 0, so 31 maps to 63 and 1 to 3. */
static u32 c18(u32 c15) {
    u32 out = 0;
    for (u32 k = 0; k < 3; ++k) {
        u32 c = (c15 >> (5 * k)) & 31;
        out |= (c * 2 + (c ? 1 : 0)) << (6 * k);
    }
    return out;
}

/* 4096 is 1.0 in 20.12 fixed point. */
static void set_identity(GxMatrix m) {
    memset(m, 0, sizeof(GxMatrix));
    for (int i = 0; i < 4; ++i) m[i][i] = 4096;
}

/* r = a × b */
static void mul(GxMatrix r, GxMatrix a, GxMatrix b) {
    /* The product goes to a temporary first because multiply passes the same matrix as r and b. */
    GxMatrix t;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            s64 sum = 0;
            for (int k = 0; k < 4; ++k) sum += (s64)a[i][k] * b[k][j];
            t[i][j] = (s32)(sum >> 12);
        }
    memcpy(r, t, sizeof t);
}

/* Row vectors go through the position matrix, then the projection; the clip matrix is worked out
   afresh on every use and never stored. */
static void clip_matrix(GxModel* g, GxMatrix out) { mul(out, g->position, g->projection); }

/* Uses only the upper-left 3×3, so translation is ignored; the sum of 12-bit-fraction products is
   shifted back to 20.12. */
static void vec3(GxMatrix m, const s64 v[3], s32 out[3]) {
    for (int j = 0; j < 3; ++j) out[j] = (s32)((v[0] * m[0][j] + v[1] * m[1][j] + v[2] * m[2][j]) >> 12);
}

/* Callers pass a point as (x, y, z, 4096), so row 3 adds the translation. */
static void vec4(GxMatrix m, const s64 v[4], s32 out[4]) {
    for (int j = 0; j < 4; ++j)
        out[j] = (s32)((v[0] * m[0][j] + v[1] * m[1][j] + v[2] * m[2][j] + v[3] * m[3][j]) >> 12);
}

/* Takes three signed 10-bit fields (bits 0-9, 10-19, 20-29) times 8, so 511 becomes 4088, just
   under 1.0; bits 30-31 are ignored. */
static void normal_of(u32 p, s64 out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = (s64)sext(p >> (10 * i), 10) * 8;
}

/* All matrices and both 32-entry stacks start as identity, and the current and next viewports as
   0, 0, 256, 192. Returns 0 when either list cannot be allocated, 1 otherwise. */
int gx_model_init(GxModel* g) {
    memset(g, 0, sizeof *g);
    g->working = calloc(1, sizeof(GxModelList));
    g->finished = calloc(1, sizeof(GxModelList));
    if (!g->working || !g->finished) return 0;
    set_identity(g->projection);
    set_identity(g->position);
    set_identity(g->vector);
    set_identity(g->texture);
    set_identity(g->projection_saved);
    set_identity(g->texture_saved);
    for (int i = 0; i < 32; ++i) {
        set_identity(g->position_stack[i]);
        set_identity(g->vector_stack[i]);
    }
    g->vp[2] = g->vp_next[2] = 256;
    g->vp[3] = g->vp_next[3] = 192;
    return 1;
}

/* Clearing the pointers makes a second call free nothing again. */
void gx_model_free(GxModel* g) {
    free(g->working);
    free(g->finished);
    g->working = g->finished = NULL;
}

/* --- Matrices ------------------------------------------------------------------------------ */

static void matrix_from(GxMatrix m, const u32* p, int rows, int columns) {
    /* Fills rows×columns words row by row into an identity, so a 4×3 matrix keeps column 3 as 0,
       0, 0, 1, and a 3×3 one also keeps row 3 free of translation. */
    set_identity(m);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j) m[i][j] = (s32)p[i * columns + j];
}

/* Mode 0 picks the projection, 3 the texture matrix, and both 1 and 2 the position matrix. */
static s32 (*current(GxModel* g))[4] {
    if (g->mode == 0) return g->projection;
    if (g->mode == 3) return g->texture;
    return g->position;
}

/* Only mode 2 loads the vector matrix too; mode 1 leaves it as it was. */
static void load(GxModel* g, GxMatrix m) {
    memcpy(current(g), m, sizeof(GxMatrix));
    if (g->mode == 2) memcpy(g->vector, m, sizeof(GxMatrix));
}

/* The new matrix goes on the left (m × current), so it acts on a vertex before what was already
   there. Scale passes vector_too as 0, which keeps the vector matrix unscaled even in mode 2. */
static void multiply(GxModel* g, GxMatrix m, int vector_too) {
    mul(current(g), m, current(g));
    if (g->mode == 2 && vector_too) mul(g->vector, m, g->vector);
}

/* The projection stack is one deep: a push at level 1 only sets the error. The texture matrix has
   no level; every push overwrites its one saved copy. For position, a push at level 30 sets the
   error but still stores entry 30 and moves to 31; a push at 31 sets the error and stores nothing. */
static void push(GxModel* g) {
    if (g->mode == 0) {
        if (g->projection_level == 1) {
            g->stack_error = 1;
        } else {
            memcpy(g->projection_saved, g->projection, sizeof(GxMatrix));
            g->projection_level = 1;
        }
    } else if (g->mode == 3) {
        memcpy(g->texture_saved, g->texture, sizeof(GxMatrix));
    } else {
        if (g->position_level >= 30) g->stack_error = 1;
        if (g->position_level <= 30) {
            memcpy(g->position_stack[g->position_level], g->position, sizeof(GxMatrix));
            memcpy(g->vector_stack[g->position_level], g->vector, sizeof(GxMatrix));
            g->position_level++;
        }
    }
}

/* The parameter is a signed 6-bit count taken off the level: 0x3F is -1, so the level rises by
   one, and 0x1E takes it down 30. A result outside 0-29 sets the error, and only 0-30 is applied;
   anything else leaves level and matrices alone. */
static void pop(GxModel* g, u32 p) {
    if (g->mode == 0) {
        if (g->projection_level == 1) {
            memcpy(g->projection, g->projection_saved, sizeof(GxMatrix));
            g->projection_level = 0;
        } else {
            g->stack_error = 1;
        }
    } else if (g->mode == 3) {
        memcpy(g->texture, g->texture_saved, sizeof(GxMatrix));
    } else {
        s32 level = (s32)g->position_level - sext(p, 6);
        if (level < 0 || level >= 30) g->stack_error = 1;
        if (level >= 0 && level <= 30) {
            g->position_level = (u32)level;
            memcpy(g->position, g->position_stack[level], sizeof(GxMatrix));
            memcpy(g->vector, g->vector_stack[level], sizeof(GxMatrix));
        }
    }
}

/* Projection and texture ignore the index and use their one saved copy. For position the index is
   the low 5 bits; 31 sets the error, yet the store or restore still happens. */
static void store_restore(GxModel* g, u32 p, int restore) {
    if (g->mode == 0) {
        if (restore) memcpy(g->projection, g->projection_saved, sizeof(GxMatrix));
        else memcpy(g->projection_saved, g->projection, sizeof(GxMatrix));
    } else if (g->mode == 3) {
        if (restore) memcpy(g->texture, g->texture_saved, sizeof(GxMatrix));
        else memcpy(g->texture_saved, g->texture, sizeof(GxMatrix));
    } else {
        u32 i = p & 31;
        if (i == 31) g->stack_error = 1;
        if (restore) {
            memcpy(g->position, g->position_stack[i], sizeof(GxMatrix));
            memcpy(g->vector, g->vector_stack[i], sizeof(GxMatrix));
        } else {
            memcpy(g->position_stack[i], g->position, sizeof(GxMatrix));
            memcpy(g->vector_stack[i], g->vector, sizeof(GxMatrix));
        }
    }
}

/* --- Lighting ------------------------------------------------------------------------------ */

static s64 light_level(const s32 v[3], const s32 n[3]) {
    /* The dot product is negated, so a light pointing against the normal lights fully: direction
       (0, 0, -4096) with normal (0, 0, 4096) gives 4096. The result is clamped to 0-4096. */
    s64 d = -((s64)v[0] * n[0] + (s64)v[1] * n[1] + (s64)v[2] * n[2]) >> 12;
    return d < 0 ? 0 : d > 4096 ? 4096 : d;
}

/* In texture mode 2 (TEXIMAGE bits 30-31), s and t come from the raw normal through columns 0 and
   1 of the texture matrix, shifted by 24, plus the last TEXCOORD values. */
static void light_normal(GxModel* g, u32 p) {
    s64 raw[3];
    normal_of(p, raw);
    if ((g->teximage >> 30) == 2) {
        g->s = (s16)(((raw[0] * g->texture[0][0] + raw[1] * g->texture[1][0] + raw[2] * g->texture[2][0]) >> 24) + g->raw_s);
        g->t = (s16)(((raw[0] * g->texture[0][1] + raw[1] * g->texture[1][1] + raw[2] * g->texture[2][1]) >> 24) + g->raw_t);
    }
    s32 n[3];
    /* The normal goes through the vector matrix, as the light directions did when 0x32 set them. */
    vec3(g->vector, raw, n);
    s64 rgb[3];
    /* Each channel starts from the emission colour, 6 bits a channel. */
    for (int c = 0; c < 3; ++c) rgb[c] = (g->emission >> (6 * c)) & 63;
    for (int i = 0; i < 4; ++i) {
        /* Lights 0-3 are enabled by bits 0-3 of the attributes latched at BEGIN_VTXS, not by the
           latest POLYGON_ATTR. */
        if (!((g->latched_attr >> i) & 1)) continue;
        s64 diffuse = light_level(g->light_dir[i], n);
        s64 shine = light_level(g->light_half[i], n);
        /* Squaring in 1.12 makes 2048 (a half) into 1024. */
        shine = shine * shine >> 12;
        if (g->table_on) {
            /* The level (0-4096) shifted by 5 indexes the 128-entry table; 4096 gives 128, hence
               the cap at 127. A byte times 16 brings 0-255 back to 0-4080. */
            s64 index = shine >> 5;
            shine = (s64)g->table[index > 127 ? 127 : index] * 16;
        }
        for (int c = 0; c < 3; ++c) {
            s64 l = (g->light_color[i] >> (6 * c)) & 63;
            /* A level of 4096 × 63 × 63 >> 18 gives 62, and the ambient term 63 × 63 >> 6 also
               gives 62, so each term stays within one channel's range. */
            s64 v = rgb[c] + ((shine * ((g->specular >> (6 * c)) & 63) * l) >> 18) +
                    ((diffuse * ((g->diffuse >> (6 * c)) & 63) * l) >> 18) +
                    ((l * ((g->ambient >> (6 * c)) & 63)) >> 6);
            /* Clamping after every light keeps each channel at 0-63 however many lights add up. */
            rgb[c] = v < 0 ? 0 : v > 63 ? 63 : v;
        }
    }
    g->color = (u32)rgb[0] | (u32)rgb[1] << 6 | (u32)rgb[2] << 12;
}

/* --- Polygons ------------------------------------------------------------------------------ */

typedef struct Cv {
    /* One array holds everything interpolated along a clipped edge, so the clipper treats all nine
       values alike. */
    s32 a[9]; /* x, y, z, w, s, t, r, g, b */
} Cv;

/* Planes 0 and 1 bound x, 2 and 3 y, 4 and 5 z: even planes give c + w (c ≥ -w), odd ones w - c (c
   ≤ w); 0 or more is inside. */
static s64 plane_distance(const Cv* v, int plane) {
    s64 c = v->a[plane / 2], w = v->a[3];
    return (plane & 1) ? w - c : c + w;
}

/* Returns the number of vertices left; *touched says whether any vertex was outside. */
static u32 clip_polygon(Cv* poly, u32 n, int* touched) {
    /* Clips against each plane in turn: an edge keeps its start vertex when that is inside and
       adds a crossing point when its ends lie on different sides. Four input vertices gain at most
       one per plane, within the 16 slots. */
    Cv tmp[16];
    *touched = 0;
    for (int plane = 0; plane < 6 && n; ++plane) {
        u32 m = 0;
        for (u32 i = 0; i < n; ++i) {
            const Cv* a = &poly[i];
            const Cv* b = &poly[(i + 1) % n];
            s64 da = plane_distance(a, plane), db = plane_distance(b, plane);
            /* `in` and `out` are swapped below so that `in` is always the inside end. */
            const Cv *in = a, *out = b;
            s64 din = da, dout = db;
            if (da >= 0) tmp[m++] = *a;
            else *touched = 1;
            if ((da >= 0) == (db >= 0)) continue;
            if (da < 0) {
                in = b;
                out = a;
                din = db;
                dout = da;
            }
            Cv v;
            /* The crossing lies din/(din - dout) of the way from in to out, written as one
               division whose divisor is negative and never zero. With din 1 and dout -1 it is the
               edge's midpoint. */
            for (int k = 0; k < 9; ++k)
                v.a[k] = (s32)(((big)dout * in->a[k] - (big)din * out->a[k]) / ((big)dout - din));
            tmp[m++] = v;
        }
        memcpy(poly, tmp, m * sizeof(Cv));
        n = m;
    }
    return n;
}

static void overflow(GxModel* g) { g->overflows++; }

/* Loose vertices are those at the end of the working list that no stored polygon uses yet.
   `converted` is pulled back so viewport never starts past the list's end. */
static void forget(GxModel* g, u32 count) {
    GxModelList* l = g->working;
    l->vertex_count -= count;
    g->loose -= count;
    if (g->converted > l->vertex_count) g->converted = l->vertex_count;
}

/* Removes what a rejected polygon leaves: for triangles and quads every loose vertex goes. */
static void drop(GxModel* g) {
    GxModelList* l = g->working;
    if (g->primitive >= 2) {
        /* The strip's last two vertices stay; the loose ones before them go. */
        if (g->loose > 2) {
            u32 extra = g->loose - 2;
            u32 at = l->vertex_count - g->loose;
            /* Moves the two newest loose vertices down over the older ones. */
            memmove(&l->vertices[at], &l->vertices[at + extra], 2 * sizeof(GxModelVertex));
            l->vertex_count -= extra;
            g->loose = 2;
        }
    } else {
        forget(g, g->loose);
    }
}

/* Interpolation can leave the ranges, so s and t are clamped to 16 bits and each colour channel to
   0-63. */
static GxModelVertex to_vertex(const Cv* c) {
    GxModelVertex v;
    memset(&v, 0, sizeof v);
    v.x = c->a[0];
    v.y = c->a[1];
    v.z = c->a[2];
    v.w = c->a[3];
    v.s = (s16)(c->a[4] < -32768 ? -32768 : c->a[4] > 32767 ? 32767 : c->a[4]);
    v.t = (s16)(c->a[5] < -32768 ? -32768 : c->a[5] > 32767 ? 32767 : c->a[5]);
    for (int k = 0; k < 3; ++k) {
        s32 ch = c->a[6 + k] < 0 ? 0 : c->a[6 + k] > 63 ? 63 : c->a[6 + k];
        v.color |= (u32)ch << (6 * k);
    }
    return v;
}

static void polygon(GxModel* g, u32 n) {
    GxModelList* l = g->working;
    /* Triangle strips alternate winding, so every second triangle's facing value is negated; the
       toggle happens for each strip polygon, kept or not. */
    int flipped = g->primitive == 2 && g->flip;
    if (g->primitive == 2) g->flip ^= 1;
    /* Nothing is made from fewer than n vertices, or when no vertex is loose. */
    if (l->vertex_count < n || g->loose == 0) return;
    /* At the polygon limit the attempt counts as an overflow and its vertices are treated as if
       rejected. */
    if (l->polygon_count >= GX_MODEL_POLYGONS) {
        overflow(g);
        drop(g);
        return;
    }
    u32 base = l->vertex_count - n;
    u32 order[4] = {base, base + 1, base + 2, base + 3};
    /* Quad-strip vertices come in pairs, so the last two swap to go round the outline. */
    if (g->primitive == 3) {
        order[2] = base + 3;
        order[3] = base + 2;
    }
    const GxModelVertex* p0 = &l->vertices[order[0]];
    const GxModelVertex* p1 = &l->vertices[order[1]];
    const GxModelVertex* p2 = &l->vertices[order[2]];
    /* The facing value is the determinant of the first three vertices in (x, y, w): two edges'
       cross product dotted with p0. */
    big a[3] = {(big)p1->x - p0->x, (big)p1->y - p0->y, (big)p1->w - p0->w};
    big b[3] = {(big)p2->x - p0->x, (big)p2->y - p0->y, (big)p2->w - p0->w};
    big c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    /* All three components are shifted right by 4 together until each fits in s32, before the dot
       product. */
    for (;;) {
        int fits = 1;
        for (int k = 0; k < 3; ++k)
            if (c[k] > 0x7FFFFFFF || c[k] < -(big)0x80000000) fits = 0;
        if (fits) break;
        for (int k = 0; k < 3; ++k) c[k] >>= 4;
    }
    big value = c[0] * p0->x + c[1] * p0->y + c[2] * p0->w;
    if (flipped) value = -value;
    /* Bit 7 lets positive values (front faces) through and bit 6 negative ones (marked back-facing
       below); 0 passes either way, so with neither bit only such polygons are kept. */
    int front_ok = (g->latched_attr & 0x80) || value < 1;
    int back_ok = (g->latched_attr & 0x40) || value >= 0;
    if (!front_ok || !back_ok) {
        drop(g);
        return;
    }
    /* Without attribute bit 12, one vertex past the far plane (z > w) rejects the whole polygon
       instead of having it clipped. */
    if (!(g->latched_attr & 0x1000)) {
        for (u32 i = 0; i < n; ++i)
            if (l->vertices[order[i]].z > l->vertices[order[i]].w) {
                drop(g);
                return;
            }
    }
    GxModelPolygon rec;
    memset(&rec, 0, sizeof rec);
    rec.back_facing = value < 0;
    rec.attr = g->latched_attr;
    rec.teximage = g->teximage;
    rec.palette = g->palette;
    /* ortho_bits holds one bit per vertex, newest lowest; the polygon is orthographic only when
       all of its last n vertices were sent with no perspective column. */
    rec.orthographic = (g->ortho_bits & ((1u << n) - 1)) == ((1u << n) - 1);

    Cv poly[16];
    for (u32 i = 0; i < n; ++i) {
        const GxModelVertex* v = &l->vertices[order[i]];
        s32 values[9] = {v->x, v->y, v->z, v->w, v->s, v->t, (s32)(v->color & 63),
                         (s32)((v->color >> 6) & 63), (s32)((v->color >> 12) & 63)};
        memcpy(poly[i].a, values, sizeof values);
    }
    int touched;
    u32 m = clip_polygon(poly, n, &touched);
    /* A polygon wholly inside references its vertices where they are; a strip shares them with its
       next polygon. */
    if (!touched) {
        rec.first = base;
        rec.count = n;
        rec.quad_strip = g->primitive == 3;
        l->polygons[l->polygon_count++] = rec;
        g->loose = 0;
        return;
    }
    if (m < 3) {
        drop(g);
        return;
    }
    /* A clipped polygon replaces the loose vertices with its m new ones. A strip then gets its
       last two original vertices back after them, unclipped, for its next polygon; the capacity
       check counts those two. */
    int strip = g->primitive >= 2;
    u32 keep = l->vertex_count - g->loose;
    if (keep + m + (strip ? 2 : 0) > GX_MODEL_VERTICES) {
        overflow(g);
        drop(g);
        return;
    }
    /* Saved before the loose vertices are overwritten. */
    GxModelVertex last0 = l->vertices[l->vertex_count - 2], last1 = l->vertices[l->vertex_count - 1];
    l->vertex_count = keep;
    rec.first = keep;
    rec.count = m;
    for (u32 i = 0; i < m; ++i) l->vertices[l->vertex_count++] = to_vertex(&poly[i]);
    l->polygons[l->polygon_count++] = rec;
    g->loose = 0;
    if (strip) {
        l->vertices[l->vertex_count++] = last0;
        l->vertices[l->vertex_count++] = last1;
        g->loose = 2;
    }
}

static void vertex(GxModel* g) {
    GxMatrix clip;
    clip_matrix(g, clip);
    /* In texture mode 3, s and t come from the vertex coordinates through the texture matrix; this
       runs before the capacity check, so they change even for a vertex not stored. */
    if ((g->teximage >> 30) == 3) {
        g->s = (s16)((((s64)g->vx * g->texture[0][0] + (s64)g->vy * g->texture[1][0] + (s64)g->vz * g->texture[2][0]) >> 24) + g->raw_s);
        g->t = (s16)((((s64)g->vx * g->texture[0][1] + (s64)g->vy * g->texture[1][1] + (s64)g->vz * g->texture[2][1]) >> 24) + g->raw_t);
    }
    GxModelList* l = g->working;
    /* With the list full the vertex is neither stored nor counted towards a polygon. */
    if (l->vertex_count >= GX_MODEL_VERTICES) {
        overflow(g);
        return;
    }
    s64 in[4] = {g->vx, g->vy, g->vz, 4096};
    s32 out[4];
    vec4(clip, in, out);
    GxModelVertex* v = &l->vertices[l->vertex_count++];
    memset(v, 0, sizeof *v);
    v->x = out[0];
    v->y = out[1];
    v->z = out[2];
    v->w = out[3];
    v->s = g->s;
    v->t = g->t;
    v->color = g->color;
    g->loose++;
    /* The new bit is 1 when the clip matrix's column 3 is zero in rows 0-2. */
    g->ortho_bits = (g->ortho_bits << 1) | (clip[0][3] == 0 && clip[1][3] == 0 && clip[2][3] == 0);
    /* `sent` counts vertices since BEGIN_VTXS: triangles close on every third, quads every fourth,
       triangle strips on each from the third, quad strips on each even one from the fourth. A
       strip of five makes polygons at 3, 4 and 5. */
    u32 k = ++g->sent;
    if (g->primitive == 0 && k % 3 == 0) polygon(g, 3);
    if (g->primitive == 1 && k % 4 == 0) polygon(g, 4);
    if (g->primitive == 2 && k >= 3) polygon(g, 3);
    if (g->primitive == 3 && k >= 4 && k % 2 == 0) polygon(g, 4);
}

/* Removes an unfinished polygon's vertices, and a strip's kept pair, then restarts the counting
   and the strip winding. */
static void end_primitive(GxModel* g) {
    forget(g, g->loose);
    g->sent = 0;
    g->flip = 0;
}

/* Converts the vertices added since the last call with the current viewport, then adopts vp_next,
   so VIEWPORT applies from the next BEGIN_VTXS. x and y are overwritten with screen values, which
   is why `converted` stops a second conversion. */
static void viewport(GxModel* g) {
    GxModelList* l = g->working;
    for (u32 i = g->converted; i < l->vertex_count; ++i) {
        GxModelVertex* v = &l->vertices[i];
        /* A vertex with w 0 is left as it is but still counts as converted. */
        if (v->w == 0) continue;
        s64 w = v->w;
        /* Offsets carry 4 fractional bits: x 0 with w 4096 on a 256-wide viewport gives 256 × 4096
           × 16 / 8192 = 2048, pixel 128. Using w - y puts positive y up the screen. */
        s64 h = (s64)g->vp[2] * (w + v->x) * 16 / (2 * w);
        s64 vv = (s64)g->vp[3] * (w - v->y) * 16 / (2 * w);
        /* Results wrap: x16 to 13 bits, y16 to 12, the pixel x to 9 and y to 8. */
        v->x16 = (s32)(((s64)g->vp[0] * 16 + h) & 0x1FFF);
        v->y16 = (s32)(((s64)g->vp[1] * 16 + vv) & 0xFFF);
        v->x = (s32)((g->vp[0] + h / 16) & 0x1FF);
        v->y = (s32)((g->vp[1] + vv / 16) & 0xFF);
        /* z 0 gives 0x3FFF × 512. */
        v->z = (s32)(((s64)v->z * 16384 / w + 0x3FFF) * 512);
    }
    g->converted = l->vertex_count;
    memcpy(g->vp, g->vp_next, sizeof g->vp);
}

/* Acts only while a swap is pending. The list just built becomes `finished`, the old finished list
   is emptied and reused, and bit 1 of this swap's parameter sets w-buffering for the frame that
   starts now. */
void gx_model_vblank(GxModel* g) {
    if (!g->swap_pending) return;
    g->swap_pending = 0;
    end_primitive(g);
    viewport(g);
    g->working->swap_parameter = g->swap_parameter;
    GxModelList* done = g->working;
    g->working = g->finished;
    g->finished = done;
    g->working->vertex_count = 0;
    g->working->polygon_count = 0;
    g->working->w_buffering = (g->swap_parameter >> 1) & 1;
    g->converted = 0;
}

/* --- Tests --------------------------------------------------------------------------------- */

static void box_test(GxModel* g, const u32* p) {
    /* Six s16 values: corner x, y, z, then width, height and depth. */
    s32 x = (s16)p[0], y = (s16)(p[0] >> 16), z = (s16)p[1];
    s32 w = (s16)(p[1] >> 16), h = (s16)p[2], d = (s16)(p[2] >> 16);
    GxMatrix clip;
    clip_matrix(g, clip);
    Cv corner[8];
    for (int i = 0; i < 8; ++i) {
        /* Bit 0 of i adds the width, bit 1 the height, bit 2 the depth. */
        s64 in[4] = {x + ((i & 1) ? w : 0), y + ((i & 2) ? h : 0), z + ((i & 4) ? d : 0), 4096};
        s32 out[4];
        vec4(clip, in, out);
        memset(&corner[i], 0, sizeof corner[i]);
        memcpy(corner[i].a, out, sizeof out);
    }
    /* Each face names its corners round its outline. */
    static const int faces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                    {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
    g->box_result = 0;
    for (int f = 0; f < 6; ++f) {
        Cv poly[16];
        for (int i = 0; i < 4; ++i) poly[i] = corner[faces[f][i]];
        int touched;
        /* The box passes when any face keeps any part inside the view volume. */
        if (clip_polygon(poly, 4, &touched)) g->box_result = 1;
    }
}

/* --- Commands ------------------------------------------------------------------------------ */

void gx_model_command(GxModel* g, u32 command, const u32* p) {
    /* p must hold as many words as gx_parameter_count gives for the command; unknown numbers do
       nothing. */
    GxMatrix m;
    switch (command) {
    case 0x10: g->mode = p[0] & 3; break;
    case 0x11: push(g); break;
    case 0x12: pop(g, p[0]); break;
    case 0x13: store_restore(g, p[0], 0); break;
    case 0x14: store_restore(g, p[0], 1); break;
    case 0x15: set_identity(m); load(g, m); break;
    case 0x16: matrix_from(m, p, 4, 4); load(g, m); break;
    case 0x17: matrix_from(m, p, 4, 3); load(g, m); break;
    case 0x18: matrix_from(m, p, 4, 4); multiply(g, m, 1); break;
    case 0x19: matrix_from(m, p, 4, 3); multiply(g, m, 1); break;
    case 0x1A: matrix_from(m, p, 3, 3); multiply(g, m, 1); break;
    case 0x1B:
        set_identity(m);
        for (int i = 0; i < 3; ++i) m[i][i] = (s32)p[i];
        multiply(g, m, 0);
        break;
    /* The translation goes into row 3. */
    case 0x1C:
        set_identity(m);
        for (int i = 0; i < 3; ++i) m[3][i] = (s32)p[i];
        multiply(g, m, 1);
        break;
    case 0x20: g->color = c18(p[0]); break;
    case 0x21: light_normal(g, p[0]); break;
    case 0x22:
        g->raw_s = (s16)p[0];
        g->raw_t = (s16)(p[0] >> 16);
        g->s = g->raw_s;
        g->t = g->raw_t;
        /* Texture mode 1 puts TEXCOORD through the texture matrix, adding rows 2 and 3 as they
           are, unmultiplied. */
        if ((g->teximage >> 30) == 1) {
            g->s = (s16)(((s64)g->raw_s * g->texture[0][0] + (s64)g->raw_t * g->texture[1][0] + g->texture[2][0] + g->texture[3][0]) >> 12);
            g->t = (s16)(((s64)g->raw_s * g->texture[0][1] + (s64)g->raw_t * g->texture[1][1] + g->texture[2][1] + g->texture[3][1]) >> 12);
        }
        break;
    case 0x23:
        g->vx = (s16)p[0];
        g->vy = (s16)(p[0] >> 16);
        g->vz = (s16)p[1];
        vertex(g);
        break;
    case 0x24:
        /* Each 10-bit field times 64 fills a 16-bit coordinate: 511 gives 32704. */
        g->vx = (s16)(sext(p[0], 10) * 64);
        g->vy = (s16)(sext(p[0] >> 10, 10) * 64);
        g->vz = (s16)(sext(p[0] >> 20, 10) * 64);
        vertex(g);
        break;
    /* Each of these keeps the omitted coordinate from the previous vertex. */
    case 0x25: g->vx = (s16)p[0]; g->vy = (s16)(p[0] >> 16); vertex(g); break;
    case 0x26: g->vx = (s16)p[0]; g->vz = (s16)(p[0] >> 16); vertex(g); break;
    case 0x27: g->vy = (s16)p[0]; g->vz = (s16)(p[0] >> 16); vertex(g); break;
    case 0x28:
        /* Signed 10-bit offsets go onto the previous vertex, wrapping at 16 bits. */
        g->vx = (s16)(g->vx + sext(p[0], 10));
        g->vy = (s16)(g->vy + sext(p[0] >> 10, 10));
        g->vz = (s16)(g->vz + sext(p[0] >> 20, 10));
        vertex(g);
        break;
    /* Only stored; BEGIN_VTXS latches it. */
    case 0x29: g->attr = p[0]; break;
    case 0x2A: g->teximage = p[0]; break;
    case 0x2B: g->palette = p[0] & 0x1FFF; break;
    case 0x30:
        g->diffuse = c18(p[0] & 0x7FFF);
        g->ambient = c18((p[0] >> 16) & 0x7FFF);
        /* Bit 15 also sets the vertex colour. */
        if (p[0] & 0x8000) g->color = g->diffuse;
        break;
    case 0x31:
        g->specular = c18(p[0] & 0x7FFF);
        g->emission = c18((p[0] >> 16) & 0x7FFF);
        g->table_on = (p[0] >> 15) & 1;
        break;
    case 0x32: {
        u32 i = p[0] >> 30;
        s64 raw[3];
        normal_of(p[0], raw);
        vec3(g->vector, raw, g->light_dir[i]);
        /* The half vector is (direction - (0, 0, 1.0)) / 2: direction (0, 0, -4096) gives (0, 0,
           -4096). */
        for (int k = 0; k < 3; ++k) g->light_half[i][k] = (g->light_dir[i][k] - (k == 2 ? 4096 : 0)) / 2;
        break;
    }
    case 0x33: g->light_color[p[0] >> 30] = c18(p[0] & 0x7FFF); break;
    case 0x34:
        /* 32 words give 128 bytes, lowest byte first. */
        for (int i = 0; i < 128; ++i) g->table[i] = (u8)(p[i / 4] >> (8 * (i % 4)));
        break;
    case 0x40:
        /* The last primitive ends and its vertices are converted with the viewport in force before
           the new type and attributes take over. */
        end_primitive(g);
        viewport(g);
        g->primitive = p[0] & 3;
        g->latched_attr = g->attr;
        break;
    case 0x50:
        g->swap_parameter = p[0];
        /* Applied by gx_model_vblank. */
        g->swap_pending = 1;
        break;
    case 0x60: {
        /* Bytes x1, y1, x2, y2, with y counted from the bottom: 0xBF7F2010 gives x 16, top 191 -
           191 = 0, width 112 and height 160. Sizes wrap to 9 and 8 bits, so 0xBFFF0000 gives 256
           by 192. */
        s32 x1 = (s32)(p[0] & 0xFF), y1 = (s32)((p[0] >> 8) & 0xFF);
        s32 x2 = (s32)((p[0] >> 16) & 0xFF), y2 = (s32)(p[0] >> 24);
        g->vp_next[0] = x1;
        g->vp_next[1] = 191 - y2;
        g->vp_next[2] = (x2 - x1 + 1) & 0x1FF;
        g->vp_next[3] = (y2 - y1 + 1) & 0xFF;
        break;
    }
    case 0x70: box_test(g, p); break;
    case 0x71: {
        /* The position test also sets the current coordinates, which later 0x25-0x28 commands
           build on. */
        g->vx = (s16)p[0];
        g->vy = (s16)(p[0] >> 16);
        g->vz = (s16)p[1];
        GxMatrix clip;
        clip_matrix(g, clip);
        s64 in[4] = {g->vx, g->vy, g->vz, 4096};
        vec4(clip, in, g->pos_result);
        break;
    }
    case 0x72: {
        s64 raw[3];
        s32 out[3];
        normal_of(p[0], raw);
        vec3(g->vector, raw, out);
        /* Each component wraps to a signed 13-bit value. */
        for (int k = 0; k < 3; ++k) g->vec_result[k] = (s16)sext((u32)out[k], 13);
        break;
    }
    default: break;
    }
}

void gx_model_write_status(GxModel* g, u32 value) {
    /* Bit 15 clears the stack error and the projection level; the position level stays. */
    if (value & 0x8000) {
        g->stack_error = 0;
        g->projection_level = 0;
    }
}

u32 gx_model_read(GxModel* g, u32 what, u32* out) {
    /* RAM_COUNT reads the working list: polygons in the low half, vertices from bit 16. */
    if (what == GX_READ_COUNT) {
        out[0] = g->working->polygon_count | g->working->vertex_count << 16;
        return 1;
    }
    if (what == GX_READ_TESTS) {
        for (int i = 0; i < 4; ++i) out[i] = (u32)g->pos_result[i];
        for (int i = 0; i < 3; ++i) out[4 + i] = (u16)g->vec_result[i];
        out[7] = g->box_result << 1;
        return GX_TESTS_WORDS;
    }
    /* Any other value reads the matrices: position level from bit 8, projection level bit 13,
       error bit 15, then 16 clip words and 9 vector words, row by row. */
    out[0] = (g->position_level << 8) | (g->projection_level << 13) | (g->stack_error << 15);
    GxMatrix clip;
    clip_matrix(g, clip);
    for (int i = 0; i < 16; ++i) out[1 + i] = (u32)clip[i / 4][i % 4];
    for (int i = 0; i < 9; ++i) out[17 + i] = (u32)g->vector[i / 3][i % 3];
    return GX_MATRICES_WORDS;
}
