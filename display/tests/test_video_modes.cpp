// The display's video modes: the search, the DirectDraw listing and its
// callback with the 16-bit format, the system's own listing, the first mode
// the game starts in for each option flag, and mode switches with their
// refusals and their way back to the desktop mode.
#include <cstring>

#include "start_fixture.h"
#include "win_ddraw.h"
#include "win_display.h"
#include "win_kernel.h"
#include "win_menu.h"

namespace {

// A mode list of the display module's own, as a listing leaves it.
struct Mode {
  u32 w, h;
  i16 bpp;
  // Refresh and type have defaults, so a short entry such as {640, 480, 16} stands for an ordinary
  // 60 Hz mode of type 0; the tests about rates, Mode X or standard VGA spell them out.
  u32 refresh = 60;
  u32 type = 0;
};

// Gives the tests direct control of the module's mode list, so the search, the callback and the
// menu check can run without a listing before them. The mode indices such as ks_dsp_mode_current
// are not touched here; a test that needs one sets it itself.
class VideoModes : public DisplayStart {
 protected:
  void list(std::initializer_list<Mode> modes) {
    // The module owns its list through the ks_mem allocator, so the replacement must be allocated
    // there too, and the old list goes first or a second call in one test would leak it.
    if (ks_dsp_mode_list) ks_mem_free(ks_dsp_mode_list);
    // One spare entry keeps the allocation from being empty: list({}) still leaves a real list
    // with room for one mode and a count of 0. The growth test depends on this sum, since one mode
    // gives a capacity of 2.
    ks_dsp_mode_capacity = (i32)modes.size() + 1;
    ks_dsp_mode_list = (KS_VIDEO_MODE *)ks_mem_calloc((u32)ks_dsp_mode_capacity, sizeof(KS_VIDEO_MODE));
    ks_dsp_mode_count = 0;
    for (const Mode &m : modes) {
      KS_VIDEO_MODE &e = ks_dsp_mode_list[ks_dsp_mode_count++];
      e.width = m.w;
      e.height = m.h;
      e.bpp = m.bpp;
      e.refresh = m.refresh;
      e.type = m.type;
    }
  }
};

// ---------------------------------------------------------------------------
// The search

TEST_F(VideoModes, FindTakesTheExactDepthFirstThenTheFirstDeeperAndNeverStandardVga) {
  // The order of the rows matters as much as their values, because the search answers with the
  // first fit in list order. Moving or inserting a row shifts the indices expected below.
  list({{320, 200, 8, 60, 2},     // 0 standard VGA
        {320, 200, 8, 60, 0},     // 1
        {1024, 768, 32, 60, 0},   // 2
        {1024, 768, 16, 60, 0},   // 3
        {1024, 768, 16, 75, 0},   // 4 the same depth again
        {800, 600, 24, 60, 1},    // 5 Mode X counts
        {640, 480, 32, 60, 2}});  // 6 standard VGA only
  // 1024x768x24 has no exact entry and takes the first deeper one, index 2. 1024x768x8 also gives
  // 2 and not 3: the first deeper mode wins, not the nearest depth. At depth 33 nothing is deep
  // enough. 800x600x16 accepts the 24-bit Mode X entry, while 640x480x32 fails because its only
  // entry is type 2.
  struct Case {
    u32 w, h;
    i16 depth;
    i32 index;
  } cases[] = {
      {320, 200, 8, 1},   {1024, 768, 16, 3}, {1024, 768, 24, 2}, {1024, 768, 8, 2}, {1024, 768, 33, -1},
      {800, 600, 16, 5},  {640, 480, 32, -1}, {512, 384, 16, -1}, {0, 0, 16, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "x" << c.depth);
    EXPECT_EQ(ks_dsp_video_mode_find(c.w, c.h, c.depth), c.index);
  }
  // Only the count drops; the entries are still in memory. The search has to stop at the count, or
  // it would find the old 320x200x8 again.
  ks_dsp_mode_count = 0;
  EXPECT_EQ(ks_dsp_video_mode_find(320, 200, 8), -1) << "an empty list has no mode";
}

TEST_F(VideoModes, AnEntryIsReadOnlyAtAnIndexInsideTheListAsItStandsNow) {
  EXPECT_EQ(ks_dsp_mode_get(0), nullptr) << "no list";
  list({{640, 480, 16}, {800, 600, 16}});
  EXPECT_EQ(ks_dsp_mode_get(-1), nullptr);
  EXPECT_EQ(ks_dsp_mode_get(0), &ks_dsp_mode_list[0]);
  EXPECT_EQ(ks_dsp_mode_get(1), &ks_dsp_mode_list[1]);
  EXPECT_EQ(ks_dsp_mode_get(2), nullptr);
  // Entry 1 is still allocated and filled, so the null answer can only come from checking the
  // index against the current count, not against the capacity.
  ks_dsp_mode_count = 1;
  EXPECT_EQ(ks_dsp_mode_get(1), nullptr) << "a shorter list ends there";
}

// ---------------------------------------------------------------------------
// The DirectDraw listing's callback

DDSURFACEDESC surface(u32 w, u32 h, u32 bpp, u32 refresh, DWORD caps, DWORD r = 0, DWORD g = 0, DWORD b = 0) {
  DDSURFACEDESC d;
  // Whatever is not set below stays zero, dwFlags included, so the callback has to work from the
  // values alone. The colour masks default to zero for the callers that do not look at the pixel
  // format.
  memset(&d, 0, sizeof(d));
  d.dwSize = sizeof(d);
  d.dwWidth = w;
  d.dwHeight = h;
  d.dwRefreshRate = refresh;
  d.ddpfPixelFormat.dwRGBBitCount = bpp;
  d.ddpfPixelFormat.dwRBitMask = r;
  d.ddpfPixelFormat.dwGBitMask = g;
  d.ddpfPixelFormat.dwBBitMask = b;
  d.ddsCaps.dwCaps = caps;
  return d;
}

TEST_F(VideoModes, CallbackAppendsTheModeWithItsType) {
  // An empty list has room for one entry, so the four calls below also pass through a growth of
  // the list.
  list({});
  // The last row sets both capability bits and expects type 2: standard VGA takes precedence over
  // Mode X. This matters to the search, which accepts type 1 and skips type 2.
  struct Case {
    DWORD caps;
    u32 type;
  } cases[] = {{0, 0}, {DDSCAPS_MODEX, 1}, {DDSCAPS_STANDARDVGAMODE, 2}, {DDSCAPS_STANDARDVGAMODE | DDSCAPS_MODEX, 2}};
  for (const Case &c : cases) {
    DDSURFACEDESC d = surface(640, 400, 8, 70, c.caps);
    EXPECT_EQ(ks_dsp_video_mode_enum_proc(&d, nullptr), DDENUMRET_OK);
  }
  ASSERT_EQ(ks_dsp_mode_count, 4);
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    const KS_VIDEO_MODE &m = ks_dsp_mode_list[i];
    EXPECT_EQ(m.width, 640u);
    EXPECT_EQ(m.height, 400u);
    EXPECT_EQ(m.bpp, 8);
    EXPECT_EQ(m.refresh, 70u);
    EXPECT_EQ(m.type, cases[i].type);
  }
}

