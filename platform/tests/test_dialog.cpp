// The modal dialog on the window model: the about box as the program makes it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win_dialog.h"
#include "win_message.h"
#include "win_msgbox.h"
#include "win_resource.h"
#include "win_window.h"

namespace {

// Builds an in-memory dialog template, registers it as a resource and runs it through the modal
// dialog calls, checking results, text, placement and clean-up. The fixture registers the template
// and creates a main window before each test. The test fills in a DialogRun saying which message
// should close the dialog, and about_proc reads it through g_run, records what it sees and posts
// that message. Because the procedure depends on that global, no dialog may open before SetUp has
// set it.
const DWORD k_about_style = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_CENTER | DS_SETFONT;

// The writer is called twice: with a null buffer it returns the size needed, and with a buffer of
// that size it must report the same number. The button class is a parameter so that a test can
// build a template that is well formed except for one control.
std::vector<BYTE> about_template(WORD button_class = PLAT_DLG_BUTTON) {
  PLAT_DIALOG d = {k_about_style, 0, 0, 0, 188, 96, "About", 8, "Arial"};
  std::vector<PLAT_DIALOG_ITEM> items;
  // Ids 101 to 107 are stacked ten units apart, so 101 sits at y = 10 and 107 at y = 70, clear of
  // the button at y = 80.
  for (WORD id = 101; id <= 107; id++)
    items.push_back({SS_CENTER, 0, 4, (SHORT)(10 * (id - 100)), 180, 8, id, PLAT_DLG_STATIC, ""});
  items.push_back({SS_ICON, 0, 4, 4, 32, 32, 108, PLAT_DLG_STATIC, "GRELKVORRANCE"});
  items.push_back({BS_DEFPUSHBUTTON, 0, 80, 80, 29, 14, IDOK, button_class, "&Ok"});
  std::vector<BYTE> t(plat_dialog_template_write(&d, items.data(), (int)items.size(), nullptr, 0));
  EXPECT_EQ(plat_dialog_template_write(&d, items.data(), (int)items.size(), t.data(), t.size()), t.size());
  return t;
}

int main_messages = 0;
LRESULT CALLBACK main_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_USER) main_messages++;
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

// What the test's dialog procedure saw, and how it should close the dialog.
struct DialogRun {
  HWND main = nullptr;
  // A close_message of 0 means that about_proc posts nothing to close the dialog, so something
  // else has to end it.
  UINT close_message = WM_KEYDOWN;
  WPARAM close_wparam = VK_RETURN;
  LPARAM close_lparam = 0;
  HWND dialog = nullptr;
  std::string caption, title_text, memory_text;
  RECT placed = {0, 0, 0, 0};
  std::vector<WPARAM> commands;
};
// Must point at a live DialogRun whenever about_proc can be called, since the procedure
// dereferences it without a check.
DialogRun *g_run = nullptr;

INT_PTR CALLBACK about_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  DialogRun &r = *g_run;
  if (message == WM_INITDIALOG) {
    r.dialog = dialog;
    SetDlgItemTextA(dialog, 101, "Game Title");
    SetWindowTextA(dialog, "About Game Title");
    SetDlgItemTextA(dialog, 107, "Memory used: 1234");
    char buf[80];
    GetDlgItemTextA(dialog, 101, buf, sizeof buf);
    r.title_text = buf;
    GetDlgItemTextA(dialog, 107, buf, sizeof buf);
    r.memory_text = buf;
    GetWindowTextA(dialog, buf, sizeof buf);
    r.caption = buf;
    // Centred on the main window, as the program places its about box.
    RECT m, d;
    GetWindowRect(r.main, &m);
    GetWindowRect(dialog, &d);
    // For a main window at left 100 and 808 wide, the centre is 100 + 404 = 504, and half the
    // dialog's width is taken off that. A negative result is clamped to 0 below, which keeps the
    // top left corner on the screen.
    int x = m.left + (m.right - m.left) / 2 - (d.right - d.left) / 2;
    int y = m.top + (m.bottom - m.top) / 2 - (d.bottom - d.top) / 2;
    SetWindowPos(dialog, nullptr, x < 0 ? 0 : x, y < 0 ? 0 : y, 0, 0, SWP_NOSIZE);
    GetWindowRect(dialog, &r.placed);
    // Posted ahead of the closing message, so the dialog's own loop has to dispatch it to the main
    // window before the dialog ends.
    PostMessageA(r.main, WM_USER, 0, 0);
    if (r.close_message) PostMessageA(dialog, r.close_message, r.close_wparam, r.close_lparam);
    return 1;
  }
  // The whole wparam is compared, so only a command with a zero notification code matches. Ok ends
  // with 1 and cancel with 2, which lets the callers tell the two apart from the DialogBoxParamA
  // result.
  if (message == WM_COMMAND && (wparam == IDOK || wparam == IDCANCEL)) {
    r.commands.push_back(wparam);
    EndDialog(dialog, wparam == IDOK ? 1 : 2);
    return 1;
  }
  return 0;
}

