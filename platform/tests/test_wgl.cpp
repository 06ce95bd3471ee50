// WGL over SDL's GL context: pixel formats on window device contexts, the
// context, entry points and the swap, with and without a display.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "win_message.h"
#include "win_wgl.h"
#include "win_window.h"

// The tests pass sizeof(out) to DescribePixelFormat and expect 40 back in nSize, so padding or a
// wider field must stop the build.
static_assert(sizeof(PIXELFORMATDESCRIPTOR) == 40, "the descriptor is 40 bytes");

namespace {

LRESULT CALLBACK plain_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

// The request that the tests start from. It is not granted to the letter: 32 bits of depth are
// asked for and 24 come back.
PIXELFORMATDESCRIPTOR asked() {
  PIXELFORMATDESCRIPTOR pfd = {};
  pfd.nSize = sizeof(pfd);
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  pfd.iPixelType = PFD_TYPE_RGBA;
  pfd.cColorBits = 32;
  pfd.cDepthBits = 32;
  pfd.cStencilBits = 1;
  return pfd;
}

bool have_display() {
  const char *d = getenv("DISPLAY");
  // A variable that is set but empty counts as no display.
  return d && *d;
}

class Wgl : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears what an earlier test may have left, so that the class name is free to register again.
    plat_window_reset();
    WNDCLASSA wc = {};
    wc.lpfnWndProc = plain_proc;
    wc.lpszClassName = "WglTest";
    ASSERT_NE(0, RegisterClassA(&wc));
  }
  void TearDown() override {
    // WGL goes first, while the windows that its device contexts belong to still exist.
    plat_wgl_reset();
    plat_window_reset();
    // The model test switches video off, and the setting outlives the test.
    plat_window_video_enable(1);
  }
  HWND window(int w, int h) {
    return CreateWindowExA(0, "WglTest", "gl", WS_POPUP | WS_VISIBLE, 0, 0, w, h, nullptr, nullptr, nullptr,
                           nullptr);
  }
};

TEST_F(Wgl, ModelWindowAnswersFormatsAndMakesNoContext) {
  // Comes before the window is made, so that the window gets no SDL window behind it.
  plat_window_video_enable(0);
  HWND hwnd = window(64, 64);
  ASSERT_NE(nullptr, hwnd);
  HDC hdc = plat_wgl_dc_get(hwnd);
  ASSERT_NE(nullptr, hdc);
  PIXELFORMATDESCRIPTOR pfd = asked();

  EXPECT_EQ(0, ChoosePixelFormat(nullptr, &pfd));  // unknown context
  EXPECT_EQ(0, ChoosePixelFormat(hdc, nullptr));
  // Each refused descriptor is a copy of a good one with a single field changed, so the refusal
  // can have no other cause.
  PIXELFORMATDESCRIPTOR index = pfd;
  index.iPixelType = PFD_TYPE_COLORINDEX;
  EXPECT_EQ(0, ChoosePixelFormat(hdc, &index));
  PIXELFORMATDESCRIPTOR no_gl = pfd;
  no_gl.dwFlags = PFD_DOUBLEBUFFER;
  EXPECT_EQ(0, ChoosePixelFormat(hdc, &no_gl));

  // No context before a pixel format is set.
  EXPECT_EQ(nullptr, wglCreateContext(hdc));
  int format = ChoosePixelFormat(hdc, &pfd);
  // Formats count from 1, because 0 is the failure value. Numbers 2 and 3 are refused below.
  ASSERT_EQ(1, format);
  EXPECT_FALSE(SetPixelFormat(hdc, 2, &pfd));
  EXPECT_TRUE(SetPixelFormat(hdc, format, &pfd));

  PIXELFORMATDESCRIPTOR out;
  // The filler exposes fields that the call leaves alone: an untouched cAlphaBits would read 204
  // instead of 0.
  memset(&out, 0xCC, sizeof(out));
  EXPECT_EQ(1, DescribePixelFormat(hdc, format, sizeof(out), &out));
  EXPECT_EQ(40, out.nSize);
  EXPECT_EQ(1, out.nVersion);
  EXPECT_TRUE(out.dwFlags & PFD_SUPPORT_OPENGL);
  EXPECT_TRUE(out.dwFlags & PFD_DOUBLEBUFFER);
  EXPECT_EQ(0, out.cAlphaBits);
  EXPECT_EQ(24, out.cDepthBits);  // as close as a visual gets to 32
  EXPECT_EQ(1, out.cStencilBits);
  EXPECT_EQ(0, DescribePixelFormat(hdc, 3, sizeof(out), &out));

  // Without an SDL window everything GL is a harmless no-op.
  EXPECT_EQ(nullptr, wglCreateContext(hdc));
  EXPECT_FALSE(SwapBuffers(hdc));
  // Letting go of the current context succeeds even when there is none, unlike deleting a null
  // context.
  EXPECT_TRUE(wglMakeCurrent(nullptr, nullptr));
  EXPECT_EQ(nullptr, wglGetCurrentContext());
  EXPECT_EQ(nullptr, wglGetProcAddress("glGetString"));
  EXPECT_FALSE(wglDeleteContext(nullptr));
  // The release makes the handle unknown again, so a format request that worked before now gets 0.
  EXPECT_EQ(1, plat_wgl_dc_release(hwnd, hdc));
  EXPECT_EQ(0, ChoosePixelFormat(hdc, &pfd));  // forgotten
}

