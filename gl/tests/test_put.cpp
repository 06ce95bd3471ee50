// Bitmaps drawn through the put slot, read back through the snapshot path and
// compared with pictures ImageMagick composes from the same sources; the
// texture table, uploads, tiles and their byte count.
#include <cstring>
#include <string>

#include "gen.h"
#include "support_engine.h"
#include "support_gl.h"

namespace {

// Bitmaps of several depths are drawn through the copy and put calls, and the result is judged by
// pixels, texture slots and the texture byte counter. For the picture cases, make_source builds
// and loads a source file, then draw_and_compare draws it, saves a snapshot and compares that with
// what ImageMagick makes of the same file. The other drawing tests allocate bitmaps in memory and
// inspect the slot or tiled object behind bmp.texture. The counters are globals, so they are read
// before a draw and compared afterwards, and ks_bit_free must bring the byte count back.
struct PutCase {
  const char *label;
  int w, h;
  int depth;        // 4, 8, 24 or 32
  bool key;         // a magenta block that must not show
  u32 flags;        // KS_BIT_MIRROR_X, KS_BIT_MIRROR_Y, KS_BIT_TRANSLUCENT, KS_BIT_SCALE, KS_BIT_TRANSPARENT
  int translucency; // percent
  const char *magick;  // what ImageMagick does to the source to give the expected picture
};

// draw_and_compare relies on a make_source that returned true: it needs both the loaded bitmap and
// the source file left in folder_.
class GenPut : public GlFixture {
 protected:
  std::string file(const std::string &name) { return folder_ + "/" + name; }

  // The source picture, made by ImageMagick from its rose, and loaded.
  bool make_source(const PutCase &c, KS_BITMAP *bmp, std::string *source) {
    // The trailing ! makes ImageMagick drop the rose's own proportions, so 64x32! gives exactly 64
    // by 32 and not a smaller picture that fits inside.
    std::string size = std::to_string(c.w) + "x" + std::to_string(c.h) + "!";
    // For 64x32 the block runs from 16,8 to 32,16, so the picture surrounds the key on all four
    // sides.
    std::string key = c.key ? " -fill '#FF00FF' -draw 'rectangle " + std::to_string(c.w / 4) + "," +
                                  std::to_string(c.h / 4) + " " + std::to_string(c.w / 2) + "," +
                                  std::to_string(c.h / 2) + "'"
                            : "";
    if (c.depth <= 8) {
      *source = file("src.pcx");
      // 15 colours leave one of the 16 values of a nibble free for the key. Colours are reduced
      // before the block is drawn, so its magenta stays exactly FF00FF and is not merged with a
      // near colour.
      std::string colours = c.depth == 4 ? " -colors 15" : " -colors 64";
      if (!gl_test_convert("rose: -resize " + size + colours + key + " -type Palette " + *source)) return false;
    } else {
      *source = file("src.tga");
      if (!gl_test_convert("rose: -resize " + size + key + " -type TrueColor " + *source)) return false;
    }
    memset(bmp, 0, sizeof(*bmp));
    if (!ks_bit_load(bmp, ks_test_win_path(*source).c_str(), KS_BIT_LOAD_PALETTE)) return false;
    // This must come before the packing: key_index scans one index per byte, which no longer holds
    // once two pixels share a byte.
    if (bmp->bpp == 8 || bmp->bpp == 4) key_index(bmp);
    if (c.depth == 4 && bmp->bpp == 8) to_4_bits(bmp);
    if (c.depth == 32 && bmp->bpp != 32 && !ks_bit_convert(bmp, 32 | KS_BIT_KEEP_TRANSPARENCY)) return false;
    // A load or conversion that ends at another depth fails here, so a case cannot pass while
    // testing the wrong path.
    return bmp->bpp == c.depth;
  }

