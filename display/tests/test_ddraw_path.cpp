// The presentation path without 3D: the per-depth hooks against hand-computed
// pixels, clipping at every edge, the 8-bit palettes, locks and presents of
// lost and busy surfaces, the redraws and the DirectDraw mode apply.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ks_dsp.h"
#include "ks_dsp_internal.h"
#include "support_display.h"
#include "support_engine.h"
#include "win_ddraw.h"
#include "win_display.h"
#include "win_message.h"
#include "win_window.h"

namespace {

// Fills every byte of a fake surface before a test draws on it. A byte that still holds this value
// counts as unwritten, so a stray write into row padding or past the last row shows up.
const u8 kGuard = 0xEE;

// A hand-made locked surface: `w` x `h` pixels of `bpp` bits, rows padded to
// a multiple of 4 and 8 guard bytes after the last row.
struct FakeSurface {
  // `desc.lpSurface` points into this vector. Resizing it, or copying the struct, would leave the
  // description pointing at other storage, so each surface is built once and used in place.
  std::vector<u8> memory;
  DDSURFACEDESC desc = {};
  FakeSurface(u32 w, u32 h, u32 bpp) {
    desc.dwSize = sizeof desc;
    desc.dwWidth = w;
    desc.dwHeight = h;
    // Rounds the row up to 4 bytes: 3 pixels of 24 bits are 9 bytes and give a pitch of 12, while
    // 3 pixels of 8 bits give 4.
    desc.lPitch = (LONG)((w * (bpp / 8) + 3) & ~3u);
    desc.ddpfPixelFormat.dwRGBBitCount = bpp;
    memory.assign((size_t)desc.lPitch * h + 8, kGuard);
    desc.lpSurface = memory.data();
  }
  // Steps rows by the pitch and not by the width, as the hooks must. On a 3 x 2 surface of 24
  // bits, pixel (1, 1) is at byte 12 + 3 = 15.
  const u8 *at(u32 x, u32 y) const {
    return memory.data() + (size_t)y * (size_t)desc.lPitch + x * (desc.ddpfPixelFormat.dwRGBBitCount / 8);
  }
};

// The 5-6-5 format and a palette of three colours in every table.
KS_PALETTE_RGB g_colors[3] = {{0, 0, 0}, {0x12, 0x34, 0x56}, {0xFF, 0x80, 0x01}};
// The palette points at `g_colors` and holds no copy. A test that changes a colour there changes
// what the next palette set reads, and must put it back for the tests that follow.
KS_PALETTE g_palette = {1, 3, KS_PAL_TYPE_RGB, {g_colors}};

// Gives the 16, 24 and 32-bit tables known contents. In 5-6-5, colour 1 (0x12, 0x34, 0x56) becomes
// 2 << 11 | 13 << 5 | 10 = 0x11AA, and colour 2 (0xFF, 0x80, 0x01) becomes 0xFC00. The tests below
// expect these two values.
void tables_set() {
  KS_DSP_PIXEL_FORMAT16 &f = ks_dsp_pixel_format16;
  ks_dsp_mask_to_shift(0xF800, &f.red_shift, &f.red_bits);
  ks_dsp_mask_to_shift(0x07E0, &f.green_shift, &f.green_bits);
  ks_dsp_mask_to_shift(0x001F, &f.blue_shift, &f.blue_bits);
  ks_dsp_palette_set_32(&g_palette);
  ks_dsp_palette_set_24(&g_palette);
  ks_dsp_palette_set_16(&g_palette);
}

// Adds no handling of its own, so what a test sees of WM_CLOSE comes from the message queue. The
// tests take those messages off undispatched, because the default handling of WM_CLOSE destroys
// the window.
LRESULT CALLBACK plain_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

// Fixture for the module's global state. A test calls window(), then modes(), then surfaces(), in
// that order: surfaces() needs the window handle for the cooperative level and the current mode
// for the sizes. Tests of the mode apply skip surfaces() where the apply is to make the objects
// itself.
class DdrawPath : public ::testing::Test {
 protected:
  void SetUp() override {
    ks_test_display_reset();
    plat_ddraw_fault_set(PLAT_DDRAW_FAULT_NONE, 0);
    // Counted after the reset and before the test makes anything, so that TearDown can compare
    // against it and find a reference the module failed to give back.
    live_before = plat_ddraw_live_objects();
    tables_set();
  }
  void TearDown() override {
    // The release comes before the count is compared, since many tests end with their surfaces
    // still alive. What remains above `live_before` after it is a leak.
    ks_dsp_directdraw_release();
    plat_ddraw_fault_set(PLAT_DDRAW_FAULT_NONE, 0);
    EXPECT_EQ(plat_ddraw_live_objects(), live_before) << "DirectDraw objects left alive";
    // The list points into this fixture object, which is destroyed after the test, so the global
    // must not keep the address.
    ks_dsp_mode_list = nullptr;
    ks_test_display_reset();
  }
  // The main window: a popup whose client area is `w` x `h` at (x, y).
  void window(int x, int y, int w, int h) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = plain_proc;
    wc.lpszClassName = "KsDdrawTest";
    // The result is not checked: from the second test on, the class name is already registered and
    // the call is refused, but the class registered first serves just as well.
    RegisterClassA(&wc);
    // Hidden: nothing waits for a paint while the tests read the queue.
    ks_dsp_hwnd =
        CreateWindowExA(0, "KsDdrawTest", "t", WS_POPUP, x, y, w, h, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(ks_dsp_hwnd, nullptr);
  }
  // The display offers 16 x 8 at every depth (and a 640 x 480 desktop); the
  // module's list holds the same modes, the current one at `current`.
  void modes(int current) {
    // The index passed as `current` picks the depth: 0 is 8 bits, 1 is 16, 2 is 24, 3 is 32, and 4
    // is the 640 x 480 desktop.
    static const PLAT_DISPLAY_MODE list[] = {
        {16, 8, 8, 60, 0, 0, 0},  {16, 8, 16, 60, 0, 0, 0},  {16, 8, 24, 60, 0, 0, 0},
        {16, 8, 32, 60, 0, 0, 0}, {640, 480, 32, 60, 0, 0, 0},
    };
    plat_display_modes_set(list, 5, 4);
    for (int i = 0; i < 5; i++)
      mode_list[i] = KS_VIDEO_MODE{(u32)list[i].width, (u32)list[i].height, (i16)list[i].bpp, 60, 0, 0, 0, 0};
    // The module works on the fixture's own array, so a test can change an entry, such as its
    // `type`, and the next apply sees it.
    ks_dsp_mode_list = mode_list;
    ks_dsp_mode_count = 5;
    ks_dsp_mode_capacity = 5;
    // May be -1, which stands for no mode chosen. surfaces() must not be called then, because it
    // uses this value as an index.
    ks_dsp_mode_current = (i16)current;
    ks_dsp_mode_desktop = 4;
  }
  // The objects a mode apply makes, without the steps shared with 3D.
  void surfaces(bool fullscreen) {
    KS_VIDEO_MODE &m = mode_list[ks_dsp_mode_current];
    IDirectDraw *first = nullptr;
    ASSERT_EQ(DirectDrawCreate(nullptr, &first, nullptr), DD_OK);
    void *second = nullptr;
    // QueryInterface returns a reference of its own. Releasing the first interface leaves exactly
    // one, held by `ks_dsp_ddraw2`, which the module's release gives back.
    ASSERT_EQ(first->QueryInterface(IID_IDirectDraw2, &second), DD_OK);
    first->Release();
    ks_dsp_ddraw2 = (IDirectDraw2 *)second;
    // The exclusive level and the mode change are done for both variants. `fullscreen` only
    // chooses which surfaces are made and what the module is told.
    ASSERT_EQ(ks_dsp_ddraw2->SetCooperativeLevel(ks_dsp_hwnd, DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE), DD_OK);
    ASSERT_EQ(ks_dsp_ddraw2->SetDisplayMode(m.width, m.height, (DWORD)m.bpp, 0, 0), DD_OK);
    DDSURFACEDESC d = {};
    d.dwSize = sizeof d;
    // DirectDraw reads `dwBackBufferCount` only when its flag is set, so the count of 1 filled in
    // below has no effect on the windowed primary.
    d.dwFlags = DDSD_CAPS | (fullscreen ? DDSD_BACKBUFFERCOUNT : 0);
    d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | (fullscreen ? DDSCAPS_FLIP | DDSCAPS_COMPLEX : 0);
    d.dwBackBufferCount = 1;
    ks_dsp_primary_surface = make(&d);
    ASSERT_NE(ks_dsp_primary_surface, nullptr);
    if (fullscreen) {
      // The back buffer was made together with the flipping primary, so it is asked for and not
      // created. The call adds a reference that `ks_dsp_back_surface` then owns.
      DDSCAPS caps = {DDSCAPS_BACKBUFFER};
      ASSERT_EQ(ks_dsp_primary_surface->GetAttachedSurface(&caps, &ks_dsp_back_surface), DD_OK);
    } else {
      IDirectDrawClipper *clip = nullptr;
      ASSERT_EQ(DirectDrawCreateClipper(0, &clip, nullptr), DD_OK);
      clip->SetHWnd(0, ks_dsp_hwnd);
      // The surface takes its own reference to the clipper, so the local one can be released at
      // once and the clipper lives as long as the primary.
      ks_dsp_primary_surface->SetClipper(clip);
      clip->Release();
      DDSURFACEDESC b = {};
      b.dwSize = sizeof b;
      b.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
      b.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
      // The back surface has the size of the mode and not of the client area, so a 4 x 3 window
      // still gets a 640 x 480 one.
      b.dwWidth = m.width;
      b.dwHeight = m.height;
      ks_dsp_back_surface = make(&b);
      ASSERT_NE(ks_dsp_back_surface, nullptr);
    }
    // Set last, to match the surfaces just made. Centring goes by the mode's size in full screen
    // and by the client area in a window.
    ks_dsp_fullscreen = fullscreen ? 1 : 0;
  }
  // Creates a surface and hands back one reference to its third interface, dropping the first. A
  // failed creation gives null, which the callers assert on.
  IDirectDrawSurface3 *make(DDSURFACEDESC *d) {
    IDirectDrawSurface *first = nullptr;
    if (ks_dsp_ddraw2->CreateSurface(d, &first, nullptr) != DD_OK) return nullptr;
    void *third = nullptr;
    first->QueryInterface(IID_IDirectDrawSurface3, &third);
    first->Release();
    return (IDirectDrawSurface3 *)third;
  }
  // The surface's bytes, rows without their padding.
  static std::vector<u8> bytes(IDirectDrawSurface3 *s) {
    DDSURFACEDESC d = {};
    d.dwSize = sizeof d;
    // Locks directly and not through the module, so that reading back does not depend on the code
    // under test. It is an EXPECT because an ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_EQ(s->Lock(nullptr, &d, 0, nullptr), DD_OK);
    std::vector<u8> out;
    // Only the visible bytes of each row are kept, so in the result pixel (x, y) starts at (y *
    // width + x) * bytes per pixel, whatever the pitch.
    size_t row = d.dwWidth * (d.ddpfPixelFormat.dwRGBBitCount / 8);
    for (DWORD y = 0; y < d.dwHeight; y++) {
      const u8 *p = (const u8 *)d.lpSurface + (size_t)y * (size_t)d.lPitch;
      out.insert(out.end(), p, p + row);
    }
    s->Unlock(nullptr);
    return out;
  }
  // An 8-bit virtual screen of 16 x 8 whose pixel (x, y) is index (x + y) % 3.
  void virtual_screen8() {
    // The record below borrows this vector, so it must not be passed to ks_bit_free. Tests of the
    // derived fixture, which frees the virtual screen at the end, allocate theirs with
    // virtual_screen().
    virtual_pixels.resize(16 * 8);
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 16; x++) virtual_pixels[(size_t)(y * 16 + x)] = (u8)((x + y) % 3);
    ks_dsp_virtual_screen = KS_BITMAP{};
    ks_dsp_virtual_screen.w = 16;
    ks_dsp_virtual_screen.h = 8;
    ks_dsp_virtual_screen.bpp = 8;
    ks_dsp_virtual_screen.pixels = virtual_pixels.data();
    ks_dsp_virtual_bpp = 8;
  }
  // Counts the WM_CLOSE messages and removes them, so it also serves to empty the queue before a
  // case. Other messages stay queued, and the limit of 100 keeps a queue that fills without end
  // from hanging the test.
  int queued_closes() {
    MSG msg;
    int n = 0;
    for (int i = 0; i < 100 && PeekMessageA(&msg, nullptr, WM_CLOSE, WM_CLOSE, PM_REMOVE); i++) n++;
    return n;
  }
  KS_VIDEO_MODE mode_list[5] = {};
  std::vector<u8> virtual_pixels;
  int live_before = 0;
};

