// Start-up system checks: the accessibility shortcuts and the DirectX test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ks_sys.h"
#include "support_engine.h"

namespace {

// The refused rows of the decision test compare the message box text with this. The two literals
// join into one string, so the space after "2000" is part of the expected wording.
const char kRefusal[] =
    "Sorry, but this program requires Direct/X 5.0 or newer to be installed on a Windows 9x or Windows 2000 "
    "system. Click Ok to exit.";

// A scripted machine for the probe: which system it reports, which libraries
// and entry points it has, and which DirectDraw step fails. It counts what the
// probe obtains and gives back.
struct Machine {
  // The defaults describe an NT 5 machine, build 2195, on which every step succeeds. A test
  // therefore sets only what differs, and a new switch should also default to the working case or
  // the existing rows change meaning.
  bool version_ok = true;
  DWORD platform_id = VER_PLATFORM_WIN32_NT;
  DWORD major = 5;
  DWORD build = 2195;
  bool has_ddraw = true;
  bool has_ddraw_create = true;
  bool create_ok = true;
  bool ddraw2_ok = true;
  bool has_dinput = true;
  bool has_dinput_create = true;
  bool cooperative_ok = true;
  bool surface_ok = true;
  bool surface3_ok = true;

  // Names in the order they were asked for, failed loads included, because fake_load records the
  // name before it looks for the library.
  std::vector<std::string> loaded;
  // Both counts rise only on success and fall on every give-back, so a leak leaves them above 0
  // and one release too many takes them to -1.
  int libraries_open = 0;
  int objects_alive = 0;
  std::vector<std::string> debug;
};

// Global because the probe's entries are plain functions with no context argument; SetUp assigns a
// fresh Machine so nothing carries over between tests.
Machine g_machine;
// Only the addresses are used, as handles. The two libraries need different ones so that fake_proc
// can tell them apart, while all created objects share one and are told apart only by count.
int g_ddraw_library, g_dinput_library, g_object;
void fake_entry(void) {}
// Stands for both entry points. Only its address counts: fake_create checks that it receives the
// pointer fake_proc handed out.
const FARPROC kEntry = reinterpret_cast<FARPROC>(fake_entry);

BOOL fake_version(OSVERSIONINFOA *info) {
  // As with the real call, the caller must fill in the structure size first; a probe that forgets
  // it gets FALSE, the same as a machine with version_ok off.
  if (!g_machine.version_ok || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) return FALSE;
  info->dwPlatformId = g_machine.platform_id;
  info->dwMajorVersion = g_machine.major;
  info->dwBuildNumber = g_machine.build;
  return TRUE;
}
HMODULE fake_load(LPCSTR name) {
  g_machine.loaded.push_back(name);
  void *library = nullptr;
  // The comparison is case-sensitive, so the probe must ask for the names in capitals exactly as
  // here.
  if (strcmp(name, "DDRAW.DLL") == 0 && g_machine.has_ddraw) library = &g_ddraw_library;
  if (strcmp(name, "DINPUT.DLL") == 0 && g_machine.has_dinput) library = &g_dinput_library;
  if (library) g_machine.libraries_open++;
  return static_cast<HMODULE>(library);
}
// An entry point is found only with the handle of its own library; the right name with the other
// handle gives null, just as a missing entry does.
FARPROC fake_proc(HMODULE module, LPCSTR name) {
  if (module == (HMODULE)&g_ddraw_library && strcmp(name, "DirectDrawCreate") == 0 && g_machine.has_ddraw_create)
    return kEntry;
  if (module == (HMODULE)&g_dinput_library && strcmp(name, "DirectInputCreateA") == 0 &&
      g_machine.has_dinput_create)
    return kEntry;
  return nullptr;
}
BOOL fake_free(HMODULE) {
  g_machine.libraries_open--;
  return TRUE;
}
// Shared by every step that hands out an object. The output is cleared first, so a failed step
// leaves null and adds nothing to the count, and the probe owes no release for it.
HRESULT fake_object(bool ok, void **out) {
  *out = nullptr;
  if (!ok) return E_FAIL;
  *out = &g_object;
  g_machine.objects_alive++;
  return S_OK;
}
HRESULT fake_create(FARPROC create, void **ddraw) {
  EXPECT_EQ(kEntry, create);
  return fake_object(g_machine.create_ok, ddraw);
}
HRESULT fake_ddraw2(void *, void **out) { return fake_object(g_machine.ddraw2_ok, out); }
// Yields only a status and no object, so a failure here leaves the count as it was; the probe must
// still release what it obtained earlier.
HRESULT fake_cooperative(void *) { return g_machine.cooperative_ok ? S_OK : E_FAIL; }
HRESULT fake_surface(void *, void **out) { return fake_object(g_machine.surface_ok, out); }
HRESULT fake_surface3(void *, void **out) { return fake_object(g_machine.surface3_ok, out); }
void fake_release(void *) { g_machine.objects_alive--; }
void fake_debug(LPCSTR text) { g_machine.debug.push_back(text); }

// The order must follow the members of KS_SYS_PROBE. fake_ddraw2, fake_surface and fake_surface3
// have the same signature, so swapping them would still compile and only the failure rows would
// show it.
const KS_SYS_PROBE kFakeProbe = {fake_version, fake_load,        fake_proc,     fake_free,
                                 fake_create,  fake_ddraw2,      fake_cooperative, fake_surface,
                                 fake_surface3, fake_release,    fake_debug};

// The user's own settings, as a machine would have them before the game.
const STICKYKEYS kUserSticky = {sizeof(STICKYKEYS), SKF_STICKYKEYSON | SKF_AVAILABLE | SKF_HOTKEYACTIVE};
// Wait 1000 ms, delay 500, repeat 30, bounce 0. The wait must not be 0, since the decision test
// looks for 0 as the sign that the program changed it.
const FILTERKEYS kUserFilter = {sizeof(FILTERKEYS), FKF_AVAILABLE | FKF_HOTKEYACTIVE, 1000, 500, 30, 0};

// The size must be set before the call. The flags start at 0xDEAD so that a call that fills in
// nothing cannot pass for settings of 0 or for the user's own.
STICKYKEYS sticky_now() {
  STICKYKEYS s = {sizeof(STICKYKEYS), 0xDEAD};
  EXPECT_TRUE(SystemParametersInfoA(SPI_GETSTICKYKEYS, sizeof(s), &s, 0));
  return s;
}
FILTERKEYS filter_now() {
  FILTERKEYS f = {sizeof(FILTERKEYS), 0xDEAD, 1, 1, 1, 1};
  EXPECT_TRUE(SystemParametersInfoA(SPI_GETFILTERKEYS, sizeof(f), &f, 0));
  return f;
}
bool same(const STICKYKEYS &a, const STICKYKEYS &b) { return a.cbSize == b.cbSize && a.dwFlags == b.dwFlags; }
bool same(const FILTERKEYS &a, const FILTERKEYS &b) {
  return a.cbSize == b.cbSize && a.dwFlags == b.dwFlags && a.iWaitMSec == b.iWaitMSec &&
         a.iDelayMSec == b.iDelayMSec && a.iRepeatMSec == b.iRepeatMSec && a.iBounceMSec == b.iBounceMSec;
}

class SysTest : public ::testing::Test {
 protected:
  // Each test starts from known shortcut settings; the assertions stop it if they cannot be set,
  // as the later comparison would then mean nothing. The constants are copied first because
  // SystemParametersInfoA takes a non-const pointer.
  void SetUp() override {
    g_machine = Machine();
    ks_test_boxes_capture();
    ks_test_boxes_clear();
    STICKYKEYS s = kUserSticky;
    FILTERKEYS f = kUserFilter;
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETSTICKYKEYS, sizeof(s), &s, 0));
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETFILTERKEYS, sizeof(f), &f, 0));
  }
  // Runs after a fatal assertion too, so a fake probe never stays in place for the next test.
  void TearDown() override { ks_sys_probe_set(nullptr); }
};

