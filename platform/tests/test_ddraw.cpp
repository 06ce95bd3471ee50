// DirectDraw over memory surfaces: objects and their references, the mode
// listing, surfaces, flips, blits with clipping and stretching, palettes, the
// fault injection, and (with a display) the picture on the window.
#include <SDL.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support_window.h"
#include "win_ddraw.h"
#include "win_display.h"

namespace {

// Exclusive and full screen go together: ObjectsAndCooperativeLevels expects either flag alone to
// be refused.
const DWORD kExclusive =
    DDSCL_FULLSCREEN | DDSCL_ALLOWREBOOT | DDSCL_NOWINDOWCHANGES | DDSCL_EXCLUSIVE | DDSCL_ALLOWMODEX;

// Tests refer to these by index, so the order matters. Zero masks leave the channel layout to the
// default (5-6-5 at 16 bits), while entry 5 asks for 5-5-5. Entries 0 and 1 differ only in refresh
// rate, which the merged listing relies on, and entry 4 is 30 pixels wide so that its rows need
// padding.
const PLAT_DISPLAY_MODE kModes[] = {
    {640, 480, 32, 60, 0, 0, 0}, {640, 480, 32, 75, 0, 0, 0}, {640, 480, 16, 60, 0, 0, 0},
    {320, 200, 8, 70, 0, 0, 0},  {30, 20, 24, 60, 0, 0, 0},   {800, 600, 16, 60, 0x7C00, 0x03E0, 0x001F},
};

// Gives each test a 640 x 480 popup window, the modes above and no pending fault. A test opens at
// most one object into `dd`, which TearDown releases, but must release every surface, palette and
// clipper itself, or the count of live objects fails it.
class DDraw : public WindowModel {
 protected:
  void SetUp() override {
    WindowModel::SetUp();
    plat_ddraw_fault_set(PLAT_DDRAW_FAULT_NONE, 0);
    // Six modes, with entry 0 (640 x 480, 32 bits, 60 Hz) as the current one. This comes after the
    // base SetUp, which sets a screen size of its own.
    plat_display_modes_set(kModes, 6, 0);
    hwnd = make("Test Main", 0, 0, 640, 480, WS_POPUP);
    live_before = plat_ddraw_live_objects();
  }
  void TearDown() override {
    // Released before the count below, as the object would otherwise be counted as left alive
    // itself.
    if (dd) dd->Release();
    plat_ddraw_fault_set(PLAT_DDRAW_FAULT_NONE, 0);
    EXPECT_EQ(plat_ddraw_live_objects(), live_before) << "objects left alive";
    plat_display_modes_reset();
    WindowModel::TearDown();
  }
  // Goes the way of a real caller: create the first interface, ask it for the second, drop the
  // first. `dd` then holds the only reference. It is overwritten without a release, so call this
  // once per test.
  IDirectDraw2 *open(DWORD level = kExclusive) {
    IDirectDraw *first = nullptr;
    EXPECT_EQ(DirectDrawCreate(nullptr, &first, nullptr), DD_OK);
    if (!first) return nullptr;
    void *second = nullptr;
    EXPECT_EQ(first->QueryInterface(IID_IDirectDraw2, &second), DD_OK);
    first->Release();
    dd = static_cast<IDirectDraw2 *>(second);
    if (dd) {
      EXPECT_EQ(dd->SetCooperativeLevel(hwnd, level), DD_OK);
    }
    return dd;
  }
  // Null means CreateSurface refused the description, which some tests expect. Otherwise the
  // caller owns the one reference that is left, since the first interface is released here.
  IDirectDrawSurface3 *surface(DDSURFACEDESC *desc) {
    IDirectDrawSurface *first = nullptr;
    if (dd->CreateSurface(desc, &first, nullptr) != DD_OK) return nullptr;
    void *third = nullptr;
    EXPECT_EQ(first->QueryInterface(IID_IDirectDrawSurface3, &third), DD_OK);
    first->Release();
    return static_cast<IDirectDrawSurface3 *>(third);
  }
  // No size or format is given, so both come from the current display mode. The exclusive level
  // must be set first; at the normal level the creation fails with DDERR_NOEXCLUSIVEMODE.
  IDirectDrawSurface3 *flipping_primary() {
    DDSURFACEDESC d = {};
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
    d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX;
    d.dwBackBufferCount = 1;
    return surface(&d);
  }
  IDirectDrawSurface3 *plain(int w, int h, int bpp = 0) {
    DDSURFACEDESC d = {};
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
    d.dwWidth = (DWORD)w;
    d.dwHeight = (DWORD)h;
    // With `bpp` 0 no pixel format is passed and the surface takes the depth of the current mode.
    // A surface meant for a blit must match the depth of the other one, so tests either pass the
    // same depth or leave it out for both.
    if (bpp) {
      d.dwFlags |= DDSD_PIXELFORMAT;
      d.ddpfPixelFormat.dwSize = sizeof d.ddpfPixelFormat;
      d.ddpfPixelFormat.dwFlags = bpp == 8 ? DDPF_PALETTEINDEXED8 | DDPF_RGB : DDPF_RGB;
      d.ddpfPixelFormat.dwRGBBitCount = (DWORD)bpp;
    }
    return surface(&d);
  }
  HWND hwnd = nullptr;
  IDirectDraw2 *dd = nullptr;
  int live_before = 0;
};

// Reads a surface into rows of bytes (the pitch's padding left out).
std::vector<BYTE> read(IDirectDrawSurface3 *s) {
  DDSURFACEDESC d = {};
  d.dwSize = sizeof d;
  EXPECT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
  // Bytes of real pixels in a row, without padding: 3 pixels at 24 bits give 9 bytes although the
  // pitch is 12. Callers can therefore index the result as y * width + x, times the bytes per
  // pixel.
  size_t row = d.dwWidth * (d.ddpfPixelFormat.dwRGBBitCount / 8);
  std::vector<BYTE> out;
  for (DWORD y = 0; y < d.dwHeight; ++y) {
    const BYTE *p = (const BYTE *)d.lpSurface + (size_t)y * (size_t)d.lPitch;
    out.insert(out.end(), p, p + row);
  }
  // Needed before any further use: a second Lock gives DDERR_SURFACEBUSY, and a locked buffer
  // stops a flip.
  s->Unlock(nullptr);
  return out;
}

// Writes one byte per pixel (8-bit surfaces) from `pixels`, row by row.
void write8(IDirectDrawSurface3 *s, const std::vector<BYTE> &pixels) {
  DDSURFACEDESC d = {};
  d.dwSize = sizeof d;
  // A failed ASSERT leaves only this helper, not the calling test, which goes on with the surface
  // unwritten. `pixels` must hold at least width x height bytes.
  ASSERT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
  for (DWORD y = 0; y < d.dwHeight; ++y)
    memcpy((BYTE *)d.lpSurface + (size_t)y * (size_t)d.lPitch, pixels.data() + y * d.dwWidth, d.dwWidth);
  s->Unlock(nullptr);
}

TEST_F(DDraw, ObjectsAndCooperativeLevels) {
  IDirectDraw *first = nullptr;
  ASSERT_EQ(DirectDrawCreate(nullptr, &first, nullptr), DD_OK);
  // Starts as a non-null pointer so that the check below proves a refused query clears it.
  void *other = &first;
  EXPECT_EQ(first->QueryInterface(IID_IDirectDrawSurface3, &other), DDERR_UNSUPPORTED);
  EXPECT_EQ(other, nullptr);
  void *second = nullptr;
  ASSERT_EQ(first->QueryInterface(IID_IDirectDraw2, &second), DD_OK);
  // Zero although `second` is still in use: the two interfaces count their references apart, and
  // the object lives on through the second one.
  EXPECT_EQ(first->Release(), 0u);
  // From here on TearDown releases the object, also when a later check fails.
  dd = static_cast<IDirectDraw2 *>(second);
  EXPECT_EQ(dd->AddRef(), 2u);
  EXPECT_EQ(dd->Release(), 1u);

  struct Case {
    HWND window;
    DWORD flags;
    HRESULT result;
  } cases[] = {
      {hwnd, kExclusive, DD_OK},
      {hwnd, DDSCL_NORMAL, DD_OK},
      {nullptr, DDSCL_NORMAL, DD_OK},
      {nullptr, kExclusive, DDERR_INVALIDPARAMS},
      {(HWND)(uintptr_t)0x12340, kExclusive, DDERR_INVALIDPARAMS},
      {hwnd, DDSCL_EXCLUSIVE, DDERR_INVALIDPARAMS},
      {hwnd, DDSCL_FULLSCREEN, DDERR_INVALIDPARAMS},
      {hwnd, 0, DDERR_INVALIDPARAMS},
  };
  // The cases run in order on one object. The normal level takes a null window, while the
  // exclusive one needs a handle that belongs to a window; 0x12340 stands for a handle nobody
  // created. Flags of 0 name no level and are refused too.
  for (const Case &c : cases) EXPECT_EQ(dd->SetCooperativeLevel(c.window, c.flags), c.result) << c.flags;

  DDCAPS caps = {};
  EXPECT_EQ(dd->GetCaps(&caps, nullptr), DDERR_INVALIDPARAMS);  // size not set
  caps.dwSize = sizeof caps;
  EXPECT_EQ(dd->GetCaps(&caps, nullptr), DD_OK);
  EXPECT_EQ(caps.ddsCaps.dwCaps & DDSCAPS_STANDARDVGAMODE, 0u);
  EXPECT_EQ(dd->GetCaps(nullptr, nullptr), DDERR_INVALIDPARAMS);
}

// What `collect` fills. The -1 never equals a size, so by default the listing runs to its end.
struct Listed {
  std::vector<DDSURFACEDESC> modes;
  int stop_after = -1;
};

// The description is copied, so the list stays usable after the call. With stop_after = 2 the
// first call returns OK and the second, having stored its mode, cancels, which leaves two entries.
HRESULT CALLBACK collect(DDSURFACEDESC *mode, void *context) {
  Listed *l = (Listed *)context;
  l->modes.push_back(*mode);
  return (int)l->modes.size() == l->stop_after ? DDENUMRET_CANCEL : DDENUMRET_OK;
}

TEST_F(DDraw, ModeListingFollowsTheDisplayList) {
  open();
  Listed all;
  ASSERT_EQ(dd->EnumDisplayModes(DDEDM_REFRESHRATES, nullptr, &all, collect), DD_OK);
  ASSERT_EQ(all.modes.size(), 6u);
  // With refresh rates asked for, each entry of kModes is listed on its own and in the order of
  // the table; the mask checks below rely on those indices.
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(all.modes[i].dwWidth, (DWORD)kModes[i].width);
    EXPECT_EQ(all.modes[i].dwHeight, (DWORD)kModes[i].height);
    EXPECT_EQ(all.modes[i].ddpfPixelFormat.dwRGBBitCount, (DWORD)kModes[i].bpp);
    EXPECT_EQ(all.modes[i].dwRefreshRate, (DWORD)kModes[i].refresh);
    EXPECT_EQ(all.modes[i].ddsCaps.dwCaps & (DDSCAPS_MODEX | DDSCAPS_STANDARDVGAMODE), 0u);
  }
  // Channel masks: 5-6-5 by default, 5-5-5 as the list says, palette flag at 8 bits.
  EXPECT_EQ(all.modes[2].ddpfPixelFormat.dwRBitMask, 0xF800u);
  EXPECT_EQ(all.modes[2].ddpfPixelFormat.dwGBitMask, 0x07E0u);
  EXPECT_EQ(all.modes[2].ddpfPixelFormat.dwBBitMask, 0x001Fu);
  EXPECT_EQ(all.modes[5].ddpfPixelFormat.dwRBitMask, 0x7C00u);
  EXPECT_EQ(all.modes[5].ddpfPixelFormat.dwGBitMask, 0x03E0u);
  EXPECT_TRUE(all.modes[3].ddpfPixelFormat.dwFlags & DDPF_PALETTEINDEXED8);
  EXPECT_EQ(all.modes[4].lPitch, 92);  // 30 x 3 rounded to 4

