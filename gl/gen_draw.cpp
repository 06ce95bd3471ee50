// Points, lines, rectangles and circles on the GL screen, pixel queries of
// bitmaps, and the debugging shapes.
#include <cmath>
#include <cstring>

#include "gen.h"

namespace {

// Draws points, lines, rectangles and circles through OpenGL immediate mode, and reads pixels from
// bitmap memory on the CPU. The shape calls use the bitmap at most for its size, to reject what
// would not show, and send pixel coordinates, so a matching projection must already be loaded.
// Reads enter at gen_get_pixel, which checks the point and then picks a reader by bit depth from a
// table, or takes the tiled path when a texture is attached. The debugging shapes use world
// coordinates with whatever matrices and colour are current.
bool gen_has_pixels(const KS_BITMAP *bmp) { return bmp && bmp->pixels; }

// The colour is 0xRRGGBB with the top byte ignored: 0x00FF8000 sets red 255, green 128, blue 0. It
// stays the current GL colour after the shape is drawn.
void gen_color(u32 color) { glColor3ub((GLubyte)(color >> 16), (GLubyte)(color >> 8), (GLubyte)color); }

// Gives the slot of a bit depth in both pixel tables. Depths 15 and 16 share a slot because both
// take two bytes per pixel; an unknown depth gives -1, which must be tested before indexing.
i32 gen_pixel_index(i32 bpp) {
  switch (bpp) {
    case 4: return 0;
    case 8: return 1;
    case 15:
    case 16: return 2;
    case 24: return 3;
    case 32: return 4;
    default: return -1;
  }
}

}  // namespace

// The order must match gen_pixel_index, or a reader would step through memory with the wrong pixel
// size.
GEN_GET_PIXEL_FN gen_get_pixel_table[5] = {gen_get_pixel_04, gen_get_pixel_08, gen_get_pixel_16,
                                           gen_get_pixel_24, gen_get_pixel_32};
GEN_PUT_PIXEL_FN gen_draw_pixel_table[5] = {gen_draw_pixel_04, gen_draw_pixel_08, gen_draw_pixel_16,
                                            gen_draw_pixel_24, gen_draw_pixel_32};

u32 gen_get_pixel_04(KS_BITMAP *, i32, i32) {
  ks_dsp_message_box("Function not created yet", "gen_get_pixel_04", 0);
  return 0;
}
// The readers and writers by depth test nothing, so the caller must have checked bitmap and point.
// Rows are w pixels long without padding: in a bitmap 10 wide, point (3, 2) is byte 2 * 10 + 3 =
// 23.
u32 gen_get_pixel_08(KS_BITMAP *bmp, i32 x, i32 y) { return bmp->pixels[(size_t)y * bmp->w + x]; }
u32 gen_get_pixel_16(KS_BITMAP *bmp, i32 x, i32 y) {
  u16 v;
  // memcpy makes no demand on the alignment of the address, which a cast to u16 * would.
  memcpy(&v, bmp->pixels + ((size_t)y * bmp->w + x) * 2, 2);
  return v;
}
u32 gen_get_pixel_24(KS_BITMAP *bmp, i32 x, i32 y) {
  const u8 *p = bmp->pixels + ((size_t)y * bmp->w + x) * 3;
  // The first byte in memory becomes the high one on any machine: bytes 0x10, 0x20, 0x30 read as
  // 0x102030. gen_draw_pixel_24 stores them in the same order.
  return ((u32)p[0] << 16) | ((u32)p[1] << 8) | p[2];
}
u32 gen_get_pixel_32(KS_BITMAP *bmp, i32 x, i32 y) {
  u32 v;
  memcpy(&v, bmp->pixels + ((size_t)y * bmp->w + x) * 4, 4);
  return v;
}

void gen_draw_pixel_04(KS_BITMAP *, i32, i32, u32) {
  ks_dsp_message_box("Function not created yet", "gen_draw_pixel_04", 0);
}
void gen_draw_pixel_08(KS_BITMAP *bmp, i32 x, i32 y, u32 color) {
  bmp->pixels[(size_t)y * bmp->w + x] = (u8)color;
}
void gen_draw_pixel_16(KS_BITMAP *bmp, i32 x, i32 y, u32 color) {
  u16 v = (u16)color;
  memcpy(bmp->pixels + ((size_t)y * bmp->w + x) * 2, &v, 2);
}
void gen_draw_pixel_24(KS_BITMAP *bmp, i32 x, i32 y, u32 color) {
  u8 *p = bmp->pixels + ((size_t)y * bmp->w + x) * 3;
  p[0] = (u8)(color >> 16);
  p[1] = (u8)(color >> 8);
  p[2] = (u8)color;
}
void gen_draw_pixel_32(KS_BITMAP *bmp, i32 x, i32 y, u32 color) {
  memcpy(bmp->pixels + ((size_t)y * bmp->w + x) * 4, &color, 4);
}

