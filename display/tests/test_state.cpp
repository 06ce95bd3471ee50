// The display state the bitmap modules read: the 16-bit pixel format, the
// colour tables of the presentation path and the 3D interface's slots.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ks_bit.h"
#include "ks_dsp.h"
#include "support_engine.h"

namespace {

// The slots as they stand before anything has filled them (constant-initialised
// data, read during dynamic initialisation).
const KS_DSP_3D_INTERFACE slots_at_start = ks_dsp_3d;

// These tests write to process-wide state: the pixel format, the colour tables and the 3D slots.
// The fixture zeroes the tables before each test, and afterwards restores the format and puts the
// default slots back, so the tests do not depend on their order.
class DisplayState : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ks_test_engine_start());
    ks_test_boxes_clear();
    saved_format = ks_dsp_pixel_format16;
    // Tests rely on this when they expect 0 in entries they have not set.
    std::memset(&ks_dsp_color_tables, 0, sizeof(ks_dsp_color_tables));
  }
  void TearDown() override {
    ks_dsp_pixel_format16 = saved_format;
    // Without this the slots would keep pointing at a test's own back-end functions when the next
    // test runs.
    ks_dsp_3d_interface_set(nullptr);
    ks_test_engine_stop();
  }
  KS_DSP_PIXEL_FORMAT16 saved_format = {};
};

// ---------------------------------------------------------------------------
// The 16-bit pixel format

TEST_F(DisplayState, MaskToShiftGivesBitCountAndShift) {
  // The shift moves the top bit of an 8-bit channel onto the top bit of the mask, to the left if
  // positive and to the right if negative. For 0x07E0 the top bit is 10, so 10 - 7 = 3; for 0x001F
  // it is 4, so 4 - 7 = -3. The empty mask counts as one place below bit 0, which gives -8.
  struct Case {
    u16 mask;
    i16 shift;
    u8 bits;
  } cases[] = {
      {0xF800, 8, 5}, {0x07E0, 3, 6}, {0x001F, -3, 5},  // 5-6-5
      {0x7C00, 7, 5}, {0x03E0, 2, 5},                   // 5-5-5
      {0x0000, -8, 0},                                  // empty mask
      {0x0F00, 4, 4}, {0x8000, 8, 1}, {0xFFFF, 8, 16},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mask);
    // 99 is no expected result, so an output that was never written shows up.
    i16 shift = 99;
    u8 bits = 99;
    ks_dsp_mask_to_shift(c.mask, &shift, &bits);
    EXPECT_EQ(shift, c.shift);
    EXPECT_EQ(bits, c.bits);
    EXPECT_EQ(ks_dsp_mask_bit_count(c.mask), c.bits);
  }
  ks_dsp_mask_to_shift(0xF800, nullptr, nullptr);  // outputs are optional
}

// The format that the listing takes from a mode's three channel masks.
void format_from_masks(u16 r, u16 g, u16 b) {
  // Writes straight into the global format, which the 16-bit conversions read. Call it before any
  // of them; TearDown restores the saved value.
  KS_DSP_PIXEL_FORMAT16 &f = ks_dsp_pixel_format16;
  ks_dsp_mask_to_shift(r, &f.red_shift, &f.red_bits);
  ks_dsp_mask_to_shift(g, &f.green_shift, &f.green_bits);
  ks_dsp_mask_to_shift(b, &f.blue_shift, &f.blue_bits);
}

TEST_F(DisplayState, RgbToPixel16MatchesThePlainPackingOfBothFormats) {
  struct Case {
    u16 r, g, b;
    u32 r_keep, g_keep;  // top bits kept of red and green
    i32 r_at, g_at;      // bit position of red and green
  } cases[] = {{0xF800, 0x07E0, 0x001F, 5, 6, 11, 5}, {0x7C00, 0x03E0, 0x001F, 5, 5, 10, 5}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.r);
    format_from_masks(c.r, c.g, c.b);
    // The steps keep the run short, at 86 * 52 * 37 triples per format. Red and green reach both 0
    // and 255, while blue stops at 252, so full blue is left to the single checks below.
    for (u32 r = 0; r < 256; r += 3)
      for (u32 g = 0; g < 256; g += 5)
        for (u32 b = 0; b < 256; b += 7) {
          // Packs by cutting off low bits, without rounding, and independently of the shifts under
          // test. Blue keeps five bits at position 0 in both formats.
          u16 want = (u16)(((r >> (8 - c.r_keep)) << c.r_at) | ((g >> (8 - c.g_keep)) << c.g_at) | (b >> 3));
          ASSERT_EQ(ks_dsp_rgb_to_pixel16((u8)r, (u8)g, (u8)b), want) << r << "," << g << "," << b;
        }
  }
  format_from_masks(0xF800, 0x07E0, 0x001F);
  EXPECT_EQ(ks_dsp_rgb_to_pixel16(255, 0, 255), 0xF81F);  // the colour key of 5-6-5
  // Green keeps one bit more than the others: 248 >> 2 = 62 and 62 << 5 = 0x07C0, joined with
  // 0xF800 and 0x001F. Bit 5 stays clear, hence 0xFFDF.
  EXPECT_EQ(ks_dsp_rgb_to_pixel16(248, 248, 248), 0xFFDF);
  EXPECT_EQ(ks_dsp_rgb_to_pixel16(255, 255, 255), 0xFFFF);
  format_from_masks(0x7C00, 0x03E0, 0x001F);
  // Red now starts at bit 10: 31 << 10 is 0x7C00, plus 31 for blue. Bit 15 is unused.
  EXPECT_EQ(ks_dsp_rgb_to_pixel16(255, 0, 255), 0x7C1F);
}

