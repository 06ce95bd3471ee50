// Bitmaps drawn as textured quads: the put and free slots and the texture
// table that owns the GL texture names and counts texture memory.
#include <cstring>

#include "gen.h"
#include "ks_mem.h"

// Draws a bitmap as one textured quad when its sides allow it and otherwise hands it to its tiled
// object. The first put converts the bitmap to 32 bits, takes a slot in a growing table, uploads
// the pixels and keeps the slot plus one in the bitmap's texture field; later puts bind and draw,
// uploading again when the dirty flag is set. Freeing repeats the size test to tell a slot from a
// tiled object. Slots are handed out only between init and deinit and while the GL context is
// ready.
GEN_TEXTURE_SLOT *gen_texture_table = nullptr;
u32 gen_texture_count = 0;
u32 gen_texture_ram_current = 0;
u32 gen_texture_ram_max = 0;
u32 gen_texture_upload_count = 0;
// The table grows through this pointer but is released with ks_mem_free, so a replacement has to
// return blocks that ks_mem_free accepts.
void *(*gen_texture_realloc)(void *pointer, u32 size) = ks_mem_realloc;
// gen_put_texture multiplies its quad by these two. They stay at 1 except while gen_wrap_bit_put
// draws a tiled object.
float gen_draw_scale_x = 1.0f;
float gen_draw_scale_y = 1.0f;

namespace {

const char kSource[] = "gen_texture";
i32 gen_texture_inited = 0;
// Magnification by the nearest texel: nothing in the program changes it.
const i32 gen_texture_nearest = 1;

// Clearing the lowest set bit leaves nothing of a power of two: 64 & 63 is 0, while 96 & 95 is 64.
bool gen_is_pow2(i32 v) { return v >= 0 && (v & (v - 1)) == 0; }

// Sides of at most 256, each a power of two (a zero counts as one).
bool gen_texture_path(const KS_BITMAP *bmp) {
  return bmp->w <= 256 && bmp->h <= 256 && gen_is_pow2(bmp->w) && gen_is_pow2(bmp->h);
}

void gen_texture_ram_add(u32 bytes) {
  gen_texture_ram_current += bytes;
  if (gen_texture_ram_current > gen_texture_ram_max) gen_texture_ram_max = gen_texture_ram_current;
}

void gen_texture_mag_filter(void) {
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, gen_texture_nearest ? GL_NEAREST : GL_NEAREST);
}