  Listed merged;
  // Without DDEDM_REFRESHRATES, modes that differ only in their rate become one, so the 60 and 75
  // Hz entries merge and six modes turn into five.
  ASSERT_EQ(dd->EnumDisplayModes(0, nullptr, &merged, collect), DD_OK);
  ASSERT_EQ(merged.modes.size(), 5u);  // 640 x 480 x 32 once, refresh 0
  EXPECT_EQ(merged.modes[0].dwRefreshRate, 0u);

  Listed first_two;
  first_two.stop_after = 2;
  dd->EnumDisplayModes(DDEDM_REFRESHRATES, nullptr, &first_two, collect);
  EXPECT_EQ(first_two.modes.size(), 2u);

  DDSURFACEDESC filter = {};
  filter.dwSize = sizeof filter;
  // Only the fields named in dwFlags take part in the match. Width and height alone let three
  // entries through: 32 bits at 60 Hz, 32 bits at 75 Hz, and 16 bits at 60 Hz.
  filter.dwFlags = DDSD_WIDTH | DDSD_HEIGHT;
  filter.dwWidth = 640;
  filter.dwHeight = 480;
  Listed sized;
  dd->EnumDisplayModes(DDEDM_REFRESHRATES, &filter, &sized, collect);
  EXPECT_EQ(sized.modes.size(), 3u);
  EXPECT_EQ(dd->EnumDisplayModes(0, nullptr, nullptr, nullptr), DDERR_INVALIDPARAMS);

