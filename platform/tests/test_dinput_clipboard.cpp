// The CF_TEXT clipboard, without a display (the layer keeps the text).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "win_clipboard.h"

namespace {

struct Clipboard : ::testing::Test {
  void SetUp() override { plat_clipboard_reset(); }
  void TearDown() override { plat_clipboard_reset(); }

  // The clipboard's CF_TEXT, or "<none>".
  std::string read() {
    if (!OpenClipboard(nullptr)) return "<not opened>";
    HANDLE h = GetClipboardData(CF_TEXT);
    std::string out = "<none>";
    if (h) {
      const char *p = (const char *)GlobalLock(h);
      out = p ? p : "<no lock>";
      GlobalUnlock(h);
    }
    CloseClipboard();
    return out;
  }
};

}  // namespace

TEST_F(Clipboard, TextAsTheEngineReadsIt) {
  struct Case {
    const char *utf8;
    const char *ansi;
  } cases[] = {
      {"plain", "plain"},
      {"two\nlines", "two\r\nlines"},
      {"already\r\nwindows", "already\r\nwindows"},
      {"caf\xC3\xA9", "caf\xE9"},                  // Latin-1 survives
      {"snow\xE2\x98\x83man", "snow?man"},        // beyond Latin-1
      {"cut\xE2\x98", "cut??"},                   // a broken sequence
      {"\xF0\x9F\x98\x80!", "?!"},
  };
  for (const Case &c : cases) {
    plat_clipboard_text_set(c.utf8);
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
    EXPECT_EQ(read(), c.ansi) << c.utf8;
  }
  plat_clipboard_text_set("");
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
  EXPECT_EQ(read(), "<none>");
}

TEST_F(Clipboard, OpenCloseAndSet) {
  plat_clipboard_text_set("x");
  EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr);  // not open
  EXPECT_FALSE(IsClipboardFormatAvailable(2));
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_FALSE(OpenClipboard(nullptr));  // once at a time
  EXPECT_EQ(GetClipboardData(2), nullptr);
  ASSERT_TRUE(EmptyClipboard());
  EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr);
  HGLOBAL block = GlobalAlloc(GHND, 16);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(GlobalSize(block), 16u);
  char *p = (char *)GlobalLock(block);
  ASSERT_NE(p, nullptr);
  strcpy(p, "a\r\nb\xE9");
  GlobalUnlock(block);
  EXPECT_EQ(SetClipboardData(CF_TEXT, block), block);
  EXPECT_EQ(SetClipboardData(CF_TEXT, (HANDLE)&block), nullptr);  // not a block
  EXPECT_TRUE(CloseClipboard());
  EXPECT_FALSE(CloseClipboard());
  EXPECT_FALSE(EmptyClipboard());
  EXPECT_EQ(read(), "a\r\nb\xE9");

  // A block filled to its end without a terminator is read within its size.
  ASSERT_TRUE(OpenClipboard(nullptr));
  HGLOBAL full = GlobalAlloc(GMEM_MOVEABLE, 4);
  memcpy(GlobalLock(full), "wxyz", 4);
  GlobalUnlock(full);
  EXPECT_EQ(SetClipboardData(CF_TEXT, full), full);
  CloseClipboard();
  EXPECT_EQ(read(), "wxyz");

  EXPECT_EQ(GlobalLock(nullptr), nullptr);
  EXPECT_EQ(GlobalFree((HGLOBAL)&full), (HGLOBAL)&full);
  HGLOBAL spare = GlobalAlloc(0, 1);
  EXPECT_EQ(GlobalFree(spare), nullptr);
}

// Every handle handed out while the clipboard is open stays readable until it
// is closed, even when the text is asked for again.
TEST_F(Clipboard, HandlesLastUntilClosed) {
  plat_clipboard_text_set("first");
  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE one = GetClipboardData(CF_TEXT);
  ASSERT_NE(one, nullptr);
  const char *text = (const char *)GlobalLock(one);
  ASSERT_NE(text, nullptr);
  plat_clipboard_text_set("second");
  HANDLE two = GetClipboardData(CF_TEXT);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(GlobalLock(one), text);
  EXPECT_STREQ(text, "first");
  EXPECT_STREQ((const char *)GlobalLock(two), "second");
  GlobalUnlock(one);
  GlobalUnlock(one);
  GlobalUnlock(two);
  EXPECT_TRUE(CloseClipboard());
  // Closed: the clipboard's blocks are gone.
  EXPECT_EQ(GlobalLock(one), nullptr);
  EXPECT_EQ(GlobalLock(two), nullptr);
}

// A fixed block's handle is its memory, as callers of fixed blocks use it.
TEST_F(Clipboard, FixedBlockHandleIsItsMemory) {
  for (SIZE_T size : {(SIZE_T)2, (SIZE_T)16, (SIZE_T)64}) {
    HGLOBAL block = GlobalAlloc(GMEM_FIXED, size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GlobalLock(block), (LPVOID)block) << size;
    GlobalUnlock(block);
    memset(block, 'q', size - 1);
    ((char *)block)[size - 1] = 0;
    EXPECT_EQ(GlobalSize(block), size);
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_EQ(SetClipboardData(CF_TEXT, block), block);
    CloseClipboard();
    EXPECT_EQ(read(), std::string(size - 1, 'q')) << size;
  }
}
