// The rendering context and the 3D interface over OpenGL: start, the pixel
// view inside the window, snapshots, primitives, pixel queries, modes, the
// [System] keys, the bind cache and the vertex-array draw lists.
#include <cstring>
#include <string>

#include "gen.h"
#include "ks_io.h"
#include "support_engine.h"
#include "support_gl.h"
#include "win_display.h"
#include "win_message.h"
#include "win_window.h"

namespace {

// The back end is driven through its gen_ functions, and the outcome is read from the window, from
// snapshot files or from its public counters. The fixture supplies the window, the renderer
// strings and a folder for files; the helpers here fill bitmaps with one colour and read a window
// pixel as 0xRRGGBB, counted from the top left. Drawing is followed by glFinish before the window
// is read. Some tests change state that outlives them, such as display modes, the ini name or the
// death-test style, and restore it at their end.
class GenWrap : public GlFixture {
 protected:
  // A w x h 32-bit bitmap of one colour (R, G, B).
  static void solid(KS_BITMAP *bmp, int w, int h, u8 r, u8 g, u8 b) {
    KS_RECT size = {0, 0, (i16)w, (i16)h};
    ASSERT_TRUE(ks_bit_alloc(bmp, &size, 32));
    for (int i = 0; i < w * h; ++i) {
      // The bytes of a 32-bit pixel lie in the order red, green, blue, alpha.
      bmp->pixels[i * 4] = r;
      bmp->pixels[i * 4 + 1] = g;
      bmp->pixels[i * 4 + 2] = b;
      bmp->pixels[i * 4 + 3] = 255;
    }
  }
  static u32 rgb_at(const std::vector<u8> &p, int w, int x, int y) {
    // Three bytes a pixel, rows without padding: in a picture 32 wide, x 16, y 8 is pixel 272, at
    // byte 816.
    const u8 *q = &p[((size_t)y * w + x) * 3];
    // Red ends up in bits 16 to 23, the opposite of gen_get_pixel on a 32-bit bitmap, which has
    // red in the low byte.
    return ((u32)q[0] << 16) | ((u32)q[1] << 8) | q[2];
  }
  static u32 window_pixel(int x, int y) { return rgb_at(gl_test_read(x, y, 1, 1), 1, 0, 0); }
};

TEST_F(GenWrap, StartMakesTheContextAndLogsTheStrings) {
  GL_REQUIRE();
  EXPECT_EQ(8u, init_flags_) << "a renderer without \"Generic\" holds the screen";
  ASSERT_NE(nullptr, renderer_);
  ASSERT_NE(nullptr, vendor_);
  EXPECT_STRNE("", renderer_);
  EXPECT_EQ(640, gen_wrap_screen.w);
  EXPECT_EQ(480, gen_wrap_screen.h);
  // The screen has no pixel memory; the value 1 is a marker that is not null and must not be
  // followed.
  EXPECT_EQ((u8 *)1, gen_wrap_screen.pixels);
  // The call itself returns 24: the eight bits of alpha are not counted.
  EXPECT_EQ(32, gen_wrap_color_bits_get() + 8) << "8 bits each of red, green and blue";
  std::string log = ks_test_read_file(folder_ + "/history.txt");
  // A position of 0 means that the log starts with this text, with nothing written before it.
  EXPECT_EQ(0u, log.find("gl info:\nvendor: " + std::string(vendor_) + "\nrenderer: " + renderer_ + "\nversion: "));
  EXPECT_NE(std::string::npos, log.find("\nglu info:\nversion: "));
  // The start message must be the very last text of the log, without even a line end after it.
  EXPECT_EQ(log.size() - strlen("gen_wrap_init!!!"), log.rfind("gen_wrap_init!!!"));
  // Both buffers start black.
  EXPECT_EQ(0u, window_pixel(320, 240));
}

TEST_F(GenWrap, NoContextLeavesTheBackEndNotReady) {
  // With video switched off, the window cannot get a context. The switch is global and is turned
  // on again at the end of the test.
  plat_window_reset();
  plat_window_video_enable(0);
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "GlModel";
  RegisterClassA(&wc);
  HWND hwnd = CreateWindowExA(0, "GlModel", "m", WS_POPUP | WS_VISIBLE, 0, 0, 64, 64, nullptr, nullptr, nullptr,
                              nullptr);
  ASSERT_NE(nullptr, hwnd);
  // The display presents once before it starts the back end: harmless.
  gen_wrap_display_update();
  gen_wrap_screen_clear();
  KS_RECT area = {0, 0, 64, 64};
  // Both start as null so that the checks below prove that a failed start still fills them in,
  // with empty strings.
  const char *renderer = nullptr, *vendor = nullptr;
  // The flags are 8 here too, just as after a good start, so only gen_wrap_is_ready tells whether
  // there is a context.
  u32 flags = gen_wrap_init(hwnd, &area, &renderer, &vendor);
  EXPECT_FALSE(gen_wrap_is_ready());
  ASSERT_NE(nullptr, renderer);
  ASSERT_NE(nullptr, vendor);
  EXPECT_STREQ("", renderer);
  EXPECT_STREQ("", vendor);
  EXPECT_EQ(8u, flags);
  // Texture operations do nothing: no slot, no bytes.
  KS_BITMAP bmp;
  KS_RECT size = {0, 0, 8, 8};
  ASSERT_TRUE(ks_bit_alloc(&bmp, &size, 32));
  // A missing context counts as success, unlike a texture table that cannot grow, where the put
  // returns 0.
  EXPECT_EQ(1, gen_wrap_bit_put(&bmp, &size, &size, 0));
  EXPECT_EQ(0u, bmp.texture);
  EXPECT_EQ(0u, gen_texture_ram_current);
  gen_wrap_display_update();  // a swap without a context is harmless
  ks_bit_free(&bmp);
  plat_window_video_enable(1);
}

TEST_F(GenWrap, OffCentreViewportDrawsFromItsTopLeftCorner) {
  GL_REQUIRE();
  // OpenGL counts y from the bottom, so in a window 480 high this view starts at 480 - 40 - 240 =
  // 200. A centred view would start at 120 counted from either side and could not show a missing
  // flip.
  KS_RECT view = {80, 40, 320, 240};
  gen_wrap_resize(&view);
  EXPECT_EQ(80, gen_wrap_viewport.x);
  EXPECT_EQ(40, gen_wrap_viewport.y);
  EXPECT_EQ(320, gen_wrap_viewport.w);
  KS_BITMAP bmp;
  solid(&bmp, 8, 8, 255, 0, 0);
  // Drawn at 0,0 of the view, the square covers 80 to 87 across and 40 to 47 down. The checks take
  // two opposite corners and the pixels just outside them.
  KS_RECT r = {0, 0, 8, 8};
  gen_wrap_bit_put(&bmp, &r, &r, 0);
  glFinish();
  EXPECT_EQ(0xFF0000u, window_pixel(80, 40));
  EXPECT_EQ(0xFF0000u, window_pixel(87, 47));
  EXPECT_EQ(0u, window_pixel(79, 40));
  EXPECT_EQ(0u, window_pixel(80, 39));
  EXPECT_EQ(0u, window_pixel(88, 47));
  EXPECT_EQ(0u, window_pixel(87, 48));
  ks_bit_free(&bmp);
}

// OpenGL sets the scissor box to the window's size when a context is first made current, and does
// not enlarge it when the window grows.
TEST_F(GenWrap, AWindowGrownAfterTheStartIsNotCutByTheScissorTest) {
  GL_REQUIRE();
  // A mode change makes the window larger than it was when the context was
  // first made current.
  ASSERT_TRUE(SetWindowPos(hwnd_, nullptr, 0, 0, 800, 600, SWP_NOMOVE | SWP_NOZORDER));
  RECT client;
  ASSERT_TRUE(GetClientRect(hwnd_, &client));
  // A window manager may refuse the new size, and without the larger window there is nothing to
  // test.
  if (client.bottom - client.top != 600) GTEST_SKIP() << "the window did not grow";
  KS_RECT view = {0, 0, 800, 600};
  gen_wrap_resize(&view);
  gen_wrap_display_update();
  KS_BITMAP bmp;
  solid(&bmp, 8, 8, 0, 0, 255);
  KS_RECT r = {0, 0, 8, 8};
  // The three squares lie to the right of, below, and diagonally beyond the old 640x480 area, so
  // an old box would cut each of them.
  KS_RECT corners[] = {{700, 10, 8, 8}, {10, 580, 8, 8}, {780, 580, 8, 8}};
  for (KS_RECT &at : corners) gen_wrap_bit_put(&bmp, &at, &r, 0);
  glFinish();
  for (const KS_RECT &at : corners)
    EXPECT_EQ(0x0000FFu, window_pixel(at.x + 3, at.y + 3)) << at.x << "," << at.y;
  // The frame's clear reaches the whole window, the part outside a smaller
  // viewport included.
  KS_RECT inner = {100, 100, 320, 240};
  gen_wrap_resize(&inner);
  // With double buffering one clear reaches one buffer, so two frames are ended to have both
  // cleared before the read.
  gen_wrap_end_frame();
  gen_wrap_end_frame();
  glFinish();
  for (const KS_RECT &at : corners) EXPECT_EQ(0u, window_pixel(at.x + 3, at.y + 3)) << at.x << "," << at.y;
  ks_bit_free(&bmp);
}

TEST_F(GenWrap, SnapshotIsServedAtTheNextUpdateOnce) {
  GL_REQUIRE();
  KS_RECT view = {40, 20, 320, 240};
  gen_wrap_resize(&view);
  KS_BITMAP red, green;
  solid(&red, 16, 8, 255, 0, 0);
  solid(&green, 16, 8, 0, 255, 0);
  KS_RECT r = {0, 0, 16, 8};
  // Red and green fill only the lower half of the shot, left and right. The black upper half shows
  // that the rows are not upside down, and the two colours that the columns are not swapped.
  KS_RECT below = {0, 8, 16, 8};
  gen_wrap_bit_put(&red, &below, &r, 0);
  KS_RECT right = {16, 8, 16, 8};
  gen_wrap_bit_put(&green, &right, &r, 0);

  KS_RECT shot = {0, 0, 32, 16};  // relative to the viewport
  EXPECT_EQ(1, gen_wrap_bit_save("shot1.tga", &shot, 0));
  EXPECT_TRUE(gen_wrap_snapshot_pending());
  EXPECT_EQ(1, gen_wrap_bit_save("shot2.tga", &shot, 0));  // ignored while pending
  // The save has returned 1, but nothing is on disk until the next display update.
  EXPECT_EQ("", ks_test_read_file(folder_ + "/shot1.tga"));
  gen_wrap_display_update();
  EXPECT_FALSE(gen_wrap_snapshot_pending());
  // The second request was dropped, not kept for a later update.
  EXPECT_EQ("", ks_test_read_file(folder_ + "/shot2.tga"));
  std::string file = ks_test_read_file(folder_ + "/shot1.tga");
  // The 18 bytes are the TGA header, followed by 32 x 16 x 3 = 1536 bytes of pixels. More is
  // allowed, since a TGA file may carry a footer.
  ASSERT_GE(file.size(), 18u + 32 * 16 * 3);
  EXPECT_EQ(2, file[2]) << "uncompressed true colour";
  // Sizes in the header are 16 bits, low byte first. The casts stop a signed char of 128 or more
  // from turning negative.
  EXPECT_EQ(32, (u8)file[12] | ((u8)file[13] << 8));
  EXPECT_EQ(16, (u8)file[14] | ((u8)file[15] << 8));
  EXPECT_EQ(24, file[16]);

  int w = 0, h = 0;
  std::string rgb = gl_test_magick_rgb(folder_ + "/shot1.tga", &w, &h);
  ASSERT_EQ(32 * 16 * 3u, rgb.size());
  std::vector<u8> px(rgb.begin(), rgb.end());
  EXPECT_EQ(0u, rgb_at(px, 32, 0, 0));
  EXPECT_EQ(0u, rgb_at(px, 32, 31, 7));
  EXPECT_EQ(0xFF0000u, rgb_at(px, 32, 0, 8));
  EXPECT_EQ(0xFF0000u, rgb_at(px, 32, 15, 15));
  EXPECT_EQ(0x00FF00u, rgb_at(px, 32, 16, 8));
  EXPECT_EQ(0x00FF00u, rgb_at(px, 32, 31, 15));
  // The next frame starts black.
  EXPECT_EQ(0u, window_pixel(40, 28));
  ks_bit_free(&red);
  ks_bit_free(&green);
}

TEST_F(GenWrap, PointsLinesRectanglesAndCircles) {
  GL_REQUIRE();
  gen_draw_pixel(&gen_wrap_screen, 10, 12, 0x123456);
  // The screen is 640 wide, so column 639 is the last and 640 is the first one outside.
  gen_draw_pixel(&gen_wrap_screen, 640, 12, 0xFFFFFF);  // outside: nothing
  gen_draw_line(&gen_wrap_screen, 100, 50, 200, 50, 0x00FF00);
  KS_RECT box = {300, 100, 50, 40};
  gen_draw_rectangle(&gen_wrap_screen, &box, 0x0000FF);
  KS_RECT whole = {-1, -1, 700, 500};
  gen_draw_rectangle(&gen_wrap_screen, &whole, 0xFFFFFF);  // encloses the screen: nothing
  glFinish();
  EXPECT_EQ(0x123456u, window_pixel(10, 12));
  // The line is checked at its middle because OpenGL may leave its end point undrawn.
  EXPECT_EQ(0x00FF00u, window_pixel(150, 50));
  // Only the outline is drawn: the middle of the top edge is blue, and the point 20 rows below it
  // stays black.
  EXPECT_EQ(0x0000FFu, window_pixel(325, 100));
  EXPECT_EQ(0u, window_pixel(325, 120));
  EXPECT_EQ(0u, window_pixel(0, 0)) << "the enclosing rectangle drew nothing";
  EXPECT_EQ(0u, window_pixel(639, 479));

  i32 xy[2 * 400];
  // The step is 360 divided by the radius, in whole degrees and at least 1. A radius of 7 gives
  // 51, so the vertices lie at 0, 51 and so on up to 357, eight in all. At 400 the division gives
  // 0 and the step becomes 1. A radius of 0 yields no vertices.
  EXPECT_EQ(8, gen_circle_vertices(100, 100, 7, xy, 400)) << "steps of 51 degrees";
  EXPECT_EQ(106, xy[0]);
  EXPECT_EQ(100, xy[1]);
  EXPECT_EQ(360, gen_circle_vertices(100, 100, 400, xy, 400)) << "steps of 1 degree";
  EXPECT_EQ(0, gen_circle_vertices(100, 100, 0, xy, 400));
  gen_draw_circle(&gen_wrap_screen, 400, 300, 20, 0xFF00FF);
  glFinish();
  EXPECT_EQ(0xFF00FFu, window_pixel(400, 280)) << "the circle's top";
  EXPECT_EQ(0u, window_pixel(400, 300));
}

TEST_F(GenWrap, PixelQueriesByDepth) {
  // A value wider than the pixel is cut to its low bits: 0x1234AB put at 8 bits reads back as
  // 0xAB.
  struct Case {
    u8 bpp;
    u32 put, expect;
  } cases[] = {{8, 0x1234AB, 0xAB}, {15, 0x1234, 0x1234}, {16, 0xBEEF, 0xBEEF}, {24, 0x123456, 0x123456},
               {32, 0x89ABCDEF, 0x89ABCDEF}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bpp);
    KS_BITMAP bmp;
    KS_RECT size = {0, 0, 5, 3};
    ASSERT_TRUE(ks_bit_alloc(&bmp, &size, c.bpp));
    // The last pixel of a 5x3 bitmap is used: with an odd width, an error in the row length would
    // put it elsewhere.
    gen_put_pixel_tiled(&bmp, 4, 2, c.put);
    EXPECT_EQ(c.expect, gen_get_pixel(&bmp, 4, 2));
    EXPECT_EQ(0u, gen_get_pixel(&bmp, 3, 2));
    EXPECT_EQ(0u, gen_get_pixel(&bmp, 5, 2)) << "outside";
    EXPECT_EQ(c.expect, gen_get_pixel_tiled(&bmp, 4, 2));
    EXPECT_EQ(0u, gen_get_pixel_tiled(&bmp, 5, 2)) << "outside, asked directly";
    EXPECT_EQ(0u, gen_get_pixel_tiled(&bmp, 0, 300)) << "far below, asked directly";
    EXPECT_EQ(0u, gen_get_pixel_tiled(&bmp, -1, 0));
    EXPECT_TRUE(bmp.flags & KS_BITMAP_DIRTY);
    ks_bit_free(&bmp);
  }
  // A depth without a putter (one bit a pixel) is left alone, not written
  // with another depth's pixel size.
  KS_BITMAP mono = {};
  u8 bits[4] = {0x5A, 0x5A, 0x5A, 0x5A};
  mono.w = 16;
  mono.h = 2;
  mono.bpp = 1;
  mono.pixels = bits;
  gen_put_pixel_tiled(&mono, 1, 0, 0xFFFF);
  for (u8 b : bits) EXPECT_EQ(0x5A, b);
  // A put that writes nothing must not mark the bitmap dirty either.
  EXPECT_FALSE(mono.flags & KS_BITMAP_DIRTY);
  EXPECT_EQ(0u, gen_get_pixel(&mono, 1, 0));