TEST_F(VideoModes, SixteenBitModesSetThePixelFormatAndTheColourKeyTheLastOneDeciding) {
  list({});
  // The shifts place an 8-bit channel in the pixel. For 5-6-5, red 0xF8 << 8 is 0xF800, green 0xFC
  // << 3 is 0x07E0, and blue 0xF8 >> 3 is 0x001F, a negative shift meaning to the right. The key
  // is full red plus full blue: 0xF800 | 0x001F = 0xF81F, and 0x7C00 | 0x001F = 0x7C1F for 5-5-5.
  struct Case {
    const char *what;
    DDSURFACEDESC mode;
    KS_DSP_PIXEL_FORMAT16 format;
    u16 key;
  } cases[] = {
      {"5-6-5", surface(640, 480, 16, 60, 0, 0xF800, 0x07E0, 0x001F), {5, 8, 6, 3, 5, -3}, 0xF81F},
      {"5-5-5 after it", surface(800, 600, 16, 60, 0, 0x7C00, 0x03E0, 0x001F), {5, 7, 5, 2, 5, -3}, 0x7C1F},
      // Neither a Mode X 16-bit mode nor a deeper mode changes the format.
      {"Mode X", surface(320, 240, 16, 60, DDSCAPS_MODEX, 0xF800, 0x07E0, 0x001F), {5, 7, 5, 2, 5, -3}, 0x7C1F},
      {"32-bit", surface(800, 600, 32, 60, 0, 0xFF0000, 0xFF00, 0xFF), {5, 7, 5, 2, 5, -3}, 0x7C1F},
  };
  // The rows build on each other and must keep their order. The format is global and is not reset
  // between them, so the last two rows pass only if the 5-5-5 values of the second row are still
  // there, even though the Mode X row offers 5-6-5 masks.
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    ks_dsp_video_mode_enum_proc(&c.mode, nullptr);
    const KS_DSP_PIXEL_FORMAT16 &f = ks_dsp_pixel_format16;
    EXPECT_EQ(f.red_bits, c.format.red_bits);
    EXPECT_EQ(f.red_shift, c.format.red_shift);
    EXPECT_EQ(f.green_bits, c.format.green_bits);
    EXPECT_EQ(f.green_shift, c.format.green_shift);
    EXPECT_EQ(f.blue_bits, c.format.blue_bits);
    EXPECT_EQ(f.blue_shift, c.format.blue_shift);
    EXPECT_EQ(ks_dsp_color_key16, c.key);
  }
  // The packing the converters use follows the format: pure red, green and blue of 5-5-5.
  EXPECT_EQ(ks_dsp_rgb_to_pixel16(255, 0, 0), 0x7C00);
  // Green 255 keeps its top five bits, 0xF8, and shifted left by 2 gives 0x03E0. Blue keeps the
  // same bits and shifted right by 3 gives 0x001F.
  EXPECT_EQ(ks_dsp_rgb_to_pixel16(0, 255, 0), 0x03E0);
  EXPECT_EQ(ks_dsp_rgb_to_pixel16(0, 0, 255), 0x001F);
}

TEST_F(VideoModes, CallbackGrowsAFullListAndKeepsEveryEntry) {
  list({{640, 480, 16}});
  // The starting point for the sums below: one entry in a list for two. The list grows by 100
  // whenever it is full, so the capacity goes 2, 102, 202 while the count reaches 1 + 150 = 151.
  ASSERT_EQ(ks_dsp_mode_capacity, 2);
  for (u32 i = 0; i < 150; i++) {
    DDSURFACEDESC d = surface(700 + i, 500, 32, 60, 0);
    ASSERT_EQ(ks_dsp_video_mode_enum_proc(&d, nullptr), DDENUMRET_OK);
  }
  EXPECT_EQ(ks_dsp_mode_count, 151);
  EXPECT_EQ(ks_dsp_mode_capacity, 202) << "two blocks of 100";
  EXPECT_EQ(ks_dsp_mode_list[0].width, 640u);
  // Each appended mode has its own width, so an entry lost, doubled or moved while the list was
  // copied to a larger block shows at its index.
  for (u32 i = 0; i < 150; i++) ASSERT_EQ(ks_dsp_mode_list[1 + i].width, 700 + i);
  // Index 151 is the first unused entry. It lies past the count but inside the capacity of 202, so
  // reading it is valid.
  EXPECT_EQ(ks_dsp_mode_list[151].width, 0u) << "the grown part is zeroed";
}

// ---------------------------------------------------------------------------
// The DirectDraw listing

class DirectDrawListing : public VideoModes {
 protected:
  // The listing asks for the exclusive level on ks_dsp_hwnd and fails without a live window, so
  // the main window has to exist first. The empty list gives the callback something allocated to
  // append to.
  void SetUp() override {
    VideoModes::SetUp();
    main_window();
    list({});
  }
  // Runs after every test of this fixture, so an interface left open on one of the failure paths
  // is caught as well as one left by a listing that succeeds.
  void TearDown() override {
    EXPECT_EQ(plat_ddraw_live_objects(), 0) << "every DirectDraw object released";
    VideoModes::TearDown();
  }
};

