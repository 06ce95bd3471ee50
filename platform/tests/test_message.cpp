// The message queue, dispatch, the default window procedure, key messages and
// the input script.
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "support_paths.h"
#include "support_window.h"
#include "win_timer.h"

namespace {

using Queue = WindowModel;

// GetMessageA answers 1 for a message, 0 for WM_QUIT and -1 for an error, so a loop that only
// tests for non-zero would run on after an error.
TEST_F(Queue, MessagesComeInPostedOrderAndQuitAfterWhatWasPostedBeforeIt) {
  HWND h = make();
  PostMessageA(h, WM_USER, 1, 0);
  PostMessageA(nullptr, WM_USER, 2, 0);
  PostQuitMessage(7);
  MSG msg;
  ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), 1);
  EXPECT_EQ(msg.hwnd, h);
  EXPECT_EQ(msg.wParam, 1u);
  ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), 1);
  EXPECT_EQ(msg.hwnd, nullptr);
  EXPECT_EQ(msg.wParam, 2u);
  ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), 0) << "WM_QUIT ends the loop";
  EXPECT_EQ(msg.message, (UINT)WM_QUIT);
  EXPECT_EQ(msg.wParam, 7u);
  // WM_QUIT is handed out once. After GetMessageA has taken it, the queue is empty again.
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(GetMessageA(nullptr, nullptr, 0, 0), -1);
  EXPECT_EQ(GetMessageA(&msg, (HWND)(uintptr_t)0x7FFFFFF0, 0, 0), -1) << "no such window";
}

TEST_F(Queue, PeekFiltersByWindowAndRangeAndCanLeaveTheMessage) {
  HWND a = make();
  HWND b = make();
  PostMessageA(a, WM_KEYDOWN, 'A', 0);
  PostMessageA(b, WM_USER, 0, 0);
  PostMessageA(a, WM_COMMAND, 40004, 0);
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, b, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, (UINT)WM_USER);
  // Takes the last of the three messages past the two before it. WM_KEYDOWN for a and WM_USER for
  // b stay, which gives the count of 2 below.
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_COMMAND, WM_COMMAND, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 40004u);
  EXPECT_FALSE(PeekMessageA(&msg, a, WM_COMMAND, WM_COMMAND, PM_REMOVE));
  EXPECT_EQ(plat_message_queue_count(), 2) << "PM_NOREMOVE left the message";
  PostQuitMessage(0);
  // The queued WM_KEYDOWN belongs to a, so nothing matches this filter and the pending quit is
  // returned instead.
  ASSERT_TRUE(PeekMessageA(&msg, b, WM_KEYDOWN, WM_KEYDOWN, PM_REMOVE));
  EXPECT_EQ(msg.message, (UINT)WM_QUIT) << "WM_QUIT passes every filter";
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, (UINT)WM_KEYDOWN);
  EXPECT_EQ(msg.hwnd, a);
  EXPECT_FALSE(PeekMessageA(nullptr, nullptr, 0, 0, PM_REMOVE));
}

// Makes the result depend on both parameters, so a swapped or lost one shows: 4 and 2 give 42, 5
// and 1 give 51. Other messages still reach the log.
LRESULT CALLBACK answering_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_USER) return (LRESULT)(wparam * 10 + (WPARAM)lparam);
  return logging_proc(hwnd, message, wparam, lparam);
}

TEST_F(Queue, DispatchAndSendCallTheWindowProcedure) {
  HWND h = make();
  SetWindowLongPtrA(h, GWLP_WNDPROC, (LONG_PTR)answering_proc);
  EXPECT_EQ(SendMessageA(h, WM_USER, 4, 2), 42);
  MSG msg = {};
  msg.hwnd = h;
  msg.message = WM_USER;
  msg.wParam = 5;
  msg.lParam = 1;
  EXPECT_EQ(DispatchMessageA(&msg), 51);
  msg.hwnd = nullptr;
  EXPECT_EQ(DispatchMessageA(&msg), 0) << "a message of no window goes nowhere";
  msg.hwnd = h;
  // The message keeps the old handle, as one would that was still waiting when its window was
  // destroyed. Dispatch has to notice this and return 0 without calling the procedure.
  DestroyWindow(h);
  EXPECT_EQ(DispatchMessageA(&msg), 0) << "a window destroyed since the post";
  EXPECT_EQ(DispatchMessageA(nullptr), 0);
}

