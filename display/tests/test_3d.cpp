// The 3D back end's start and stop, the identification of the graphics card,
// the drawing forwarders and the per-frame update.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ks_dsp.h"
#include "support_display.h"
#include "support_engine.h"
#include "win_message.h"
#include "win_window.h"

namespace {

// Leaves message handling to the default procedure, so creating or activating a test window does
// not run the display's own procedure.
LRESULT CALLBACK plain_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

void no_copy(KS_BITMAP *, KS_BITMAP *, KS_RECT *, KS_RECT *, u32) {}

// Each test begins with reset display globals, a running engine and a registered window class;
// windows, a mode list and the fake back end are added by the tests that need them. The fixture
// owns the array that ks_dsp_mode_list points to once one_mode has been called.
class Display3d : public ::testing::Test {
 protected:
  void SetUp() override {
    ks_test_display_reset();
    ASSERT_TRUE(ks_test_engine_start());
    ks_test_boxes_clear();
    WNDCLASSA wc = {};
    wc.lpfnWndProc = plain_proc;
    wc.lpszClassName = "Ks3dTest";
    RegisterClassA(&wc);
  }
  void TearDown() override {
    // The array goes first, and the global that aliases it is cleared before anything else runs:
    // the engine stop checks for leftover allocations and must not meet a dangling list, and the
    // final reset frees nothing itself.
    delete[] modes_;
    ks_dsp_mode_list = nullptr;
    EXPECT_EQ(ks_test_engine_stop(), 1) << "nothing left allocated";
    ks_test_display_reset();
  }
  HWND window(const char *title) {
    return CreateWindowExA(0, "Ks3dTest", title, WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr, nullptr,
                           nullptr);
  }
  // Makes a single 16-bit mode the current one. It frees the previous array first, so a loop can
  // call it once per case, and the trailing parentheses zero the fields not set here. List, count,
  // capacity and current index change together so that index 0 stays a valid entry.
  void one_mode(u32 width, u32 height) {
    delete[] modes_;
    modes_ = new KS_VIDEO_MODE[1]();
    modes_[0].width = width;
    modes_[0].height = height;
    modes_[0].bpp = 16;
    ks_dsp_mode_list = modes_;
    ks_dsp_mode_count = 1;
    ks_dsp_mode_capacity = 1;
    ks_dsp_mode_current = 0;
  }
  KS_VIDEO_MODE *modes_ = nullptr;
};

// ---------------------------------------------------------------------------
// Start and stop

TEST_F(Display3d, StartPlacesThePictureAndCallsTheBackEndOnce) {
  // In full screen the corner is half the difference between mode and picture: (1024 - 800) / 2 =
  // 112 and (768 - 600) / 2 = 84. The 639 x 479 row pins down signed division: (639 - 800) / 2 is
  // -161 / 2 = -80, whereas an arithmetic shift, or halving the unsigned difference and keeping 16
  // bits, would give -81.
  struct Case {
    i32 fullscreen;
    u32 mode_w, mode_h;
    i16 pic_w, pic_h;
    i16 x, y;
  } cases[] = {
      {0, 1024, 768, 800, 600, 0, 0},        // windowed: at the corner
      {1, 1024, 768, 800, 600, 112, 84},     // centred in a larger mode
      {1, 801, 601, 800, 600, 0, 0},         // halves truncate
      {1, 800, 600, 800, 600, 0, 0},
      {1, 640, 480, 800, 600, -80, -60},     // a smaller mode: the picture overhangs
      {1, 639, 479, 800, 600, -80, -60},     // negative halves truncate toward zero
  };
  HWND hwnd = window("Main");
  ks_dsp_hwnd = hwnd;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.mode_w) + "x" + std::to_string(c.mode_h) + " full " + std::to_string(c.fullscreen));
    KsFake3d &fake = ks_test_fake_3d_install();
    // A result of 0 keeps the exclusive flag and the card identification out of this test, which
    // is about placement alone.
    fake.init_result = 0;
    // Each case must be a first start. With the flag left at 1 by the case before, ks_dsp_3d_start
    // would skip the back end and the fresh record would count no call.
    ks_dsp_3d_on = 0;
    ks_dsp_fullscreen = c.fullscreen;
    one_mode(c.mode_w, c.mode_h);
    ks_dsp_virtual_screen.w = c.pic_w;
    ks_dsp_virtual_screen.h = c.pic_h;
    ks_dsp_3d_start();
    ASSERT_EQ(fake.count("ks_dsp_3d_init"), 1);
    EXPECT_EQ(fake.init_window, hwnd);
    EXPECT_EQ(fake.init_area.x, c.x);
    EXPECT_EQ(fake.init_area.y, c.y);
    EXPECT_EQ(fake.init_area.w, c.pic_w);
    EXPECT_EQ(fake.init_area.h, c.pic_h);
    EXPECT_EQ(ks_dsp_3d_on, 1);
    EXPECT_STREQ(ks_dsp_renderer, fake.renderer);  // handed back through the out pointers
    EXPECT_STREQ(ks_dsp_vendor, fake.vendor);
  }
}