i32 gen_put_texture(KS_BITMAP *bmp, KS_RECT *dst, KS_RECT *src, i32 flags) {
  // Before the context exists a put counts as done, so callers see 1 although nothing was drawn.
  if (!gen_wrap_is_ready()) return 1;
  if (!bmp->texture) {
    // Transparent pixels get alpha 0 in the conversion. A bitmap that cannot
    // be converted has nothing to upload: nothing is drawn or counted.
    if (bmp->bpp != 32 && !ks_bit_convert(bmp, 32 | KS_BIT_KEEP_TRANSPARENCY)) return 0;
    if (bmp->bpp != 32 || !bmp->pixels || bmp->pixels == (u8 *)1) return 0;
    u32 slot = gen_texture_alloc();
    // Outside the table's life the allocation answers 0 without taking a
    // slot: a handle to it would release another bitmap's texture later.
    if (slot == GEN_TEXTURE_NONE || gen_texture_is_free(slot)) return 0;
    // Zero in the texture field means no texture, so slot 0 is stored as 1 and each reader
    // subtracts one.
    bmp->texture = (uintptr_t)slot + 1;
    gen_texture_upload(slot, bmp, nullptr);
    // The upload binds behind the bind cache's back. Binding the same slot through the cache
    // brings the two into agreement again.
    gen_texture_bind(kSource, __LINE__, GL_TEXTURE_2D, slot);
    gen_texture_mag_filter();
    // A 64 by 64 bitmap at 32 bits adds 16384 bytes. gen_wrap_bit_free works out the same figure
    // from the slot when it subtracts.
    gen_texture_ram_add((u32)bmp->w * (u32)bmp->h * (u32)bmp->bpp / 8);
  } else if (bmp->flags & KS_BITMAP_DIRTY) {
    // The changed pixels go into the slot the bitmap already holds, so the memory count stays as
    // it is.
    u32 slot = (u32)(bmp->texture - 1);
    gen_texture_upload(slot, bmp, nullptr);
    gen_texture_bind(kSource, __LINE__, GL_TEXTURE_2D, slot);
    gen_texture_mag_filter();
    bmp->flags &= (u16)~KS_BITMAP_DIRTY;
  }
  u32 slot = (u32)(bmp->texture - 1);
  // An empty side divides by 1 instead of 0.
  float w = bmp->w ? (float)bmp->w : 1.0f, h = bmp->h ? (float)bmp->h : 1.0f;
  // Texture coordinates are fractions of the bitmap: x 16 and width 32 in a 64 pixel wide bitmap
  // give s0 = 0.25 and s1 = 0.75.
  float s0 = (float)src->x / w, t0 = (float)src->y / h;
  float s1 = s0 + (float)src->w / w, t1 = t0 + (float)src->h / h;

  glEnable(GL_TEXTURE_2D);
  gen_texture_bind(kSource, __LINE__, GL_TEXTURE_2D, slot);
  i32 t = ks_bit_translucency_get();

  float x0 = (float)dst->x * gen_draw_scale_x, y0 = (float)dst->y * gen_draw_scale_y;
  float x1 = x0 + (float)dst->w * gen_draw_scale_x, y1 = y0 + (float)dst->h * gen_draw_scale_y;

  enum { kPlain, kTranslucent, kKeyed } mode;
  // The translucency is a percentage of background: 30 draws with alpha 0.7. At 0 the put falls
  // through to the keyed or plain mode.
  if ((flags & KS_BIT_TRANSLUCENT) && t >= 1) {
    mode = kTranslucent;
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_BLEND);
    glColor4f(1, 1, 1, (float)(100 - t) / 100.0f);
  } else if (flags & KS_BIT_TRANSPARENT) {
    mode = kKeyed;
    // The alpha test drops the texels whose alpha is 0, which is how the key colour stays undrawn.
    glAlphaFunc(GL_NOTEQUAL, 0.0f);
    glEnable(GL_ALPHA_TEST);
    glEnable(GL_BLEND);
    glColor4f(1, 1, 1, 1);
  } else {
    mode = kPlain;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // glColor3f also sets alpha to 1, so an alpha left by a translucent put does not carry over.
    glColor3f(1, 1, 1);
  }

  float cx[4], cy[4];
  bool mx = (flags & KS_BIT_MIRROR_X) != 0, my = (flags & KS_BIT_MIRROR_Y) != 0;
  // Mirroring swaps the screen corners and leaves the texture coordinates alone: with x0 = 10 and
  // x1 = 42, a mirrored quad shows s0 at x 42.
  float left = mx ? x1 : x0, right = mx ? x0 : x1;
  float top = my ? y1 : y0, bottom = my ? y0 : y1;
  cx[0] = left, cy[0] = top;
  cx[1] = left, cy[1] = bottom;
  cx[2] = right, cy[2] = top;
  cx[3] = right, cy[3] = bottom;
  const float ts[4] = {s0, s0, s1, s1}, tt[4] = {t0, t1, t0, t1};
  glBegin(GL_TRIANGLE_STRIP);
  for (int i = 0; i < 4; ++i) {
    glTexCoord2f(ts[i], tt[i]);
    glVertex2f(cx[i], cy[i]);
  }
  glEnd();

  if (mode == kTranslucent) {
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
  } else if (mode == kKeyed) {
    glDisable(GL_BLEND);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_TEXTURE_2D);
  } else {
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_TEXTURE_2D);
  }
  return 1;
}

}  // namespace

