// The splash window: its picture of every depth the window can show, the
// widening of rows to a multiple of 4, the text line, the centre that follows
// the video mode, the engine's paint that leaves the picture as loaded, the
// refusals, and the way back to the main window.
#include <cstring>

#include "start_fixture.h"
#include "win_gdi.h"
#include "win_kernel.h"

namespace {

// A TGA picture written field by field: type 1 (256-entry map of B, G, R) for
// 8 bits, else type 2 with pixels of 15/16 (A1R5G5B5), 24 (B, G, R) or 32
// (B, G, R, A) bits; rows from the top.
std::string tga(int w, int h, int depth, const std::vector<u32> &pixels, const std::vector<u32> &map = {}) {
  // The caller must pass w * h pixels in row order, since nothing here compares the count with the
  // header. The header comes to 18 bytes, followed by the map for 8 bits and then the pixels.
  std::string f;
  auto u8_ = [&](int v) { f.push_back((char)(v & 0xFF)); };
  // The low byte goes first and higher bits are dropped: 320 (0x0140) becomes 0x40, 0x01.
  auto u16_ = [&](int v) {
    u8_(v);
    u8_(v >> 8);
  };
  u8_(0);
  u8_(depth == 8 ? 1 : 0);
  u8_(depth == 8 ? 1 : 2);
  u16_(0);
  u16_(depth == 8 ? 256 : 0);
  u8_(depth == 8 ? 24 : 0);
  u16_(0);
  u16_(0);
  u16_(w);
  u16_(h);
  u8_(depth);
  // Bit 0x20 declares that the first row is the top one. Without it a reader takes the rows from
  // the bottom and the picture stands on its head. The low bits give the number of alpha bits, 8
  // for a 32-bit pixel and 0 otherwise.
  u8_(0x20 | (depth == 32 ? 8 : 0));
  if (depth == 8)
    for (int i = 0; i < 256; i++) {
      // A short map is filled up with black, so the file holds the 256 entries that its header
      // declares and the pixels start where a reader looks for them.
      u32 c = i < (int)map.size() ? map[i] : 0;  // 0x00RRGGBB
      u8_(c);
      u8_(c >> 8);
      u8_(c >> 16);
    }
  for (u32 p : pixels) {
    switch (depth) {
      case 8: u8_(p); break;
      case 16: u16_(p); break;
      case 24: u8_(p); u8_(p >> 8); u8_(p >> 16); break;
      // The alpha byte is written as 0xFF, and the top byte of the u32 is ignored, so the same
      // 0x00RRGGBB list serves 24 and 32 bits.
      case 32: u8_(p); u8_(p >> 8); u8_(p >> 16); u8_(0xFF); break;
    }
  }
  return f;
}

// Each test writes picture files and an INI into the fixture's folder, calls on() and then
// compares the engine's globals with the window's real pixels. The GDI object count taken in SetUp
// is checked again in TearDown, so a test that loses a bitmap or palette fails even if its own
// checks pass.
class Splash : public DisplayStart {
 protected:
  void SetUp() override {
    DisplayStart::SetUp();
    plat_window_video_enable(0);
    // Counted after the base fixture is up, so that objects made by its start are not charged to
    // the splash.
    gdi_before = plat_gdi_live_objects();
    // The priority belongs to the process and splashoff leaves it at HIGH, so it is put back here.
    // The refusal test relies on NORMAL as its starting value.
    SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
    // Maximized is a state the window can be asked about later: IsZoomed shows that splashoff used
    // this show command.
    game().params.show = SW_SHOWMAXIMIZED;
  }
  void TearDown() override {
    // Must run before the count, because a splash still on screen owns GDI objects, and before the
    // virtual screen is freed, because splashoff clears that screen in full screen. Tests that
    // have already switched the splash off come through here again.
    ks_dsp_splashoff();
    EXPECT_EQ(plat_gdi_live_objects(), gdi_before) << "GDI objects left";
    ks_bit_free(&ks_dsp_virtual_screen);
    DisplayStart::TearDown();
  }
  // The INI with one section per entry of `sections`: name, then its lines.
  void sections(const std::vector<std::vector<std::string>> &all) {
    // The first string of an entry is its section name, so no entry may be empty.
    std::vector<std::string> lines;
    for (const auto &s : all) {
      lines.push_back("[" + s[0] + "]");
      lines.insert(lines.end(), s.begin() + 1, s.end());
    }
    ini_write(lines);
  }
  void file(const char *name, const std::string &bytes) { ks_test_write_file(folder_ + "/" + name, bytes); }
  // Gives 1 when a splash is shown and 0 when it is refused.
  i32 on(const char *section = "Splash_EN") { return ks_dsp_splashon(ini_.c_str(), section, &game().params); }
  // The splash window's client picture.
  std::vector<DWORD> shown(int *w = nullptr, int *h = nullptr) {
    int pw = 0, ph = 0;
    const DWORD *p = plat_gdi_window_pixels(ks_dsp_splash_window, &pw, &ph);
    if (w) *w = pw;
    if (h) *h = ph;
    // The pixels are copied row by row without gaps, so pixel (x, y) is at y * w + x. A window
    // without pixels gives an empty vector, so check the size before indexing.
    return p ? std::vector<DWORD>(p, p + (size_t)pw * ph) : std::vector<DWORD>();
  }
  std::vector<u8> picture_bytes() {
    const KS_BITMAP &b = ks_dsp_splash_bitmap;
    // 15-bit pixels take two bytes, while 15 / 8 would count one. Depths below 8 give a length of
    // 0 here, so this helper serves whole-byte pictures only. The result is a copy, which lets a
    // test notice changes made in place.
    size_t n = (size_t)b.w * b.h * (b.bpp == 15 ? 2 : b.bpp / 8);
    return std::vector<u8>(b.pixels, b.pixels + n);
  }
  // Counts by window class rather than by ks_dsp_splash_window, which holds one handle and would
  // not reveal a second window left behind. The walk ends at the first null handle.
  int splash_windows() {
    int n = 0;
    for (int i = 0; HWND h = plat_window_z_order(i); i++) {
      char name[64] = "";
      GetClassNameA(h, name, sizeof name);
      n += strcmp(name, "Splash Screen") == 0;
    }
    return n;
  }
  int gdi_before = 0;
};

// A picture whose colour is different at every pixel.
u32 colour_at(int x, int y) { return ((u32)(x * 37 + 11) & 0xFF) << 16 | ((u32)(y * 53 + 7) & 0xFF) << 8 | (u32)((x ^ y) * 29 & 0xFF); }

TEST_F(Splash, AnEightBitPictureIsWidenedToAMultipleOfFourAndShownThroughItsPalette) {
  const int w = 318, h = 6;
  std::vector<u32> map(256), index(w * h);
  // Red rises while green falls, so all 256 colours differ. Entry 0 is 0x00FF40 and not black,
  // which lets the check below tell a widened column drawn through the palette from one that was
  // never drawn.
  for (int i = 0; i < 256; i++) map[i] = 0x010000u * (u32)i + 0x000100u * (u32)(255 - i) + 0x40;
  // Indices run from 1 to 200 and never use 0, so the zeros that fill the widened columns cannot
  // be mistaken for picture data.
  for (int i = 0; i < w * h; i++) index[i] = 1 + (u32)(i % 200);
  file("title.tga", tga(w, h, 8, index, map));
  sections({{"Splash_EN", "Bitmap=title.tga"}});
  ASSERT_EQ(on(), 1);

  // 318 leaves a remainder of 2 when divided by 4, so two columns are added.
  ASSERT_EQ(ks_dsp_splash_bitmap.w, 320);
  ASSERT_EQ(ks_dsp_splash_bitmap.bpp, 8);
  for (int y = 0; y < h; y++) {
    EXPECT_EQ(ks_dsp_splash_bitmap.pixels[y * 320 + 318], 0) << y;
    EXPECT_EQ(ks_dsp_splash_bitmap.pixels[y * 320 + 319], 0) << y;
    // The last real column must still hold its own index at the new row length. Rows left at a
    // distance of 318 would fail here from the second row on.
    EXPECT_EQ(ks_dsp_splash_bitmap.pixels[y * 320 + 317], index[y * w + 317]) << y;
  }
  int cw, ch;
  std::vector<DWORD> p = shown(&cw, &ch);
  ASSERT_EQ(cw, 320);
  ASSERT_EQ(ch, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < 320; x++)
      ASSERT_EQ(p[y * 320 + x], x < w ? map[index[y * w + x]] : map[0]) << x << "," << y;

  // Centred on the 1024 x 768 screen with its dialog frame; topmost and in front.
  RECT r;
  GetWindowRect(ks_dsp_splash_window, &r);
  // The frame adds 3 pixels on each side: 320 + 6 = 326 wide and 6 + 6 = 12 high, which puts the
  // corner at (349, 378).
  EXPECT_EQ(r.left, (1024 - 326) / 2);
  EXPECT_EQ(r.top, (768 - 12) / 2);
  EXPECT_EQ(r.right - r.left, 326);
  EXPECT_EQ(ks_dsp_front_window, ks_dsp_splash_window);
  EXPECT_EQ(plat_window_z_order(0), ks_dsp_splash_window);
  EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), REALTIME_PRIORITY_CLASS);
  // SetCursor returns the cursor that was set before, so a null result means that none was
  // showing.
  EXPECT_EQ(SetCursor(LoadCursorA(nullptr, IDC_ARROW)), nullptr) << "the cursor is hidden";
}

