// Test support for the OpenGL back end: a main window with the back end
// started on it (under an X display with Mesa's software renderer), readers
// of the frame, and children that end through gen_error.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gen.h"

// Whether an X display is there for the GL tests.
bool gl_test_have_display();

// Starts the foundation in a private folder (made current) and, when
// `with_gl`, a 640 x 480 window with the back end on it, its table in the
// display's slots and the copies routed to it as while a 3D mode is on.
class GlFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  bool start_gl(int width = 640, int height = 480);
  // The window alone (the back end not started); false without an SDL window.
  bool make_window(int width, int height);

  std::string folder_;
  std::string previous_;
  HWND hwnd_ = nullptr;
  bool gl_ = false;
  const char *renderer_ = nullptr;
  const char *vendor_ = nullptr;
  u32 init_flags_ = 0;
};

// Skips the test without a display or without a GL context.
#define GL_REQUIRE()                                              \
  do {                                                            \
    if (!gl_test_have_display()) GTEST_SKIP() << "no display";    \
    if (!start_gl()) GTEST_SKIP() << "no GL context";             \
  } while (0)

// The window's pixels as R, G, B bytes, rows from the top (read from the
// back buffer before the swap).
std::vector<u8> gl_test_read(int x, int y, int w, int h);

// An image file's pixels as R, G, B bytes through ImageMagick, "" when it
// cannot be read; *w and *h get its size.
std::string gl_test_magick_rgb(const std::string &file, int *w, int *h);
// Runs ImageMagick's convert with these arguments; true on success.
bool gl_test_convert(const std::string &arguments);

// Runs `body` in a child process (which is expected to end through
// gen_error); returns its exit status (-1 when it did not exit) and fills
// *err with what it wrote to standard error.
int gl_test_child(const std::function<void()> &body, std::string *err = nullptr);
