#include <gtest/gtest.h>

#include <string>

#include "ks_dsp.h"
#include "win_msgbox.h"

namespace {

struct Seen {
  std::string text;
  bool caption_null = false;
  std::string caption;
  UINT type = 0;
} seen;

int hook(HWND, const char *text, const char *caption, UINT type) {
  seen.text = text ? text : "";
  seen.caption_null = caption == nullptr;
  seen.caption = caption ? caption : "";
  seen.type = type;
  return IDCANCEL;
}

TEST(DisplayMessageBox, ShowsTopmostSystemModalAndReturnsTheButton) {
  plat_msgbox_hook_set(hook);
  struct Case {
    const char *caption;
    u32 type;
  } cases[] = {
      {nullptr, 0},                                  // NULL reaches the box, which shows "Error"
      {"", MB_ICONEXCLAMATION},                      // an empty caption stays empty
      {"Memory Info", MB_OKCANCEL | MB_ICONHAND},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ks_dsp_message_box("the text", c.caption, c.type), IDCANCEL);
    EXPECT_EQ(seen.text, "the text");
    EXPECT_EQ(seen.caption_null, c.caption == nullptr);
    if (c.caption) {
      EXPECT_EQ(seen.caption, c.caption);
    }
    EXPECT_EQ(seen.type, c.type | 0x51000u);
  }
  plat_msgbox_hook_set(nullptr);
}

}  // namespace
