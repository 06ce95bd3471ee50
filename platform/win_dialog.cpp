// Modal dialog boxes (see win_dialog.h).
#include "win_dialog.h"

#include <cstring>
#include <string>
#include <vector>

#include "win_message.h"
#include "win_msgbox.h"
#include "win_resource.h"
#include "win_window.h"

namespace {

// Pixels of a character cell; dialog units are a quarter of its width and an
// eighth of its height.
const int k_base_x = 6;
const int k_base_y = 13;
const char *const k_dialog_class = "plat dialog";

// One control as template_read leaves it: the position is still in dialog units, while class and
// text are already strings even where the template gave ordinals.
struct dlg_control {
  DWORD style;
  DWORD ex_style;
  SHORT x, y, cx, cy;
  WORD id;
  std::string cls;
  std::string text;
};

struct dlg_desc {
  DWORD style;
  DWORD ex_style;
  SHORT x, y, cx, cy;
  std::string title;
  std::vector<dlg_control> controls;
};

// State of one dialog, allocated by DialogBoxParamA and freed by run_end. `controls`, `rects` and
// `buttons` run in parallel, so index i must mean the same control in all three.
struct dlg_run {
  HWND hwnd;
  DLGPROC proc;
  bool ended;
  INT_PTR result;
  std::vector<std::pair<int, HWND>> controls;
  std::vector<RECT> rects;
  std::vector<bool> buttons;
};

// Nested dialogs stack here with the innermost last. An entry is listed from just after its window
// is made until run_end has destroyed it.
std::vector<dlg_run *> g_running;

dlg_run *run_of(HWND hwnd) {
  if (!hwnd) return nullptr;
  for (dlg_run *r : g_running)
    if (r->hwnd == hwnd) return r;
  return nullptr;
}

// A bounded cursor over the template. Its reads keep pos <= size, so `size - pos` cannot wrap;
// code that moves pos directly must keep that true.
struct reader {
  const BYTE *p;
  size_t size;
  size_t pos;
  // Little-endian on every host: bytes 34 12 give 0x1234. A failed read changes neither *w nor
  // pos.
  bool word(WORD *w) {
    if (size - pos < 2) return false;
    *w = (WORD)(p[pos] | (p[pos + 1] << 8));
    pos += 2;
    return true;
  }
  bool dword(DWORD *d) {
    WORD lo, hi;
    if (!word(&lo) || !word(&hi)) return false;
    *d = (DWORD)lo | ((DWORD)hi << 16);
    return true;
  }
  bool shorts(SHORT *a, SHORT *b, SHORT *c, SHORT *d) {
    WORD w[4];
    for (WORD &x : w)
      if (!word(&x)) return false;
    *a = (SHORT)w[0], *b = (SHORT)w[1], *c = (SHORT)w[2], *d = (SHORT)w[3];
    return true;
  }
  // A text that starts with `first` (already read).
  bool text_from(WORD first, std::string *s) {
    s->clear();
    WORD c = first;
    while (c != 0) {
      // Characters above 255 have no one-byte form here and become '?'.
      s->push_back(c < 256 ? (char)c : '?');
      if (!word(&c)) return false;
    }
    return true;
  }
  // Nothing (0), an ordinal (0xFFFF and a word) or a text.
  bool text_or_ordinal(std::string *s, WORD *ordinal) {
    WORD first;
    *ordinal = 0;
    s->clear();
    if (!word(&first)) return false;
    if (first == 0xFFFF) return word(ordinal);
    return text_from(first, s);
  }
  bool align4() {
    // Rounds the offset from the template's start, not the memory address: 29 to 32 all become 32.
    size_t to = (pos + 3) & ~(size_t)3;
    if (to > size) return false;
    pos = to;
    return true;
  }
};

bool template_read(const BYTE *data, size_t size, dlg_desc *d) {
  reader r{data, size, 0};
  WORD count, ordinal;
  std::string unused;
  if (!r.dword(&d->style) || !r.dword(&d->ex_style) || !r.word(&count)) return false;
  if (!r.shorts(&d->x, &d->y, &d->cx, &d->cy)) return false;
  // Dialogs with a menu or a class of their own are not offered.
  if (!r.text_or_ordinal(&unused, &ordinal) || !unused.empty() || ordinal) return false;
  if (!r.text_or_ordinal(&unused, &ordinal) || !unused.empty() || ordinal) return false;
  if (!r.text_or_ordinal(&d->title, &ordinal)) return false;
  // The font is not used, but it has to be read past or the first control would be looked for at
  // the wrong offset.
  if (d->style & DS_SETFONT) {
    WORD points;
    if (!r.word(&points) || !r.text_or_ordinal(&unused, &ordinal)) return false;
  }
  for (WORD i = 0; i < count; i++) {
    dlg_control c;
    WORD extra;
    if (!r.align4() || !r.dword(&c.style) || !r.dword(&c.ex_style)) return false;
    if (!r.shorts(&c.x, &c.y, &c.cx, &c.cy) || !r.word(&c.id)) return false;
    if (!r.text_or_ordinal(&c.cls, &ordinal)) return false;
    if (ordinal == PLAT_DLG_BUTTON)
      c.cls = "Button";
    else if (ordinal == PLAT_DLG_STATIC)
      c.cls = "Static";
    else if (ordinal)
      return false;
    if (!r.text_or_ordinal(&c.text, &ordinal)) return false;
    // Ordinal 101 becomes "#101", the form in which Win32 writes a numbered resource as a name.
    if (ordinal) {
      c.text = "#";
      c.text += std::to_string(ordinal);
    }
    // The creation data is skipped. Comparing it with the bytes left, before pos moves, keeps pos
    // within the template.
    if (!r.word(&extra) || extra > r.size - r.pos) return false;
    r.pos += extra;
    d->controls.push_back(c);
  }
  return true;
}

LRESULT CALLBACK control_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

// Picks the command for Enter: the first button in template order whose window style has the
// BS_DEFPUSHBUTTON bit, or IDOK when there is none.
int default_command(dlg_run *r) {
  for (size_t i = 0; i < r->controls.size(); i++)
    if (r->buttons[i] && (GetWindowLongA(r->controls[i].second, GWL_STYLE) & BS_DEFPUSHBUTTON))
      return r->controls[i].first;
  return IDOK;
}

// The dialog's own handling of what its procedure leaves alone.
LRESULT CALLBACK dialog_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // A message that arrives while the window is still being created finds no entry yet, so it gets
  // default handling and does not reach the dialog procedure.
  dlg_run *r = run_of(hwnd);
  if (!r) return DefWindowProcA(hwnd, message, wparam, lparam);
  // The procedure may call EndDialog in here. That only sets fields, so r is still valid
  // afterwards.
  if (r->proc && r->proc(hwnd, message, wparam, lparam)) return TRUE;
  switch (message) {
    case WM_CLOSE:  // the caption's close box is Cancel; the window stays until EndDialog
      SendMessageA(hwnd, WM_COMMAND, IDCANCEL, 0);
      return 0;
    case WM_KEYDOWN:
      if (wparam == VK_RETURN) SendMessageA(hwnd, WM_COMMAND, (WPARAM)default_command(r), 0);
      if (wparam == VK_ESCAPE) SendMessageA(hwnd, WM_COMMAND, IDCANCEL, 0);
      return 0;
    case WM_LBUTTONDOWN: {
      // The casts through SHORT keep negative coordinates negative: 0xFFFF is -1, not 65535.
      LONG x = (SHORT)LOWORD(lparam), y = (SHORT)HIWORD(lparam);
      for (size_t i = 0; i < r->controls.size(); i++) {
        const RECT &c = r->rects[i];
        if (r->buttons[i] && x >= c.left && x < c.right && y >= c.top && y < c.bottom) {
          SendMessageA(hwnd, WM_COMMAND, (WPARAM)r->controls[i].first, (LPARAM)(uintptr_t)r->controls[i].second);
          break;
        }
      }
      return 0;
    }
    default:
      return DefWindowProcA(hwnd, message, wparam, lparam);
  }
}