// ---------------------------------------------------------------------------
// Hooks against hand-computed pixels

TEST_F(DdrawPath, BlitHooksConvertEveryDepthPair) {
  u8 idx[2] = {1, 2};
  // Each pixel is stored low byte first, so 0xF81F is written as 0x1F, 0xF8.
  u8 px16[4] = {0x1F, 0xF8, 0xE0, 0x07};  // 0xF81F (magenta), 0x07E0 (green)
  struct Case {
    const char *what;
    void (*blit)(DDSURFACEDESC *, KS_BITMAP *);
    i16 src_bpp;
    u32 surface_bpp;
    // Pixels of 24 and 32 bits are held blue, green, red. From 16 bits each channel is expected
    // with its top five bits and the low three zero, so full green 0x07E0 becomes 0xF8 although
    // green has six bits.
    std::vector<u8> first, second;  // the two pixels as the surface holds them
  } cases[] = {
      {"8 to 8", ks_dsp_blit_8_to_8, 8, 8, {1}, {2}},
      {"8 to 16", ks_dsp_blit_8_to_16, 8, 16, {0xAA, 0x11}, {0x00, 0xFC}},
      {"8 to 24", ks_dsp_blit_8_to_24, 8, 24, {0x56, 0x34, 0x12}, {0x01, 0x80, 0xFF}},
      {"8 to 32", ks_dsp_blit_8_to_32, 8, 32, {0x56, 0x34, 0x12, 0x00}, {0x01, 0x80, 0xFF, 0x00}},
      {"16 to 16", ks_dsp_blit_16_to_16, 16, 16, {0x1F, 0xF8}, {0xE0, 0x07}},
      {"16 to 24", ks_dsp_blit_16_to_24, 16, 24, {0xF8, 0x00, 0xF8}, {0x00, 0xF8, 0x00}},
      // The fourth byte is left as it was.
      {"16 to 32", ks_dsp_blit_16_to_32, 16, 32, {0xF8, 0x00, 0xF8, kGuard}, {0x00, 0xF8, 0x00, kGuard}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The 2 x 1 bitmap at (1, 1) ends exactly at the right and bottom edges of this 3 x 2 surface.
    // A pixel too many would land in the padding or the guard, and a wrong row in the untouched
    // row 0.
    FakeSurface s(3, 2, c.surface_bpp);
    KS_BITMAP bmp = {};
    bmp.x = 1;
    bmp.y = 1;
    bmp.w = 2;
    bmp.h = 1;
    bmp.bpp = c.src_bpp;
    bmp.pixels = c.src_bpp == 8 ? idx : px16;
    c.blit(&s.desc, &bmp);
    size_t n = c.surface_bpp / 8;
    EXPECT_EQ(std::vector<u8>(s.at(1, 1), s.at(1, 1) + n), c.first);
    EXPECT_EQ(std::vector<u8>(s.at(2, 1), s.at(2, 1) + n), c.second);
    // Nothing else changed, padding and guard included.
    size_t changed = 0;
    // Both sides count only bytes that differ from the guard, so a byte the hook leaves alone
    // counts on neither. For 16 to 32 that makes 3 written bytes a pixel and 6 in all.
    for (u8 b : s.memory) changed += b != kGuard;
    size_t expected = 0;
    for (u8 b : c.first) expected += b != kGuard;
    for (u8 b : c.second) expected += b != kGuard;
    EXPECT_EQ(changed, expected);
  }
}

TEST_F(DdrawPath, PutPixelAndClearHooks) {
  struct Case {
    void (*put)(DDSURFACEDESC *, i32, i32, u8);
    void (*clr)(DDSURFACEDESC *, u8);
    u32 bpp;
    std::vector<u8> pixel;  // index 2
  } cases[] = {
      {ks_dsp_put_pixel_8, ks_dsp_clear_8, 8, {2}},
      {ks_dsp_put_pixel_16, ks_dsp_clear_16, 16, {0x00, 0xFC}},
      {ks_dsp_put_pixel_24, ks_dsp_clear_24, 24, {0x01, 0x80, 0xFF}},
      {ks_dsp_put_pixel_32, ks_dsp_clear_32, 32, {0x01, 0x80, 0xFF, 0x00}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bpp);
    FakeSurface s(3, 2, c.bpp);
    c.clr(&s.desc, 0x5A);
    size_t area = (size_t)s.desc.lPitch * 2;
    // The clear takes a raw byte and not a palette index, and fills whole rows with their padding.
    // At 24 bits that is 2 x 12 = 24 bytes, after which the guard must be intact.
    for (size_t i = 0; i < s.memory.size(); i++) ASSERT_EQ(s.memory[i], i < area ? 0x5A : kGuard) << i;
    c.put(&s.desc, 2, 1, 2);
    EXPECT_EQ(std::vector<u8>(s.at(2, 1), s.at(2, 1) + c.bpp / 8), c.pixel);
    // Places off the surface are not written.
    std::vector<u8> before = s.memory;
    // The places sit just past each edge. At 32 bits an unchecked (3, 0) would fall on pixel (0,
    // 1), and (0, 2) would fall on the guard bytes. Index 1 differs from the clear byte at every
    // depth, so such a write would show.
    for (auto [x, y] : {std::pair{-1, 0}, {3, 0}, {0, -1}, {0, 2}, {100000, 100000}}) c.put(&s.desc, x, y, 1);
    EXPECT_EQ(s.memory, before);
  }
}

// A 4 x 3 bitmap placed across each edge of a 6 x 4 surface: only the part on
// the surface is written, each pixel from its own place in the bitmap.
TEST_F(DdrawPath, BlitsClipAtEveryEdge) {
  u8 pic[12];
  // Values 10 to 21 are all different and none is the guard, so each pixel on the surface tells
  // which bitmap pixel it came from.
  for (int i = 0; i < 12; i++) pic[i] = (u8)(i + 10);
  // With the bitmap at (-3, -2), only its last pixel is on the surface: (0, 0) takes column 3 of
  // row 2, pic[11] = 21. The far case has both coordinates near the limits of 16 bits.
  struct Case {
    const char *what;
    i16 x, y;
  } cases[] = {
      {"left", -2, 0}, {"top", 1, -2}, {"right", 4, 1}, {"bottom", 0, 3}, {"top left corner", -3, -2},
      {"bottom right corner", 5, 3}, {"wholly left", -4, 0}, {"wholly below", 0, 4}, {"far away", -30000, 30000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (u32 bpp : {8u, 32u}) {
      FakeSurface s(6, 4, bpp);
      KS_BITMAP bmp = {};
      bmp.x = c.x;
      bmp.y = c.y;
      bmp.w = 4;
      bmp.h = 3;
      bmp.bpp = 8;
      bmp.pixels = pic;
      // Replaces the palette's table with one that carries the index in its top byte, so pic value
      // 12 is stored as 0x0C00AABB. The next test's SetUp builds the usual table again.
      for (int i = 0; i < 256; i++) ks_dsp_color_tables.table32[i] = 0x01000000u * (u32)i + 0x00AABBu;
      (bpp == 8 ? ks_dsp_blit_8_to_8 : ks_dsp_blit_8_to_32)(&s.desc, &bmp);
      for (int y = 0; y < 4; y++)
        for (int x = 0; x < 6; x++) {
          // Works backwards from the surface to the bitmap, independently of how the hooks clip: a
          // place maps to a bitmap pixel only if both differences are within 4 x 3.
          int bx = x - c.x, by = y - c.y;
          bool inside = bx >= 0 && bx < 4 && by >= 0 && by < 3;
          u8 want = inside ? pic[by * 4 + bx] : kGuard;
          // 8 bits: the index; 32 bits: the entry's top byte holds it.
          EXPECT_EQ(s.at((u32)x, (u32)y)[bpp == 8 ? 0 : 3], want) << x << "," << y << " at " << bpp;
        }
      for (size_t i = (size_t)s.desc.lPitch * 4; i < s.memory.size(); i++) EXPECT_EQ(s.memory[i], kGuard);
    }
  }
}

TEST_F(DdrawPath, BlitsRefuseWhatTheyCannotRead) {
  FakeSurface s(4, 2, 32);
  std::vector<u8> before = s.memory;
  // Sixteen bytes hold a 2 x 2 picture at any depth up to 32 bits, so a hook that wrongly accepted
  // the bitmap would still read inside the array, and the failure would show as a changed surface.
  u8 pic[16] = {1, 2, 3, 4};
  KS_BITMAP bmp = {};
  bmp.w = 2;
  bmp.h = 2;
  bmp.pixels = pic;
  // The marker case passes a pointer that is not null and yet cannot be read, so a hook that tests
  // for null alone would crash on it.
  struct Case {
    const char *what;
    i16 bpp;
    void (*blit)(DDSURFACEDESC *, KS_BITMAP *);
    u8 *pixels;
    u32 surface_bpp;
  } cases[] = {
      {"16-bit bitmap through the 8-bit hook", 16, ks_dsp_blit_8_to_32, pic, 32},
      {"8-bit bitmap through the 16-bit hook", 8, ks_dsp_blit_16_to_32, pic, 32},
      {"no pixels", 8, ks_dsp_blit_8_to_32, nullptr, 32},
      {"the 3D back end's marker", 8, ks_dsp_blit_8_to_32, (u8 *)1, 32},
      {"a surface of another depth", 8, ks_dsp_blit_8_to_32, pic, 24},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    bmp.bpp = c.bpp;
    bmp.pixels = c.pixels;
    // Only the depth the description claims is changed. The memory behind it stays as it was, and
    // the next case sets the depth again.
    s.desc.ddpfPixelFormat.dwRGBBitCount = c.surface_bpp;
    c.blit(&s.desc, &bmp);
    EXPECT_EQ(s.memory, before);
  }
  // Has no size, no depth and a null surface pointer. There is nothing to compare: the hooks pass
  // by returning without touching the pointer.
  DDSURFACEDESC zeroed = {};
  bmp.bpp = 8;
  bmp.pixels = pic;
  ks_dsp_blit_8_to_32(&zeroed, &bmp);  // a failed lock's description
  ks_dsp_clear_32(&zeroed, 0);
  ks_dsp_put_pixel_32(&zeroed, 0, 0, 1);
}

// ---------------------------------------------------------------------------
// 8-bit palettes

TEST_F(DdrawPath, EightBitPalettes) {
  // No DirectDraw palette yet: the entry hook does nothing.
  ks_dsp_palette_entry_8(5, 1, 2, 3);
  EXPECT_EQ(ks_dsp_ddraw_palette, nullptr);
  EXPECT_EQ(plat_ddraw_live_objects(), live_before);

  window(0, 0, 16, 8);
  modes(0);
  surfaces(true);
  // Taken with the surfaces in place. Setting a single entry must not create a palette object,
  // while setting the whole palette below must.
  int live = plat_ddraw_live_objects();
  ks_dsp_palette_entry_8(5, 1, 2, 3);
  EXPECT_EQ(plat_ddraw_live_objects(), live);
  ks_dsp_palette_set_8(&g_palette);
  ASSERT_NE(ks_dsp_ddraw_palette, nullptr);
  PALETTEENTRY e[256];
  ASSERT_EQ(ks_dsp_ddraw_palette->GetEntries(0, 0, 256, e), DD_OK);
  EXPECT_EQ(e[1].peRed, 0x12);
  EXPECT_EQ(e[1].peGreen, 0x34);
  EXPECT_EQ(e[1].peBlue, 0x56);
  EXPECT_EQ(e[1].peFlags, PC_NOCOLLAPSE);
  // The palette has three colours, and a full set still fills all 256 entries, with black for
  // those it has no colour for.
  EXPECT_EQ(e[200].peRed, 0);  // past the palette's colours
  // A second set changes the entries of the same palette.
  IDirectDrawPalette *made = ks_dsp_ddraw_palette;
  g_colors[1] = {9, 8, 7};
  ks_dsp_palette_set_8(&g_palette);
  // Put back directly after the set, because every later test reads the same colours.
  g_colors[1] = {0x12, 0x34, 0x56};
  EXPECT_EQ(ks_dsp_ddraw_palette, made);
  // Reads one entry starting at index 1, so the result is in e[0] and not in e[1].
  ks_dsp_ddraw_palette->GetEntries(0, 1, 1, e);
  EXPECT_EQ(e[0].peRed, 9);
  ks_dsp_palette_entry_8(7, 0xA0, 0xB0, 0xC0);
  ks_dsp_ddraw_palette->GetEntries(0, 7, 1, e);
  EXPECT_EQ(e[0].peBlue, 0xC0);
  EXPECT_EQ(e[0].peFlags, PC_NOCOLLAPSE);
  ks_dsp_palette_entry_8(256, 1, 1, 1);  // past the palette: nothing

  // The window variant keeps the system's 20 colours, and on an existing
  // palette changes entries 10 to 245 only.
  ks_dsp_palette_set_8_window(&g_palette);
  ks_dsp_ddraw_palette->GetEntries(0, 0, 256, e);
  // Entry 7 was given this blue by the single-entry hook above. It lies below 10, so the window
  // variant must leave it, while entry 10 is written, and is black for lack of a fourth colour.
  EXPECT_EQ(e[7].peBlue, 0xC0);
  EXPECT_EQ(e[10].peRed, 0);
  EXPECT_EQ(e[10].peFlags, PC_NOCOLLAPSE);
  ks_dsp_ddraw_palette->Release();
  // With the pointer cleared, the next set takes the path that creates a palette, which fills in
  // the system's entries as well.
  ks_dsp_ddraw_palette = nullptr;
  ks_dsp_palette_set_8_window(&g_palette);
  ASSERT_NE(ks_dsp_ddraw_palette, nullptr);
  ks_dsp_ddraw_palette->GetEntries(0, 0, 256, e);
  for (int i : {0, 9, 246, 255}) {
    EXPECT_EQ(e[i].peFlags, PC_EXPLICIT) << i;
    // An entry marked PC_EXPLICIT holds an index into the hardware palette in its low word and no
    // colour, so red carries the entry's own number.
    EXPECT_EQ(e[i].peRed, (u8)i) << i;
  }
  // Index 1 has a colour in the given palette, but the system's range wins.
  EXPECT_EQ(e[1].peFlags, PC_EXPLICIT);
  EXPECT_EQ(e[11].peFlags, PC_NOCOLLAPSE);
}

// ---------------------------------------------------------------------------
// Locks and presents of lost and busy surfaces

TEST_F(DdrawPath, LocksOfLostAndBusySurfacesAreBounded) {
  window(0, 0, 16, 8);
  modes(3);
  surfaces(true);
  // A count of -1 keeps the fault up for good. A lock that gives up is expected to ask the program
  // to close with one WM_CLOSE. The refused restore is the exception: the lock fails quietly, with
  // no message.
  struct Case {
    const char *what;
    PLAT_DDRAW_FAULT fault;
    int count;
    bool restore_fails;
    i32 result;
    int closes;
  } cases[] = {
      {"lost once", PLAT_DDRAW_FAULT_LOST, 1, false, 1, 0},
      {"busy a while", PLAT_DDRAW_FAULT_STILL_DRAWING, 50, false, 1, 0},
      {"lost for good", PLAT_DDRAW_FAULT_LOST, -1, false, 0, 1},
      {"lost, restore refused", PLAT_DDRAW_FAULT_LOST, -1, true, 0, 0},
      {"busy for good", PLAT_DDRAW_FAULT_STILL_DRAWING, -1, false, 0, 1},
      {"broken", PLAT_DDRAW_FAULT_LOCK, 1, false, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    plat_ddraw_fault_set(PLAT_DDRAW_FAULT_NONE, 0);
    // Drops messages left by an earlier case, so that the count at the end belongs to this one
    // alone.
    queued_closes();
    plat_ddraw_fault_set(c.fault, c.count);
    // Set on top of the first fault: the surface must be lost before a restore is tried at all.
    if (c.restore_fails) plat_ddraw_fault_set(PLAT_DDRAW_FAULT_RESTORE, -1);
    DDSURFACEDESC d;
    // Fills the description with junk, `dwSize` included. A lock that succeeds must therefore set
    // it up itself, and one that fails must really clear it.
    memset(&d, 0x77, sizeof d);
    EXPECT_EQ(ks_dsp_surface_lock(ks_dsp_back_surface, &d), c.result);
    if (c.result) {
      EXPECT_NE(d.lpSurface, nullptr);
      EXPECT_EQ(d.dwWidth, 16u);
      EXPECT_EQ(ks_dsp_surface_unlock(ks_dsp_back_surface, &d), DD_OK);
    } else {
      DDSURFACEDESC zero = {};
      EXPECT_EQ(memcmp(&d, &zero, sizeof d), 0) << "the description is zeroed";
    }
    EXPECT_EQ(queued_closes(), c.closes);
  }
}

TEST_F(DdrawPath, PresentsRetryBoundedAndEndOnAFailedRestore) {
  window(0, 0, 16, 8);
  modes(3);
  surfaces(true);
  virtual_screen8();
  ks_dsp_blit_hook = ks_dsp_blit_8_to_32;
  // The whole 16 x 8 mode, so the stretch copies the picture at its own size.
  ks_dsp_full_rect = RECT{0, 0, 16, 8};
  struct Case {
    const char *what;
    PLAT_DDRAW_FAULT fault;
    int count;
    bool restore_fails;
    // Expected result of the stretch present alone. The flip is given the same faults but reports
    // 1 in every case, so for it the test shows that the retries end.
    i32 stretch;
  } cases[] = {
      {"lost once", PLAT_DDRAW_FAULT_LOST, 1, false, 1},
      {"busy a while", PLAT_DDRAW_FAULT_STILL_DRAWING, 20, false, 1},
      {"lost, restore refused", PLAT_DDRAW_FAULT_LOST, -1, true, 0},
      {"lost for good", PLAT_DDRAW_FAULT_LOST, -1, false, 0},
      {"busy for good", PLAT_DDRAW_FAULT_STILL_DRAWING, -1, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    plat_ddraw_fault_set(PLAT_DDRAW_FAULT_NONE, 0);
    plat_ddraw_fault_set(c.fault, c.count);
    if (c.restore_fails) plat_ddraw_fault_set(PLAT_DDRAW_FAULT_RESTORE, -1);
    EXPECT_EQ(ks_dsp_present_stretch(), c.stretch);
    // The faults are set anew for the flip, since the stretch has used up the counted ones: a
    // surface lost once would no longer be lost.
    plat_ddraw_fault_set(PLAT_DDRAW_FAULT_NONE, 0);
    plat_ddraw_fault_set(c.fault, c.count);
    if (c.restore_fails) plat_ddraw_fault_set(PLAT_DDRAW_FAULT_RESTORE, -1);
    EXPECT_EQ(ks_dsp_present_flip(), 1);  // always 1
  }
  plat_ddraw_fault_set(PLAT_DDRAW_FAULT_NONE, 0);
  // Closes posted by presents that gave up are taken off here, so that they cannot be counted by a
  // later test.
  queued_closes();
}

TEST_F(DdrawPath, StretchPresentKeepsASettingsRectangleOnTheSurface) {
  window(0, 0, 16, 8);
  modes(0);
  surfaces(true);
  DDBLTFX fx = {};
  fx.dwSize = sizeof fx;
  fx.dwFillColor = 9;
  // The back surface is one solid index, so scaling plays no part and only the area covered on the
  // front can differ between cases.
  ks_dsp_back_surface->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx);
  struct Case {
    RECT full;
    RECT shown;
  } cases[] = {
      {{0, 0, 16, 8}, {0, 0, 16, 8}},
      {{4, 2, 40, 30}, {4, 2, 16, 8}},      // past the right and bottom
      {{-5, -5, 3, 2}, {0, 0, 3, 2}},       // before the left and top
      {{20, 10, 30, 20}, {0, 0, 0, 0}},     // off the surface
  };
  for (const Case &c : cases) {
    IDirectDrawSurface3 *front = ks_dsp_primary_surface;
    DDBLTFX clear = {};
    clear.dwSize = sizeof clear;
    // `dwFillColor` is zero here, which wipes what the case before left on the front.
    front->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &clear);
    ks_dsp_full_rect = c.full;
    // A rectangle wholly off the surface shows nothing but still counts as success.
    EXPECT_EQ(ks_dsp_present_stretch(), 1);
    std::vector<u8> shown = bytes(front);
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 16; x++) {
        // Right and bottom are exclusive, as in any RECT: for {4, 2, 16, 8} column 15 is covered
        // and column 16 is not.
        bool in = x >= c.shown.left && x < c.shown.right && y >= c.shown.top && y < c.shown.bottom;
        EXPECT_EQ(shown[(size_t)(y * 16 + x)], in ? 9 : 0) << x << "," << y;
      }
  }
}

TEST_F(DdrawPath, WindowedPresentAndRedrawsUseTheClientCorner) {
  // A 640 x 480 x 32 screen with the 4 x 3 client area at (100, 50).
  window(100, 50, 4, 3);
  static const PLAT_DISPLAY_MODE list[] = {{640, 480, 32, 60, 0, 0, 0}};
  plat_display_modes_set(list, 1, 0);
  mode_list[0] = KS_VIDEO_MODE{640, 480, 32, 60, 0, 0, 0, 0};
  ks_dsp_mode_list = mode_list;
  ks_dsp_mode_count = 1;
  ks_dsp_mode_capacity = 1;
  ks_dsp_mode_current = 0;
  surfaces(false);
  // surfaces() leaves both rectangles alone, so they are set by hand: the first is relative to the
  // window, the second is the same area on the screen.
  ks_dsp_client_rect = RECT{0, 0, 4, 3};
  ks_dsp_client_screen_rect = RECT{100, 50, 104, 53};
  virtual_screen8();
  // Rows are packed at the record's width, so pixel (x, y) is now byte 4y + x of the buffer. As 4
  // leaves 1 when divided by 3, its index is still (x + y) % 3, and (0, 2) reads byte 8, index 2.
  ks_dsp_virtual_screen.w = 4;
  ks_dsp_virtual_screen.h = 3;
  ks_dsp_blit_hook = ks_dsp_blit_8_to_32;
  ks_dsp_palette_hook = {ks_dsp_palette_set_32, ks_dsp_palette_entry_32};
  ks_dsp_current_palette = &g_palette;
  ks_dsp_palette_changed = 1;
  // Spoils the table on purpose. The right colours can appear only if the redraw passes the
  // changed palette to the hook before it blits.
  for (u32 &e : ks_dsp_color_tables.table32) e = 0xDEAD;
  // The redraw fills the back surface through the palette just changed.
  ASSERT_EQ(ks_dsp_redraw(), 1);
  std::vector<u8> back = bytes(ks_dsp_back_surface);
  // Each pixel is 4 bytes, blue first, so the blue of pixel (1, 0) is at byte 4 and the red of
  // pixel (2, 0) at byte 10.
  EXPECT_EQ(back[4 * 1], 0x56);  // pixel (1, 0): index 1
  EXPECT_EQ(back[4 * 2 + 2], 0xFF);  // pixel (2, 0): index 2, red
  ASSERT_EQ(ks_dsp_present_window(), 1);
  DDSURFACEDESC d;
  ASSERT_EQ(ks_dsp_surface_lock(ks_dsp_primary_surface, &d), 1);
  // Captures `d` by reference, so it follows each new lock of the primary. It may be used only
  // between a lock and its unlock.
  auto at = [&](int x, int y) { return *(const u32 *)((const u8 *)d.lpSurface + y * d.lPitch + x * 4); };
  EXPECT_EQ(at(101, 50), 0x00123456u);
  EXPECT_EQ(at(102, 50), 0x00FF8001u);
  EXPECT_EQ(at(100, 52), 0x00FF8001u);  // (0, 2): index 2
  // The neighbours left and right of the client area stay black, so the present writes no more
  // than the window's 4 columns.
  EXPECT_EQ(at(99, 50), 0u);
  EXPECT_EQ(at(104, 50), 0u);
  ks_dsp_surface_unlock(ks_dsp_primary_surface, &d);

  // Straight to the primary at the client's corner; a corner past the
  // screen's edge writes nothing outside the surface.
  DDBLTFX clear = {};
  clear.dwSize = sizeof clear;
  // Wipes the picture of the first present, so that the pixel read next can only come from the
  // direct redraw.
  ks_dsp_primary_surface->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &clear);
  EXPECT_EQ(ks_dsp_virtual_screen_redraw(), 1);
  ASSERT_EQ(ks_dsp_surface_lock(ks_dsp_primary_surface, &d), 1);
  EXPECT_EQ(at(101, 50), 0x00123456u);
  ks_dsp_surface_unlock(ks_dsp_primary_surface, &d);
  // Of the 4 x 3 picture only (638, 479) and (639, 479) are on the screen. The second is picture
  // pixel (1, 0), index 1.
  ks_dsp_client_screen_rect = RECT{638, 479, 642, 482};
  EXPECT_EQ(ks_dsp_virtual_screen_redraw(), 1);
  ASSERT_EQ(ks_dsp_surface_lock(ks_dsp_primary_surface, &d), 1);
  EXPECT_EQ(at(639, 479), 0x00123456u);
  ks_dsp_surface_unlock(ks_dsp_primary_surface, &d);

  // Centred in the client area.
  KS_BITMAP small = ks_dsp_virtual_screen;
  // In the 4 x 3 client area the corner becomes (4 - 2) / 2 = 1 and (3 - 1) / 2 = 1. The copied
  // record shares its pixels with the virtual screen.
  small.w = 2;
  small.h = 1;
  ks_dsp_bitmap_present(&small, 1);
  EXPECT_EQ(small.x, 1);
  EXPECT_EQ(small.y, 1);
  ks_dsp_minimized = 1;
  // A value that centring would never give, so that any change of the position shows.
  small.x = 77;
  ks_dsp_bitmap_present(&small, 1);
  EXPECT_EQ(small.x, 77) << "nothing while minimised";
  EXPECT_EQ(ks_dsp_redraw(), 1);
}

