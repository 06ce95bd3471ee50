// The back end's bitmap utilities: alpha maps, colour scaling, resizing,
// grey conversion, fitting one bitmap into another, TGA saving, and two
// batches of 2D quads in vertex arrays. Every misuse is fatal.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "gen.h"
#include "ks_io.h"
#include "ks_mem.h"

// Edits pixel and palette bytes in place, and turns rectangles into pairs of triangles. A quad for
// the draw lists passes from gen_bit_add_to_list into the entry pool; gen_bit_draw_current_list
// then sets the GL state, gen_bit_render_list writes the vertices and gen_bit_draw_vertex_arrays
// sends them. One list is pending at a time, so adding to another draws the first.
// gen_bit_flush_draw_lists ends the round by drawing the pending list and emptying them all. The
// bitmap batch shares none of this: it fills its own arrays and makes no draw call.
GEN_BIT_DRAW_LIST *gen_bit_lists = nullptr;
u32 gen_bit_list_count = 0;
GEN_BIT_DRAW_ENTRY *gen_bit_entries = nullptr;
u32 gen_bit_entry_count = 0;
u32 gen_bit_entry_capacity = 0;
i32 gen_bit_current_list = -1;
// Copied into each entry as it is added, so a change affects later entries only. The lists are
// drawn with the depth test off, so their order, not this value, decides what covers what.
float gen_bit_list_z = -0.001f;
i32 gen_bit_swap_halves = 0;
float *gen_bit_vertex_buffer = nullptr;
float *gen_bit_color_buffer = nullptr;
float *gen_bit_tex_coord_buffer = nullptr;
u32 gen_bit_write_position = 0;
u32 gen_bit_drawn_position = 0;
u32 gen_bit_lists_drawn = 0;
u32 gen_bit_arrays_drawn = 0;

// Counts vertices, six to a quad: two quads make 12.
u32 gen_draw_bitmap_vertex_count = 0;
float *gen_draw_bitmap_vertices = nullptr;

namespace {

const char kSource[] = "gen_bit";
const u32 kVertexBufferBytes = 230400;
// 57600 floats, which at four per vertex and six vertices per quad hold 2400 quads.
const u32 kVertexBufferFloats = kVertexBufferBytes / 4;
// In floats: 1800 vertices, or 300 quads, from the start of the buffer.
const u32 kHalfStart = 7200;
const u32 kBatchBytes = 96000;
// A vertex takes 16 bytes, so the batch holds 6000 vertices, or 1000 quads.
const u32 kBatchVertices = kBatchBytes / 16;
// Marks the end of a chain and an empty list. The entry pool has to stay small enough that no real
// index reaches it.
const u16 kEnd = 0xFFFF;

i32 gen_bit_half = 0;  // 0: the half at float 0, 1: the half at float 7200

i32 gen_batch_started = 0;
float *gen_batch_colors = nullptr;
float *gen_batch_tex = nullptr;

// Drops the fraction and keeps the low eight bits without clamping: 200 scaled by 1.5 gives 300,
// which is stored as 44. The step through i32 matters, because converting an out-of-range float
// straight to u8 is undefined.
u8 gen_low_byte(float v) { return (u8)(i32)v; }

}  // namespace

// ---------------------------------------------------------------------------
// Bitmaps

i32 gen_bit_load_file(KS_BITMAP *bmp, const char *name, i32) {
  // The answer is not used, so it does not decide whether the load goes ahead.
  gen_test_if_filename_is_8_3(name);
  i32 result = ks_bit_load(bmp, name, KS_BIT_LOAD_PALETTE);
  // A failed load ends here, so callers get a nonzero result whenever this function returns.
  if (!result) gen_error("gen_bit_load_file: error while loading %s (maybe not found)", name);
  return result;
}

void gen_bit_free(KS_BITMAP *bmp) {
  if (bmp) ks_bit_free(bmp);
}

i32 gen_bit_alloc(KS_BITMAP *bmp, u16 width, u16 height, u8 bpp) {
  // Sizes above 32767 turn negative in the signed fields but keep their bits: 40000 becomes
  // -25536, and reading it back as u16, as gen_draw_bitmap does with its rectangles, gives 40000
  // again.
  KS_RECT r = {0, 0, (i16)width, (i16)height};
  return ks_bit_alloc(bmp, &r, bpp);
}

