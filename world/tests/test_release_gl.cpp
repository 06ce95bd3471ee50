// Releasing a level deletes its textures in a live GL context and leaves the
// back end's bind cache holding no deleted name.
#include <gtest/gtest.h>

#include <cstdlib>

#include "gen.h"
#include "support_engine.h"
#include "support_gl_session.h"
#include "world.h"

namespace {

TEST(WorldReleaseGl, FreeLevelDeletesEveryTextureAndForgetsTheBinding) {
  const char *display = getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no display";
  ASSERT_TRUE(ks_test_engine_start());
  GlSession session;
  if (!gl_session_start(&session, 320, 200)) {
    ks_test_engine_stop();
    GTEST_SKIP() << "no GL context";
  }
  GLuint names[3] = {0, 0, 0};
  glGenTextures(3, names);
  bitmap_index = (bitmap_entry *)engine_malloc(sizeof(bitmap_entry) * WORLD_BITMAP_COUNT, "bitmap index in load level");
  sprite_bitmap_index = (sprite_bitmap_entry *)engine_malloc(sizeof(sprite_bitmap_entry) * WORLD_SPRITE_BITMAP_COUNT,
                                                             "sprite bitmap index in load level");
  ASSERT_TRUE(bitmap_index && sprite_bitmap_index);
  bitmap_index[0].texture = names[0];
  bitmap_index[1].texture = names[1];
  sprite_bitmap_index[0].texture = names[2];
  bitmap_count = 2;
  sprite_bitmap_count = 1;
  for (GLuint name : names) {
    gen_bind_texture_cached(GL_TEXTURE_2D, name);
    EXPECT_TRUE(glIsTexture(name)) << name;
  }
  free_level();
  for (GLuint name : names) EXPECT_FALSE(glIsTexture(name)) << name;
  EXPECT_EQ(nullptr, bitmap_index);
  EXPECT_EQ(nullptr, sprite_bitmap_index);
  // GL may hand the last name out again: binding it must reach GL, not be
  // skipped as already bound.
  EXPECT_EQ(1, gen_bind_texture_cached(GL_TEXTURE_2D, names[2]));
  EXPECT_TRUE(ks_test_boxes().empty());
  bitmap_count = sprite_bitmap_count = 0;
  gl_session_stop();
  ks_test_engine_stop();
}

}  // namespace
