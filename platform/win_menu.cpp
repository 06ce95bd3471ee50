// Menus as a model with validated handles (see win_menu.h).
#include "win_menu.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "win_resource.h"

#if __has_include("win_window.h")
#include "win_window.h"
// Set when the window layer's header is present; the code that talks to windows is compiled only
// then.
#define KS_MENU_HAS_WINDOW_LAYER 1
// Tools and tests link the platform library without windows; the window layer
// is told about menu bars only where it is linked in.
__attribute__((weak)) void plat_window_menu_attached_set(HWND hwnd, BOOL attached);
// Weak symbols have a null address when nothing defines them, so each of these three is tested
// before it is called.
__attribute__((weak)) LPCSTR plat_window_class_menu_name(HWND hwnd);
__attribute__((weak)) void plat_window_hooks_set(const PLAT_WINDOW_HOOKS *hooks);
#endif

namespace {

// One entry of a menu. `sub` has meaning only with MF_POPUP in `flags`, `id` only without it. A
// popup is held by handle, not by pointer, so one destroyed on its own leaves a handle that
// menu_get simply fails to find.
struct menu_item {
  UINT flags;
  UINT id;
  HMENU sub;
  std::string text;
};

struct menu_rec {
  bool popup;
  std::vector<menu_item> items;
};

// What is remembered per window: the attached menu, null when none, and the DrawMenuBar count. A
// record appears on the first SetMenu or DrawMenuBar and goes in plat_menu_window_destroyed or
// plat_menu_reset.
struct window_rec {
  HMENU menu;
  int draws;
};

// Handles are a tag plus a counter that only grows, so a destroyed menu's
// handle never names another menu.
const uintptr_t k_menu_tag = (uintptr_t)0x4D454E0000000000ull;
// Starting at 1 gives 0x4D454E0000000001 as the first handle. The tag's low 40 bits are zero, so
// OR-ing the counter in works like adding it.
uintptr_t g_menu_next = 1;
std::unordered_map<uintptr_t, menu_rec> g_menus;
std::unordered_map<HWND, window_rec> g_windows;
bool g_window_layer_bound = false;

// Deep enough for any real menu, shallow enough that a hostile template
// cannot exhaust the stack.
const int k_max_depth = 32;
// The flags an item stores. Call modifiers such as MF_BYPOSITION and the template marker MF_END
// are left out, so they never show up in GetMenuState.
const UINT k_kept_flags =
    MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_POPUP | MF_MENUBARBREAK | MF_MENUBREAK | MF_SEPARATOR | MF_HELP;

// Installs the two creation hooks once; later calls stop at the flag, so menu_new and SetMenu can
// call it freely.
void bind_window_layer() {
#ifdef KS_MENU_HAS_WINDOW_LAYER
  if (g_window_layer_bound) return;
  g_window_layer_bound = true;
  if (plat_window_hooks_set) {
    // Static because the window layer is handed the address, which has to stay valid after this
    // function returns.
    static const PLAT_WINDOW_HOOKS hooks = {plat_menu_window_created, plat_menu_window_destroyed};
    plat_window_hooks_set(&hooks);
  }
#endif
}

// Bound before main, so that the first window created already gets its class
// menu; the window layer keeps its hooks in plain static storage.
struct window_layer_binding {
  window_layer_binding() { bind_window_layer(); }
} g_window_layer_binding;

void tell_window_layer(HWND hwnd, bool attached) {
#ifdef KS_MENU_HAS_WINDOW_LAYER
  if (plat_window_menu_attached_set) plat_window_menu_attached_set(hwnd, attached ? TRUE : FALSE);
#else
  (void)hwnd;
  (void)attached;
#endif
}

// Turns a handle into its record, or null when it is not alive. The map is node-based, so the
// pointer survives the creation of other menus but not the erasure of this one.
menu_rec *menu_get(HMENU menu) {
  auto it = g_menus.find((uintptr_t)menu);
  return it == g_menus.end() ? nullptr : &it->second;
}

HMENU menu_new(bool popup) {
  bind_window_layer();
  HMENU h = (HMENU)(k_menu_tag | g_menu_next++);
  g_menus[(uintptr_t)h] = menu_rec{popup, {}};
  return h;
}

// Destroys a menu, detaches it from every window showing it, then does the same for its popups. An
// unknown handle is ignored, so a popup that is already gone, or is listed twice, does no harm.
void menu_destroy(HMENU menu, int depth) {
  menu_rec *m = menu_get(menu);
  if (!m) return;
  // The popup handles are copied out first, because erasing the record frees the item list they
  // are read from.
  std::vector<HMENU> subs;
  for (const menu_item &it : m->items)
    if (it.flags & MF_POPUP) subs.push_back(it.sub);
  // Erased before windows are told and popups are followed, so any call made back into this layer
  // already sees the handle as dead.
  g_menus.erase((uintptr_t)menu);
  std::vector<HWND> shown_on;
  for (auto &w : g_windows)
    if (w.second.menu == menu) {
      w.second.menu = nullptr;
      shown_on.push_back(w.first);
    }
  // Told after the table walk: the window layer may send messages that reach
  // SetMenu again.
  for (HWND hwnd : shown_on) tell_window_layer(hwnd, false);
  if (depth < k_max_depth)
    for (HMENU s : subs) menu_destroy(s, depth + 1);
}

// Whether `target` is `root` or lies somewhere in `root`'s popups.
bool menu_reaches(HMENU root, HMENU target, int depth) {
  if (root == target) return true;
  menu_rec *m = menu_get(root);
  // A dead root holds nothing, and the depth limit bounds the recursion.
  if (!m || depth >= k_max_depth) return false;
  for (const menu_item &it : m->items)
    if ((it.flags & MF_POPUP) && menu_reaches(it.sub, target, depth + 1)) return true;
  return false;
}

// An item found: the menu that holds it (handle and record) and its index.
struct item_ref {
  HMENU handle;
  menu_rec *menu;
  size_t index;
};

// By position in this menu, or by command in it and its popups.
item_ref item_find(HMENU handle, UINT position, UINT flags, int depth) {
  // The search behind every call that addresses an item. With MF_BYPOSITION, `position` is an
  // index into this menu alone; otherwise it is a command id. A null `menu` in the result means
  // not found.
  menu_rec *m = menu_get(handle);
  if (!m) return {nullptr, nullptr, 0};
  if (flags & MF_BYPOSITION) {
    if (position < m->items.size()) return {handle, m, position};
    return {nullptr, nullptr, 0};
  }
  for (size_t i = 0; i < m->items.size(); i++) {
    const menu_item &it = m->items[i];
    // A popup item has no command id of its own, so it is searched through and never matched
    // itself. Calls by command therefore cannot address a popup item; that takes MF_BYPOSITION.
    if (it.flags & MF_POPUP) {
      if (depth < k_max_depth) {
        item_ref r = item_find(it.sub, position, flags, depth + 1);
        if (r.menu) return r;
      }
    } else if (it.id == position) {
      // Separators are compared too: those read from a template have id 0, so looking for command
      // 0 can find one.
      return {handle, m, i};
    }
  }
  return {nullptr, nullptr, 0};
}

// Fills an item from the arguments of Append/Insert/ModifyMenuA for the menu
// `holder`; false when they do not make an item this model offers, or when the
// popup would end up inside itself.
bool item_make(HMENU holder, UINT flags, UINT_PTR item, LPCSTR text, menu_item *out) {
  if (flags & (MF_BITMAP | MF_OWNERDRAW)) return false;
  out->flags = flags & k_kept_flags;
  out->id = 0;
  out->sub = nullptr;
  out->text.clear();
  if (flags & MF_POPUP) {
    HMENU sub = (HMENU)item;
    // The popup must be alive and must not already lead to `holder`. If B contains C, putting B
    // into C is refused here, because B reaches C; menus stay free of loops, which the recursive
    // walks count on.
    if (!menu_get(sub) || menu_reaches(sub, holder, 0)) return false;
    out->sub = sub;
  } else {
    out->id = (UINT)item;
  }
  if (flags & MF_SEPARATOR) {
    // A separator wins over MF_POPUP: the item keeps neither popup nor text, though a popup handle
    // passed with it still had to pass the check above.
    out->flags &= ~(UINT)MF_POPUP;
    out->sub = nullptr;
    return true;
  }
  if (text) out->text = text;
  return true;
}

// Little-endian template reader that never reads past its end.
struct reader {
  const BYTE *p;
  size_t size;
  size_t pos;
  bool word(WORD *w) {
    // `pos` never exceeds `size`, so the subtraction cannot wrap; testing `pos + 2 > size` instead
    // could overflow for a huge size.
    if (size - pos < 2) return false;
    *w = (WORD)(p[pos] | (p[pos + 1] << 8));
    pos += 2;
    return true;
  }
  bool text(std::string *s) {
    s->clear();
    for (;;) {
      WORD c;
      if (!word(&c)) return false;
      if (c == 0) return true;
      // Texts are kept as single bytes: a character below 256 keeps its value, a larger one
      // becomes '?'.
      s->push_back(c < 256 ? (char)c : '?');
    }
  }
};

// Reads the items of one level into `menu` until the item marked MF_END.
bool template_level(reader *r, HMENU menu, int depth) {
  // Levels 0 to 31 are read. A deeper popup fails the whole template, which bounds the recursion
  // whatever the data says.
  if (depth >= k_max_depth) return false;
  for (;;) {
    WORD option, id = 0;
    if (!r->word(&option)) return false;
    bool popup = (option & MF_POPUP) != 0;
    // A popup entry has no id word in the template; reading one would take the first character of
    // its text and shift everything after it.
    if (!popup && !r->word(&id)) return false;
    menu_item it;
    if (!r->text(&it.text)) return false;
    it.flags = option & k_kept_flags;
    it.id = id;
    it.sub = nullptr;
    if (popup) {
      it.sub = menu_new(true);
      // The popup is attached before its own items are read. If reading fails further down,
      // destroying the top menu then also frees each half-built popup.
      menu_get(menu)->items.push_back(it);
      if (!template_level(r, it.sub, depth + 1)) return false;
    } else {
      // A template writes a separator as an empty item of command 0.
      if (it.text.empty() && id == 0) it.flags |= MF_SEPARATOR;
      menu_get(menu)->items.push_back(it);
    }
    // MF_END is tested on the raw word, since the stored flags have lost it. For a popup this
    // comes after its whole level was read, so its own mark ends the level that holds it.
    if (option & MF_END) return true;
  }
}

}  // namespace

