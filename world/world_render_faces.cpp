// The world renderer's drawers: textured faces, the object billboard, the
// shade colours, the editor lines, and the small projection helpers.
#include <cmath>
#include <cstring>

#include "gen.h"
#include "world_render.h"
#include "world_render_local.h"
#include "world_shade.h"

world_span polygon_spans[WORLD_SPAN_ROWS];

namespace {

// Colour factors of the sixteen tints.
const float render_tint_colour[16][3] = {
    {1, 1, 1},       {1, 0, 0},       {0, 1, 0},       {0, 0, 1},     {1, 1, 0},       {1, 0, 1},
    {0, 1, 1},       {1, 1, 1},       {1, 0.5f, 0.5f}, {0.5f, 1, 0.5f}, {0.5f, 0.5f, 1}, {1, 1, 0.5f},
    {1, 0.5f, 1},    {0.5f, 1, 1},    {0, 0, 0},       {0, 0, 0},
};

// The texture of current_bitmap; an entry the level does not hold binds no
// texture rather than reading past the index.
void render_bind_current_bitmap(void) {
  GLuint name = 0;
  if (bitmap_index && current_bitmap < bitmap_count && current_bitmap < WORLD_BITMAP_COUNT)
    name = bitmap_index[current_bitmap].texture;
  gen_bind_texture_cached(GL_TEXTURE_2D, name);
}

// A vertex of real depth d: w = 0.0256 d and z = d / 2560 - 1, so OpenGL
// divides back to exactly the engine's pixel while it interpolates the
// texture with perspective.
void render_vertex_depth(i32 sx, i32 sy, double d) {
  float w = (float)(0.0256 * d);
  float z = (float)(d / 2560.0 - 1.0);
  glVertex4f(screen_x_to_gl(sx) * w, screen_y_to_gl(sy) * w, z * w, w);
}

// The same for a depth carried as trunc(256 d).
void render_vertex_fixed(i32 sx, i32 sy, i32 depth256) {
  float w = (float)(0.0001 * depth256);
  float z = (float)(depth256 / 655360.0 - 1.0);
  glVertex4f(screen_x_to_gl(sx) * w, screen_y_to_gl(sy) * w, z * w, w);
}

void render_face_state(i32 shade) {
  glEnable(GL_TEXTURE_2D);
  render_bind_current_bitmap();
  set_shade_color(shade, 1.0f);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_BLEND);
}

i32 render_queue_word(const u8 *queue, u32 offset) {
  i32 value;
  memcpy(&value, queue + offset, sizeof(value));
  return value;
}

void render_span_take(i32 row, double x, double u, double v) {
  world_span &span = polygon_spans[row];
  // 16.16 holds pixels up to +-32767; farther points stay at the edge of the range.
  double fixed = x * 65536.0;
  i32 fx = fixed > 2.0e9 ? 2000000000 : fixed < -2.0e9 ? -2000000000 : (i32)fixed;
  if (!(fixed == fixed)) fx = 0;
  i32 fu = render_trunc(u), fv = render_trunc(v);
  if (fx < span.min_x) span.min_x = fx, span.min_u = fu, span.min_v = fv;
  if (fx > span.max_x) span.max_x = fx, span.max_u = fu, span.max_v = fv;
}

i32 render_span_last_row(void) { return view_max_y < WORLD_SPAN_ROWS - 1 ? view_max_y : WORLD_SPAN_ROWS - 1; }

}  // namespace

float screen_x_to_gl(i32 x) {
  // A view one pixel wide would divide by zero; it maps like one of two.
  i32 span = view_max_x > 0 ? view_max_x : 1;
  return 2.0f * (float)x / (float)span - 1.0f;
}

float screen_y_to_gl(i32 y) {
  i32 span = view_max_y > 0 ? view_max_y : 1;
  return 1.0f - 2.0f * (float)y / (float)span;
}