void gen_bit_modify_alpha(KS_BITMAP *bmp, KS_BITMAP *alpha, float factor) {
  if (!bmp || bmp->bpp != 32) gen_error("gen_bit_modify_alpha: source bitmap must be in 32 bits format");
  if (!alpha || alpha->bpp != 8) gen_error("gen_bit_modify_alpha: alpha bitmap must be in 8 bits format");
  if (alpha->w != bmp->w || alpha->h != bmp->h)
    gen_error("gen_bit_modify_alpha: width and height of the alpha map should be the same that the texture");
  size_t n = (size_t)bmp->w * bmp->h;
  // Replaces the fourth byte of each pixel and ignores its old value: a map value of 128 with
  // factor 0.5 gives 64. The map's byte is taken as the alpha itself and no palette is looked up.
  // Both bitmaps are read as tightly packed rows.
  for (size_t i = 0; i < n; ++i) bmp->pixels[i * 4 + 3] = gen_low_byte((float)alpha->pixels[i] * factor);
}

i32 gen_bit_load_with_alpha(KS_BITMAP *bmp, const char *texture_name, const char *alpha_name) {
  gen_test_if_filename_is_8_3(texture_name);
  i32 result = gen_bit_load_file(bmp, texture_name, 0);
  // Without an alpha map the texture keeps the depth it was loaded with; it becomes 32 bits only
  // on the path below.
  if (!alpha_name) return result;
  gen_test_if_filename_is_8_3(alpha_name);
  // Has to come before gen_bit_modify_alpha, which stops on any other depth.
  if (bmp->bpp != 32) ks_bit_convert(bmp, 32);
  KS_BITMAP map;
  // The local bitmap would otherwise hold stack garbage when it reaches the loader.
  memset(&map, 0, sizeof(map));
  gen_bit_load_file(&map, alpha_name, 0);
  if (map.bpp != 8) {
    gen_history("CONVERTING ALPHA MAP TO 8 bits!!\n");
    ks_bit_convert(&map, 8);
  }
  // Tests the depth again, in case the conversion did not produce 8 bits.
  if (map.bpp != 8)
    gen_error("gen_bit_load_with_alpha: the alpha map file should be 256 colors (8 bits) and GREY SCALE -> %s.. bpp %i",
              alpha_name, (int)map.bpp);
  // With a palette the bytes would be colour indices, and index 200 says nothing about how opaque
  // a pixel is.
  if (!(map.flags & KS_BITMAP_GRAYSCALE))
    gen_error("gen_bit_load_with_alpha: the alpha map file should not have a palette, it should be GREY SCALE -> %s",
              alpha_name);
  if (map.w != bmp->w || map.h != bmp->h)
    gen_error("gen_bit_load_with_alpha: width and height of the alpha map should be the same that the texture %s %s",
              texture_name, alpha_name);
  gen_bit_modify_alpha(bmp, &map, 1.0f);
  // Reached by every path that returns after the map is loaded, since the failures above do not
  // return.
  ks_bit_free(&map);
  return result;
}