struct Row {
  // Becomes the last part of the test's name, so it must be unique in its table and hold only
  // letters, digits and underscores.
  const char *name;
  DWORD platform_id, major, build;
  // A plain function pointer, so a row's lambda may not capture anything.
  void (*setup)(Machine &);
  u32 version, platform;
  std::vector<std::string> debug;
  std::vector<std::string> loaded;
};

// For rows that change nothing: the tests call setup without a null check.
void none(Machine &) {}
// On Windows 9x the build number carries the system version in its high word and the build in its
// low word. This value is 67109814 as a whole, far above 1354, so the probe has to compare the low
// word alone to give 0x500 here.
const DWORD kWin95 = (4u << 24) | 950;       // low word 950: below the cut
// The low word is 1998, above the cut, so this machine is reported as 0x501 without a library
// being loaded.
const DWORD kWin98 = (4u << 24) | (10u << 16) | 1998;

class SysRowTest : public SysTest, public ::testing::WithParamInterface<Row> {};

TEST_P(SysRowTest, ProbeGivesTheRowAndGivesBackWhatItTook) {
  const Row &row = GetParam();
  g_machine.platform_id = row.platform_id;
  g_machine.major = row.major;
  g_machine.build = row.build;
  // Runs after the row's three numbers are stored, so a setup could still override them.
  row.setup(g_machine);
  ks_sys_probe_set(&kFakeProbe);
  // Neither value is a possible answer, so an output left unwritten fails even in the rows that
  // expect 0.
  u32 version = 0xBAD, platform = 0xBAD;
  ks_sys_dx_version_get(&version, &platform);
  EXPECT_EQ(row.version, version);
  EXPECT_EQ(row.platform, platform);
  EXPECT_EQ(row.debug, g_machine.debug);
  EXPECT_EQ(row.loaded, g_machine.loaded);
  // Checked for every row, so each early exit of the probe must also free its libraries and
  // release its objects.
  EXPECT_EQ(0, g_machine.libraries_open);
  EXPECT_EQ(0, g_machine.objects_alive);
}

