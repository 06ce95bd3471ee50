/*
 * Builds the fixture around one engine session per test: set-up starts the engine, takes a memory
 * baseline and starts the font module, and tear-down undoes this in reverse and compares memory
 * with the baseline. Between them, tests write fonts and pictures into a temporary folder and load
 * them into one shared font record. Module messages are read back from the engine's recorded
 * boxes.
 */
#include "support_font.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ks_dsp.h"
#include "ks_error.h"
#include "ks_list.h"

void FontPicture::fill(int x, int y, int cw, int ch, unsigned char index) {
  // Nothing is clipped and at() has no bounds check, so the rectangle must lie inside the picture.
  for (int j = y; j < y + ch; j++)
    for (int i = x; i < x + cw; i++) at(i, j) = index;
}

FontPicture font_picture(int w, int h) {
  FontPicture p;
  p.w = w;
  p.h = h;
  p.pixels.assign((size_t)w * h, 0);
  return p;
}

int font_run(const std::string &command) {
  int status = system(command.c_str());
  // system() gives a wait status, not the exit code: exit 1 arrives as 256 and is unpacked to 1
  // here.
  return status == -1 ? -1 : WEXITSTATUS(status);
}

std::string font_file_text(const std::string &lf_text) {
  std::string out;
  for (char c : lf_text) {
    // Expects bare LF input: "a\nb" becomes "a\r\nb", but text already holding CR LF would get a
    // second CR.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

void KsFontTest::SetUp() {
  ASSERT_TRUE(ks_test_engine_start());
  dir = ks_test_temp_dir("font");
  // The INI reader's list of kept files lives from its first use to the end.
  put("prime.ini", "[a]\r\n");
  ASSERT_EQ(ks_io_ini_set_mode(win("prime.ini").c_str(), KEEP_OPEN), 1);
  ASSERT_EQ(ks_io_ini_set_mode(win("prime.ini").c_str(), KEEP_CLOSE), 1);
  // Taken after the INI list exists and before the font module starts, so only the latter's memory
  // counts as a leak.
  used_at_start = ks_mem_used_get();
  ASSERT_EQ(ks_font_init(&report), 1);
  ks_test_boxes_clear();
}

void KsFontTest::TearDown() {
  ks_font_free(&font);
  ks_font_deinit();
  // The keyed copies' line buffer belongs to the display, which frees it at
  // its shut-down.
  if (ks_bit_scale_line_buffer) ks_mem_free(ks_bit_scale_line_buffer);
  ks_bit_scale_line_buffer = nullptr;
  ks_bit_scale_line_size = 0;
  // The grey ramps of the PNG reader live on in their cache once asked for.
  if (ks_pal_grayscale_list) {
    ks_pal_grayscale_free_all();
    ks_list_destroy(ks_pal_grayscale_list);
    ks_pal_grayscale_list = nullptr;
  }
  // Must follow every release above and precede the engine's stop.
  EXPECT_EQ(ks_mem_used_get(), used_at_start) << "the font module left memory allocated";
  ks_test_engine_stop();
}

std::string KsFontTest::put(const std::string &name, const std::string &bytes) {
  std::string path = dir + "/" + name;
  ks_test_write_file(path, bytes);
  return path;
}

std::string KsFontTest::win(const std::string &name) const { return ks_test_win_path(dir + "/" + name); }

void KsFontTest::put_picture(const std::string &name, const FontPicture &pic) {
  std::string pgm = "P5\n" + std::to_string(pic.w) + " " + std::to_string(pic.h) + "\n255\n";
  // The explicit length keeps pixels of index 0, which would otherwise end the string.
  pgm.append((const char *)pic.pixels.data(), pic.pixels.size());
  std::string source = put(name + ".pgm", pgm);
  std::string target = dir + "/" + name;
  std::string command = "convert-im6.q16 '" + source + "' -depth 8 -define png:color-type=0 '" + target + "'";
  ASSERT_EQ(font_run(command), 0) << command;
}

i32 KsFontTest::load_text(const std::string &text, u32 options, const std::string &name) {
  put(name, font_file_text(text));
  return ks_font_load(&font, win(name).c_str(), options);
}

// ks_font_init got this member's address, so no new call is made here.
void KsFontTest::reports_on() { report = 1; }

namespace {

// A report reads "In module Font \n\n <message>\n\n<detail>".
bool font_box(const KsTestBox &box, std::string *message, std::string *detail) {
  const std::string head = "In module Font \n\n ";
  if (box.text.compare(0, head.size(), head) != 0) return false;
  std::string rest = box.text.substr(head.size());
  // Without a blank line cut is npos: the whole rest is the message and the detail stays empty.
  size_t cut = rest.find("\n\n");
  *message = rest.substr(0, cut);
  *detail = cut == std::string::npos ? "" : rest.substr(cut + 2);
  return true;
}

}  // namespace

std::vector<int> KsFontTest::font_codes() const {
  std::vector<int> codes;
  const char *const *table = ks_error_module_messages(ks_font_module);
  for (const KsTestBox &box : ks_test_boxes()) {
    std::string message, detail;
    if (!font_box(box, &message, &detail)) continue;
    // Stays -1 when the text matches no table entry, so an unknown message still shows in the
    // result.
    int code = -1;
    for (int i = 0; i <= KS_FONT_ERR_TEXT_LONG; i++)
      if (message == table[i]) code = i;
    codes.push_back(code);
  }
  return codes;
}

std::vector<std::string> KsFontTest::font_details() const {
  std::vector<std::string> details;
  for (const KsTestBox &box : ks_test_boxes()) {
    std::string message, detail;
    // Same filter and order as font_codes(), so equal indices describe the same box.
    if (font_box(box, &message, &detail)) details.push_back(detail);
  }
  return details;
}
