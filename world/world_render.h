// The world renderer: cells and objects drawn back to front for a camera,
// projected by the engine to integer pixels and filled by OpenGL.
#pragma once

#include "world.h"

#define WORLD_ROW_LENGTHS 51
#define WORLD_POLYGON_QUEUE_SIZE 1000
// The queue: a u32 vertex count, then from this byte five i32 per vertex
// (screen x, screen y, depth x 256, u and v in 1/256 texels).
#define WORLD_POLYGON_QUEUE_VERTICES 84
#define WORLD_POLYGON_QUEUE_CAPACITY ((WORLD_POLYGON_QUEUE_SIZE - WORLD_POLYGON_QUEUE_VERTICES) / 20)

extern i8 *row_length_table;
extern u8 *polygon_queue;

void init_3d_engine(void);
void deinit_3d_engine(void);
void set_view_size(i32 max_y, i32 max_x);
// Receives the background's size in pixels for the view; nothing uses it.
void background_size_hook(i32 height, i32 width);
void draw_world(double cx, double cy, double cz, u8 editor);
void draw_object_billboard(i32 n, double cx, double cy, double cz, double left, double right, double upper,
                           double lower, i32 shade);
void set_shade_color(i32 shade, float alpha);

// The face drawers bind the texture of current_bitmap. Screen positions are
// pixels of the view; depths are camera-relative world units.
// A level quad: near-left, far-left, far-right, near-right; v_texels is the
// texture height of the near edge in texels (the far edge is at 0).
void draw_floor_quad(i32 sx0n, i32 sx0f, i32 sx1f, i32 sx1n, i32 near_y, i32 far_y, double near_depth,
                     double far_depth, double v_texels, i32 shade);
// A wall between two vertical ends a and b, each with its top and bottom
// pixel rows, depth and horizontal texture position in texels.
void draw_wall_quad(i32 xa, i32 top_a, i32 bottom_a, double depth_a, double u_a, i32 xb, i32 top_b,
                    i32 bottom_b, double depth_b, double u_b, i32 shade);
// The polygon held in `queue`; the atlas position is carried for the
// software path and not read by OpenGL.
void draw_textured_polygon(u8 *queue, u32 atlas_position, i32 shade);

void draw_editor_vline(i32 x, i32 colour);
void draw_editor_hline(i32 y, i32 from_x, i32 to_x, i32 colour);
float screen_x_to_gl(i32 x);
float screen_y_to_gl(i32 y);
void delete_texture(u32 name);

double floor_altitude_at(double x, double z);
double bottom_altitude_at(double x, double z);
// Projects a camera-relative point at depth d and writes its OpenGL x and y;
// 0 (nothing written) for a depth that is not positive.
i32 project_point_to_gl(double dx, double dy, double d, float *gl_x, float *gl_y);

// Span tables of the edge walker: per screen row the leftmost and rightmost
// x (16.16 fixed point), each with two attributes (8.8 fixed point).
#define WORLD_SPAN_ROWS 2048
typedef struct world_span {
  i32 min_x, min_u, min_v;
  i32 max_x, max_u, max_v;
} world_span;
extern world_span polygon_spans[WORLD_SPAN_ROWS];
// Empties rows 0 to view_max_y (at most the table's rows).
void scan_polygon_reset(void);
// Walks the edge between two queue vertices (x, y, depth, u, v) and widens
// the spans of the rows it crosses, from 0 to view_max_y only.
void scan_polygon_edge(const i32 *a, const i32 *b);