TEST_F(Queue, CloseDestroysTheWindowAndTheLoopEndsWithQuit) {
  HWND h = make("Test Quitting");
  ShowWindow(h, SW_SHOW);
  PostMessageA(h, WM_CLOSE, 0, 0);
  // Cleared after the post, because posting does not call the procedure. The log then starts with
  // what the loop dispatches and holds nothing from creating or showing the window.
  message_log().clear();
  MSG msg;
  // Starts at a value the quit does not carry, so the 0 expected below can only come from
  // WM_QUIT's wParam.
  int result = -2;
  for (int i = 0; i < 100; ++i) {
    BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0) {
      result = (int)msg.wParam;
      break;
    }
    DispatchMessageA(&msg);
  }
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(IsWindow(h));
  // Only the first and last entries are fixed, which leaves room for other messages between
  // WM_CLOSE and WM_DESTROY.
  std::vector<UINT> ids = logged_ids();
  ASSERT_GE(ids.size(), 2u);
  EXPECT_EQ(ids.front(), (UINT)WM_CLOSE);
  EXPECT_EQ(ids.back(), (UINT)WM_DESTROY);
}

TEST_F(Queue, AltF4ClosesTheWindowAndF4AloneDoesNot) {
  struct Case {
    UINT message;
    WPARAM key;
    LPARAM lparam;
    bool closes;
  };
  // Bit 29 of lParam says that Alt is held. Closing needs all three together: a system key
  // message, F4 and that bit. Each of the other rows lacks at least one of them.
  const Case cases[] = {
      {WM_SYSKEYDOWN, VK_F4, 1 << 29, true},
      {WM_SYSKEYDOWN, VK_F4, 0, false},  // F10-style system key without Alt
      {WM_KEYDOWN, VK_F4, 0, false},
      {WM_SYSKEYDOWN, VK_RETURN, 1 << 29, false},
  };
  for (const Case &c : cases) {
    HWND h = make();
    message_log().clear();
    DefWindowProcA(h, c.message, c.key, c.lparam);
    EXPECT_EQ(!IsWindow(h), c.closes) << c.message << " " << c.key;
    if (c.closes) {
      // The key does not close the window directly. It becomes WM_SYSCOMMAND with SC_CLOSE, whose
      // default handling sends WM_CLOSE, and that one's destroys the window.
      EXPECT_EQ(logged_ids(h), (std::vector<UINT>{WM_SYSCOMMAND, WM_CLOSE, WM_DESTROY}));
      EXPECT_EQ(logged_first(WM_SYSCOMMAND)->wparam, (WPARAM)SC_CLOSE);
    }
    if (IsWindow(h)) DestroyWindow(h);
  }
}

TEST_F(Queue, SystemCommandsTheDefaultHandlingLeavesAlone) {
  HWND h = make();
  ShowWindow(h, SW_SHOW);
  // Each command has to return 0 and leave the window as it is, neither destroyed nor minimized.
  for (WPARAM command : {(WPARAM)SC_SCREENSAVE, (WPARAM)SC_MONITORPOWER, (WPARAM)SC_TASKLIST, (WPARAM)0xF012}) {
    EXPECT_EQ(DefWindowProcA(h, WM_SYSCOMMAND, command, 0), 0);
    EXPECT_TRUE(IsWindow(h));
    EXPECT_FALSE(IsIconic(h));
  }
  // The command has to be masked before it is compared: SC_MINIMIZE with 2 in its low four bits
  // still minimizes.
  DefWindowProcA(h, WM_SYSCOMMAND, SC_MINIMIZE | 2, 0);
  EXPECT_TRUE(IsIconic(h)) << "the low bits of the command are the system's own";
}

// ---- Keys ---------------------------------------------------------------------

