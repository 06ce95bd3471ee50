// The resource store (see win_resource.h).
#include "win_resource.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// A type or a name: an integer id or an upper-cased text.
struct res_key {
  // Equality compares all three fields, so the unused one must hold its zero value. key_make
  // clears both before it fills either.
  bool is_int;
  WORD id;
  std::string text;
  bool operator==(const res_key &o) const { return is_int == o.is_int && id == o.id && text == o.text; }
};

struct res_entry {
  res_key type;
  res_key name;
  LANGID language;
  // Owned by the store through a raw pointer. The vector object stays put when g_entries grows, so
  // data addresses already handed out stay good. It is null only between the push_back in add and
  // the data_set that follows.
  std::vector<BYTE> *data;
};

// Entries are appended or updated in place and removed only by plat_resource_reset. An index
// therefore stays true for a whole generation, and a handle taken before a replacement reads the
// new data.
std::vector<res_entry> g_entries;
// Data replaced by a later registration: callers may still hold its address.
std::vector<std::vector<BYTE> *> g_retired;
// Where each live resource's data starts, for LockResource and the menu layer.
std::unordered_map<const void *, size_t> g_data_index;
LANGID g_default_language = 0x0409;
// Handles carry a tag in the top word, the generation's low 16 bits and the
// entry's number (at most 65535 entries are kept). The generation is part of
// every handle, so that handles from before a reset are refused.
uintptr_t g_generation = 1;

// The tags fill bits 48 to 63, so uintptr_t must be 64 bits wide. Separate tags keep an icon
// handle from passing as a resource handle.
const uintptr_t k_rsrc_tag = (uintptr_t)0x52530000ull << 32;
const uintptr_t k_icon_tag = (uintptr_t)0x49430000ull << 32;

bool key_make(LPCSTR p, res_key *out) {
  if (!p) return false;
  out->text.clear();
  out->id = 0;
  // This test must come before any read through p, because a small integer passed as a pointer is
  // not a readable address. Id 0 is refused.
  if (IS_INTRESOURCE(p)) {
    out->is_int = true;
    out->id = (WORD)(uintptr_t)p;
    return out->id != 0;
  }
  // "#123" gives the same key as integer 123. The loop stops once v passes 0xFFFF, so long digit
  // runs cannot overflow. "#0", "#70000" and "#12a" fail the check after it and are kept as
  // ordinary text.
  if (p[0] == '#' && p[1]) {
    unsigned long v = 0;
    const char *c = p + 1;
    while (*c >= '0' && *c <= '9' && v <= 0xFFFF) v = v * 10 + (unsigned long)(*c++ - '0');
    if (!*c && v > 0 && v <= 0xFFFF) {
      out->is_int = true;
      out->id = (WORD)v;
      return true;
    }
  }
  out->is_int = false;
  for (const char *c = p; *c; c++) out->text.push_back((char)toupper((unsigned char)*c));
  return true;
}

// An exact match on all three parts. add looks here before appending, so at most one entry can
// match.
int entry_find(const res_key &type, const res_key &name, LANGID language) {
  for (size_t i = 0; i < g_entries.size(); i++) {
    const res_entry &e = g_entries[i];
    if (e.language == language && e.type == type && e.name == name) return (int)i;
  }
  return -1;
}

// Neutral first, then the default language, then the first registered.
int entry_choose(const res_key &type, const res_key &name) {
  int first = -1, neutral = -1, preferred = -1;
  for (size_t i = 0; i < g_entries.size(); i++) {
    const res_entry &e = g_entries[i];
    if (!(e.type == type && e.name == name)) continue;
    if (first < 0) first = (int)i;
    if (e.language == 0 && neutral < 0) neutral = (int)i;
    if (e.language == g_default_language && preferred < 0) preferred = (int)i;
  }
  return neutral >= 0 ? neutral : preferred >= 0 ? preferred : first;
}

HRSRC handle_of(int index) {
  // The index is stored plus one, so a low word of zero is never a valid handle. In generation 1,
  // index 4 becomes 0x5253000000010005.
  return (HRSRC)(k_rsrc_tag | ((g_generation & 0xFFFF) << 16) | (uintptr_t)(index + 1));
}

// The entry index of a handle made with `tag`, or -1.
int index_of(const void *handle, uintptr_t tag) {
  uintptr_t v = (uintptr_t)handle;
  if ((v & ((uintptr_t)0xFFFF0000ull << 32)) != tag) return -1;
  if (((v >> 16) & 0xFFFFull) != (g_generation & 0xFFFF)) return -1;
  uintptr_t n = v & 0xFFFF;
  if (n == 0 || n > g_entries.size()) return -1;
  return (int)(n - 1);
}

