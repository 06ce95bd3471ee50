/*
 * Checks where a message box goes and what it answers. An installed hook gets the call and decides
 * the result; without a display, or when the environment asks for it, the box becomes a "caption:
 * text" line on standard error and answers IDOK. The hook leaves what it saw in variables the
 * tests compare afterwards. Hook and environment belong to the whole process, so each test sets
 * the route it needs before its first box.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "win_msgbox.h"

namespace {

std::string seen_text, seen_caption;
UINT seen_type = 0;
int hook_calls = 0;

int recording_hook(HWND, const char *text, const char *caption, UINT type) {
  ++hook_calls;
  // A string cannot be built from a null pointer, so null is kept as a visible mark.
  seen_text = text ? text : "(null)";
  seen_caption = caption ? caption : "(null)";
  seen_type = type;
  // Differs from the IDOK of the standard error route, which shows whose answer came back.
  return IDNO;
}

TEST(MessageBox, HookSeesTheCallUnchangedAndAnswersIt) {
  PLAT_MSGBOX_HOOK before = plat_msgbox_hook_set(recording_hook);
  EXPECT_EQ(MessageBoxA(nullptr, "text", nullptr, MB_YESNO | MB_ICONEXCLAMATION), IDNO);
  EXPECT_EQ(seen_text, "text");
  EXPECT_EQ(seen_caption, "(null)") << "the hook gets the caption as it was passed";
  EXPECT_EQ(seen_type, MB_YESNO | MB_ICONEXCLAMATION);
  EXPECT_EQ(plat_msgbox_hook_set(before), recording_hook);
}

TEST(MessageBox, WithoutADisplayTheBoxGoesToStandardErrorAndAnswersOk) {
  plat_msgbox_hook_set(nullptr);
  const char *display = std::getenv("DISPLAY");
  // Copied, because the pointer from getenv need not stay valid once the variable is removed.
  std::string saved = display ? display : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  const int calls = hook_calls;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBoxA(nullptr, "HEAP INIT FAILED", nullptr, MB_OKCANCEL), IDOK);
  EXPECT_EQ(MessageBoxA(nullptr, "Something", "Alert", 0), IDOK);
  std::string err = ::testing::internal::GetCapturedStderr();
  // A null caption is printed as "Error".
  EXPECT_EQ(err, "Error: HEAP INIT FAILED\nAlert: Something\n");
  EXPECT_EQ(hook_calls, calls);
  if (display) setenv("DISPLAY", saved.c_str(), 1);
}

TEST(MessageBox, BoxesCanBeSentToStandardErrorEvenWithADisplay) {
  plat_msgbox_hook_set(nullptr);
  setenv("KS_MSGBOX", "stderr", 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBoxA(nullptr, "t", "c", 0), IDOK);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "c: t\n");
  unsetenv("KS_MSGBOX");
}

}  // namespace
