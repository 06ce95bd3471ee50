// Screen sprites and sprite text: level sprites drawn flat on the screen in
// screen units, through object 999 and the object drawer.
#pragma once

#include "world.h"

extern u16 sprite_char_map[256];

void build_sprite_char_map(void);
void draw_sprite(i32 sprite, double x, double y, i32 tint, i32 brightness, u8 translucency, double height,
                 double width, u8 flip_x, u8 flip_y);
void draw_sprite_char(u8 c, double x, double y, i32 tint, i32 brightness, u8 translucency, double height,
                      double width, u8 flip_x, u8 flip_y);
void draw_sprite_text(const char *text, double x, double y, i32 tint, i32 brightness, u8 translucency,
                      double height, double width, u8 flip_x, u8 flip_y, double spacing);
