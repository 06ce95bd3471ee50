// Display modes over SDL's list of display 0, with a 16-bit variant of every
// 24- and 32-bit size. See win_display.h.
//
// The X server's mode is never really switched: a mode change is remembered,
// reported back by ENUM_CURRENT_SETTINGS and handed to the window layer as the
// size of the screen, which is all the engine's logic reads.
#include "win_display.h"

#include <SDL.h>

#include <vector>

#include "win_window.h"

namespace {

const DWORD kRed565 = 0xF800u, kGreen565 = 0x07E0u, kBlue565 = 0x001Fu;

std::vector<PLAT_DISPLAY_MODE> g_modes;
int g_desktop = -1;
int g_current = -1;
bool g_built = false;   // the list is there (real or a test's)
bool g_test = false;    // a test set the list

bool same_mode(const PLAT_DISPLAY_MODE &a, const PLAT_DISPLAY_MODE &b) {
  return a.width == b.width && a.height == b.height && a.bpp == b.bpp && a.refresh == b.refresh;
}

// Adds a mode unless the list has it; returns its index.
int mode_add(const PLAT_DISPLAY_MODE &m) {
  for (size_t i = 0; i < g_modes.size(); ++i)
    if (same_mode(g_modes[i], m)) return (int)i;
  g_modes.push_back(m);
  return (int)g_modes.size() - 1;
}

PLAT_DISPLAY_MODE mode_make(int w, int h, int bpp, int refresh) {
  PLAT_DISPLAY_MODE m = {w, h, bpp, refresh, 0, 0, 0};
  if (bpp == 16) {
    m.red_mask = kRed565;
    m.green_mask = kGreen565;
    m.blue_mask = kBlue565;
  }
  return m;
}

// A mode as the engine's display adapters named it: a mode is as deep as its
// pixels are wide, so 4-byte pixels are 32-bit modes even where SDL counts
// only the 24 colour bits, and 2-byte 5-5-5 pixels (15 bits to SDL) are
// 16-bit modes whose masks tell the format.
PLAT_DISPLAY_MODE mode_from_sdl(const SDL_DisplayMode &d) {
  int bytes = SDL_BYTESPERPIXEL(d.format);
  int bpp = bytes >= 2 ? bytes * 8 : (int)SDL_BITSPERPIXEL(d.format);
  PLAT_DISPLAY_MODE m = mode_make(d.w, d.h, bpp, d.refresh_rate > 0 ? d.refresh_rate : 0);
  if (bpp == 16) {
    int depth;
    Uint32 r, g, b, a;
    if (SDL_PixelFormatEnumToMasks(d.format, &depth, &r, &g, &b, &a) && r && g && b) {
      m.red_mask = r;
      m.green_mask = g;
      m.blue_mask = b;
    }
  }
  return m;
}

// Adds a mode and, for a 24- or 32-bit one, its 16-bit variant right after it.
int mode_add_with_variant(const PLAT_DISPLAY_MODE &m) {
  int index = mode_add(m);
  if (m.bpp == 24 || m.bpp == 32) mode_add(mode_make(m.width, m.height, 16, m.refresh));
  return index;
}

void list_fixed() {
  static const int sizes[][2] = {{640, 480}, {800, 600}, {1024, 768}};
  g_desktop = -1;
  for (const auto &s : sizes) {
    int index = mode_add_with_variant(mode_make(s[0], s[1], 32, 60));
    if (s[0] == 1024) g_desktop = index;
  }
}

bool list_sdl() {
  int n = SDL_GetNumDisplayModes(0);
  SDL_DisplayMode desk;
  bool have_desk = SDL_GetDesktopDisplayMode(0, &desk) == 0 && desk.w > 0 && desk.h > 0;
  for (int i = 0; i < n; ++i) {
    SDL_DisplayMode d;
    if (SDL_GetDisplayMode(0, i, &d) != 0 || d.w <= 0 || d.h <= 0) continue;
    mode_add_with_variant(mode_from_sdl(d));
  }
  if (have_desk) {
    PLAT_DISPLAY_MODE dm = mode_from_sdl(desk);
    g_desktop = -1;
    for (size_t i = 0; i < g_modes.size() && g_desktop < 0; ++i)
      if (same_mode(g_modes[i], dm)) g_desktop = (int)i;
    if (g_desktop < 0) g_desktop = mode_add_with_variant(dm);
  } else if (!g_modes.empty()) {
    g_desktop = 0;
  }
  return !g_modes.empty();
}

void list_build() {
  if (g_built) return;
  g_built = true;
  g_modes.clear();
  g_desktop = -1;
  if (!plat_window_video_on() || !list_sdl()) {
    g_modes.clear();
    list_fixed();
  }
  g_current = g_desktop;
}

bool index_valid(int index) { return index >= 0 && index < (int)g_modes.size(); }

void mode_to_devmode(const PLAT_DISPLAY_MODE &m, DEVMODEA *out) {
  out->dmSize = sizeof(DEVMODEA);
  out->dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFLAGS | DM_DISPLAYFREQUENCY;
  out->dmBitsPerPel = (DWORD)m.bpp;
  out->dmPelsWidth = (DWORD)m.width;
  out->dmPelsHeight = (DWORD)m.height;
  out->dmDisplayFlags = 0;
  out->dmDisplayFrequency = (DWORD)m.refresh;
}

}  // namespace

