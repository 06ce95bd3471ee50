// The main window's menu: loaded from the menu resource of the current
// language, with its run-time parts built into it (the Language submenu, the
// Change Resolution submenu and the optional mode popup) and the Display
// popup's checks, greys and labels kept up to date.
#include <cstdio>
#include <cstring>

#include "ks_dsp.h"
#include "ks_dsp_internal.h"
#include "win_menu.h"
#include "win_resource.h"
#include "win_window.h"

// Command ids of the Display popup and of the items built at run time.
#define KS_DSP_ID_FULLSCREEN 50003
#define KS_DSP_ID_256_COLORS 50004
#define KS_DSP_ID_DEFAULT_SIZE_ENTRY 50006
#define KS_DSP_ID_RESOLUTION 50100
#define KS_DSP_ID_MODE 50201
#define KS_DSP_ID_LANGUAGE 50300
// Mode ids stop below the language ids.
#define KS_DSP_MODE_ITEMS_MAX 99

// The menu resource's language by the current language's index.
static const LANGID ks_dsp_menu_langids[7] = {0x0409, 0x040C, 0x040A, 0x0407, 0x0410, 0x0816, 0x0411};

HMENU ks_dsp_game_popup = nullptr;
HMENU ks_dsp_language_popup = nullptr;
HMENU ks_dsp_display_popup = nullptr;
HMENU ks_dsp_resolution_popup = nullptr;
HMENU ks_dsp_mode_popup = nullptr;
i32 ks_dsp_lowres_entry = 0;
i32 ks_dsp_highres_entry = 0;
i32 ks_dsp_resolution_items = 0;
i32 ks_dsp_language_items = 0;

// Set by the enumeration callback when it put a new menu on the window.
static i32 ks_dsp_menu_loaded = 0;

// The menu the run-time parts live in: the saved one while full screen keeps
// it detached, else the window's.
static HMENU ks_dsp_menu_current(void) { return ks_dsp_menu ? ks_dsp_menu : GetMenu(ks_dsp_hwnd); }

static KS_LANGUAGE_LIST *ks_dsp_languages(void) { return ks_dsp_params ? ks_dsp_params->languages : nullptr; }

static LANGID ks_dsp_menu_langid(const KS_LANGUAGE_LIST *list) {
  // A language beyond the table's rows gets the menu every other language
  // translates: the English one.
  i32 index = list ? list->current : 0;
  if (index < 0 || index >= (i32)(sizeof(ks_dsp_menu_langids) / sizeof(ks_dsp_menu_langids[0]))) index = 0;
  return ks_dsp_menu_langids[index];
}

BOOL CALLBACK ks_dsp_menu_language_proc(HMODULE module, LPCSTR type, LPCSTR name, WORD language, LONG_PTR wanted) {
  if (language != (WORD)wanted) return TRUE;
  HRSRC resource = FindResourceExA(module, type, name, language);
  HGLOBAL data = resource ? LoadResource(module, resource) : nullptr;
  const void *menu_template = data ? LockResource(data) : nullptr;
  // The new menu is made before the present one goes, so a template that
  // does not load leaves the window its menu.
  HMENU menu = menu_template ? LoadMenuIndirectA(menu_template) : nullptr;
  if (menu) {
    HMENU present = GetMenu(ks_dsp_hwnd);
    if (!SetMenu(ks_dsp_hwnd, menu)) {
      // No window to hold it: nothing changes, and the new menu must not leak.
      DestroyMenu(menu);
      return FALSE;
    }
    if (present) DestroyMenu(present);
    ks_dsp_menu_loaded = 1;
  }
  return FALSE;
}

void ks_dsp_menu_load(KS_DSP_PARAMS *params) {
  if (!params) params = ks_dsp_params;
  if (!params) return;

  LANGID langid = ks_dsp_menu_langid(params->languages);
  char name[256];
  snprintf(name, sizeof(name), "\"%s\"", params->menu ? params->menu : "");

  HMENU saved = ks_dsp_menu;
  ks_dsp_menu_loaded = 0;
  if (params->menu)
    EnumResourceLanguagesA((HMODULE)params->hinstance, RT_MENU, name, ks_dsp_menu_language_proc, (LONG_PTR)langid);

  if (!ks_dsp_menu_loaded) {
    // The previous menu stays as it is: its placeholders are gone, so
    // building into it again would only add its items twice.
    ks_dsp_message_box("Menu not found in the resource", nullptr, 0);
  } else {
    if (saved) {
      ks_dsp_menu = GetMenu(ks_dsp_hwnd);
      // A saved menu that was detached is not the one the load destroyed.
      if (saved != ks_dsp_menu && IsMenu(saved)) DestroyMenu(saved);
    }
    ks_dsp_resolution_menu_build();
    ks_dsp_language_menu_build();
  }

  // The game loads its texts here, whether or not a menu was found.
  if (ks_dsp_video_options && ks_dsp_language_changed) ks_dsp_language_changed();

  if (ks_dsp_3d_on) {
    // A window without a menu (detached, and no new menu) keeps the saved one.
    HMENU menu = GetMenu(ks_dsp_hwnd);
    if (menu) ks_dsp_menu = menu;
    if (ks_dsp_fullscreen && menu) SetMenu(ks_dsp_hwnd, nullptr);
  }
}

