// Pictures turned into OpenGL textures, and the tile atlas copy.
#include <cstring>

#include "gen.h"
#include "ks_bit.h"
#include "ks_dsp.h"
#include "world_level.h"

i16 loaded_image_height = 0, loaded_image_width = 0, loaded_texture_height = 0, loaded_texture_width = 0;

// The back end's declarations stop at the filters it uses itself.
#ifndef GL_LINEAR
#define GL_LINEAR 0x2601
#endif

namespace {

// The largest side a texture may have: the sizes are kept in 16 bits.
const i32 level_texture_side_max = 16384;

i32 level_power_of_two(i32 n) {
  i32 p = 1;
  while (p < n && p <= level_texture_side_max) p <<= 1;
  return p;
}

i32 level_texture_refuse(KS_BITMAP *bmp, const char *file_name) {
  ks_bit_free(bmp);
  ks_dsp_message_box(file_name, "Can't load bitmap!", 0);
  return 0;
}

}  // namespace

i32 load_bitmap_texture(u32 *texture, char *file_name, u32 option) {
  if (!texture || !file_name) return 0;
  GLint filter = GL_LINEAR;
  size_t length = strlen(file_name);
  if (length > 0 && file_name[length - 1] == '!') {
    file_name[length - 1] = '\0';
    filter = GL_NEAREST;
  }
  KS_BITMAP bmp;
  memset(&bmp, 0, sizeof(bmp));
  if (!ks_bit_load(&bmp, file_name, option)) {
    ks_dsp_message_box(file_name, "Can't load bitmap!", 0);
    return 0;
  }
  // The sizes are recorded only once the texture is made: a picture refused
  // below leaves the four values of the last load, as a missing one does.
  const i16 image_height = bmp.h, image_width = bmp.w;
  i32 height = level_power_of_two(bmp.h), width = level_power_of_two(bmp.w);
  // A side past the largest texture cannot be uploaded, nor its size kept.
  if (height > level_texture_side_max || width > level_texture_side_max)
    return level_texture_refuse(&bmp, file_name);
  if (height != bmp.h || width != bmp.w) {
    KS_RECT size = {0, 0, (i16)width, (i16)height};
    if (!ks_bit_resize(&bmp, &size, nullptr, 0)) return level_texture_refuse(&bmp, file_name);
  }
  if (bmp.bpp != 32 && !ks_bit_convert(&bmp, 32 | KS_BIT_KEEP_TRANSPARENCY))
    return level_texture_refuse(&bmp, file_name);

  GLuint name = 0;
  glGenTextures(1, &name);
  *texture = name;
  // Through the back end's cache, so it never believes another name is bound.
  gen_bind_texture_cached(GL_TEXTURE_2D, name);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, bmp.pixels);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  loaded_image_height = image_height;
  loaded_image_width = image_width;
  loaded_texture_height = (i16)height;
  loaded_texture_width = (i16)width;
  ks_bit_free(&bmp);
  return 1;
}

u8 copy_tile_to_atlas(i32 rows, i32 source_width, const u8 *source, u8 *atlas, u32 offset, i32 column_limit,
                      i32 row_limit) {
  if (!source || !atlas) return 0;
  i32 height = rows < row_limit ? rows : row_limit;
  i32 width = source_width < column_limit ? source_width : column_limit;
  u8 transparent = 0;
  for (i32 y = 0; y < height; y++) {
    const u8 *from = source + (size_t)y * (size_t)source_width;
    u8 *to = atlas + offset + (size_t)y * 256;
    for (i32 x = 0; x < width; x++) {
      to[x] = from[x];
      if (from[x] == 0) transparent = 1;
    }
  }
  return transparent;
}