TEST_F(Splash, EveryDepthTheWindowCanShowAppearsInItsOwnColours) {
  const int w = 7, h = 3;  // an odd width: every depth is widened and its rows padded
  struct Case {
    int depth;  // in the file; 16-bit TGA pictures load as 15 bits (5-5-5)
    int loaded;
  } cases[] = {{24, 24}, {32, 32}, {16, 15}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.depth);
    std::vector<u32> px(w * h), want(w * h);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        u32 rgb = colour_at(x, y);
        if (c.depth == 16) {
          // Keeps the top five bits of each channel. The pixel at (0, 0) is 0x0B0700: red 11 >> 3
          // = 1, green and blue 0, so the file holds 0x0400.
          u32 r = (rgb >> 19) & 31, g = (rgb >> 11) & 31, b = (rgb >> 3) & 31;
          px[y * w + x] = (r << 10) | (g << 5) | b;
          // The window gives the five bits back in the top of each byte with the low three bits
          // zero, so red 1 is shown as 8 and a full channel as 248, not 255.
          want[y * w + x] = (r << 19) | (g << 11) | (b << 3);
        } else {
          px[y * w + x] = rgb;
          want[y * w + x] = rgb;
        }
      }
    file("depth.tga", tga(w, h, c.depth, px));
    sections({{"Splash_EN", "Bitmap=depth.tga"}});
    ASSERT_EQ(on(), 1);
    EXPECT_EQ(ks_dsp_splash_bitmap.bpp, c.loaded);
    EXPECT_EQ(ks_dsp_splash_bitmap.w, 8);
    int cw;
    std::vector<DWORD> p = shown(&cw);
    ASSERT_EQ(cw, 8);
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) EXPECT_EQ(p[y * 8 + x], want[y * w + x]) << x << "," << y;
      EXPECT_EQ(p[y * 8 + 7], 0u) << "the widened column is black";
    }
    ks_dsp_splashoff();
  }
}