TEST_F(DirectDrawListing, ListsEveryModeAndFindsTheDesktopAndTheSettingsMode) {
  // The last argument, 3, is the index of the desktop's mode, 1024x768x32 at 75 Hz. Its rate
  // decides between the two 800x600x16 entries in the cases below.
  ks_test_modes({{640, 480, 16, 60, 0, 0, 0},
                 {800, 600, 16, 60, 0, 0, 0},
                 {800, 600, 16, 75, 0, 0, 0},
                 {1024, 768, 32, 75, 0, 0, 0}},
                3);
  // The settings mode carries no rate of its own and is looked up at the desktop's 75 Hz.
  // 800x600x16 therefore gives index 2 and not the 60 Hz entry at 1. 640x480x16 exists at 60 Hz
  // only, so it counts as missing and the desktop's index 3 is used.
  struct Case {
    const char *what;
    KS_VIDEO_MODE ini;
    i16 current;
  } cases[] = {
      {"no settings mode", {}, 3},
      {"the settings mode at the desktop's rate", {800, 600, 16, 0, 0, 0, 0, 0}, 2},
      {"a settings mode the display lacks", {1280, 1024, 16, 0, 0, 0, 0, 0}, 3},
      {"a settings mode listed at other rates only", {640, 480, 16, 0, 0, 0, 0, 0}, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ks_dsp_ini_mode = c.ini;
    // The listing runs once for each case over the result of the one before. The count stays at 4
    // only because every listing starts the list afresh.
    ASSERT_EQ(ks_dsp_video_modes_enumerate(), 1);
    ASSERT_EQ(ks_dsp_mode_count, 4);
    EXPECT_EQ(ks_dsp_mode_list[2].refresh, 75u);
    EXPECT_EQ(ks_dsp_mode_desktop, 3);
    // The settings mode moves only the current and the full-screen index; the windowed index stays
    // with the desktop whatever the settings say.
    EXPECT_EQ(ks_dsp_mode_windowed, 3);
    EXPECT_EQ(ks_dsp_mode_current, c.current);
    EXPECT_EQ(ks_dsp_mode_fullscreen, c.current);
  }
  EXPECT_EQ(ks_dsp_color_key16, 0xF81F) << "the 16-bit modes are 5-6-5";
  EXPECT_TRUE(ks_test_boxes().empty());
  EXPECT_FALSE(close_posted(ks_dsp_hwnd));
}

TEST_F(DirectDrawListing, ClearsVideoOnAndTheAppliedMode) {
  ks_test_modes({{800, 600, 16, 60, 0, 0, 0}}, 0);
  // Both the display's own flags and the game's copy start as set, so the zeros below can only
  // come from the listing.
  ks_dsp_video_on = ks_dsp_mode_applied = 1;
  game().video_on = 1;
  ASSERT_EQ(ks_dsp_video_modes_enumerate(), 1);
  EXPECT_EQ(ks_dsp_video_on, 0);
  EXPECT_EQ(ks_dsp_mode_applied, 0);
  EXPECT_EQ(game().video_on, 0);
}

TEST_F(DirectDrawListing, AShorterListingLeavesNoIndexOfTheLongerOne) {
  // An earlier listing of six modes with the desktop last.
  ks_test_modes_default();
  ASSERT_EQ(ks_sys_display_modes_enum(), 1);
  ASSERT_EQ(ks_dsp_mode_count, 6);
  // Index 5 is the leftover that matters: kept after the next listing, it would point past the end
  // of a list of one mode.
  ASSERT_EQ(ks_dsp_mode_current, 5);

  // Now the display offers one mode only.
  ks_test_modes({{1024, 768, 16, 60, 0, 0, 0}}, 0);
  ASSERT_EQ(ks_dsp_video_modes_enumerate(), 1);
  EXPECT_EQ(ks_dsp_mode_count, 1);
  for (i16 index : {ks_dsp_mode_current, ks_dsp_mode_desktop, ks_dsp_mode_windowed, ks_dsp_mode_fullscreen})
    EXPECT_EQ(index, 0);

  // A listing that fails leaves no index at all.
  ks_test_modes_default();
  ASSERT_EQ(ks_sys_display_modes_enum(), 1);
  plat_ddraw_fault_set(PLAT_DDRAW_FAULT_ENUM, 1);
  // On failure the count goes to 0 and all four indices to -1, the value ks_dsp_mode_get answers
  // with null. Code that runs after a failed listing therefore cannot pick up a mode of the
  // earlier one.
  EXPECT_EQ(ks_dsp_video_modes_enumerate(), 0);
  EXPECT_EQ(ks_dsp_mode_count, 0);
  for (i16 index : {ks_dsp_mode_current, ks_dsp_mode_desktop, ks_dsp_mode_windowed, ks_dsp_mode_fullscreen})
    EXPECT_EQ(index, -1);
}

TEST_F(DirectDrawListing, EachFailureShowsItsNumberUnderTheTitleAndAsksToClose) {
  ks_test_modes_default();
  // Each row breaks one DirectDraw step, and the number in the message tells which one, from
  // creating the object (01) to reading the display mode (03C). Keep the texts distinct, since
  // they are all a user can report.
  struct Case {
    PLAT_DDRAW_FAULT fault;
    const char *text;
  } cases[] = {
      {PLAT_DDRAW_FAULT_CREATE, "DirectDraw Init FAILED 01"},
      {PLAT_DDRAW_FAULT_QUERY, "DirectDraw Init FAILED 02"},
      {PLAT_DDRAW_FAULT_COOPERATIVE, "DirectDraw Init FAILED 03"},
      {PLAT_DDRAW_FAULT_CAPS, "DirectDraw Init FAILED 03A"},
      {PLAT_DDRAW_FAULT_ENUM, "DirectDraw Init FAILED 03B"},
      {PLAT_DDRAW_FAULT_DISPLAY_MODE, "DirectDraw Init FAILED 03C"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    ks_test_boxes_clear();
    plat_ddraw_fault_set(c.fault, 1);
    EXPECT_EQ(ks_dsp_video_modes_enumerate(), 0);
    ASSERT_EQ(ks_test_boxes().size(), 1u);
    EXPECT_EQ(ks_test_boxes()[0].text, c.text);
    EXPECT_EQ(ks_test_boxes()[0].caption, "Test Game");
    EXPECT_TRUE(close_posted(ks_dsp_hwnd));
    // Counted inside the loop as well as in TearDown, so that a leak is reported under the step
    // that caused it.
    EXPECT_EQ(plat_ddraw_live_objects(), 0);
  }
}

TEST_F(DirectDrawListing, NoWindowMeansNoExclusiveLevel) {
  ks_test_modes_default();
  // The handle in ks_dsp_hwnd stays set but no longer names a window. The listing gets as far as
  // the cooperative level and stops with the same number as a fault there.
  DestroyWindow(ks_dsp_hwnd);
  EXPECT_EQ(ks_dsp_video_modes_enumerate(), 0);
  EXPECT_EQ(box_texts(), std::vector<std::string>{"DirectDraw Init FAILED 03"});
}

// ---------------------------------------------------------------------------
// The system's own listing

TEST_F(VideoModes, SystemListingKeepsModesOfTheMinimumSizeAndDepthAndFindsTheDesktop) {
  // The minimum size of 640 x 480 comes from the parameter record, so the record must be in place
  // before the listing runs.
  ks_dsp_params = &game().params;
  // 320x200 and 640x400 fall to the minimum size at every depth. Of the other three, an 8-bit
  // picture keeps all, a 16-bit picture keeps two and a 32-bit picture only the last. Indices
  // count the kept modes, so the desktop, fifth here, ends up at 2, 1 and 0.
  ks_test_modes({{320, 200, 16, 70, 0, 0, 0},
                 {640, 480, 8, 60, 0, 0, 0},
                 {640, 400, 16, 60, 0, 0, 0},
                 {640, 480, 16, 60, 0, 0, 0},
                 {1024, 768, 32, 85, 0, 0, 0}},
                4);
  struct Case {
    const char *what;
    i32 virtual_bpp;
    i32 count;
    i32 result;
    i16 desktop;
  } cases[] = {
      {"8-bit picture", 8, 3, 1, 2},
      {"16-bit picture", 16, 2, 1, 1},
      {"32-bit picture", 32, 1, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ks_dsp_virtual_bpp = c.virtual_bpp;
    EXPECT_EQ(ks_sys_display_modes_enum(), c.result);
    EXPECT_EQ(ks_dsp_mode_count, c.count) << "listing again lists nothing twice";
    // The first block of 50 entries is enough for these lists, and listing again neither enlarges
    // nor shrinks it.
    EXPECT_EQ(ks_dsp_mode_capacity, 50);
    for (i16 index : {ks_dsp_mode_current, ks_dsp_mode_desktop, ks_dsp_mode_windowed, ks_dsp_mode_fullscreen})
      EXPECT_EQ(index, c.desktop);
    const KS_VIDEO_MODE *d = ks_dsp_mode_get(c.desktop);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->width, 1024u);
    EXPECT_EQ(d->refresh, 85u);
    for (i32 i = 0; i < ks_dsp_mode_count; i++) {
      EXPECT_GE(ks_dsp_mode_list[i].width, 640u);
      EXPECT_GE(ks_dsp_mode_list[i].height, 480u);
      EXPECT_GE(ks_dsp_mode_list[i].bpp, c.virtual_bpp);
    }
  }
}

TEST_F(VideoModes, SystemListingWithoutADesktopModeOrWithoutModes) {
  ks_dsp_params = &game().params;
  // The current setting cannot be read: the minimum size at the picture's depth stands for it.
  ks_test_modes({{640, 480, 8, 60, 0, 0, 0}, {800, 600, 8, 60, 0, 0, 0}}, -1);
  EXPECT_EQ(ks_sys_display_modes_enum(), 1);
  EXPECT_EQ(ks_dsp_mode_current, 0);
  // 800x600 is large enough to be listed, but only a mode of exactly the minimum size may stand in
  // for the unreadable desktop setting, so the call fails and leaves the index at -1.
  ks_test_modes({{800, 600, 8, 60, 0, 0, 0}}, -1);
  EXPECT_EQ(ks_sys_display_modes_enum(), 0) << "no mode of the minimum size";
  EXPECT_EQ(ks_dsp_mode_current, -1);
  ks_test_modes({}, 0);
  EXPECT_EQ(ks_sys_display_modes_enum(), 0);
  EXPECT_EQ(ks_dsp_mode_count, 0);
  // Without a parameter record every size counts.
  ks_dsp_params = nullptr;
  // The same size that the minimum removed in the test before is listed here, because the limit
  // goes away with the record.
  ks_test_modes({{320, 200, 8, 60, 0, 0, 0}}, 0);
  EXPECT_EQ(ks_sys_display_modes_enum(), 1);
  EXPECT_EQ(ks_dsp_mode_count, 1);
}

TEST_F(VideoModes, SystemListingGrowsByTenPastItsFirstFifty) {
  std::vector<PLAT_DISPLAY_MODE> modes;
  // The widths run from 640 to 704, all different, so the last check can tell every entry apart.
  // 65 modes overflow the first 50 and then 60, which gives a capacity of 70; the desktop at index
  // 64 is found only after both growths.
  for (int i = 0; i < 65; i++) modes.push_back({640 + i, 480, 16, 60, 0, 0, 0});
  plat_display_modes_set(modes.data(), (int)modes.size(), 64);
  EXPECT_EQ(ks_sys_display_modes_enum(), 1);
  EXPECT_EQ(ks_dsp_mode_count, 65);
  EXPECT_EQ(ks_dsp_mode_capacity, 70);
  EXPECT_EQ(ks_dsp_mode_current, 64);
  for (int i = 0; i < 65; i++) ASSERT_EQ(ks_dsp_mode_list[i].width, (u32)(640 + i));
}

TEST_F(VideoModes, ModeExistsOnlyForTheExactSizeAndDepth) {
  EXPECT_EQ(ks_sys_display_mode_exists(640, 480, 16), 0) << "no list";
  list({});
  EXPECT_EQ(ks_sys_display_mode_exists(640, 480, 16), 0) << "empty list";
  list({{640, 480, 16}, {800, 600, 32}});
  EXPECT_EQ(ks_sys_display_mode_exists(640, 480, 16), 1);
  EXPECT_EQ(ks_sys_display_mode_exists(800, 600, 32), 1);
  // Unlike ks_dsp_video_mode_find, this check takes no deeper mode instead: 800x600 is listed at
  // 32 bits, and asking for 16 still answers 0.
  EXPECT_EQ(ks_sys_display_mode_exists(800, 600, 16), 0);
  EXPECT_EQ(ks_sys_display_mode_exists(640, 400, 16), 0);
}

// ---------------------------------------------------------------------------
// The mode popup

TEST_F(VideoModes, MenuCheckFollowsTheCurrentModeInTheModePopup) {
  main_window();
  // mode_menu is the position of the popup in the menu bar, where 0 means there is none, and
  // mode_offset is the number of items ahead of the first mode. Here the popup is at 1 and a title
  // fills item 0, so mode i sits at position 1 + i.
  game().params.mode_menu = 1;
  game().params.mode_offset = 1;
  list({{640, 480, 8}, {640, 480, 16}, {320, 200, 16}, {800, 600, 32}});
  HMENU bar = CreateMenu();
  HMENU first = CreatePopupMenu();
  HMENU modes = CreatePopupMenu();
  AppendMenuA(bar, MF_POPUP, (UINT_PTR)first, "&Game");
  AppendMenuA(bar, MF_POPUP, (UINT_PTR)modes, "&Modes");
  AppendMenuA(modes, MF_STRING, 1, "Title");
  for (UINT i = 0; i < 4; i++) AppendMenuA(modes, MF_STRING, 50201 + i, "mode");
  SetMenu(ks_dsp_hwnd, bar);
  ks_dsp_virtual_bpp = 16;
  ks_dsp_mode_current = 1;
  // Mode 1 is current, so its item at position 2 gets the mark beforehand; otherwise the
  // unchecking below would have nothing to remove.
  CheckMenuItem(modes, 2, MF_BYPOSITION | MF_CHECKED);

  ks_dsp_video_mode_menu_check(3);
  EXPECT_FALSE(GetMenuState(modes, 2, MF_BYPOSITION) & MF_CHECKED) << "the old mode unchecked";
  EXPECT_TRUE(GetMenuState(modes, 4, MF_BYPOSITION) & MF_CHECKED);
  EXPECT_TRUE(GetMenuState(modes, 1, MF_BYPOSITION) & MF_GRAYED) << "8 bits is below the picture's depth";
  EXPECT_FALSE(GetMenuState(modes, 2, MF_BYPOSITION) & MF_GRAYED);
  EXPECT_EQ(ks_dsp_256_colors, 0) << "32 bits is deeper than the picture";
  EXPECT_EQ(ks_dsp_fullscreen, 0);

  // Mode 3 now plays the old mode: its item at position 4 must lose the mark and mode 2 at
  // position 3 must gain it. Mode 2 is 320x200x16, small enough to force full screen and exactly
  // as deep as the picture, so both flags turn to 1.
  ks_dsp_mode_current = 3;
  ks_dsp_video_mode_menu_check(2);
  EXPECT_EQ(ks_dsp_fullscreen, 1) << "a mode below 640 x 480 only runs full screen";
  EXPECT_EQ(ks_dsp_256_colors, 1);
  EXPECT_FALSE(GetMenuState(modes, 4, MF_BYPOSITION) & MF_CHECKED);
  EXPECT_TRUE(GetMenuState(modes, 3, MF_BYPOSITION) & MF_CHECKED);

  // Without a mode popup (the game) nothing changes.
  game().params.mode_menu = 0;
  // Mode 2 would set this flag back to 1, as just seen, so clearing it first makes an unwanted
  // change visible.
  ks_dsp_fullscreen = 0;
  ks_dsp_video_mode_menu_check(2);
  EXPECT_EQ(ks_dsp_fullscreen, 0);
  // An index outside the list is ignored.
  game().params.mode_menu = 1;
  ks_dsp_video_mode_menu_check(7);
  EXPECT_EQ(ks_dsp_fullscreen, 0);
}

// ---------------------------------------------------------------------------
// The first mode

// The game's start as far as its video: the display's start over a mode
// list and a settings INI, the fake back end, then the video start.
class VideoStart : public DisplayStart {
 protected:
  // Some tests have already called ks_dsp_deinit themselves, so it has to bear a second call in a
  // row.
  void TearDown() override {
    ks_dsp_deinit();
    DisplayStart::TearDown();
  }
  // The modes and the settings are in place before ks_dsp_init, and the fake back end and the
  // options before ks_dsp_video_start; keep that order. Returns what the video start returns, or
  // -1 when the display's own start already failed, so that a test can tell the two apart.
  i32 start(const std::vector<PLAT_DISPLAY_MODE> &modes, int desktop, const std::vector<std::string> &display,
            u32 flags, i32 depth = 16) {
    plat_display_modes_set(modes.data(), (int)modes.size(), desktop);
    std::vector<std::string> lines = {"[Display]"};
    lines.insert(lines.end(), display.begin(), display.end());
    ini_write(lines);
    if (ks_dsp_init(&game().params) != 1) return -1;
    fake_ = &ks_test_fake_3d_install();
    game().options.flags = flags;
    game().options.depth = depth;
    return ks_dsp_video_start(&game().options);
  }
  // Not owned. It stays null until start has got past ks_dsp_init, so tests must check the result
  // of start before using it.
  KsFake3d *fake_ = nullptr;
};

// Each size appears at 16 bits on an even index and at 32 bits on the odd one after it. Index 2 is
// thus 800x600x16, the design size, and 5 is 1024x768x32, which the tests use as the desktop.
const std::vector<PLAT_DISPLAY_MODE> kDefault = {{640, 480, 16, 60, 0, 0, 0},  {640, 480, 32, 60, 0, 0, 0},
                                                 {800, 600, 16, 60, 0, 0, 0},  {800, 600, 32, 60, 0, 0, 0},
                                                 {1024, 768, 16, 60, 0, 0, 0}, {1024, 768, 32, 60, 0, 0, 0}};
const u32 k3d = KS_DSP_USE_3D, kDesign = KS_DSP_DESIGN_SIZE, kWindowed = KS_DSP_WINDOWED_ONLY,
          kFull = KS_DSP_FULLSCREEN_ONLY;

TEST_F(VideoStart, TheFirstModeFollowsTheFlagsTheSettingsAndTheModeList) {
  // The design size gives way only to a settings mode that is both larger and deeper: 1024x768x32
  // wins with index 5, 1024x768x16 does not and index 2 is used. In the last row the 60 Hz entry
  // is taken although the desktop runs at 75 Hz; unlike in the DirectDraw listing, the rate plays
  // no part here.
  struct Case {
    const char *what;
    std::vector<PLAT_DISPLAY_MODE> modes;
    int desktop;
    std::vector<std::string> display;
    u32 flags;
    i32 depth;
    i16 index;
    u32 w, h;
    i16 bpp;
    i32 fullscreen;
  } cases[] = {
      {"full screen at the settings' size and depth", kDefault, 5, {"Resolution=1024x768x16"}, k3d | kFull, 16, 4,
       1024, 768, 16, 1},
      {"a deeper settings mode deepens the choice", kDefault, 5, {"Resolution=1024x768x32"}, k3d | kFull, 16, 5, 1024,
       768, 32, 1},
      {"design size over a settings mode no deeper", kDefault, 5, {"Resolution=1024x768x16"},
       k3d | kFull | kDesign, 16, 2, 800, 600, 16, 1},
      {"a larger and deeper settings mode over the design size", kDefault, 5, {"Resolution=1024x768x32"},
       k3d | kFull | kDesign, 16, 5, 1024, 768, 32, 1},
      {"no settings mode: the desktop's", kDefault, 5, {}, k3d | kFull, 16, 5, 1024, 768, 32, 1},
      {"a settings size the display lacks: the desktop's", kDefault, 5, {"Resolution=1280x1024x16"}, k3d | kFull,
       16, 5, 1024, 768, 32, 1},
      {"no settings mode with the design size", kDefault, 5, {}, k3d | kFull | kDesign, 16, 2, 800, 600, 16, 1},
      {"windowed only against the settings", kDefault, 5, {"Fullscreen=1", "Resolution=800x600x16"},
       k3d | kWindowed, 16, 5, 1024, 768, 32, 0},
      {"windowed as the settings say", kDefault, 5, {"Fullscreen=0"}, k3d, 16, 5, 1024, 768, 32, 0},
      {"full screen as the settings say", kDefault, 5, {"Fullscreen=1", "Resolution=800x600x16"}, k3d, 16, 2, 800,
       600, 16, 1},
      {"a shallow mode gives way to a deep enough one",
       {{1024, 768, 16, 60, 0, 0, 0}, {1024, 768, 32, 60, 0, 0, 0}}, 0, {}, k3d | kWindowed, 32, 1, 1024, 768, 32, 0},
      {"one mode only", {{1024, 768, 16, 60, 0, 0, 0}}, 0, {}, k3d | kFull | kDesign, 16, 0, 1024, 768, 16, 1},
      {"no 800 x 600",
       {{640, 480, 16, 60, 0, 0, 0}, {1024, 768, 16, 60, 0, 0, 0}, {1024, 768, 32, 60, 0, 0, 0}}, 2, {},
       k3d | kFull | kDesign, 16, 2, 1024, 768, 32, 1},
      {"the same depth twice: the first one",
       {{800, 600, 16, 60, 0, 0, 0}, {800, 600, 16, 75, 0, 0, 0}, {800, 600, 32, 75, 0, 0, 0}}, 1,
       {"Resolution=800x600x16"}, k3d | kFull, 16, 0, 800, 600, 16, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(start(c.modes, c.desktop, c.display, c.flags, c.depth), 1);
    EXPECT_EQ(ks_dsp_mode_current, c.index);
    EXPECT_EQ(fake_->mode.width, c.w);
    EXPECT_EQ(fake_->mode.height, c.h);
    EXPECT_EQ(fake_->mode.bpp, c.bpp);
    EXPECT_EQ(fake_->mode_fullscreen, c.fullscreen);
    EXPECT_EQ(ks_dsp_fullscreen, c.fullscreen);
    // Only the index for the kind of display in use is compared, since the choice made here need
    // not reach the other one.
    EXPECT_EQ(c.fullscreen ? ks_dsp_mode_fullscreen : ks_dsp_mode_windowed, c.index);
    // What the game is handed.
    EXPECT_EQ(game().current_mode.width, c.w);
    EXPECT_EQ(game().current_mode.height, c.h);
    EXPECT_EQ(game().current_mode.bpp, c.bpp);
    EXPECT_EQ(game().fullscreen, c.fullscreen);
    EXPECT_EQ(game().video_on, 1);
    // Set for 800 x 600 exactly, not for anything larger: at 1024 x 768 the game is told 0.
    EXPECT_EQ(game().highres, c.w == 800 && c.h == 600);
    EXPECT_EQ(game().lowres, 0);
    EXPECT_EQ(ks_dsp_video_on, 1);
    EXPECT_EQ(ks_dsp_mode_applied, 1);
    EXPECT_EQ(ks_dsp_256_colors, c.bpp == 16);
    // Every row needs a display started from nothing; without the stop and the reset, the list,
    // the flags and the settings of one row would leak into the next.
    ks_dsp_deinit();
    display_reset();
  }
}

TEST_F(VideoStart, StartSetsTheModeThenStartsTheBackEndAndHandsOverAPictureThatStaysDrawable) {
  ASSERT_EQ(start(kDefault, 5, {"Resolution=800x600x16"}, k3d | kFull), 1);
  ASSERT_GE(fake_->calls.size(), 2u);
  EXPECT_EQ(fake_->calls[0], "ks_dsp_3d_video_mode_set");
  EXPECT_EQ(fake_->count("ks_dsp_3d_init"), 1);
  EXPECT_EQ(ks_dsp_3d_on, 1);
  // With the back end on, presenting and copying go through its hooks, while the soft copies are
  // still chosen for the 16-bit picture. Without it, the copy hook is the 16-bit soft copy itself,
  // as a later test shows.
  EXPECT_EQ(ks_dsp_present_hook, ks_dsp_present_3d);
  EXPECT_EQ(ks_bit_copy_hook, ks_bit_copy_3d);
  EXPECT_EQ(ks_bit_copy_soft, ks_bit_copy_soft_16);
  EXPECT_EQ(ks_bit_copy_transp_soft, ks_bit_copy_transp_soft_16);
  EXPECT_EQ(ks_dsp_started, 1);
  EXPECT_EQ(game().current_mode.type & 8, 8u) << "the back end holds the screen";

  // A 16-bit picture whose pixels stay: the game's screen shares them.
  EXPECT_EQ(ks_dsp_virtual_bpp, 16);
  EXPECT_EQ(ks_dsp_virtual_screen.bpp, 16);
  ASSERT_NE(ks_dsp_virtual_screen.pixels, nullptr);
  EXPECT_EQ(game().screen.pixels, ks_dsp_virtual_screen.pixels);
  EXPECT_EQ(game().screen.w, ks_dsp_virtual_screen.w);
  // Two bytes for each pixel, so a 640 x 480 picture would take 614400. The fill writes the whole
  // picture, which gives a freed or too small buffer the chance to show.
  size_t bytes = (size_t)(u16)game().screen.w * (u16)game().screen.h * 2;
  memset(game().screen.pixels, 0x5A, bytes);

  // A later switch (an Alt+Tab round trip applies twice) hands it over again, still drawable.
  ks_dsp_fullscreen = 0;
  // ks_dsp_fullscreen is set before each call because the switch reads the wanted kind of display
  // from it and takes only the index as an argument.
  ASSERT_EQ(ks_dsp_video_mode_set(5), 1);
  ks_dsp_fullscreen = 1;
  ASSERT_EQ(ks_dsp_video_mode_set(2), 1);
  // The pointer is read again from the game's screen, not kept from before the switches, because a
  // switch may hand over another buffer.
  ASSERT_NE(game().screen.pixels, nullptr);
  EXPECT_EQ(game().screen.pixels, ks_dsp_virtual_screen.pixels);
  bytes = (size_t)(u16)game().screen.w * (u16)game().screen.h * 2;
  memset(game().screen.pixels, 0xA5, bytes);
  KS_BITMAP sprite = {};
  KS_RECT rect = {0, 0, 8, 8};
  ASSERT_EQ(ks_bit_alloc(&sprite, &rect, 16), 1);
  ks_bit_copy(&game().screen, &sprite, nullptr, nullptr, 0);
  EXPECT_GE(fake_->count("ks_bit_3d_put"), 1) << "a copy to the game's screen reaches the back end";
  ks_bit_free(&sprite);
}

TEST_F(VideoStart, FullScreenHidesTheFrameAndMenuAndTellsTheSystemAScreenSaverRuns) {
  ASSERT_EQ(start(kDefault, 5, {}, k3d | kFull), 1);
  DWORD style = (DWORD)GetWindowLongA(ks_dsp_hwnd, GWL_STYLE);
  EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU), 0u);
  EXPECT_EQ(GetMenu(ks_dsp_hwnd), nullptr);
  ASSERT_NE(ks_dsp_menu, nullptr) << "kept aside";
  EXPECT_TRUE(GetMenuState(ks_dsp_menu, 1, MF_BYPOSITION) & MF_GRAYED) << "no Display popup with these options";
  // Starts as FALSE, so a query that fails and writes nothing fails the test too.
  BOOL saver = FALSE;
  SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &saver, 0);
  EXPECT_TRUE(saver);
}

