// The key map of the main loop: hotkeys on release, one-shot entries, the
// decaying Left and Right strengths, the logic-step loop's count, and the
// player's bindings, fed through the fake input devices.
#include <algorithm>
#include <filesystem>
#include <string>

#include "support_game.h"
#include "win_dinput.h"
#include "win_message.h"
#include "win_timer.h"

namespace {

// Puts the fake input devices and one registered player under each test, so that a key change
// travels the whole way from device to player action to key map. The timer is driven by hand
// through timer_ticks.
class ShellKeys : public GameTest {
 protected:
  KS_INP_CONFIG input_config_ = {0, 0};
  KS_PLAY_CONFIG play_config_ = {0};

  // The fake devices are switched on before the input module starts, and the player is registered
  // once input runs. The bindings come last because they depend on menu_open and name_entry, which
  // are set just above.
  void SetUp() override {
    GameTest::SetUp();
    plat_message_queue_clear();
    plat_dinput_fake_enable(1);
    ASSERT_TRUE(ks_inp_init(&input_config_));
    ks_inp_activate(1);
    ks_inp_update();
    ASSERT_TRUE(ks_play_init(&play_config_));
    player_1 = KS_PLAYER{};
    ASSERT_TRUE(ks_play_register(&player_1));
    menu_open = 0;
    name_entry = 0;
    demo_playback = 0;
    invulnerable = 0;
    game_halted = 1;  // the counts of the step loop, without a game under them
    game_over_timer = 0.0f;
    picture_timer = 0.0f;
    help_page.state = 0;
    // With no steps counted for the pass before, the first press of Left or Right gives the start
    // value 32.
    last_pass_steps = 0;
    timer_ticks = 0;
    bind_player_keys();
  }
  // Takes things down in the reverse order of SetUp: the player first, then the play and input
  // modules, then the fake devices beneath them.
  void TearDown() override {
    ks_play_remove(&player_1);
    ks_play_deinit();
    ks_inp_deinit();
    plat_dinput_fake_enable(0);
    plat_message_queue_clear();
    ks_inp_buttons_swapped = 0;
    game_halted = 0;
    GameTest::TearDown();
  }