TEST_F(DdrawPath, FullScreenRedrawFillsBothBuffers) {
  window(0, 0, 16, 8);
  modes(0);
  surfaces(true);
  virtual_screen8();
  ks_dsp_blit_hook = ks_dsp_blit_8_to_8;
  KS_PALETTE *given = nullptr;
  // Static because a lambda that converts to a plain function pointer cannot capture `given`. It
  // goes through this pointer instead.
  static KS_PALETTE **seen;
  seen = &given;
  ks_dsp_palette_hook = {[](KS_PALETTE *p) { *seen = p; }, ks_dsp_palette_entry_nop};
  ks_dsp_current_palette = &g_palette;
  ASSERT_EQ(ks_dsp_redraw(), 1);
  EXPECT_EQ(given, &g_palette);
  // The surface is 8 bits deep and as wide as the picture, so the bytes must match exactly with no
  // conversion.
  EXPECT_EQ(bytes(ks_dsp_back_surface), virtual_pixels);
  EXPECT_EQ(bytes(ks_dsp_primary_surface), virtual_pixels);
  // Centred in full screen: the mode's size less the bitmap's, halved.
  KS_BITMAP small = ks_dsp_virtual_screen;
  // The halves round down: (16 - 5) / 2 = 5 and (8 - 3) / 2 = 2.
  small.w = 5;
  small.h = 3;
  ks_dsp_bitmap_present(&small, 1);
  EXPECT_EQ(small.x, 5);
  EXPECT_EQ(small.y, 2);
  // With the 3D interface asked for, nothing is drawn.
  KS_DSP_VIDEO_OPTIONS options = {};
  options.flags = KS_DSP_USE_3D;
  ks_dsp_video_options = &options;
  // Cleared so that a call of the palette hook would be seen. The redraw still reports 1, although
  // it does nothing.
  given = nullptr;
  EXPECT_EQ(ks_dsp_redraw(), 1);
  EXPECT_EQ(given, nullptr);
  // The options are a local variable, so the global must not outlive them.
  ks_dsp_video_options = nullptr;
}