TEST_F(Display3d, TheExclusiveFlagIsTheValueEightOfTheResult) {
  // The rows show that bit 3 is tested, not equality with 8: 0xFF and 0x108 contain it and count,
  // while 7, 16 and 0x100 do not. The record's type gains just that bit, so 1 becomes 9 even for
  // 0xFF.
  struct Case {
    u32 result;
    bool exclusive;
  } cases[] = {{0, false}, {8, true}, {0xFF, true}, {0x100, false}, {7, false}, {16, false}, {0x108, true}};
  KsTestGame &game = ks_test_game();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.result);
    KsFake3d &fake = ks_test_fake_3d_install();
    fake.init_result = c.result;
    fake.renderer = "RIVA TNT2/AGP/SSE";
    ks_dsp_3d_on = 0;
    ks_dsp_3d_exclusive = c.exclusive ? 0 : 1;  // the start decides it either way
    game.current_mode = {};
    game.current_mode.type = 1;
    game.current_mode.card_depth = 99;
    ks_dsp_current_mode = &game.current_mode;
    ks_dsp_3d_start();
    EXPECT_EQ(ks_dsp_3d_exclusive, c.exclusive ? 1 : 0);
    EXPECT_EQ(game.current_mode.type, c.exclusive ? 9u : 1u);
    // The card is identified only with the screen held exclusively.
    EXPECT_EQ(game.current_mode.card_id, c.exclusive ? 32u : 0u);
    EXPECT_EQ(game.current_mode.card_depth, c.exclusive ? 32u : 99u);
  }
  // No current-mode record yet: the flag alone.
  KsFake3d &fake = ks_test_fake_3d_install();
  fake.init_result = 8;
  ks_dsp_3d_on = 0;
  ks_dsp_current_mode = nullptr;
  ks_dsp_3d_start();
  EXPECT_EQ(ks_dsp_3d_exclusive, 1);
}

TEST_F(Display3d, ALaterStartOnlyPutsTheCopyHooksBack) {
  KsFake3d &fake = ks_test_fake_3d_install();
  ks_dsp_3d_start();
  EXPECT_EQ(ks_bit_copy_hook, &ks_bit_copy_3d);
  EXPECT_EQ(ks_bit_copy_transp_hook, &ks_bit_copy_transp_3d);
  // Both hooks are knocked out and the back end's answer is changed to 0. A second real start
  // would then raise the count to 2 and clear the exclusive flag, so the checks after it catch
  // either.
  ks_bit_copy_hook = no_copy;
  ks_bit_copy_transp_hook = no_copy;
  fake.init_result = 0;
  ks_dsp_3d_start();
  EXPECT_EQ(fake.count("ks_dsp_3d_init"), 1);
  EXPECT_EQ(ks_dsp_3d_exclusive, 1);  // kept from the first start
  EXPECT_EQ(ks_bit_copy_hook, &ks_bit_copy_3d);
  EXPECT_EQ(ks_bit_copy_transp_hook, &ks_bit_copy_transp_3d);
}