  KS_BITMAP rgb;
  KS_RECT size = {0, 0, 2, 1};
  ASSERT_TRUE(ks_bit_alloc(&rgb, &size, 24));
  gen_draw_pixel_24(&rgb, 1, 0, 0x102030);
  // The value is 0xRRGGBB, and red is stored first. Pixel 1 starts at byte 3, so 10, 20, 30 in hex
  // go to bytes 3, 4 and 5.
  EXPECT_EQ(0x10, rgb.pixels[3]);
  EXPECT_EQ(0x20, rgb.pixels[4]);
  EXPECT_EQ(0x30, rgb.pixels[5]);
  ks_bit_free(&rgb);

  KS_BITMAP nibbles;
  ASSERT_TRUE(ks_bit_alloc(&nibbles, &size, 4));
  // Message boxes are collected in a list, which is emptied first so that the count below covers
  // this query alone.
  ks_test_boxes_clear();
  EXPECT_EQ(0u, gen_get_pixel(&nibbles, 0, 0));
  ASSERT_EQ(1u, ks_test_boxes().size());
  EXPECT_EQ("Function not created yet", ks_test_boxes()[0].text);
  EXPECT_EQ("gen_get_pixel_04", ks_test_boxes()[0].caption);
  ks_bit_free(&nibbles);
}