TEST_F(Splash, AFourBitPictureMadeByNetpbmShowsAsItsReaderSeesIt) {
  int status = 0;
  // One PPM of 16 colours is both the source of the PNG and the reference for the comparison, so
  // the reduction to 16 colours cannot cause a difference.
  ks_test_run("convert-im6.q16 rose: -colors 16 ppm:" + ks_test_quote(folder_ + "/r.ppm") + " && pnmtopng " +
                  ks_test_quote(folder_ + "/r.ppm") + " > " + ks_test_quote(folder_ + "/rose4.png") +
                  " 2>/dev/null",
              &status);
  std::string png = ks_test_read_file(folder_ + "/rose4.png"), ppm = ks_test_read_file(folder_ + "/r.ppm");
  // The sizes are tested before byte 24 of the PNG and the PPM header are read. Without the tools
  // the test is skipped rather than failed.
  if (status != 0 || png.size() < 26 || ppm.size() < 20) GTEST_SKIP() << "ImageMagick or netpbm missing";
  // The bit depth of a PNG follows 8 bytes of signature, 8 of chunk length and type, and 8 of
  // width and height, which puts it at offset 24.
  ASSERT_EQ(png[24], 4) << "netpbm writes 16 colours as a 4-bit picture";
  sections({{"Splash_EN", "Bitmap=rose4.png"}});
  ASSERT_EQ(on(), 1);
  EXPECT_EQ(ks_dsp_splash_bitmap.bpp, 4);
  EXPECT_EQ(ks_dsp_splash_bitmap.w, 72) << "70 widened";
  int cw, ch;
  std::vector<DWORD> p = shown(&cw, &ch);
  ASSERT_EQ(cw, 72);
  ASSERT_EQ(ch, 46);
  size_t at = 0;
  // Steps over the four header fields (P6, width, height, largest value), each ended by one blank
  // or newline, and stops on the first pixel byte. A comment in the header would be counted as
  // fields, so there must be none.
  for (int fields = 0; fields < 4; ++at)
    if (ppm[at] == '\n' || ppm[at] == ' ') ++fields;
  int wrong = 0;
  for (int y = 0; y < 46; y++)
    for (int x = 0; x < 72; x++) {
      const u8 *q = (const u8 *)ppm.data() + at + 3 * (y * 70 + x);
      // The PPM has no columns 70 and 71. They are compared with column 70 of the same row, so the
      // check asks only that both added columns have one colour.
      DWORD want = x < 70 ? (DWORD)(q[0] << 16 | q[1] << 8 | q[2]) : p[y * 72 + 70];
      // The counter rises only on a mismatch, and the first four are printed. A wholly wrong
      // picture then gives a short report and still the full count.
      if (p[y * 72 + x] != want && ++wrong < 5) ADD_FAILURE() << x << "," << y << std::hex << " " << p[y * 72 + x];
    }
  EXPECT_EQ(wrong, 0);
}

