// The CF_TEXT clipboard over SDL's clipboard (see win_clipboard.h).
#include "win_clipboard.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "win_window.h"

namespace {

struct Block {
  std::string bytes;
  int locks = 0;
};
std::map<void *, Block *> g_blocks;

bool g_open = false;
HWND g_opener = nullptr;
std::string g_own_text;   // UTF-8, while SDL's video does not run
// The blocks GetClipboardData handed out since the clipboard was opened: each
// stays valid until the clipboard is closed or emptied, however often it asks.
std::vector<HGLOBAL> g_handed;

bool sdl_clipboard() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

std::string current_utf8() {
  if (!sdl_clipboard()) return g_own_text;
  std::string s;
  char *t = SDL_GetClipboardText();
  if (t) {
    s = t;
    SDL_free(t);
  }
  return s;
}

void store_utf8(const std::string &s) {
  if (sdl_clipboard())
    SDL_SetClipboardText(s.c_str());
  else
    g_own_text = s;
}

// UTF-8 to Latin-1 with CR LF line ends; a broken sequence counts as one '?'.
std::string to_ansi(const std::string &u) {
  std::string out;
  size_t i = 0;
  while (i < u.size()) {
    unsigned char c = (unsigned char)u[i];
    unsigned cp;
    size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else {
      out += '?';
      ++i;
      continue;
    }
    bool ok = i + len <= u.size();
    for (size_t k = 1; ok && k < len; ++k) {
      unsigned char d = (unsigned char)u[i + k];
      if ((d & 0xC0) != 0x80)
        ok = false;
      else
        cp = (cp << 6) | (d & 0x3F);
    }
    if (!ok) {
      out += '?';
      ++i;
      continue;
    }
    i += len;
    if (cp == '\n' && (out.empty() || out.back() != '\r')) {
      out += "\r\n";
    } else if (cp == 0) {
      break;
    } else if (cp < 0x100) {
      out += (char)cp;
    } else {
      out += '?';
    }
  }
  return out;
}

std::string to_utf8(const char *a) {
  std::string out;
  for (const unsigned char *p = (const unsigned char *)a; *p; ++p) {
    if (*p == '\r' && p[1] == '\n') continue;
    if (*p < 0x80) {
      out += (char)*p;
    } else {
      out += (char)(0xC0 | (*p >> 6));
      out += (char)(0x80 | (*p & 0x3F));
    }
  }
  return out;
}

Block *block_of(HGLOBAL h) {
  auto it = g_blocks.find(h);
  return it == g_blocks.end() ? nullptr : it->second;
}

void drop_handed() {
  std::vector<HGLOBAL> handed;
  handed.swap(g_handed);
  for (HGLOBAL h : handed) GlobalFree(h);
}

}  // namespace

BOOL OpenClipboard(HWND owner) {
  if (g_open) return FALSE;
  if (owner && !IsWindow(owner)) return FALSE;
  g_open = true;
  g_opener = owner;
  return TRUE;
}

BOOL CloseClipboard(void) {
  if (!g_open) return FALSE;
  drop_handed();
  g_open = false;
  g_opener = nullptr;
  return TRUE;
}

BOOL EmptyClipboard(void) {
  if (!g_open) return FALSE;
  drop_handed();
  store_utf8("");
  return TRUE;
}

BOOL IsClipboardFormatAvailable(UINT format) {
  if (format != CF_TEXT) return FALSE;
  if (sdl_clipboard()) return SDL_HasClipboardText() ? TRUE : FALSE;
  return g_own_text.empty() ? FALSE : TRUE;
}

HANDLE GetClipboardData(UINT format) {
  if (!g_open || format != CF_TEXT) return nullptr;
  std::string utf8 = current_utf8();
  if (utf8.empty()) return nullptr;
  std::string ansi = to_ansi(utf8);
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, ansi.size() + 1);
  if (!h) return nullptr;
  memcpy(block_of(h)->bytes.data(), ansi.c_str(), ansi.size() + 1);
  g_handed.push_back(h);
  return h;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
  if (!g_open || format != CF_TEXT) return nullptr;
  Block *b = block_of(data);
  if (!b) return nullptr;
  // Only the text up to the block's end counts, terminated or not.
  std::string ansi(b->bytes.c_str(), strnlen(b->bytes.data(), b->bytes.size()));
  store_utf8(to_utf8(ansi.c_str()));
  GlobalFree(data);
  return data;
}

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  if (bytes > ((SIZE_T)1 << 30)) return nullptr;
  Block *b = new Block();
  b->bytes.assign(bytes, '\0');
  (void)flags;  // every block is zero-filled
  // The handle is the block's memory itself, which GlobalLock hands out too:
  // a caller that writes through a fixed block's handle writes its text. The
  // bytes are never resized, so the address holds for the block's life.
  void *h = (void *)b->bytes.data();
  g_blocks[h] = b;
  return h;
}

LPVOID GlobalLock(HGLOBAL block) {
  Block *b = block_of(block);
  if (!b) return nullptr;
  ++b->locks;
  return b->bytes.data();
}

BOOL GlobalUnlock(HGLOBAL block) {
  Block *b = block_of(block);
  if (!b || b->locks == 0) return FALSE;
  return --b->locks > 0 ? TRUE : FALSE;
}

SIZE_T GlobalSize(HGLOBAL block) {
  Block *b = block_of(block);
  return b ? b->bytes.size() : 0;
}

HGLOBAL GlobalFree(HGLOBAL block) {
  Block *b = block_of(block);
  if (!b) return block;
  g_blocks.erase(block);
  g_handed.erase(std::remove(g_handed.begin(), g_handed.end(), block), g_handed.end());
  delete b;
  return nullptr;
}

void plat_clipboard_text_set(const char *utf8) { store_utf8(utf8 ? utf8 : ""); }

void plat_clipboard_reset(void) {
  if (g_open) CloseClipboard();
  g_own_text.clear();
}