  // One frame of input: the keys change, the devices and the player are
  // polled, and the key map is filled (the map is cleared first, as the end
  // of the previous pass would have done for the one-shot entries).
  void frame(std::initializer_list<std::pair<int, int>> keys = {}) {
    // A key keeps its state until a later frame changes it, so an empty frame() means that the
    // same keys are still held.
    for (auto [dik, down] : keys) plat_dinput_fake_key(dik, down);
    // The order matters: the player's actions are worked out from the freshly polled devices, and
    // the key map reads both. Clear_Edge_Keys is not called here, so a test that needs fresh
    // one-shot entries calls it itself.
    ks_inp_update();
    ks_play_update();
    update_key_map();
  }
  // Returns a reference, so tests can preset an entry as well as read it.
  u8 &key(int entry) { return MAPA_TECLADO[entry]; }
};

// A held direction is set anew in each frame from the steps of the last pass, not added to what is
// left. Each step then takes 4 off: 32 - 3 * 4 = 20, and after the next frame 24 - 12 = 12.
TEST_F(ShellKeys, HeldLeftGivesTwelveAfterThePassesSteps) {
  frame({{KEY_DEVICE_LEFT, 1}});
  EXPECT_EQ(32, key(KEY_LEFT)) << "no pass has reached the step loop yet";
  timer_ticks = 3;
  run_logic_steps();
  EXPECT_EQ(3, last_pass_steps);
  EXPECT_EQ(20, key(KEY_LEFT));
  frame();
  EXPECT_EQ(24, key(KEY_LEFT)) << "4 * 3 + 12";
  timer_ticks = 3;
  run_logic_steps();
  EXPECT_EQ(12, key(KEY_LEFT));

  // A pass without a tick makes the next press the start value again.
  run_logic_steps();
  EXPECT_EQ(0, last_pass_steps);
  frame();
  EXPECT_EQ(32, key(KEY_LEFT));
  frame({{KEY_DEVICE_LEFT, 0}, {KEY_DEVICE_RIGHT, 1}});
  EXPECT_EQ(32, key(KEY_RIGHT)) << "Right the same way, once Left is up";
}

TEST_F(ShellKeys, AnalogStrengthIsKeptAndDecaysToZero) {
  ks_inp_update();
  ks_play_update();
  // The action is written after the poll and the map is filled directly, because frame() would
  // poll the player again and lose the value.
  player_1.action[2] = 5;
  update_key_map();
  EXPECT_EQ(5, key(KEY_LEFT));
  Decay_Analog_Keys();
  EXPECT_EQ(1, key(KEY_LEFT));
  Decay_Analog_Keys();
  // The 1 that is left is less than a full step of 4, so it stops at 0 and does not wrap round.
  EXPECT_EQ(0, key(KEY_LEFT));

  player_1.action[2] = 0;
  player_1.action[3] = 0x80;  // an analog direction at its cap counts as a press
  // At the cap the value 0x80 is not copied. The press formula applies instead: 4 * 20 + 12 = 92.
  last_pass_steps = 20;
  update_key_map();
  EXPECT_EQ(92, key(KEY_RIGHT));
}

// Each call takes 4 off and stops at 0. The rows 1 and 3 matter most, since a plain subtraction in
// a u8 would turn 3 into 255.
TEST_F(ShellKeys, DecayTable) {
  struct Case {
    u8 before, after;
  } cases[] = {{0, 0}, {1, 0}, {3, 0}, {4, 0}, {5, 1}, {32, 28}, {127, 123}, {255, 251}};
  for (const Case &c : cases) {
    key(KEY_LEFT) = c.before;
    key(KEY_RIGHT) = c.before;
    key(KEY_UP) = c.before;
    Decay_Analog_Keys();
    EXPECT_EQ(c.after, key(KEY_LEFT)) << (int)c.before;
    EXPECT_EQ(c.after, key(KEY_RIGHT)) << (int)c.before;
    EXPECT_EQ(c.before, key(KEY_UP)) << "only Left and Right decay";
  }
}

// Left wins over Right and Up over Down. Up and Down are plain 0 or 1 entries, while Left and
// Right hold a strength, hence the looser check on Left.
TEST_F(ShellKeys, OppositeDirectionsGiveTheFirstOnly) {
  frame({{KEY_DEVICE_LEFT, 1}, {KEY_DEVICE_RIGHT, 1}, {KEY_DEVICE_UP, 1}, {KEY_DEVICE_DOWN, 1}});
  EXPECT_NE(0, key(KEY_LEFT));
  EXPECT_EQ(0, key(KEY_RIGHT));
  EXPECT_EQ(1, key(KEY_UP));
  EXPECT_EQ(0, key(KEY_DOWN));
  Clear_Edge_Keys();
  frame({{KEY_DEVICE_UP, 0}});
  EXPECT_EQ(1, key(KEY_DOWN)) << "Down once Up is up";
}

TEST_F(ShellKeys, MenuOpenTakesEnterFromAnyReleasedConfirmKey) {
  menu_open = 1;
  // The bindings do not follow menu_open by themselves, so they are set again after each change of
  // it.
  bind_player_keys();
  frame({{KEY_SPACE, 1}, {KEY_ENTER, 1}});
  EXPECT_EQ(0, key(KEY_SPACE)) << "Space does not reach the map with the menu open";
  EXPECT_EQ(0, key(KEY_ENTER)) << "held, not released";
  frame({{KEY_SPACE, 0}});
  EXPECT_EQ(1, key(KEY_ENTER)) << "a released Space confirms";
  Clear_Edge_Keys();
  frame();
  EXPECT_EQ(0, key(KEY_ENTER)) << "Enter is still held, but the menu wants a release";

  menu_open = 0;
  bind_player_keys();
  // Drops the entries of the menu frames, so that the values below come from this frame alone.
  Clear_Edge_Keys();
  frame({{KEY_SPACE, 1}});
  EXPECT_EQ(1, key(KEY_SPACE));
  EXPECT_EQ(1, key(KEY_ENTER)) << "menu closed: Enter held";
}

TEST_F(ShellKeys, SecondButtonFollowsTheMenuAndNameEntry) {
  // Play: action 7 is on Up, so Up also jumps.
  frame({{KEY_DEVICE_UP, 1}});
  // 0x80 is the full value of a digital action, and action 7 is what fills the Enter entry here.
  EXPECT_EQ(0x80, player_1.action[7]);
  EXPECT_EQ(1, key(KEY_ENTER));
  frame({{KEY_DEVICE_UP, 0}});
  Clear_Edge_Keys();

  // The first round has the menu open, the second has name entry on. In both, action 7 moves from
  // Up to Enter.
  for (int which = 0; which < 2; which++) {
    menu_open = which == 0;
    name_entry = which == 1;
    bind_player_keys();
    frame({{KEY_DEVICE_UP, 1}});
    EXPECT_EQ(0, player_1.action[7]) << which;
    frame({{KEY_DEVICE_UP, 0}, {KEY_ENTER, 1}});
    EXPECT_EQ(0x80, player_1.action[7]) << which;
    // Enter goes up again so that the next round starts with no key held.
    frame({{KEY_ENTER, 0}});
  }
}

// A hotkey needs Ctrl and Shift still down in the very frame in which its letter goes up. Each
// part below breaks one of these conditions.
TEST_F(ShellKeys, CtrlShiftHotkeysActOnTheRelease) {
  frame({{KEY_LEFT_CONTROL, 1}, {KEY_LEFT_SHIFT, 1}, {KEY_L, 1}});
  EXPECT_EQ(0, key(KEY_F5)) << "not on the press";
  frame({{KEY_L, 0}});
  EXPECT_EQ(1, key(KEY_F5));
  Clear_Edge_Keys();

  frame({{KEY_L, 1}});
  // Ctrl gets a frame of its own, so it is already up when L is released in the next one.
  frame({{KEY_LEFT_CONTROL, 0}});
  frame({{KEY_L, 0}});
  EXPECT_EQ(0, key(KEY_F5)) << "Ctrl went first";
  frame({{KEY_LEFT_CONTROL, 1}, {KEY_LEFT_SHIFT, 0}, {KEY_L, 1}});
  frame({{KEY_L, 0}});
  EXPECT_EQ(0, key(KEY_F5)) << "Shift is up";

  // Ctrl is still held from the frames above, so pressing Shift is enough to complete the pair.
  frame({{KEY_LEFT_SHIFT, 1}, {KEY_I, 1}});
  EXPECT_EQ(0, invulnerable);
  frame({{KEY_I, 0}});
  EXPECT_EQ(1, invulnerable);
  frame({{KEY_I, 1}});
  frame({{KEY_I, 0}});
  EXPECT_EQ(0, invulnerable) << "toggles back";
}

TEST_F(ShellKeys, OneShotEntries) {
  frame({{KEY_ESC, 1}, {KEY_TAB, 1}, {KEY_P, 1}});
  EXPECT_EQ(1, key(KEY_ESC)) << "Esc while held";
  EXPECT_EQ(1, key(KEY_TAB));
  EXPECT_EQ(0, key(KEY_P)) << "P on its release";
  frame({{KEY_P, 0}});
  EXPECT_EQ(1, key(KEY_P));

  Clear_Edge_Keys();
  // H stays down through both checks. Only demo_playback changes between them, so that flag alone
  // decides whether the A entry is set.
  frame({{KEY_ESC, 0}, {KEY_TAB, 0}, {KEY_H, 1}});
  EXPECT_EQ(0, key(KEY_A)) << "any input counts only in a recorded game";
  demo_playback = 1;
  frame();
  EXPECT_EQ(1, key(KEY_A));
  EXPECT_EQ(0, key(KEY_H)) << "the main loop never sets H";
  demo_playback = 0;
}

TEST_F(ShellKeys, ClearEdgeKeysKeepsTheStrengthsUnlessTheMenuIsOpen) {
  const int cleared[] = {KEY_SPACE, KEY_MINUS, KEY_EQUALS, KEY_PAD_PLUS, KEY_PAD_MINUS, KEY_PAD_9,
                         KEY_PAD_3, KEY_UP,    KEY_DOWN,   KEY_ESC,      KEY_H,         KEY_P,
                         KEY_ENTER, KEY_TAB,   KEY_S,      KEY_A,        KEY_F5,        KEY_F6,
                         KEY_F7,    KEY_F8};
  for (int open = 0; open < 2; open++) {
    menu_open = (u8)open;
    // Every entry starts at 9, so the sweep finds an entry that is cleared without being in the
    // list as well as one that is missed.
    for (int i = 0; i < GAME_KEY_MAP_SIZE; i++) key(i) = 9;
    Clear_Edge_Keys();
    for (int i = 0; i < GAME_KEY_MAP_SIZE; i++) {
      bool expect_clear = std::find(std::begin(cleared), std::end(cleared), i) != std::end(cleared);
      // The two strengths have to outlive the pass for the decay to work across frames, so they
      // are cleared only while the menu is open.
      if (i == KEY_LEFT || i == KEY_RIGHT) expect_clear = open == 1;
      EXPECT_EQ(expect_clear ? 0 : 9, key(i)) << "entry " << i << " menu " << open;
    }
  }
  menu_open = 0;
}

// Ticks beyond 20 are dropped and not carried over: 35 ticks run 20 steps and leave 92 - 20 * 4 =
// 12. A negative count runs no step and is still set back to 0.
TEST_F(ShellKeys, StepLoopRunsAtMostTwentySteps) {
  struct Case {
    i32 ticks, steps, left_after;
  } cases[] = {{35, 20, 12}, {20, 20, 12}, {1, 1, 88}, {0, 0, 92}, {-4, 0, 92}};
  for (const Case &c : cases) {
    key(KEY_LEFT) = 92;
    key(KEY_SPACE) = 1;
    // This and the 7 below are stale values, so the checks show that the loop really wrote its
    // results.
    logic_dt = 0.0;
    last_pass_steps = 7;
    timer_ticks = c.ticks;
    run_logic_steps();
    EXPECT_EQ(0, timer_ticks.load()) << c.ticks;
    EXPECT_EQ(c.steps, last_pass_steps) << c.ticks;
    EXPECT_EQ(c.left_after, key(KEY_LEFT)) << c.ticks;
    EXPECT_EQ(0, key(KEY_SPACE)) << "edge keys cleared at the end of every pass";
    if (c.steps) {
      EXPECT_DOUBLE_EQ(0.3, logic_dt);
    }
  }
}

// Each row but the first sets one condition that blocks the steps. The ticks are counted and spent
// either way, so no backlog runs when the condition ends.
TEST_F(ShellKeys, LogicStepsAreSkippedButTheirTicksSpentWhileHaltedOverPictureOrHelp) {
  // The attract mode's credits move by half a unit of each logic step run.
  struct Case {
    const char *what;
    u8 halted;
    float over, picture;
    u32 help;
    bool runs;
  } cases[] = {{"running", 0, 0.0f, 0.0f, 0, true},   {"halted", 1, 0.0f, 0.0f, 0, false},
               {"game over", 0, 5.0f, 0.0f, 0, false}, {"picture", 0, 0.0f, 5.0f, 0, false},
               {"help page", 0, 0.0f, 0.0f, 1, false}};
  // The credits move only with the attract mode on, which makes credits_scroll a counter of the
  // steps run: 2 steps * 0.3 * 0.5 = 0.3.
  demo_playback = 1;
  for (const Case &c : cases) {
    game_halted = c.halted;
    game_over_timer = c.over;
    picture_timer = c.picture;
    help_page.state = c.help;
    credits_scroll = 10.0f;
    credit_count = 100;
    key(KEY_LEFT) = 40;
    timer_ticks = 2;
    run_logic_steps();
    EXPECT_EQ(2, last_pass_steps) << c.what;
    EXPECT_EQ(0, timer_ticks.load()) << c.what;
    EXPECT_EQ(32, key(KEY_LEFT)) << c.what << ": the strengths decay in every case";
    EXPECT_FLOAT_EQ(c.runs ? 10.3f : 10.0f, credits_scroll) << c.what;
  }
  help_page.state = 0;
  game_over_timer = 0.0f;
  picture_timer = 0.0f;
  demo_playback = 0;
}

// The release is read from the devices, not from the key map, so polling the input is enough here.
// P and Left show that not every key counts.
TEST_F(ShellKeys, AnyKeyReleased) {
  struct Case {
    int dik;
    i32 expected;
  } cases[] = {{KEY_ENTER, 1}, {KEY_SPACE, 1}, {KEY_ESC, 1}, {KEY_F1, 1}, {KEY_P, 0}, {KEY_DEVICE_LEFT, 0}};
  for (const Case &c : cases) {
    plat_dinput_fake_key(c.dik, 1);
    ks_inp_update();
    EXPECT_EQ(0, any_key_released()) << "held " << c.dik;
    plat_dinput_fake_key(c.dik, 0);
    ks_inp_update();
    EXPECT_EQ(c.expected, any_key_released()) << c.dik;
    ks_inp_update();
    EXPECT_EQ(0, any_key_released()) << "a release is seen for one frame";
  }

  // Only one mouse button counts: button 0 normally, button 1 when the buttons are swapped.
  for (int swapped = 0; swapped < 2; swapped++) {
    ks_inp_buttons_swapped = swapped;
    for (int button = 0; button < 2; button++) {
      plat_dinput_fake_mouse_button(button, 1);
      // The press needs a poll of its own, because a release is a change between two polls.
      ks_inp_update();
      plat_dinput_fake_mouse_button(button, 0);
      ks_inp_update();
      EXPECT_EQ(button == swapped ? 1 : 0, any_key_released()) << "button " << button << " swapped " << swapped;
    }
  }
}

// This and the next function stand in for the flow's drawing calls, so a whole pass can run
// without putting anything on a screen.
void draw_nothing_text(const char *, double, double, i32, i32, u8, double, double, u8, u8, double) {}
void draw_nothing_sprite(i32, double, double, i32, i32, u8, double, double, u8, u8) {}

// The step loop is capped at 20, but the frame timers are not: 35 ticks take 36 off picture_timer,
// from 100 to 64.
TEST_F(ShellKeys, PassAfterStartRunsTwentyStepsAndAdvancesTheFrameTimersByAllTicks) {
  flow_draw_text = draw_nothing_text;
  flow_draw_sprite = draw_nothing_sprite;
  game_running = 1;
  game_initialised = 1;
  language_chosen = 1;
  game_halted = 0;
  name_entry = 1;  // no status line
  level_intro = 0;
  life_lost = 0;
  next_demo = 0;
  extra_life_message_timer = 0;
  picture_timer = 100.0f;  // a picture entry: the background alone, and no logic step
  // Large enough that two countdowns of 36 leave 28 and do not reach zero, so both can be seen.
  ui_debounce = 100.0f;

  // Inactive: the pass sleeps and touches nothing.
  app_active = 0;
  video_on = 1;
  timer_ticks = 35;
  key(KEY_SPACE) = 1;
  main_loop_pass();
  EXPECT_EQ(35, timer_ticks.load());
  EXPECT_EQ(1, key(KEY_SPACE));
  EXPECT_EQ(100.0f, picture_timer);

  app_active = 1;
  plat_dinput_fake_key(KEY_DEVICE_LEFT, 1);
  main_loop_pass();
  EXPECT_EQ(0, timer_ticks.load());
  EXPECT_EQ(20, last_pass_steps);
  EXPECT_EQ(100.0f - 36.0f, picture_timer) << "the overlays count 35 + 1";
  EXPECT_EQ(100.0f - 2 * 36.0f, ui_debounce) << "counted down by the loop and by the flow";
  EXPECT_EQ(0, key(KEY_SPACE)) << "edge keys cleared";
  EXPECT_EQ(0, key(KEY_LEFT)) << "32 after 20 decays of 4";

  // No tick pending: the pass ends at once.
  main_loop_pass();
  EXPECT_EQ(100.0f - 36.0f, picture_timer);
  // A pass without a tick returns before the step loop, so the count of 20 stays. Calling
  // run_logic_steps directly with no ticks would set it to 0.
  EXPECT_EQ(20, last_pass_steps);

  timer_ticks = 1;
  main_loop_pass();
  EXPECT_EQ(1, last_pass_steps);
  // Left is still held, so the press gives 92 and the one step takes 4 off, leaving 88.
  EXPECT_EQ(4 * 20 + 12 - 4, key(KEY_LEFT)) << "the press now reckons with the 20 steps before";
  EXPECT_EQ(100.0f - 36.0f - 2.0f, picture_timer);

  plat_dinput_fake_key(KEY_DEVICE_LEFT, 0);
  app_active = 0;
  video_on = 0;
  game_initialised = 0;
  picture_timer = 0;
  ui_debounce = 0;
  name_entry = 0;
  // The drawing hooks are globals, so they are emptied again for the tests that follow.
  flow_draw_text = nullptr;
  flow_draw_sprite = nullptr;
}

// Before the game has started, a repaint only sets repaint_pending. Afterwards it takes the view
// from game_screen, where the maxima are the last pixel, 640 - 1 and 480 - 1, and the centre is
// 640 / 2.
TEST_F(ShellKeys, RepaintSizesTheViewOnceStarted) {
  game_screen = KS_BITMAP{};
  game_screen.w = 640;
  game_screen.h = 480;
  // An odd value that no screen size here would give, so an untouched view can be told from one
  // that was set.
  view_max_x = view_max_y = 5;
  game_initialised = 0;
  repaint_pending = 0;
  repaint_callback();
  EXPECT_EQ(1, repaint_pending) << "remembered until the timer runs";
  EXPECT_EQ(5, view_max_x);

  game_initialised = 1;
  picture_timer = 3.0f;  // the background alone: nothing loaded, nothing drawn
  repaint_callback();
  EXPECT_EQ(0, repaint_pending);
  EXPECT_EQ(639, view_max_x);
  EXPECT_EQ(479, view_max_y);
  EXPECT_EQ(320, view_centre_x);
  game_initialised = 0;
  picture_timer = 0.0f;
}

// The time the help page sees. It moves only when the test sets it, so the timeout can be hit
// exactly.
DWORD g_now = 1000;
DWORD test_clock(void) { return g_now; }

TEST_F(ShellKeys, HelpPageOpensOnF1ReplacesThePictureAndClosesOnAReleaseAfterItsTime) {
  const std::string folder = ks_test_temp_dir("shell_help");
  const std::filesystem::path previous = std::filesystem::current_path();
  // The help file is named without a folder, so the working directory has to be the one that holds
  // it.
  std::filesystem::current_path(folder);
  ks_test_write_file(folder + "/help.txt",
                     "[Help]\r\nText_X=4\r\nText_Y=6\r\nTimeout=500\r\n[Text]\r\nNumberOfLines=1\r\n"
                     "Text=Press a key\r\n");
  snprintf(help_file_name, sizeof(help_file_name), "help.txt");
  // The INI reader keeps its list of kept files from its first use on.
  const i32 before_list = ks_mem_used_get();
  // Opening and closing the file once makes the reader allocate its list now. The growth is added
  // to used_before_, so this lasting memory counts as present from the start.
  ks_io_ini_set_mode("help.txt", KEEP_OPEN);
  ks_io_ini_set_mode("help.txt", KEEP_CLOSE);
  used_before_ += ks_mem_used_get() - before_list;
  plat_clock_source_set(test_clock);
  g_now = 1000;
  game_screen = KS_BITMAP{};
  game_screen.w = 320;
  game_screen.h = 200;
  help_page = Text_Screen{};

  frame({{KEY_F1, 1}});
  EXPECT_EQ(0u, help_page.state & 1) << "F1 opens on its release";
  frame({{KEY_F1, 0}});
  ASSERT_EQ(1u, help_page.state & 1);
  EXPECT_EQ(320, help_page.wanted.w);
  EXPECT_EQ(200, help_page.wanted.h);
  // The time before which the page will not close: 1000 from the clock plus the file's Timeout of
  // 500.
  EXPECT_EQ(1500u, help_page.tick);
  EXPECT_EQ(4, help_page.text_x);
  // Kept for the comparison below: a page loaded again would have new lines.
  char **lines = help_page.lines;
  EXPECT_EQ(1, open_help_page()) << "open already";
  frame({{KEY_F1, 1}});
  frame({{KEY_F1, 0}});
  EXPECT_EQ(lines, help_page.lines) << "the open page is left as it is";

  // Passes under the page: no logic step, the page is drawn, a release
  // before its time does not close it.
  game_running = 1;
  game_initialised = 1;
  language_chosen = 1;
  app_active = 1;
  video_on = 1;
  game_halted = 0;
  name_entry = 1;
  // Serves as a witness: it would fall if a pass drew the overlays while the page is open.
  picture_timer = 5.0f;
  timer_ticks = 2;
  main_loop_pass();
  // Bit 0 means open and bit 1 is added once the page is painted, which is why other checks mask
  // with 1.
  EXPECT_EQ(3u, help_page.state) << "painted";
  // A key pressed for one pass and released in the next.
  auto tap = [](int dik) {
    plat_dinput_fake_key(dik, 1);
    // Each half of the tap needs its own tick, since a pass without one ends at once and would
    // miss the key change.
    timer_ticks = 1;
    main_loop_pass();
    plat_dinput_fake_key(dik, 0);
    timer_ticks = 1;
    main_loop_pass();
  };
  EXPECT_EQ(5.0f, picture_timer) << "no overlays under the page";
  EXPECT_EQ(2, last_pass_steps) << "the ticks are spent all the same";
  tap(KEY_SPACE);
  EXPECT_EQ(3u, help_page.state) << "too early to close";

  // Exactly the page's time, so a release at 1500 already closes it.
  g_now = 1500;
  tap(KEY_ESC);
  EXPECT_EQ(0u, help_page.state) << "closed by the released Esc";
  EXPECT_EQ(0, key(KEY_ESC));
  // Only the releasing pass gets to the overlays, and its single tick counts as 1 + 1 = 2.
  EXPECT_EQ(5.0f - 2.0f, picture_timer) << "the same pass draws the overlays again";

  // The Help menu's command opens the page too, once its reopen time has come.
  g_now = 100000;
  // The window procedure is called directly with the command's number, so no real window is
  // needed.
  game_window_proc(nullptr, WM_COMMAND, 41001, 0);
  EXPECT_EQ(1u, help_page.state & 1) << "opened by the menu command";
  Text_Screen_Close(&help_page);
  plat_message_queue_clear();

  // The scaled copies' line buffer lives on once used; it is the bitmap module's.
  if (ks_bit_scale_line_buffer) ks_mem_free(ks_bit_scale_line_buffer);
  ks_bit_scale_line_buffer = nullptr;
  ks_bit_scale_line_size = 0;
  plat_clock_source_set(nullptr);
  app_active = 0;
  video_on = 0;
  game_initialised = 0;
  picture_timer = 0;
  name_entry = 0;
  help_file_name[0] = '\0';
  // The working directory is left before the folder is removed, because a directory in use cannot
  // be deleted on Windows.
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(folder);
}

}  // namespace