TEST_F(DdrawPath, ReleaseLeavesNothing) {
  window(0, 0, 16, 8);
  modes(0);
  surfaces(true);
  ks_dsp_palette_set_8(&g_palette);
  // Raised by hand, because surfaces() does not go through the apply. Without this the zeros
  // expected after the release would prove nothing.
  ks_dsp_video_on = 1;
  ks_dsp_mode_applied = 1;
  EXPECT_GT(plat_ddraw_live_objects(), live_before);
  ks_dsp_directdraw_release();
  EXPECT_EQ(plat_ddraw_live_objects(), live_before);
  EXPECT_EQ(ks_dsp_video_on, 0);
  EXPECT_EQ(ks_dsp_mode_applied, 0);
  EXPECT_EQ(ks_dsp_primary_surface, nullptr);
  EXPECT_EQ(ks_dsp_back_surface, nullptr);
  EXPECT_EQ(ks_dsp_ddraw_palette, nullptr);
  EXPECT_EQ(ks_dsp_ddraw2, nullptr);
  // The one case here in which a redraw reports 0. Being minimised or set to 3D counts as success.
  EXPECT_EQ(ks_dsp_redraw(), 0) << "no surface to draw on";
  ks_dsp_directdraw_release();  // twice is harmless
}

// In a mode wider than 320 the warm-up copies only the picture's first
// (height / B) x (width / B) / width rows, B the mode's bytes per pixel: 30
// rows of a 640 x 480 x 32 mode, and never more rows than the picture has.
TEST_F(DdrawPath, WarmUpOfAWideModeCopiesItsShortenedPicture) {
  window(0, 0, 16, 8);
  modes(4);  // 640 x 480 x 32
  surfaces(true);
  ks_dsp_blit_hook = ks_dsp_blit_8_to_32;
  ks_dsp_present_hook = ks_dsp_present_stretch;
  ks_dsp_full_rect = RECT{0, 0, 640, 480};
  // A second per reading: the 5 s end comes after a few rounds.
  static DWORD now;
  plat_clock_source_set([]() -> DWORD { return now += 1000; });
  struct Case {
    // The cut for this mode is (480 / 4) x (640 / 4) / 640 = 120 x 160 / 640 = 30 rows. A picture
    // of 40 rows is cut to 30, and one of 20 is copied whole.
    i16 rows;   // of the picture
    i32 shown;  // rows copied
  } cases[] = {{40, 30}, {20, 20}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rows);
    // The exact size, so that a row read past the picture shows.
    std::vector<u8> picture((size_t)640 * (size_t)c.rows, 1);
    ks_dsp_virtual_screen = KS_BITMAP{};
    ks_dsp_virtual_screen.w = 640;
    ks_dsp_virtual_screen.h = c.rows;
    ks_dsp_virtual_screen.bpp = 8;
    ks_dsp_virtual_screen.pixels = picture.data();
    DDBLTFX clear = {};
    clear.dwSize = sizeof clear;
    // Without this the 30 rows of the first case would still be there below the 20 of the second.
    ks_dsp_back_surface->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &clear);
    now = 1000;
    ks_dsp_directdraw_warm_up();
    EXPECT_EQ(ks_dsp_virtual_screen.h, c.rows) << "the picture's own record is left as it was";
    std::vector<u8> back = bytes(ks_dsp_back_surface);
    for (i32 y = 0; y < 480; y++) {
      // Checks the first and last pixel of every row, which shows both that the row was copied to
      // its full width and where the copying stopped.
      u32 left, right;
      memcpy(&left, &back[(size_t)y * 640 * 4], 4);
      memcpy(&right, &back[((size_t)y * 640 + 639) * 4], 4);
      u32 want = y < c.shown ? 0x00123456u : 0u;
      ASSERT_EQ(left, want) << "row " << y;
      ASSERT_EQ(right, want) << "row " << y;
    }
  }
  plat_clock_source_set(nullptr);
  // The pixels belonged to a vector that is gone at the end of each round, so the record must not
  // keep pointing at them.
  ks_dsp_virtual_screen = KS_BITMAP{};
}