void gen_bit_scale_colors(KS_BITMAP *bmp, float r, float g, float b, float a) {
  if (!bmp) gen_error("gen_bit_scale_colors: only 8, 24 and 32 bits support for now");
  // Scaling the palette recolours every pixel that uses it, so the pixel bytes stay as they are.
  // The factor `a` has no effect at this depth, even with an RGBA palette.
  if (bmp->bpp == 8) {
    KS_PALETTE *p = bmp->palette;
    // With no palette there are no colours to scale, and the bitmap is left unchanged.
    if (!p) return;
    if (p->type == KS_PAL_TYPE_RGB) {
      for (i32 i = 0; i < p->count; ++i) {
        p->color[i].r = gen_low_byte(p->color[i].r * r);
        p->color[i].g = gen_low_byte(p->color[i].g * g);
        p->color[i].b = gen_low_byte(p->color[i].b * b);
      }
    } else if (p->type == KS_PAL_TYPE_RGBA) {
      for (i32 i = 0; i < p->count; ++i) {
        p->color_alpha[i].r = gen_low_byte(p->color_alpha[i].r * r);
        p->color_alpha[i].g = gen_low_byte(p->color_alpha[i].g * g);
        p->color_alpha[i].b = gen_low_byte(p->color_alpha[i].b * b);
      }
    } else {
      gen_error("gen_bit_scale_colors: wrong palette type -> %i", (int)p->type);
    }
    return;
  }
  if (bmp->bpp != 24 && bmp->bpp != 32) gen_error("gen_bit_scale_colors: only 8, 24 and 32 bits support for now");
  size_t bytes = (size_t)bmp->bpp / 8, n = (size_t)bmp->w * bmp->h;
  for (size_t i = 0; i < n; ++i) {
    u8 *px = bmp->pixels + i * bytes;
    // Works by byte position: byte 0 takes the red factor, byte 1 green and byte 2 blue. Factors
    // above 1 can wrap round, as gen_low_byte does not clamp.
    px[0] = gen_low_byte(px[0] * r);
    px[1] = gen_low_byte(px[1] * g);
    px[2] = gen_low_byte(px[2] * b);
    // A 24-bit pixel has no fourth byte; writing one would hit the next pixel.
    if (bytes == 4) px[3] = gen_low_byte(px[3] * a);
  }
}

i32 gen_bit_resize(KS_BITMAP *bmp, i32 width, i32 height) {
  // Checked on the full integers, before the sizes are narrowed to 16 bits below.
  if (width < 1 || height < 1) gen_error("gen_bit_resize: wrong height (%i) or width (%i)", (int)height, (int)width);
  KS_RECT r = {0, 0, (i16)width, (i16)height};
  return ks_bit_resize(bmp, &r, nullptr, 0);
}

void gen_bit_convert_to_grey_scale(KS_BITMAP *bmp) {
  if (!bmp || bmp->bpp != 8) gen_error("gen_bit_convert_to_grey_scale: only 256 color bitmaps suported");
  KS_PALETTE *p = bmp->palette;
  if (!p) gen_error("gen_bit_convert_to_grey_scale: no palette");
  // A pixel byte can be anything from 0 to 255, so a shorter palette could be read past its end.
  if (p->count != 256 || p->type != KS_PAL_TYPE_RGB || !p->color)
    gen_error("gen_bit_convert_to_grey_scale: only 256 color bitmaps suported");
  size_t n = (size_t)bmp->w * bmp->h;
  for (size_t i = 0; i < n; ++i) {
    const KS_PALETTE_RGB &c = p->color[bmp->pixels[i]];
    // The plain mean of the three channels: a palette colour of 200, 100, 30 turns the pixel into
    // 110.
    bmp->pixels[i] = (u8)(((u32)c.r + c.g + c.b) / 3);
  }
  // Has to follow the pixel loop, which still needs the old colours. Afterwards entry i is grey
  // level i, so each pixel byte is its own brightness.
  for (i32 i = 0; i < 256; ++i) p->color[i] = {(u8)i, (u8)i, (u8)i};
}

void gen_bit_fit_into_bitmap(KS_BITMAP *dst, KS_BITMAP *src, i32 x, i32 y) {
  if (!dst || !src || dst->bpp != src->bpp) gen_error("gen_bit_fit_into_bitmap: dest and source has to be the same bpp");
  if (x < 0 || y < 0 || x + src->w > dst->w || y + src->h > dst->h)
    gen_error("gen_bit_fit_into_bitmap: source bitmap cant fit on dest bitmap");
  // A 15-bit pixel takes two bytes like a 16-bit one; below 8 bits there is
  // no whole byte to a pixel and nothing is copied.
  size_t bytes = src->bpp == 15 ? 2 : (size_t)src->bpp / 8;
  // Copies row by row because the two widths can differ. At x 2, y 1 in a 16-bit bitmap 8 pixels
  // wide, the first row lands at byte (1 * 8 + 2) * 2 = 20. The two pixel buffers must not
  // overlap, as memcpy does not allow it.
  for (i32 row = 0; bytes && row < src->h; ++row)
    memcpy(dst->pixels + (((size_t)(y + row) * dst->w) + x) * bytes, src->pixels + (size_t)row * src->w * bytes,
           (size_t)src->w * bytes);
}

