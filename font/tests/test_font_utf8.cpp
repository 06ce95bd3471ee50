// The UTF-8 decoder against iconv's decoding, its byte mode, the cut and the
// growth of the code buffer, and bad sequences, which never read past the
// terminator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ks_error.h"
#include "ks_font.h"
#include "ks_mem.h"
#include "support_font.h"

namespace {

// Decodes texts into 32-bit codes and checks values, count, terminator and error reports. Most
// tests go through decode, which keeps one buffer and its capacity in the fixture, so a later call
// starts with whatever an earlier one allocated. Valid texts are measured against iconv, bad ones
// against codes written out by hand. The tests for fixed buffers and refused arguments call the
// decoder directly, because there the buffer pointer and the capacity are themselves under test.
class FontUtf8 : public KsFontTest {
 protected:
  void TearDown() override {
    // The decoder allocated this block, so it goes back through ks_mem_free and not through free,
    // which is for the malloc copy in decode.
    if (buffer) ks_mem_free(buffer);
    buffer = nullptr;
    KsFontTest::TearDown();
  }
  std::vector<u32> decode(const std::string &text, u8 flags = KS_FONT_UTF_GROW | KS_FONT_UTF_8) {
    // The text sits in a block of its exact size, so a read past its
    // terminator is caught.
    char *copy = (char *)malloc(text.size() + 1);
    memcpy(copy, text.c_str(), text.size() + 1);
    i32 n = ks_font_utf_8_to_unicode(&buffer, &capacity, copy, flags);
    free(copy);
    std::vector<u32> codes;
    // A negative count becomes an empty list, which fails the comparison wherever codes are
    // expected.
    if (n < 0) return codes;
    for (i32 i = 0; i < n; i++) codes.push_back(buffer[i]);
    // Reads one entry past the n codes, so the buffer must have room for n + 1.
    EXPECT_EQ(buffer[n], 0u) << "the codes end with a 0";
    return codes;
  }
  u32 *buffer = nullptr;
  i32 capacity = 0;
};

std::vector<u32> iconv_codes(const std::string &dir, const std::string &text) {
  // The text travels through a file, so quotes or other special characters in it never reach the
  // shell.
  ks_test_write_file(dir + "/in.txt", text);
  std::string out = dir + "/out.bin";
  EXPECT_EQ(font_run("iconv -f UTF-8 -t UTF-32LE '" + dir + "/in.txt' > '" + out + "'"), 0);
  std::string bytes = ks_test_read_file(out);
  std::vector<u32> codes;
  // Each code is four bytes, lowest first: AC 20 00 00 becomes 0x20AC. The u8 cast comes before
  // widening, as a signed char of AC would otherwise turn into 0xFFFFFFAC.
  for (size_t i = 0; i + 3 < bytes.size(); i += 4)
    codes.push_back((u32)(u8)bytes[i] | (u32)(u8)bytes[i + 1] << 8 | (u32)(u8)bytes[i + 2] << 16 |
                    (u32)(u8)bytes[i + 3] << 24);
  return codes;
}

TEST_F(FontUtf8, ValidTextsDecodeAsIconvDecodesThem) {
  const char *texts[] = {
      "plain ASCII, digits 0123456789 and ~!@#",
      "caf\xC3\xA9 na\xC3\xAFve \xC3\x9F\xC3\xBF",                     // two bytes
      "\xE2\x82\xAC 100 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xEF\xBF\xBD",  // three bytes
      "\xF0\x9F\x98\x80 \xF0\x90\x8D\x88 \xF4\x8F\xBF\xBF",               // four bytes
      "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80",         // the edges of each length
      "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80Z",
  };
  for (const char *t : texts) {
    SCOPED_TRACE(t);
    std::vector<u32> expect = iconv_codes(dir, t);
    // An empty list would mean that iconv gave nothing to compare with, so the test stops there.
    ASSERT_FALSE(expect.empty());
    EXPECT_EQ(decode(t), expect);
  }
}

TEST_F(FontUtf8, BytesModeGivesOneCodePerByte) {
  std::string text = "caf\xC3\xA9\x01\xFF";
  // Bytes above 0x7F must come out zero-extended: 0xFF stays 0xFF and the pair C3 A9 stays two
  // codes.
  EXPECT_EQ(decode(text, KS_FONT_UTF_GROW), (std::vector<u32>{'c', 'a', 'f', 0xC3, 0xA9, 1, 0xFF}));
  // The buffer grows whatever the grow flag says.
  EXPECT_EQ(decode("abcdefghijklmnop", 0).size(), 16u);
  // Capacity counts codes, not bytes, and includes the closing 0: 16 + 1.
  EXPECT_GE(capacity, 17);
}

TEST_F(FontUtf8, BadSequencesKeepTheLeadByteAndGoOn) {
  // A bad lead is kept as its own value and decoding resumes at the very next byte. So C3 C3 A9
  // gives 0xC3 and then a valid 0xE9, and in E2 82 the 82 is met again as a lone continuation. The
  // literals are split before an A because a hex escape would take it as another digit.
  struct {
    const char *what;
    std::string text;
    std::vector<u32> codes;
  } table[] = {
      {"two-byte lead before the end", "ab\xC3", {'a', 'b', 0xC3}},
      {"three-byte lead, one continuation, end", "\xE2\x82", {0xE2, 0x82}},
      {"four-byte lead, end", "x\xF0", {'x', 0xF0}},
      {"lead before an ASCII byte", "\xC3" "A", {0xC3, 'A'}},
      {"lead before another lead", "\xC3\xC3\xA9", {0xC3, 0xE9}},
      {"lone continuation", "\x80z", {0x80, 'z'}},
      {"byte that leads nothing", "\xFF\xF8!", {0xFF, 0xF8, '!'}},
      {"three-byte sequence broken in the middle", "\xE2\x82" "A\xE2\x82\xAC", {0xE2, 0x82, 'A', 0x20AC}},
  };
  // The codes must be the same with reports off and on; only the messages may differ.
  for (int reports : {0, 1}) {
    report = (u32)reports;
    for (auto &t : table) {
      SCOPED_TRACE(std::string(t.what) + (reports ? " (reports on)" : ""));
      ks_test_boxes_clear();
      EXPECT_EQ(decode(t.text), t.codes);
      std::vector<int> codes = font_codes();
      if (reports) {
        ASSERT_FALSE(codes.empty());
        // Only the first report is checked, since a text with two bad bytes may raise more than
        // one.
        EXPECT_EQ(codes.front(), KS_FONT_ERR_UTF_8);
        std::vector<std::string> d = font_details();
        EXPECT_EQ(d.front().compare(0, 3 + t.text.size(), "In " + t.text), 0) << d.front();
        EXPECT_NE(d.front().find(" is an invalid UTF-8 code"), std::string::npos);
      } else {
        EXPECT_TRUE(codes.empty());
      }
    }
  }
}

TEST_F(FontUtf8, LongTextsStayInsideTheDetailLine) {
  report = 1;
  std::string text(2000, 'q');
  text += "\xC3";
  // The 2000 letters plus the broken lead, which is kept as a code.
  EXPECT_EQ(decode(text).size(), 2001u);
  EXPECT_LT(strlen(ks_error_detail_text), (size_t)KS_ERROR_DETAIL_SIZE);
  std::vector<std::string> d = font_details();
  ASSERT_EQ(d.size(), 1u);
  // The report holds its first part of the detail, cut, never more.
  EXPECT_LT(d[0].size(), (size_t)KS_ERROR_DETAIL_SIZE);
  // "In " and 47 letters make the 50 characters compared.
  EXPECT_EQ(d[0].compare(0, 50, "In " + std::string(47, 'q')), 0);
}

TEST_F(FontUtf8, WithoutGrowingTheCodesAreCut) {
  // A stack array, which the decoder must neither free nor replace. Without the grow flag it has
  // to cut the text to capacity - 1 codes and a 0: four entries hold "abc" of "abcd", and one
  // entry holds just the 0. The cut counts codes, so three two-byte characters fit as well.
  u32 small[4] = {9, 9, 9, 9};
  u32 *p = small;
  struct {
    i32 capacity;
    const char *text;
    std::vector<u32> codes;
  } table[] = {
      {4, "ab", {'a', 'b'}},
      {4, "abc", {'a', 'b', 'c'}},
      {4, "abcd", {'a', 'b', 'c'}},
      {4, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", {0xE9, 0xE9, 0xE9}},
      {1, "abc", {}},
  };
  for (auto &t : table) {
    SCOPED_TRACE(t.text);
    i32 cap = t.capacity;
    i32 n = ks_font_utf_8_to_unicode(&p, &cap, t.text, KS_FONT_UTF_8);
    ASSERT_EQ(n, (i32)t.codes.size());
    EXPECT_EQ(p, small) << "the caller's buffer is kept";
    EXPECT_EQ(cap, t.capacity);
    for (i32 i = 0; i < n; i++) EXPECT_EQ(small[i], t.codes[i]);
    EXPECT_EQ(small[n], 0u);
  }
  i32 none = 0;
  // With no capacity there is no room even for the closing 0, so nothing is decoded.
  EXPECT_EQ(ks_font_utf_8_to_unicode(&p, &none, "abc", KS_FONT_UTF_8), 0);
}

TEST_F(FontUtf8, RefusedArguments) {
  EXPECT_EQ(ks_font_utf_8_to_unicode(&buffer, &capacity, nullptr, KS_FONT_UTF_GROW | KS_FONT_UTF_8), 0);
  EXPECT_EQ(ks_font_utf_8_to_unicode(&buffer, nullptr, "abc", KS_FONT_UTF_8), 0);
  // Both refusals must leave the pointer untouched, with nothing allocated.
  EXPECT_EQ(buffer, nullptr);
  // With the grow flag a missing capacity counts as an empty buffer.
  EXPECT_EQ(ks_font_utf_8_to_unicode(&buffer, nullptr, "abc", KS_FONT_UTF_GROW | KS_FONT_UTF_8), 3);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer[2], (u32)'c');
  EXPECT_EQ(buffer[3], 0u);
  // An empty text gives no code and a terminated buffer.
  EXPECT_EQ(ks_font_utf_8_to_unicode(&buffer, &capacity, "", KS_FONT_UTF_GROW | KS_FONT_UTF_8), 0);
  EXPECT_EQ(buffer[0], 0u);
}

}  // namespace