TEST_F(Splash, PicturesTheWindowCannotShowAndMissingOnesGiveNoSplash) {
  int status = 0;
  ks_test_run("cd " + ks_test_quote(folder_) +
                  " && convert-im6.q16 -size 10x6 pattern:checkerboard -monochrome ppm:- | ppmtopgm | pgmtopbm |"
                  " pnmtopng > mono.png && convert-im6.q16 rose: -depth 16 PNG48:deep.png",
              &status);
  // Mono and Deep need the outside tools. The other refusals are tested without them.
  const bool tools = status == 0;
  std::vector<u32> px(8 * 2, 0x123456);
  file("ok.tga", tga(8, 2, 24, px));
  // Ten bytes end inside the 18-byte header, so not even the picture's size can be read.
  file("cut.tga", tga(8, 2, 24, px).substr(0, 10));
  sections({{"NoBitmap", "Text=Hello"},
            {"Empty", "Bitmap="},
            {"Absent", "Bitmap=absent.tga"},
            {"Cut", "Bitmap=cut.tga"},
            {"Mono", "Bitmap=mono.png"},
            {"Deep", "Bitmap=deep.png"},
            {"Good", "Bitmap=ok.tga"}});
  // "Missing section" has no entry in the INI, whereas "Absent" has one that names a file which
  // does not exist.
  const char *refused[] = {"NoBitmap", "Empty", "Absent", "Cut", "Missing section", "Mono", "Deep"};
  for (const char *s : refused) {
    if (!tools && (!strcmp(s, "Mono") || !strcmp(s, "Deep"))) continue;
    SCOPED_TRACE(s);
    // Taken anew for each case, so that a leak is reported under the section that caused it.
    const i32 used = ks_mem_used_get();
    EXPECT_EQ(on(s), 0);
    EXPECT_EQ(ks_dsp_splash_window, nullptr);
    EXPECT_EQ(splash_windows(), 0);
    EXPECT_EQ(ks_dsp_splash_bitmap.pixels, nullptr);
    EXPECT_EQ(ks_mem_used_get(), used) << "nothing kept";
    EXPECT_EQ(plat_gdi_live_objects(), gdi_before);
    // A refused splash must not touch the priority either; NORMAL is the value from SetUp.
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), NORMAL_PRIORITY_CLASS);
  }
  EXPECT_EQ(ks_dsp_splashon(nullptr, "Good", &game().params), 0);
  EXPECT_EQ(ks_dsp_splashon(ini_.c_str(), "Good", nullptr), 0);
  // After the refusals a good picture still shows: nothing was left registered.
  EXPECT_EQ(on("Good"), 1);
  EXPECT_EQ(splash_windows(), 1);
}