// Takes ownership of data. The old address leaves the index, so LockResource refuses it, but its
// vector is kept in g_retired for callers still reading it.
void data_set(res_entry *e, std::vector<BYTE> *data) {
  if (e->data) {
    g_data_index.erase(e->data->data());
    g_retired.push_back(e->data);
  }
  e->data = data;
  g_data_index[data->data()] = data->size();
}

bool add(const res_key &type, const res_key &name, LANGID language, const void *bytes, size_t size) {
  // Never an empty vector: every resource's data has an address of its own.
  std::vector<BYTE> *data = new (std::nothrow) std::vector<BYTE>();
  if (!data) return false;
  // Reserving at least one byte gives even an empty resource a non-null address, which
  // g_data_index needs as a distinct key.
  data->reserve(size ? size : 1);
  if (size) data->assign((const BYTE *)bytes, (const BYTE *)bytes + size);
  if (data->capacity() == 0) {
    delete data;
    return false;
  }
  int i = entry_find(type, name, language);
  // The entry number has only 16 bits in a handle. A full store still accepts replacements, since
  // those need no new number.
  if (i < 0 && g_entries.size() >= 0xFFFF) {
    delete data;
    return false;
  }
  if (i < 0) {
    g_entries.push_back(res_entry{type, name, language, nullptr});
    i = (int)g_entries.size() - 1;
  }
  data_set(&g_entries[(size_t)i], data);
  return true;
}

// The sixteen strings of a string block, as read back from its data.
void block_decode(const std::vector<BYTE> &data, std::vector<std::u16string> *out) {
  // All sixteen slots exist before parsing, so an early return on truncated data leaves the
  // remaining strings empty and indexing stays in range.
  out->assign(16, std::u16string());
  size_t pos = 0;
  for (int k = 0; k < 16; k++) {
    if (data.size() - pos < 2) return;
    size_t len = (size_t)(data[pos] | (data[pos + 1] << 8));
    pos += 2;
    // Dividing the remaining bytes avoids doubling len. A string whose count runs past the end is
    // dropped whole, not cut short.
    if ((data.size() - pos) / 2 < len) return;
    for (size_t c = 0; c < len; c++, pos += 2) (*out)[(size_t)k].push_back((char16_t)(data[pos] | (data[pos + 1] << 8)));
  }
}

}  // namespace

HRSRC FindResourceExA(HMODULE module, LPCSTR type, LPCSTR name, WORD language) {
  (void)module;
  res_key t, n;
  if (!key_make(type, &t) || !key_make(name, &n)) return nullptr;
  int i = language == 0 ? entry_choose(t, n) : entry_find(t, n, language);
  return i < 0 ? nullptr : handle_of(i);
}

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) { return FindResourceExA(module, type, name, 0); }

BOOL EnumResourceLanguagesA(HMODULE module, LPCSTR type, LPCSTR name, ENUMRESLANGPROCA proc, LONG_PTR param) {
  res_key t, n;
  if (!proc || !key_make(type, &t) || !key_make(name, &n)) return FALSE;
  // The languages are copied out before the first call, so proc may register or reset resources
  // without disturbing this loop.
  std::vector<LANGID> languages;
  for (const res_entry &e : g_entries)
    if (e.type == t && e.name == n) languages.push_back(e.language);
  if (languages.empty()) return FALSE;
  std::sort(languages.begin(), languages.end());
  for (LANGID l : languages)
    if (!proc(module, type, name, l, param)) return FALSE;
  return TRUE;
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
  (void)module;
  int i = index_of(resource, k_rsrc_tag);
  return i < 0 ? nullptr : (HGLOBAL)g_entries[(size_t)i].data->data();
}

LPVOID LockResource(HGLOBAL data) {
  // Only the exact start of live data is accepted, not an address inside it.
  if (!data || g_data_index.find(data) == g_data_index.end()) return nullptr;
  return data;
}

BOOL FreeResource(HGLOBAL data) {
  (void)data;
  // By Win32 convention FALSE means success here. The memory stays with the store until
  // plat_resource_reset.
  return FALSE;
}

DWORD SizeofResource(HMODULE module, HRSRC resource) {
  (void)module;
  int i = index_of(resource, k_rsrc_tag);
  return i < 0 ? 0 : (DWORD)g_entries[(size_t)i].data->size();
}

int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = 0;
  // A larger id would wrap in the 16-bit block number: 0x100000 would land in block 1, which holds
  // strings 0 to 15.
  if (id > 0xFFFFFu) return 0;
  // String 37 is in block (37 >> 4) + 1 = 3, at slot 37 & 15 = 5. plat_resource_string_add uses
  // the same arithmetic, and the two must agree.
  HRSRC res = FindResourceA(instance, MAKEINTRESOURCEA((id >> 4) + 1), RT_STRING);
  int i = index_of(res, k_rsrc_tag);
  if (i < 0) return 0;
  std::vector<std::u16string> strings;
  block_decode(*g_entries[(size_t)i].data, &strings);
  const std::u16string &s = strings[id & 15];
  size_t n = std::min(s.size(), (size_t)(size - 1));
  // Each character becomes one byte, and codes above 255 become a question mark.
  for (size_t c = 0; c < n; c++) buffer[c] = s[c] < 256 ? (char)s[c] : '?';
  buffer[n] = 0;
  return (int)n;
}

