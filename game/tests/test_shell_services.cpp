// The shell's services on the sound module's fake device: effects by number,
// music start and stop, the 10 ms tick and its music pump; and what the
// program's start-up and window procedure do without a window.
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ks_snd_internal.h"
#include "support_game.h"
#include "support_shell_sound.h"
#include "win_dsound.h"
#include "win_message.h"
#include "win_resource.h"
#include "win_menu.h"
#include "win_timer.h"

namespace {

// A RIFF/WAVE file of 8-bit mono samples at 8000 Hz.
std::string wav_file(size_t samples) {
  std::string v = "RIFF";
  // Both writers put the low byte first, as RIFF wants: 8000 is 0x1F40 and goes out as 40 1F 00
  // 00.
  auto put32 = [&](u32 x) {
    for (int i = 0; i < 4; i++) v.push_back((char)(x >> (8 * i)));
  };
  auto put16 = [&](u16 x) {
    v.push_back((char)(x & 0xFF));
    v.push_back((char)(x >> 8));
  };
  // The RIFF size counts everything after itself: 4 bytes of "WAVE", 8 + 16 of the format chunk, 8
  // of the data chunk's header, then the samples. For 800 samples that is 836.
  put32((u32)(36 + samples));
  v += "WAVEfmt ";
  put32(16);
  put16(1);
  put16(1);
  put32(8000);
  // Bytes per second: one channel of one byte per sample, so the same number as the sample rate.
  // The block size of 1 and the 8 bits that follow have to agree with it.
  put32(8000);
  put16(1);
  put16(8);
  v += "data";
  put32((u32)samples);
  v += std::string(samples, '\x70');
  return v;
}

class ShellSound : public ShellSoundTest {
 protected:
  void SetUp() override {
    start("shell_sound");
    // A failed ASSERT inside start() only leaves start() itself, so the rest of the set-up has to
    // be stopped here.
    if (HasFatalFailure()) return;
    ks_test_write_file(folder_ + "/e.wav", wav_file(800));
    // Empty entries matter twice: an effect number without a loaded sound must find null, and
    // TearDown frees just the entries a test filled.
    for (KS_SOUND *&s : sound_effect_handles) s = nullptr;
  }
  void TearDown() override {
    stop_music();
    for (KS_SOUND *&s : sound_effect_handles) {
      if (s) ks_snd_free(s);
      s = nullptr;
    }
    stop();
  }
};

// Effect numbers count from 1 and the table from 0: effect 1 plays entry 0 and effect 23 plays
// entry 22. Of the silent cases, 0, 24 and -1 lie outside the table, while 2 is a valid number
// whose entry 1 holds no sound.
TEST_F(ShellSound, EffectsPlayByNumberWithinTheTable) {
  sound_effect_handles[0] = ks_snd_load("e.wav");
  sound_effect_handles[22] = ks_snd_load("e.wav");
  ASSERT_TRUE(sound_effect_handles[0] && sound_effect_handles[22]);

  struct Case {
    i32 effect;
    u32 first, last;
  } cases[] = {{0, 0, 0}, {24, 0, 0}, {-1, 0, 0}, {2, 0, 0}, {1, 1, 0}, {23, 0, 1}};
  for (const Case &c : cases) {
    // The engine plays effects through this hook, so the call below takes the same way as one made
    // by the game: engine_play_sound, then play_sound_effect.
    engine_set_play_sound(play_sound_effect);
    engine_play_sound(c.effect);
    EXPECT_EQ(c.first, ks_snd_is_playing(sound_effect_handles[0])) << c.effect;
    EXPECT_EQ(c.last, ks_snd_is_playing(sound_effect_handles[22])) << c.effect;
    // Both sounds stop before the next case, or one still playing would be counted for the wrong
    // number.
    ks_snd_stop(sound_effect_handles[0]);
    ks_snd_stop(sound_effect_handles[22]);
  }

  // Effect 1 sounded in the loop above, so its silence here can only come from the switch. The
  // call goes straight to play_sound_effect, which shows that the switch is tested there and not
  // in the engine.
  effects_on = 0;
  play_sound_effect(1);
  EXPECT_EQ(0u, ks_snd_is_playing(sound_effect_handles[0])) << "effects switched off";
  effects_on = 1;
  engine_set_play_sound(nullptr);
}

TEST_F(ShellSound, MusicStartsAndStopsThroughItsSlot) {
  copy_music("s3m/data_m_inside_out.s3m", "song.s3m");
  play_music("song.s3m");
  ASSERT_NE(0, music_handle);
  EXPECT_EQ(1, music_playing);
  EXPECT_EQ(music_handle, snd_current_slot.load());

  // Another song takes the place of the first.
  copy_music("s3m/data_format_s3m_schism.s3m", "other.s3m");
  // There is no stop_music() in between: play_music itself has to retire the running song and
  // leave the handle and the slot read by the pump in agreement.
  play_music("other.s3m");
  ASSERT_NE(0, music_handle);
  EXPECT_EQ(music_handle, snd_current_slot.load());

  stop_music();
  EXPECT_EQ(0, music_handle);
  EXPECT_EQ(0, music_playing);
  EXPECT_EQ(0, snd_current_slot.load());
  stop_music();  // nothing playing: nothing to do
  EXPECT_TRUE(ks_test_boxes().empty());

  // Each pass starts a real song first, so that the zeros afterwards show a stop and not a state
  // that was already there.
  for (const char *name : {"", static_cast<const char *>(nullptr)}) {
    play_music("song.s3m");
    play_music(name);
    EXPECT_EQ(0, music_handle) << "an empty name only stops";
    EXPECT_EQ(0, music_playing);
    EXPECT_EQ(0, snd_current_slot.load());
  }

  play_music("missing.s3m");
  EXPECT_EQ(0, music_handle);
  EXPECT_EQ(0, music_playing);
  // Exactly one box also shows that the empty and the null name above raised none.
  ASSERT_EQ(1u, ks_test_boxes().size());
  EXPECT_EQ("File not found missing.s3m", ks_test_boxes()[0].text);
}

TEST_F(ShellSound, TimerCountsTicksOnlyWhileActiveAndAlwaysPumpsMusic) {
  // A tick counts only when both flags are set: 5 becomes 6 in the first case and stays 5 in the
  // other three.
  struct Case {
    i32 active, video, counted;
  } cases[] = {{1, 1, 1}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0}};
  for (const Case &c : cases) {
    app_active = c.active;
    video_on = c.video;
    timer_ticks = 5;
    timer_callback(0, 0, 0, 0, 0);
    EXPECT_EQ(5 + c.counted, timer_ticks.load()) << c.active << c.video;
  }