TEST_F(Splash, TheTextIsDrawnInItsColourAndASplashWithoutTextKeepsTheLastPlaceAndColour) {
  // The picture is all black, so any other colour in the window comes from the text.
  std::vector<u32> px(64 * 16, 0x000000);
  file("dark.tga", tga(64, 16, 24, px));
  sections({{"Texted", "Bitmap=dark.tga", "Text=Hi there", "PosX=5", "PosY=4", "ColorR=255", "ColorG=128",
             "ColorB=0"},
            {"Plain", "Bitmap=dark.tga"},
            {"Defaults", "Bitmap=dark.tga", "Text=x"}});
  ASSERT_EQ(on("Texted"), 1);
  // This layout is the reverse of the window's pixels: 255 + 128 * 256 gives 0x0080FF here, and
  // the same colour reads as 0xFF8000 in shown().
  EXPECT_EQ(ks_dsp_splash_text_color, 0x000080FFu) << "red in the low byte, green in the second";
  EXPECT_EQ(ks_dsp_splash_text_x, 5);
  EXPECT_EQ(ks_dsp_splash_text_y, 4);
  std::vector<DWORD> p = shown();
  int ink = 0;
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 64; x++) {
      // Eight characters of 6 by 8 pixels from (5, 4): columns 5 to 52 and rows 4 to 11.
      const bool in_box = x >= 5 && x < 5 + 8 * 6 && y >= 4 && y < 4 + 8;
      if (p[y * 64 + x] == 0xFF8000u) {
        ++ink;
        EXPECT_TRUE(in_box) << x << "," << y;
      } else {
        EXPECT_EQ(p[y * 64 + x], 0u) << "a transparent background " << x << "," << y;
      }
    }
  // Without a lower limit the loop above would also pass for a window with no text at all.
  EXPECT_GT(ink, 30);

  ks_dsp_splashoff();
  ASSERT_EQ(on("Plain"), 1);
  for (DWORD v : shown()) ASSERT_EQ(v, 0u) << "no text";
  // Without a Text line the position and colour are not set anew, so the values of the splash
  // before remain. With a Text line, as in the next section, keys that are missing become 0.
  EXPECT_EQ(ks_dsp_splash_text_color, 0x000080FFu);
  EXPECT_EQ(ks_dsp_splash_text_x, 5);
  EXPECT_EQ(ks_dsp_splash_text_y, 4);

  ks_dsp_splashoff();
  ASSERT_EQ(on("Defaults"), 1);  // missing keys give 0
  EXPECT_EQ(ks_dsp_splash_text_color, 0u);
  EXPECT_EQ(ks_dsp_splash_text_x, 0);
  EXPECT_EQ(ks_dsp_splash_text_y, 0);
}

TEST_F(Splash, TheWindowFollowsTheModesCentreOnlyWhenItMovesBy21PixelsOrMore) {
  std::vector<u32> px(200 * 100, 0x102030);
  file("mid.tga", tga(200, 100, 24, px));
  sections({{"Splash_EN", "Bitmap=mid.tga"}});
  ASSERT_EQ(on(), 1);
  RECT start;
  GetWindowRect(ks_dsp_splash_window, &start);
  // The first place is computed from the window with its frame (206 x 106), the later ones from
  // the bare picture. For 1024 x 768 the second way gives (412, 334), only 3 pixels away and so
  // within the tolerance.
  ASSERT_EQ(start.left, (1024 - 206) / 2);  // 409
  ASSERT_EQ(start.top, (768 - 106) / 2);    // 331

  ks_dsp_mode_capacity = 1;
  ks_dsp_mode_count = 1;
  // The paint takes its centre from the current entry of the mode list, so a list of one entry is
  // enough, and rewriting that entry plays the part of a mode change.
  ks_dsp_mode_list = (KS_VIDEO_MODE *)ks_mem_calloc(1, sizeof(KS_VIDEO_MODE));
  ks_dsp_mode_current = 0;
  // The picture centred in the mode: x = (mode width - 200) / 2, y = (mode height - 100) / 2.
  struct Case {
    // The rows depend on their order, since each starts where the one before left the window. The
    // fifth aims at (450, 320), which is 20 and 10 pixels from (430, 310), so it stays.
    u32 mw, mh;
    bool moves;
    int x, y;  // where the window is afterwards
  } cases[] = {
      {1058, 762, false, 409, 331},  // 20 and 0 pixels
      {978, 802, false, 409, 331},   // -20 and 20
      {1060, 762, true, 430, 331},   // 21
      {1060, 720, true, 430, 310},   // -21 vertically
      {1100, 740, false, 430, 310},  // 20 from the new place
      {640, 480, true, 220, 190},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.mw << "x" << c.mh);
    ks_dsp_mode_list[0].width = c.mw;
    ks_dsp_mode_list[0].height = c.mh;
    ks_dsp_splash_paint(ks_dsp_splash_window);
    RECT r;
    GetWindowRect(ks_dsp_splash_window, &r);
    EXPECT_EQ(r.left, c.x);
    EXPECT_EQ(r.top, c.y);
    EXPECT_EQ(r.right - r.left, 206) << "the size stays";
    EXPECT_EQ(r.bottom - r.top, 106);
    int cw, ch;
    shown(&cw, &ch);
    EXPECT_EQ(cw, 200);
    EXPECT_EQ(ch, 100);
  }
}