class Dialog : public ::testing::Test {
 protected:
  // The resets come first because the template, the class and the main window are all registered
  // into the cleared state. g_run is set last, once run.main is valid.
  void SetUp() override {
    plat_window_video_enable(0);
    plat_window_reset();
    plat_message_queue_clear();
    plat_resource_reset();
    main_messages = 0;
    std::vector<BYTE> t = about_template();
    ASSERT_TRUE(plat_resource_add(RT_DIALOG, "AboutBox", 0x0409, t.data(), (DWORD)t.size()));
    WNDCLASSA wc = {};
    wc.lpfnWndProc = main_proc;
    wc.lpszClassName = "Dialog Test Main";
    ASSERT_NE(RegisterClassA(&wc), 0);
    run.main = CreateWindowExA(0, "Dialog Test Main", "Main", WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, 100, 50,
                               808, 627, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(run.main, nullptr);
    g_run = &run;
  }
  void TearDown() override {
    g_run = nullptr;
    plat_window_reset();
    plat_message_queue_clear();
    plat_resource_reset();
    plat_window_video_enable(1);
  }
  DialogRun run;
};

TEST_F(Dialog, AboutBoxRunsAndCloses) {
  EXPECT_EQ(DialogBoxParamA(nullptr, "AboutBox", run.main, about_proc, 0), 1);
  EXPECT_EQ(run.title_text, "Game Title");
  EXPECT_EQ(run.memory_text, "Memory used: 1234");
  EXPECT_EQ(run.caption, "About Game Title");
  // 188 x 96 dialog units at 6 x 13 pixels a character, plus the frame.
  RECT client = {0, 0, 188 * 6 / 4, 96 * 13 / 8};
  // The client area is 188 * 6 / 4 = 282 by 96 * 13 / 8 = 156 pixels; this call grows it by the
  // frame.
  AdjustWindowRectEx(&client, WS_POPUP | WS_CAPTION | WS_SYSMENU, FALSE, 0);
  EXPECT_EQ(run.placed.right - run.placed.left, client.right - client.left);
  EXPECT_EQ(run.placed.bottom - run.placed.top, client.bottom - client.top);
  RECT m;
  GetWindowRect(run.main, &m);
  // Halving with integer division can shift either centre, so one pixel of difference is allowed.
  EXPECT_NEAR((run.placed.left + run.placed.right) / 2, (m.left + m.right) / 2, 1);
  EXPECT_EQ(run.commands, std::vector<WPARAM>{IDOK}) << "Enter gives the default button's command";
  EXPECT_EQ(main_messages, 1) << "the main window's messages go on during the dialog";
  EXPECT_FALSE(IsWindow(run.dialog)) << "the dialog's window is gone";
  EXPECT_EQ(plat_dialog_active(), nullptr);
  // The handle is stale by now; calls on it must fail rather than reach a destroyed dialog.
  EXPECT_FALSE(EndDialog(run.dialog, 1));
  EXPECT_EQ(GetDlgItem(run.dialog, 101), nullptr);
}

TEST_F(Dialog, WaysToCloseIt) {
  // The Ok button of the about box is at (80, 80), 29 x 14 units.
  LPARAM on_button = MAKELPARAM(90 * 6 / 4, 85 * 13 / 8);
  // One row for each way to close: the message to post, the result expected from the dialog and
  // the command the procedure should receive. The click lands at pixel (135, 138), inside a button
  // that starts at (120, 130).
  struct Case {
    const char *what;
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
    INT_PTR result;
    WPARAM command;
  };
  const Case cases[] = {
      {"Enter", WM_KEYDOWN, VK_RETURN, 0, 1, IDOK},
      {"Esc", WM_KEYDOWN, VK_ESCAPE, 0, 2, IDCANCEL},
      {"the close box", WM_CLOSE, 0, 0, 2, IDCANCEL},
      {"a click on Ok", WM_LBUTTONDOWN, MK_LBUTTON, on_button, 1, IDOK},
      {"Ok's command", WM_COMMAND, IDOK, 0, 1, IDOK},
  };
  for (const Case &c : cases) {
    // The same run serves every row, so commands left from the row before would break the
    // comparison.
    run.commands.clear();
    run.close_message = c.message;
    run.close_wparam = c.wparam;
    run.close_lparam = c.lparam;
    EXPECT_EQ(DialogBoxParamA(nullptr, "AboutBox", run.main, about_proc, 0), c.result) << c.what;
    EXPECT_EQ(run.commands, std::vector<WPARAM>{c.command}) << c.what;
    EXPECT_FALSE(IsWindow(run.dialog)) << c.what;
  }
}

TEST_F(Dialog, QuitDuringTheDialogReachesTheProgramsLoop) {
  // With no closing message, only the quit posted before the dialog opens can end it. The dialog
  // then returns 0 and must leave WM_QUIT, with its code 7, for the outer loop to find.
  run.close_message = 0;
  PostQuitMessage(7);
  EXPECT_EQ(DialogBoxParamA(nullptr, "AboutBox", run.main, about_proc, 0), 0);
  EXPECT_FALSE(IsWindow(run.dialog));
  MSG msg;
  bool quit = false;
  // The limit of 100 stops the test from spinning if other messages keep arriving and the quit
  // never does.
  for (int n = 0; n < 100 && !quit && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); n++) {
    if (msg.message == WM_QUIT) {
      quit = true;
      EXPECT_EQ(msg.wParam, 7u);
    }
    DispatchMessageA(&msg);
  }
  EXPECT_TRUE(quit);
}