// The result is 0 whether or not a point was drawn.
i32 gen_draw_pixel(KS_BITMAP *bmp, i32 x, i32 y, u32 color) {
  if (!gen_has_pixels(bmp) || x < 0 || x >= bmp->w || y < 0 || y >= bmp->h) return 0;
  gen_color(color);
  glBegin(GL_POINTS);
  // The centre of the pixel, so that the point lands on it exactly.
  glVertex2f((float)x + 0.5f, (float)y + 0.5f);
  glEnd();
  return 0;
}

i32 gen_draw_line(KS_BITMAP *, i32 x0, i32 y0, i32 x1, i32 y1, u32 color) {
  gen_color(color);
  glBegin(GL_LINES);
  glVertex2i(x0, y0);
  glVertex2i(x1, y1);
  glEnd();
  return 0;
}

i32 gen_draw_rectangle(KS_BITMAP *bmp, KS_RECT *rect, u32 color) {
  if (!gen_has_pixels(bmp) || !rect) return 0;
  // The casts make the sizes unsigned 16-bit values, so a width of -1 counts as 65535.
  i32 x = rect->x, y = rect->y, w = (u16)rect->w, h = (u16)rect->h;
  if (x >= bmp->w || y >= bmp->h || x + w < 0 || y + h < 0) return 0;
  // Only the outline is drawn, so a rectangle surrounding the bitmap shows nothing. On 100 by 100,
  // x = y = -5 with w = h = 105 ends at 100 and is skipped.
  if (x < 0 && y < 0 && x + w >= bmp->w && y + h >= bmp->h) return 0;
  gen_color(color);
  glBegin(GL_LINE_LOOP);
  glVertex2i(x, y);
  glVertex2i(x + w, y);
  glVertex2i(x + w, y + h);
  glVertex2i(x, y + h);
  glEnd();
  return 0;
}

// Writes x, y pairs and returns the number of points, so xy needs room for 2 * max values.
i32 gen_circle_vertices(i32 cx, i32 cy, i32 r, i32 *xy, i32 max) {
  if (r <= 0 || max < 1) return 0;
  // Larger circles get finer steps: radius 10 gives 36 degrees and 10 points, radius 100 gives 3
  // degrees and 120 points. The step never falls below 1, which keeps the loop moving.
  i32 step = r < 360 ? 360 / r : 1;
  i32 n = 0;
  xy[0] = cx + r - 1;
  xy[1] = cy;
  n = 1;
  const float pi = 3.14159f;
  for (i32 a = step; a < 360 && n < max; a += step) {
    float rad = (float)a * pi / 180.0f;
    // The casts cut towards zero, pulling points inwards: radius 10 at 36 degrees gives offsets 8
    // and 5 from 8.09 and 5.88.
    xy[n * 2] = cx + (i32)(cosf(rad) * (float)r);
    xy[n * 2 + 1] = cy + (i32)(sinf(rad) * (float)r);
    ++n;
  }
  return n;
}

i32 gen_draw_circle(KS_BITMAP *bmp, i32 cx, i32 cy, i32 radius, u32 color) {
  if (!gen_has_pixels(bmp) || radius <= 0) return 0;
  if (cx - radius >= bmp->w || cy - radius >= bmp->h || cx + radius < 0 || cy + radius < 0) return 0;
  // One-degree steps give at most 360 points, so 361 pairs are enough.
  i32 xy[2 * 361];
  i32 n = gen_circle_vertices(cx, cy, radius, xy, 361);
  gen_color(color);
  glBegin(GL_LINE_LOOP);
  for (i32 i = 0; i < n; ++i) glVertex2i(xy[i * 2], xy[i * 2 + 1]);
  glEnd();
  return 0;
}

u32 gen_get_pixel(KS_BITMAP *bmp, i32 x, i32 y) {
  if (!gen_has_pixels(bmp) || x < 0 || y < 0 || x >= bmp->w || y >= bmp->h) return 0;
  if (bmp->texture) return gen_get_pixel_tiled(bmp, x, y);
  i32 index = gen_pixel_index(bmp->bpp);
  // The pointer value 1 passes the null test but cannot be read, so it is turned away before a
  // reader follows it.
  if (index < 0 || bmp->pixels == (u8 *)1) return 0;
  return gen_get_pixel_table[index](bmp, x, y);
}

