// The world renderer: cells and objects drawn back to front for a camera,
// projected by the engine to integer pixels and filled by OpenGL.
#pragma once

#include "world.h"

#define WORLD_ROW_LENGTHS 51
#define WORLD_POLYGON_QUEUE_SIZE 1000

extern i8 *row_length_table;
extern u8 *polygon_queue;

void init_3d_engine(void);
void deinit_3d_engine(void);
void set_view_size(i32 max_y, i32 max_x);
void draw_world(double cx, double cy, double cz, u8 editor);
void draw_object_billboard(i32 n, double cx, double cy, double cz, double left, double right, double upper,
                           double lower, i32 shade);
void set_shade_color(i32 shade, float alpha);

void draw_editor_vline(i32 x, i32 colour);
void draw_editor_hline(i32 y, i32 from_x, i32 to_x, i32 colour);
float screen_x_to_gl(i32 x);
float screen_y_to_gl(i32 y);
void delete_texture(u32 name);

double floor_altitude_at(double x, double z);
double bottom_altitude_at(double x, double z);