void ks_dsp_language_menu_build(void) {
  KS_DSP_PARAMS *p = ks_dsp_params;
  if (!p) return;
  ks_dsp_game_popup = GetSubMenu(ks_dsp_menu_current(), p->game_menu);
  ks_dsp_language_popup = nullptr;
  KS_LANGUAGE_LIST *list = p->languages;
  if (!list || !list->multi_languages || list->count <= 1) {
    DeleteMenu(ks_dsp_game_popup, (UINT)p->language_item, MF_BYPOSITION);
    ks_dsp_language_items = 0;
    return;
  }

  ks_dsp_language_popup = GetSubMenu(ks_dsp_game_popup, p->language_item);
  if (!ks_dsp_language_popup) return;
  // Everything in the popup goes: the items of an earlier build and, in a
  // freshly loaded menu, the template's placeholder item.
  for (int n = GetMenuItemCount(ks_dsp_language_popup); n > 0; n--)
    RemoveMenu(ks_dsp_language_popup, (UINT)(n - 1), MF_BYPOSITION);

  const KS_LANGUAGE *current = ks_dsp_language_current(list);
  ks_dsp_language_items = 0;
  for (i32 i = 0; i < list->count; i++) {
    const KS_LANGUAGE *language = list->language[i];
    if (!language) continue;
    UINT flags = MF_STRING;
    if (current && language->number == current->number) flags |= MF_CHECKED;
    AppendMenuA(ks_dsp_language_popup, flags, (UINT_PTR)(KS_DSP_ID_LANGUAGE + i), language->name ? language->name : "");
    ks_dsp_language_items++;
  }
}

i16 ks_dsp_menu_lookup_depth(void) {
  if (ks_dsp_256_colors) return ks_dsp_3d_on ? (i16)16 : (i16)ks_dsp_virtual_bpp;
  const KS_VIDEO_MODE *current = ks_dsp_mode_get(ks_dsp_mode_current);
  return current ? current->bpp : (i16)ks_dsp_virtual_bpp;
}

// Whether resolution entry `entry` can be chosen now, and whether it is the
// current mode's size.
static i32 ks_dsp_resolution_enabled(const KS_RESOLUTION *entry) {
  u32 width = (u32)(u16)entry->width;
  u32 height = (u32)(u16)entry->height;
  if (ks_dsp_video_mode_find(width, height, ks_dsp_menu_lookup_depth()) < 0) return 0;
  return (width >= 640 && height >= 480) || ks_dsp_fullscreen;
}

static i32 ks_dsp_resolution_current(const KS_RESOLUTION *entry) {
  const KS_VIDEO_MODE *current = ks_dsp_mode_get(ks_dsp_mode_current);
  return current && current->width == (u32)(u16)entry->width && current->height == (u32)(u16)entry->height;
}