// ---------------------------------------------------------------------------
// Mode apply: the failures before the shared steps

TEST_F(DdrawPath, ApplyFailsForAnUnshowableDepthOrAFailingStep) {
  window(0, 0, 16, 8);
  struct Case {
    const char *what;
    int mode;
    i32 virtual_bpp;
    PLAT_DDRAW_FAULT fault;
    i32 fullscreen;
  } cases[] = {
      {"24-bit virtual screen", 3, 24, PLAT_DDRAW_FAULT_NONE, 1},
      {"32-bit virtual screen", 3, 32, PLAT_DDRAW_FAULT_NONE, 0},
      {"16-bit virtual screen on an 8-bit surface", 0, 16, PLAT_DDRAW_FAULT_NONE, 1},
      {"no DirectDraw", 3, 8, PLAT_DDRAW_FAULT_CREATE, 1},
      {"no second version", 3, 8, PLAT_DDRAW_FAULT_QUERY, 1},
      {"no cooperative level", 3, 8, PLAT_DDRAW_FAULT_COOPERATIVE, 1},
      {"mode refused", 3, 8, PLAT_DDRAW_FAULT_SET_MODE, 1},
      {"no primary", 3, 8, PLAT_DDRAW_FAULT_SURFACE, 0},
      {"no mode", -1, 8, PLAT_DDRAW_FAULT_NONE, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    modes(c.mode);
    ks_dsp_virtual_bpp = c.virtual_bpp;
    ks_dsp_fullscreen = c.fullscreen;
    // Raised beforehand, so that the 0 expected afterwards must come from the failed apply.
    ks_dsp_video_on = 1;
    // A count of 1 makes the first call of that kind fail, which stops the apply at a different
    // step in each case.
    plat_ddraw_fault_set(c.fault, 1);
    EXPECT_EQ(ks_dsp_video_mode_apply_directdraw(), 0);
    EXPECT_EQ(ks_dsp_video_on, 0);
    EXPECT_EQ(ks_dsp_mode_applied, 0);
    plat_ddraw_fault_set(PLAT_DDRAW_FAULT_NONE, 0);
    // A failed apply may leave behind the objects it had already made. The release must cope with
    // any such partial set, and the count shows that it does.
    ks_dsp_directdraw_release();
    EXPECT_EQ(plat_ddraw_live_objects(), live_before);
  }
  // Minimised: the full-screen state is remembered and the apply goes on windowed.
  modes(3);
  ks_dsp_virtual_bpp = 24;
  ks_dsp_fullscreen = 1;
  ks_dsp_minimized = 1;
  // The apply still fails, because of the 24-bit virtual screen, but only after the primary has
  // been made. That is why the surface can be examined below.
  EXPECT_EQ(ks_dsp_video_mode_apply_directdraw(), 0);
  EXPECT_EQ(ks_dsp_minimized_fullscreen, 1);
  EXPECT_EQ(ks_dsp_fullscreen, 0);
  ASSERT_NE(ks_dsp_primary_surface, nullptr);
  DDSURFACEDESC d = {};
  d.dwSize = sizeof d;
  ks_dsp_primary_surface->GetSurfaceDesc(&d);
  EXPECT_FALSE(d.ddsCaps.dwCaps & DDSCAPS_FLIP) << "windowed primary";
}

// ---------------------------------------------------------------------------
// Mode apply through the shared steps

class DdrawApply : public DdrawPath {
 protected:
  void SetUp() override {
    DdrawPath::SetUp();
    // Needed before virtual_screen(), which allocates through the engine. The stop in TearDown
    // reports what was not given back.
    ASSERT_TRUE(ks_test_engine_start());
    ks_test_boxes_clear();
    params.design_w = 16;
    params.design_h = 8;
    params.min_w = 16;
    params.min_h = 8;
    // The module reports through these pointers, so the tests can read the program's view of the
    // state in the fixture's own variables.
    params.video_on = &video_on;
    params.fullscreen = &fullscreen;
    params.active = &active;
    options.current_mode = &current;
    options.screen = &screen;
    options.flags = KS_DSP_FULLSCREEN_ONLY;
    ks_dsp_params = &params;
    ks_dsp_video_options = &options;
    ks_dsp_current_mode = &current;
    ks_dsp_game_screen = &screen;
  }
  void TearDown() override {
    // Comes first, while `params` is still in place, because the release also clears the program's
    // `video_on` through it. The virtual screen must then be freed before the engine stops, or it
    // would count as a leak.
    ks_dsp_directdraw_release();
    ks_bit_free(&ks_dsp_virtual_screen);
    EXPECT_EQ(ks_test_engine_stop(), 1) << "nothing left allocated";
    DdrawPath::TearDown();
  }
  // A virtual screen of the mode's size and `bpp` bits whose first pixel
  // row holds the given bytes.
  void virtual_screen(i16 bpp, std::vector<u8> first_bytes) {
    KS_RECT r = {0, 0, 16, 8};
    ASSERT_TRUE(ks_bit_alloc(&ks_dsp_virtual_screen, &r, (u8)bpp));
    // The bytes go in raw at the start of the picture: one index a pixel at 8 bits, two bytes with
    // the low one first at 16. They must not exceed the picture's size.
    if (!first_bytes.empty()) memcpy(ks_dsp_virtual_screen.pixels, first_bytes.data(), first_bytes.size());
    ks_dsp_virtual_bpp = bpp;
    ks_dsp_virtual_bytes = bpp / 8;
    ks_dsp_full_rect = RECT{0, 0, 16, 8};
  }
  KS_DSP_PARAMS params = {};
  KS_DSP_VIDEO_OPTIONS options = {};
  KS_VIDEO_MODE current = {};
  KS_BITMAP screen = {};
  i32 video_on = 0, fullscreen = 0, active = 0;
};

TEST_F(DdrawApply, FullScreenShowsTheVirtualScreenOnTheFlippingPair) {
  window(0, 0, 16, 8);
  modes(3);  // 16 x 8 x 32
  virtual_screen(8, {1, 2, 0, 1});
  ks_dsp_current_palette = &g_palette;
  ASSERT_EQ(ks_dsp_video_mode_apply_directdraw(), 1);
  EXPECT_EQ(ks_dsp_fullscreen, 1) << "flag 8 forces full screen";
  EXPECT_EQ(ks_dsp_blit_hook, ks_dsp_blit_8_to_32);
  EXPECT_EQ(ks_dsp_put_pixel_hook, ks_dsp_put_pixel_32);
  EXPECT_EQ(ks_dsp_clear_hook, ks_dsp_clear_32);
  EXPECT_EQ(ks_dsp_palette_hook.set, ks_dsp_palette_set_32);
  EXPECT_EQ(ks_dsp_palette_hook.entry, ks_dsp_palette_entry_32);
  EXPECT_EQ(ks_dsp_present_hook, ks_dsp_present_stretch);
  EXPECT_EQ(ks_dsp_256_colors, 0);
  EXPECT_EQ(ks_dsp_mode_applied, 1);
  EXPECT_EQ(ks_dsp_video_on, 1);
  EXPECT_EQ(video_on, 1);
  EXPECT_EQ(fullscreen, 1);
  EXPECT_EQ(current.bpp, 32);
  EXPECT_EQ(screen.w, 16);
  // The picture through the palette on both buffers.
  for (IDirectDrawSurface3 *s : {ks_dsp_primary_surface, ks_dsp_back_surface}) {
    // Indices 1 and 2 through the palette, 4 bytes each, blue first. The front is compared as well
    // as the back, so the apply itself must have shown the picture.
    std::vector<u8> px = bytes(s);
    EXPECT_EQ(std::vector<u8>(px.begin(), px.begin() + 8), (std::vector<u8>{0x56, 0x34, 0x12, 0, 0x01, 0x80, 0xFF, 0}));
  }
  // A Mode X mode flips; the release leaves nothing.
  mode_list[3].type = 1;
  ASSERT_EQ(ks_dsp_video_mode_apply_directdraw(), 1);
  EXPECT_EQ(ks_dsp_present_hook, ks_dsp_present_flip);
  EXPECT_EQ(ks_dsp_present_fullscreen(0), 1);
  ks_dsp_directdraw_release();
  EXPECT_EQ(plat_ddraw_live_objects(), live_before);
  EXPECT_EQ(video_on, 0);
}

TEST_F(DdrawApply, SixteenBitSurfacesTakeTheirMasksAndKey) {
  window(0, 0, 16, 8);
  // In 5-5-5 red starts at bit 10. Moving its top bit down to bit 7 takes a shift of 10 + 5 - 8 =
  // 7, so 0x7C00 >> 7 gives 0xF8.
  static const PLAT_DISPLAY_MODE list[] = {{16, 8, 16, 60, 0x7C00, 0x03E0, 0x001F}, {16, 8, 32, 60, 0, 0, 0}};
  plat_display_modes_set(list, 2, 0);
  mode_list[0] = KS_VIDEO_MODE{16, 8, 16, 60, 0, 0, 0, 0};
  mode_list[1] = KS_VIDEO_MODE{16, 8, 32, 60, 0, 0, 0, 0};
  ks_dsp_mode_list = mode_list;
  ks_dsp_mode_count = 2;
  ks_dsp_mode_capacity = 2;
  ks_dsp_mode_current = 0;
  ks_dsp_mode_desktop = 0;
  virtual_screen(16, {0x1F, 0x7C});  // 5-5-5 magenta
  ASSERT_EQ(ks_dsp_video_mode_apply_directdraw(), 1);
  EXPECT_EQ(ks_dsp_blit_hook, ks_dsp_blit_16_to_16);
  EXPECT_EQ(ks_dsp_pixel_format16.red_shift, 7);
  EXPECT_EQ(ks_dsp_pixel_format16.red_bits, 5);
  EXPECT_EQ(ks_dsp_pixel_format16.green_bits, 5);
  // Full red and full blue in this format: 0x7C00 | 0x001F.
  EXPECT_EQ(ks_dsp_color_key16, 0x7C1F);
  EXPECT_EQ(ks_dsp_256_colors, 1);
  std::vector<u8> px = bytes(ks_dsp_primary_surface);
  EXPECT_EQ(px[0], 0x1F);
  EXPECT_EQ(px[1], 0x7C);

  // The same picture on a 32-bit surface: blue, green, red in the display's format.
  ks_dsp_mode_current = 1;
  // Cleared so that the value expected below can only come from the second apply.
  ks_dsp_color_key16 = 0;
  ASSERT_EQ(ks_dsp_video_mode_apply_directdraw(), 1);
  EXPECT_EQ(ks_dsp_blit_hook, ks_dsp_blit_16_to_32);
  EXPECT_EQ(ks_dsp_color_key16, 0x7C1F) << "recomputed";
  px = bytes(ks_dsp_primary_surface);
  // Read as 5-6-5, the same pixel would give red 0x78 and some green. The clean 0xF8, 0x00, 0xF8
  // shows that the 5-5-5 masks are still in use.
  EXPECT_EQ(std::vector<u8>(px.begin(), px.begin() + 3), (std::vector<u8>{0xF8, 0x00, 0xF8}));
}

TEST_F(DdrawApply, WindowedUsesAClippedPrimaryAndASystemMemoryBack) {
  window(100, 50, 16, 8);
  static const PLAT_DISPLAY_MODE list[] = {{640, 480, 32, 60, 0, 0, 0}};
  plat_display_modes_set(list, 1, 0);
  mode_list[0] = KS_VIDEO_MODE{640, 480, 32, 60, 0, 0, 0, 0};
  ks_dsp_mode_list = mode_list;
  ks_dsp_mode_count = 1;
  ks_dsp_mode_capacity = 1;
  ks_dsp_mode_current = 0;
  ks_dsp_mode_desktop = 0;
  options.flags = KS_DSP_WINDOWED_ONLY;
  virtual_screen(8, {2});
  ks_dsp_current_palette = &g_palette;
  ks_dsp_palette_changed = 1;
  ASSERT_EQ(ks_dsp_video_mode_apply_directdraw(), 1);
  EXPECT_EQ(ks_dsp_fullscreen, 0);
  EXPECT_EQ(ks_dsp_present_hook, ks_dsp_present_window);
  // The client area where the shared steps left the window.
  POINT corner_at = {0, 0};
  // Asked of the window and not assumed to be (100, 50), since the apply may move it.
  ClientToScreen(ks_dsp_hwnd, &corner_at);
  EXPECT_EQ(ks_dsp_client_screen_rect.left, corner_at.x);
  EXPECT_EQ(ks_dsp_client_screen_rect.top, corner_at.y);
  DDSURFACEDESC d = {};
  d.dwSize = sizeof d;
  ks_dsp_back_surface->GetSurfaceDesc(&d);
  EXPECT_TRUE(d.ddsCaps.dwCaps & DDSCAPS_SYSTEMMEMORY);
  // The width of the mode, not the 16 of the client area.
  EXPECT_EQ(d.dwWidth, 640u);
  ASSERT_EQ(ks_dsp_present_window(), 1);
  DDSURFACEDESC p;
  ASSERT_EQ(ks_dsp_surface_lock(ks_dsp_primary_surface, &p), 1);
  // Points at the client's first pixel on the primary. Byte 2 is red, and index 2 has 0xFF there.
  const u8 *corner = (const u8 *)p.lpSurface + corner_at.y * p.lPitch + corner_at.x * 4;
  EXPECT_EQ(corner[2], 0xFF) << "index 2 in red at the client's corner";
  ks_dsp_surface_unlock(ks_dsp_primary_surface, &p);
}

TEST_F(DdrawApply, WarmUpEndsOnItsCount) {
  window(0, 0, 16, 8);
  modes(3);
  virtual_screen(8, {1});
  ASSERT_EQ(ks_dsp_video_mode_apply_directdraw(), 1);
  // The clock does not move: the count alone ends the warm-up.
  static DWORD now;
  now = 1000;
  plat_clock_source_set([]() -> DWORD { return now; });
  // With the clock standing still the time limit is never reached, so a warm-up that lost its
  // count would hang here.
  ks_dsp_directdraw_warm_up();
  plat_clock_source_set(nullptr);
  EXPECT_EQ(bytes(ks_dsp_back_surface)[0], 0x56);
}

// The full-screen redraw shows the splash picture centred in the virtual
// screen at its depth, through the splash's palette, and leaves the picture
// itself as it was for the splash window.
TEST_F(DdrawApply, FullScreenRedrawShowsTheSplashUnchanged) {
  window(0, 0, 16, 8);
  modes(1);  // 16 x 8 x 16
  // Makes the surfaces directly and not through the apply, so that the test can put in its own
  // palette hook before anything is drawn.
  surfaces(true);
  virtual_screen(16, {});
  ks_dsp_blit_hook = ks_dsp_blit_16_to_16;
  static KS_PALETTE *given;
  given = nullptr;
  ks_dsp_palette_hook = {[](KS_PALETTE *p) { given = p; }, ks_dsp_palette_entry_nop};
  // Centred, the 4 x 2 picture starts at ((16 - 4) / 2, (8 - 2) / 2) = (6, 3) and covers columns 6
  // to 9 of rows 3 and 4. The places checked at columns 5 and 10 lie just outside it.
  u8 picture[8] = {1, 2, 1, 2, 2, 1, 2, 1};
  KS_BITMAP &splash = ks_dsp_splash_bitmap;
  splash = KS_BITMAP{};
  splash.w = 4;
  splash.h = 2;
  splash.bpp = 8;
  splash.pixels = picture;
  splash.palette = &g_palette;
  // Kept for comparison: whatever the redraw does with the palette while converting, it must leave
  // the reference count as it found it.
  u32 refs = g_palette.ref_count;
  ASSERT_EQ(ks_dsp_redraw(), 1);
  EXPECT_EQ(given, &g_palette);
  auto at = [](int x, int y) {
    // The virtual screen is 16 pixels wide at 2 bytes each, low byte first.
    const u8 *p = ks_dsp_virtual_screen.pixels + (y * 16 + x) * 2;
    return (u16)(p[0] | (p[1] << 8));
  };
  EXPECT_EQ(at(6, 3), 0x11AA);  // index 1 in 5-6-5
  EXPECT_EQ(at(7, 3), 0xFC00);  // index 2
  EXPECT_EQ(at(6, 4), 0xFC00);
  EXPECT_EQ(at(5, 3), 0);
  EXPECT_EQ(at(10, 3), 0);
  std::vector<u8> shown = bytes(ks_dsp_primary_surface);
  EXPECT_EQ(shown[(3 * 16 + 6) * 2], 0xAA);
  EXPECT_EQ(shown[(3 * 16 + 6) * 2 + 1], 0x11);
  EXPECT_EQ(splash.bpp, 8);
  // The redraw has to convert a copy. The record must still point at the 8-bit picture, and the
  // indices in it must be unchanged.
  EXPECT_EQ(splash.pixels, picture);
  EXPECT_EQ(picture[1], 2);
  EXPECT_EQ(splash.palette, &g_palette);
  EXPECT_EQ(g_palette.ref_count, refs);
  // The splash record is global and points at the local array, so it is emptied before the array
  // goes away.
  splash = KS_BITMAP{};
}

}  // namespace