  copy_music("s3m/data_m_inside_out.s3m", "song.s3m");
  play_music("song.s3m");
  ASSERT_NE(0, music_handle);
  ASSERT_NE(0u, sound_active) << "the module turns the pump on with the music";
  app_active = 0;
  // The cursor stands 5 bytes into segment 3, counted from 0, and the pump notes the number of the
  // segment it has caught up with.
  plat_dsound_fake_cursor(snd_stream_buffer, 3 * snd_segment_bytes + 5);
  timer_callback(0, 0, 0, 0, 0);
  EXPECT_EQ(3u, snd_last_segment) << "refilled while the window is inactive";

  music_on = 0;
  plat_dsound_fake_cursor(snd_stream_buffer, 6 * snd_segment_bytes);
  timer_callback(0, 0, 0, 0, 0);
  EXPECT_EQ(3u, snd_last_segment) << "music off: no refill";
  // The switches are globals that outlive a test, and the getter test expects music_on and
  // effects_on to be 1 without setting them.
  music_on = 1;
}

TEST_F(ShellSound, GettersReadTheSharedState) {
  music_volume = 40;
  effects_volume = -2;
  full_screen = 1;
  // Only the low byte counts: 0x101 reads as 1, and 0x200 as 0 although the whole value is not
  // zero.
  low_res_full_screen = 0x101;
  high_res_full_screen = 0x200;
  EXPECT_EQ(40, get_music_volume());
  EXPECT_EQ(-2, get_sound_volume());
  EXPECT_EQ(1, get_sound_effects_on());
  EXPECT_EQ(1, get_music_on());
  EXPECT_EQ(1, get_full_screen());
  EXPECT_EQ(1, get_low_res_full_screen()) << "low byte";
  EXPECT_EQ(0, get_high_res_full_screen()) << "low byte";
  full_screen = low_res_full_screen = high_res_full_screen = 0;
}

// ---- Without a window -------------------------------------------------------------------

class ShellHeadless : public ::testing::Test {
 protected:
  void SetUp() override {
    ks_test_boxes_clear();
    plat_message_queue_clear();
    plat_resource_reset();
  }
  void TearDown() override {
    plat_message_queue_clear();
    plat_resource_reset();
    game_initialised = 0;
    repaint_pending = 0;
  }
  // Takes the messages out in the order they were posted. The queue is empty afterwards, so each
  // call returns only what came since the last one.
  std::vector<UINT> queued() {
    std::vector<UINT> out;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) out.push_back(msg.message);
    return out;
  }
};