TEST_F(Splash, RepeatedPaintsLeaveThePictureAsLoadedAndTheEngineShowsItUnswapped) {
  const int w = 8, h = 4;
  std::vector<u32> px(w * h);
  for (int i = 0; i < w * h; i++) px[i] = colour_at(i % w, i / w);
  file("rgb.tga", tga(w, h, 24, px));
  sections({{"Splash_EN", "Bitmap=rgb.tga"}});
  ASSERT_EQ(on(), 1);
  const std::vector<u8> loaded = picture_bytes();
  // The file stores blue first and the loaded picture red first: pixel 0 is 0x0B0700, so byte 0 is
  // 0x0B. A paint that swapped the channels in place without swapping back would alter these
  // bytes.
  ASSERT_EQ(loaded[0], (u8)(px[0] >> 16)) << "the picture holds red first";
  const std::vector<DWORD> first = shown();

  // Full screen: the engine copies the picture into the virtual screen.
  // A deeper screen: the engine's copies convert their source to the screen's depth.
  KS_RECT area = {0, 0, 16, 8};
  ASSERT_TRUE(ks_bit_alloc(&ks_dsp_virtual_screen, &area, 32));
  ks_dsp_fullscreen = 1;
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    ks_dsp_splash_paint(ks_dsp_splash_window);
    EXPECT_EQ(picture_bytes(), loaded);
    EXPECT_EQ(ks_dsp_splash_bitmap.bpp, 24);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        // The screen is 16 pixels wide and the picture 8, so rows are 16 * 4 bytes apart. The
        // picture lies at the top left, with red in the first byte.
        const u8 *q = ks_dsp_virtual_screen.pixels + 4 * (y * 16 + x);
        EXPECT_EQ((u32)(q[0] << 16 | q[1] << 8 | q[2]), px[y * w + x]) << x << "," << y;
      }
  }
  // In full screen WM_PAINT returns 0 and counts as painted, as does the frame's.
  InvalidateRect(ks_dsp_splash_window, nullptr, TRUE);
  EXPECT_EQ(ks_dsp_splash_proc(ks_dsp_splash_window, WM_PAINT, 0, 0), 0);
  EXPECT_FALSE(plat_window_needs_paint(ks_dsp_splash_window));
  EXPECT_EQ(ks_dsp_splash_proc(ks_dsp_splash_window, WM_NCPAINT, 1, 0), 0);

  // Windowed again, and a mode change repainting by GDI in full screen: the same picture each time.
  ks_dsp_fullscreen = 0;
  // Several rounds are needed because a swap left undone shows up only in the next paint. The
  // window is invalidated each time since the paint before has validated it.
  for (int round = 0; round < 3; round++) {
    InvalidateRect(ks_dsp_splash_window, nullptr, TRUE);
    ks_dsp_splash_proc(ks_dsp_splash_window, WM_PAINT, 0, 0);
    EXPECT_FALSE(plat_window_needs_paint(ks_dsp_splash_window));
    EXPECT_EQ(shown(), first);
    EXPECT_EQ(picture_bytes(), loaded);
  }
  ks_dsp_fullscreen = 1;
  ks_dsp_splash_in_mode_change = 1;
  // Cleared first so that a copy by the engine would be noticed: it would put 0x0B, the red of
  // pixel 0, into the first byte.
  ks_bit_fill(&ks_dsp_virtual_screen, nullptr, 0);
  ks_dsp_splash_paint(ks_dsp_splash_window);
  ks_dsp_splash_in_mode_change = 0;
  EXPECT_EQ(shown(), first);
  EXPECT_EQ(ks_dsp_virtual_screen.pixels[0], 0) << "the mode change paints by GDI only";
  ks_dsp_fullscreen = 0;
}