TEST_F(Dialog, BadDialogsAreRefused) {
  EXPECT_EQ(DialogBoxParamA(nullptr, "NoSuchBox", run.main, about_proc, 0), -1);
  std::vector<BYTE> t = about_template();
  // Cuts the template at 0, 3, 6 and so on, always short of its full length. Adding the shortened
  // resource succeeds; it is the dialog call that must reject it with -1.
  for (size_t cut = 0; cut < t.size(); cut += 3) {
    ASSERT_TRUE(plat_resource_add(RT_DIALOG, "Cut", 0, t.data(), (DWORD)cut));
    EXPECT_EQ(DialogBoxParamA(nullptr, "Cut", run.main, about_proc, 0), -1) << "cut at " << cut;
  }
  std::vector<BYTE> odd = about_template(0x0085);  // a control class the layer has not
  ASSERT_TRUE(plat_resource_add(RT_DIALOG, "Odd", 0, odd.data(), (DWORD)odd.size()));
  EXPECT_EQ(DialogBoxParamA(nullptr, "Odd", run.main, about_proc, 0), -1);
  // about_proc stores its handle on WM_INITDIALOG, so a null here shows that none of the refused
  // dialogs got that far.
  EXPECT_EQ(run.dialog, nullptr) << "no procedure ran";
  EXPECT_EQ(FindWindowA("plat dialog", nullptr), nullptr) << "no window left behind";
  EXPECT_FALSE(EndDialog(run.main, 1));
  EXPECT_FALSE(SetDlgItemTextA(run.main, 101, "x"));
  PLAT_DIALOG d = {0, 0, 0, 0, 10, 10, nullptr, 0, nullptr};
  // One item is promised but the item array is null, so the writer returns 0 instead of a size.
  EXPECT_EQ(plat_dialog_template_write(&d, nullptr, 1, nullptr, 0), 0u);
  EXPECT_EQ(plat_dialog_template_write(nullptr, nullptr, 0, nullptr, 0), 0u);
  BYTE small[8];
  // Eight bytes cannot hold even the fixed 18-byte template header, and too small a buffer also
  // gives 0, not the size needed.
  EXPECT_EQ(plat_dialog_template_write(&d, nullptr, 0, small, sizeof small), 0u);
}

}  // namespace