HMENU CreateMenu(void) { return menu_new(false); }

HMENU CreatePopupMenu(void) { return menu_new(true); }

BOOL DestroyMenu(HMENU menu) {
  if (!menu_get(menu)) return FALSE;
  menu_destroy(menu, 0);
  return TRUE;
}

BOOL IsMenu(HMENU menu) { return menu_get(menu) ? TRUE : FALSE; }

BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR item, LPCSTR text) {
  menu_rec *m = menu_get(menu);
  menu_item it;
  if (!m || !item_make(menu, flags, item, text, &it)) return FALSE;
  m->items.push_back(it);
  return TRUE;
}

BOOL InsertMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR item, LPCSTR text) {
  menu_rec *m = menu_get(menu);
  menu_item it;
  if (!m || !item_make(menu, flags, item, text, &it)) return FALSE;
  if (flags & MF_BYPOSITION) {
    // A position past the end is clamped to the item count: position 9 in a menu of 3 items
    // inserts at 3, which appends.
    size_t at = position < m->items.size() ? position : m->items.size();
    m->items.insert(m->items.begin() + (std::ptrdiff_t)at, it);
    return TRUE;
  }
  item_ref r = item_find(menu, position, flags, 0);
  if (!r.menu) return FALSE;
  // The command may sit in a popup below `menu`, which the new popup must not hold.
  if (it.sub && menu_reaches(it.sub, r.handle, 0)) return FALSE;
  r.menu->items.insert(r.menu->items.begin() + (std::ptrdiff_t)r.index, it);
  return TRUE;
}