TEST_F(VideoStart, ABackEndRefusingTheModeFailsTheStart) {
  // The steps of start are written out here because the refusal has to be set after the fake back
  // end is installed and before the video starts.
  plat_display_modes_set(kDefault.data(), (int)kDefault.size(), 5);
  ASSERT_EQ(ks_dsp_init(&game().params), 1);
  KsFake3d &fake = ks_test_fake_3d_install();
  fake.video_mode_set_result = 0;
  EXPECT_EQ(ks_dsp_video_start(&game().options), 0);
  EXPECT_EQ(ks_dsp_video_on, 0);
  EXPECT_EQ(game().video_on, 0);
  EXPECT_EQ(fake.count("ks_dsp_3d_init"), 0);
  // An apply without a mode to apply asks the back end nothing.
  fake.calls.clear();
  ks_dsp_mode_current = -1;
  EXPECT_EQ(ks_dsp_video_mode_apply(), 0);
  ks_dsp_mode_current = 99;
  EXPECT_EQ(ks_dsp_video_mode_apply(), 0);
  EXPECT_TRUE(fake.calls.empty());
}

TEST_F(VideoStart, WithoutTheBackEndTheModeGoesThroughThePresentationPath) {
  ASSERT_EQ(start(kDefault, 5, {"Fullscreen=0"}, kWindowed), 1);
  EXPECT_TRUE(fake_->calls.empty()) << "the back end is not used";
  EXPECT_EQ(ks_dsp_present_hook, ks_dsp_present_window);
  EXPECT_EQ(ks_bit_copy_hook, ks_bit_copy_soft_16);
  EXPECT_EQ(game().video_on, 1);
}

