// Players on the fake devices: the default bindings, the five
// configurations, re-binding and unbinding, removal, and the players past the
// joystick table.
#include <cstring>
#include <string>
#include <vector>

#include "ks_play.h"
#include "support_input.h"

namespace {

struct PlayerTest : InputTest {
  KS_PLAY_CONFIG play_config = {0};
  KS_PLAYER player;

  void SetUp() override {
    InputTest::SetUp();
    plat_dinput_fake_joystick_add(4, 4);
    plat_dinput_fake_joystick_add(4, 4);
    start();
    ASSERT_EQ(ks_play_init(&play_config), 1);
    memset(&player, 0xEE, sizeof(player));
    ASSERT_EQ(ks_play_register(&player), 1);
  }
  void TearDown() override {
    ks_play_deinit();
    InputTest::TearDown();
  }

  // One frame: the keys held, a mouse move, then the input poll and the players.
  void frame(std::vector<int> keys, int dx = 0, int dy = 0) {
    for (int k = 0; k < 256; ++k) plat_dinput_fake_key(k, 0);
    for (int k : keys) plat_dinput_fake_key(k, 1);
    plat_dinput_fake_mouse_move(dx, dy, 0);
    ks_inp_update();
    ks_play_update();
  }
};

}  // namespace

TEST_F(PlayerTest, RecordIsZeroedAndDefaultsBind) {
  KS_PLAYER zero;
  memset(&zero, 0, sizeof(zero));
  EXPECT_EQ(memcmp(&player, &zero, sizeof(player)), 0);
  EXPECT_EQ(sizeof(KS_PLAYER), 536u);
  struct Case {
    std::vector<int> keys;
    int dx, dy;
    int button;        // mouse button held (-1: none)
    int stick_button;  // button of joystick 0 (-1: none)
    int stick_axis_y;  // raw Y of joystick 0
    int action;
    u8 want;
  } cases[] = {
      {{DIK_UP}, 0, 0, -1, -1, 0, 0, 0x80},
      {{}, 0, -20, -1, -1, 0, 0, 20},
      {{}, 0, 0, -1, -1, -32768, 0, 128},  // joystick up
      {{DIK_DOWN}, 0, 0, -1, -1, 0, 1, 0x80},
      {{}, -30, 0, -1, -1, 0, 2, 30},
      {{DIK_RIGHT}, 0, 0, -1, -1, 0, 3, 0x80},
      {{DIK_I}, 0, 0, -1, -1, 0, 4, 0x80},
      {{DIK_O}, 0, 0, -1, -1, 0, 5, 0x80},
      {{DIK_SPACE}, 0, 0, -1, -1, 0, 6, 0x80},
      {{}, 0, 0, 0, -1, 0, 6, 0x80},   // the primary button
      {{}, 0, 0, -1, 0, 0, 6, 0x80},   // joystick button 1
      {{}, 0, 0, 1, -1, 0, 7, 0x80},
      {{}, 0, 0, -1, 1, 0, 7, 0x80},
      {{DIK_RETURN}, 0, 0, -1, -1, 0, 7, 0x80},
      {{DIK_RETURN}, 0, 0, -1, -1, 0, 8, 0x80},
      {{DIK_ESCAPE}, 0, 0, -1, -1, 0, 9, 0x80},
      {{}, 0, 0, 0, -1, 0, 7, 0},
      {{DIK_A}, 0, 0, -1, -1, 0, 0, 0},
  };
  for (const Case &c : cases) {
    for (int b = 0; b < 4; ++b) plat_dinput_fake_mouse_button(b, b == c.button);
    for (int b = 0; b < 4; ++b) plat_dinput_fake_joystick_button(0, b, b == c.stick_button);
    plat_dinput_fake_joystick_axis(0, 1, c.stick_axis_y);
    frame(c.keys, c.dx, c.dy);
    EXPECT_EQ(player.action[c.action], c.want) << "action " << c.action << " want " << (int)c.want;
  }
  // The joystick copy follows the player's joystick.
  plat_dinput_fake_joystick_button(0, 2, 1);
  frame({});
  EXPECT_EQ(player.joystick[10], 0x80);
  EXPECT_EQ(memcmp(player.joystick, ks_inp_joy[0], 40), 0);
}

