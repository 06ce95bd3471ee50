// The world renderer: engine set-up, the view, and the frame of the grid
// drawn back to front (far rows first, the camera's column last, and in each
// cell the far, top and bottom faces, the objects, then the side and near
// faces), projected to integer pixels by the engine itself.
#include <cstdio>
#include <cstring>

#include "gen.h"
#include "world_render.h"
#include "world_render_local.h"
#include "world_shade.h"
#include "world_sprite.h"

i8 *row_length_table = nullptr;
u8 *polygon_queue = nullptr;

void init_3d_engine(void) {
  light_cells = 0;
  fog_factor = 1.0;
  light_objects = 0;
  horizon_shift = 0;
  fog_start_rows = 8;
  build_sprite_char_map();
  // A second start without a stop keeps one queue and one table.
  deinit_3d_engine();
  polygon_queue = (u8 *)engine_malloc(WORLD_POLYGON_QUEUE_SIZE, "cua in init 3d engine");
  if (!polygon_queue) engine_fatal("Not enough memory!");
  row_length_table = (i8 *)engine_malloc(WORLD_ROW_LENGTHS, "row lenght table in init 3d engine");
  if (!row_length_table) engine_fatal("Not enough memory!");
  // Each row r rows ahead shows as many columns on each side as stay on the
  // screen at its depth, and two more.
  for (i32 r = 0; r < WORLD_ROW_LENGTHS; r++) {
    double depth = (double)cell_size * r + 10.0;
    i32 entry = 2;
    if (depth > 0.0) {
      for (i32 k = 100; k >= 1; k--) {
        if ((double)k * cell_size * focal_x / depth + view_max_x / 2 < view_max_x) {
          entry = k + 2;
          break;
        }
      }
    }
    row_length_table[r] = (i8)entry;
  }
}

void deinit_3d_engine(void) {
  if (polygon_queue) engine_free(polygon_queue);
  polygon_queue = nullptr;
  if (row_length_table) engine_free(row_length_table);
  row_length_table = nullptr;
}

void background_size_hook(i32, i32) {}

void set_view_size(i32 max_y, i32 max_x) {
  view_max_y = max_y;
  view_max_x = max_x;
  view_centre_x = (max_x + 1) / 2;
  view_centre_y = (max_y + 1) / 2;
  focal_x = ((max_x / 2) * 200) / 160;
  focal_y = ((max_y / 2) * 166) / 100;
  background_size_hook((max_y + 1) * background_scale_y / 100, (max_x + 1) * background_scale_x / 100);
}

