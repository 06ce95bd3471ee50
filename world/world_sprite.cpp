// Screen sprites and sprite text: a level sprite drawn flat on the screen
// through the reserved object 999 and the object drawer, seen by a fixed
// camera 100 units in front of the plane z = 0.
#include <climits>
#include <cmath>
#include <cstring>

#include "gen_gl.h"
#include "world.h"
#include "world_map.h"
#include "world_render.h"
#include "world_render_local.h"
#include "world_shade.h"
#include "world_sprite.h"

u16 sprite_char_map[256];

namespace {

// The characters that have a sprite of their own, in sprite order from 30 on;
// a zero byte is not part of the list (character 255 and the accented capitals
// are written as escapes).
const unsigned char sprite_char_order[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    "0123456789"
    " -\xFF"
    "!#$%&'()@*\\"
    ":,=.+?\";/"
    "\xC7\xD5\xC3\xC9\xCD\xDA\xC1";

// Sizes are kept in 16-bit fields: a size beyond them stays at the largest
// one instead of wrapping round to a small or negative size.
i16 sprite_size(double size) {
  if (!(size == size)) return 0;
  double whole = std::trunc(size);
  if (whole > SHRT_MAX) return SHRT_MAX;
  if (whole < SHRT_MIN) return SHRT_MIN;
  return (i16)whole;
}

}  // namespace

void build_sprite_char_map(void) {
  for (int c = 0; c < 256; c++) sprite_char_map[c] = 66;
  u16 number = 30;
  for (size_t i = 0; i + 1 < sizeof(sprite_char_order); i++) sprite_char_map[sprite_char_order[i]] = number++;
  for (int c = 0; c < 256; c++) sprite_char_map[c] = (u16)(sprite_char_map[c] + 170);
  for (int c = 'a'; c <= 'z'; c++) sprite_char_map[c] = sprite_char_map[c - 'a' + 'A'];
}

void draw_sprite(i32 sprite, double x, double y, i32 tint, i32 brightness, u8 translucency, double height,
                 double width, u8 flip_x, u8 flip_y) {
  if (!objects) {
    engine_error("A screen sprite cannot be drawn without a loaded level");
    return;
  }
  // The object keeps its sprite in 16 bits: a number beyond them must not wrap
  // round onto some defined sprite, so it is refused here as undefined.
  if (sprite < SHRT_MIN || sprite > SHRT_MAX)
    engine_fatal("Sprite %d is NOT defined! Add a line starting with &%d= in the level's .def file", sprite,
                 sprite);
  world_object *o = &objects[WORLD_SCREEN_SPRITE_OBJECT];
  o->sprite = (i16)sprite;
  bind_object_sprite(WORLD_SCREEN_SPRITE_OBJECT);
  o->x = view_centre_x * (-100.0) / focal_x + x + width * 0.5;
  o->y = view_centre_y * 100.0 / focal_y - y - height;
  o->z = 0.0;
  o->flip_x = flip_x;
  o->flip_y = flip_y;
  o->translucency = translucency;
  o->height = sprite_size(height);
  o->width = sprite_size(width);
  i32 shade = world_shade(tint, brightness);

  // The back end keeps a pixel projection; the object drawer works in
  // normalised coordinates, so both matrices are set aside while it draws,
  // and the matrix mode in force is given back with them.
  GLint mode;
  render_identity_begin(&mode);
  draw_object_billboard(WORLD_SCREEN_SPRITE_OBJECT, 0.0, 0.0, 100.0, -1500.0, 1500.0, 100.0, -100.0, shade);
  render_identity_end(mode);
}

void draw_sprite_char(u8 c, double x, double y, i32 tint, i32 brightness, u8 translucency, double height,
                      double width, u8 flip_x, u8 flip_y) {
  if (c == ' ') return;
  draw_sprite(sprite_char_map[c], x, y, tint, brightness, translucency, height, width, flip_x, flip_y);
}

void draw_sprite_text(const char *text, double x, double y, i32 tint, i32 brightness, u8 translucency,
                      double height, double width, u8 flip_x, u8 flip_y, double spacing) {
  if (!text) return;
  for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
    draw_sprite_char(*p, x, y, tint, brightness, translucency, height, width, flip_x, flip_y);
    x += spacing;
  }
}
