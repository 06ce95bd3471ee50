// Display modes: the list with its 16-bit variants, a test's own list, and
// mode changes that are remembered and move the screen size.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "support_process.h"
#include "win_display.h"
#include "support_xserver.h"
#include "win_window.h"

namespace {

// Runs the display-mode layer through its own plat_ calls and through EnumDisplaySettingsA,
// ChangeDisplaySettingsA and GetSystemMetrics, and checks that both views agree. The mode list,
// the desktop index and the current index are shared by the whole process, so the fixture resets
// them before and after a test. Several tests replace the list by plat_display_modes_set and then
// watch how a change moves the current index and the screen size. The 15-bit test runs itself
// again in a child process and compares the lines it reports; the last test turns SDL's video on
// in this process.
class DisplayModes : public ::testing::Test {
 protected:
  void SetUp() override {
    // Video goes off before the reset, because the reset takes its list from SDL when video is on
    // and from the headless list otherwise.
    plat_window_video_enable(0);
    plat_display_modes_reset();
  }
  void TearDown() override { plat_display_modes_reset(); }
};

// Walks the list as a Windows program does, asking for index 0, 1, 2 and so on until the call
// fails, so an empty list gives an empty vector. The masks are left 0 because DEVMODEA has no
// fields for them; compare masks through plat_display_mode_get.
std::vector<PLAT_DISPLAY_MODE> listed() {
  std::vector<PLAT_DISPLAY_MODE> out;
  DEVMODEA dm = {};
  for (DWORD i = 0; EnumDisplaySettingsA(nullptr, i, &dm); ++i)
    out.push_back(PLAT_DISPLAY_MODE{(int)dm.dmPelsWidth, (int)dm.dmPelsHeight, (int)dm.dmBitsPerPel,
                                    (int)dm.dmDisplayFrequency, 0, 0, 0});
  return out;
}

// Every 24- or 32-bit size is also there at 16 bits with the same refresh
// rate, with 5-6-5 masks, and no mode is listed twice.
void expect_variants_and_no_duplicates() {
  int n = plat_display_mode_count();
  // A failed ASSERT leaves only this helper, not the test that called it. It also needs the helper
  // to return void.
  ASSERT_GT(n, 0);
  // The key leaves out the masks, so two modes that differ only in their masks count as
  // duplicates.
  std::set<std::tuple<int, int, int, int>> seen;
  for (int i = 0; i < n; ++i) {
    const PLAT_DISPLAY_MODE *m = plat_display_mode_get(i);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(seen.insert({m->width, m->height, m->bpp, m->refresh}).second) << "mode " << i << " twice";
  }
  // A second pass, because a variant can stand after its mode and the set must be complete before
  // it is searched.
  for (int i = 0; i < n; ++i) {
    const PLAT_DISPLAY_MODE *m = plat_display_mode_get(i);
    if (m->bpp == 16) {
      EXPECT_EQ(m->red_mask, 0xF800u);
      EXPECT_EQ(m->green_mask, 0x07E0u);
      EXPECT_EQ(m->blue_mask, 0x001Fu);
    }
    // For example, 1024 x 768 at 32 bits and 60 Hz needs an entry {1024, 768, 16, 60}.
    if (m->bpp == 24 || m->bpp == 32) {
      EXPECT_TRUE(seen.count({m->width, m->height, 16, m->refresh})) << m->width << "x" << m->height;
    }
  }
}

TEST_F(DisplayModes, HeadlessListOffersSixteenBitVariantsAroundTheDesktop) {
  expect_variants_and_no_duplicates();
  std::vector<PLAT_DISPLAY_MODE> modes = listed();
  EXPECT_EQ((int)modes.size(), plat_display_mode_count());
  // The count is the first index past the end; it and a negative index give null, not the nearest
  // mode.
  EXPECT_EQ(plat_display_mode_get(plat_display_mode_count()), nullptr);
  EXPECT_EQ(plat_display_mode_get(-1), nullptr);
  // The 16-bit variant follows its mode.
  ASSERT_GE(modes.size(), 2u);
  EXPECT_EQ(modes[1].width, modes[0].width);
  EXPECT_EQ(modes[1].bpp, 16);

  DEVMODEA cur = {};
  ASSERT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &cur));
  EXPECT_EQ(cur.dmPelsWidth, 1024u);
  EXPECT_EQ(cur.dmPelsHeight, 768u);
  EXPECT_EQ(cur.dmBitsPerPel, 32u);
  EXPECT_EQ(cur.dmSize, sizeof(DEVMODEA));
  // Masking leaves room for further field bits, but these four must be set, since callers read
  // only the fields that are named.
  EXPECT_EQ(cur.dmFields & (DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY),
            DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY);
  EXPECT_EQ(plat_display_mode_current(), plat_display_mode_desktop());

  DEVMODEA dm = {};
  // Index 0 is valid for the default display, so these two fail because of the device name and the
  // missing DEVMODEA.
  EXPECT_FALSE(EnumDisplaySettingsA("\\\\.\\DISPLAY2", 0, &dm));
  EXPECT_FALSE(EnumDisplaySettingsA(nullptr, 0, nullptr));
}