TEST_F(PlayerTest, ConfigurationsInOrder) {
  ASSERT_EQ(ks_play_setup(&player, 2, DIK_W, -1, -1, -1, -1, -1, -1, -1, -1, -1), 1);
  frame({DIK_W});
  EXPECT_EQ(player.action[0], 0x80);  // from configuration 2
  frame({DIK_UP, DIK_W});
  EXPECT_EQ(player.action[0], 0x80);
  // Configuration 1 gives something: configuration 2 is not looked at.
  frame({DIK_W}, 0, -20);
  EXPECT_EQ(player.action[0], 20);
  // Up with the mouse moving up by 20 adds up.
  frame({DIK_UP}, 0, -20);
  EXPECT_EQ(player.action[0], 0x94);
  // Configuration 2 keeps the defaults it did not bind.
  frame({DIK_DOWN});
  EXPECT_EQ(player.action[1], 0x80);
}

TEST_F(PlayerTest, ConfigurationOutOfLimits) {
  for (i32 configuration : {0, 6, -1}) {
    ks_error_code = -1;
    EXPECT_EQ(ks_play_setup(&player, configuration, DIK_W, -1, -1, -1, -1, -1, -1, -1, -1, -1), 0);
    EXPECT_EQ(ks_error_module, ks_play_module);
    EXPECT_EQ(ks_error_code, 4);
    const i16 codes[10] = {DIK_W, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    EXPECT_EQ(ks_play_setup_array(&player, codes, configuration), 0);
    EXPECT_EQ(ks_error_code, 4);
  }
  frame({DIK_W});
  EXPECT_EQ(player.action[0], 0);  // nothing was bound or enabled
  EXPECT_EQ(ks_play_setup(nullptr, 1, DIK_W, -1, -1, -1, -1, -1, -1, -1, -1, -1), 0);
  EXPECT_EQ(ks_error_code, 0);
  KS_PLAYER stranger;
  EXPECT_EQ(ks_play_setup(&stranger, 1, DIK_W, -1, -1, -1, -1, -1, -1, -1, -1, -1), 0);
  EXPECT_EQ(ks_error_code, 1);
}

TEST_F(PlayerTest, RebindingAndUnbinding) {
  struct Case {
    i16 code;        // for action 0 in configuration 1
    int mouse_dy;    // mouse move of the frame
    int stick_y;     // raw Y of joystick 0
    u8 want;         // action 0 with Up held
  } cases[] = {
      {-1, -20, 0, 0x94},     // kept
      {-2, -20, 0, 20},       // keyboard slot unbound: only the mouse
      {-3, -20, 0, 0x80},     // mouse slot unbound
      {-4, 0, -32768, 0x80},  // joystick slot unbound
      {-5, -20, 0, 0x94},     // other negative codes keep the slots
  };
  for (const Case &c : cases) {
    // Back to the defaults of action 0, one class at a time.
    for (i32 code : {DIK_UP, KS_INP_MOUSE_UP, KS_INP_JOY_UP})
      ASSERT_EQ(ks_play_setup(&player, 1, code, -1, -1, -1, -1, -1, -1, -1, -1, -1), 1);
    const i16 codes[10] = {c.code, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    ASSERT_EQ(ks_play_setup_array(&player, codes, 1), 1);
    plat_dinput_fake_joystick_axis(0, 1, c.stick_y);
    frame({DIK_UP}, 0, c.mouse_dy);
    EXPECT_EQ(player.action[0], c.want) << "code " << c.code;
  }
  plat_dinput_fake_joystick_axis(0, 1, 0);
  // A code of another class replaces that class's slot only: re-binding action 7
  // to Enter leaves the secondary mouse button on it.
  ASSERT_EQ(ks_play_setup(&player, 1, -1, -1, -1, -1, -1, -1, -1, DIK_RETURN, -1, -1), 1);
  plat_dinput_fake_mouse_button(1, 1);
  frame({});
  EXPECT_EQ(player.action[7], 0x80);
  plat_dinput_fake_mouse_button(1, 0);
  frame({DIK_RETURN});
  EXPECT_EQ(player.action[7], 0x80);
  // A mouse and a joystick code each take their own slot.
  ASSERT_EQ(ks_play_setup(&player, 1, -1, -1, -1, -1, 411, 539, -1, -1, -1, -1), 1);
  plat_dinput_fake_mouse_button(3, 1);
  frame({DIK_I});
  EXPECT_EQ(player.action[4], 0x80);
  plat_dinput_fake_mouse_button(3, 0);
  // Codes that are no input are refused and change nothing.
  for (i32 code : {256, 399, 440, 540, -2}) {
    ks_error_code = -1;
    ASSERT_EQ(ks_play_setup(&player, 1, code, -1, -1, -1, -1, -1, -1, -1, -1, -1), 1);
    EXPECT_EQ(ks_error_code, 2) << code;
  }
  frame({DIK_UP});
  EXPECT_EQ(player.action[0], 0x80);
}

TEST_F(PlayerTest, CodeStateAndClass) {
  struct Case {
    i32 code;
    i32 cls;
    u8 *state;
  } cases[] = {
      {0, 0, &ks_inp_keys[0]},         {255, 0, &ks_inp_keys[255]},       {400, 400, &ks_inp_mouse[0]},
      {439, 400, &ks_inp_mouse[39]},   {500, 500, &ks_inp_joy[3][0]},     {539, 500, &ks_inp_joy[3][39]},
      {256, 0, nullptr},               {-1, 0, nullptr},                  {540, 0, nullptr},
  };
  for (const Case &c : cases) {
    ks_error_code = -1;
    EXPECT_EQ(ks_play_code_state(c.code, 3), c.state) << c.code;
    EXPECT_EQ(ks_play_code_class(c.code), c.cls) << c.code;
    EXPECT_EQ(ks_error_code, c.state ? -1 : 2) << c.code;
  }
}

TEST_F(PlayerTest, LaterPlayersAndRemoval) {
  KS_PLAYER second;
  ASSERT_EQ(ks_play_register(&second), 1);
  // The second player reads joystick 1 and has no mouse.
  plat_dinput_fake_joystick_button(1, 0, 1);
  frame({DIK_SPACE}, 0, -50);
  EXPECT_EQ(second.action[6], 0x80);
  EXPECT_EQ(second.action[0], 0);
  EXPECT_EQ(player.action[0], 50);
  EXPECT_EQ(second.joystick[8], 0x80);
  plat_dinput_fake_mouse_button(0, 1);
  plat_dinput_fake_joystick_button(1, 0, 0);
  frame({});
  EXPECT_EQ(second.action[6], 0);
  EXPECT_EQ(player.action[6], 0x80);
  plat_dinput_fake_mouse_button(0, 0);

  ASSERT_EQ(ks_play_remove(&second), 1);
  frame({DIK_UP});
  EXPECT_EQ(second.action[0], 0);  // no longer written
  EXPECT_EQ(player.action[0], 0x80);
  ks_error_code = -1;
  EXPECT_EQ(ks_play_remove(&second), 0);
  EXPECT_EQ(ks_error_code, 1);
  EXPECT_EQ(ks_play_remove(nullptr), 0);
  EXPECT_EQ(ks_error_code, 0);
  EXPECT_EQ(ks_play_register(nullptr), 0);
  EXPECT_EQ(ks_error_code, 0);
  EXPECT_EQ(ks_play_init(nullptr), 0);
}

// Registrations are numbered by how many came before, removals or not; the
// joystick table has rows for the first 16 numbers only.
TEST_F(PlayerTest, PlayersPastTheJoystickTable) {
  std::vector<KS_PLAYER> others(16);
  for (KS_PLAYER &p : others) ASSERT_EQ(ks_play_register(&p), 1);
  KS_PLAYER &last = others[15];  // number 16
  ASSERT_EQ(ks_play_count, 17u);
  // Every joystick row filled: the seventeenth player sees none of it.
  for (int j = 0; j < 2; ++j)
    for (int b = 0; b < 4; ++b) plat_dinput_fake_joystick_button(j, b, 1);
  ks_inp_update();
  memset(ks_inp_joy, 0x80, sizeof(ks_inp_joy));
  ks_play_update();
  EXPECT_EQ(others[14].action[6], 0x80);  // number 15 has a row
  for (int a = 0; a < 10; ++a) EXPECT_EQ(last.action[a], 0) << a;
  for (int b = 0; b < 40; ++b) EXPECT_EQ(last.joystick[b], 0) << b;
  // Its joystick codes are refused; its keyboard still works.
  ks_error_code = -1;
  EXPECT_EQ(ks_play_code_state(508, 16), nullptr);
  EXPECT_EQ(ks_error_code, 2);
  ks_error_code = -1;
  EXPECT_EQ(ks_play_setup(&last, 1, 508, -1, -1, -1, -1, -1, -1, -1, -1, -1), 1);
  EXPECT_EQ(ks_error_code, 2);
  memset(ks_inp_joy, 0, sizeof(ks_inp_joy));
  frame({DIK_UP});
  EXPECT_EQ(last.action[0], 0x80);
  for (int j = 0; j < 2; ++j)
    for (int b = 0; b < 4; ++b) plat_dinput_fake_joystick_button(j, b, 0);
}

TEST_F(PlayerTest, SwappedButtonsAtRegistration) {
  // A first player again, in a fresh module, while Windows swaps the buttons.
  ks_play_deinit();
  ASSERT_EQ(ks_play_init(&play_config), 1);
  ks_inp_buttons_swapped = 1;
  ASSERT_EQ(ks_play_register(&player), 1);
  plat_dinput_fake_mouse_button(1, 1);
  frame({});
  EXPECT_EQ(player.action[6], 0x80);  // the secondary physical button is primary
  EXPECT_EQ(player.action[7], 0);
  plat_dinput_fake_mouse_button(1, 0);
  plat_dinput_fake_mouse_button(0, 1);
  frame({});
  EXPECT_EQ(player.action[7], 0x80);
  plat_dinput_fake_mouse_button(0, 0);
}

// The module's texts, and a failure shown with them once the report switch is on.
TEST_F(PlayerTest, MessagesAndTheReportSwitch) {
  static const char *const want[] = {
      "Passed a NULL player",
      "Tried to remove a player never registered",
      "Trying to assign control that doesn't exist",
      " ",
      "Trying to assign a configuration out of limit in ks_play_setup",
  };
  ASSERT_GE(ks_play_module, 0);
  EXPECT_EQ(ks_error_module_name(ks_play_module), std::string("Player"));
  const char *const *texts = ks_error_module_messages(ks_play_module);
  ASSERT_NE(texts, nullptr);
  for (size_t i = 0; i < sizeof(want) / sizeof(want[0]); ++i) EXPECT_STREQ(texts[i], want[i]) << i;
  ks_test_boxes_clear();
  EXPECT_EQ(ks_play_remove(nullptr), 0);
  EXPECT_TRUE(ks_test_boxes().empty());
  play_config.report = 1;
  EXPECT_EQ(ks_play_code_class(300), 0);
  ASSERT_FALSE(ks_test_boxes().empty());  // the report, then the error module's call-stack box
  EXPECT_EQ(ks_test_boxes()[0].caption, "Alert");
  EXPECT_NE(ks_test_boxes()[0].text.find("Player"), std::string::npos);
  EXPECT_NE(ks_test_boxes()[0].text.find("Trying to assign control that doesn't exist"), std::string::npos);
}