// ---------------------------------------------------------------------------
// Colour tables

TEST_F(DisplayState, PaletteSetFillsAllTablesAndReadsNothingPastAShortPalette) {
  // The 16-bit table stores packed pixels, so the format has to be set before the palette is.
  format_from_masks(0xF800, 0x07E0, 0x001F);
  // SetUp left zeros, which would hide entries that were never written. After this fill, the zeros
  // expected from entry 3 on must come from the palette calls.
  std::memset(&ks_dsp_color_tables, 0xAA, sizeof(ks_dsp_color_tables));
  KS_PALETTE *rgb = ks_pal_alloc(nullptr, 3, KS_PAL_RGB);
  rgb->color[0] = {1, 2, 3};
  rgb->color[1] = {255, 0, 255};
  rgb->color[2] = {0x10, 0x20, 0x30};
  ks_dsp_palette_set_32(rgb);
  ks_dsp_palette_set_24(rgb);
  ks_dsp_palette_set_16(rgb);
  EXPECT_EQ(ks_dsp_color_tables.table32[0], 0x010203u);
  EXPECT_EQ(ks_dsp_color_tables.table32[1], 0xFF00FFu);
  // Each of the three calls fills its own table. Red is in the high byte: 0x10, 0x20, 0x30 become
  // 0x102030.
  EXPECT_EQ(ks_dsp_color_tables.table24[2], 0x102030u);
  EXPECT_EQ(ks_dsp_color_tables.table16[1], 0xF81F);
  // The palette has three colours. The entries behind them are cleared rather than taken from
  // memory past its end.
  for (i32 i = 3; i < 256; i++) {
    ASSERT_EQ(ks_dsp_color_tables.table32[i], 0u) << i;
    ASSERT_EQ(ks_dsp_color_tables.table24[i], 0u) << i;
    ASSERT_EQ(ks_dsp_color_tables.table16[i], 0) << i;
  }
  // RGBA entries are read as such, not as three-byte ones.
  KS_PALETTE *rgba = ks_pal_alloc(nullptr, 256, 0);
  // The alpha value 10 is dropped, giving 0x070809. Read in steps of three bytes, entry 1 would
  // instead start at the alpha of entry 0 and go on with 7 and 8.
  rgba->color_alpha[1] = {7, 8, 9, 10};
  ks_dsp_palette_set_32(rgba);
  EXPECT_EQ(ks_dsp_color_tables.table32[1], 0x070809u);
  EXPECT_EQ(ks_dsp_color_tables.table32[2], 0u);
  // No palette: the tables stay as they are.
  ks_dsp_palette_set_32(nullptr);
  EXPECT_EQ(ks_dsp_color_tables.table32[1], 0x070809u);
  ks_pal_free(rgb);
  ks_pal_free(rgba);
}