void set_shade_color(i32 shade, float alpha) {
  // Shades are offsets into colour table 4; anything else (no shade among
  // them) keeps the colour in force.
  if (shade < 0 || shade >= WORLD_SHADE_TABLE_SIZE) return;
  if (shade == no_shade_marker) {
    glColor4f(1.0f, 1.0f, 1.0f, alpha);
    return;
  }
  i32 tint = shade / 4096;
  float brightness = (float)(shade % 4096) * 0.0002441f;
  const float *c = render_tint_colour[tint];
  glColor4f(c[0] * brightness, c[1] * brightness, c[2] * brightness, alpha);
}

void draw_floor_quad(i32 sx0n, i32 sx0f, i32 sx1f, i32 sx1n, i32 near_y, i32 far_y, double near_depth,
                     double far_depth, double v_texels, i32 shade) {
  render_face_state(shade);
  float v = (float)(v_texels / floor_tile_size);
  i32 dn = render_trunc(256.0 * near_depth), df = render_trunc(256.0 * far_depth);
  glBegin(GL_POLYGON);
  glTexCoord2f(0.0f, v);
  render_vertex_fixed(sx0n, near_y, dn);
  glTexCoord2f(0.0f, 0.0f);
  render_vertex_fixed(sx0f, far_y, df);
  glTexCoord2f(1.0f, 0.0f);
  render_vertex_fixed(sx1f, far_y, df);
  glTexCoord2f(1.0f, v);
  render_vertex_fixed(sx1n, near_y, dn);
  glEnd();
  glDisable(GL_TEXTURE_2D);
}

void draw_wall_quad(i32 xa, i32 top_a, i32 bottom_a, double depth_a, double u_a, i32 xb, i32 top_b,
                    i32 bottom_b, double depth_b, double u_b, i32 shade) {
  render_face_state(shade);
  float ua = (float)(u_a / wall_tile_width), ub = (float)(u_b / wall_tile_width);
  glBegin(GL_POLYGON);
  glTexCoord2f(ua, 0.0f);
  render_vertex_depth(xa, top_a, depth_a);
  glTexCoord2f(ub, 0.0f);
  render_vertex_depth(xb, top_b, depth_b);
  glTexCoord2f(ub, 1.0f);
  render_vertex_depth(xb, bottom_b, depth_b);
  glTexCoord2f(ua, 1.0f);
  render_vertex_depth(xa, bottom_a, depth_a);
  glEnd();
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_BLEND);
}

void draw_textured_polygon(u8 *queue, u32, i32 shade) {
  if (!queue) return;
  u32 count;
  memcpy(&count, queue, sizeof(count));
  // The queue holds no more vertices than fit in its block.
  if (count > WORLD_POLYGON_QUEUE_CAPACITY) count = WORLD_POLYGON_QUEUE_CAPACITY;
  if (count == 0) return;
  bool all_above = true, all_below = true;
  for (u32 i = 0; i < count; i++) {
    i32 y = render_queue_word(queue, WORLD_POLYGON_QUEUE_VERTICES + i * 20 + 4);
    if (y >= 0) all_above = false;
    if (y <= view_max_y) all_below = false;
  }
  if (all_above || all_below) return;
  render_face_state(shade);
  glBegin(GL_POLYGON);
  for (u32 i = 0; i < count; i++) {
    u32 at = WORLD_POLYGON_QUEUE_VERTICES + i * 20;
    glTexCoord2f((float)render_queue_word(queue, at + 12) / 16384.0f,
                 (float)render_queue_word(queue, at + 16) / 16384.0f);
    render_vertex_fixed(render_queue_word(queue, at), render_queue_word(queue, at + 4),
                        render_queue_word(queue, at + 8));
  }
  glEnd();
  glDisable(GL_TEXTURE_2D);
}