  DDSURFACEDESC cur = {};
  // A zero dwSize is refused; the caller has to fill it in before every such call.
  EXPECT_EQ(dd->GetDisplayMode(&cur), DDERR_INVALIDPARAMS);
  cur.dwSize = sizeof cur;
  ASSERT_EQ(dd->GetDisplayMode(&cur), DD_OK);
  EXPECT_EQ(cur.dwWidth, 640u);
  EXPECT_EQ(cur.ddpfPixelFormat.dwRGBBitCount, 32u);
  EXPECT_EQ(cur.dwRefreshRate, 60u);
}

TEST_F(DDraw, SetDisplayModeSelectsAndReleaseRestores) {
  open();
  struct Case {
    DWORD w, h, bpp, hz;
    HRESULT result;
    int current;
  } cases[] = {
      {320, 200, 8, 0, DD_OK, 3},          {640, 480, 32, 75, DD_OK, 1}, {800, 600, 16, 60, DD_OK, 5},
      {640, 480, 24, 0, DDERR_INVALIDMODE, 5}, {1024, 768, 16, 0, DDERR_INVALIDMODE, 5},
      {640, 480, 16, 85, DDERR_INVALIDMODE, 5},
  };
  // `current` is the index in kModes after the call. A rate of 0 accepts whatever the list offers,
  // so 320 x 200 x 8 finds the 70 Hz entry. A rate that is named must exist: 640 x 480 x 16 at 85
  // Hz is refused, and like the other refusals it leaves entry 5 in place.
  for (const Case &c : cases) {
    EXPECT_EQ(dd->SetDisplayMode(c.w, c.h, c.bpp, c.hz, 0), c.result) << c.w << "x" << c.h << "x" << c.bpp;
    EXPECT_EQ(plat_display_mode_current(), c.current);
  }
  // The screen metrics follow the mode: 800 comes from entry 5, the last one that was accepted.
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 800);
  EXPECT_EQ(dd->RestoreDisplayMode(), DD_OK);
  EXPECT_EQ(plat_display_mode_current(), 0);
  // Leaves the desktop's mode once more, so that the release below has something to restore.
  EXPECT_EQ(dd->SetDisplayMode(320, 200, 8, 0, DDSDM_STANDARDVGAMODE), DD_OK);
  dd->Release();
  // Keeps TearDown from releasing the object a second time.
  dd = nullptr;
  EXPECT_EQ(plat_display_mode_current(), 0) << "the desktop's mode comes back with the object";
}

TEST_F(DDraw, SurfacesHaveTheModeFormatAndRoundedPitch) {
  open();
  ASSERT_EQ(dd->SetDisplayMode(320, 200, 8, 0, 0), DD_OK);
  struct Case {
    int w, h, bpp;
    LONG pitch;
  } cases[] = {
      {3, 2, 8, 4}, {5, 1, 16, 12}, {3, 3, 24, 12}, {7, 2, 32, 28}, {4, 4, 0, 4},  // 0: the mode's depth, 8
  };
  // Expected pitches are the row's bytes rounded up to a multiple of 4: 5 pixels at 16 bits are 10
  // bytes and become 12, 3 at 24 bits are 9 and become 12, while 7 at 32 bits are 28 already.
  for (const Case &c : cases) {
    IDirectDrawSurface3 *s = plain(c.w, c.h, c.bpp);
    ASSERT_NE(s, nullptr);
    DDSURFACEDESC d = {};
    d.dwSize = sizeof d;
    ASSERT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
    EXPECT_EQ(d.lPitch, c.pitch);
    EXPECT_EQ(d.dwWidth, (DWORD)c.w);
    EXPECT_EQ(d.ddpfPixelFormat.dwRGBBitCount, (DWORD)(c.bpp ? c.bpp : 8));
    EXPECT_NE(d.lpSurface, nullptr);
    EXPECT_TRUE(d.ddsCaps.dwCaps & DDSCAPS_SYSTEMMEMORY);
    // The memory is there, zeroed, to its last byte.
    const BYTE *p = (const BYTE *)d.lpSurface;
    // The last byte is at pitch x height - 1, for the 3 x 2 surface at 8 bits 4 x 2 - 1 = 7, so it
    // may lie in the padding of the last row.
    EXPECT_EQ(p[(size_t)c.pitch * (size_t)c.h - 1], 0);
    EXPECT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DDERR_SURFACEBUSY);
    EXPECT_EQ(s->Unlock(nullptr), DD_OK);
    EXPECT_EQ(s->Unlock(nullptr), DDERR_NOTLOCKED);
    // A rectangle locks from its corner.
    RECT r = {1, 1, 2, 2};
    // The rectangle ends at (2, 2), so the 5 x 1 case has no room for it and is left out.
    if (c.w > 1 && c.h > 1) {
      ASSERT_EQ(s->Lock(&r, &d, 0, nullptr), DD_OK);
      // One row and one pixel further on: 12 + 3 = 15 bytes for the 24-bit case. Comparing with
      // `p` from the earlier lock also shows that the memory stays where it was between locks.
      EXPECT_EQ((const BYTE *)d.lpSurface - p, c.pitch + (c.bpp ? c.bpp : 8) / 8);
      s->Unlock(nullptr);
    }
    // One pixel too wide. Lock refuses such a rectangle, whereas Blt clips it.
    RECT outside = {0, 0, c.w + 1, 1};
    EXPECT_EQ(s->Lock(&outside, &d, 0, nullptr), DDERR_INVALIDPARAMS);
    s->Release();
  }
  DDSURFACEDESC bad = {};
  bad.dwSize = sizeof bad;
  bad.dwFlags = DDSD_CAPS | DDSD_WIDTH;  // no height
  bad.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
  bad.dwWidth = 4;
  IDirectDrawSurface *none = nullptr;
  EXPECT_EQ(dd->CreateSurface(&bad, &none, nullptr), DDERR_INVALIDPARAMS);
  // `plain` returns null for a creation that was refused: an empty width, a height far beyond
  // reason, and a depth of 15 bits.
  EXPECT_EQ(plain(0, 4), nullptr);
  EXPECT_EQ(plain(4, 100000), nullptr);
  EXPECT_EQ(plain(4, 4, 15), nullptr);
}