TEST_F(GenWrap, ModeChangesAndTheirRefusals) {
  PLAT_DISPLAY_MODE modes[] = {{800, 600, 32, 60, 0, 0, 0}, {640, 480, 16, 60, 0, 0, 0}};
  plat_display_modes_set(modes, 2, 0);
  KS_VIDEO_MODE good = {640, 480, 16, 60, 0, 0, 0, 0};
  EXPECT_EQ(1, gen_wrap_video_mode_set(&good, 1));
  // The mode is asked from the platform and not from the back end, which shows that the change
  // really took place.
  DEVMODEA now = {};
  now.dmSize = sizeof(now);
  ASSERT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &now));
  EXPECT_EQ(640u, now.dmPelsWidth);
  EXPECT_EQ(16u, now.dmBitsPerPel);
  EXPECT_TRUE(ks_test_boxes().empty());

  // This size is not in the list set above, so the change is refused with one message box and a
  // return of 0.
  KS_VIDEO_MODE bad = {123, 45, 32, 60, 0, 0, 0, 0};
  EXPECT_EQ(0, gen_wrap_video_mode_set(&bad, 1));
  ASSERT_EQ(1u, ks_test_boxes().size());
  EXPECT_EQ("The graphics mode is not supported.", ks_test_boxes()[0].text);
  EXPECT_EQ("ChangeDisplaySettings Failed", ks_test_boxes()[0].caption);
  // A null mode goes back to the default desktop mode; this is done while the test's own mode list
  // is still in place.
  ChangeDisplaySettingsA(nullptr, 0);
  plat_display_modes_reset();
}