void classes_register() {
  // A second registration of the same name fails harmlessly.
  WNDCLASSA wc = {};
  wc.lpfnWndProc = dialog_proc;
  wc.lpszClassName = k_dialog_class;
  RegisterClassA(&wc);
  wc.lpfnWndProc = control_proc;
  wc.lpszClassName = "Button";
  RegisterClassA(&wc);
  wc.lpszClassName = "Static";
  RegisterClassA(&wc);
}

// Destroys the windows while the entry is still listed, so that messages sent during destruction
// still find their dialog; only then is the entry removed and freed. The IsWindow tests cover
// windows that have already gone.
void run_end(dlg_run *r) {
  for (auto &c : r->controls)
    if (IsWindow(c.second)) DestroyWindow(c.second);
  if (IsWindow(r->hwnd)) DestroyWindow(r->hwnd);
  for (size_t i = 0; i < g_running.size(); i++)
    if (g_running[i] == r) {
      g_running.erase(g_running.begin() + (std::ptrdiff_t)i);
      break;
    }
  delete r;
}

void put_word(std::vector<BYTE> *out, WORD w) {
  out->push_back((BYTE)(w & 0xFF));
  out->push_back((BYTE)(w >> 8));
}

void put_dword(std::vector<BYTE> *out, DWORD d) {
  put_word(out, (WORD)(d & 0xFFFF));
  put_word(out, (WORD)(d >> 16));
}