u32 gen_get_pixel_tiled(KS_BITMAP *bmp, i32 x, i32 y) {
  // Also reached without gen_get_pixel's test of the point.
  if (!bmp || x < 0 || y < 0 || x >= bmp->w || y >= bmp->h) return 0;
  // The texture pointer is taken as a gen_tiled_bitmap only when this flag is set; otherwise the
  // pixel comes from the bitmap's own memory.
  if (!(bmp->flags & KS_BITMAP_TILED)) {
    i32 index = gen_pixel_index(bmp->bpp);
    if (index < 0 || !bmp->pixels || bmp->pixels == (u8 *)1) return 0;
    return gen_get_pixel_table[index](bmp, x, y);
  }
  gen_tiled_bitmap *object = (gen_tiled_bitmap *)bmp->texture;
  // A count of 0 still means one piece to look at.
  u32 count = object->count ? object->count : 1;
  for (u32 i = 0; i < count; ++i) {
    KS_BITMAP *piece = object->piece(object, (i32)i);
    const KS_RECT &r = object->pieces[i].rect;
    if (!piece || !piece->pixels || piece->pixels == (u8 *)1) continue;
    if (x < r.x || y < r.y || x >= r.x + r.w || y >= r.y + r.h) continue;
    i32 index = gen_pixel_index(piece->bpp);
    if (index < 0) return 0;
    // The first readable piece that holds the point answers, in its own coordinates: with r.x =
    // 256, column 300 of the whole is column 44 of the piece.
    return gen_get_pixel_table[index](piece, x - r.x, y - r.y);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Debugging shapes in world coordinates

static void gen_debug_plain(void) {
  // Both states stay off afterwards; a caller that needs them must enable them again.
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_BLEND);
}

void gen_debug_sphere(float x, float y, float z, float r) {
  gen_debug_plain();
  // Draws rings of latitude only, up to about 78 degrees either side of the equator.
  for (float phi = -1.37f; phi <= 1.37f; phi += 0.274f) {
    glBegin(GL_LINE_STRIP);
    for (float theta = 0; theta < 6.28f; theta += 0.3925f)
      glVertex3f(x + sinf(theta) * cosf(phi) * r, y + sinf(phi) * r, z - cosf(theta) * cosf(phi) * r);
    glEnd();
  }
}

void gen_debug_cylinder(float x, float y, float z, float r, float height) {
  gen_debug_plain();
  glBegin(GL_LINES);
  for (int deg = 0; deg <= 324; deg += 18) {
    float a = (float)deg * 3.14159f / 180.0f;
    glVertex3f(x + sinf(a) * r, y, z - cosf(a) * r);
    glVertex3f(x + sinf(a) * r, y + height, z - cosf(a) * r);
  }
  glEnd();
}

void gen_debug_cross(float x, float y, float z) {
  glBegin(GL_LINES);
  glVertex3f(-999999.0f, y, z);
  glVertex3f(999999.0f, y, z);
  glVertex3f(x, -999999.0f, z);
  glVertex3f(x, 999999.0f, z);
  glVertex3f(x, y, -999999.0f);
  glVertex3f(x, y, 999999.0f);
  glEnd();
}

// The strip walks the z0 face, crosses at corner (x0, y0) and walks the z1 face. The separate
// lines then supply the other three edges between the faces.
void gen_debug_box(float x0, float y0, float z0, float x1, float y1, float z1) {
  gen_debug_plain();
  glBegin(GL_LINE_STRIP);
  glVertex3f(x0, y0, z0);
  glVertex3f(x1, y0, z0);
  glVertex3f(x1, y1, z0);
  glVertex3f(x0, y1, z0);
  glVertex3f(x0, y0, z0);
  glVertex3f(x0, y0, z1);
  glVertex3f(x1, y0, z1);
  glVertex3f(x1, y1, z1);
  glVertex3f(x0, y1, z1);
  glVertex3f(x0, y0, z1);
  glEnd();
  glBegin(GL_LINES);
  glVertex3f(x1, y0, z0);
  glVertex3f(x1, y0, z1);
  glVertex3f(x1, y1, z0);
  glVertex3f(x1, y1, z1);
  glVertex3f(x0, y1, z0);
  glVertex3f(x0, y1, z1);
  glVertex3f(x0, y0, z0);
  glVertex3f(x0, y0, z1);
  glEnd();
}

// gluPerspective multiplies the current matrix, so select and reset the projection matrix first.
// The angle is in degrees.
void gen_perspective(float fovy, float aspect, float z_near, float z_far) {
  gluPerspective(fovy, aspect, z_near, z_far);
}