// The order matters: the 9x path asks for DirectDraw first. A row with kDDraw alone shows that the
// probe stopped before DirectInput, and kDInput is the NT 4 path, which skips DirectDraw.
const std::vector<std::string> kBoth = {"DDRAW.DLL", "DINPUT.DLL"};
const std::vector<std::string> kDDraw = {"DDRAW.DLL"};
const std::vector<std::string> kDInput = {"DINPUT.DLL"};
const std::vector<std::string> kNothing = {};

// On 9x below build 1354 the version climbs with each step passed: 0x100 without DirectDraw2,
// 0x200 without DirectInput, 0x300 without the third surface interface, 0x500 with all. A failed
// cooperative level or surface drops it to 0 but keeps platform 1, while failures up to DirectDraw
// creation give 0 for both. Builds 1353 and 1354 pin the cut from both sides.
INSTANTIATE_TEST_SUITE_P(
    Rows, SysRowTest,
    testing::Values(
        Row{"nt5", VER_PLATFORM_WIN32_NT, 5, 2195, none, 0x701, 3, {}, kNothing},
        Row{"nt6", VER_PLATFORM_WIN32_NT, 6, 7601, none, 0x701, 3, {}, kNothing},
        Row{"nt3", VER_PLATFORM_WIN32_NT, 3, 1057, none, 0, 0, {}, kNothing},
        Row{"nt4", VER_PLATFORM_WIN32_NT, 4, 1381, none, 0x300, 2, {}, kDInput},
        Row{"nt4_no_entry", VER_PLATFORM_WIN32_NT, 4, 1381, [](Machine &m) { m.has_dinput_create = false; },
            0x200, 2, {"Couldn't GetProcAddress DInputCreate\r\n"}, kDInput},
        Row{"nt4_no_dinput", VER_PLATFORM_WIN32_NT, 4, 1381, [](Machine &m) { m.has_dinput = false; }, 0x200, 2,
            {"Couldn't LoadLibrary DInput\r\n"}, kDInput},
        Row{"no_version", VER_PLATFORM_WIN32_NT, 5, 2195, [](Machine &m) { m.version_ok = false; }, 0, 0, {},
            kNothing},
        Row{"9x_new_build", VER_PLATFORM_WIN32_WINDOWS, 4, kWin98, none, 0x501, 1, {}, kNothing},
        Row{"9x_build_1354", VER_PLATFORM_WIN32_WINDOWS, 4, 1354, none, 0x501, 1, {}, kNothing},
        Row{"9x_build_1353_full", VER_PLATFORM_WIN32_WINDOWS, 4, 1353, none, 0x500, 1, {}, kBoth},
        Row{"9x_full", VER_PLATFORM_WIN32_WINDOWS, 4, kWin95, none, 0x500, 1, {}, kBoth},
        Row{"9x_no_ddraw", VER_PLATFORM_WIN32_WINDOWS, 4, kWin95, [](Machine &m) { m.has_ddraw = false; }, 0, 0,
            {}, kDDraw},
        Row{"9x_no_ddraw_create", VER_PLATFORM_WIN32_WINDOWS, 4, kWin95,
            [](Machine &m) { m.has_ddraw_create = false; }, 0, 0, {"Couldn't LoadLibrary DDraw\r\n"}, kDDraw},
        Row{"9x_create_fails", VER_PLATFORM_WIN32_WINDOWS, 4, kWin95, [](Machine &m) { m.create_ok = false; }, 0,
            0, {"Couldn't create DDraw\r\n"}, kDDraw},
        Row{"9x_no_ddraw2", VER_PLATFORM_WIN32_WINDOWS, 4, kWin95, [](Machine &m) { m.ddraw2_ok = false; }, 0x100,
            1, {"Couldn't QI DDraw2\r\n"}, kDDraw},
        Row{"9x_no_dinput", VER_PLATFORM_WIN32_WINDOWS, 4, kWin95, [](Machine &m) { m.has_dinput = false; },
            0x200, 1, {"Couldn't LoadLibrary DInput\r\n"}, kBoth},
        Row{"9x_no_dinput_entry", VER_PLATFORM_WIN32_WINDOWS, 4, kWin95,
            [](Machine &m) { m.has_dinput_create = false; }, 0x200, 1, {"Couldn't GetProcAddress DInputCreate\r\n"},
            kBoth},
        Row{"9x_no_cooperative", VER_PLATFORM_WIN32_WINDOWS, 4, kWin95,
            [](Machine &m) { m.cooperative_ok = false; }, 0, 1, {"Couldn't Set coop level\r\n"}, kBoth},
        Row{"9x_no_surface", VER_PLATFORM_WIN32_WINDOWS, 4, kWin95, [](Machine &m) { m.surface_ok = false; }, 0,
            1, {"Couldn't CreateSurface\r\n"}, kBoth},
        Row{"9x_no_surface3", VER_PLATFORM_WIN32_WINDOWS, 4, kWin95, [](Machine &m) { m.surface3_ok = false; },
            0x300, 1, {}, kBoth}),
    [](const testing::TestParamInfo<Row> &info) { return std::string(info.param.name); });

