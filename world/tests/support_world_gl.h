// Test support for the world's drawing tests: the engine and the back end
// brought up on a window of their own for each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "gen_gl.h"
#include "support_engine.h"
#include "support_gl_session.h"
#include "support_world.h"
#include "world_render.h"

// What the tests read back of the GL state, beyond the back end's names.
extern "C" void glGetFloatv(GLenum pname, GLfloat *params);
#define TEST_GL_MODELVIEW_MATRIX 0x0BA6
#define TEST_GL_PROJECTION_MATRIX 0x0BA7
#define TEST_GL_MATRIX_MODE 0x0BA0

// The matrix mode in force and both matrices, to check that a drawer gives
// them back as it found them.
struct WorldGlMatrices {
  GLint mode = 0;
  GLfloat projection[16] = {};
  GLfloat modelview[16] = {};
};

inline WorldGlMatrices world_gl_matrices() {
  WorldGlMatrices m;
  glGetIntegerv(TEST_GL_MATRIX_MODE, &m.mode);
  glGetFloatv(TEST_GL_PROJECTION_MATRIX, m.projection);
  glGetFloatv(TEST_GL_MODELVIEW_MATRIX, m.modelview);
  return m;
}

inline void expect_gl_matrices(const WorldGlMatrices &before) {
  WorldGlMatrices now = world_gl_matrices();
  EXPECT_EQ(before.mode, now.mode);
  EXPECT_EQ(0, memcmp(before.projection, now.projection, sizeof(now.projection)));
  EXPECT_EQ(0, memcmp(before.modelview, now.modelview, sizeof(now.modelview)));
}

class WorldGlTest : public ::testing::Test {
 protected:
  // The engine and the back end on a window of `width` x `height`. Without a
  // display or a GL context the test is skipped: callers return when
  // IsSkipped() or HasFatalFailure() says so.
  void start_gl(int width, int height) {
    const char *display = getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display";
    ASSERT_TRUE(ks_test_engine_start());
    started_ = true;
    ks_test_boxes_clear();
    // The software rasteriser draws on this thread and keeps no shader cache
    // thread: nothing of the library still runs while the leak checker stops
    // the process at its exit (under load its tracer could crash).
    setenv("LP_NUM_THREADS", "0", 0);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    if (!gl_session_start(&session_, width, height)) GTEST_SKIP() << "no GL context";
    gl_ = true;
  }
  // The level and its textures go while the context lives, then the window,
  // then the engine.
  void stop_gl() {
    if (gl_) deinit_3d_engine();
    if (started_) world_test_reset();
    if (gl_) gl_session_stop();
    if (started_) ks_test_engine_stop();
    gl_ = started_ = false;
  }
  bool gl_running() const { return gl_; }

  GlSession session_;
  bool started_ = false;
  bool gl_ = false;
};