TEST_F(DDraw, FlippingPrimaryExchangesBuffers) {
  open();
  ASSERT_EQ(dd->SetDisplayMode(320, 200, 8, 0, 0), DD_OK);
  IDirectDrawSurface3 *front = flipping_primary();
  ASSERT_NE(front, nullptr);
  DDSCAPS caps = {DDSCAPS_BACKBUFFER};
  IDirectDrawSurface3 *back = nullptr;
  // This hands out a reference of its own, which the test releases before the primary.
  ASSERT_EQ(front->GetAttachedSurface(&caps, &back), DD_OK);
  DDSCAPS other = {DDSCAPS_OFFSCREENPLAIN};
  IDirectDrawSurface3 *none = nullptr;
  EXPECT_EQ(front->GetAttachedSurface(&other, &none), DDERR_NOTFOUND);
  DDSURFACEDESC d = {};
  d.dwSize = sizeof d;
  ASSERT_EQ(back->GetSurfaceDesc(&d), DD_OK);
  EXPECT_EQ(d.dwWidth, 320u);
  EXPECT_EQ(d.dwHeight, 200u);
  EXPECT_EQ(d.ddpfPixelFormat.dwRGBBitCount, 8u);
  EXPECT_TRUE(d.ddsCaps.dwCaps & DDSCAPS_BACKBUFFER);

  std::vector<BYTE> picture(320 * 200, 7);
  write8(back, picture);
  EXPECT_EQ(read(front)[0], 0);
  // The flip swaps the pictures, not the interfaces: `front` and `back` stay valid and each now
  // shows what the other had, 7 in front and 0 behind.
  ASSERT_EQ(front->Flip(nullptr, DDFLIP_WAIT), DD_OK);
  EXPECT_EQ(read(front)[0], 7);
  EXPECT_EQ(read(back)[0], 0);
  // Naming the chain's own back buffer does the same as passing null. The second flip brings the
  // zeroed picture back to the front.
  ASSERT_EQ(front->Flip(back, 0), DD_OK);
  EXPECT_EQ(read(front)[0], 0);
  // The third flip puts the 7s in front again, so the call below has to exchange the buffers to
  // show 0. Calling it a second time changes nothing, as the first front buffer is already there;
  // a plain flip would have brought back the 7s.
  ASSERT_EQ(front->Flip(nullptr, 0), DD_OK);
  // The desktop's picture is the first front buffer's.
  ASSERT_EQ(dd->FlipToGDISurface(), DD_OK);
  EXPECT_EQ(read(front)[0], 0);
  EXPECT_EQ(dd->FlipToGDISurface(), DD_OK);
  EXPECT_EQ(read(front)[0], 0);
  // A plain surface does not flip; a locked buffer blocks a flip.
  IDirectDrawSurface3 *p = plain(4, 4);
  EXPECT_EQ(p->Flip(nullptr, 0), DDERR_UNSUPPORTED);
  // `p` is a surface of its own and not part of the chain, so it cannot be the target of the flip.
  EXPECT_EQ(front->Flip(p, 0), DDERR_INVALIDPARAMS);
  p->Release();
  // The lock is on the back buffer while the flip is asked of the front: any locked buffer of the
  // pair holds it up.
  ASSERT_EQ(back->Lock(nullptr, &d, 0, nullptr), DD_OK);
  EXPECT_EQ(front->Flip(nullptr, 0), DDERR_SURFACEBUSY);
  back->Unlock(nullptr);
  // The engine's order of release: back buffer, then primary.
  back->Release();
  front->Release();

  // A flipping primary needs the exclusive level.
  ASSERT_EQ(dd->SetCooperativeLevel(hwnd, DDSCL_NORMAL), DD_OK);
  DDSURFACEDESC fd = {};
  fd.dwSize = sizeof fd;
  fd.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
  fd.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX;
  fd.dwBackBufferCount = 1;
  IDirectDrawSurface *s1 = nullptr;
  EXPECT_EQ(dd->CreateSurface(&fd, &s1, nullptr), DDERR_NOEXCLUSIVEMODE);
}