namespace {
// Runs after the back end's own exit work, which is registered later.
void report_mode_at_exit() {
  // The path comes through the environment because this runs while another process is exiting,
  // where the test's variables do not exist. Without it, no report is written.
  const char *file = getenv("GL_TEST_MODE_REPORT");
  FILE *f = file ? fopen(file, "w") : nullptr;
  if (!f) return;
  DEVMODEA now = {};
  now.dmSize = sizeof(now);
  if (EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &now))
    fprintf(f, "%ux%u", (unsigned)now.dmPelsWidth, (unsigned)now.dmPelsHeight);
  fclose(f);
}

void stop_in_full_screen() {
  PLAT_DISPLAY_MODE modes[] = {{800, 600, 32, 60, 0, 0, 0}, {640, 480, 16, 60, 0, 0, 0}};
  plat_display_modes_set(modes, 2, 0);
  // Exit handlers run in reverse order of registration, so this has to come before the mode
  // change, which registers the back end's own.
  atexit(report_mode_at_exit);
  KS_VIDEO_MODE good = {640, 480, 16, 60, 0, 0, 0, 0};
  // _exit skips the exit handlers, and code 3 cannot be taken for the code 1 that the test expects
  // from the fatal error.
  if (gen_wrap_video_mode_set(&good, 1) != 1) _exit(3);
  gen_error("%s", "stop in full screen");
}
}  // namespace