namespace {

// One cell as the frame sees it.
struct render_cell {
  i64 row, column;
  const world_cell *cell;   // NULL outside the grid
  cell_object_list *list;   // NULL outside the grid
  const tile_def *tile;     // NULL for an empty cell
  i32 object_count;
  double x0, x1, far_depth, near_depth;
  bool clipped;
  double t[4], b[4];        // camera-relative corner altitudes (near ones clipped)
  double U, V;              // texture extents, cut with a clipped near edge
  i32 sx0n, sx0f, sx1n, sx1f;
  i32 syt[4], syb[4];
  i32 shade;
};

i32 render_clamp15(i32 value) { return value < 0 ? 0 : value > 15 ? 15 : value; }

i32 render_sx(double dx, double depth) { return view_centre_x + render_trunc(dx * focal_x / depth); }
i32 render_sy(double dy, double depth) { return view_centre_y - render_trunc(dy * focal_y / depth); }

// The tile a cell names, when it lies in the table; a number the game wrote
// outside 1..299 reads as an empty cell rather than past the tiles.
const tile_def *render_tile_of(const world_cell *cell) {
  if (!cell || !tiles || cell->tile < 1 || cell->tile >= WORLD_TILE_COUNT) return nullptr;
  return &tiles[cell->tile];
}

// A face's bitmap entry, or -1 for no face; an entry the level does not hold
// counts as no face.
i32 render_face(const tile_def *tile, i32 face) {
  if (!tile || !bitmap_index) return -1;
  i32 entry = tile->face[face];
  if (entry < 0 || entry >= bitmap_count || entry >= WORLD_BITMAP_COUNT) return -1;
  return entry;
}

const world_cell *render_grid_cell(i64 row, i64 column) {
  if (!world || row < 0 || row >= map_depth || column < 0 || column >= map_width) return nullptr;
  return &world[row * map_width + column];
}

// A neighbour that can hide a face: it has a tile with a top face.
const world_cell *render_cover(i64 row, i64 column) {
  const world_cell *cell = render_grid_cell(row, column);
  return render_face(render_tile_of(cell), WORLD_FACE_TOP) >= 0 ? cell : nullptr;
}

// Which side of the screen line from the far-left corner (xf, yf) to the
// near-right corner (xn, yn) the near-left corner (x, y) lies on, as a sloped
// face tells it: 1 when the face is seen from above, -1 from below, 0 on the
// line. With the line running rightward the near-left corner of a face seen
// from above lies below the line on screen. A cell far to the side can bring
// its near-right corner left of its far-left one: the line then runs leftward,
// the corners wind the other way round, and that corner lies above the line
// instead, so the comparison turns round with the line. A vertical line reads
// as y 9999 when the near-right corner is not lower on screen, else -9999.
i32 render_diagonal_side(i32 xf, i32 yf, i32 xn, i32 yn, i32 x, i32 y) {
  i32 line = xn == xf ? (yn <= yf ? 9999 : -9999)
                      : render_trunc(yf + ((double)x - xf) * ((double)yn - yf) / ((double)xn - xf));
  i32 side = y > line ? 1 : y < line ? -1 : 0;
  return xn < xf ? -side : side;
}

void render_queue_put(u32 index, i32 x, i32 y, double depth, i32 u, i32 v) {
  i32 vertex[5] = {x, y, render_trunc(256.0 * depth), u, v};
  memcpy(polygon_queue + WORLD_POLYGON_QUEUE_VERTICES + index * 20, vertex, sizeof(vertex));
}

// A sloped face through the polygon queue: near-left, far-left, far-right,
// near-right.
void render_sloped_face(const render_cell &c, i32 near_left_y, i32 far_left_y, i32 far_right_y,
                        i32 near_right_y) {
  u32 count = 4;
  memcpy(polygon_queue, &count, sizeof(count));
  i32 right_u = floor_tile_size * 256 - 64, near_v = render_trunc(c.U * 256.0) - 64;
  render_queue_put(0, c.sx0n, near_left_y, c.near_depth, 64, near_v);
  render_queue_put(1, c.sx0f, far_left_y, c.far_depth, 64, 64);
  render_queue_put(2, c.sx1f, far_right_y, c.far_depth, right_u, 64);
  render_queue_put(3, c.sx1n, near_right_y, c.near_depth, right_u, near_v);
  draw_textured_polygon(polygon_queue, bitmap_index[current_bitmap].atlas_offset, c.shade);
}

void render_far_top_bottom(const render_cell &c) {
  i32 face;
  if (draw_walls && (face = render_face(c.tile, WORLD_FACE_FAR)) >= 0) {
    current_bitmap = (u16)face;
    draw_wall_quad(c.sx0f, c.syt[1], c.syb[1], c.far_depth, 0.0, c.sx1f, c.syt[3], c.syb[3], c.far_depth,
                   wall_tile_width - 1.05, c.shade);
  }
  if (draw_floors && (face = render_face(c.tile, WORLD_FACE_TOP)) >= 0) {
    current_bitmap = (u16)face;
    if (c.t[0] == c.t[2]) {
      // Level near edge: seen from above when the near edge is lower on screen.
      if (c.syt[0] > c.syt[1])
        draw_floor_quad(c.sx0n, c.sx0f, c.sx1f, c.sx1n, c.syt[0], c.syt[1], c.near_depth, c.far_depth, c.U,
                        c.shade);
    } else if (render_diagonal_side(c.sx0f, c.syt[1], c.sx1n, c.syt[2], c.sx0n, c.syt[0]) > 0) {
      render_sloped_face(c, c.syt[0], c.syt[1], c.syt[3], c.syt[2]);
    }
  }
  if (draw_floors && (face = render_face(c.tile, WORLD_FACE_BOTTOM)) >= 0) {
    current_bitmap = (u16)face;
    if (c.b[0] == c.b[2]) {
      if (c.syb[1] > c.syb[0])
        draw_floor_quad(c.sx0n, c.sx0f, c.sx1f, c.sx1n, c.syb[0], c.syb[1], c.near_depth, c.far_depth, c.U,
                        c.shade);
    } else if (render_diagonal_side(c.sx0f, c.syb[1], c.sx1n, c.syb[2], c.sx0n, c.syb[0]) < 0) {
      render_sloped_face(c, c.syb[0], c.syb[1], c.syb[3], c.syb[2]);
    }
  }
}

void render_sides_near(const render_cell &c) {
  if (!draw_walls) return;
  const world_cell &me = *c.cell;
  bool open = render_face(c.tile, WORLD_FACE_TOP) < 0 || render_face(c.tile, WORLD_FACE_BOTTOM) < 0;
  i32 face;
  if ((face = render_face(c.tile, WORLD_FACE_LEFT)) >= 0 && (c.sx0n > c.sx0f || open)) {
    const world_cell *n = c.column > 0 ? render_cover(c.row, c.column - 1) : nullptr;
    bool covered = n && me.top[0] <= n->top[2] && me.top[1] <= n->top[3] && me.bottom[0] >= n->bottom[2] &&
                   me.bottom[1] >= n->bottom[3];
    if (!covered) {
      current_bitmap = (u16)face;
      draw_wall_quad(c.sx0f, c.syt[1], c.syb[1], c.far_depth, 0.0, c.sx0n, c.syt[0], c.syb[0], c.near_depth,
                     c.V, c.shade);
    }
  }
  if ((face = render_face(c.tile, WORLD_FACE_RIGHT)) >= 0 && (c.sx1n < c.sx1f || open)) {
    const world_cell *n = c.column < map_width - 1 ? render_cover(c.row, c.column + 1) : nullptr;
    bool covered = n && me.top[2] <= n->top[0] && me.top[3] <= n->top[1] && n->bottom[0] <= me.bottom[2] &&
                   n->bottom[1] <= me.bottom[3];
    if (!covered) {
      current_bitmap = (u16)face;
      draw_wall_quad(c.sx1n, c.syt[2], c.syb[2], c.near_depth, c.V, c.sx1f, c.syt[3], c.syb[3], c.far_depth,
                     0.0, c.shade);
    }
  }
  if ((face = render_face(c.tile, WORLD_FACE_NEAR)) >= 0 && !c.clipped) {
    const world_cell *n = c.row < map_depth - 1 ? render_cover(c.row + 1, c.column) : nullptr;
    bool covered = n && me.top[0] <= n->top[1] && me.top[2] <= n->top[3] && me.bottom[0] >= n->bottom[1] &&
                   me.bottom[2] >= n->bottom[3];
    if (!covered) {
      current_bitmap = (u16)face;
      draw_wall_quad(c.sx0n, c.syt[0], c.syb[0], c.near_depth, 0.0, c.sx1n, c.syt[2], c.syb[2], c.near_depth,
                     c.V, c.shade);
    }
  }
}

bool render_object_valid(i32 n) { return objects && n >= 0 && n < WORLD_OBJECT_COUNT; }

double render_sort_key(i32 n) { return render_object_valid(n) ? objects[n].z : -1.0e300; }

// The altitude of a face under an object at z: along the slope when only the
// near and far edges differ, else the given extreme of the corners.
i32 render_face_under(const double *corner, double z, bool lowest) {
  if (corner[0] == corner[2] && corner[1] != corner[0])
    return render_trunc(corner[1]) +
           render_trunc((corner[0] - corner[1]) / cell_size * (double)(render_trunc(z) % cell_size));
  i32 best = render_trunc(corner[0]);
  for (i32 k = 1; k < 4; k++) {
    i32 v = render_trunc(corner[k]);
    if (lowest ? v < best : v > best) best = v;
  }
  return best;
}

void render_editor_number(i32 value, i32 x, i32 y) {
  char text[16];
  snprintf(text, sizeof(text), "%d", value);
  draw_editor_text(text, x, y, 0, 0);
}

// Right-aligned: its last dot column two pixels left of x.
void render_editor_number_left(i32 value, i32 x, i32 y) {
  char text[16];
  i32 length = snprintf(text, sizeof(text), "%d", value);
  draw_editor_text(text, x - 2 - (6 * length - 2), y, 0, 0);
}

void render_editor_centred(i32 value, i32 from_x, i32 to_x, i32 y) {
  char text[16];
  i32 length = snprintf(text, sizeof(text), "%d", value);
  draw_editor_text(text, (from_x + to_x) / 2 - (6 * length - 1) / 2, y, 0, 0);
}

void render_selection_marker(const world_object &o, double cx, double cy, double cz) {
  double d = cz - o.z;
  if (!(d >= 5.0)) return;
  i32 sx = render_sx(o.x - cx, d);
  i32 bottom = render_sy(o.y - cy, d), top = render_sy(o.y + o.height - cy, d);
  draw_editor_vline(sx, 0);
  draw_editor_hline(bottom, 0, view_max_x, 0);
  draw_editor_hline(top, 0, view_max_x, 0);
  char text[64];
  snprintf(text, sizeof(text), "(%d,%d,%d)", render_trunc(o.x), render_trunc(o.y), render_trunc(o.z));
  draw_editor_text(text, sx + 2, top - 18, 0, 0);
  render_editor_number(o.sprite, sx + 2, top - 9);
}

void render_objects(render_cell &c, double cx, double cy, double cz, i32 R) {
  if (c.object_count == 0) return;
  i16 *list = c.list->object;
  // Farthest first; the sorted order stays in the cell's list.
  for (i32 i = 0; i + 1 < c.object_count;) {
    if (render_sort_key(list[i]) > render_sort_key(list[i + 1])) {
      i16 swap = list[i];
      list[i] = list[i + 1];
      list[i + 1] = swap;
      i = 0;
    } else {
      i++;
    }
  }
  bool clip_by_tile = render_face(c.tile, WORLD_FACE_RIGHT) >= 0;
  for (i32 i = 0; i < c.object_count; i++) {
    i32 n = list[i];
    if (!render_object_valid(n)) continue;
    const world_object &o = objects[n];
    i32 shade = WORLD_SHADE_NONE;
    if (light_objects) {
      i64 rows_away = (i64)R - render_trunc(o.z / cell_size);
      i32 brightness = o.light_b;
      if (rows_away > fog_start_rows) brightness -= render_trunc((double)(rows_away - fog_start_rows) * fog_factor);
      shade = world_shade(render_clamp15(o.light_a), render_clamp15(brightness));
    }
    double upper = 999.0, lower = -999.0;
    if (clip_by_tile) {
      i32 lowest_top = render_trunc(c.t[0]);
      for (i32 k = 1; k < 4; k++)
        if (render_trunc(c.t[k]) < lowest_top) lowest_top = render_trunc(c.t[k]);
      if (o.y + o.height >= cy + lowest_top)
        lower = render_face_under(c.t, o.z, true);
      else
        upper = render_face_under(c.b, o.z, false);
    }
    if (o.row == -100) render_selection_marker(o, cx, cy, cz);
    draw_object_billboard(n, cx, cy, cz, c.x0, c.x1, upper, lower, shade);
  }
}

void render_editor_far(const render_cell &c, u8 editor) {
  draw_editor_vline(c.sx0f, 0);
  draw_editor_vline(c.sx1f, 0);
  if (!c.tile) return;
  draw_editor_hline(c.syt[1] - 1, c.sx0f, c.sx1f, 0);
  draw_editor_hline(c.syb[1] + 1, c.sx0f, c.sx1f, 0);
  if (editor != 1) return;
  render_editor_number_left(c.cell->top[1], c.sx0f, 2);
  render_editor_number(c.cell->top[3], c.sx1f + 2, 2);
  render_editor_number_left(c.cell->bottom[1], c.sx0f, view_max_y - 9);
  render_editor_number(c.cell->bottom[3], c.sx1f + 2, view_max_y - 9);
}

void render_editor_near(const render_cell &c, u8 editor) {
  draw_editor_vline(c.sx0n, 0);
  draw_editor_vline(c.sx1n, 0);
  if (!c.tile) return;
  draw_editor_hline(c.syt[0] - 1, c.sx0n, c.sx1n, 0);
  draw_editor_hline(c.syb[0] + 1, c.sx0n, c.sx1n, 0);
  if (editor != 1) return;
  render_editor_number_left(c.cell->top[0], c.sx0n, 12);
  render_editor_number(c.cell->top[2], c.sx1n + 2, 12);
  render_editor_number_left(c.cell->bottom[0], c.sx0n, view_max_y - 19);
  render_editor_number(c.cell->bottom[2], c.sx1n + 2, view_max_y - 19);
  render_editor_centred(c.cell->tile, c.sx0n, c.sx1n, 25);
  render_editor_centred(c.cell->light_a, c.sx0n, c.sx1n, 55);
  render_editor_centred(c.cell->light_b, c.sx0n, c.sx1n, 65);
  char text[48];
  snprintf(text, sizeof(text), "(%lld,%lld)", (long long)c.row, (long long)c.column);
  draw_editor_text(text, c.sx1n + 4, 30, 0, 0);
}

void render_cell_draw(i64 row, i64 column, double far_depth, double near_depth, double cx, double cy, double cz,
                      i32 P, i32 R, u8 editor) {
  render_cell c;
  c.row = row;
  c.column = column;
  c.cell = tiles_obj ? render_grid_cell(row, column) : nullptr;
  c.list = c.cell ? &tiles_obj[row * map_width + column] : nullptr;
  c.tile = render_tile_of(c.cell);
  c.object_count = c.list ? c.list->count : 0;
  if (c.object_count < 0) c.object_count = 0;
  if (c.object_count > WORLD_CELL_LIST_COUNT) c.object_count = WORLD_CELL_LIST_COUNT;
  if (!c.tile && c.object_count == 0 && !editor) return;

  c.x0 = (double)column * cell_size - cx;
  c.x1 = c.x0 + cell_size;
  c.U = floor_tile_size - 1.15;
  c.V = wall_tile_width - 1.15;
  c.far_depth = far_depth;
  c.near_depth = near_depth;
  c.shade = WORLD_SHADE_NONE;
  for (i32 k = 0; k < 4; k++) {
    c.t[k] = c.cell ? c.cell->top[k] - cy : 0.0;
    c.b[k] = c.cell ? c.cell->bottom[k] - cy : 0.0;
  }
  if (c.tile && light_cells) {
    i32 brightness = c.cell->light_b;
    if ((i64)R - row > fog_start_rows)
      brightness -= render_trunc((double)((i64)R - fog_start_rows - row) * fog_factor);
    c.shade = world_shade(render_clamp15(c.cell->light_a), render_clamp15(brightness));
  }
  // A near edge closer than 5 moves onto the plane at depth 5, its corners
  // and texture cut along the far-to-near edges.
  c.clipped = near_depth < 5.0;
  if (c.clipped) {
    double f = (far_depth - 5.0) / (far_depth - near_depth);
    c.t[0] = c.t[1] + (c.t[0] - c.t[1]) * f;
    c.t[2] = c.t[3] + (c.t[2] - c.t[3]) * f;
    c.b[0] = c.b[1] + (c.b[0] - c.b[1]) * f;
    c.b[2] = c.b[3] + (c.b[2] - c.b[3]) * f;
    c.U *= f;
    c.V *= f;
    c.near_depth = 5.0;
  }
  for (i32 k = 0; k < 4; k++) {
    double depth = (k == 0 || k == 2) ? c.near_depth : c.far_depth;
    c.syt[k] = render_sy(c.t[k], depth);
    c.syb[k] = render_sy(c.b[k], depth);
  }
  c.sx0n = render_sx(c.x0, c.near_depth);
  c.sx0f = render_sx(c.x0, c.far_depth);
  c.sx1n = render_sx(c.x1, c.near_depth);
  c.sx1f = render_sx(c.x1, c.far_depth);

  bool editor_cell = editor && c.cell && row == (i64)R - 4 && column == P;
  if (editor_cell) render_editor_far(c, editor);
  if (c.tile) render_far_top_bottom(c);
  if (c.list) render_objects(c, cx, cy, cz, R);
  if (c.tile) render_sides_near(c);
  if (editor_cell) render_editor_near(c, editor);
}

}  // namespace