// The texture field holds either a slot plus one or a pointer to a tiled object; the tiled flag
// and the size test decide which. Changing a bitmap's sides while it has a texture would make that
// test misread the field.
i32 gen_wrap_bit_put(KS_BITMAP *bmp, KS_RECT *dst, KS_RECT *src, i32 flags) {
  if (!bmp || !dst || !src) return 0;
  if (!(bmp->flags & KS_BITMAP_TILED) && gen_texture_path(bmp)) return gen_put_texture(bmp, dst, src, flags);

  if (!bmp->texture) {
    // The flags of the first put choose the kind of object, and later puts keep it until the
    // bitmap is freed.
    gen_tiled_bitmap *object = gen_tiled_create(bmp, (flags & KS_BIT_TRANSLUCENT) ? 1 : 0);
    if (!object) return 0;
    bmp->texture = (uintptr_t)object;
    bmp->bpp = 32;
  }
  gen_tiled_bitmap *object = (gen_tiled_bitmap *)bmp->texture;
  // A 128 pixel wide target over a 64 pixel source gives a scale of 2. An empty source side would
  // divide by zero, so it draws unscaled.
  if ((flags & KS_BIT_SCALE) && src->w && src->h) {
    gen_draw_scale_x = (float)(u16)dst->w / (float)(u16)src->w;
    gen_draw_scale_y = (float)(u16)dst->h / (float)(u16)src->h;
  } else {
    gen_draw_scale_x = gen_draw_scale_y = 1.0f;
  }
  object->draw(object, &gen_wrap_screen, dst, src, (u32)flags);
  // The scale is global, so it goes back to 1 before any other put reads it.
  gen_draw_scale_x = gen_draw_scale_y = 1.0f;
  return 1;
}

i32 gen_wrap_bit_free(KS_BITMAP *bmp) {
  if (!bmp || !bmp->texture) return 1;
  if (!(bmp->flags & KS_BITMAP_TILED) && gen_texture_path(bmp)) {
    u32 slot = (u32)(bmp->texture - 1);
    if (!gen_texture_is_free(slot)) {
      const GEN_TEXTURE_SLOT &s = gen_texture_table[slot];
      u32 bytes = s.width * s.height * s.bpp / 8;
      // The count is unsigned; stopping at 0 keeps it from wrapping round to a huge value.
      gen_texture_ram_current = bytes <= gen_texture_ram_current ? gen_texture_ram_current - bytes : 0;
    }
    gen_texture_release(slot);
  } else {
    gen_tiled_delete(&bmp->texture);
    bmp->flags &= (u16)~KS_BITMAP_TILED;
  }
  bmp->texture = 0;
  // The marker 1 is not an address. With null here a later put of a tiled bitmap gets no object
  // and returns 0.
  if (bmp->pixels == (u8 *)1) bmp->pixels = nullptr;
  return 1;
}

// ---------------------------------------------------------------------------
// The texture table

void gen_texture_init(void) {
  // A second call must not clear the pointer to a table in use.
  if (gen_texture_inited) return;
  gen_texture_count = 0;
  gen_texture_table = nullptr;
  gen_texture_inited = 1;
}

// Takes the lowest unused slot, or grows the table by 100: with 100 slots all used, the new one is
// 100 and the count becomes 200. Growth can move the table, so callers keep the index and not a
// pointer to the slot.
u32 gen_texture_alloc(void) {
  if (!gen_wrap_is_ready() || !gen_texture_inited) return 0;
  u32 slot = GEN_TEXTURE_NONE;
  for (u32 i = 0; i < gen_texture_count; ++i)
    if (!gen_texture_table[i].used) {
      slot = i;
      break;
    }
  if (slot == GEN_TEXTURE_NONE) {
    u32 grown_count = gen_texture_count + 100;
    GEN_TEXTURE_SLOT *grown =
        (GEN_TEXTURE_SLOT *)gen_texture_realloc(gen_texture_table, grown_count * (u32)sizeof(GEN_TEXTURE_SLOT));
    // The old table stays as it was; no slot has this value.
    if (!grown) return GEN_TEXTURE_NONE;
    ks_mem_name(grown, "gen_texture_table");
    // Zeroed entries read as unused, which is what the search above looks for.
    memset(grown + gen_texture_count, 0, 100 * sizeof(GEN_TEXTURE_SLOT));
    slot = gen_texture_count;
    gen_texture_table = grown;
    gen_texture_count = grown_count;
  }
  GEN_TEXTURE_SLOT &s = gen_texture_table[slot];
  memset(&s, 0, sizeof(s));
  s.used = 1;
  s.name = gen_gl_gen_texture();
  s.ref_count = 1;
  return slot;
}