void ks_dsp_resolution_menu_build(void) {
  KS_DSP_PARAMS *p = ks_dsp_params;
  if (!p) return;
  HMENU menu = ks_dsp_menu_current();
  ks_dsp_display_popup = GetSubMenu(menu, p->display_menu);
  ks_dsp_resolution_popup = GetSubMenu(ks_dsp_display_popup, p->resolution_item);
  RemoveMenu(ks_dsp_resolution_popup, 0, MF_BYPOSITION);

  // Found again at every build, so an index never outlives the list it came from.
  ks_dsp_lowres_entry = 0;
  ks_dsp_highres_entry = 0;
  i32 checked = 0;
  ks_dsp_resolution_items = 0;
  for (i32 i = 0; ks_dsp_resolutions && ks_dsp_resolutions[i].width != 0; i++) {
    const KS_RESOLUTION *entry = &ks_dsp_resolutions[i];
    if (entry->flags & 1) ks_dsp_lowres_entry = i;
    if (entry->flags & 2) ks_dsp_highres_entry = i;
    char text[64];
    snprintf(text, sizeof(text), "%dx%d", (int)entry->width, (int)entry->height);
    UINT flags = MF_STRING;
    if (!ks_dsp_resolution_enabled(entry)) flags |= MF_GRAYED | MF_DISABLED;
    if (ks_dsp_resolution_current(entry)) {
      flags |= MF_CHECKED;
      checked = 1;
    }
    AppendMenuA(ks_dsp_resolution_popup, flags, (UINT_PTR)(KS_DSP_ID_RESOLUTION + i), text);
    ks_dsp_resolution_items++;
  }

  const KS_VIDEO_MODE *current = ks_dsp_mode_get(ks_dsp_mode_current);
  if (!checked && current) {
    char text[64];
    snprintf(text, sizeof(text), "%dx%d (Default)", (int)current->width, (int)current->height);
    AppendMenuA(ks_dsp_resolution_popup, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(ks_dsp_resolution_popup, MF_STRING | MF_CHECKED, KS_DSP_ID_DEFAULT_SIZE_ENTRY, text);
  }

  ks_dsp_mode_popup = nullptr;
  if (p->mode_menu) {
    ks_dsp_mode_popup = GetSubMenu(menu, p->mode_menu);
    for (i32 i = 0; ks_dsp_mode_popup && ks_dsp_mode_list && i < ks_dsp_mode_count && i < KS_DSP_MODE_ITEMS_MAX;
         i++) {
      const KS_VIDEO_MODE &mode = ks_dsp_mode_list[i];
      const char *kind = (mode.type & 2) ? " (Standard VGA)" : (mode.type & 1) ? " (Mode X)" : "";
      char text[96];
      snprintf(text, sizeof(text), "%dx%dx%d, %dHz%s", (int)mode.width, (int)mode.height, (int)mode.bpp,
               (int)mode.refresh, kind);
      UINT flags = MF_STRING;
      if (i == ks_dsp_mode_current) flags |= MF_CHECKED;
      if (mode.type & 4) flags |= MF_GRAYED | MF_DISABLED;
      AppendMenuA(ks_dsp_mode_popup, flags, (UINT_PTR)(KS_DSP_ID_MODE + i), text);
    }
  }

  const KS_RESOLUTION *highres =
      ks_dsp_resolutions && ks_dsp_resolutions[0].width != 0 ? &ks_dsp_resolutions[ks_dsp_highres_entry] : nullptr;
  i32 preferred_found = 0;
  for (i32 i = 0; ks_dsp_mode_list && i < ks_dsp_mode_count; i++) {
    KS_VIDEO_MODE &mode = ks_dsp_mode_list[i];
    if (mode.type & 2) mode.type = 1;
    if (!ks_dsp_fullscreen && highres && !preferred_found && mode.width == (u32)(u16)highres->width &&
        mode.height == (u32)(u16)highres->height && mode.bpp == ks_dsp_virtual_bpp) {
      preferred_found = 1;
      ks_dsp_mode_fullscreen = (i16)i;
      ks_dsp_full_rect = {0, 0, (LONG)mode.width, (LONG)mode.height};
    }
  }

  ks_dsp_display_menu_update();
}

void ks_dsp_display_menu_update(void) {
  HMENU menu = ks_dsp_menu_current();
  if (!menu) return;

  CheckMenuItem(menu, KS_DSP_ID_256_COLORS, MF_BYCOMMAND | (ks_dsp_256_colors ? MF_CHECKED : MF_UNCHECKED));

  const KS_LANGUAGE *language = ks_dsp_language_current(ks_dsp_languages());
  const char *label = language ? (ks_dsp_fullscreen ? language->window_text : language->fullscreen_text) : nullptr;
  UINT state = GetMenuState(menu, KS_DSP_ID_FULLSCREEN, MF_BYCOMMAND);
  if (label && state != (UINT)-1) {
    char text[300];
    snprintf(text, sizeof(text), "%s\tF4", label);
    // The item keeps its marks; only its text changes.
    UINT marks = state & (MF_CHECKED | MF_GRAYED | MF_DISABLED);
    ModifyMenuA(menu, KS_DSP_ID_FULLSCREEN, MF_BYCOMMAND | MF_STRING | marks, KS_DSP_ID_FULLSCREEN, text);
  }

  for (i32 i = 0; ks_dsp_resolutions && ks_dsp_resolutions[i].width != 0; i++) {
    const KS_RESOLUTION *entry = &ks_dsp_resolutions[i];
    UINT id = (UINT)(KS_DSP_ID_RESOLUTION + i);
    EnableMenuItem(menu, id, MF_BYCOMMAND | (ks_dsp_resolution_enabled(entry) ? MF_ENABLED : MF_GRAYED | MF_DISABLED));
    CheckMenuItem(menu, id, MF_BYCOMMAND | (ks_dsp_resolution_current(entry) ? MF_CHECKED : MF_UNCHECKED));
  }

  u32 flags = ks_dsp_video_options ? ks_dsp_video_options->flags : 0;
  if (ks_dsp_params && (flags & (KS_DSP_USE_3D | KS_DSP_WINDOWED_ONLY | KS_DSP_FULLSCREEN_ONLY)))
    EnableMenuItem(menu, (UINT)ks_dsp_params->display_menu, MF_BYPOSITION | MF_GRAYED | MF_DISABLED);
}