// The platform reports Windows 2000: DirectX 7 on NT 5, with no library loaded.
HMODULE (*g_platform_load)(LPCSTR) = nullptr;
// Records the name, then passes the call on; g_platform_load must be set before a probe holding
// this function is used.
HMODULE counting_load(LPCSTR name) {
  g_machine.loaded.push_back(name);
  return g_platform_load(name);
}

TEST_F(SysTest, PlatformGivesWindows2000WithoutLoadingAnyLibrary) {
  // A copy, so that replacing the loader below leaves the default probe unchanged.
  KS_SYS_PROBE probe = *ks_sys_probe_default();
  EXPECT_EQ(&GetVersionExA, probe.version_get);
  EXPECT_EQ(&LoadLibraryA, probe.library_load);
  EXPECT_EQ(&OutputDebugStringA, probe.debug_output);
  // Must come before the replacement: saved afterwards, the pointer would be counting_load itself
  // and a load would recurse without end.
  g_platform_load = probe.library_load;
  probe.library_load = counting_load;
  ks_sys_probe_set(&probe);
  u32 version = 0, platform = 0;
  ks_sys_dx_version_get(&version, &platform);
  EXPECT_EQ(0x701u, version);
  EXPECT_EQ(3u, platform);
  EXPECT_TRUE(g_machine.loaded.empty());

  ks_sys_probe_set(nullptr);  // back to the platform itself
  KS_SYS_CONFIG config = {0, 0, 0};
  EXPECT_EQ(1, ks_sys_init(&config));
  EXPECT_EQ(0x701u, config.dx_version);
  EXPECT_EQ(3u, config.platform);
  EXPECT_TRUE(ks_test_boxes().empty());
  ks_sys_deinit();
}

