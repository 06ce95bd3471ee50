// The [Sound] settings, the Sound menu's checks and greying, and the window
// hook: menu commands, F2 and F3, activation, minimising and restoring, no
// device, and a menu reloaded by a language change.
#include "ks_dsp.h"
#include "sound_fixture.h"

namespace {

// The game's menu bar as the display holds it: Game, Display, Sound (with the
// quality submenu at position 3), Help.
HMENU make_menu_bar() {
  // Sound has to stay at index 2, counting from 0 after Game and Display, because sound_greyed()
  // and the reload test address it by position. The submenus belong to the bar once appended, so
  // one DestroyMenu on the bar frees them too.
  HMENU bar = CreateMenu();
  AppendMenuA(bar, MF_POPUP, (UINT_PTR)CreatePopupMenu(), "&Game");
  AppendMenuA(bar, MF_POPUP, (UINT_PTR)CreatePopupMenu(), "&Display");
  HMENU sound = CreatePopupMenu();
  AppendMenuA(sound, MF_STRING, KS_SND_CMD_MUSIC, "Digital &Music\tF2");
  AppendMenuA(sound, MF_STRING, KS_SND_CMD_EFFECTS, "Sound &Effects\tF3");
  AppendMenuA(sound, MF_SEPARATOR, 0, nullptr);
  HMENU quality = CreatePopupMenu();
  AppendMenuA(quality, MF_STRING, KS_SND_CMD_QUALITY_LOW, "&Low (faster)");
  AppendMenuA(quality, MF_STRING, KS_SND_CMD_QUALITY_MEDIUM, "&Medium");
  AppendMenuA(quality, MF_STRING, KS_SND_CMD_QUALITY_HIGH, "&High (slower)");
  AppendMenuA(sound, MF_POPUP, (UINT_PTR)quality, "Music &Quality");
  AppendMenuA(bar, MF_POPUP, (UINT_PTR)sound, "&Sound");
  AppendMenuA(bar, MF_POPUP, (UINT_PTR)CreatePopupMenu(), "&Help");
  return bar;
}

// By command, the search goes down into submenus, so the bar's handle also finds the quality
// items. An id that is nowhere in the menu gives all bits set and would read as checked.
bool checked(UINT id) { return (GetMenuState(ks_dsp_menu, id, MF_BYCOMMAND) & MF_CHECKED) != 0; }
// For an item that opens a submenu the state also carries the item count in its high byte, so the
// grey bit is masked out instead of comparing the whole value.
bool sound_greyed() { return (GetMenuState(ks_dsp_menu, 2, MF_BYPOSITION) & MF_GRAYED) != 0; }

// The menu bar is built before each test body runs ks_snd_init, since the checks and the greying
// are expected to be right as soon as that returns.
class Settings : public SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    ks_dsp_hwnd = nullptr;
    ks_dsp_menu = make_menu_bar();
  }
  void TearDown() override {
    // The sound module goes down while the menu handle is still valid. Some tests have already
    // called ks_snd_deinit themselves, so it must bear a second call.
    ks_snd_deinit();
    DestroyMenu(ks_dsp_menu);
    ks_dsp_menu = nullptr;
    SoundTest::TearDown();
  }
  std::vector<bool> checks() {
    std::vector<bool> out;
    // Relies on the five command ids being consecutive: the result reads music, effects, low,
    // medium, high. {true, true, false, true, false} is both switches on at medium quality.
    for (UINT id = KS_SND_CMD_MUSIC; id <= KS_SND_CMD_QUALITY_HIGH; id++) out.push_back(checked(id));
    return out;
  }
  DWORD stream_status() {
    DWORD status = 0;
    snd_stream_buffer->GetStatus(&status);
    return status;
  }
};

TEST_F(Settings, WithoutASectionTheGamesValuesHold) {
  write_ini("[Other]\r\nKey=1\r\n");
  ASSERT_EQ(ks_snd_init(&game.cfg), 1u);
  EXPECT_EQ(game.music_on, 1u);
  EXPECT_EQ(game.effects_on, 1u);
  EXPECT_EQ(game.music_volume, 75);
  EXPECT_EQ(game.effects_volume, 75);
  EXPECT_EQ(game.interpolation, 4u);
  EXPECT_EQ(checks(), (std::vector<bool>{true, true, false, true, false}));
  EXPECT_FALSE(sound_greyed());
  // Exit writes them back, in order.
  ks_snd_music_volume_set(40);
  // Both values differ from the ones init left (75 and 4), so the text found in the file must come
  // from the write at exit. The effects volume is not touched and stays 75.
  ks_snd_interpolation_set(8);
  ks_snd_deinit();
  std::string ini = ks_test_read_file(ini_native_);
  EXPECT_NE(ini.find("[Sound]\nDigitalMusic=1\nSoundEffects=1\nMusicVolume=40\nSoundVolume=75\n"
                     "Interpolation=8\n"),
            std::string::npos)
      << ini;
}