// One 8-bit surface of 6 x 4 filled with the pixel index y * 6 + x + 1, a
// second one zeroed; each case blits and compares with the expected picture.
TEST_F(DDraw, BltClipsAtEveryEdgeAndStretches) {
  open();
  ASSERT_EQ(dd->SetDisplayMode(320, 200, 8, 0, 0), DD_OK);
  const int W = 6, H = 4;
  // Counting from 1, (0, 0) gives 1 and (5, 3) gives 24, so no source pixel is 0 and a 0 in the
  // result means the blit left that pixel alone.
  auto src_pixel = [](int x, int y) { return (BYTE)(y * W + x + 1); };
  struct Case {
    const char *what;
    RECT dst;
    RECT src;
    // Expected: for each destination pixel the source pixel (x, y), or none.
    int (*expect_x)(int x, int y);
    int (*expect_y)(int x, int y);
    RECT covered;  // destination pixels written
  } cases[] = {
      {"inside", {1, 1, 3, 3}, {0, 0, 2, 2}, [](int x, int) { return x - 1; }, [](int, int y) { return y - 1; },
       {1, 1, 3, 3}},
      {"left edge", {-2, 0, 2, 2}, {0, 0, 4, 2}, [](int x, int) { return x + 2; }, [](int, int y) { return y; },
       {0, 0, 2, 2}},
      {"top edge", {0, -3, 2, 1}, {0, 0, 2, 4}, [](int x, int) { return x; }, [](int, int y) { return y + 3; },
       {0, 0, 2, 1}},
      {"right edge", {4, 0, 8, 1}, {0, 0, 4, 1}, [](int x, int) { return x - 4; }, [](int, int) { return 0; },
       {4, 0, 6, 1}},
      {"bottom edge", {0, 3, 1, 7}, {0, 0, 1, 4}, [](int, int) { return 0; }, [](int, int y) { return y - 3; },
       {0, 3, 1, 4}},
      {"source past its right edge", {0, 0, 4, 1}, {4, 0, 8, 1}, [](int x, int) { return x + 4; },
       [](int, int) { return 0; }, {0, 0, 2, 1}},
      {"source before its top", {0, 0, 1, 3}, {0, -2, 1, 1}, [](int, int) { return 0; },
       [](int, int y) { return y - 2; }, {0, 2, 1, 3}},
      {"stretched twice", {0, 0, 4, 4}, {0, 0, 2, 2}, [](int x, int) { return x / 2; },
       [](int, int y) { return y / 2; }, {0, 0, 4, 4}},
      {"halved", {0, 0, 3, 2}, {0, 0, 6, 4}, [](int x, int) { return x * 2; }, [](int, int y) { return y * 2; },
       {0, 0, 3, 2}},
      {"wholly outside", {6, 0, 9, 2}, {0, 0, 3, 2}, nullptr, nullptr, {0, 0, 0, 0}},
      // Rectangles spanning the whole coordinate range: the surface shows the
      // middle of the source, or nothing of a source that huge.
      {"destination of every coordinate", {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, {0, 0, W, H},
       [](int, int) { return 3; }, [](int, int) { return 2; }, {0, 0, W, H}},
      {"source of every coordinate", {0, 0, W, H}, {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, nullptr, nullptr,
       {0, 0, 0, 0}},
  };
  IDirectDrawSurface3 *src = plain(W, H);
  std::vector<BYTE> pic(W * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) pic[(size_t)(y * W + x)] = src_pixel(x, y);
  write8(src, pic);
  // Clipping must drop the matching part of the other rectangle and not squeeze the picture. For
  // "left edge", destination x -2 to 2 takes source x 0 to 4, so the first visible pixel, x = 0,
  // shows source x = 2, which is value 3.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A new zeroed surface for each case, so nothing written by an earlier one can pass for a
    // result.
    IDirectDrawSurface3 *dst = plain(W, H);
    RECT d = c.dst, s = c.src;
    // Rectangles partly or wholly outside still give DD_OK; they just write less or nothing. The
    // widths of the two huge ones are 2^32 - 1, more than 32 signed bits hold. Seen from
    // INT32_MIN, destination x = 0 lies 2^31 in, so 2^31 x 6 / (2^32 - 1) gives source column 3,
    // and the rows give 2 in the same way.
    ASSERT_EQ(dst->Blt(&d, src, &s, DDBLT_WAIT, nullptr), DD_OK);
    std::vector<BYTE> got = read(dst);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        bool in = x >= c.covered.left && x < c.covered.right && y >= c.covered.top && y < c.covered.bottom;
        // Cases that expect nothing have null functions and an empty `covered`, so `in` stays
        // false and the functions are not called.
        BYTE want = in ? src_pixel(c.expect_x(x, y), c.expect_y(x, y)) : 0;
        EXPECT_EQ(got[(size_t)(y * W + x)], want) << "at " << x << "," << y;
      }
    dst->Release();
  }
  // Whole surfaces, and a blit of a surface onto itself reads the old picture.
  IDirectDrawSurface3 *whole = plain(W, H);
  ASSERT_EQ(whole->Blt(nullptr, src, nullptr, 0, nullptr), DD_OK);
  EXPECT_EQ(read(whole), pic);
  // Moves the picture one column to the right over itself. A plain copy from left to right would
  // read pixels it had just written and spread the 1 of column 0 over the row; the expected row
  // has 1 at x = 1 and 5 at x = 5.
  RECT to = {1, 0, 6, 4}, from = {0, 0, 5, 4};
  ASSERT_EQ(whole->Blt(&to, whole, &from, 0, nullptr), DD_OK);
  std::vector<BYTE> shifted = read(whole);
  EXPECT_EQ(shifted[1], src_pixel(0, 0));
  EXPECT_EQ(shifted[5], src_pixel(4, 0));
  // Bad requests.
  RECT inverted = {3, 0, 1, 2};
  // Right is less than left here. Unlike a rectangle that lies outside the surface, this is an
  // error.
  EXPECT_EQ(whole->Blt(&inverted, src, nullptr, 0, nullptr), DDERR_INVALIDPARAMS);
  // Without a source the call needs DDBLT_COLORFILL.
  EXPECT_EQ(whole->Blt(nullptr, nullptr, nullptr, 0, nullptr), DDERR_INVALIDPARAMS);
  IDirectDrawSurface3 *deep = plain(W, H, 32);
  // Blt does not convert between depths: 32 bits do not go onto the 8-bit surface.
  EXPECT_EQ(whole->Blt(nullptr, deep, nullptr, 0, nullptr), DDERR_UNSUPPORTED);
  deep->Release();
  whole->Release();
  src->Release();
}