// ---------------------------------------------------------------------------
// Switching modes

// A back end that accepts the modes of one width only (0: none).
u32 accepted_width = 0;
// Replaces the fake's own mode setter and records each attempt the same way, refused ones
// included, so a test can see which mode was tried last. It goes into a table of plain function
// pointers and cannot carry state, which is why the accepted width is a global that each test sets
// before it switches.
i32 refusing_mode_set(KS_VIDEO_MODE *mode, i32 fullscreen) {
  ks_test_fake_3d().calls.push_back("ks_dsp_3d_video_mode_set");
  ks_test_fake_3d().mode = *mode;
  ks_test_fake_3d().mode_fullscreen = fullscreen;
  return accepted_width != 0 && mode->width == accepted_width;
}

class ModeSwitch : public VideoStart {
 protected:
  void SetUp() override {
    VideoStart::SetUp();
    // The positions have fixed roles: 0 is too small, 1 is too shallow, 3 is the usual target of a
    // switch, and 5 is the desktop, which a windowed start makes the current mode.
    const std::vector<PLAT_DISPLAY_MODE> modes = {{512, 384, 16, 60, 0, 0, 0}, {640, 480, 8, 60, 0, 0, 0},
                                                  {640, 480, 16, 60, 0, 0, 0}, {800, 600, 16, 60, 0, 0, 0},
                                                  {1024, 768, 16, 60, 0, 0, 0}, {1024, 768, 32, 60, 0, 0, 0}};
    // Windowed, so that every message shows as a box.
    ASSERT_EQ(start(modes, 5, {"Fullscreen=0"}, k3d), 1);
    ASSERT_EQ(ks_dsp_mode_current, 5);
    // Drops what the start itself recorded, so that calls, boxes and close requests seen by a test
    // come from its own switch.
    fake_->calls.clear();
    ks_test_boxes_clear();
    close_posted(ks_dsp_hwnd);
  }
};