void draw_object_billboard(i32 n, double cx, double cy, double cz, double left, double right, double upper,
                           double lower, i32 shade) {
  if (n <= 0 || n >= WORLD_OBJECT_COUNT || !objects) return;
  const world_object &o = objects[n];
  double d = cz - o.z;
  if (!(d >= 5.0)) return;
  // Only an object with a defined sprite and a sprite bitmap the level holds
  // has a picture to show.
  if (!sprites || o.sprite < 0 || o.sprite >= WORLD_SPRITE_COUNT || !sprites[o.sprite].defined) return;
  if (!sprite_bitmap_index || o.sprite_bitmap >= sprite_bitmap_count ||
      o.sprite_bitmap >= WORLD_SPRITE_BITMAP_COUNT)
    return;

  i32 h = render_trunc(o.height * focal_y / d), w = render_trunc(o.width * focal_x / d);
  i32 left_edge = render_trunc((o.x - cx) * focal_x / d) - w / 2 + view_centre_x;
  i32 top_edge = view_centre_y - render_trunc((o.y - cy) * focal_y / d) - h;
  i32 right_limit = view_centre_x + render_trunc(focal_x * right / d);
  if (right_limit > view_max_x) right_limit = view_max_x;
  i32 left_limit = view_centre_x + render_trunc(focal_x * left / d);
  if (left_limit < 0) left_limit = 0;
  i32 bottom_limit = view_centre_y - render_trunc(focal_y * lower / d);
  if (bottom_limit > view_max_y) bottom_limit = view_max_y;
  i32 top_limit = view_centre_y - render_trunc(focal_y * upper / d);
  if (top_limit < 0) top_limit = 0;
  if (!(left_edge < right_limit && left_edge + w >= left_limit && top_edge <= bottom_limit &&
        top_edge + h >= top_limit))
    return;

  float u_left = o.flip_x ? 0.99f : 0.0f, u_right = o.flip_x ? 0.0f : 0.99f;
  float v_top = o.flip_y ? 0.99f : 0.0f, v_bottom = o.flip_y ? 0.0f : 0.99f;
  i32 x_a = left_edge, x_b = left_edge + w, y_a = top_edge, y_b = top_edge + h;
  float ua = u_left, ub = u_right, va = v_top, vb = v_bottom;
  // An edge beyond its limit moves onto it; its texture coordinate follows
  // along the line between the two edges' coordinates.
  if (x_b > right_limit && w != 0) {
    ub = u_left + (u_right - u_left) * (float)(right_limit - left_edge) / (float)w;
    x_b = right_limit;
  }
  if (x_a < left_limit && w != 0) {
    ua = u_left + (u_right - u_left) * (float)(left_limit - left_edge) / (float)w;
    x_a = left_limit;
  }
  if (y_b > bottom_limit && h != 0) {
    vb = v_top + (v_bottom - v_top) * (float)(bottom_limit - top_edge) / (float)h;
    y_b = bottom_limit;
  }
  if (y_a < top_limit && h != 0) {
    va = v_top + (v_bottom - v_top) * (float)(top_limit - top_edge) / (float)h;
    y_a = top_limit;
  }

  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_BLEND);
  glEnable(GL_TEXTURE_2D);
  gen_bind_texture_cached(GL_TEXTURE_2D, sprite_bitmap_index[o.sprite_bitmap].texture);
  float alpha = o.translucency ? 1.0f - 0.25f * (float)o.translucency : 1.0f;
  if (shade >= 0 && shade < WORLD_SHADE_TABLE_SIZE) {
    set_shade_color(shade, alpha);
  } else {
    // Unshaded (objects drawn without their lights) keeps the colour in force,
    // normally white, but the object's translucency still applies.
    GLfloat colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    glGetFloatv(GL_CURRENT_COLOR, colour);
    glColor4f(colour[0], colour[1], colour[2], alpha);
  }
  glBegin(GL_POLYGON);
  glTexCoord2f(ua, va);
  render_vertex_depth(x_a, y_a, d);
  glTexCoord2f(ub, va);
  render_vertex_depth(x_b, y_a, d);
  glTexCoord2f(ub, vb);
  render_vertex_depth(x_b, y_b, d);
  glTexCoord2f(ua, vb);
  render_vertex_depth(x_a, y_b, d);
  glEnd();
  glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_BLEND);
}