TEST_F(DDraw, ColorFillWritesTheSurfaceDepth) {
  open();
  struct Case {
    int bpp;
    DWORD color;
    std::vector<BYTE> pixel;
  } cases[] = {
      {8, 0x1234AB, {0xAB}},
      {16, 0xF81F, {0x1F, 0xF8}},
      {24, 0x00A1B2C3, {0xC3, 0xB2, 0xA1}},
      {32, 0x11223344, {0x44, 0x33, 0x22, 0x11}},
  };
  // The fill value is written as it stands, low byte first and cut to the pixel's size: at 8 bits
  // 0x1234AB leaves AB, at 16 bits 0xF81F becomes 1F F8 in memory. It is no RGB colour to be
  // matched to the format.
  for (const Case &c : cases) {
    IDirectDrawSurface3 *s = plain(3, 2, c.bpp);
    DDBLTFX fx = {};
    RECT r = {1, 0, 5, 1};  // past the right edge
    EXPECT_EQ(s->Blt(&r, nullptr, nullptr, DDBLT_COLORFILL, &fx), DDERR_INVALIDPARAMS);  // size not set
    fx.dwSize = sizeof fx;
    fx.dwFillColor = c.color;
    ASSERT_EQ(s->Blt(&r, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx), DD_OK);
    std::vector<BYTE> got = read(s);
    size_t n = c.pixel.size();
    ASSERT_EQ(got.size(), 6 * n);
    for (size_t i = 0; i < 6; ++i) {
      // `i` counts through both rows of the 3 x 2 surface. The rectangle covers x 1 to 5 of row 0,
      // and clipping leaves pixels 1 and 2; pixels 3 to 5 are the second row and stay 0.
      bool filled = i == 1 || i == 2;
      for (size_t k = 0; k < n; ++k) EXPECT_EQ(got[i * n + k], filled ? c.pixel[k] : 0) << c.bpp << " px " << i;
    }
    s->Release();
  }
}