  // The palette's magenta is the key; without one, an index no pixel uses.
  static void key_index(KS_BITMAP *bmp) {
    bool used[256] = {};
    // A bitmap already at 4 bits is not scanned. The spare index then stays 255, a value no nibble
    // can hold.
    i32 n = bmp->bpp == 8 ? bmp->w * bmp->h : 0;
    for (i32 i = 0; i < n; ++i) used[bmp->pixels[i]] = true;
    // The search goes down from the top and stops at the first unused index; with only 0 to 63 in
    // use, 255 is taken at once.
    int spare = 255;
    while (spare > 0 && used[spare]) --spare;
    bmp->transparent = (u8)spare;
    const KS_PALETTE *p = bmp->palette;
    // A magenta entry overrides the spare index, and the last one wins if there are several. A
    // bitmap with no palette skips the loop and keeps the spare.
    for (int i = 0; p && i < p->count; ++i) {
      // The two palette types keep their entries in different arrays. Pointing at the red byte
      // lets the test below read red, green and blue as three bytes in a row for either type.
      const u8 *c = p->type == KS_PAL_TYPE_RGB ? &p->color[i].r : &p->color_alpha[i].r;
      if (c[0] == 255 && c[1] == 0 && c[2] == 255) bmp->transparent = (u8)i;
    }
  }

  // Two pixels to a byte, the left one in the high nibble.
  static void to_4_bits(KS_BITMAP *bmp) {
    // An odd width is rounded up: 5 pixels take 3 bytes, and the low nibble of the third stays 0.
    i32 stride = (bmp->w + 1) / 2;
    // The block must start zeroed because the nibbles are ORed into it.
    u8 *packed = (u8 *)ks_mem_calloc((u32)(stride * bmp->h), 1);
    for (i32 y = 0; y < bmp->h; ++y)
      for (i32 x = 0; x < bmp->w; ++x) {
        // Without the mask, a high bit of a right-hand index would spill into the nibble of its
        // left neighbour.
        u8 v = bmp->pixels[y * bmp->w + x] & 15;
        // Indices 0xA and 0x3 at x 0 and 1 give the byte 0xA3.
        packed[y * stride + x / 2] |= (u8)(x % 2 ? v : v << 4);
      }
    // The old pixels are read until the loop ends, so they are freed only now; the bitmap then
    // owns the packed block.
    ks_mem_free(bmp->pixels);
    bmp->pixels = packed;
    bmp->bpp = 4;
  }