// A null text is written as an empty one. The cast through unsigned char stops sign extension:
// byte 0xE9 becomes 0x00E9, not 0xFFE9.
void put_text(std::vector<BYTE> *out, const char *s) {
  if (s)
    for (; *s; s++) put_word(out, (WORD)(unsigned char)*s);
  put_word(out, 0);
}

}  // namespace

INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR name, HWND parent, DLGPROC proc, LPARAM param) {
  HRSRC res = FindResourceA(instance, name, RT_DIALOG);
  const BYTE *data = (const BYTE *)LockResource(LoadResource(instance, res));
  dlg_desc d;
  if (!data || !template_read(data, SizeofResource(instance, res), &d)) return -1;
  classes_register();

  // The low word holds dialog styles such as DS_CENTER, which are not passed on to the window.
  // WS_VISIBLE is dropped too, so the dialog shows only after WM_INITDIALOG.
  DWORD style = (d.style & 0xFFFF0000u) & ~(DWORD)(WS_VISIBLE | WS_CHILD);
  if (!(style & WS_POPUP)) style |= WS_POPUP;
  // The template gives the client size: 180 x 100 units make 270 x 162 pixels, and the frame is
  // added around that.
  RECT rect = {0, 0, d.cx * k_base_x / 4, d.cy * k_base_y / 8};
  AdjustWindowRectEx(&rect, style, FALSE, d.ex_style);
  int w = rect.right - rect.left, h = rect.bottom - rect.top;
  int x, y;
  if ((d.style & DS_CENTER) || !parent) {
    x = (GetSystemMetrics(SM_CXSCREEN) - w) / 2;
    y = (GetSystemMetrics(SM_CYSCREEN) - h) / 2;
  } else {
    // The template's position counts from the parent's outer top left corner, not from its client
    // area.
    RECT pr = {0, 0, 0, 0};
    GetWindowRect(parent, &pr);
    x = pr.left + d.x * k_base_x / 4;
    y = pr.top + d.y * k_base_y / 8;
  }
  HWND hwnd = CreateWindowExA(d.ex_style, k_dialog_class, d.title.c_str(), style, x, y, w, h, parent, nullptr,
                              instance, nullptr);
  if (!hwnd) return -1;
  dlg_run *r = new dlg_run{hwnd, proc, false, 0, {}, {}, {}};
  g_running.push_back(r);
  for (const dlg_control &c : d.controls) {
    // Scales both corners and takes the difference, so controls that touch in units also touch in
    // pixels. With x 1 and cx 1 the edges are 1 and 3, two pixels wide, where scaling cx alone
    // would give one.
    RECT cr = {c.x * k_base_x / 4, c.y * k_base_y / 8, (c.x + c.cx) * k_base_x / 4, (c.y + c.cy) * k_base_y / 8};
    HWND ch = CreateWindowExA(c.ex_style, c.cls.c_str(), c.text.c_str(), (c.style & ~(DWORD)WS_VISIBLE) | WS_CHILD,
                              cr.left, cr.top, cr.right - cr.left, cr.bottom - cr.top, hwnd,
                              (HMENU)(uintptr_t)c.id, instance, nullptr);
    // Only controls already made are listed, so run_end removes exactly those, and the dialog
    // window with them.
    if (!ch) {
      run_end(r);
      return -1;
    }
    r->controls.push_back({(int)c.id, ch});
    r->rects.push_back(cr);
    r->buttons.push_back(c.cls == "Button");
  }

  // Sent after all controls exist, so the procedure can reach them with GetDlgItem. It may also
  // end the dialog here, in which case the window is never shown and the loop does not run.
  if (proc) proc(hwnd, WM_INITDIALOG, (WPARAM)(uintptr_t)(r->controls.empty() ? nullptr : r->controls[0].second),
                 param);
  if (!r->ended && IsWindow(hwnd)) ShowWindow(hwnd, SW_SHOW);
  while (!r->ended && IsWindow(hwnd)) {
    MSG msg;
    BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0) {
      // The program's own loop must still see the quit.
      PostQuitMessage((int)msg.wParam);
      break;
    }
    if (got < 0) break;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  // Must be read before run_end, which deletes r.
  INT_PTR result = r->ended ? r->result : 0;
  run_end(r);
  if (parent && IsWindow(parent) && IsWindowVisible(parent)) SetActiveWindow(parent);
  return result;
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
  dlg_run *r = run_of(dialog);
  // The first call decides the result; a later one returns FALSE and changes nothing.
  if (!r || r->ended) return FALSE;
  r->ended = true;
  r->result = result;
  return TRUE;
}