// ks_dsp_3d_on guards both directions: a stop with it at 0 calls nothing, and the stop that clears
// it makes the next start a first start again. The exclusive flag is not cleared, so after a stop
// it tells about the last start, not about the present state.
TEST_F(Display3d, StopEndsARunningBackEndOnly) {
  KsFake3d &fake = ks_test_fake_3d_install();
  ks_dsp_3d_stop();
  EXPECT_EQ(fake.count("ks_dsp_3d_deinit"), 0);
  ks_dsp_3d_start();
  ks_dsp_3d_stop();
  EXPECT_EQ(fake.count("ks_dsp_3d_deinit"), 1);
  EXPECT_EQ(ks_dsp_3d_on, 0);
  EXPECT_EQ(ks_dsp_3d_exclusive, 1);  // keeps its value
  ks_dsp_3d_stop();
  EXPECT_EQ(fake.count("ks_dsp_3d_deinit"), 1);
  // A start after the stop runs the back end's start again.
  ks_dsp_3d_start();
  EXPECT_EQ(fake.count("ks_dsp_3d_init"), 2);
}

// ---------------------------------------------------------------------------
// Card identification

TEST_F(Display3d, CardIdentificationTable) {
  // Case is ignored and a word may stand anywhere in the string: NVIDIA GeForce 256 gets 33, while
  // NVIDIA GeForce2 MX gets 32. With no match, or a null or empty string, id and memory become 0
  // but the depth keeps its old value, here 99.
  struct Case {
    const char *renderer;
    u32 id, memory, depth;
  } cases[] = {
      {"Voodoo2", 3, 4, 16},
      {"Voodoo3 (tm)/2 TMUs", 4, 8, 16},
      {"voodoo4 4500", 5, 16, 16},
      {"Voodoo5 5500 AGP", 6, 16, 32},
      {"Banshee", 1, 8, 16},
      {"RIVA TNT2/AGP/SSE", 32, 16, 32},
      {"GeForce 256/AGP", 33, 16, 32},
      {"geforce 256/agp", 33, 16, 32},
      {"NVIDIA GeForce 256", 33, 16, 32},   // the earlier word of the table wins
      {"NVIDIA GeForce2 MX", 32, 16, 32},
      {"RAGE 128 x86/SSE", 61, 16, 32},
      {"Voodoo3 TNT", 4, 8, 16},            // table order, not position in the string
      {"Rage128 Pro", 0, 0, 99},            // no word of the table
      {"software rasterizer (256 bits)", 0, 0, 99},
      {"", 0, 0, 99},
      {nullptr, 0, 0, 99},
  };
  KsTestGame &game = ks_test_game();
  ks_dsp_current_mode = &game.current_mode;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.renderer ? c.renderer : "(null)");
    game.current_mode.card_id = 77;
    game.current_mode.card_memory = 77;
    game.current_mode.card_depth = 99;
    ks_dsp_renderer = c.renderer;
    ks_dsp_3d_card_identify();
    EXPECT_EQ(game.current_mode.card_id, c.id);
    EXPECT_EQ(game.current_mode.card_memory, c.memory);
    EXPECT_EQ(game.current_mode.card_depth, c.depth);
  }
  // The renderer string itself stays as the back end gave it.
  ks_dsp_renderer = "GeForce 256/AGP";
  ks_dsp_3d_card_identify();
  EXPECT_STREQ(ks_dsp_renderer, "GeForce 256/AGP");
  // Without a current-mode record there is nothing to fill.
  ks_dsp_current_mode = nullptr;
  ks_dsp_3d_card_identify();
}

// ---------------------------------------------------------------------------
// Forwarders

struct Drawn {
  // The draw and get functions below replace this whole record on each call, so it describes the
  // latest call and entry 0 is its name; only the update slot appends.
  std::vector<std::string> calls;
  KS_BITMAP *bmp = nullptr;
  std::vector<i32> args;
  KS_RECT *rect = nullptr;
} drawn;