TEST_F(Settings, SectionValuesAndTheirEdges) {
  // An unknown interpolation such as 5 falls to 0, which checks Low. A switched-off side reports
  // volume -2 whatever the file says, so SoundVolume=30 with SoundEffects=0 gives -2. Levels are
  // held to 0..100: 300 becomes 100 and -4 becomes 0.
  struct {
    const char *ini;
    u32 music_on, effects_on;
    i32 music_volume, effects_volume;
    u32 interpolation;
    std::vector<bool> checks;
  } cases[] = {
      {"[Sound]\r\nInterpolation=5\r\n", 1, 1, 75, 75, 0, {true, true, true, false, false}},
      {"[Sound]\r\nSoundEffects=0\r\nSoundVolume=30\r\n", 1, 0, 75, -2, 4, {true, false, false, true, false}},
      {"[Sound]\r\nDigitalMusic=0\r\nMusicVolume=20\r\nInterpolation=8\r\n", 0, 1, -2, 75, 8,
       {false, true, false, false, true}},
      {"[Sound]\r\nMusicVolume=300\r\nSoundVolume=-4\r\n", 1, 1, 100, 0, 4, {true, true, false, true, false}},
  };
  for (auto &c : cases) {
    // Fresh for each case, so nothing carries over. The module keeps writing to the game's values
    // through cfg, so ks_snd_deinit has to run before this object goes out of scope.
    SoundGame g;
    write_ini(c.ini);
    ASSERT_EQ(ks_snd_init(&g.cfg), 1u);
    EXPECT_EQ(g.music_on, c.music_on) << c.ini;
    EXPECT_EQ(g.effects_on, c.effects_on) << c.ini;
    EXPECT_EQ(g.music_volume, c.music_volume) << c.ini;
    EXPECT_EQ(g.effects_volume, c.effects_volume) << c.ini;
    EXPECT_EQ(g.interpolation, c.interpolation) << c.ini;
    EXPECT_EQ(checks(), c.checks) << c.ini;
    // Effects switched off stay so across a switch to another window and back.
    ks_snd_hook(nullptr, WM_ACTIVATE, 0, 0);
    ks_snd_hook(nullptr, WM_ACTIVATE, 1, 0);
    EXPECT_EQ(g.effects_volume, c.effects_volume) << c.ini;
    ks_snd_deinit();
  }
}

TEST_F(Settings, VolumesOutOfRangeAreHeldWhileSwitchedOff) {
  write_ini("[Sound]\r\nDigitalMusic=0\r\nSoundEffects=0\r\nMusicVolume=300\r\nSoundVolume=-4\r\n");
  ASSERT_EQ(ks_snd_init(&game.cfg), 1u);
  copy_testdata("s3m/data_m_inside_out.s3m", "a.s3m");
  i32 slot = ks_snd_music_load("a.s3m");
  ASSERT_EQ(ks_snd_music_start(slot), 0u) << "music is off";
  // The game's own volumes would show -2 here, so the held levels are read from the module's
  // variables.
  EXPECT_EQ(snd_music_volume, 100);
  EXPECT_EQ(snd_sound_volume, 0);
  // Switched on, the remembered slot starts at the held level.
  ASSERT_EQ(ks_snd_music_toggle(), 1u);
  EXPECT_EQ(game.music_volume, 100);
  ks_snd_music_stop(slot);
  ks_snd_music_unload(slot);
  ks_snd_deinit();
  std::string ini = ks_test_read_file(ini_native_);
  // The held levels are saved, neither the file's 300 and -4 nor the -2 that marks a side as off.
  EXPECT_NE(ini.find("MusicVolume=100\nSoundVolume=0\n"), std::string::npos) << ini;
}

TEST_F(Settings, MenuCommandsAndKeys) {
  ASSERT_EQ(ks_snd_init(&game.cfg), 1u);
  // The steps build on each other: each row's checks are the state after all rows so far. The
  // first command turns music off and F2 turns it on again; F3 and the effects command do the same
  // for effects.
  struct {
    UINT message;
    u32 wparam;
    std::vector<bool> checks;
  } steps[] = {
      {WM_COMMAND, KS_SND_CMD_MUSIC, {false, true, false, true, false}},
      {WM_KEYDOWN, VK_F2, {true, true, false, true, false}},
      {WM_KEYDOWN, VK_F3, {true, false, false, true, false}},
      {WM_COMMAND, KS_SND_CMD_EFFECTS, {true, true, false, true, false}},
      {WM_COMMAND, KS_SND_CMD_QUALITY_HIGH, {true, true, false, false, true}},
      {WM_COMMAND, KS_SND_CMD_QUALITY_LOW, {true, true, true, false, false}},
      {WM_COMMAND, KS_SND_CMD_QUALITY_MEDIUM, {true, true, false, true, false}},
      {WM_COMMAND, 50001, {true, true, false, true, false}},  // not ours
      {WM_KEYDOWN, VK_F1, {true, true, false, true, false}},
  };
  for (auto &s : steps) {
    // The hook returns 1 for messages it acts on and for those it ignores, such as command 50001
    // or F1.
    EXPECT_EQ(ks_snd_hook(nullptr, s.message, s.wparam, 0), 1u);
    EXPECT_EQ(checks(), s.checks) << s.message << " " << s.wparam;
  }
  EXPECT_EQ(game.interpolation, 4u);
  EXPECT_EQ(game.music_on, 1u);
}