TEST_F(Queue, KeysArriveAsVirtualKeysAndWithAltAsSystemKeys) {
  HWND h = make();
  ShowWindow(h, SW_SHOW);
  drain();
  message_log().clear();
  struct Step {
    int vk, down;
    UINT expect;
  };
  // A key is a system key while Alt is down without Ctrl. X arrives plain under Ctrl+Alt, but
  // letting go of Ctrl leaves Alt alone, so that release is already WM_SYSKEYUP. F10 is a system
  // key even without Alt.
  const Step steps[] = {
      {'A', 1, WM_KEYDOWN},          {'A', 0, WM_KEYUP},           {VK_MENU, 1, WM_SYSKEYDOWN},
      {VK_RETURN, 1, WM_SYSKEYDOWN}, {VK_RETURN, 0, WM_SYSKEYUP},  {VK_TAB, 1, WM_SYSKEYDOWN},
      {VK_TAB, 0, WM_SYSKEYUP},      {VK_CONTROL, 1, WM_KEYDOWN},  {'X', 1, WM_KEYDOWN},  // Ctrl+Alt: AltGr
      {'X', 0, WM_KEYUP},            {VK_CONTROL, 0, WM_SYSKEYUP}, {VK_MENU, 0, WM_SYSKEYUP},  // Alt alone again
      {VK_F10, 1, WM_SYSKEYDOWN},    {VK_F10, 0, WM_SYSKEYUP},     {VK_ESCAPE, 1, WM_KEYDOWN},
  };
  // All keys are fed before the first message is read. Each message must therefore reflect the
  // keys held at its own event, not those held at the end, when Alt is long up.
  for (const Step &s : steps) ASSERT_TRUE(plat_events_key(s.vk, s.down));
  MSG msg;
  for (const Step &s : steps) {
    // The range leaves out paint and other window messages, so one read gives one step's key
    // message.
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_KEYDOWN, WM_SYSKEYUP, PM_REMOVE));
    EXPECT_EQ(msg.message, s.expect) << "key " << s.vk << (s.down ? " down" : " up");
    EXPECT_EQ(msg.wParam, (WPARAM)s.vk);
    EXPECT_EQ(msg.hwnd, h);
    // Bit 31 is the transition bit: 0 for a press, 1 for a release.
    EXPECT_EQ((msg.lParam >> 31) & 1, s.down ? 0 : 1);
  }
  // Key codes 0 and 255 are refused, the values just outside the usable range of 1 to 254.
  EXPECT_FALSE(plat_events_key(0, 1));
  EXPECT_FALSE(plat_events_key(255, 1));
}

TEST_F(Queue, KeyMessagesCarryScanCodeAltAndPreviousState) {
  HWND h = make();
  ShowWindow(h, SW_SHOW);
  drain();
  plat_events_key('A', 1);
  plat_events_key('A', 1);  // held: a repeat
  plat_events_key(VK_MENU, 1);
  plat_events_key(VK_F4, 1);
  plat_events_key(VK_LEFT, 1);
  MSG msg;
  struct Expect {
    int scan;
    bool extended, alt, previous;
  };
  // The second A has the previous-state bit set because the key was already down. Left shares its
  // scan code 0x4B with a keypad key, so the extended bit tells the two apart. F4 and Left carry
  // the Alt bit because Alt is still held.
  const Expect expect[] = {{0x1E, false, false, false}, {0x1E, false, false, true}, {0x38, false, true, false},
                           {0x3E, false, true, false},  {0x4B, true, true, false}};
  for (const Expect &e : expect) {
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_KEYDOWN, WM_SYSKEYUP, PM_REMOVE));
    EXPECT_EQ((msg.lParam >> 16) & 0xFF, e.scan);
    EXPECT_EQ(((msg.lParam >> 24) & 1) != 0, e.extended) << e.scan;
    EXPECT_EQ(((msg.lParam >> 29) & 1) != 0, e.alt) << e.scan;
    EXPECT_EQ(((msg.lParam >> 30) & 1) != 0, e.previous) << e.scan;
    // The low 16 bits are the repeat count. A held key gives a message of its own for each repeat,
    // so the count stays 1.
    EXPECT_EQ(msg.lParam & 0xFFFF, 1);
  }
  // The 0x8000 bit means the key is down. Pressing the general Alt key also marks the left one as
  // down.
  EXPECT_TRUE(GetKeyState('A') & 0x8000);
  EXPECT_TRUE(GetAsyncKeyState(VK_MENU) & 0x8000);
  EXPECT_TRUE(GetKeyState(VK_LMENU) & 0x8000);
  plat_events_key(VK_MENU, 0);
  EXPECT_FALSE(GetKeyState(VK_MENU) & 0x8000);
  // Lets go of the remaining keys, so none is still held when the test ends.
  plat_events_key('A', 0);
  plat_events_key(VK_F4, 0);
  plat_events_key(VK_LEFT, 0);
  EXPECT_EQ(GetKeyState(-1), 0);
}