void draw_editor_vline(i32 x, i32) {
  GLint mode;
  render_identity_begin(&mode);
  glDisable(GL_TEXTURE_2D);
  glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
  float gx = screen_x_to_gl(x);
  glBegin(GL_LINES);
  glVertex3f(gx, screen_y_to_gl(0), -1.0f);
  glVertex3f(gx, screen_y_to_gl(view_max_y), -1.0f);
  glEnd();
  render_identity_end(mode);
}

void draw_editor_hline(i32 y, i32 from_x, i32 to_x, i32) {
  GLint mode;
  render_identity_begin(&mode);
  glDisable(GL_TEXTURE_2D);
  glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
  float gy = screen_y_to_gl(y);
  glBegin(GL_LINES);
  glVertex3f(screen_x_to_gl(from_x), gy, -1.0f);
  glVertex3f(screen_x_to_gl(to_x), gy, -1.0f);
  glEnd();
  render_identity_end(mode);
}

void delete_texture(u32 name) {
  GLuint texture = name;
  glDeleteTextures(1, &texture);
  // GL may hand the name out again: the back end must not take it as bound.
  gen_bind_cache_reset();
}

namespace {

// The cell under (x, z), or NULL outside the grid and on an empty cell.
const world_cell *render_cell_under(double x, double z) {
  if (!world || cell_size < 1) return nullptr;
  double column = x / cell_size, row = z / cell_size;
  if (!(column > -1.0 && column < map_width && row > -1.0 && row < map_depth)) return nullptr;
  const world_cell *cell = &world[(i64)(i32)row * map_width + (i32)column];
  return cell->tile == 0 ? nullptr : cell;
}

double render_face_altitude(const i16 *corner, double x, double z) {
  if (corner[0] == corner[1] && corner[0] == corner[2] && corner[0] == corner[3]) return corner[0];
  if (corner[0] == corner[1])
    return corner[0] + (double)((i64)x % cell_size) * (corner[2] - corner[0]) / cell_size;
  return corner[1] + (double)((i64)z % cell_size) * (corner[0] - corner[1]) / cell_size;
}

}  // namespace

double floor_altitude_at(double x, double z) {
  const world_cell *cell = render_cell_under(x, z);
  return cell ? render_face_altitude(cell->top, x, z) : -9999.0;
}

double bottom_altitude_at(double x, double z) {
  const world_cell *cell = render_cell_under(x, z);
  return cell ? render_face_altitude(cell->bottom, x, z) : -9999.0;
}

i32 project_point_to_gl(double dx, double dy, double d, float *gl_x, float *gl_y) {
  if (!(d > 0.0) || !gl_x || !gl_y) return 0;
  *gl_x = screen_x_to_gl(view_centre_x + render_trunc(dx * focal_x / d));
  *gl_y = screen_y_to_gl(view_centre_y - render_trunc(dy * focal_y / d));
  return 1;
}

void scan_polygon_reset(void) {
  i32 last = render_span_last_row();
  for (i32 row = 0; row <= last; row++) {
    polygon_spans[row].min_x = INT32_MAX;
    polygon_spans[row].max_x = INT32_MIN;
    polygon_spans[row].min_u = polygon_spans[row].min_v = 0;
    polygon_spans[row].max_u = polygon_spans[row].max_v = 0;
  }
}

void scan_polygon_edge(const i32 *a, const i32 *b) {
  if (!a || !b) return;
  if (a[1] > b[1]) {
    const i32 *swap = a;
    a = b;
    b = swap;
  }
  i32 last = render_span_last_row();
  if (last < 0 || b[1] < 0 || a[1] > last) return;
  i64 dy = (i64)b[1] - a[1];
  i64 from = a[1] < 0 ? 0 : a[1], to = b[1] > last ? last : b[1];
  for (i64 row = from; row <= to; row++) {
    if (dy == 0) {
      render_span_take((i32)row, a[0], a[3], a[4]);
      render_span_take((i32)row, b[0], b[3], b[4]);
      continue;
    }
    double f = (double)(row - a[1]) / (double)dy;
    render_span_take((i32)row, a[0] + ((double)b[0] - a[0]) * f, a[3] + ((double)b[3] - a[3]) * f,
                     a[4] + ((double)b[4] - a[4]) * f);
  }
}