// This and the three drawing functions after it return different numbers, 110 to 113, so a
// forwarder wired to the wrong slot, or one that drops the result, is noticed.
i32 draw_pixel(KS_BITMAP *b, i32 x, i32 y, u32 c) {
  drawn = {{"pixel"}, b, {x, y, (i32)c}, nullptr};
  return 110;
}
i32 draw_line(KS_BITMAP *b, i32 x0, i32 y0, i32 x1, i32 y1, u32 c) {
  drawn = {{"line"}, b, {x0, y0, x1, y1, (i32)c}, nullptr};
  return 111;
}
i32 draw_rectangle(KS_BITMAP *b, KS_RECT *r, u32 c) {
  drawn = {{"rectangle"}, b, {(i32)c}, r};
  return 112;
}
i32 draw_circle(KS_BITMAP *b, i32 cx, i32 cy, i32 radius, u32 c) {
  drawn = {{"circle"}, b, {cx, cy, radius, (i32)c}, nullptr};
  return 113;
}
u32 get_pixel(KS_BITMAP *b, i32 x, i32 y) {
  drawn = {{"get"}, b, {x, y}, nullptr};
  return 0xFFFFFF;
}
// Appends, so a second call within one present would show as a second entry. Its 5 differs from
// the 1 that ks_dsp_present_3d answers, which shows that the slot's result is not passed on.
i32 display_update_slot(void) {
  drawn.calls.push_back("update");
  return 5;
}

TEST_F(Display3d, ForwardersHandTheirArgumentsToTheSlotsUnchanged) {
  KS_DSP_3D_INTERFACE table = {};
  table.ks_bit_3d_draw_pixel = draw_pixel;
  table.ks_bit_3d__draw_line = draw_line;
  table.ks_bit_3d__draw_rectangle = draw_rectangle;
  table.ks_bit_3d__draw_circle = draw_circle;
  table.ks_bit_3d_get_pixel = get_pixel;
  ks_dsp_3d_interface_set(&table);
  KS_BITMAP bmp = {};
  KS_RECT rect = {1, 2, 3, 4};

  EXPECT_EQ(ks_bit_draw_pixel(&bmp, -5, 7, 0x123456), 110);
  EXPECT_EQ(drawn.calls[0], "pixel");
  EXPECT_EQ(drawn.bmp, &bmp);
  EXPECT_EQ(drawn.args, (std::vector<i32>{-5, 7, 0x123456}));
  EXPECT_EQ(ks_bit_draw_line(&bmp, 1, 2, 3, 4, 0xABCDEF), 111);
  EXPECT_EQ(drawn.args, (std::vector<i32>{1, 2, 3, 4, 0xABCDEF}));
  EXPECT_EQ(ks_bit_draw_rectangle(&bmp, &rect, 9), 112);
  EXPECT_EQ(drawn.rect, &rect);
  EXPECT_EQ(drawn.args, (std::vector<i32>{9}));
  EXPECT_EQ(ks_bit_draw_circle(nullptr, 10, 20, 30, 40), 113);
  EXPECT_EQ(drawn.bmp, nullptr);
  EXPECT_EQ(drawn.args, (std::vector<i32>{10, 20, 30, 40}));
  EXPECT_EQ(ks_bit_get_pixel(&bmp, 3, -4), 0xFFFFFFu);
  EXPECT_EQ(drawn.args, (std::vector<i32>{3, -4}));
  EXPECT_TRUE(ks_test_boxes().empty());

  // Before a back end fills them, each forwarder reaches its default.
  ks_dsp_3d_interface_set(nullptr);
  // The defaults differ in their answer: the drawing one returns what the message box returned,
  // the reading one shows its box too but returns 0.
  EXPECT_EQ(ks_bit_draw_pixel(&bmp, 0, 0, 0), 1);  // the box's answer
  EXPECT_EQ(ks_bit_get_pixel(&bmp, 0, 0), 0u);
  ASSERT_EQ(ks_test_boxes().size(), 2u);
  EXPECT_EQ(ks_test_boxes()[0].text, "ks_bit_3d_draw_pixel_default called before calling ks_dsp_3d_interface_set ()");
  EXPECT_EQ(ks_test_boxes()[1].text, "ks_bit_3d_get_pixel_default called before calling ks_dsp_3d_interface_set ()");
}

// ---------------------------------------------------------------------------
// Presenting

i32 hook_result = 0;
int hook_calls = 0;
i32 present_hook(void) {
  hook_calls++;
  return hook_result;
}