HWND GetDlgItem(HWND dialog, int id) {
  dlg_run *r = run_of(dialog);
  if (!r) return nullptr;
  for (auto &c : r->controls)
    if (c.first == id) return c.second;
  return nullptr;
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
  HWND c = GetDlgItem(dialog, id);
  return c ? SetWindowTextA(c, text) : FALSE;
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int max) {
  HWND c = GetDlgItem(dialog, id);
  if (!c || !buffer || max <= 0) return 0;
  return (UINT)GetWindowTextA(c, buffer, max);
}

size_t plat_dialog_template_write(const PLAT_DIALOG *dialog, const PLAT_DIALOG_ITEM *items, int count, BYTE *out,
                                  size_t capacity) {
  // The template stores the count in 16 bits, hence the upper limit.
  if (!dialog || count < 0 || count > 0xFFFF || (count > 0 && !items)) return 0;
  std::vector<BYTE> t;
  put_dword(&t, dialog->style);
  put_dword(&t, dialog->ex_style);
  put_word(&t, (WORD)count);
  for (SHORT v : {dialog->x, dialog->y, dialog->cx, dialog->cy}) put_word(&t, (WORD)v);
  put_word(&t, 0);  // no menu
  put_word(&t, 0);  // the default class
  put_text(&t, dialog->title);
  if (dialog->style & DS_SETFONT) {
    put_word(&t, dialog->point_size);
    put_text(&t, dialog->font);
  }
  for (int i = 0; i < count; i++) {
    const PLAT_DIALOG_ITEM &it = items[i];
    while (t.size() % 4) t.push_back(0);
    put_dword(&t, it.style);
    put_dword(&t, it.ex_style);
    for (SHORT v : {it.x, it.y, it.cx, it.cy}) put_word(&t, (WORD)v);
    put_word(&t, it.id);
    put_word(&t, 0xFFFF);
    put_word(&t, it.class_atom);
    put_text(&t, it.text);
    put_word(&t, 0);  // no creation data
  }
  // Callers can ask for the size first and then pass a buffer. Title "Hi", no font and one item
  // "OK" take 28 bytes of header and 30 of item, 58 in all.
  if (!out) return t.size();
  if (t.size() > capacity) return 0;
  memcpy(out, t.data(), t.size());
  return t.size();
}

HWND plat_dialog_active(void) { return g_running.empty() ? nullptr : g_running.back()->hwnd; }