TEST_F(Settings, MinimiseStopsTheStreamAndRestorePlaysItOn) {
  ASSERT_EQ(ks_snd_init(&game.cfg), 1u);
  ks_snd_hook(nullptr, WM_ACTIVATE, 1, 0);
  EXPECT_EQ(stream_status() & DSBSTATUS_PLAYING, DSBSTATUS_PLAYING);
  // A position other than 0, so that a restart from the buffer's beginning would show in the last
  // check.
  plat_dsound_fake_cursor(snd_stream_buffer, 4000);
  // Minimising: SC_MINIMIZE, then WM_ACTIVATE with the minimised state in the
  // high word, which must not start the stream again.
  struct {
    // For WM_ACTIVATE the low word is the activation and the high word the minimised state:
    // 0x00010001 is active but minimised, so nothing plays. For WM_SYSCOMMAND the low four bits
    // are the system's own, so 0xF012 is the move command 0xF010.
    UINT message;
    u32 wparam;
    u32 playing, active;
  } steps[] = {
      {WM_SYSCOMMAND, SC_MINIMIZE, 0, 0},
      {WM_ACTIVATE, 0x00010001u, 0, 0},
      {WM_ACTIVATE, 0x00010000u, 0, 0},
      {WM_SYSCOMMAND, SC_RESTORE, DSBSTATUS_PLAYING, 1},
      {WM_ACTIVATE, 0, 0, 0},
      {WM_ACTIVATE, 2, DSBSTATUS_PLAYING, 1},  // activated by a click: stored as 1
      {WM_SYSCOMMAND, SC_MINIMIZE, 0, 0},
      {WM_SYSCOMMAND, 0xF012, DSBSTATUS_PLAYING, 1},  // moved by its caption
  };
  for (auto &s : steps) {
    ks_snd_hook(nullptr, s.message, s.wparam, 0);
    EXPECT_EQ(stream_status() & DSBSTATUS_PLAYING, s.playing) << s.message << " " << std::hex << s.wparam;
    EXPECT_EQ(game.active, s.active) << s.message << " " << std::hex << s.wparam;
    EXPECT_EQ(snd_window_active, s.active);
  }
  DWORD play = 0;
  snd_stream_buffer->GetCurrentPosition(&play, nullptr);
  EXPECT_EQ(play, 4000u) << "restoring plays on from where the buffer stood";
}

TEST_F(Settings, WithoutADeviceTheMenuIsGreyAndTheHookHarmless) {
  plat_dsound_fail(PLAT_DS_CREATE, DSERR_NODRIVER, 1);
  ASSERT_EQ(ks_snd_init(&game.cfg), 0u);
  EXPECT_TRUE(sound_greyed());
  // Every message is paired with every value, 35 calls in all, including pairs that make no sense
  // together; none may fail without a device.
  for (u32 m : {(u32)WM_ACTIVATE, (u32)WM_SYSCOMMAND, (u32)WM_KEYDOWN, (u32)WM_COMMAND, (u32)WM_LBUTTONDOWN})
    for (u32 w : {0u, 1u, 2u, (u32)SC_MINIMIZE, (u32)SC_RESTORE, (u32)VK_F2, (u32)KS_SND_CMD_MUSIC})
      EXPECT_EQ(ks_snd_hook(nullptr, m, w, 0), 1u);
  // Without a device the volume reads -1, distinct from the -2 of a side switched off.
  EXPECT_EQ(game.music_volume, -1);
  EXPECT_TRUE(sound_greyed());
}

TEST_F(Settings, AReloadedMenuGetsTheChecksBackOnTheResumeMessage) {
  // Effects off and high quality differ from the defaults, so the restored checks must come from
  // the current settings.
  write_ini("[Sound]\r\nSoundEffects=0\r\nInterpolation=8\r\n");
  ASSERT_EQ(ks_snd_init(&game.cfg), 1u);
  // A language change: the display destroys the menu and loads another.
  DestroyMenu(ks_dsp_menu);
  ks_dsp_menu = make_menu_bar();
  // The new menu starts greyed and unchecked, so the hook has to both enable it and set the
  // checks.
  EnableMenuItem(ks_dsp_menu, 2, MF_BYPOSITION | MF_GRAYED);
  EXPECT_EQ(checks(), (std::vector<bool>{false, false, false, false, false}));
  ks_snd_hook(nullptr, WM_LBUTTONDOWN, 0, 0);
  EXPECT_EQ(checks(), (std::vector<bool>{true, false, false, false, true}));
  EXPECT_FALSE(sound_greyed());
  // Commands reach the new menu too.
  ks_snd_hook(nullptr, WM_KEYDOWN, VK_F3, 0);
  // Effects were off, so F3 turns them on, and the check must appear in the menu that ks_dsp_menu
  // now names.
  EXPECT_TRUE(checked(KS_SND_CMD_EFFECTS));
}

}  // namespace