TEST_F(DisplayModes, TestListIsTakenAsGiven) {
  const PLAT_DISPLAY_MODE list[] = {
      {800, 600, 16, 60, 0, 0, 0},             // masks left 0: 5-6-5
      {800, 600, 16, 75, 0x7C00, 0x03E0, 0x1F},  // a 5-5-5 mode keeps its masks
      {640, 480, 32, 60, 0, 0, 0},
  };
  // The last argument is the desktop's index: 2 makes the 640 x 480 entry both the desktop and the
  // current mode.
  plat_display_modes_set(list, 3, 2);
  std::vector<PLAT_DISPLAY_MODE> modes = listed();
  ASSERT_EQ(modes.size(), 3u);  // no variants added to a test's list
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(modes[i].width, list[i].width);
    EXPECT_EQ(modes[i].bpp, list[i].bpp);
    EXPECT_EQ(modes[i].refresh, list[i].refresh);
  }
  // Masks are filled in only where they were 0: entry 0 gets 5-6-5, while entry 1 has the same
  // depth and keeps 7C00.
  EXPECT_EQ(plat_display_mode_get(0)->red_mask, 0xF800u);
  EXPECT_EQ(plat_display_mode_get(0)->blue_mask, 0x001Fu);
  EXPECT_EQ(plat_display_mode_get(1)->red_mask, 0x7C00u);
  EXPECT_EQ(plat_display_mode_get(1)->green_mask, 0x03E0u);
  DEVMODEA cur = {};
  ASSERT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &cur));
  EXPECT_EQ(cur.dmPelsWidth, 640u);
  // The desktop is the screen the windows are placed on.
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 640);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 480);

  // The reset drops the test's list and desktop together, so the screen size goes back with them.
  plat_display_modes_reset();
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
  EXPECT_GT(plat_display_mode_count(), 3);
}

TEST_F(DisplayModes, EmptyListAndMissingDesktopFail) {
  const PLAT_DISPLAY_MODE one = {800, 600, 32, 60, 0, 0, 0};
  DEVMODEA dm = {};
  // mode0 tells whether index 0 can be read. A null list counts as empty even with a count of 3.
  // With a desktop of -1 or 5 the list can still be read, but there is no current mode and nothing
  // to return to.
  struct Case {
    const PLAT_DISPLAY_MODE *list;
    int count;
    int desktop;
    bool mode0;
  } cases[] = {
      {nullptr, 3, 0, false},
      {&one, 0, 0, false},
      {&one, 1, -1, true},
      {&one, 1, 5, true},  // a desktop past the list is none
  };
  for (const Case &c : cases) {
    plat_display_modes_set(c.list, c.count, c.desktop);
    EXPECT_EQ(EnumDisplaySettingsA(nullptr, 0, &dm) != 0, c.mode0);
    EXPECT_FALSE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &dm));
    EXPECT_EQ(plat_display_mode_current(), -1);
    EXPECT_EQ(ChangeDisplaySettingsA(nullptr, 0), DISP_CHANGE_FAILED);
  }
}