TEST_F(GenWrap, FatalErrorGivesTheDesktopItsModeBack) {
  // The exit is made in a fresh run of this test alone: no earlier test has
  // set a mode there, so the back end registers its exit work after the
  // report. That run keeps the first run's file name.
  setenv("GL_TEST_MODE_REPORT", (folder_ + "/mode_at_exit.txt").c_str(), 0);
  std::string report = getenv("GL_TEST_MODE_REPORT");
  // Kept as a copy, since the flag is overwritten on the next line and must be put back after the
  // death test.
  std::string style = GTEST_FLAG_GET(death_test_style);
  // This style starts the test program again for the child, where the default style would only
  // fork it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(stop_in_full_screen(), ::testing::ExitedWithCode(1), "stop in full screen");
  GTEST_FLAG_SET(death_test_style, style.c_str());
  unsetenv("GL_TEST_MODE_REPORT");
  // The child switched to 640x480, so 800x600 in the report shows that the first mode was restored
  // before the process ended.
  EXPECT_EQ("800x600", ks_test_read_file(report));
}

TEST_F(GenWrap, SystemKeysAtExitInTheirOrder) {
  // The first case starts without an ini file, the second with one that already holds a Renderer
  // key and a foreign key. New keys are added in a fixed order, while the existing one gets its
  // new value in place.
  struct Case {
    const char *before, *after_prefix;
  } cases[] = {
      {nullptr, "[System]\nVendor="},
      {"[System]\r\nRenderer=old\r\nOther=1\r\n", "[System]\nRenderer="},
  };
  // The engine is stopped and started around the change of ini name, so that the new name is
  // picked up at the start.
  ks_test_engine_stop();
  ks_test_switches().io.ini = "game.ini";
  ASSERT_TRUE(ks_test_engine_start());
  GL_REQUIRE();
  ASSERT_NE(nullptr, ks_io_ini_path_get());
  EXPECT_EQ(std::string("game.ini"), ks_io_ini_path_get());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.before ? c.before : "fresh");
    if (c.before)
      ks_test_write_file(folder_ + "/game.ini", c.before);
    else
      std::remove((folder_ + "/game.ini").c_str());
    // Two different made-up values, so that each key can be recognised in the text.
    gen_texture_ram_max = 4096;
    gen_texture_ram_current = 1024;
    // The keys are written by the shutdown itself. It also takes the texture table down, so the
    // table is set up again for the next round.
    gen_wrap_deinit();
    gen_texture_init();
    std::string text;
    for (char ch : ks_test_read_file(folder_ + "/game.ini"))
      if (ch != '\r') text += ch;  // whichever line ends the writer keeps
    EXPECT_EQ(0u, text.find(c.after_prefix)) << text;
    size_t vendor = text.find("Vendor=" + std::string(vendor_));
    size_t renderer = text.find("Renderer=" + std::string(renderer_));
    size_t max = text.find("TextureRamMax=4096");
    size_t current = text.find("TextureRamCurrent=1024");
    ASSERT_NE(std::string::npos, vendor) << text;
    ASSERT_NE(std::string::npos, renderer) << text;
    ASSERT_NE(std::string::npos, max) << text;
    ASSERT_NE(std::string::npos, current) << text;
    EXPECT_LT(max, current);
    if (c.before) {
      EXPECT_LT(renderer, text.find("Other=1")) << "an existing key keeps its place";
      EXPECT_EQ(std::string::npos, text.find("old"));
    } else {
      EXPECT_LT(vendor, renderer);
      EXPECT_LT(renderer, max);
    }
  }
  // The made-up counts are cleared so that later tests do not start from them.
  gen_texture_ram_max = gen_texture_ram_current = 0;
  ks_test_engine_stop();
  ks_test_switches().io.ini = nullptr;
  ASSERT_TRUE(ks_test_engine_start());
}