TEST_F(Queue, TranslateMakesTheCharacterOfAKey) {
  HWND h = make();
  ShowWindow(h, SW_SHOW);
  drain();
  struct Case {
    int vk;
    bool shift;
    UINT message;
    int expect;  // 0: no character
  };
  const Case cases[] = {
      {'A', false, WM_KEYDOWN, 'a'},   {'A', true, WM_KEYDOWN, 'A'},      {'1', true, WM_KEYDOWN, '!'},
      {'7', false, WM_KEYDOWN, '7'},   {VK_RETURN, false, WM_KEYDOWN, 13}, {VK_SPACE, false, WM_KEYDOWN, ' '},
      {VK_BACK, false, WM_KEYDOWN, 8}, {VK_OEM_MINUS, true, WM_KEYDOWN, '_'}, {VK_F1, false, WM_KEYDOWN, 0},
      {VK_LEFT, false, WM_KEYDOWN, 0}, {'A', false, WM_KEYUP, 0},          {'S', false, WM_SYSKEYDOWN, 's'},
  };
  for (const Case &c : cases) {
    // The message itself does not carry Shift. TranslateMessage has to take it from the key state,
    // so the key is really pressed here.
    if (c.shift) plat_events_key(VK_SHIFT, 1);
    // Pressing Shift, or releasing it in the round before, queues a key message of its own. With
    // the queue emptied, anything found below was made by TranslateMessage.
    plat_message_queue_clear();
    MSG key = {};
    key.hwnd = h;
    key.message = c.message;
    key.wParam = (WPARAM)c.vk;
    EXPECT_EQ(TranslateMessage(&key), c.expect != 0) << c.vk;
    MSG msg;
    if (c.expect) {
      ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) << c.vk;
      // A system key gives WM_SYSCHAR instead of WM_CHAR, so Alt with S is not taken for typed
      // text.
      EXPECT_EQ(msg.message, c.message == WM_SYSKEYDOWN ? (UINT)WM_SYSCHAR : (UINT)WM_CHAR);
      EXPECT_EQ(msg.wParam, (WPARAM)c.expect) << c.vk;
    } else {
      EXPECT_EQ(plat_message_queue_count(), 0) << c.vk;
    }
    if (c.shift) plat_events_key(VK_SHIFT, 0);
  }
  EXPECT_FALSE(TranslateMessage(nullptr));
  // The character comes before the keys queued after its own.
  plat_message_queue_clear();
  plat_events_key('B', 1);
  // The release is already waiting when the press is translated. Were the character put at the end
  // of the queue, the next read would give WM_KEYUP instead of WM_CHAR.
  plat_events_key('B', 0);
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  TranslateMessage(&msg);
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, (UINT)WM_CHAR);
  EXPECT_EQ(msg.wParam, (WPARAM)'b');
}

// ---- The input script -----------------------------------------------------------

DWORD g_fake_now = 0;
// Stands in for the real clock, so a test moves time by setting g_fake_now and no test has to
// sleep.
DWORD fake_clock() { return g_fake_now; }