TEST_F(DisplayState, PaletteEntrySetsOneEntryOfItsTable) {
  // With 5-5-5 in force the 16-bit entry below must come out as 0x7C1F, not as the 0xF81F of
  // 5-6-5.
  format_from_masks(0x7C00, 0x03E0, 0x001F);
  ks_dsp_palette_entry_32(200, 1, 2, 3);
  ks_dsp_palette_entry_24(201, 4, 5, 6);
  ks_dsp_palette_entry_16(202, 255, 0, 255);
  EXPECT_EQ(ks_dsp_color_tables.table32[200], 0x010203u);
  EXPECT_EQ(ks_dsp_color_tables.table24[201], 0x040506u);
  EXPECT_EQ(ks_dsp_color_tables.table16[202], 0x7C1F);
  EXPECT_EQ(ks_dsp_color_tables.table32[201], 0u);  // each table alone
  // Index 256 and above lies past every table.
  KS_DSP_COLOR_TABLES before = ks_dsp_color_tables;
  // 256 is the first index past the end. 0xFFFFFFFF would be -1 as a signed number and would slip
  // through a signed test of the upper limit alone.
  for (u32 index : {256u, 1000u, 0xFFFFFFFFu}) {
    ks_dsp_palette_entry_32(index, 9, 9, 9);
    ks_dsp_palette_entry_24(index, 9, 9, 9);
    ks_dsp_palette_entry_16(index, 9, 9, 9);
  }
  // Compares the whole structure, so a write that ran from one table into another is caught as
  // well.
  EXPECT_EQ(std::memcmp(&before, &ks_dsp_color_tables, sizeof(before)), 0);
}

// ---------------------------------------------------------------------------
// 3D slots

struct SlotCase {
  const char *message;
  i32 result;  // what the call returns with the capturing box (which answers IDOK = 1)
  // Looks the slot up in ks_dsp_3d when it is called, not when the list is built, so one list
  // works for whichever table has been installed.
  std::function<i32()> call;
};

std::vector<SlotCase> slot_cases() {
  // Typed null pointers that the lambdas copy, so they remain usable after this function returns.
  // The entries must stand in slot order, because the tests use the position in the list as the
  // slot number.
  KS_BITMAP *bmp = nullptr;
  KS_RECT *rect = nullptr;
  return {
      {"ks_dsp_3d_init_default called before calling ks_dsp_3d_interface_set ()", 0,
       [] { return (i32)ks_dsp_3d.ks_dsp_3d_init(nullptr, nullptr, nullptr, nullptr); }},
      {"ks_dsp_3d_deinit_default called before calling ks_dsp_3d_interface_set ()", 1,
       [] { return ks_dsp_3d.ks_dsp_3d_deinit(); }},
      {"ks_dsp_3d_video_mode_set_default called before calling ks_dsp_3d_interface_set ()", 0,
       [] { return ks_dsp_3d.ks_dsp_3d_video_mode_set(nullptr, 0); }},
      {"ks_dsp_3d_resize_default called before calling ks_dsp_3d_interface_set ()", 0,
       [rect] { return ks_dsp_3d.ks_dsp_3d_resize(rect); }},
      {"ks_dsp_3d_flush_default called before calling ks_dsp_3d_interface_set ()", 1,
       [] { return ks_dsp_3d.ks_dsp_3d_flush(); }},
      {"ks_bit_3d_put called before calling ks_dsp_3d_interface_set ()", 0,
       [bmp, rect] { return ks_dsp_3d.ks_bit_3d_put(bmp, rect, rect, 0); }},
      {"ks_bit_3d_save called before calling ks_dsp_3d_interface_set ()", 0,
       [rect] { return ks_dsp_3d.ks_bit_3d_save("a.tga", rect, 0); }},
      {"ks_bit_3d_free_default called before calling ks_dsp_3d_interface_set ()", 0,
       [bmp] { return ks_dsp_3d.ks_bit_3d_free(bmp); }},
      {"ks_dsp_3d_screen_clear_default called before calling ks_dsp_3d_interface_set ()", 1,
       [] { return ks_dsp_3d.ks_dsp_3d_screen_clear(); }},
      {"ks_dsp_3d_display_update_default called before calling ks_dsp_3d_interface_set ()", 1,
       [] { return ks_dsp_3d.ks_dsp_3d_display_update(); }},
      {"ks_bit_3d_draw_pixel_default called before calling ks_dsp_3d_interface_set ()", 1,
       [bmp] { return ks_dsp_3d.ks_bit_3d_draw_pixel(bmp, 1, 2, 3); }},
      {"ks_bit_3d__draw_line_default called before calling ks_dsp_3d_interface_set ()", 1,
       [bmp] { return ks_dsp_3d.ks_bit_3d__draw_line(bmp, 1, 2, 3, 4, 5); }},
      {"ks_bit_3d__draw_rectangle_default called before calling ks_dsp_3d_interface_set ()", 1,
       [bmp, rect] { return ks_dsp_3d.ks_bit_3d__draw_rectangle(bmp, rect, 5); }},
      {"ks_bit_3d__draw_circle_default called before calling ks_dsp_3d_interface_set ()", 1,
       [bmp] { return ks_dsp_3d.ks_bit_3d__draw_circle(bmp, 1, 2, 3, 4); }},
      {"ks_bit_3d_get_pixel_default called before calling ks_dsp_3d_interface_set ()", 0,
       [bmp] { return (i32)ks_dsp_3d.ks_bit_3d_get_pixel(bmp, 1, 2); }},
  };
}