i32 gen_bit_tga_save(KS_BITMAP *bmp, const char *name, KS_RECT *rect) {
  if (!bmp || bmp->bpp != 24) gen_error("gen_bit_tga_save: bitmap has to be 24 bits");
  i32 x0 = 0, y0 = 0, x1 = bmp->w, y1 = bmp->h;
  if (rect) {
    if (rect->w == 0 || rect->h == 0) return 0;
    i32 rx1 = rect->x + rect->w, ry1 = rect->y + rect->h;
    // Turns away rectangles wholly outside the bitmap. The right and bottom edges are exclusive,
    // so one that only touches the border counts as outside.
    if (rect->x >= bmp->w || rect->y >= bmp->h || rx1 <= 0 || ry1 <= 0) return 0;
    // Cuts the rectangle down to the bitmap: x -10 with width 50 becomes columns 0 to 39.
    x0 = rect->x > 0 ? rect->x : 0;
    y0 = rect->y > 0 ? rect->y : 0;
    x1 = rx1 < bmp->w ? rx1 : bmp->w;
    y1 = ry1 < bmp->h ? ry1 : bmp->h;
  }
  i32 w = x1 - x0, h = y1 - y0;
  // Catches negative sizes, which get past the zero test: x 20 with width -5 gives x0 20 and x1
  // 15. It comes before the file is opened, so an empty request creates no file.
  if (w <= 0 || h <= 0) return 0;
  KS_FILE *file = ks_io_fopen(name, "wb");
  if (!file) return 0;
  u8 *row = (u8 *)ks_mem_malloc((u32)w * 3);
  if (!row) {
    ks_io_fclose(file);
    return 0;
  }
  // An uncompressed true-colour TGA header without a palette. Width and height are stored low byte
  // first, so 640 becomes 128, 2. The last byte, 0, puts the origin at the bottom left.
  u8 header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, (u8)w, (u8)(w >> 8), (u8)h, (u8)(h >> 8), 24, 0};
  ks_io_fwrite(header, 1, sizeof(header), file);
  // Rows go out from the bottom up, to match the origin given in the header.
  for (i32 y = y1 - 1; y >= y0; --y) {
    const u8 *src = bmp->pixels + ((size_t)y * bmp->w + x0) * 3;
    for (i32 x = 0; x < w; ++x) {
      // TGA stores blue first, so the outer two bytes change places. The swap happens in the row
      // buffer and leaves the bitmap untouched.
      row[x * 3] = src[x * 3 + 2];
      row[x * 3 + 1] = src[x * 3 + 1];
      row[x * 3 + 2] = src[x * 3];
    }
    ks_io_fwrite(row, 1, (size_t)w * 3, file);
  }
  ks_mem_free(row);
  ks_io_fclose(file);
  return 1;
}

i32 gen_bit_snapshot_tga(KS_BITMAP *bmp) {
  char name[32];
  // Takes the first number whose file cannot be opened for reading, from Snap0000.tga up. With all
  // 10000 names taken, nothing is saved and the result is 0, the same as for a failed save.
  for (i32 n = 0; n <= 9999; ++n) {
    snprintf(name, sizeof(name), "Snap%04d.tga", (int)n);
    KS_FILE *f = ks_io_fopen(name, "rb");
    if (f) {
      ks_io_fclose(f);
      continue;
    }
    return gen_bit_tga_save(bmp, name, nullptr);
  }
  return 0;
}

// Calling this is fatal, because gen_error does not return.
void gen_bit_snapshot(void) { gen_error("gen_bit_snapshot: only ps2 version avaliable"); }

void gen_bit_nothing(void) {}

// ---------------------------------------------------------------------------
// Draw lists

