// Modal dialog boxes from dialog templates, enough for an about box: static
// texts, icons and push buttons, a dialog procedure with WM_INITDIALOG and
// WM_COMMAND, Enter and Esc, EndDialog.
//
// The dialog is a window of the window layer, owned by the parent, with one
// child window per control; its size comes from the template's dialog units
// over fixed base units (6 x 13 pixels a character), so the layout is the same
// on every machine. The modal loop dispatches the messages of every window, as
// the system's does, until EndDialog, the dialog window's end, or WM_QUIT
// (which it posts again for the program's own loop).
//
// Everything here belongs to the window thread.
#pragma once

#include "win_types.h"

typedef intptr_t INT_PTR;
typedef INT_PTR(CALLBACK *DLGPROC)(HWND, UINT, WPARAM, LPARAM);

// Dialog styles.
#define DS_SETFONT 0x0040u
#define DS_MODALFRAME 0x0080u
#define DS_CENTER 0x0800u
// Control styles.
#define SS_LEFT 0x0000u
#define SS_CENTER 0x0001u
#define SS_ICON 0x0003u
#define BS_PUSHBUTTON 0x0000u
#define BS_DEFPUSHBUTTON 0x0001u
// Control classes by atom, as templates name them.
#define PLAT_DLG_BUTTON 0x0080
#define PLAT_DLG_STATIC 0x0082

// Runs the dialog of the RT_DIALOG resource `name` and returns what EndDialog
// was given; -1 when there is no such resource, the template is damaged or
// names a control class that does not exist, or the windows cannot be made;
// 0 when the dialog window was destroyed or WM_QUIT came before EndDialog.
INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR name, HWND parent, DLGPROC proc, LPARAM param);
// Ends the dialog once the message being handled is done; FALSE for a window
// that is not a running dialog.
BOOL EndDialog(HWND dialog, INT_PTR result);
HWND GetDlgItem(HWND dialog, int id);
BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int max);

// Layer services, not Win32 calls.

typedef struct {
  DWORD style;
  DWORD ex_style;
  SHORT x, y, cx, cy;
  const char *title;
  WORD point_size;   // with DS_SETFONT
  const char *font;  // with DS_SETFONT
} PLAT_DIALOG;
typedef struct {
  DWORD style;
  DWORD ex_style;
  SHORT x, y, cx, cy;
  WORD id;
  WORD class_atom;   // PLAT_DLG_BUTTON, PLAT_DLG_STATIC
  const char *text;  // for an SS_ICON static: the icon resource's name
} PLAT_DIALOG_ITEM;
// Writes the standard dialog template (a header of style, extended style, item
// count, position and size, no menu, the default class, the title and, with
// DS_SETFONT, the font; then each item on a four-byte boundary with its style,
// extended style, position, size, id, class atom, text and no creation data).
// Texts are taken byte for byte as 16-bit characters. Returns the size; with
// `out` NULL only the size is computed; 0 when it does not fit in `capacity`
// or a count is out of range.
size_t plat_dialog_template_write(const PLAT_DIALOG *dialog, const PLAT_DIALOG_ITEM *items, int count, BYTE *out,
                                  size_t capacity);
// The running dialog (innermost), NULL when none (tests drive it through this).
HWND plat_dialog_active(void);