TEST_F(GenWrap, BindCacheAndVertexArrayDrawLists) {
  GL_REQUIRE();
  gen_bind_cache_reset();
  GLuint name = gen_gl_gen_texture();
  // True means that a real bind was made, false that the texture was bound already and the call
  // was saved.
  EXPECT_TRUE(gen_bind_texture_cached(GL_TEXTURE_2D, name));
  EXPECT_FALSE(gen_bind_texture_cached(GL_TEXTURE_2D, name));
  // OpenGL may hand out a deleted name again. If the cache still held it, the new texture would be
  // taken as bound and never be.
  gen_gl_delete_texture(name);  // the cache forgets a deleted name
  EXPECT_TRUE(gen_bind_texture_cached(GL_TEXTURE_2D, name));
  gen_bind_cache_reset();

  gen_gl_init_vertex_array();
  EXPECT_NE(nullptr, gen_glVertexPointerEXT);
  EXPECT_NE(nullptr, gen_glDrawArraysEXT);

  // Nothing added: a flush draws nothing.
  u32 lists = gen_bit_lists_drawn, arrays = gen_bit_arrays_drawn;
  gen_bit_flush_draw_lists();
  EXPECT_EQ(lists, gen_bit_lists_drawn);
  EXPECT_EQ(arrays, gen_bit_arrays_drawn);
  EXPECT_FLOAT_EQ(-0.001f, gen_bit_list_z);
  EXPECT_EQ(-1, gen_bit_current_list);

  float rect[4] = {-0.5f, 0.5f, 1.0f, 1.0f}, tex[4] = {0, 0, 1, 1};
  // Adding a quad only stores an entry; nothing is drawn as long as the list number stays the
  // same.
  gen_bit_add_to_list(3, rect, tex);
  gen_bit_add_to_list(3, rect, tex);
  EXPECT_EQ(lists, gen_bit_lists_drawn);
  gen_bit_add_to_list(5, rect, tex);  // list 3 is drawn before 5 takes its entry
  EXPECT_EQ(lists + 1, gen_bit_lists_drawn);
  EXPECT_EQ(arrays + 1, gen_bit_arrays_drawn);
  EXPECT_EQ(2u * 24, gen_bit_write_position) << "two quads of list 3, six vertices of four floats";
  // Drawing list 3 does not give its entries back: its two and the new one of list 5 make three,
  // until the flush resets the count.
  EXPECT_EQ(3u, gen_bit_entry_count);
  // 0xFFFF marks an empty list. Entries 0 and 1 went to list 3, so list 5 starts at entry 2.
  EXPECT_EQ(0xFFFF, gen_bit_lists[4].first);
  EXPECT_EQ(2, gen_bit_lists[5].first);
  gen_bit_flush_draw_lists();
  EXPECT_EQ(lists + 2, gen_bit_lists_drawn);
  EXPECT_EQ(0u, gen_bit_entry_count);
  EXPECT_EQ(0xFFFF, gen_bit_lists[5].first);
  // The next frame's lists go into the other half.
  gen_bit_add_to_list(1, rect, tex);
  gen_bit_flush_draw_lists();
  // The second half starts at float 7200, and one quad adds 6 vertices of 4 floats. Switching
  // halves keeps new vertices from overwriting those of the frame before.
  EXPECT_EQ(7200u + 24, gen_bit_write_position);
  EXPECT_EQ(0u, glGetError());
}

