// The clipboard's text, as the engine reads it (CF_TEXT).
//
// Over SDL's clipboard while SDL's video runs (the X selection under a
// display); without it the layer keeps the text itself, so the calls behave
// the same headless. CF_TEXT is the 8-bit text the engine expects: SDL's UTF-8
// is turned into Latin-1 ('?' for what Latin-1 lacks) with CR LF line ends,
// and text set here goes back as UTF-8 with LF line ends.
//
// One window opens the clipboard at a time; everything here belongs to the
// window thread.
#pragma once

#include "win_types.h"

#define CF_TEXT 1u

typedef HANDLE HGLOBAL;

// FALSE while the clipboard is open (by this window or another).
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard(void);
// Needs the clipboard open; empties it and makes the opener its owner.
BOOL EmptyClipboard(void);
BOOL IsClipboardFormatAvailable(UINT format);
// Needs the clipboard open. The handle belongs to the clipboard: it stays
// valid until the clipboard is closed or emptied. NULL for another format or
// no text.
HANDLE GetClipboardData(UINT format);
// Needs the clipboard open; takes a block made with GlobalAlloc holding a
// NUL-terminated text, which then belongs to the clipboard. Returns it, or
// NULL (the block stays the caller's) on failure.
HANDLE SetClipboardData(UINT format, HANDLE data);

// Memory blocks, as the clipboard hands them out. Every block is zero-filled
// and its handle is its memory, which GlobalLock hands out as well.
#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// NULL for a NULL or unknown handle.
LPVOID GlobalLock(HGLOBAL block);
BOOL GlobalUnlock(HGLOBAL block);
SIZE_T GlobalSize(HGLOBAL block);
// NULL on success, the block itself when it was not freed.
HGLOBAL GlobalFree(HGLOBAL block);

// Layer services (tests): the clipboard as SDL or this layer holds it (UTF-8),
// and the clipboard closed and emptied.
void plat_clipboard_text_set(const char *utf8);
void plat_clipboard_reset(void);