TEST_F(ModeSwitch, ModesBelowTheMinimumOrThePicturesDepthAreRefused) {
  struct Case {
    i16 index;
    const char *requested;
  } cases[] = {{0, "Requested video mode resolution was: 512x384x16."},
               {1, "Requested video mode resolution was: 640x480x8."}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.requested);
    ks_test_boxes_clear();
    EXPECT_EQ(ks_dsp_video_mode_set(c.index), 0);
    EXPECT_EQ(box_texts(),
              (std::vector<std::string>{"New video mode resolution must be at least equal to 640x480x16.", c.requested}));
    EXPECT_EQ(ks_test_boxes()[0].caption, "(null)");
    EXPECT_TRUE(fake_->calls.empty()) << "the display stays as it was";
    EXPECT_EQ(ks_dsp_mode_current, 5);
    EXPECT_EQ(ks_dsp_video_on, 1);
  }
  ks_test_boxes_clear();
  // -1 and 6 lie just outside the six modes. They are refused like the two above, but without a
  // message, as there is no size to name in it.
  EXPECT_EQ(ks_dsp_video_mode_set(-1), 0);
  EXPECT_EQ(ks_dsp_video_mode_set(6), 0);
  EXPECT_TRUE(ks_test_boxes().empty()) << "no mode, nothing to tell";
  EXPECT_EQ(ks_dsp_mode_current, 5);
}