void gen_bit_vertex_buffers_alloc(void) {
  // Only the first call, or the first after a free, allocates. Later calls keep the buffers and
  // just change the starting position.
  if (!gen_bit_vertex_buffer) {
    gen_bit_vertex_buffer = (float *)gen_mem_malloc(kSource, __LINE__, kVertexBufferBytes, "gen_bit_vertex_buffer");
    gen_bit_color_buffer = (float *)gen_mem_malloc(kSource, __LINE__, kVertexBufferBytes, "gen_bit_color_buffer");
    gen_bit_tex_coord_buffer =
        (float *)gen_mem_malloc(kSource, __LINE__, kVertexBufferBytes, "gen_bit_tex_coord_buffer");
    gen_bit_half = 0;
    gen_bit_write_position = gen_bit_drawn_position = 0;
    return;
  }
  gen_bit_half ^= 1;
  // Putting both positions at the same place leaves nothing pending, so vertices written but not
  // yet drawn would be dropped.
  gen_bit_write_position = gen_bit_drawn_position = gen_bit_half ? kHalfStart : 0;
}

void gen_bit_vertex_buffers_free(void) {
  if (gen_bit_vertex_buffer) gen_mem_free(kSource, __LINE__, gen_bit_vertex_buffer);
  if (gen_bit_color_buffer) gen_mem_free(kSource, __LINE__, gen_bit_color_buffer);
  if (gen_bit_tex_coord_buffer) gen_mem_free(kSource, __LINE__, gen_bit_tex_coord_buffer);
  // The null pointer is what makes the next list drawn allocate the buffers again.
  gen_bit_vertex_buffer = gen_bit_color_buffer = gen_bit_tex_coord_buffer = nullptr;
  gen_bit_write_position = gen_bit_drawn_position = 0;
  gen_bit_half = 0;
}

// Empties the lists but keeps their memory for reuse. Entries not yet drawn are lost, so draw
// first.
void gen_bit_clear_draw_lists(void) {
  for (u32 i = 0; i < gen_bit_list_count; ++i) gen_bit_lists[i].first = gen_bit_lists[i].last = kEnd;
  gen_bit_entry_count = 0;
  gen_bit_list_z = -0.001f;
  gen_bit_current_list = -1;
}

void gen_bit_draw_lists_free(void) {
  if (gen_bit_lists) gen_mem_free(kSource, __LINE__, gen_bit_lists);
  if (gen_bit_entries) gen_mem_free(kSource, __LINE__, gen_bit_entries);
  gen_bit_lists = nullptr;
  gen_bit_entries = nullptr;
  gen_bit_list_count = gen_bit_entry_count = gen_bit_entry_capacity = 0;
  gen_bit_current_list = -1;
}

// Zeroes the counts but keeps both pointers, so the next add hands the old blocks to
// gen_mem_realloc and, starting from a count of 0, marks every list empty.
void gen_bit_draw_lists_reset(void) {
  gen_bit_entry_count = 0;
  gen_bit_list_count = 0;
  gen_bit_entry_capacity = 0;
}