// A request is matched on the fields named in dmFields. "refresh not named" passes 60 Hz and still
// gets the 72 Hz mode; "depth only" takes its size from the current 1024 x 768 mode and so lands
// on index 2. A named refresh of 0 matches any rate, but another rate must be listed exactly.
TEST_F(DisplayModes, ChangeDisplaySettingsMatchesNamedFields) {
  const PLAT_DISPLAY_MODE list[] = {
      {1024, 768, 32, 60, 0, 0, 0}, {1024, 768, 32, 85, 0, 0, 0}, {1024, 768, 16, 60, 0, 0, 0},
      {800, 600, 32, 60, 0, 0, 0},  {800, 600, 16, 60, 0, 0, 0},  {640, 480, 16, 72, 0, 0, 0},
  };
  const DWORD all = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY;
  struct Case {
    const char *what;
    DWORD fields;
    DWORD w, h, bpp, hz;
    DWORD flags;
    LONG result;
    int current;  // index set afterwards
  } cases[] = {
      {"exact", all, 800, 600, 16, 60, CDS_FULLSCREEN, DISP_CHANGE_SUCCESSFUL, 4},
      {"second refresh rate", all, 1024, 768, 32, 85, 0, DISP_CHANGE_SUCCESSFUL, 1},
      {"refresh 0 is any", all, 640, 480, 16, 0, 0, DISP_CHANGE_SUCCESSFUL, 5},
      {"refresh not named", DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT, 640, 480, 16, 60, 0,
       DISP_CHANGE_SUCCESSFUL, 5},
      {"depth only keeps the size", DM_BITSPERPEL, 0, 0, 16, 0, 0, DISP_CHANGE_SUCCESSFUL, 2},
      {"size not listed", all, 1280, 1024, 32, 0, 0, DISP_CHANGE_BADMODE, 0},
      {"refresh not listed", all, 800, 600, 32, 75, 0, DISP_CHANGE_BADMODE, 0},
      {"depth not listed", all, 640, 480, 32, 0, 0, DISP_CHANGE_BADMODE, 0},
      {"test only", all, 800, 600, 32, 60, CDS_TEST, DISP_CHANGE_SUCCESSFUL, 0},
      {"unknown flag", all, 800, 600, 32, 60, 0x100, DISP_CHANGE_BADFLAGS, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Setting the list again puts the current mode back to index 0, so rows don't depend on each
    // other, and a refused or test-only change must leave 0.
    plat_display_modes_set(list, 6, 0);
    DEVMODEA dm = {};
    dm.dmSize = sizeof dm;
    dm.dmFields = c.fields;
    dm.dmPelsWidth = c.w;
    dm.dmPelsHeight = c.h;
    dm.dmBitsPerPel = c.bpp;
    dm.dmDisplayFrequency = c.hz;
    EXPECT_EQ(ChangeDisplaySettingsA(&dm, c.flags), c.result);
    EXPECT_EQ(plat_display_mode_current(), c.current);
    // The index, the screen size and the current settings have to tell the same story, after a
    // refusal as well as after a change.
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), list[c.current].width);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), list[c.current].height);
    DEVMODEA cur = {};
    ASSERT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &cur));
    EXPECT_EQ((int)cur.dmPelsWidth, list[c.current].width);
    EXPECT_EQ((int)cur.dmBitsPerPel, list[c.current].bpp);
    EXPECT_EQ((int)cur.dmDisplayFrequency, list[c.current].refresh);
  }
}

TEST_F(DisplayModes, ReturnToDesktopAndSelect) {
  const PLAT_DISPLAY_MODE list[] = {{1024, 768, 32, 60, 0, 0, 0}, {800, 600, 16, 60, 0, 0, 0}};
  plat_display_modes_set(list, 2, 0);
  EXPECT_TRUE(plat_display_mode_select(1));
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 800);
  // 2 is one past the end. A refused selection leaves the earlier one in force, as the index of 1
  // below shows.
  EXPECT_FALSE(plat_display_mode_select(2));
  EXPECT_FALSE(plat_display_mode_select(-1));
  EXPECT_EQ(plat_display_mode_current(), 1);
  // The registry's mode is the desktop's, whatever is set now.
  DEVMODEA reg = {};
  ASSERT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_REGISTRY_SETTINGS, &reg));
  EXPECT_EQ(reg.dmPelsWidth, 1024u);

  EXPECT_EQ(ChangeDisplaySettingsA(nullptr, 0), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(plat_display_mode_current(), 0);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);

  // Moves off the desktop again so that the next return can be seen. A DEVMODEA that names no
  // fields acts like a null one.
  plat_display_mode_select(1);
  DEVMODEA none = {};
  none.dmSize = sizeof none;
  EXPECT_EQ(ChangeDisplaySettingsA(&none, 0), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(plat_display_mode_current(), 0);
}

// An X server of the given depth at 640 x 480, started for one test.
struct OwnXServer : KsTestXServer {
  // The depth is text and is appended to the size: "15" gives "640x480x15".
  bool start(const char *depth) { return KsTestXServer::start(std::string("640x480x") + depth); }
};