HANDLE LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int cx, int cy, UINT flags) {
  (void)cx;
  (void)cy;
  if (flags & LR_LOADFROMFILE) return nullptr;
  HRSRC res = nullptr;
  if (type == IMAGE_ICON) {
    res = FindResourceA(instance, name, RT_GROUP_ICON);
    if (!res) res = FindResourceA(instance, name, RT_ICON);
  } else if (type == IMAGE_CURSOR) {
    res = FindResourceA(instance, name, RT_GROUP_CURSOR);
    if (!res) res = FindResourceA(instance, name, RT_CURSOR);
  }
  // For other image types res is still null, which index_of rejects because it lacks the tag.
  int i = index_of(res, k_rsrc_tag);
  if (i < 0) return nullptr;
  return (HANDLE)(k_icon_tag | ((g_generation & 0xFFFF) << 16) | (uintptr_t)(i + 1));
}

HICON LoadIconA(HINSTANCE instance, LPCSTR name) {
  return (HICON)LoadImageA(instance, name, IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED);
}

BOOL DestroyIcon(HICON icon) { return index_of(icon, k_icon_tag) >= 0 ? TRUE : FALSE; }

BOOL plat_resource_add(LPCSTR type, LPCSTR name, LANGID language, const void *data, DWORD size) {
  res_key t, n;
  if (!key_make(type, &t) || !key_make(name, &n) || (!data && size)) return FALSE;
  return add(t, n, language, data, size) ? TRUE : FALSE;
}

// Rewrites the whole block: decode the sixteen strings, change one, encode them all and register
// the result. Each call on an existing block retires the previous copy, which is held until reset.
BOOL plat_resource_string_add(LANGID language, UINT id, const char *text) {
  size_t len = text ? strlen(text) : 0;
  if (len > 0xFFFF || id > 0xFFFFFu) return FALSE;
  // Type 6 must equal RT_STRING, or LoadStringA would not find the block.
  res_key t{true, 6, {}}, n{true, (WORD)((id >> 4) + 1), {}};
  std::vector<std::u16string> strings(16);
  int i = entry_find(t, n, language);
  if (i >= 0) block_decode(*g_entries[(size_t)i].data, &strings);
  strings[id & 15].clear();
  // The unsigned cast prevents sign extension: byte 0xE9 is stored as 0x00E9, not 0xFFE9, which
  // LoadStringA would return as a question mark.
  for (size_t c = 0; c < len; c++) strings[id & 15].push_back((char16_t)(unsigned char)text[c]);
  std::vector<BYTE> block;
  for (const std::u16string &s : strings) {
    // Counts and characters go low byte first, as block_decode reads them. "Hi" becomes 02 00 48
    // 00 69 00, and an empty string is just 00 00.
    block.push_back((BYTE)(s.size() & 0xFF));
    block.push_back((BYTE)(s.size() >> 8));
    for (char16_t c : s) {
      block.push_back((BYTE)(c & 0xFF));
      block.push_back((BYTE)(c >> 8));
    }
  }
  return add(t, n, language, block.data(), block.size()) ? TRUE : FALSE;
}

void plat_resource_language_set(LANGID language) { g_default_language = language; }

// Either output pointer may be null. The address given out still belongs to the store.
BOOL plat_resource_icon_data(HANDLE icon, const void **data, DWORD *size) {
  int i = index_of(icon, k_icon_tag);
  if (i < 0) return FALSE;
  if (data) *data = g_entries[(size_t)i].data->data();
  if (size) *size = (DWORD)g_entries[(size_t)i].data->size();
  return TRUE;
}

size_t plat_resource_data_size(const void *data, BOOL *known) {
  auto it = data ? g_data_index.find(data) : g_data_index.end();
  if (known) *known = it != g_data_index.end() ? TRUE : FALSE;
  return it != g_data_index.end() ? it->second : 0;
}

void plat_resource_reset(void) {
  // Live and retired vectors are disjoint, so each is deleted once. Every address given out
  // earlier dangles from here on. The default language is kept.
  for (res_entry &e : g_entries) delete e.data;
  for (std::vector<BYTE> *d : g_retired) delete d;
  g_entries.clear();
  g_retired.clear();
  g_data_index.clear();
  // New entries reuse the same indexes, so the changed generation is what makes index_of refuse
  // older handles.
  g_generation++;
}