GEN_BIT_DRAW_ENTRY *gen_bit_add_to_list(i32 list, float rect[4], float tex[4]) {
  if (list < 0) gen_error("gen_bit_add_to_list: out of range %i", (int)list);
  // The flush draws only the current list, so a pending list has to be drawn before another takes
  // its place.
  if (gen_bit_current_list >= 0 && gen_bit_current_list != list) gen_bit_draw_current_list();
  gen_bit_current_list = list;
  if ((u32)list >= gen_bit_list_count) {
    // Read before the call, which overwrites gen_bit_list_count. Adding to list 10 with nothing
    // allocated asks for 60 lists, 0 to 59.
    u32 old = gen_bit_list_count;
    GEN_BIT_DRAW_LIST *grown = (GEN_BIT_DRAW_LIST *)gen_mem_realloc(
        kSource, __LINE__, gen_bit_lists, &gen_bit_list_count, (u32)list + 50, sizeof(GEN_BIT_DRAW_LIST),
        "gen_bit_draw_list");
    if (!grown) gen_error("gen_bit_add_to_list: cant allocate enough memory for %s", "gen_bit_draw_list");
    gen_bit_lists = grown;
    ks_mem_name(grown, "gen_bit_draw_list");
    // New lists need the end mark, as whatever the memory holds would be taken for entry indices.
    for (u32 i = old; i < gen_bit_list_count; ++i) gen_bit_lists[i].first = gen_bit_lists[i].last = kEnd;
  }
  if (gen_bit_entry_count >= gen_bit_entry_capacity) {
    // Links are 16 bits wide. Growing by 100 from zero, the pool stops at 65500 entries, below the
    // 0xFFFF mark, and needing one more is fatal.
    if (gen_bit_entry_capacity + 100 > kEnd)
      gen_error("gen_bit_add_to_list: out of range %i", (int)list);
    GEN_BIT_DRAW_ENTRY *grown = (GEN_BIT_DRAW_ENTRY *)gen_mem_realloc(
        kSource, __LINE__, gen_bit_entries, &gen_bit_entry_capacity, gen_bit_entry_capacity + 100,
        sizeof(GEN_BIT_DRAW_ENTRY), "gen_bit_draw_list_group");
    if (!grown) gen_error("gen_bit_add_to_list: cant allocate enough memory for %s", "gen_bit_draw_list_group");
    gen_bit_entries = grown;
    ks_mem_name(grown, "gen_bit_draw_list_group");
  }
  u16 index = (u16)gen_bit_entry_count++;
  // Taken only after the pool has grown, because growing can move it.
  GEN_BIT_DRAW_ENTRY &e = gen_bit_entries[index];
  memset(&e, 0, sizeof(e));
  e.next = kEnd;
  memcpy(e.tex, tex, sizeof(e.tex));
  memcpy(e.rect, rect, sizeof(e.rect));
  e.z = gen_bit_list_z;
  GEN_BIT_DRAW_LIST &l = gen_bit_lists[list];
  // Appends at the tail, so quads are drawn in the order they were added and later ones cover
  // earlier ones.
  if (l.last == kEnd)
    l.first = index;
  else
    gen_bit_entries[l.last].next = index;
  l.last = index;
  return &e;
}

void gen_bit_draw_vertex_arrays(void) {
  // Makes a call with nothing new to send harmless, such as one for an empty list.
  if (gen_bit_write_position <= gen_bit_drawn_position || !gen_bit_vertex_buffer) return;
  if (!gen_glVertexPointerEXT || !gen_glDrawArraysEXT) gen_gl_init_vertex_array();
  // Four floats to a vertex: two quads leave 48 floats, which make 12 vertices and four triangles.
  GLsizei count = (GLsizei)((gen_bit_write_position - gen_bit_drawn_position) / 4);
  // An array left enabled by other code would be read during this draw through a pointer unrelated
  // to these vertices.
  glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glEnableClientState(GL_VERTEX_ARRAY);
  // The stride of 16 bytes steps over all four floats, although only x, y and z are read.
  gen_glVertexPointerEXT(3, GL_FLOAT, 16, count, gen_bit_vertex_buffer + gen_bit_drawn_position);
  if (glIsEnabled(GL_TEXTURE_2D)) {
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    // Uses the same float offset as the vertices, since both buffers are filled in step.
    gen_glTexCoordPointerEXT(2, GL_FLOAT, 16, count, gen_bit_tex_coord_buffer + gen_bit_drawn_position);
  }
  gen_glDrawArraysEXT(GL_TRIANGLES, 0, count);
  glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  // Keeps these vertices from being sent twice; the next list continues behind them.
  gen_bit_drawn_position = gen_bit_write_position;
  ++gen_bit_arrays_drawn;
}