TEST_F(Splash, SplashOffShowsTheMainWindowAndGivesEverythingBack) {
  HWND main = main_window();
  ASSERT_NE(main, nullptr);
  ks_dsp_front_window = main;
  std::vector<u32> px(16 * 4, 0x804020);
  file("a.tga", tga(16, 4, 24, px));
  file("b.tga", tga(12, 4, 32, px));
  sections({{"A", "Bitmap=a.tga", "Text=A"}, {"B", "Bitmap=b.tga"}});
  // Measured before the first splash, so the later comparisons cover both splashes, including the
  // one that was replaced without a splashoff.
  const i32 used = ks_mem_used_get();
  ASSERT_EQ(on("A"), 1);
  EXPECT_FALSE(IsWindowVisible(main)) << "the main window waits";
  EXPECT_GT(plat_gdi_live_objects(), gdi_before);
  HWND first = ks_dsp_splash_window;
  // A second splash replaces the first.
  ASSERT_EQ(on("B"), 1);
  EXPECT_FALSE(IsWindow(first));
  EXPECT_EQ(splash_windows(), 1);
  // 12 is already a multiple of 4, so nothing is added.
  EXPECT_EQ(ks_dsp_splash_bitmap.w, 12);

  ks_dsp_splashoff();
  EXPECT_EQ(ks_dsp_splash_window, nullptr);
  EXPECT_EQ(splash_windows(), 0);
  EXPECT_EQ(ks_dsp_front_window, main);
  EXPECT_TRUE(IsWindowVisible(main));
  EXPECT_TRUE(IsZoomed(main)) << "shown with the record's show command";
  // splashoff sets HIGH outright and does not return to the NORMAL that was in force before the
  // splash.
  EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), HIGH_PRIORITY_CLASS);
  EXPECT_EQ(plat_gdi_live_objects(), gdi_before);
  EXPECT_EQ(ks_dsp_splash_bitmap.pixels, nullptr);
  EXPECT_EQ(ks_mem_used_get(), used);
  EXPECT_EQ(SetCursor(LoadCursorA(nullptr, IDC_ARROW)), nullptr) << "the cursor is hidden";

  // A picture too wide for the window's bitmap shows black, and still goes away whole.
  file("wide.tga", tga(20000, 1, 24, std::vector<u32>(20000, 0xFFFFFF)));
  sections({{"Wide", "Bitmap=wide.tga"}});
  // The call still reports success, so splashoff has a window and a picture to release. The source
  // is white, which means that the black below cannot come from it.
  ASSERT_EQ(on("Wide"), 1);
  for (DWORD v : shown()) ASSERT_EQ(v, 0u);
  ks_dsp_splashoff();
  EXPECT_EQ(splash_windows(), 0);
  EXPECT_EQ(ks_dsp_front_window, main);
  EXPECT_EQ(ks_mem_used_get(), used);

  // In full screen the virtual screen is cleared for the game.
  KS_RECT area = {0, 0, 4, 4};
  ASSERT_TRUE(ks_bit_alloc(&ks_dsp_virtual_screen, &area, 8));
  // A value other than 0, so that the clearing can be seen; 4 x 4 pixels of 8 bits are 16 bytes.
  memset(ks_dsp_virtual_screen.pixels, 7, 16);
  ks_dsp_fullscreen = 1;
  // No splash is showing at this point, and the screen is cleared all the same.
  ks_dsp_splashoff();
  ks_dsp_fullscreen = 0;
  for (int i = 0; i < 16; i++) EXPECT_EQ(ks_dsp_virtual_screen.pixels[i], 0) << i;
}

}  // namespace