class Script : public WindowModel {
 protected:
  void SetUp() override {
    WindowModel::SetUp();
    folder = plat_test_folder("script");
    // Script times count from the moment of loading. With the clock at 5000, a line at 40 is due
    // at 5040.
    g_fake_now = 5000;
    plat_clock_source_set(fake_clock);
  }
  void TearDown() override {
    // The real clock goes back in and leftover events are dropped before the base class takes its
    // windows down.
    plat_clock_source_set(nullptr);
    plat_input_script_clear();
    std::filesystem::remove_all(folder);
    WindowModel::TearDown();
  }
  std::string write(const std::string &text) {
    std::string path = (folder / "input.txt").string();
    // Binary mode keeps line ends as the test wrote them. The unnamed stream closes at the end of
    // the statement, so the file is complete before the path is used.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::filesystem::path folder;
};

TEST_F(Script, EventsArePlayedAtTheirTimesToTheActiveWindow) {
  HWND h = make();
  ShowWindow(h, SW_SHOW);
  drain();
  const std::string path = write(
      "# Alt+Enter, then a press of F9\r\n"
      "\n"
      "100 down alt\r\n"
      "100 press RETURN\n"
      "  150 up MENU\n"
      "40 press 0x78\n");
  // A press counts as two events, down and up, so the four lines give 1 + 2 + 1 + 2 = 6. The
  // comment and the blank line give none. "alt" and "MENU" are the same key, and 0x78 is the code
  // of F9.
  ASSERT_EQ(plat_input_script_load(path.c_str()), 6);
  MSG msg;
  g_fake_now = 5039;
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_KEYDOWN, WM_SYSKEYUP, PM_REMOVE)) << "nothing is due yet";
  g_fake_now = 5040;
  std::vector<std::pair<UINT, WPARAM>> got;
  while (PeekMessageA(&msg, nullptr, WM_KEYDOWN, WM_SYSKEYUP, PM_REMOVE)) got.push_back({msg.message, msg.wParam});
  EXPECT_EQ(got, (std::vector<std::pair<UINT, WPARAM>>{{WM_KEYDOWN, VK_F9}, {WM_KEYUP, VK_F9}}))
      << "lines are played in time order";
  // The F9 press has used two of the six events, although its line stands last in the file.
  EXPECT_EQ(plat_input_script_pending(), 4);
  got.clear();
  // Everything left is overdue by now and comes in one go. The two lines at 100 keep their order
  // in the file, so Alt goes down before Return and makes it a system key.
  g_fake_now = 5200;
  while (PeekMessageA(&msg, nullptr, WM_KEYDOWN, WM_SYSKEYUP, PM_REMOVE)) got.push_back({msg.message, msg.wParam});
  EXPECT_EQ(got, (std::vector<std::pair<UINT, WPARAM>>{{WM_SYSKEYDOWN, VK_MENU},
                                                        {WM_SYSKEYDOWN, VK_RETURN},
                                                        {WM_SYSKEYUP, VK_RETURN},
                                                        {WM_SYSKEYUP, VK_MENU}}));
  EXPECT_EQ(plat_input_script_pending(), 0);
}

TEST_F(Script, EventsWaitForAWindowToTakeThem) {
  ASSERT_EQ(plat_input_script_load(write("0 press ESC\n").c_str()), 2);
  MSG msg;
  // The event is due at once, but there is no window to take it. It has to stay pending instead of
  // being dropped.
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(plat_input_script_pending(), 2);
  HWND h = make();
  ShowWindow(h, SW_SHOW);
  drain();  // the paint and what showing posted
  EXPECT_EQ(plat_input_script_pending(), 0);
  // The key went through dispatch to the window's procedure, and only once, even though it had
  // waited.
  EXPECT_EQ(logged_count(WM_KEYDOWN, h), 1);
}

TEST_F(Script, AMalformedScriptIsRefusedWhole) {
  const char *bad[] = {
      "100 down\n",            // no key
      "100 hold A\n",          // no such action
      "-5 down A\n",           // a time before the start
      "1x down A\n",           // not a number
      "100 down NOSUCHKEY\n",  // no such key
      "100 down A extra\n",    // more than three fields
      "100 down 255\n",
      "100 down 0x100\n",
      "99999999999 down A\n",
  };
  for (const char *text : bad) {
    const std::string content = std::string("0 press A\n") + text;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(plat_input_script_load(write(content).c_str()), -1) << text;
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("line 2"), std::string::npos) << err;
    EXPECT_EQ(plat_input_script_pending(), 0) << "nothing of a refused script is played";
  }
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(plat_input_script_load((folder / "missing.txt").string().c_str()), -1);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("cannot be read"), std::string::npos);
  ::testing::internal::CaptureStderr();
  // A line of 600 digits is reported by its length, before its number is looked at.
  EXPECT_EQ(plat_input_script_load(write(std::string(600, '1') + " down A\n").c_str()), -1);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("too long"), std::string::npos);
  EXPECT_EQ(plat_input_script_load(write("").c_str()), 0) << "an empty script is no error";
}

}  // namespace