void gen_bit_render_list(i32 list) {
  if (list < 0 || (u32)list >= gen_bit_list_count || !gen_bit_vertex_buffer) return;
  // The list number is the texture slot number, so all quads of a list share one texture and go
  // out in one draw.
  gen_texture_bind(kSource, __LINE__, GL_TEXTURE_2D, (u32)list);
  for (u16 i = gen_bit_lists[list].first; i != kEnd; i = gen_bit_entries[i].next) {
    // A full half draws no more quads until the next flush.
    if (gen_bit_write_position + 24 > kVertexBufferFloats) break;
    const GEN_BIT_DRAW_ENTRY &e = gen_bit_entries[i];
    float x = e.rect[0], y = e.rect[1], w = e.rect[2], h = e.rect[3];
    float s = e.tex[0], t = e.tex[1], ds = e.tex[2], dt = e.tex[3];
    // Two triangles, counterclockwise from the bottom left. With x -1, y 1 and both sizes 2, the
    // corners are (-1,-1), (1,-1), (1,1) and (-1,1), which fill the view.
    const float v[6][2] = {{x, y - h}, {x + w, y - h}, {x + w, y}, {x + w, y}, {x, y}, {x, y - h}};
    // In the same corner order. t goes with the top edge and t + dt with the bottom one, so t
    // grows downwards on screen.
    const float c[6][2] = {{s, t + dt}, {s + ds, t + dt}, {s + ds, t}, {s + ds, t}, {s, t}, {s, t + dt}};
    for (int k = 0; k < 6; ++k) {
      float *p = gen_bit_vertex_buffer + gen_bit_write_position;
      float *q = gen_bit_tex_coord_buffer + gen_bit_write_position;
      p[0] = v[k][0];
      p[1] = v[k][1];
      p[2] = e.z;
      p[3] = 1.0f;
      q[0] = c[k][0];
      q[1] = c[k][1];
      q[2] = 1.0f;
      q[3] = 0.0f;
      gen_bit_write_position += 4;
    }
  }
  gen_bit_draw_vertex_arrays();
}

void gen_bit_draw_current_list(void) {
  if (gen_bit_current_list < 0) return;
  // These four switches are put back at the end. The colour, the alpha function, the enabled 2D
  // texturing and the matrix mode are not, so later drawing must set its own.
  GLboolean lighting = glIsEnabled(GL_LIGHTING), alpha = glIsEnabled(GL_ALPHA_TEST);
  GLboolean blend = glIsEnabled(GL_BLEND), depth = glIsEnabled(GL_DEPTH_TEST);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_LIGHTING);
  glColor3f(1, 1, 1);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  // With both matrices at identity, entry coordinates are used as clip coordinates directly.
  glLoadIdentity();
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glEnable(GL_TEXTURE_2D);
  // Blending is off, so this test cuts out the transparent parts: fragments with alpha below 0.5
  // are dropped whole.
  glAlphaFunc(GL_GEQUAL, 0.5f);
  glEnable(GL_ALPHA_TEST);
  // The first list ever drawn finds no buffers yet: they are made then.
  if (gen_bit_swap_halves || !gen_bit_vertex_buffer) {
    gen_bit_vertex_buffers_alloc();
    // Cleared at once, so further lists before the next flush continue behind this one instead of
    // switching again.
    gen_bit_swap_halves = 0;
  }
  gen_bit_render_list(gen_bit_current_list);
  ++gen_bit_lists_drawn;
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  if (depth) glEnable(GL_DEPTH_TEST);
  if (lighting) glEnable(GL_LIGHTING);
  if (blend) glEnable(GL_BLEND);
  if (!alpha) glDisable(GL_ALPHA_TEST);
}

// The order matters: clearing first would drop the pending entries. The change of position is only
// requested here and happens when the next list is drawn.
void gen_bit_flush_draw_lists(void) {
  gen_bit_draw_current_list();
  gen_bit_swap_halves = 1;
  gen_bit_clear_draw_lists();
}

// ---------------------------------------------------------------------------
// The bitmap batch

void gen_draw_bitmap_start(void) {
  if (gen_batch_started) gen_error("gen_draw_bitmap_start: already started (and no end)");
  gen_batch_started = 1;
  // Sets only the blend function; whether blending is enabled is left to the caller.
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  if (!gen_draw_bitmap_vertices) {
    gen_draw_bitmap_vertices = (float *)gen_mem_malloc(kSource, __LINE__, kBatchBytes, "kjk");
    gen_batch_colors = (float *)gen_mem_malloc(kSource, __LINE__, kBatchBytes, "kjk");
    gen_batch_tex = (float *)gen_mem_malloc(kSource, __LINE__, kBatchBytes, "kjk");
  }
  // Reset here and not at the end, so the stored quads can still be read after
  // gen_draw_bitmap_end.
  gen_draw_bitmap_vertex_count = 0;
}