void gen_texture_image(u32 width, u32 height, u32 bpp, i32 level, const void *pixels, u32) {
  // Rows are packed without padding. At the default alignment of 4, a 24-bit row of 2 pixels would
  // be read as 8 bytes instead of 6.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (bpp == 24)
    glTexImage2D(GL_TEXTURE_2D, level, 3, (GLsizei)width, (GLsizei)height, 0, GL_RGB, GL_UNSIGNED_BYTE, pixels);
  else if (bpp == 32)
    glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA8, (GLsizei)width, (GLsizei)height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 pixels);
}

void gen_texture_upload(u32 slot, KS_BITMAP *bmp, void *) {
  if (!gen_wrap_is_ready() || gen_texture_is_free(slot) || !bmp) return;
  GEN_TEXTURE_SLOT &s = gen_texture_table[slot];
  s.width = (u32)bmp->w;
  s.height = (u32)bmp->h;
  s.bpp = (u8)bmp->bpp;
  glBindTexture(GL_TEXTURE_2D, s.name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  // The default minifying filter needs mipmaps, and only level 0 is uploaded; without this the
  // texture would be incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  if (bmp->pixels && bmp->pixels != (u8 *)1) {
    gen_texture_image(s.width, s.height, s.bpp, 0, bmp->pixels, 0);
    ++gen_texture_upload_count;
  }
}

void gen_texture_bind(const char *, i32, GLenum target, u32 slot) {
  if (!gen_wrap_is_ready() || gen_texture_is_free(slot)) return;
  gen_bind_texture_cached(target, gen_texture_table[slot].name);
}

// Drops one reference and tears the slot down at the last one. The shared block has a count of its
// own and goes only when no slot refers to it any more.
void gen_texture_release(u32 slot) {
  if (!gen_wrap_is_ready() || slot >= gen_texture_count) return;
  GEN_TEXTURE_SLOT &s = gen_texture_table[slot];
  if (!s.used) return;
  if (--s.ref_count >= 1) return;
  gen_gl_delete_texture(s.name);
  if (s.shared && s.shared->ref_count > 0 && --s.shared->ref_count == 0) {
    if (s.shared->data) ks_mem_free(s.shared->data);
    ks_mem_free(s.shared);
  }
  if (s.buffer) ks_mem_free(s.buffer);
  if (s.buffer2) ks_mem_free(s.buffer2);
  // Clearing the entry also clears its used mark, so the next allocation can take the slot.
  memset(&s, 0, sizeof(s));
}

void gen_texture_release_all(void) {
  for (u32 i = 0; i < gen_texture_count; ++i)
    if (gen_texture_table[i].used) {
      // Setting the count to 1 makes the single release below the last one, however many
      // references were held.
      gen_texture_table[i].ref_count = 1;
      gen_texture_release(i);
    }
}

// Deleting the names needs the GL context, so this has to run before the context is destroyed.
void gen_texture_deinit(void) {
  if (gen_texture_table) {
    gen_texture_release_all();
    ks_mem_free(gen_texture_table);
  }
  gen_texture_table = nullptr;
  gen_texture_count = 0;
  gen_texture_inited = 0;
}

// An index past the end counts as free, so this one test guards both the bounds and a null table,
// whose count is 0.
i32 gen_texture_is_free(u32 index) { return index >= gen_texture_count || !gen_texture_table[index].used; }