TEST_F(DDraw, WindowedPrimaryTakesScreenCoordinatesWithinTheClient) {
  // The window's client area sits at (100, 50) on a 640 x 480 screen.
  SetWindowPos(hwnd, nullptr, 100, 50, 8, 6, SWP_NOZORDER);
  // At the normal level the primary stands for the whole 640 x 480 screen, not for the window,
  // which is why the positions below are screen coordinates.
  open(DDSCL_NORMAL);
  DDSURFACEDESC pd = {};
  pd.dwSize = sizeof pd;
  pd.dwFlags = DDSD_CAPS;
  pd.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  IDirectDrawSurface3 *primary = surface(&pd);
  ASSERT_NE(primary, nullptr);
  IDirectDrawClipper *clip = nullptr;
  ASSERT_EQ(DirectDrawCreateClipper(0, &clip, nullptr), DD_OK);
  EXPECT_EQ(clip->SetHWnd(0, (HWND)(uintptr_t)0x5550), DDERR_INVALIDPARAMS);
  ASSERT_EQ(clip->SetHWnd(0, hwnd), DD_OK);
  ASSERT_EQ(primary->SetClipper(clip), DD_OK);
  // One reference remains after the test gives up its own. The clipper goes when the primary is
  // released, so it needs no further release here.
  EXPECT_EQ(clip->Release(), 1u);  // the primary keeps it
  // No depth given, so it takes the 32 bits of the current mode and matches the primary.
  IDirectDrawSurface3 *back = plain(16, 16);
  DDBLTFX fx = {};
  fx.dwSize = sizeof fx;
  fx.dwFillColor = 0x00FFFFFF;
  ASSERT_EQ(back->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
  // A blit reaching past the client's corner on every side writes the client only.
  RECT to = {96, 46, 112, 62};
  // Both sides are 16 x 16, so nothing is stretched. The target starts 4 pixels left of and above
  // the client area and ends at (112, 62), past its far corner at (108, 56).
  ASSERT_EQ(primary->Blt(&to, back, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  DDSURFACEDESC d = {};
  d.dwSize = sizeof d;
  ASSERT_EQ(primary->Lock(nullptr, &d, 0, nullptr), DD_OK);
  EXPECT_EQ(d.dwWidth, 640u);
  // Reads a screen pixel straight from the locked primary, at 4 bytes each; valid only until the
  // Unlock below.
  auto at = [&](int x, int y) { return *(const DWORD *)((const BYTE *)d.lpSurface + y * d.lPitch + x * 4); };
  int written = 0;
  for (int y = 40; y < 70; ++y)
    for (int x = 90; x < 120; ++x) {
      bool client = x >= 100 && x < 108 && y >= 50 && y < 56;
      EXPECT_EQ(at(x, y), client ? 0x00FFFFFFu : 0u) << x << "," << y;
      written += client;
    }
  // 8 x 6 = 48 client pixels. `written` counts the pixels expected to be white, so this makes sure
  // that the scanned area took in the whole client and the loop did not pass by missing it.
  EXPECT_EQ(written, 48);
  primary->Unlock(nullptr);
  back->Release();
  primary->Release();
}

TEST_F(DDraw, PalettesHoldTheirEntries) {
  open();
  PALETTEENTRY start[256] = {};
  for (int i = 0; i < 256; ++i) start[i] = PALETTEENTRY{(BYTE)i, (BYTE)(255 - i), 7, PC_NOCOLLAPSE};
  IDirectDrawPalette *pal = nullptr;
  EXPECT_EQ(dd->CreatePalette(DDPCAPS_8BIT, nullptr, &pal, nullptr), DDERR_INVALIDPARAMS);
  EXPECT_EQ(dd->CreatePalette(0, start, &pal, nullptr), DDERR_INVALIDPARAMS);
  ASSERT_EQ(dd->CreatePalette(DDPCAPS_8BIT | DDPCAPS_ALLOW256, start, &pal, nullptr), DD_OK);
  PALETTEENTRY e = {1, 2, 3, PC_EXPLICIT};
  EXPECT_EQ(pal->SetEntries(0, 255, 1, &e), DD_OK);
  // The table has 256 entries: 255 + 1 just fits, 255 + 2 is one too many. The next call shows
  // that a start past the end is refused even with a count of 0.
  EXPECT_EQ(pal->SetEntries(0, 255, 2, &e), DDERR_INVALIDPARAMS);
  EXPECT_EQ(pal->SetEntries(0, 300, 0, &e), DDERR_INVALIDPARAMS);
  PALETTEENTRY out[2] = {};
  // Entries 254 and 255: the first still has its starting values (red 254, green 255 - 254 = 1),
  // the second the values set above, flags included.
  ASSERT_EQ(pal->GetEntries(0, 254, 2, out), DD_OK);
  EXPECT_EQ(out[0].peRed, 254);
  EXPECT_EQ(out[0].peGreen, 1);
  EXPECT_EQ(out[1].peBlue, 3);
  EXPECT_EQ(out[1].peFlags, PC_EXPLICIT);
  IDirectDrawSurface3 *s = plain(2, 2, 8);
  ASSERT_EQ(s->SetPalette(pal), DD_OK);
  // The remaining reference ends with the surface below, which the count in TearDown confirms.
  EXPECT_EQ(pal->Release(), 1u);  // the surface keeps it
  s->Release();
}

// First the faults that hit surface calls, then those of the object's own calls, then creation and
// query. A count of -1 keeps a fault on until it is cleared; a positive count is used up by the
// calls it hits.
TEST_F(DDraw, FaultsHitTheirCallsAndRun) {
  struct Case {
    PLAT_DDRAW_FAULT fault;
    HRESULT lock, blt, flip;
  } surface_cases[] = {
      {PLAT_DDRAW_FAULT_LOCK, DDERR_GENERIC, DD_OK, DD_OK},
      {PLAT_DDRAW_FAULT_LOST, DDERR_SURFACELOST, DDERR_SURFACELOST, DDERR_SURFACELOST},
      {PLAT_DDRAW_FAULT_STILL_DRAWING, DDERR_WASSTILLDRAWING, DDERR_WASSTILLDRAWING, DDERR_WASSTILLDRAWING},
  };
  open();
  IDirectDrawSurface3 *front = flipping_primary();
  ASSERT_NE(front, nullptr);
  // 32 bits to match the primary, which takes the depth of mode 0; otherwise Blt would fail for
  // the depth and not for the fault.
  IDirectDrawSurface3 *p = plain(4, 4, 32);
  DDSURFACEDESC d = {};
  d.dwSize = sizeof d;
  for (const Case &c : surface_cases) {
    SCOPED_TRACE(c.fault);
    plat_ddraw_fault_set(c.fault, -1);
    for (int round = 0; round < 3; ++round) {
      HRESULT r = front->Lock(nullptr, &d, 0, nullptr);
      EXPECT_EQ(r, c.lock);
      // A lock left open would make the flip below fail as busy and hide the result under test.
      if (r == DD_OK) front->Unlock(nullptr);
      EXPECT_EQ(front->Blt(nullptr, p, nullptr, 0, nullptr), c.blt);
      EXPECT_EQ(front->Flip(nullptr, 0), c.flip);
    }
    plat_ddraw_fault_set(PLAT_DDRAW_FAULT_NONE, 0);
    ASSERT_EQ(front->Lock(nullptr, &d, 0, nullptr), DD_OK);
    front->Unlock(nullptr);
    // A count hits that many calls of the kind only.
    plat_ddraw_fault_set(c.fault, 2);
    EXPECT_EQ(front->Lock(nullptr, &d, 0, nullptr), c.lock);
    if (c.lock == DD_OK) front->Unlock(nullptr);
    EXPECT_EQ(front->Lock(nullptr, &d, 0, nullptr), c.lock);
    if (c.lock == DD_OK) front->Unlock(nullptr);
    EXPECT_EQ(front->Lock(nullptr, &d, 0, nullptr), DD_OK);
    front->Unlock(nullptr);
  }
  plat_ddraw_fault_set(PLAT_DDRAW_FAULT_RESTORE, 1);
  EXPECT_EQ(front->Restore(), DDERR_GENERIC);
  EXPECT_EQ(front->Restore(), DD_OK);
  // A mode change loses the surfaces until they are restored.
  ASSERT_EQ(dd->SetDisplayMode(320, 200, 8, 0, 0), DD_OK);
  // After the change both IsLost and Lock report the loss, and Restore alone ends it; the surface
  // does not have to be created again.
  EXPECT_EQ(front->IsLost(), DDERR_SURFACELOST);
  EXPECT_EQ(front->Lock(nullptr, &d, 0, nullptr), DDERR_SURFACELOST);
  EXPECT_EQ(front->Restore(), DD_OK);
  EXPECT_EQ(front->IsLost(), DD_OK);
  p->Release();
  front->Release();

  struct ObjectCase {
    PLAT_DDRAW_FAULT fault;
    // One call for each fault, written as a lambda without captures so that it fits a plain
    // function pointer. Each must fail while the fault is armed and succeed when it is repeated.
    HRESULT (*call)(IDirectDraw2 *dd, HWND hwnd);
  } object_cases[] = {
      {PLAT_DDRAW_FAULT_COOPERATIVE, [](IDirectDraw2 *o, HWND h) { return o->SetCooperativeLevel(h, kExclusive); }},
      {PLAT_DDRAW_FAULT_CAPS,
       [](IDirectDraw2 *o, HWND) {
         DDCAPS c = {};
         c.dwSize = sizeof c;
         return o->GetCaps(&c, nullptr);
       }},
      {PLAT_DDRAW_FAULT_ENUM, [](IDirectDraw2 *o, HWND) { return o->EnumDisplayModes(0, nullptr, nullptr, collect); }},
      {PLAT_DDRAW_FAULT_DISPLAY_MODE,
       [](IDirectDraw2 *o, HWND) {
         DDSURFACEDESC m = {};
         m.dwSize = sizeof m;
         return o->GetDisplayMode(&m);
       }},
      {PLAT_DDRAW_FAULT_SET_MODE, [](IDirectDraw2 *o, HWND) { return o->SetDisplayMode(640, 480, 32, 0, 0); }},
      {PLAT_DDRAW_FAULT_SURFACE,
       [](IDirectDraw2 *o, HWND) {
         DDSURFACEDESC m = {};
         m.dwSize = sizeof m;
         m.dwFlags = DDSD_CAPS;
         m.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
         IDirectDrawSurface *s = nullptr;
         HRESULT r = o->CreateSurface(&m, &s, nullptr);
         // The second run of this call succeeds, and its surface would otherwise show up in the
         // count of live objects.
         if (s) s->Release();
         return r;
       }},
  };
  for (const ObjectCase &c : object_cases) {
    SCOPED_TRACE(c.fault);
    plat_ddraw_fault_set(c.fault, 1);
    EXPECT_EQ(c.call(dd, hwnd), DDERR_GENERIC);
    Listed ignored;
    // The listing in the table passes a null context, which `collect` would write through. It may
    // run only while the fault stops it before the first mode, so the repeat uses a list of its
    // own.
    EXPECT_EQ(c.fault == PLAT_DDRAW_FAULT_ENUM ? dd->EnumDisplayModes(0, nullptr, &ignored, collect)
                                                : c.call(dd, hwnd),
              DD_OK);
  }
  IDirectDraw *first = nullptr;
  plat_ddraw_fault_set(PLAT_DDRAW_FAULT_CREATE, 1);
  EXPECT_EQ(DirectDrawCreate(nullptr, &first, nullptr), DDERR_GENERIC);
  EXPECT_EQ(first, nullptr);
  // Armed for the query alone: the creation in between succeeds and does not use up the count.
  plat_ddraw_fault_set(PLAT_DDRAW_FAULT_QUERY, 1);
  ASSERT_EQ(DirectDrawCreate(nullptr, &first, nullptr), DD_OK);
  void *second = nullptr;
  EXPECT_EQ(first->QueryInterface(IID_IDirectDraw2, &second), DDERR_GENERIC);
  EXPECT_EQ(second, nullptr);
  // The failed query gave out no reference, so this one release frees the object.
  first->Release();
}

// With a display, what reaches the primary shows on the window, an 8-bit
// picture through the primary's palette.
TEST_F(DDraw, PrimaryShowsOnTheWindow) {
  const char *display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no display";
  // The fixture has turned video off and made its window that way. Everything is dropped and video
  // started before a window is created that SDL can show, and `hwnd` is replaced because `open`
  // uses it.
  plat_window_reset();
  plat_window_video_enable(1);
  if (!plat_window_video_on()) GTEST_SKIP() << "SDL video does not start";
  WNDCLASSA wc = {};
  wc.lpfnWndProc = logging_proc;
  wc.lpszClassName = "Test Shown";
  ASSERT_NE(RegisterClassA(&wc), 0);
  ASSERT_EQ(dd, nullptr);
  hwnd = CreateWindowExA(0, "Test Shown", "Shown", WS_POPUP | WS_VISIBLE, 0, 0, 320, 200, nullptr, nullptr,
                         nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  SDL_Window *window = (SDL_Window *)plat_window_sdl(hwnd);
  if (!window) GTEST_SKIP() << "no SDL window";
  // Counted again after the reset, so that TearDown compares with the state this test really
  // starts from.
  live_before = plat_ddraw_live_objects();
  open();
  ASSERT_EQ(dd->SetDisplayMode(320, 200, 8, 0, 0), DD_OK);
  IDirectDrawSurface3 *front = flipping_primary();
  DDSCAPS caps = {DDSCAPS_BACKBUFFER};
  IDirectDrawSurface3 *back = nullptr;
  ASSERT_EQ(front->GetAttachedSurface(&caps, &back), DD_OK);
  PALETTEENTRY entries[256] = {};
  // All other entries are black, so the picture of 5s shows this colour only if it went through
  // the palette. Red, green and blue differ, which would reveal swapped channels.
  entries[5] = PALETTEENTRY{0xFF, 0x80, 0x10, PC_NOCOLLAPSE};
  IDirectDrawPalette *pal = nullptr;
  ASSERT_EQ(dd->CreatePalette(DDPCAPS_8BIT | DDPCAPS_ALLOW256, entries, &pal, nullptr), DD_OK);
  front->SetPalette(pal);
  pal->Release();
  // The picture goes to the back buffer and reaches the window only through the flip.
  write8(back, std::vector<BYTE>(320 * 200, 5));
  ASSERT_EQ(front->Flip(nullptr, DDFLIP_WAIT), DD_OK);
  SDL_Surface *shown = SDL_GetWindowSurface(window);
  ASSERT_NE(shown, nullptr);
  SDL_LockSurface(shown);
  Uint32 px = 0;
  // Takes the pixel in the middle. Size, pitch and bytes per pixel come from the window's surface,
  // whose format SDL chooses and which need not be 8 bits like the primary.
  memcpy(&px, (const BYTE *)shown->pixels + (shown->h / 2) * shown->pitch + (shown->w / 2) * shown->format->BytesPerPixel,
         shown->format->BytesPerPixel);
  SDL_UnlockSurface(shown);
  Uint8 r, g, b;
  // Turns the raw value into channels by the surface's own format, so the comparison does not
  // depend on its byte layout.
  SDL_GetRGB(px, shown->format, &r, &g, &b);
  EXPECT_EQ(r, 0xFF);
  EXPECT_EQ(g, 0x80);
  EXPECT_EQ(b, 0x10);
  back->Release();
  front->Release();
}

}  // namespace