TEST_F(ModeSwitch, AWindowedSwitchFlushesTheBackEndAndAppliesTheMode) {
  EXPECT_EQ(ks_dsp_video_mode_set(3), 1);
  EXPECT_EQ(fake_->count("ks_dsp_3d_flush"), 1);
  EXPECT_EQ(fake_->mode.width, 800u);
  EXPECT_EQ(fake_->mode_fullscreen, 0);
  EXPECT_EQ(ks_dsp_mode_current, 3);
  EXPECT_EQ(ks_dsp_mode_windowed, 3);
  EXPECT_EQ(game().current_mode.width, 800u);
  EXPECT_EQ(game().highres, 1);
  EXPECT_TRUE(ks_test_boxes().empty());
}

TEST_F(ModeSwitch, AFailedSwitchFallsBackToTheDesktopWindowed) {
  ks_dsp_3d.ks_dsp_3d_video_mode_set = refusing_mode_set;
  // Full screen only still tells the user about the failure; adding the design size is what
  // silences it.
  for (u32 flags : {k3d | kFull, k3d | kFull | kDesign}) {
    SCOPED_TRACE(flags);
    bool quiet = (flags & kDesign) != 0;
    game().options.flags = flags;
    accepted_width = 1024;  // everything but 1024 wide fails
    // Set again for each pass, because the fallback of the pass before left it at 0.
    ks_dsp_fullscreen = 1;
    ks_test_boxes_clear();
    // Mode 3 is 800 wide and refused, then the desktop's mode 5 is 1024 wide and accepted in a
    // window. The result is 1 although the requested mode was not set, so a caller that needs to
    // know must look at ks_dsp_mode_current.
    EXPECT_EQ(ks_dsp_video_mode_set(3), 1);
    EXPECT_EQ(ks_dsp_fullscreen, 0);
    EXPECT_EQ(ks_dsp_mode_current, 5);
    EXPECT_EQ(fake_->mode.width, 1024u) << "the desktop's mode applied last";
    EXPECT_EQ(fake_->mode_fullscreen, 0);
    EXPECT_EQ(ks_dsp_video_on, 1);
    if (quiet)
      EXPECT_TRUE(ks_test_boxes().empty());
    else
      EXPECT_EQ(box_texts(),
                (std::vector<std::string>{"An error occured while switching video mode. Using default video mode.",
                                          "Requested video mode resolution was: 800x600x16."}));
    // The fallback worked and the program goes on, so no close may be requested.
    EXPECT_FALSE(close_posted(ks_dsp_hwnd));
  }
}