TEST_F(Display3d, PresentCallsTheUpdateSlotAndAnswersOne) {
  KS_DSP_3D_INTERFACE table = {};
  table.ks_dsp_3d_display_update = display_update_slot;
  ks_dsp_3d_interface_set(&table);
  // Needed because the update slot appends: the forwarder test leaves an entry in this shared
  // record, and the comparison below is with the whole list.
  drawn = {};
  EXPECT_EQ(ks_dsp_present_3d(), 1);
  EXPECT_EQ(drawn.calls, (std::vector<std::string>{"update"}));
}

TEST_F(Display3d, DisplayUpdateReturnsThePresentHooksResult) {
  // With 3D the picture is the back end's; without, the DirectDraw path
  // presents the virtual screen first (nothing to present to yet here).
  for (i32 on : {1, 0}) {
    SCOPED_TRACE(on);
    ks_dsp_3d_on = on;
    // Without a hook the update answers 0. The 7 below shows that a hook's result is returned as
    // it is, not reduced to 0 or 1.
    ks_dsp_present_hook = nullptr;
    EXPECT_EQ(ks_dsp_display_update(), 0);
    ks_dsp_present_hook = present_hook;
    hook_calls = 0;
    for (i32 result : {1, 0, 7}) {
      hook_result = result;
      EXPECT_EQ(ks_dsp_display_update(), result);
    }
    EXPECT_EQ(hook_calls, 3);
  }
}

// A full-screen-only game of the design size steps aside (as Alt+Tab) on
// every frame another window is in front.
TEST_F(Display3d, DisplayUpdatePostsAltTabWhileAnotherWindowIsInFront) {
  HWND main_window = window("Main");
  HWND other = window("Other");
  ks_dsp_hwnd = main_window;
  ks_dsp_3d_on = 1;
  KsTestGame &game = ks_test_game();
  ks_dsp_video_options = &game.options;
  // A post needs video on, both KS_DSP_FULLSCREEN_ONLY and KS_DSP_DESIGN_SIZE, and a foreground
  // window other than ks_dsp_hwnd. Each row that expects no post breaks exactly one of these;
  // KS_DSP_USE_3D makes no difference.
  struct Case {
    i32 video_on;
    u32 flags;
    HWND foreground;
    bool posted;
  } cases[] = {
      {1, KS_DSP_USE_3D | KS_DSP_FULLSCREEN_ONLY | KS_DSP_DESIGN_SIZE, other, true},
      {1, KS_DSP_FULLSCREEN_ONLY | KS_DSP_DESIGN_SIZE, other, true},
      {1, KS_DSP_USE_3D | KS_DSP_FULLSCREEN_ONLY | KS_DSP_DESIGN_SIZE, main_window, false},
      {0, KS_DSP_USE_3D | KS_DSP_FULLSCREEN_ONLY | KS_DSP_DESIGN_SIZE, other, false},
      {1, KS_DSP_USE_3D | KS_DSP_FULLSCREEN_ONLY, other, false},  // the game's own flags
      {1, KS_DSP_USE_3D | KS_DSP_DESIGN_SIZE, other, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.flags) + (c.foreground == other ? " other in front" : " main in front"));
    ks_dsp_video_on = c.video_on;
    game.options.flags = c.flags;
    SetForegroundWindow(c.foreground);
    ASSERT_EQ(GetForegroundWindow(), c.foreground);
    plat_message_queue_clear();
    for (int frame = 0; frame < 3; frame++) ks_dsp_display_update();
    int posted = 0;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, WM_SYSKEYDOWN, WM_SYSKEYDOWN, PM_REMOVE)) {
      EXPECT_EQ(msg.hwnd, main_window);
      EXPECT_EQ(msg.wParam, (WPARAM)VK_TAB);
      EXPECT_EQ(msg.lParam, 0);
      posted++;
    }
    EXPECT_EQ(posted, c.posted ? 3 : 0);  // one per frame
  }
  // No video options yet: nothing to test against.
  ks_dsp_video_options = nullptr;
  // The last case left the other window in front, so with video on it is the missing options
  // record that holds the post back.
  ks_dsp_video_on = 1;
  plat_message_queue_clear();
  ks_dsp_display_update();
  MSG msg;
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_SYSKEYDOWN, WM_SYSKEYDOWN, PM_REMOVE));
}

}  // namespace