BOOL EnumDisplaySettingsA(LPCSTR device, DWORD mode_number, DEVMODEA *mode) {
  if (device || !mode) return FALSE;
  list_build();
  int index;
  if (mode_number == ENUM_CURRENT_SETTINGS)
    index = g_current;
  else if (mode_number == ENUM_REGISTRY_SETTINGS)
    index = g_desktop;
  else if (mode_number < (DWORD)g_modes.size())
    index = (int)mode_number;
  else
    return FALSE;
  if (!index_valid(index)) return FALSE;
  mode_to_devmode(g_modes[(size_t)index], mode);
  return TRUE;
}

LONG ChangeDisplaySettingsA(DEVMODEA *mode, DWORD flags) {
  const DWORD known = CDS_UPDATEREGISTRY | CDS_TEST | CDS_FULLSCREEN;
  if (flags & ~known) return DISP_CHANGE_BADFLAGS;
  list_build();
  int target;
  if (!mode || (mode->dmFields & (DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY)) == 0) {
    // Back to the desktop's mode.
    if (!index_valid(g_desktop)) return DISP_CHANGE_FAILED;
    target = g_desktop;
  } else {
    // Fields not named keep the values of the mode set now.
    const PLAT_DISPLAY_MODE *base = index_valid(g_current) ? &g_modes[(size_t)g_current]
                                    : index_valid(g_desktop) ? &g_modes[(size_t)g_desktop] : nullptr;
    int w = base ? base->width : 0, h = base ? base->height : 0, bpp = base ? base->bpp : 0;
    int refresh = 0;  // any, unless named
    if (mode->dmFields & DM_PELSWIDTH) w = (int)mode->dmPelsWidth;
    if (mode->dmFields & DM_PELSHEIGHT) h = (int)mode->dmPelsHeight;
    if (mode->dmFields & DM_BITSPERPEL) bpp = (int)mode->dmBitsPerPel;
    if (mode->dmFields & DM_DISPLAYFREQUENCY) refresh = (int)mode->dmDisplayFrequency;
    target = -1;
    for (size_t i = 0; i < g_modes.size() && target < 0; ++i) {
      const PLAT_DISPLAY_MODE &m = g_modes[i];
      if (m.width == w && m.height == h && m.bpp == bpp && (refresh == 0 || m.refresh == refresh))
        target = (int)i;
    }
    if (target < 0) return DISP_CHANGE_BADMODE;
  }
  if (flags & CDS_TEST) return DISP_CHANGE_SUCCESSFUL;
  plat_display_mode_select(target);
  return DISP_CHANGE_SUCCESSFUL;
}

void plat_display_modes_set(const PLAT_DISPLAY_MODE *modes, int count, int desktop) {
  g_modes.clear();
  if (modes && count > 0) {
    for (int i = 0; i < count; ++i) {
      PLAT_DISPLAY_MODE m = modes[i];
      if (m.bpp == 16 && !m.red_mask && !m.green_mask && !m.blue_mask) {
        m.red_mask = kRed565;
        m.green_mask = kGreen565;
        m.blue_mask = kBlue565;
      }
      g_modes.push_back(m);
    }
  }
  g_built = true;
  g_test = true;
  g_desktop = index_valid(desktop) ? desktop : -1;
  g_current = g_desktop;
  if (g_desktop >= 0) plat_screen_size_set(g_modes[(size_t)g_desktop].width, g_modes[(size_t)g_desktop].height);
}

void plat_display_modes_reset(void) {
  bool changed = g_test || g_current != g_desktop;
  g_modes.clear();
  g_built = false;
  g_test = false;
  g_desktop = g_current = -1;
  // The screen goes back to the desktop's own size, found again when next asked.
  if (changed) plat_screen_size_set(0, 0);
}

int plat_display_mode_count(void) {
  list_build();
  return (int)g_modes.size();
}

const PLAT_DISPLAY_MODE *plat_display_mode_get(int index) {
  list_build();
  return index_valid(index) ? &g_modes[(size_t)index] : nullptr;
}

int plat_display_mode_current(void) {
  list_build();
  return g_current;
}

int plat_display_mode_desktop(void) {
  list_build();
  return g_desktop;
}

BOOL plat_display_mode_select(int index) {
  list_build();
  if (!index_valid(index)) return FALSE;
  g_current = index;
  plat_screen_size_set(g_modes[(size_t)index].width, g_modes[(size_t)index].height);
  return TRUE;
}
