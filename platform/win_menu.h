// Menus: a model of menu bars and popups with their items, and the menus of
// the windows.
//
// The game runs full screen, so no menu bar is ever drawn; what matters is the
// model the window procedures read and change: items with command ids, texts
// and check/grey marks, popups found by position, whole menus loaded from
// in-memory templates and swapped on the window.
//
// Handles are validated on every call and never reused: a handle of a
// destroyed menu (or of a popup destroyed with its menu bar) makes every call
// fail without harm, as callers that keep a popup handle across a menu reload
// rely on. Destroying a menu destroys its popups with it; removing an item
// (RemoveMenu) does not. A popup cannot be put into itself or into one of its
// own popups (that would make the menu a loop).
//
// MF_BYCOMMAND calls look for the command in the menu and in all its popups,
// depth first, the first match winning.
//
// Everything here belongs to the window thread.
#pragma once

#include "win_types.h"

typedef struct HMENU__ *HMENU;

// Item flags (and MF_BYPOSITION / MF_BYCOMMAND for the calls that address items).
#define MF_STRING 0x0000u
#define MF_ENABLED 0x0000u
#define MF_UNCHECKED 0x0000u
#define MF_BYCOMMAND 0x0000u
#define MF_GRAYED 0x0001u
#define MF_DISABLED 0x0002u
#define MF_BITMAP 0x0004u
#define MF_CHECKED 0x0008u
#define MF_POPUP 0x0010u
#define MF_MENUBARBREAK 0x0020u
#define MF_MENUBREAK 0x0040u
#define MF_END 0x0080u
#define MF_OWNERDRAW 0x0100u
#define MF_BYPOSITION 0x0400u
#define MF_SEPARATOR 0x0800u
#define MF_HELP 0x4000u

HMENU CreateMenu(void);
HMENU CreatePopupMenu(void);
// Destroys the menu and every popup in it; a window that shows it loses it.
BOOL DestroyMenu(HMENU menu);
BOOL IsMenu(HMENU menu);

// `item` is a command id, or the popup's HMENU with MF_POPUP. `text` is read
// only for string items (MF_STRING, MF_POPUP); MF_BITMAP and MF_OWNERDRAW
// items are not offered (FALSE).
BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR item, LPCSTR text);
// Inserts before the item at `position` (by position or command); by position,
// a position at or past the end (also (UINT)-1) appends.
BOOL InsertMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR item, LPCSTR text);
// Replaces the item; a popup it replaces by something else is destroyed.
BOOL ModifyMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR item, LPCSTR text);
// Takes the item out; its popup, if any, lives on.
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags);
// Takes the item out and destroys its popup, if any.
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags);

// Both return the item's previous state (MF_CHECKED or MF_UNCHECKED; MF_GRAYED
// and MF_DISABLED bits), or (DWORD)-1 when there is no such item.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags);
BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags);

// NULL when the position holds no popup (or a popup destroyed since).
HMENU GetSubMenu(HMENU menu, int position);
// -1 for an invalid menu.
int GetMenuItemCount(HMENU menu);
// The command id; (UINT)-1 for a popup or no item; 0 for a separator.
UINT GetMenuItemID(HMENU menu, int position);
// The item's flags; for a popup the high byte is its item count. (UINT)-1 when
// there is no such item.
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
// Copies the item's text (at most max - 1 bytes and a terminator) and returns
// the bytes copied; with no buffer (or max 0) returns the text's length. 0
// when there is no such item.
int GetMenuStringA(HMENU menu, UINT item, LPSTR buffer, int max, UINT flags);

// Builds a menu from a standard menu template (version 0: a header of two
// words, version and offset to the items; each item a word of flags, a word
// of command id unless it opens a popup, and a zero-terminated text of 16-bit
// characters; MF_END marks the last item of each level). A template that comes
// from the resource store is read within the resource's size; a template with
// another version, a popup with no items or a text running past its end gives NULL.
HMENU LoadMenuIndirectA(const void *menu_template);
// The RT_MENU resource of that name (the program's module, language as
// FindResourceA chooses); NULL when there is none.
HMENU LoadMenuA(HINSTANCE instance, LPCSTR name);

// The window's menu bar. The window is only a key here: the menu layer keeps
// the association itself and tells the window layer whether a bar is attached.
// SetMenu does not destroy the menu it replaces; NULL detaches.
BOOL SetMenu(HWND hwnd, HMENU menu);
// NULL when the window has none (or its menu was destroyed).
HMENU GetMenu(HWND hwnd);
// Nothing is drawn; the count of redraws is kept for tests.
BOOL DrawMenuBar(HWND hwnd);

// Layer services, not Win32 calls.

// Bounded form of LoadMenuIndirectA, for templates of a known size.
HMENU plat_menu_template_load(const void *menu_template, size_t size);

// One item of a menu description, in the order of the menu read top to bottom:
// `level` 0 for the bar's items, 1 for the items of a popup on the bar, and so
// on. An item with MF_POPUP opens a popup whose items follow at level + 1.
typedef struct {
  int level;
  UINT flags;
  UINT id;
  const char *text;
} PLAT_MENU_ITEM;
// Writes the standard template of the description (the inverse of
// LoadMenuIndirectA): texts are taken byte for byte as 16-bit characters.
// Returns the template's size; with `out` NULL only the size is computed.
// Returns 0, writing nothing, for an empty description, a level that jumps by
// more than one, a popup without items, or a template larger than `capacity`.
size_t plat_menu_template_write(const PLAT_MENU_ITEM *items, int count, BYTE *out, size_t capacity);

// The window was created (load its class menu when it has none) or destroyed
// (its menu is destroyed with it). The window layer calls these through its
// creation hooks, which the menu layer installs when the window layer is linked in.
void plat_menu_window_created(HWND hwnd);
void plat_menu_window_destroyed(HWND hwnd);
// How often DrawMenuBar was called for the window (tests).
int plat_menu_bar_draw_count(HWND hwnd);
// Menus alive now (tests: nothing leaks).
int plat_menu_live_count(void);
// Destroys every menu and forgets every window's menu; handles stay unused.
void plat_menu_reset(void);