// Reads slot i as raw bytes, which allows slots of different function types to be compared. The
// index is not checked and must be below 15.
void *slot_at(const KS_DSP_3D_INTERFACE &t, size_t i) {
  void *p;
  std::memcpy(&p, (const char *)&t + i * sizeof(void *), sizeof(p));
  return p;
}

TEST_F(DisplayState, SlotsZeroToSixHoldTheirDefaultsFromTheStart) {
  // slot_at steps through the structure by pointer size, so it must consist of pointers without
  // padding. Adding a slot stops the build here until the tests are extended.
  static_assert(sizeof(KS_DSP_3D_INTERFACE) == 15 * sizeof(void *), "fifteen slots");
  // Puts the defaults into ks_dsp_3d as the reference for the copy taken before any test ran. Only
  // slots 0 to 6 are compared; nothing is claimed about the others.
  ks_dsp_3d_interface_set(nullptr);
  for (size_t i = 0; i < 7; i++) EXPECT_EQ(slot_at(slots_at_start, i), slot_at(ks_dsp_3d, i)) << "slot " << i;
}

TEST_F(DisplayState, NullTableGivesEverySlotItsDefaultMessageAndResult) {
  ks_dsp_3d_interface_set(nullptr);
  std::vector<SlotCase> cases = slot_cases();
  for (size_t i = 0; i < cases.size(); i++) {
    SCOPED_TRACE("slot " + std::to_string(i));
    ks_test_boxes_clear();
    EXPECT_EQ(cases[i].call(), cases[i].result);
    // Each default must show exactly one box, which is why the record is emptied before every
    // call.
    ASSERT_EQ(ks_test_boxes().size(), 1u);
    EXPECT_EQ(ks_test_boxes()[0].text, cases[i].message);
    EXPECT_EQ(ks_test_boxes()[0].caption, "(null)");
    // The low twelve bits select the buttons, the icon and the default button. All zero means a
    // plain OK box without an icon.
    EXPECT_EQ(ks_test_boxes()[0].type & 0xFFFu, 0u);  // type 0 (the box adds its own placement bits)
  }
}

i32 back_end_free(KS_BITMAP *) { return 42; }
i32 back_end_put(KS_BITMAP *, KS_RECT *, KS_RECT *, i32 flags) { return flags + 1000; }
u32 back_end_get_pixel(KS_BITMAP *, i32 x, i32 y) { return (u32)(x * 100 + y); }

TEST_F(DisplayState, PartialTableKeepsTheDefaultsInItsEmptySlotsOnly) {
  // Starts with every slot null; a null slot asks for the default.
  KS_DSP_3D_INTERFACE table = {};
  table.ks_bit_3d_put = back_end_put;
  table.ks_bit_3d_free = back_end_free;
  table.ks_bit_3d_get_pixel = back_end_get_pixel;
  ks_dsp_3d_interface_set(&table);
  EXPECT_EQ(ks_dsp_3d.ks_bit_3d_put(nullptr, nullptr, nullptr, 7), 1007);
  EXPECT_EQ(ks_dsp_3d.ks_bit_3d_free(nullptr), 42);
  // 3 * 100 + 4 = 304; exchanged coordinates would give 403.
  EXPECT_EQ(ks_dsp_3d.ks_bit_3d_get_pixel(nullptr, 3, 4), 304u);
  EXPECT_TRUE(ks_test_boxes().empty());
  std::vector<SlotCase> cases = slot_cases();
  for (size_t i = 0; i < cases.size(); i++) {
    // These are the positions of put, free and get_pixel, the slots filled above. Keep the numbers
    // in step with slot_cases().
    if (i == 5 || i == 7 || i == 14) continue;
    SCOPED_TRACE("slot " + std::to_string(i));
    ks_test_boxes_clear();
    EXPECT_EQ(cases[i].call(), cases[i].result);
    ASSERT_EQ(ks_test_boxes().size(), 1u);
    EXPECT_EQ(ks_test_boxes()[0].text, cases[i].message);
  }
  // NULL puts every default back, the filled slots too.
  ks_dsp_3d_interface_set(nullptr);
  ks_test_boxes_clear();
  // The result is 0 again instead of 42, and the default's message is back.
  EXPECT_EQ(ks_dsp_3d.ks_bit_3d_free(nullptr), 0);
  EXPECT_EQ(ks_test_boxes().size(), 1u);
}

}  // namespace