struct Decision {
  const char *name;
  DWORD platform_id, major, build;
  void (*setup)(Machine &);
  // 1 when the program may start, 0 when it is refused.
  int result;
};

class SysDecisionTest : public SysTest, public ::testing::WithParamInterface<Decision> {};

TEST_P(SysDecisionTest, InitAcceptsOrRefusesAndGivesTheShortcutsBack) {
  const Decision &d = GetParam();
  g_machine.platform_id = d.platform_id;
  g_machine.major = d.major;
  g_machine.build = d.build;
  d.setup(g_machine);
  ks_sys_probe_set(&kFakeProbe);
  KS_SYS_CONFIG config = {1, 0xBAD, 0xBAD};
  const int result = ks_sys_init(&config);
  EXPECT_EQ(d.result, result);
  if (result == 1) {
    EXPECT_TRUE(ks_test_boxes().empty());
    // While the program runs both shortcuts are off.
    EXPECT_EQ(0u, sticky_now().dwFlags);
    FILTERKEYS f = filter_now();
    EXPECT_EQ(0u, f.dwFlags);
    EXPECT_EQ(0u, f.iWaitMSec);
    // Called only after acceptance; after a refusal the settings must already be back without it.
    ks_sys_deinit();
  } else {
    // Fatal on purpose, since the lines below index the first box.
    ASSERT_EQ(1u, ks_test_boxes().size());
    EXPECT_EQ(kRefusal, ks_test_boxes()[0].text);
    EXPECT_EQ("(null)", ks_test_boxes()[0].caption);
    // Type bits within 0x51000 are allowed but not required; any other bit fails, so 0x1000 passes
    // and 0x1 does not.
    EXPECT_EQ(0u, ks_test_boxes()[0].type & ~0x51000u);
  }
  // Either way the user has the settings of before.
  EXPECT_TRUE(same(kUserSticky, sticky_now()));
  EXPECT_TRUE(same(kUserFilter, filter_now()));
}

// The accepted versions here are 0x500, 0x501 and 0x701 and the highest refused one is 0x300, so
// the limit lies above 0x300 and no higher than 0x500. NT 4 is refused for its version, as is 9x
// with 0x300.
INSTANTIATE_TEST_SUITE_P(
    Decisions, SysDecisionTest,
    testing::Values(Decision{"nt5", VER_PLATFORM_WIN32_NT, 5, 2195, none, 1},
                    Decision{"nt4", VER_PLATFORM_WIN32_NT, 4, 1381, none, 0},
                    Decision{"nt3", VER_PLATFORM_WIN32_NT, 3, 1057, none, 0},
                    Decision{"no_version", VER_PLATFORM_WIN32_NT, 5, 2195,
                             [](Machine &m) { m.version_ok = false; }, 0},
                    Decision{"9x_dx5", VER_PLATFORM_WIN32_WINDOWS, 4, kWin95, none, 1},
                    Decision{"9x_dx501", VER_PLATFORM_WIN32_WINDOWS, 4, kWin98, none, 1},
                    Decision{"9x_dx3", VER_PLATFORM_WIN32_WINDOWS, 4, kWin95,
                             [](Machine &m) { m.surface3_ok = false; }, 0},
                    Decision{"9x_no_ddraw", VER_PLATFORM_WIN32_WINDOWS, 4, kWin95,
                             [](Machine &m) { m.has_ddraw = false; }, 0}),
    [](const testing::TestParamInfo<Decision> &info) { return std::string(info.param.name); });

TEST_F(SysTest, RefusalWritesTheFoundVersionIntoTheConfiguration) {
  // The platform stays at the NT default, so this is the machine of row nt4: DirectInput is
  // present, giving 0x300 and platform 2. Both must reach the caller although the result is 0.
  g_machine.major = 4;
  g_machine.build = 1381;
  ks_sys_probe_set(&kFakeProbe);
  KS_SYS_CONFIG config = {0, 0, 0};
  EXPECT_EQ(0, ks_sys_init(&config));
  EXPECT_EQ(0x300u, config.dx_version);
  EXPECT_EQ(2u, config.platform);
}

TEST_F(SysTest, NothingReturnsZero) { EXPECT_EQ(0, ks_sys_nothing()); }

}  // namespace
