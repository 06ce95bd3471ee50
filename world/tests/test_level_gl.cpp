// Pictures of a level as textures in a live GL context: power-of-two sizes,
// pictures stretched to them, key pixels made transparent, the nearest filter
// of a trailing '!', and a level whose bitmaps and sprites are real pictures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gen.h"
#include "support_engine.h"
#include "support_world.h"
#include "support_world_gl.h"
#include "world.h"
#include "world_level.h"

// Read-backs the back end itself never makes.
extern "C" {
void glGetTexImage(GLenum target, GLint level, GLenum format, GLenum type, void *pixels);
void glGetTexParameteriv(GLenum target, GLenum pname, GLint *params);
void glGetTexLevelParameteriv(GLenum target, GLint level, GLenum pname, GLint *params);
}

namespace {

const GLenum kTextureWidth = 0x1000, kTextureHeight = 0x1001, kLinear = 0x2601;

struct Texel {
  u8 r, g, b, a;
  bool operator==(const Texel &o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

Texel texel(u32 argb) { return {(u8)(argb >> 16), (u8)(argb >> 8), (u8)argb, (u8)(argb >> 24)}; }

std::ostream &operator<<(std::ostream &os, const Texel &t) {
  return os << "rgba(" << (int)t.r << "," << (int)t.g << "," << (int)t.b << "," << (int)t.a << ")";
}

class WorldLevelGl : public WorldGlTest {
 protected:
  void SetUp() override {
    start_gl(320, 200);
    if (IsSkipped() || HasFatalFailure()) return;
    dir_ = ks_test_temp_dir("world_level_gl");
  }
  void TearDown() override {
    for (GLuint name : made_) glDeleteTextures(1, &name);
    if (!made_.empty()) gen_bind_cache_reset();
    stop_gl();
  }

  // The texture of a picture file, its texels read back (bottom row of the
  // upload first, which is the picture's top row).
  u32 texture_of(std::string file, u32 expect = 1) {
    std::vector<char> name(file.begin(), file.end());
    name.push_back('\0');
    u32 texture = 0;
    EXPECT_EQ(expect, (u32)load_bitmap_texture(&texture, name.data(), KS_BIT_LOAD_PALETTE)) << file;
    if (texture) made_.push_back(texture);
    return texture;
  }

  std::vector<Texel> texels(u32 texture, GLint *width, GLint *height) {
    gen_bind_texture_cached(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, kTextureWidth, width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, kTextureHeight, height);
    std::vector<Texel> out((size_t)*width * (size_t)*height);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    return out;
  }

  GLint filter(u32 texture, GLenum which) {
    gen_bind_texture_cached(GL_TEXTURE_2D, texture);
    GLint value = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, which, &value);
    return value;
  }

  std::string picture(const char *name, const WorldPicture &p) {
    world_picture_write(dir_ + "/" + name, p);
    return ks_test_win_path(dir_ + "/" + name);
  }

  std::string dir_;
  std::vector<GLuint> made_;
};

TEST_F(WorldLevelGl, PicturesBecomePowerOfTwoTextures) {
  const u32 tl = 0xFFFF0000, tr = 0xFF00FF00, bl = 0xFF0000FF, br = 0x80FFFFFF;
  struct Case {
    const char *file;
    int width, height;  // of the picture
    int texture_width, texture_height;
  };
  const Case cases[] = {
      {"even.png", 32, 16, 32, 16},
      {"odd.png", 20, 12, 32, 16},
      {"tall.tga", 8, 33, 8, 64},
      {"one.png", 1, 1, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    std::string file = picture(c.file, world_picture_quadrants(c.width, c.height, tl, tr, bl, br));
    u32 texture = texture_of(file);
    ASSERT_NE(0u, texture);
    EXPECT_TRUE(glIsTexture(texture));
    EXPECT_EQ(c.height, loaded_image_height);
    EXPECT_EQ(c.width, loaded_image_width);
    EXPECT_EQ(c.texture_height, loaded_texture_height);
    EXPECT_EQ(c.texture_width, loaded_texture_width);
    GLint w = 0, h = 0;
    std::vector<Texel> t = texels(texture, &w, &h);
    ASSERT_EQ(c.texture_width, w);
    ASSERT_EQ(c.texture_height, h);
    // Stretched, each corner keeps its own quadrant's colour.
    auto at = [&](int x, int y) { return t[(size_t)y * (size_t)w + (size_t)x]; };
    if (c.width > 1) {
      EXPECT_EQ(texel(tl), at(0, 0));
      EXPECT_EQ(texel(tr), at(w - 1, 0));
      EXPECT_EQ(texel(bl), at(0, h - 1));
      EXPECT_EQ(texel(br), at(w - 1, h - 1));
    } else {
      EXPECT_EQ(texel(br), at(0, 0));
    }
    EXPECT_EQ((GLint)kLinear, filter(texture, GL_TEXTURE_MIN_FILTER));
    EXPECT_EQ((GLint)kLinear, filter(texture, GL_TEXTURE_MAG_FILTER));
  }
  EXPECT_TRUE(ks_test_boxes().empty());
}

TEST_F(WorldLevelGl, KeyPixelsOfPicturesWithoutAlphaAreTransparent) {
  // A picture of three colours without alpha, from ImageMagick: the key colour
  // (255, 0, 255) becomes alpha 0, every other colour stays opaque.
  std::string source = dir_ + "/keyed_source.png";
  world_picture_write(source, world_picture_quadrants(8, 8, 0xFFFF00FF, 0xFF336699, 0xFFFF00FF, 0xFF336699));
  for (const char *format : {"PNG24:", "TGA:"}) {
    SCOPED_TRACE(format);
    std::string out = dir_ + (std::string(format) == "TGA:" ? "/keyed.tga" : "/keyed.png");
    int status = -1;
    ks_test_run("convert-im6.q16 " + ks_test_quote(source) + " -alpha off -type TrueColor " +
                    ks_test_quote(std::string(format) + out) + " 2>&1",
                &status);
    ASSERT_EQ(0, status);
    u32 texture = texture_of(ks_test_win_path(out));
    ASSERT_NE(0u, texture);
    GLint w = 0, h = 0;
    std::vector<Texel> t = texels(texture, &w, &h);
    ASSERT_EQ(8, w);
    ASSERT_EQ(8, h);
    // Key on the left half, the colour on the right (the same read either way up).
    EXPECT_EQ(0, t[0].a);
    EXPECT_EQ(0, t[56].a);
    EXPECT_EQ((Texel{0x33, 0x66, 0x99, 255}), t[7]);
    EXPECT_EQ((Texel{0x33, 0x66, 0x99, 255}), t[63]);
  }
}

TEST_F(WorldLevelGl, TrailingMarkAsksForNearestFiltering) {
  std::string file = picture("near.png", world_picture_solid(4, 4, 0xFF808080));
  std::vector<char> name(file.begin(), file.end());
  name.push_back('!');
  name.push_back('\0');
  u32 texture = 0;
  ASSERT_EQ(1, load_bitmap_texture(&texture, name.data(), KS_BIT_LOAD_PALETTE));
  made_.push_back(texture);
  EXPECT_EQ(file, std::string(name.data()));  // the mark is taken off the caller's name
  EXPECT_EQ((GLint)GL_NEAREST, filter(texture, GL_TEXTURE_MIN_FILTER));
  EXPECT_EQ((GLint)GL_NEAREST, filter(texture, GL_TEXTURE_MAG_FILTER));
}

TEST_F(WorldLevelGl, MissingOrBrokenPictureGivesNoTextureAndKeepsTheSizes) {
  texture_of(picture("first.png", world_picture_solid(6, 3, 0xFF000000)));
  std::string broken = dir_ + "/broken.png";
  ks_test_write_file(broken, std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16));
  // One that loads but is wider than any texture side the sizes can hold.
  std::string wide = picture("wide.png", world_picture_solid(16385, 1, 0xFF000000));
  for (const std::string &file : {ks_test_win_path(dir_ + "/absent.png"), ks_test_win_path(broken), wide}) {
    SCOPED_TRACE(file);
    ks_test_boxes_clear();
    EXPECT_EQ(0u, texture_of(file, 0));
    ASSERT_EQ(1u, ks_test_boxes().size());
    EXPECT_EQ(file, ks_test_boxes()[0].text);
    EXPECT_EQ("Can't load bitmap!", ks_test_boxes()[0].caption);
    EXPECT_EQ(3, loaded_image_height);
    EXPECT_EQ(6, loaded_image_width);
    EXPECT_EQ(4, loaded_texture_height);
    EXPECT_EQ(8, loaded_texture_width);
  }
}

TEST_F(WorldLevelGl, LevelOfRealPictures) {
  std::string stone = picture("stone.png", world_picture_solid(32, 32, 0xFF445566));
  std::string ship = picture("ship.png", world_picture_quadrants(24, 10, 0xFF0000FF, 0, 0, 0xFF00FF00));
  picture("walk00.png", world_picture_solid(8, 8, 0xFF111111));
  picture("walk01.png", world_picture_solid(8, 8, 0xFF222222));
  // The flip-book's base name is short (63 characters at most): its frames are
  // read from the working folder, whatever the length of the test's own.
  std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  std::string base = "walk";
  std::string def = dir_ + "/level.def";
  ks_test_write_file(def, "@a8\r\n@b6\r\n@d32\r\n@e32\r\n@f32\r\n#stone = " + stone + "%2#\r\n#grass = " + stone +
                              "!\r\n^ship = " + ship + "\r\n]*walk = " + base +
                              ", 2, 4\r\n&5 = ship, -50, -100, 0, 1, 2, 3, 4, 5, 6, 7, 8\r\n");
  int loaded = Load_Level(ks_test_win_path(def).c_str(), nullptr, 1);
  std::filesystem::current_path(before);
  ASSERT_EQ(0, loaded);
  EXPECT_TRUE(ks_test_boxes().empty());
  ASSERT_EQ(2, bitmap_count);
  EXPECT_EQ(2, bitmap_index[0].percent_mark);
  EXPECT_EQ(1, bitmap_index[0].hash_mark);
  EXPECT_EQ((GLint)kLinear, filter(bitmap_index[0].texture, GL_TEXTURE_MAG_FILTER));
  EXPECT_EQ((GLint)GL_NEAREST, filter(bitmap_index[1].texture, GL_TEXTURE_MAG_FILTER));
  ASSERT_EQ(4, sprite_bitmap_count);
  const sprite_bitmap_entry &s = sprite_bitmap_index[0];
  EXPECT_EQ(10, s.image_height);
  EXPECT_EQ(24, s.image_width);
  // The sprite line sets the texture sizes to the image's.
  EXPECT_EQ(10, s.texture_height);
  EXPECT_EQ(24, s.texture_width);
  EXPECT_EQ(5, sprites[5].height);
  EXPECT_EQ(24, sprites[5].width);
  // The flip-book's own entry shows its first frame's texture.
  EXPECT_EQ(sprite_bitmap_index[1].texture, sprite_bitmap_index[3].texture);
  EXPECT_EQ(8, sprite_bitmap_index[3].texture_width);
  std::vector<GLuint> names;
  for (int i = 0; i < bitmap_count; i++) names.push_back(bitmap_index[i].texture);
  for (int i = 0; i < 3; i++) names.push_back(sprite_bitmap_index[i].texture);
  for (GLuint name : names) EXPECT_TRUE(glIsTexture(name)) << name;
  free_level();
  for (GLuint name : names) EXPECT_FALSE(glIsTexture(name)) << name;
}

}  // namespace