void gen_draw_bitmap(KS_BITMAP *bmp, KS_RECT *dst, KS_RECT *src, float *params) {
  if (!gen_batch_started)
    gen_error("gen_draw_bitmap: you have to use it between a call to gen_draw_bitmap_start and gen_draw_bitmap_end");
  // A null target or a full batch drops the quad silently; the 1001st quad since the start is the
  // first that no longer fits.
  if (!dst || gen_draw_bitmap_vertex_count + 6 > kBatchVertices) return;
  float r = 1, g = 1, b = 1, angle = 0;
  // Indices 0 to 2 are the colour and 6 is the angle in radians, so the array needs at least seven
  // floats. Null means white and unrotated.
  if (params) {
    r = params[0];
    g = params[1];
    b = params[2];
    angle = params[6];
  }
  float x = dst->x, y = dst->y, w = (u16)dst->w, h = (u16)dst->h;
  float px[4] = {x, x + w, x + w, x}, py[4] = {y, y, y + h, y + h};
  if (angle != 0.0f) {
    // Turns the corners about the centre of the rectangle. For a 20 by 10 target at 0,0 and a
    // quarter turn, the centre is (10,5) and the corner (0,0) moves to (15,-5).
    float cx = x + w / 2, cy = y + h / 2, c = cosf(angle), s = sinf(angle);
    for (int i = 0; i < 4; ++i) {
      float dx = px[i] - cx, dy = py[i] - cy;
      px[i] = cx + dx * c - dy * s;
      py[i] = cy + dx * s + dy * c;
    }
  }
  float s0 = 0, t0 = 0, s1 = 1, t1 = 1;
  // The size test avoids a division by zero; without a usable source the whole texture, 0 to 1, is
  // taken. In a bitmap 256 wide, x 64 with width 128 gives s from 0.25 to 0.75.
  if (bmp && src && bmp->w && bmp->h) {
    s0 = (float)src->x / bmp->w;
    t0 = (float)src->y / bmp->h;
    s1 = s0 + (float)(u16)src->w / bmp->w;
    t1 = t0 + (float)(u16)src->h / bmp->h;
  }
  float ts[4] = {s0, s1, s1, s0}, tt[4] = {t0, t0, t1, t1};
  // Splits the quad along the diagonal from corner 0 to corner 2, so those two corners are stored
  // twice.
  static const int order[6] = {0, 1, 2, 2, 3, 0};
  for (int k = 0; k < 6; ++k) {
    int i = order[k];
    float *v = gen_draw_bitmap_vertices + gen_draw_bitmap_vertex_count * 4;
    float *col = gen_batch_colors + gen_draw_bitmap_vertex_count * 4;
    float *t = gen_batch_tex + gen_draw_bitmap_vertex_count * 4;
    // The offsets come after the rotation, so they move the quad without changing its shape or
    // angle.
    v[0] = px[i] + 1728.0f;
    v[1] = py[i] + 1824.0f;
    v[2] = 999999.0f;
    v[3] = 1.0f;
    col[0] = r;
    col[1] = g;
    col[2] = b;
    col[3] = 1.0f;
    if (bmp) {
      t[0] = ts[i];
      t[1] = tt[i];
      t[2] = 1.0f;
      t[3] = 0.0f;
    }
    ++gen_draw_bitmap_vertex_count;
  }
}

// Draws nothing and keeps the vertices and their count; it only allows the next start.
void gen_draw_bitmap_end(void) { gen_batch_started = 0; }

// Belongs outside a start and end pair: the started flag stays as it is, and only
// gen_draw_bitmap_start allocates the arrays again.
void gen_draw_bitmap_free(void) {
  if (gen_draw_bitmap_vertices) gen_mem_free(kSource, __LINE__, gen_draw_bitmap_vertices);
  if (gen_batch_colors) gen_mem_free(kSource, __LINE__, gen_batch_colors);
  if (gen_batch_tex) gen_mem_free(kSource, __LINE__, gen_batch_tex);
  gen_draw_bitmap_vertices = gen_batch_colors = gen_batch_tex = nullptr;
  gen_draw_bitmap_vertex_count = 0;
}