TEST_F(ShellHeadless, StartWithoutTheStringTableFails) {
  ASSERT_TRUE(ks_test_engine_start());  // only for the capture of the box
  ks_test_boxes_clear();
  // A null procedure serves as a marker: it would be replaced if the start got as far as filling
  // in the display's parameters.
  dsp_params.wndproc = nullptr;
  EXPECT_EQ(0, game_main(nullptr, "", 1));
  ASSERT_EQ(1u, ks_test_boxes().size());
  EXPECT_EQ("Couldn't load the resource strings", ks_test_boxes()[0].text);
  EXPECT_EQ(nullptr, dsp_params.wndproc) << "nothing else was set up";
  ks_test_engine_stop();
}

TEST_F(ShellHeadless, ProgramResourcesAreStored) {
  ASSERT_EQ(1, game_resources_register());
  char text[50] = "";
  // LoadStringA returns the length without the closing zero, 12 for "resource.dat".
  EXPECT_EQ(12, LoadStringA(nullptr, 101, text, sizeof(text)));
  EXPECT_STREQ("resource.dat", text);

  for (LANGID language : {0x0409, 0x040C, 0x0411}) {
    HRSRC menu = FindResourceExA(nullptr, RT_MENU, "\"GRELKVORRANCE\"", language);
    ASSERT_NE(nullptr, menu) << language;
    HMENU bar = LoadMenuIndirectA(LockResource(LoadResource(nullptr, menu)));
    ASSERT_NE(nullptr, bar);
    // The popups the display and the sound module find by position.
    EXPECT_EQ(4, GetMenuItemCount(bar));
    HMENU display = GetSubMenu(bar, 1);
    EXPECT_NE(nullptr, GetSubMenu(display, 7)) << "Change Resolution";
    HMENU sound = GetSubMenu(bar, 2);
    // GetMenuItemID gives -1 for a popup, so a matching number also shows that the entry is a
    // plain command.
    EXPECT_EQ(KS_SND_CMD_MUSIC, (int)GetMenuItemID(sound, 0));
    EXPECT_NE(nullptr, GetSubMenu(sound, 3)) << "Music Quality";
    EXPECT_NE(nullptr, GetSubMenu(GetSubMenu(bar, 0), 0)) << "Language";
    EXPECT_EQ(41002, (int)GetMenuItemID(GetSubMenu(bar, 3), 1));
    // No window owns this menu, so nothing else would destroy it.
    DestroyMenu(bar);
  }
  EXPECT_NE(nullptr, LoadIconA(nullptr, "\"GRELKVORRANCE\""));
  EXPECT_NE(nullptr, FindResourceA(nullptr, "AboutBox", RT_DIALOG));
}

TEST_F(ShellHeadless, MenuCommandsPostTheirMessagesBeforeTheModulesSeeThem) {
  // What the display's own procedure posts for any command comes after the
  // game's message.
  game_window_proc(nullptr, WM_COMMAND, 40006, 0);
  // Command 40006 gives the baseline: what is queued after it is expected after every command. The
  // vectors below put the game's own message in front of it, and comparing them whole checks the
  // order as well.
  std::vector<UINT> others = queued();
  for (UINT m : others) EXPECT_NE((UINT)WM_CLOSE, m);

  std::vector<UINT> resume = {WM_LBUTTONDOWN};
  resume.insert(resume.end(), others.begin(), others.end());
  game_window_proc(nullptr, WM_COMMAND, 40004, 0);
  EXPECT_EQ(resume, queued()) << "resume";

  std::vector<UINT> exit = {WM_CLOSE};
  exit.insert(exit.end(), others.begin(), others.end());
  game_window_proc(nullptr, WM_COMMAND, 40005, 0);
  EXPECT_EQ(exit, queued()) << "exit";
}

TEST_F(ShellHeadless, QuitEndsTheLoopWithItsCodeEvenWhileInactive) {
  app_active = 0;
  game_running = 1;
  PostQuitMessage(5);
  EXPECT_EQ(5, run_main_loop());

  // A message before the quit: one pass (asleep while inactive) and then the quit.
  PostMessageA(nullptr, WM_USER, 0, 0);
  PostQuitMessage(0);
  const DWORD start = GetTickCount();
  EXPECT_EQ(0, run_main_loop());
  EXPECT_GE(GetTickCount() - start, 200u) << "the inactive pass sleeps";
  EXPECT_TRUE(queued().empty());
}

TEST_F(ShellHeadless, RepaintBeforeStartIsRemembered) {
  game_initialised = 0;
  repaint_pending = 0;
  repaint_callback();
  EXPECT_EQ(1, repaint_pending);
}

}  // namespace