// Sets an environment variable for the process started while it lives.
struct EnvFor {
  // Only the pointer is kept, so the name must outlive this object; the callers pass literals.
  const char *name;
  std::string old;
  // Tells a variable that was unset from one set to an empty string, so the destructor can restore
  // either state.
  bool had;
  EnvFor(const char *n, const char *value) : name(n), had(std::getenv(n) != nullptr) {
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (had) old = std::getenv(n);
    setenv(n, value, 1);
  }
  ~EnvFor() {
    if (had)
      setenv(name, old.c_str(), 1);
    else
      unsetenv(name);
  }
};

// A display of 5-5-5 pixels, which SDL counts as 15 bits: its modes are
// listed as 16-bit modes with their own masks, as the engine's 16-bit paths
// expect, and no 15-bit mode appears. The list is read in a process of its
// own on a server of its own, so SDL's video of this program stays unstarted.
TEST_F(DisplayModes, FifteenBitDisplayListsSixteenBitModes) {
  // The child's half. The parent starts this same test with the variable set, and the child
  // reports its modes instead of checking them.
  if (std::getenv("KS_TEST_MODES_ROLE")) {
    plat_window_video_enable(1);
    if (!plat_window_video_on()) {
      plat_test_report("no video");
      return;
    }
    // SetUp filled the list with video off, so it has to be built again now that video is on.
    plat_display_modes_reset();
    for (int i = 0; i < plat_display_mode_count(); ++i) {
      const PLAT_DISPLAY_MODE *m = plat_display_mode_get(i);
      char line[96];
      // The masks are hexadecimal without leading zeros, so 0x03E0 is sent as 3E0. The parent
      // compares the text, so both sides must keep this format.
      snprintf(line, sizeof line, "mode %d %d %d %X %X %X%s", m->width, m->height, m->bpp, (unsigned)m->red_mask,
               (unsigned)m->green_mask, (unsigned)m->blue_mask, i == plat_display_mode_desktop() ? " desktop" : "");
      plat_test_report(line);
    }
    plat_test_report("end");
    return;
  }
  OwnXServer server;
  if (!server.start("15")) GTEST_SKIP() << "no X server of 15-bit depth can start here";
  PlatTestProcess child;
  {
    // The child takes its environment when it starts. Both variables are restored at the end of
    // the block, before a later test reads DISPLAY.
    EnvFor display("DISPLAY", server.display.c_str());
    EnvFor driver("SDL_VIDEODRIVER", "x11");
    ASSERT_TRUE(child.start("DisplayModes.FifteenBitDisplayListsSixteenBitModes", "KS_TEST_MODES_ROLE", "list"));
  }
  std::vector<std::string> modes;
  // An empty line ends the loop as well as "end", so a child that stops early does not hang the
  // parent.
  for (std::string line = child.next(); !line.empty() && line != "end"; line = child.next()) {
    if (line == "no video") GTEST_SKIP() << "SDL video does not start on the server";
    modes.push_back(line);
  }
  child.wait();
  ASSERT_FALSE(modes.empty());
  bool desktop = false;
  for (const std::string &m : modes) {
    SCOPED_TRACE(m);
    // The spaces make this match 15 as a whole number, not as digits inside another one.
    EXPECT_EQ(m.find(" 15 "), std::string::npos) << "no 15-bit mode";
    if (m.find(" desktop") != std::string::npos) {
      desktop = true;
      // The masks cover bits 10-14, 5-9 and 0-4, which is 15 bits of colour in a mode listed as
      // 16.
      EXPECT_EQ(m, "mode 640 480 16 7C00 3E0 1F desktop");
    }
  }
  EXPECT_TRUE(desktop);
}

// With a display, the list is SDL's; kept last because it starts SDL's video
// for the rest of this program.
TEST_F(DisplayModes, DisplayListFromSdl) {
  const char *display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no display";
  // Video must be on before the reset, or the headless list from SetUp would be checked against
  // SDL's desktop.
  plat_window_video_enable(1);
  if (!plat_window_video_on()) GTEST_SKIP() << "SDL video does not start";
  plat_display_modes_reset();
  expect_variants_and_no_duplicates();
  SDL_DisplayMode desk;
  ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &desk), 0);
  DEVMODEA cur = {};
  ASSERT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &cur));
  EXPECT_EQ((int)cur.dmPelsWidth, desk.w);
  EXPECT_EQ((int)cur.dmPelsHeight, desk.h);
  EXPECT_GE(cur.dmBitsPerPel, 24u);
  EXPECT_EQ(plat_display_mode_current(), plat_display_mode_desktop());
}

}  // namespace