TEST_F(ModeSwitch, WhenTheDesktopFailsTooTheSwitchFailsAndTheProgramIsAskedToClose) {
  ks_dsp_3d.ks_dsp_3d_video_mode_set = refusing_mode_set;
  accepted_width = 0;  // every mode fails
  for (u32 flags : {k3d, k3d | kFull | kDesign}) {
    SCOPED_TRACE(flags);
    bool quiet = (flags & kFull) != 0;
    game().options.flags = flags;
    ks_test_boxes_clear();
    // Both the requested mode and the desktop's are refused, so nothing is left to show. The
    // second pass starts from the state the first one left, with the video off, and must end the
    // same way.
    EXPECT_EQ(ks_dsp_video_mode_set(3), 0);
    EXPECT_EQ(ks_dsp_video_on, 0);
    EXPECT_TRUE(close_posted(ks_dsp_hwnd)) << "closed in every case";
    if (quiet) {
      EXPECT_TRUE(ks_test_boxes().empty());
    } else {
      // Exactly one box: the message about falling back to the default mode must not appear when
      // the fallback fails as well.
      ASSERT_EQ(ks_test_boxes().size(), 1u);
      EXPECT_EQ(ks_test_boxes()[0].text, "Error switching mode, Quitting!");
      EXPECT_EQ(ks_test_boxes()[0].caption, "Fatal Error");
    }
  }
}

}  // namespace