BOOL ModifyMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR item, LPCSTR text) {
  menu_rec *m = menu_get(menu);
  menu_item it;
  if (!m || !item_make(menu, flags, item, text, &it)) return FALSE;
  item_ref r = item_find(menu, position, flags, 0);
  if (!r.menu) return FALSE;
  if (it.sub && menu_reaches(it.sub, r.handle, 0)) return FALSE;
  // The old popup is noted before the item is overwritten, as nothing else may hold its handle
  // afterwards.
  HMENU old = (r.menu->items[r.index].flags & MF_POPUP) ? r.menu->items[r.index].sub : nullptr;
  r.menu->items[r.index] = it;
  // Passing the same popup again, to change just its text or marks, must not destroy it.
  if (old && old != it.sub) menu_destroy(old, 0);
  return TRUE;
}

BOOL RemoveMenu(HMENU menu, UINT position, UINT flags) {
  item_ref r = item_find(menu, position, flags, 0);
  if (!r.menu) return FALSE;
  // Only the item goes. Its popup stays in the table, and the caller now has to destroy it or
  // attach it elsewhere.
  r.menu->items.erase(r.menu->items.begin() + (std::ptrdiff_t)r.index);
  return TRUE;
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) {
  item_ref r = item_find(menu, position, flags, 0);
  if (!r.menu) return FALSE;
  // Read before the erase, which invalidates the item; unlike RemoveMenu, the popup is then
  // destroyed along with its own popups.
  HMENU sub = (r.menu->items[r.index].flags & MF_POPUP) ? r.menu->items[r.index].sub : nullptr;
  r.menu->items.erase(r.menu->items.begin() + (std::ptrdiff_t)r.index);
  if (sub) menu_destroy(sub, 0);
  return TRUE;
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags) {
  item_ref r = item_find(menu, item, flags, 0);
  if (!r.menu) return (DWORD)-1;
  menu_item &it = r.menu->items[r.index];
  DWORD before = it.flags & MF_CHECKED;
  // Only the check bit is replaced. MF_UNCHECKED is 0, so passing it clears the mark.
  it.flags = (it.flags & ~(UINT)MF_CHECKED) | (flags & MF_CHECKED);
  return before;
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags) {
  item_ref r = item_find(menu, item, flags, 0);
  if (!r.menu) return (BOOL)-1;
  menu_item &it = r.menu->items[r.index];
  // The result is the old bits, not plain TRUE or FALSE: an item both greyed and disabled gives 3,
  // an enabled one 0.
  BOOL before = (BOOL)(it.flags & (MF_GRAYED | MF_DISABLED));
  it.flags = (it.flags & ~(UINT)(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  return before;
}

HMENU GetSubMenu(HMENU menu, int position) {
  menu_rec *m = menu_get(menu);
  if (!m || position < 0 || (size_t)position >= m->items.size()) return nullptr;
  const menu_item &it = m->items[(size_t)position];
  // The popup may have been destroyed by itself while this item still holds its handle, so it is
  // looked up again.
  if (!(it.flags & MF_POPUP) || !menu_get(it.sub)) return nullptr;
  return it.sub;
}

int GetMenuItemCount(HMENU menu) {
  menu_rec *m = menu_get(menu);
  return m ? (int)m->items.size() : -1;
}

UINT GetMenuItemID(HMENU menu, int position) {
  menu_rec *m = menu_get(menu);
  if (!m || position < 0 || (size_t)position >= m->items.size()) return (UINT)-1;
  const menu_item &it = m->items[(size_t)position];
  if (it.flags & MF_POPUP) return (UINT)-1;
  return (it.flags & MF_SEPARATOR) ? 0 : it.id;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  item_ref r = item_find(menu, item, flags, 0);
  if (!r.menu) return (UINT)-1;
  const menu_item &it = r.menu->items[r.index];
  if (it.flags & MF_POPUP) {
    menu_rec *sub = menu_get(it.sub);
    UINT count = sub ? (UINT)sub->items.size() : 0;
    // The count goes in bits 8 to 15: a greyed popup with 3 items gives 0x0311. Flags above 0xFF,
    // such as MF_HELP, are dropped to make room for it.
    return ((count & 0xFF) << 8) | (it.flags & 0xFF);
  }
  return it.flags;
}

int GetMenuStringA(HMENU menu, UINT item, LPSTR buffer, int max, UINT flags) {
  item_ref r = item_find(menu, item, flags, 0);
  if (!r.menu) return 0;
  const std::string &text = r.menu->items[r.index].text;
  if (!buffer || max <= 0) return (int)text.size();
  // One byte is kept for the terminator: with `max` 5 the text "Options" is copied as "Opti" and 4
  // is returned.
  size_t n = text.size() < (size_t)(max - 1) ? text.size() : (size_t)(max - 1);
  memcpy(buffer, text.data(), n);
  buffer[n] = 0;
  return (int)n;
}

HMENU plat_menu_template_load(const void *menu_template, size_t size) {
  if (!menu_template) return nullptr;
  reader r{(const BYTE *)menu_template, size, 0};
  WORD version, offset;
  if (!r.word(&version) || !r.word(&offset) || version != 0) return nullptr;
  // The offset counts from the end of the four-byte header. Checking it against what is left keeps
  // `pos` within `size`, as the reader requires.
  if (offset > size - r.pos) return nullptr;
  r.pos += offset;
  HMENU menu = menu_new(false);
  if (!template_level(&r, menu, 0)) {
    // Frees the bar and every popup read so far, so a bad template leaves no menus behind.
    menu_destroy(menu, 0);
    return nullptr;
  }
  return menu;
}

HMENU LoadMenuIndirectA(const void *menu_template) {
  BOOL known = FALSE;
  size_t size = plat_resource_data_size(menu_template, &known);
  // A template of the caller's own memory carries no size; the caller vouches
  // for it, as the system's call requires.
  return plat_menu_template_load(menu_template, known ? size : SIZE_MAX / 2);
}

HMENU LoadMenuA(HINSTANCE instance, LPCSTR name) {
  HRSRC res = FindResourceA(instance, name, RT_MENU);
  if (!res) return nullptr;
  const void *data = LockResource(LoadResource(instance, res));
  if (!data) return nullptr;
  return plat_menu_template_load(data, SizeofResource(instance, res));
}

BOOL SetMenu(HWND hwnd, HMENU menu) {
  bind_window_layer();
  // A null menu is accepted and detaches the bar; a handle that is not alive is refused and the
  // window keeps what it had.
  if (!hwnd || (menu && !menu_get(menu))) return FALSE;
  window_rec &w = g_windows[hwnd];
  w.menu = menu;
  // Told last, once the record is up to date, so a GetMenu made in response sees the new menu.
  tell_window_layer(hwnd, menu != nullptr);
  return TRUE;
}

HMENU GetMenu(HWND hwnd) {
  auto it = g_windows.find(hwnd);
  if (it == g_windows.end() || !menu_get(it->second.menu)) return nullptr;
  return it->second.menu;
}

BOOL DrawMenuBar(HWND hwnd) {
  if (!hwnd) return FALSE;
  g_windows[hwnd].draws++;
  return TRUE;
}

size_t plat_menu_template_write(const PLAT_MENU_ITEM *items, int count, BYTE *out, size_t capacity) {
  // The whole description is checked and measured before a byte is written, so a rejected one
  // leaves `out` untouched.
  if (!items || count <= 0 || items[0].level != 0) return 0;
  size_t size = 4;
  for (int i = 0; i < count; i++) {
    const PLAT_MENU_ITEM &it = items[i];
    if (it.level < 0 || (i > 0 && it.level > items[i - 1].level + 1)) return 0;
    // Going one level deeper is allowed only right after a popup item; the next check demands the
    // reverse, that each popup is followed by an item one level down.
    if (i > 0 && it.level == items[i - 1].level + 1 && !(items[i - 1].flags & MF_POPUP)) return 0;
    bool popup = (it.flags & MF_POPUP) != 0;
    if (popup && (i + 1 >= count || items[i + 1].level != it.level + 1)) return 0;
    // Flags word, id word unless it is a popup, then the text with its terminator at two bytes a
    // character. A popup "File" takes 2 + 10 = 12 bytes, a command "Open" 2 + 2 + 10 = 14; with
    // the header that makes 30.
    size += 2 + (popup ? 0 : 2) + 2 * ((it.text ? strlen(it.text) : 0) + 1);
  }
  if (!out) return size;
  if (size > capacity) return 0;
  size_t pos = 0;
  auto put = [&](WORD w) {
    out[pos++] = (BYTE)(w & 0xFF);
    out[pos++] = (BYTE)(w >> 8);
  };
  put(0);
  put(0);
  for (int i = 0; i < count; i++) {
    const PLAT_MENU_ITEM &it = items[i];
    // Last of its level: no later item at the same level before one above it.
    bool last = true;
    // Deeper items are skipped and the first shallower one ends the search. For levels 0, 1, 1, 0
    // the third and fourth items are marked last; the first is not, because the fourth shares its
    // level.
    for (int j = i + 1; j < count && items[j].level >= it.level; j++)
      if (items[j].level == it.level) {
        last = false;
        break;
      }
    // MF_SEPARATOR is not written: a separator goes out as id 0 with empty text, which
    // template_level turns back into one.
    WORD option = (WORD)((it.flags & (k_kept_flags & ~(UINT)MF_SEPARATOR)) | (last ? MF_END : 0));
    put(option);
    if (!(it.flags & MF_POPUP)) put((WORD)((it.flags & MF_SEPARATOR) ? 0 : it.id));
    if (it.text && !(it.flags & MF_SEPARATOR))
      for (const char *c = it.text; *c; c++) put((WORD)(unsigned char)*c);
    put(0);
  }
  return pos;
}

void plat_menu_window_created(HWND hwnd) {
#ifdef KS_MENU_HAS_WINDOW_LAYER
  // A menu the window already has takes precedence over the one its class names.
  if (!hwnd || GetMenu(hwnd) || !plat_window_class_menu_name) return;
  LPCSTR name = plat_window_class_menu_name(hwnd);
  if (!name) return;
  HMENU menu = LoadMenuA(nullptr, name);
  if (menu) SetMenu(hwnd, menu);
#else
  (void)hwnd;
#endif
}

void plat_menu_window_destroyed(HWND hwnd) {
  auto it = g_windows.find(hwnd);
  if (it == g_windows.end()) return;
  HMENU menu = it->second.menu;
  // The record goes first, so menu_destroy no longer finds this window and does not report a
  // detached bar for it. Other windows sharing the menu still lose it and are reported.
  g_windows.erase(it);
  if (menu) menu_destroy(menu, 0);
}

int plat_menu_bar_draw_count(HWND hwnd) {
  auto it = g_windows.find(hwnd);
  return it == g_windows.end() ? 0 : it->second.draws;
}

int plat_menu_live_count(void) { return (int)g_menus.size(); }

// The handle counter is left running, so handles given out before the reset stay dead afterwards.
void plat_menu_reset(void) {
  g_menus.clear();
  g_windows.clear();
}