void draw_world(double cx, double cy, double cz, u8 editor) {
  GLint mode;
  render_identity_begin(&mode);
  // The painter's order alone decides what covers what: no depth test and no
  // culling by winding (the side faces wind either way) while the world draws.
  GLboolean depth_test = glIsEnabled(GL_DEPTH_TEST), cull = glIsEnabled(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  current_bitmap = 0;
  i32 centre_y = view_centre_y;
  view_centre_y += (i32)((i64)view_max_y * horizon_shift / 100);

  // Without the engine's tables or with no cell size there is nothing to walk.
  if (row_length_table && polygon_queue && cell_size >= 1) {
    i32 P = render_trunc(cx / cell_size), R = render_trunc(cz / cell_size);
    // The row length table reaches 50 rows ahead.
    i32 ahead = rows_ahead < WORLD_ROW_LENGTHS - 1 ? rows_ahead : WORLD_ROW_LENGTHS - 1;
    for (i64 r = (i64)R - ahead; r <= R; r++) {
      double far_depth = cz - (double)r * cell_size, near_depth = cz - (double)(r + 1) * cell_size;
      if (!(far_depth >= 5.0)) continue;
      i32 w = row_length_table[R - r];
      for (i64 column = (i64)P - w; column <= (i64)P - 1; column++)
        render_cell_draw(r, column, far_depth, near_depth, cx, cy, cz, P, R, editor);
      for (i64 column = (i64)P + w; column >= P; column--)
        render_cell_draw(r, column, far_depth, near_depth, cx, cy, cz, P, R, editor);
    }
  }

  view_centre_y = centre_y;
  if (depth_test) glEnable(GL_DEPTH_TEST);
  if (cull) glEnable(GL_CULL_FACE);
  render_identity_end(mode);
}