  // Draws the case at the origin and compares the snapshot with the reference.
  void draw_and_compare(const PutCase &c, KS_BITMAP *bmp, const std::string &source) {
    // A scaled case doubles both sides, 64x32 to 128x64, which must agree with the -resize in its
    // ImageMagick arguments.
    int scale = (c.flags & KS_BIT_SCALE) ? 2 : 1;
    KS_RECT dst = {0, 0, (i16)(c.w * scale), (i16)(c.h * scale)};
    KS_RECT src = {0, 0, (i16)c.w, (i16)c.h};
    // The percentage is not tied to a bitmap, so it is set back to 0 after the draw to keep it out
    // of the next case.
    ks_bit_translucency_set(c.translucency);
    // KS_BIT_TRANSPARENT chooses the entry point here and is taken out of the flags that are
    // passed on.
    if (c.flags & KS_BIT_TRANSPARENT)
      ks_bit_copy_transp(&gen_wrap_screen, bmp, &dst, &src, c.flags & ~KS_BIT_TRANSPARENT);
    else
      ks_bit_copy(&gen_wrap_screen, bmp, &dst, &src, c.flags);
    ks_bit_translucency_set(0);
    KS_RECT shot = dst;
    // The save only queues a request. The file is written during the display update that follows,
    // so shot.tga can be read only after both calls.
    ASSERT_EQ(1, gen_wrap_bit_save(ks_test_win_path(file("shot.tga")).c_str(), &shot, 0));
    gen_wrap_display_update();

    std::string reference = file("reference.ppm");
    // The screen behind the picture is black, so a keyed pixel that is left out shows as black.
    // The reference paints its magenta black to match.
    std::string key = c.key ? " -fill black -opaque '#FF00FF'" : "";
    // -auto-orient applies the orientation stored in the source first, so that a later -flip or
    // -flop starts from the upright picture.
    ASSERT_TRUE(gl_test_convert(source + " -auto-orient" + key + " " + c.magick + " " + reference));
    int rw = 0, rh = 0, sw = 0, sh = 0;
    std::string want = gl_test_magick_rgb(reference, &rw, &rh);
    std::string got = gl_test_magick_rgb(file("shot.tga"), &sw, &sh);
    // The sizes are asserted before the bytes: with a different width, the loop below would
    // compare pixels from different places.
    ASSERT_EQ(dst.w, sw);
    ASSERT_EQ(dst.h, sh);
    ASSERT_EQ(rw, sw);
    ASSERT_EQ(rh, sh);
    ASSERT_EQ(want.size(), got.size());
    // Rounding of the blend and of the grey steps only.
    const int tolerance = 2;
    int worst = 0, bad = 0, first_bad = -1;
    for (size_t i = 0; i < got.size(); ++i) {
      int d = abs((int)(u8)got[i] - (int)(u8)want[i]);
      if (d > worst) worst = d;
      // The counter is raised only past the tolerance, and its old value of 0 marks the first such
      // byte. Dividing by 3 turns a byte offset into a pixel: byte 400 is pixel 133, which at
      // width 64 is x 5, y 2.
      if (d > tolerance && bad++ == 0) first_bad = (int)(i / 3);
    }
    // The message is built only on failure, when first_bad holds a real pixel number and not -1.
    EXPECT_EQ(0, bad) << "worst difference " << worst << ", first at x " << first_bad % sw << " y "
                      << first_bad / sw;
  }
};

TEST_F(GenPut, PicturesMatchTheirReferences) {
  GL_REQUIRE();
  // The size picks the path: 64x32 has power-of-two sides and fits one texture, 250x250 is padded
  // into a single 256x256 piece, and the tiled sizes are split. Translucency of 30 over black
  // leaves 70 percent of the colour, hence the multiply by 0.7: a value of 200 becomes 140.
  const PutCase cases[] = {
      {"24 bits", 64, 32, 24, false, 0, 0, ""},
      {"8 bits keyed, colour-keyed copy", 64, 32, 8, true, KS_BIT_TRANSPARENT, 0, ""},
      {"8 bits keyed, plain copy", 64, 32, 8, true, 0, 0, ""},
      {"32 bits mirrored across", 64, 32, 32, false, KS_BIT_MIRROR_X, 0, "-flop"},
      {"24 bits mirrored upside down", 64, 32, 24, false, KS_BIT_MIRROR_Y, 0, "-flip"},
      {"24 bits mirrored both ways", 64, 32, 24, true, KS_BIT_MIRROR_X | KS_BIT_MIRROR_Y, 0, "-flip -flop"},
      {"24 bits translucent 30", 64, 32, 24, false, KS_BIT_TRANSLUCENT, 30, "-evaluate multiply 0.7"},
      {"translucent flag at 0 percent", 64, 32, 24, false, KS_BIT_TRANSLUCENT, 0, ""},
      {"24 bits scaled", 64, 32, 24, false, KS_BIT_SCALE, 0, "-filter point -resize 128x64!"},
      {"4 bits", 64, 32, 4, false, 0, 0, ""},
      {"padded 24 bits", 250, 250, 24, false, 0, 0, ""},
      {"padded 8 bits keyed", 250, 250, 8, true, 0, 0, ""},
      {"tiled 8 bits", 200, 100, 8, false, 0, 0, ""},
      {"tiled 4 bits", 200, 100, 4, false, 0, 0, ""},
      {"tiled 24 bits mirrored across", 200, 100, 24, false, KS_BIT_MIRROR_X, 0, "-flop"},
      {"tiled 24 bits mirrored upside down", 200, 100, 24, false, KS_BIT_MIRROR_Y, 0, "-flip"},
      {"tiled 24 bits scaled at the origin", 200, 100, 24, false, KS_BIT_SCALE, 0, "-filter point -resize 400x200!"},
      {"tiled 24 bits translucent 30", 200, 100, 24, false, KS_BIT_TRANSLUCENT, 30, "-evaluate multiply 0.7"},
      {"tiled 32 bits keyed", 300, 5, 32, true, KS_BIT_TRANSPARENT, 0, ""},
      {"tiled 24 bits full screen", 640, 480, 24, false, 0, 0, ""},
  };
  for (const PutCase &c : cases) {
    SCOPED_TRACE(c.label);
    KS_BITMAP bmp;
    std::string source;
    ASSERT_TRUE(make_source(c, &bmp, &source));
    // Taken after the load and before the draw, because the texture bytes are added by the first
    // draw.
    u32 ram = gen_texture_ram_current;
    // A failed assertion inside this call returns from the helper only, so the bitmap is still
    // freed and the next case still runs.
    draw_and_compare(c, &bmp, source);
    EXPECT_GT(gen_texture_ram_current, ram);
    ks_bit_free(&bmp);
    EXPECT_EQ(ram, gen_texture_ram_current) << "freeing gives the texture bytes back";
  }
}

// The first draw converts the bitmap itself to 32 bits and uploads it. Later draws reuse that
// texture until the dirty flag asks for a new upload.
TEST_F(GenPut, OneTextureUploadedOnceAndAgainWhenDirty) {
  GL_REQUIRE();
  KS_BITMAP bmp;
  KS_RECT size = {0, 0, 64, 32};
  ASSERT_TRUE(ks_bit_alloc(&bmp, &size, 24));
  u32 ram = gen_texture_ram_current, uploads = gen_texture_upload_count;
  ks_bit_copy(&gen_wrap_screen, &bmp, &size, &size, 0);
  EXPECT_EQ(uploads + 1, gen_texture_upload_count);
  // The count uses the converted depth of 4 bytes a pixel, 8192 bytes here, and not the 3 bytes
  // the bitmap was allocated with.
  EXPECT_EQ(ram + 64 * 32 * 4, gen_texture_ram_current);
  EXPECT_EQ(32, bmp.bpp);
  // The stored number is one above the slot, which leaves 0 free to mean that the bitmap has no
  // texture.
  EXPECT_EQ(1u, bmp.texture) << "slot 0, plus one";
  ks_bit_copy(&gen_wrap_screen, &bmp, &size, &size, 0);
  EXPECT_EQ(uploads + 1, gen_texture_upload_count) << "a clean bitmap is not uploaded again";
  // Whoever changes the pixels has to set this flag, or the old texture goes on being drawn. The
  // draw clears it after the upload.
  bmp.flags |= KS_BITMAP_DIRTY;
  ks_bit_copy(&gen_wrap_screen, &bmp, &size, &size, 0);
  EXPECT_EQ(uploads + 2, gen_texture_upload_count);
  EXPECT_FALSE(bmp.flags & KS_BITMAP_DIRTY);
  EXPECT_EQ(ram + 64 * 32 * 4, gen_texture_ram_current) << "counted once";
  // Had the second upload been counted as new bytes, the peak would stand 16384 above the start
  // and not 8192.
  EXPECT_EQ(ram + 64 * 32 * 4, gen_texture_ram_max);
  ks_bit_free(&bmp);
  EXPECT_EQ(ram, gen_texture_ram_current);
  EXPECT_TRUE(gen_texture_is_free(0));
}

TEST_F(GenPut, TiledPiecesAndTheirRectangles) {
  GL_REQUIRE();
  // The piece count is columns times rows: 640 splits into 256, 256, 128 and 480 into 256, 128,
  // 64, 32, giving 3 x 4 = 12. By the same split 250x250 would need 36 pieces, but it is kept as
  // one padded piece. A last piece can be larger than the part it covers, as with 8x8 for the
  // final 8x4 of 200x100.
  struct Case {
    int w, h;
    u32 pieces;
    KS_RECT last;       // the last piece's rectangle in the source
    int last_w, last_h;  // its nominal size
  } cases[] = {
      {640, 480, 12, {512, 448, 128, 32}, 128, 32},
      {250, 250, 1, {0, 0, 250, 250}, 256, 256},
      {200, 100, 9, {192, 96, 8, 4}, 8, 8},
      {300, 5, 4, {296, 0, 4, 5}, 8, 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    KS_BITMAP bmp;
    KS_RECT size = {0, 0, (i16)c.w, (i16)c.h};
    ASSERT_TRUE(ks_bit_alloc(&bmp, &size, 24));
    // Rows follow each other without padding. At 640x480 the last pixel is number 307199, and its
    // red byte is at 921597.
    bmp.pixels[((size_t)(c.h - 1) * c.w + c.w - 1) * 3] = 0xAB;  // the last pixel's red
    u32 ram = gen_texture_ram_current;
    ks_bit_copy(&gen_wrap_screen, &bmp, &size, &size, 0);
    // Once the bitmap is tiled, its pixels live in the pieces. The field holds the value 1, which
    // is not null but must not be followed.
    EXPECT_EQ((u8 *)1, bmp.pixels);
    EXPECT_EQ(32, bmp.bpp);
    ASSERT_TRUE(bmp.flags & KS_BITMAP_TILED);
    // With KS_BITMAP_TILED set, texture holds a pointer to the tiled object and not a slot number
    // plus one, so the flag has to be tested before this cast.
    gen_tiled_bitmap *o = (gen_tiled_bitmap *)bmp.texture;
    ASSERT_EQ(c.pieces, o->count);
    const GEN_TILED_PIECE &last = o->pieces[c.pieces - 1];
    EXPECT_EQ(c.last.x, last.rect.x);
    EXPECT_EQ(c.last.y, last.rect.y);
    EXPECT_EQ(c.last.w, last.rect.w);
    EXPECT_EQ(c.last.h, last.rect.h);
    EXPECT_EQ(c.last_w, last.bmp.w);
    EXPECT_EQ(c.last_h, last.bmp.h);
    u32 area = 0;
    // Bytes are charged for the nominal sizes, padding included. For 300x5 the pieces are 256, 32,
    // 8 and 8 wide and 8 high: 2432 pixels or 9728 bytes, for a picture of 1500 pixels.
    for (u32 i = 0; i < o->count; ++i) area += (u32)o->pieces[i].bmp.w * (u32)o->pieces[i].bmp.h;
    EXPECT_EQ(ram + area * 4, gen_texture_ram_current);
    // The pixel query finds the piece that holds the point.
    EXPECT_EQ(0xABu | 0xFF000000u, gen_get_pixel(&bmp, c.w - 1, c.h - 1) & 0xFF0000FFu);
    KS_RECT where;
    // The piece returned is the one inside the object, not a copy, so it is valid only until the
    // bitmap is freed.
    EXPECT_EQ(&o->pieces[0].bmp, gen_tiled_piece_get(&bmp, &where, 0));
    ks_bit_free(&bmp);
    EXPECT_EQ(ram, gen_texture_ram_current);
    for (u32 i = 0; i < gen_texture_count; ++i) EXPECT_TRUE(gen_texture_is_free(i)) << i;
  }
}

TEST_F(GenPut, PaddedEightBitPieceKeepsThePaletteAndKey) {
  GL_REQUIRE();
  KS_BITMAP bmp;
  KS_RECT size = {0, 0, 250, 250};
  ASSERT_TRUE(ks_bit_alloc(&bmp, &size, 8));
  KS_PALETTE *palette = ks_pal_alloc(nullptr, 256, KS_PAL_RGB);
  ASSERT_NE(nullptr, palette);
  palette->color[3] = {10, 200, 30};
  // The palette has to be attached before the first draw, since that is when the indices are
  // turned into colours.
  bmp.palette = palette;
  // All pixels are index 3, so a key of 9 hides nothing and the colour can be read back from the
  // window.
  bmp.transparent = 9;
  memset(bmp.pixels, 3, 250 * 250);
  ks_bit_copy(&gen_wrap_screen, &bmp, &size, &size, 0);
  gen_tiled_bitmap *o = (gen_tiled_bitmap *)bmp.texture;
  ASSERT_NE(nullptr, o);
  ASSERT_EQ(1u, o->count);
  EXPECT_EQ(9, o->pieces[0].bmp.transparent);
  EXPECT_EQ(32, o->pieces[0].bmp.bpp) << "the piece converted with its source's colours";
  glFinish();
  std::vector<u8> px = gl_test_read(100, 100, 1, 1);
  EXPECT_EQ(10, px[0]);
  EXPECT_EQ(200, px[1]);
  EXPECT_EQ(30, px[2]);
  ks_bit_free(&bmp);
}

TEST_F(GenPut, ABitmapThatCannotBeConvertedDrawsAndCountsNothing) {
  GL_REQUIRE();
  struct Case {
    int w, h;
  } cases[] = {{8, 8}, {250, 250}};  // a texture, a padded piece
  for (const Case &c : cases) {
    SCOPED_TRACE(c.w);
    KS_BITMAP bmp;
    KS_RECT size = {0, 0, (i16)c.w, (i16)c.h};
    ASSERT_TRUE(ks_bit_alloc(&bmp, &size, 8));  // no palette: no colours to convert to
    u32 ram = gen_texture_ram_current, uploads = gen_texture_upload_count;
    gen_wrap_bit_put(&bmp, &size, &size, 0);
    EXPECT_EQ(ram, gen_texture_ram_current);
    EXPECT_EQ(uploads, gen_texture_upload_count);
    // For the tiled size the slot number would be in the piece, because the bitmap's own texture
    // field holds the object's pointer.
    KS_BITMAP *piece = (bmp.flags & KS_BITMAP_TILED) ? &((gen_tiled_bitmap *)bmp.texture)->pieces[0].bmp : &bmp;
    EXPECT_EQ(0u, piece->texture);
    ks_bit_free(&bmp);
  }
}

namespace {
// Behaves like a realloc that finds no memory: it returns null and leaves the old block alone.
void *refuse_realloc(void *, u32) { return nullptr; }
}  // namespace

TEST_F(GenPut, FullTextureTableThatCannotGrowRefusesThePut) {
  GL_REQUIRE();
  KS_BITMAP bmp;
  KS_RECT size = {0, 0, 8, 8};
  // At 32 bits no conversion is needed, so the refusal can only come from the texture table.
  ASSERT_TRUE(ks_bit_alloc(&bmp, &size, 32));
  GEN_TEXTURE_SLOT *table = gen_texture_table;
  u32 count = gen_texture_count, ram = gen_texture_ram_current;
  gen_texture_realloc = refuse_realloc;
  EXPECT_EQ(GEN_TEXTURE_NONE, gen_texture_alloc());
  EXPECT_EQ(0, gen_wrap_bit_put(&bmp, &size, &size, 0));
  // The hook is global, so it is restored straight after the refused calls; the put further down
  // needs a table that can grow.
  gen_texture_realloc = ks_mem_realloc;
  EXPECT_EQ(0u, bmp.texture);
  // A refused growth must keep the old table pointer and count, not replace them with the null
  // result.
  EXPECT_EQ(table, gen_texture_table);
  EXPECT_EQ(count, gen_texture_count);
  EXPECT_EQ(ram, gen_texture_ram_current);
  // The same bitmap is accepted once memory is there, so the refusal left no lasting mark on it.
  EXPECT_EQ(1, gen_wrap_bit_put(&bmp, &size, &size, 0));
  EXPECT_EQ(1u, bmp.texture);
  EXPECT_EQ(100u, gen_texture_count) << "grown by 100 slots";
  ks_bit_free(&bmp);
}

TEST_F(GenPut, APutOutsideTheTableTakesNoSlotOfAnother) {
  GL_REQUIRE();
  KS_BITMAP early, later;
  KS_RECT size = {0, 0, 8, 8};
  ASSERT_TRUE(ks_bit_alloc(&early, &size, 32));
  ASSERT_TRUE(ks_bit_alloc(&later, &size, 32));
  // A bitmap that held slot number 1 from a table that is gone would, when freed, release slot 0
  // of the new table, which by then belongs to the later bitmap.
  gen_texture_deinit();  // the table is gone, the context stays
  gen_wrap_bit_put(&early, &size, &size, 0);
  EXPECT_EQ(0u, early.texture) << "no slot to hold";
  gen_texture_init();
  ASSERT_EQ(1, gen_wrap_bit_put(&later, &size, &size, 0));
  ASSERT_EQ(1u, later.texture);
  ks_bit_free(&early);
  EXPECT_FALSE(gen_texture_is_free(0)) << "the later bitmap keeps its texture";
  ks_bit_free(&later);
  EXPECT_TRUE(gen_texture_is_free(0));
}

// Only arithmetic is tested here, so the test needs neither the fixture nor a context.
TEST(GenTiled, PieceSizesPowersAndClips) {
  struct Sizes {
    // The largest power of two that fits, up to 256, is taken again and again, and a small rest is
    // rounded up to 8. 300 gives 256, 32 and 8, and the remaining 4 take another 8. A length of
    // exactly 4 stays 4, while 5 becomes 8.
    int length;
    std::vector<int> sizes;
  } sizes[] = {{640, {256, 256, 128}}, {480, {256, 128, 64, 32}}, {300, {256, 32, 8, 8}},
               {12, {8, 8}},           {8, {8}},                  {5, {8}},
               {4, {4}},               {250, {128, 64, 32, 16, 8, 8}}, {256, {256}}};
  for (const Sizes &s : sizes) {
    i32 out[64];
    ASSERT_EQ((i32)s.sizes.size(), gen_tiled_piece_sizes(s.length, out)) << s.length;
    EXPECT_EQ((i32)s.sizes.size(), gen_tiled_piece_count(s.length));
    for (size_t i = 0; i < s.sizes.size(); ++i) EXPECT_EQ(s.sizes[i], out[i]) << s.length << " piece " << i;
  }
  const int pow2[][2] = {{1, 1}, {5, 8}, {6, 8}, {200, 256}, {250, 256}, {256, 256}, {257, 512}};
  for (const auto &p : pow2) EXPECT_EQ(p[1], gen_pow2_ceil(p[0])) << p[0];

  // The overlap is given relative to the corner of a. With a at 100,50 and b at 90,60 sized
  // 20x100, the shared part starts at 100,60 and measures 10x40, so the result is 0,10,10,40.
  // Rectangles that only touch, or have no width, give 0.
  struct Clip {
    KS_RECT a, b;
    i32 result;
    KS_RECT out;
  } clips[] = {
      {{0, 0, 100, 50}, {10, 10, 20, 20}, 1, {10, 10, 20, 20}},
      {{100, 50, 100, 50}, {90, 60, 20, 100}, 1, {0, 10, 10, 40}},
      {{0, 0, 100, 50}, {100, 0, 5, 5}, 0, {}},
      {{0, 0, 100, 50}, {-5, 0, 5, 5}, 0, {}},
      {{0, 0, 100, 50}, {10, 10, 0, 5}, 0, {}},
  };
  for (const Clip &c : clips) {
    KS_RECT out = {};
    ASSERT_EQ(c.result, gen_rect_clip(&c.a, &c.b, &out));
    if (!c.result) continue;
    EXPECT_EQ(c.out.x, out.x);
    EXPECT_EQ(c.out.y, out.y);
    EXPECT_EQ(c.out.w, out.w);
    EXPECT_EQ(c.out.h, out.h);
  }
}

}  // namespace

namespace {

// A bitmap whose sides are powers of two wrapped as a one-piece object: the
// piece shares the source's pixels, so drawing it must not swap them for
// converted ones behind the source's back.
TEST_F(GenPut, SharedPieceOfAPowerOfTwoBitmap) {
  GL_REQUIRE();
  for (i32 index : {0, 1}) {
    SCOPED_TRACE(index);
    KS_BITMAP bmp;
    KS_RECT size = {0, 0, 64, 32};
    ASSERT_TRUE(ks_bit_alloc(&bmp, &size, 8));
    bmp.palette = ks_pal_alloc(nullptr, 256, KS_PAL_RGB);
    ASSERT_NE(nullptr, bmp.palette);
    bmp.palette->color[7] = {20, 140, 220};
    bmp.transparent = 0;
    memset(bmp.pixels, 7, 64 * 32);
    u32 ram = gen_texture_ram_current;
    gen_tiled_bitmap *o = gen_tiled_create(&bmp, index);
    ASSERT_NE(nullptr, o);
    // The object is attached by hand, so the put finds it through the bitmap and ks_bit_free
    // releases it with the bitmap.
    bmp.texture = (uintptr_t)o;
    ASSERT_EQ(1u, o->count);
    EXPECT_EQ(bmp.pixels, o->pieces[0].bmp.pixels) << "the pixels are shared";
    ASSERT_EQ(1, gen_wrap_bit_put(&bmp, &size, &size, 0));
    glFinish();
    std::vector<u8> px = gl_test_read(10, 10, 1, 1);
    EXPECT_EQ(20, px[0]);
    EXPECT_EQ(140, px[1]);
    EXPECT_EQ(220, px[2]);
    EXPECT_EQ(bmp.pixels, o->pieces[0].bmp.pixels) << "still shared after the draw";
    // Piece and source describe the same bytes, so their depths must agree; otherwise one of them
    // would read the pixels with the wrong size.
    EXPECT_EQ(bmp.bpp, o->pieces[0].bmp.bpp);
    // The query returns red in the low byte: 220, 140, 20 are DC, 8C, 14. The mask leaves the top
    // byte out of the comparison.
    EXPECT_EQ(0x00DC8C14u, gen_get_pixel(&bmp, 3, 3) & 0x00FFFFFFu);
    EXPECT_GT(gen_texture_ram_current, ram);
    ks_bit_free(&bmp);  // frees the shared pixels once
    EXPECT_EQ(ram, gen_texture_ram_current);
    EXPECT_EQ(nullptr, bmp.pixels);
  }
}

}  // namespace
