// The font file reader on arbitrary bytes: the first byte chooses the load
// options, the rest becomes a font file beside a small picture and a small
// animation it may name. A loaded font must hold a sorted table whose every
// frame lies inside its bitmap, must print without harm, and must give back
// every block when freed; a refused one must leave a zeroed record.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ks_bit.h"
#include "ks_dsp.h"
#include "ks_font.h"
#include "ks_io.h"
#include "ks_mem.h"
#include "support_fuzz.h"

namespace {

u32 fuzz_font_report = 0;
std::string fuzz_dir;
std::string fuzz_font_path;

void put16(std::string &b, unsigned v) {
  b += (char)(v & 255);
  b += (char)((v >> 8) & 255);
}

void put32(std::string &b, unsigned v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

void write_file(const std::string &name, const std::string &bytes) {
  FILE *out = fopen((fuzz_dir + "/" + name).c_str(), "wb");
  if (!out) abort();
  fwrite(bytes.data(), 1, bytes.size(), out);
  fclose(out);
}

// A colour-mapped TGA of 16 x 8, rows from the top: cells of 4 x 4 with ink.
std::string picture_tga() {
  std::string t;
  t += (char)0;  // no id
  t += (char)1;  // colour map present
  t += (char)1;  // colour-mapped, uncompressed
  put16(t, 0);
  put16(t, 256);
  t += (char)24;
  put16(t, 0);
  put16(t, 0);
  put16(t, 16);
  put16(t, 8);
  t += (char)8;
  t += (char)0x20;  // top-left origin
  for (int i = 0; i < 256; i++) {
    t += (char)i;
    t += (char)(255 - i);
    t += (char)(i * 3);
  }
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 16; x++) t += (char)(((x + y) % 3 == 0) ? 0 : (x / 4 + y / 4 * 4 + 1));
  return t;
}

// An FLC of two 8 x 8 frames, each one raw copy with a palette.
std::string animation_flc() {
  std::string body;
  for (int f = 0; f < 2; f++) {
    std::string pal;
    put16(pal, 1);
    pal += (char)0;
    pal += (char)0;  // 256 colours
    for (int i = 0; i < 768; i++) pal += (char)(i + f);
    std::string sub_pal;
    put32(sub_pal, (unsigned)(6 + pal.size()));
    put16(sub_pal, 4);
    sub_pal += pal;
    std::string sub_copy;
    put32(sub_copy, 6 + 64);
    put16(sub_copy, 16);
    for (int i = 0; i < 64; i++) sub_copy += (char)((i % 9 < 4) ? 0 : (i / 8 + f + 1));
    std::string frame;
    put32(frame, (unsigned)(16 + sub_pal.size() + sub_copy.size()));
    put16(frame, 0xF1FA);
    put16(frame, 2);
    frame += std::string(8, '\0');
    frame += sub_pal + sub_copy;
    body += frame;
  }
  std::string h;
  put32(h, (unsigned)(128 + body.size()));
  put16(h, 0xAF12);
  put16(h, 2);
  put16(h, 8);
  put16(h, 8);
  put16(h, 8);
  put16(h, 0);
  put32(h, 10);
  h.resize(128, '\0');
  return h + body;
}

void fuzz_start(void) {
  ks_fuzz_engine_start();
  ks_font_init(&fuzz_font_report);
  fuzz_dir = "/tmp/ks_fuzz_font_" + std::to_string(static_cast<long>(getpid()));
  std::string command = "mkdir -p '" + fuzz_dir + "'";
  if (system(command.c_str()) != 0) abort();
  write_file("g.tga", picture_tga());
  write_file("a.flc", animation_flc());
  fuzz_font_path = fuzz_dir + "/f.fnt";
  for (char &c : fuzz_font_path)
    if (c == '/') c = '\\';
  // The INI reader's list of kept files lives from its first use on.
  write_file("f.fnt", "");
  ks_io_ini_set_mode(fuzz_font_path.c_str(), KEEP_OPEN);
  ks_io_ini_set_mode(fuzz_font_path.c_str(), KEEP_CLOSE);
}

bool inside(const KS_RECT &r, const KS_BITMAP *bmp) {
  return r.x >= 0 && r.y >= 0 && r.w >= 0 && r.h >= 0 && r.x + r.w <= bmp->w && r.y + r.h <= bmp->h;
}

void check_font(KS_FONT *font) {
  if (font->width < 1 || font->height < 1 || font->count < 1 || !font->table) abort();
  for (i32 i = 0; i < font->count; i++) {
    const KS_CHAR &c = font->table[i];
    if (i && font->table[i - 1].code >= c.code) abort();
    if (!c.data || c.data->frame_count < 1 || !c.data->frames) abort();
    for (i32 k = 0; k < c.data->frame_count; k++) {
      const KS_CHAR_FRAME &f = c.data->frames[k];
      if (!f.bitmap || !f.bitmap->pixels) abort();
      if (!inside(f.source, f.bitmap) || !inside(f.ink, f.bitmap) || !inside(f.third, f.bitmap)) abort();
    }
    if (ks_font_find(font, c.code) != i + 1) abort();
  }
  if (font->default_char < 1 || font->default_char > font->count) abort();
  KS_BITMAP dst;
  KS_RECT size = {0, 0, 64, 16};
  if (!ks_bit_alloc(&dst, &size, 8)) abort();
  static const u32 modes[] = {0, KS_FONT_PROPORTIONAL, KS_FONT_FIT, KS_FONT_FIT | KS_FONT_PROPORTIONAL,
                              KS_FONT_FIT | KS_FONT_KEEP_ASPECT | KS_FONT_CENTER | KS_FONT_PROPORTIONAL};
  for (u32 mode : modes) {
    KS_RECT area = {-3, 2, 60, 12};
    ks_font_print(font, &dst, &area, mode, "AB CD%s", "abc\xC3\xA9");
    ks_font_print(font, &dst, nullptr, mode | KS_FONT_TRANSPARENT, "x");
  }
  KS_RECT rect = {1, 1, 20, 10};
  ks_font_draw_char(font, 'A', 2, &dst, &rect, KS_FONT_FIT | KS_FONT_KEEP_ASPECT);
  ks_bit_free(&dst);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = false;
  if (!started) {
    fuzz_start();
    started = true;
  }
  if (size < 1) return 0;
  u32 options = data[0] & 7u;
  write_file("f.fnt", std::string((const char *)data + 1, size - 1));
  i32 used = ks_mem_used_get();
  KS_FONT font;
  memset(&font, 0x5A, sizeof font);
  if (ks_font_load(&font, fuzz_font_path.c_str(), options)) {
    check_font(&font);
    ks_font_free(&font);
  }
  KS_FONT zero;
  memset(&zero, 0, sizeof zero);
  if (memcmp(&font, &zero, sizeof zero) != 0) abort();
  // The print buffer and the code buffer stay with the module.
  ks_font_deinit();
  if (ks_bit_scale_line_buffer) ks_mem_free(ks_bit_scale_line_buffer);
  ks_bit_scale_line_buffer = nullptr;
  ks_bit_scale_line_size = 0;
  ks_font_init(&fuzz_font_report);
  if (ks_mem_used_get() != used) abort();
  return 0;
}