// Several of these functions can share a signature, and two swapped entries would then still
// compile, so each slot is compared with the address of its function.
TEST_F(GenWrap, InterfaceTableInSlotOrder) {
  KS_DSP_3D_INTERFACE *t = gen_wrap_get_3d_interface();
  EXPECT_EQ(&gen_wrap_init, t->ks_dsp_3d_init);
  EXPECT_EQ(&gen_wrap_deinit, t->ks_dsp_3d_deinit);
  EXPECT_EQ(&gen_wrap_video_mode_set, t->ks_dsp_3d_video_mode_set);
  EXPECT_EQ(&gen_wrap_resize, t->ks_dsp_3d_resize);
  EXPECT_EQ(&gen_wrap_bit_put, t->ks_bit_3d_put);
  EXPECT_EQ(&gen_wrap_bit_save, t->ks_bit_3d_save);
  EXPECT_EQ(&gen_wrap_bit_free, t->ks_bit_3d_free);
  EXPECT_EQ(&gen_wrap_screen_clear, t->ks_dsp_3d_screen_clear);
  EXPECT_EQ(&gen_wrap_display_update, t->ks_dsp_3d_display_update);
  EXPECT_EQ(&gen_draw_pixel, t->ks_bit_3d_draw_pixel);
  EXPECT_EQ(&gen_draw_line, t->ks_bit_3d__draw_line);
  EXPECT_EQ(&gen_draw_rectangle, t->ks_bit_3d__draw_rectangle);
  EXPECT_EQ(&gen_draw_circle, t->ks_bit_3d__draw_circle);
  EXPECT_EQ(&gen_get_pixel, t->ks_bit_3d_get_pixel);
}

}  // namespace