TEST_F(Wgl, ContextOnAnSdlWindow) {
  if (!have_display()) GTEST_SKIP() << "no display";
  // Asks Mesa for its software renderer, so the test does not depend on a graphics card. It has to
  // be set before GL is loaded.
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  // SDL reads the GL attributes when it creates a window, so setting them after window() would
  // have no effect on this one.
  ASSERT_EQ(1, plat_wgl_attributes_prepare(32, 1, 1));
  HWND hwnd = window(64, 48);
  ASSERT_NE(nullptr, hwnd);
  // DISPLAY may name a server that cannot be used, so the window itself is checked too.
  if (!plat_window_sdl(hwnd)) GTEST_SKIP() << "no SDL window";
  HDC hdc = plat_wgl_dc_get(hwnd);
  PIXELFORMATDESCRIPTOR pfd = asked();
  ASSERT_TRUE(SetPixelFormat(hdc, ChoosePixelFormat(hdc, &pfd), &pfd));
  HGLRC context = wglCreateContext(hdc);
  ASSERT_NE(nullptr, context);
  EXPECT_EQ(nullptr, wglGetCurrentContext());  // made, not current
  EXPECT_FALSE(SwapBuffers(hdc));              // nothing current on it yet
  // A context cannot be made current without a device context; the next line supplies both.
  EXPECT_FALSE(wglMakeCurrent(nullptr, context));
  ASSERT_TRUE(wglMakeCurrent(hdc, context));
  EXPECT_EQ(context, wglGetCurrentContext());

  typedef const unsigned char *(*GetString)(unsigned int);
  GetString get_string = (GetString)wglGetProcAddress("glGetString");
  ASSERT_NE(nullptr, get_string);
  const unsigned char *renderer = get_string(0x1F01);
  // glGetString gives null when no context is current, so a string shows that the looked-up entry
  // point reached a live one.
  ASSERT_NE(nullptr, renderer);
  EXPECT_NE(nullptr, wglGetProcAddress("glDrawArraysEXT"));

  PIXELFORMATDESCRIPTOR out = {};
  ASSERT_EQ(1, DescribePixelFormat(hdc, 1, sizeof(out), &out));
  EXPECT_EQ(8, out.cRedBits);
  EXPECT_EQ(8, out.cGreenBits);
  EXPECT_EQ(8, out.cBlueBits);
  EXPECT_EQ(0, out.cAlphaBits) << "an RGB visual without alpha";
  // Lower bounds, because these values come from the visual that the display really gave.
  EXPECT_GE(out.cDepthBits, 24);
  EXPECT_GE(out.cStencilBits, 1);
  EXPECT_TRUE(out.dwFlags & PFD_DOUBLEBUFFER);

  EXPECT_TRUE(SwapBuffers(hdc));
  // Deleting the current context also makes it no longer current, so the swap below fails. The
  // handle is dead too, and a second delete is refused.
  EXPECT_TRUE(wglDeleteContext(context));
  EXPECT_EQ(nullptr, wglGetCurrentContext());
  EXPECT_FALSE(SwapBuffers(hdc));
  EXPECT_FALSE(wglDeleteContext(context));
}

}  // namespace
