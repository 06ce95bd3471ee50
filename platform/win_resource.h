// The program's resources: a store the program fills at start-up with data of
// its own (string tables per language, menu templates per language, the
// about-box dialog, the icon), answered by the resource calls the engine makes.
//
// A resource is found by type, name and language. Names and types are either
// integers (MAKEINTRESOURCEA, or a text "#123") or texts compared without
// regard to case; a text name is taken exactly as written otherwise, quotes
// included ("\"NAME\"" and "NAME" are two different resources). The module
// handle of every call is the program's own, whatever is passed.
//
// A resource registered again under the same type, name and language replaces
// the old data; memory already handed out for the old data stays readable until
// plat_resource_reset, but no longer counts as a resource.
//
// Everything here belongs to the window thread.
#pragma once

#include "win_types.h"

typedef struct HRSRC__ *HRSRC;
typedef HANDLE HGLOBAL;
typedef WORD LANGID;
typedef struct HICON__ *HICON;

#ifndef MAKEINTRESOURCEA
#define MAKEINTRESOURCEA(i) ((LPSTR)(uintptr_t)(WORD)(i))
#endif
#ifndef IS_INTRESOURCE
#define IS_INTRESOURCE(p) ((((uintptr_t)(p)) >> 16) == 0)
#endif

#define RT_CURSOR MAKEINTRESOURCEA(1)
#define RT_BITMAP MAKEINTRESOURCEA(2)
#define RT_ICON MAKEINTRESOURCEA(3)
#define RT_MENU MAKEINTRESOURCEA(4)
#define RT_DIALOG MAKEINTRESOURCEA(5)
#define RT_STRING MAKEINTRESOURCEA(6)
#define RT_GROUP_CURSOR MAKEINTRESOURCEA(12)
#define RT_GROUP_ICON MAKEINTRESOURCEA(14)

#define LANG_NEUTRAL 0x00
#define LANG_ENGLISH 0x09
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define MAKELANGID(p, s) ((LANGID)((((WORD)(s)) << 10) | (WORD)(p)))
#define PRIMARYLANGID(l) ((WORD)(l) & 0x3FF)
#define SUBLANGID(l) ((WORD)(l) >> 10)

#define IMAGE_BITMAP 0
#define IMAGE_ICON 1
#define IMAGE_CURSOR 2
#define LR_DEFAULTCOLOR 0x0000u
#define LR_DEFAULTSIZE 0x0040u
#define LR_LOADFROMFILE 0x0010u
#define LR_SHARED 0x8000u

// Returns TRUE to go on with the next language, FALSE to stop.
typedef BOOL(CALLBACK *ENUMRESLANGPROCA)(HMODULE module, LPCSTR type, LPCSTR name, WORD language,
                                         LONG_PTR param);

// The resource of exactly that language. LANG_NEUTRAL asks for any language,
// chosen as FindResourceA does. NULL when there is none.
HRSRC FindResourceExA(HMODULE module, LPCSTR type, LPCSTR name, WORD language);
// The language-neutral resource, else the one of the default language
// (plat_resource_language_set), else the first registered.
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
// Calls `proc` for every language of the resource, in ascending order, with the
// type and name as passed in. TRUE when every call went on; FALSE when the
// resource does not exist, an argument is missing, or `proc` stopped.
BOOL EnumResourceLanguagesA(HMODULE module, LPCSTR type, LPCSTR name, ENUMRESLANGPROCA proc, LONG_PTR param);
// The resource's data (NULL for a handle that is not a resource's).
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
// The data's address: the handle itself when it is a resource's data, else NULL.
LPVOID LockResource(HGLOBAL data);
BOOL FreeResource(HGLOBAL data);
// 0 for a handle that is not a resource's.
DWORD SizeofResource(HMODULE module, HRSRC resource);

// String `id` of the string table (language as FindResourceA chooses its
// block of sixteen). Copies at most size - 1 bytes and a terminator and
// returns the bytes copied; 0 when the string does not exist or is empty, or
// the buffer is missing or has no room.
int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size);

// An icon (RT_GROUP_ICON, else RT_ICON) or cursor (RT_GROUP_CURSOR, else
// RT_CURSOR) resource as a handle; the same handle every time (the sizes and
// LR_SHARED change nothing). NULL for bitmaps, files, or no such resource.
HANDLE LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int cx, int cy, UINT flags);
HICON LoadIconA(HINSTANCE instance, LPCSTR name);
// Icons from resources are shared: TRUE for a valid handle, nothing is freed.
BOOL DestroyIcon(HICON icon);

// Layer services, not Win32 calls.

// Registers (or replaces) a resource with a copy of `size` bytes. FALSE for a
// missing type or name, NULL data with a size, or no memory.
BOOL plat_resource_add(LPCSTR type, LPCSTR name, LANGID language, const void *data, DWORD size);
// Sets string `id` of the string table of that language (kept in the standard
// blocks of sixteen counted strings of 16-bit characters, each byte of the text
// one character). An empty text removes the string. FALSE when the text is
// longer than 65535 bytes or memory fails.
BOOL plat_resource_string_add(LANGID language, UINT id, const char *text);
// The default language used after the neutral one; 0x0409 at start.
void plat_resource_language_set(LANGID language);
// The data of an icon or cursor handle from LoadImageA (the window layer can
// give it to the window); FALSE for another handle.
BOOL plat_resource_icon_data(HANDLE icon, const void **data, DWORD *size);
// The size of the resource whose data starts at `data` (the menu layer reads
// templates within it); *known is FALSE when no resource's data starts there.
size_t plat_resource_data_size(const void *data, BOOL *known);
// Forgets every resource and frees its data; earlier handles become invalid.
void plat_resource_reset(void);
