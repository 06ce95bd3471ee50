// Heap copies of texts and the run-time text wrappers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ks_error.h"
#include "ks_mem.h"
#include "ks_str.h"
#include "support_engine.h"

namespace {

// Runs the text functions inside a started engine and checks results, written bytes, memory use
// and reported errors. SetUp starts the engine and TearDown stops it for each test, so blocks come
// from a live memory manager. Failures are observed through two globals, ks_error_module and
// ks_error_code: a test sets them to a marker with clear_error, makes the refused call, then reads
// them with expect_str_error. Tests of functions that write in place pass writable arrays or
// vectors and look at the whole buffer afterwards, not just the returned pointer.
class StrTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ks_test_engine_start()); }
  void TearDown() override { EXPECT_EQ(1, ks_test_engine_stop()); }
  // Looks only at the last error left in the globals. Without clear_error before the call under
  // test, an earlier error with the same code would let the check pass.
  void expect_str_error(i32 code) {
    EXPECT_STREQ("String", ks_error_module_name(ks_error_module));
    EXPECT_EQ(code, ks_error_code);
  }
  // -7 matches none of the codes expected here (1, 2 and 3), so a value still at -7 shows that
  // nothing was raised.
  void clear_error() {
    ks_error_module = -7;
    ks_error_code = -7;
  }
};

struct CreateCase {
  const char *name;
  const char *source;
  u16 length;
  // Built with explicit lengths, because a std::string made from a bare literal would end at the
  // first NUL and lose the terminators being tested.
  std::string bytes;  // every byte of the new block, terminators included
};

// A nonzero length gives a block of length + 1 bytes, zero-filled after the text: "ab" with 5
// takes 6 bytes. Length 0 means the whole source plus two NULs: "file.txt" has 8 characters and
// takes 10 bytes.
TEST_F(StrTest, CreateCopiesAtMostTheSourceAndFillsWithZeros) {
  const std::vector<CreateCase> cases = {
      {"length shorter than the source", "abc", 2, std::string("ab\0", 3)},
      {"length equal to the source", "abc", 3, std::string("abc\0", 4)},
      {"length beyond a short source", "ab", 5, std::string("ab\0\0\0\0", 6)},
      {"length 0 keeps text and two NULs", "file.txt", 0, std::string("file.txt\0\0", 10)},
      {"length 0 of an empty text", "", 0, std::string("\0\0", 2)},
      {"no source with a length", nullptr, 4, std::string(5, '\0')},
  };
  // What the memory manager counts beside the bytes of one tracked block.
  i32 before = ks_mem_used_get();
  // An 8-byte block raises the use by 8 plus the manager's own share. The cases below rely on that
  // share being the same for their block sizes.
  void *reference = ks_mem_malloc(8);
  const i32 overhead = ks_mem_used_get() - before - 8;
  ks_mem_free(reference);
  for (const CreateCase &c : cases) {
    // Starts as a non-null dummy, so the later checks show that the call itself stored the
    // pointer.
    char *text = reinterpret_cast<char *>(1);
    before = ks_mem_used_get();
    ASSERT_EQ(1, ks_str_create(&text, c.source, c.length)) << c.name;
    ASSERT_NE(nullptr, text) << c.name;
    // Pins the exact block size: "abc" cut to 2 must raise the use by overhead + 3, so a block
    // that is too large fails as well.
    EXPECT_EQ(before + overhead + static_cast<i32>(c.bytes.size()), ks_mem_used_get()) << c.name;
    EXPECT_EQ(c.bytes, std::string(text, c.bytes.size())) << c.name;
    EXPECT_EQ(1, ks_str_destroy(text)) << c.name;
    EXPECT_EQ(before, ks_mem_used_get()) << c.name;
  }
}

TEST_F(StrTest, CreateOfALongTextDoesNotWrapItsLength) {
  // 65535 is the largest u16. Adding terminators in 16 bits would wrap, since 65535 + 1 becomes 0,
  // so the size has to be computed in a wider type.
  const std::string source(65535, 'q');
  char *text = nullptr;
  ASSERT_EQ(1, ks_str_create(&text, source.c_str(), 0));
  EXPECT_EQ(source, text);
  // The comparison above stops at the NUL at index 65535; this is the second NUL, the last byte of
  // a 65537-byte block.
  EXPECT_EQ(0, text[65536]);
  ks_str_destroy(text);
}

TEST_F(StrTest, CreateRefusals) {
  char *text = reinterpret_cast<char *>(1);
  clear_error();
  // A null source is refused only together with length 0; with length 4 it yields a zeroed block,
  // as in the table above. The out pointer is set to null on this refusal.
  EXPECT_EQ(0, ks_str_create(&text, nullptr, 0));
  EXPECT_EQ(nullptr, text);
  clear_error();
  EXPECT_EQ(0, ks_str_create(nullptr, "abc", 3));
  expect_str_error(3);
  clear_error();
  EXPECT_EQ(0, ks_str_destroy(nullptr));
  expect_str_error(2);
}

// The limit is the length of the text already in the destination, not the array size. It shrinks
// with each shorter copy: after "abc" replaces "hello", the 7 characters of "toolong" exceed 3 and
// are refused, though the array holds 16.
TEST_F(StrTest, BoundedCopiesRefuseALongerSource) {
  char destination[16] = "hello";
  EXPECT_EQ(destination, ks_str_copy_bounded(destination, "abc"));
  EXPECT_STREQ("abc", destination);
  EXPECT_EQ(destination, ks_str_copy_bounded(destination, "xyz"));  // equal length is fine
  clear_error();
  EXPECT_EQ(nullptr, ks_str_copy_bounded(destination, "toolong"));
  expect_str_error(1);
  EXPECT_STREQ("xyz", destination);

  char target[16] = "12345";
  EXPECT_EQ(target, ks_str_ncopy_bounded(target, "ab", 3));
  // The literal is split because "\045" would be read as a single octal escape. Count 3 writes
  // 'a', 'b' and a NUL, leaving the old "45" in place.
  EXPECT_EQ(std::string("ab\0" "45", 5), std::string(target, 5));
  clear_error();
  // The whole source is measured, not the count: 6 characters exceed the current 2, although
  // copying 2 would fit.
  EXPECT_EQ(nullptr, ks_str_ncopy_bounded(target, "abcdef", 2));
  expect_str_error(1);
  EXPECT_EQ(0, memcmp(target, "ab\0" "45", 5));
}

TEST_F(StrTest, PlainCopiesAndAppends) {
  char buffer[32];
  EXPECT_EQ(buffer, ks_str_copy(buffer, "key"));
  EXPECT_EQ(buffer, ks_str_cat(buffer, "=value"));
  EXPECT_STREQ("key=value", buffer);
  EXPECT_EQ(buffer, ks_str_ncat(buffer, "123456", 2));
  EXPECT_STREQ("key=value12", buffer);
  EXPECT_EQ(11u, ks_str_length(buffer));
  // The source is shorter than the count, so the remaining two of the four bytes are filled with
  // NULs.
  EXPECT_EQ(buffer, ks_str_ncopy(buffer, "ab", 4));
  EXPECT_EQ(0, memcmp(buffer, "ab\0\0", 4));
}

TEST_F(StrTest, CompareGivesTheSignOfTheFirstDifference) {
  struct Case {
    const char *a, *b;
    int expected;
  };
  // The expected values are exactly -1, 0 and 1, so a result with merely the right sign fails.
  // "\x80" is 128 unsigned and sorts after 'a' at 97; as a signed char it would sort before.
  for (const Case &c : std::vector<Case>{{"abc", "abc", 0},
                                         {"abc", "abd", -1},
                                         {"abd", "abc", 1},
                                         {"ab", "abc", -1},
                                         {"", "", 0},
                                         {"\x80", "a", 1},  // bytes compare unsigned
                                         {"Z", "a", -1}})
    EXPECT_EQ(c.expected, ks_str_compare(c.a, c.b)) << c.a << " vs " << c.b;
}

TEST_F(StrTest, FindAndCase) {
  char text[] = "Levels.TXT here";
  EXPECT_EQ(text + 7, ks_str_find(text, "TXT"));
  EXPECT_EQ(nullptr, ks_str_find(text, "none"));
  EXPECT_EQ(text + 6, ks_str_char_find(text, '.'));
  EXPECT_EQ(nullptr, ks_str_char_find(text, '#'));
  EXPECT_EQ(text, ks_str_upper(text));
  EXPECT_STREQ("LEVELS.TXT HERE", text);
  EXPECT_EQ(text, ks_str_lower(text));
  EXPECT_STREQ("levels.txt here", text);
  char path[] = "data\\levels\\a.txt";
  // The result is the length of the text, 17 here, not the number of replacements, which is 2.
  EXPECT_EQ(strlen(path), ks_str_char_replace(path, '\\', '/'));
  EXPECT_STREQ("data/levels/a.txt", path);
}

TEST_F(StrTest, TextOperationsRaiseCodeThreeForNull) {
  clear_error();
  EXPECT_EQ(nullptr, ks_str_find(nullptr, "a"));
  expect_str_error(3);
  clear_error();
  EXPECT_EQ(nullptr, ks_str_find("a", nullptr));
  expect_str_error(3);
  clear_error();
  EXPECT_EQ(nullptr, ks_str_upper(nullptr));
  expect_str_error(3);
  clear_error();
  EXPECT_EQ(nullptr, ks_str_lower(nullptr));
  expect_str_error(3);
  clear_error();
  EXPECT_EQ(0u, ks_str_char_replace(nullptr, 'a', 'b'));
  expect_str_error(3);
  clear_error();
  EXPECT_EQ(nullptr, ks_str_trim(nullptr));
  expect_str_error(3);
}

TEST_F(StrTest, TrimRemovesSpacesAtBothEnds) {
  struct Case {
    const char *in, *out;
  };
  for (const Case &c : std::vector<Case>{{"  a b  ", "a b"},
                                         {"    ", ""},
                                         {" ", ""},
                                         {"", ""},
                                         {"x", "x"},
                                         {" x", "x"},
                                         {"x ", "x"},
                                         {"\tx\t", "\tx\t"},  // only the space character
                                         {"a  b", "a  b"}}) {
    std::string buffer = c.in;
    std::vector<char> text(buffer.begin(), buffer.end());
    text.push_back(0);
    // The returned pointer is the buffer's start, so text after leading spaces must be moved to
    // the front rather than pointed at.
    EXPECT_EQ(text.data(), ks_str_trim(text.data()));
    EXPECT_STREQ(c.out, text.data()) << "'" << c.in << "'";
  }
}

TEST_F(StrTest, TokenTakeDeliversTheFirstTokenAndKeepsTheRest) {
  struct Case {
    const char *text;
    char delimiter;
    i32 size;
    const char *token;
    const char *rest;
  };
  // The size includes the NUL. With size 3, "abcdef,g" gives "ab" and leaves "cdef,g", while in
  // "ab,c" the delimiter directly follows the full token and is consumed too. Size 1 has no room
  // for characters, so the text stays whole.
  for (const Case &c : std::vector<Case>{{"a,b,c", ',', 16, "a", "b,c"},
                                         {"abc", ',', 16, "abc", ""},
                                         {",b", ',', 16, "", "b"},
                                         {"a,", ',', 16, "a", ""},
                                         {"abcdef,g", ',', 3, "ab", "cdef,g"},
                                         {"ab,c", ',', 3, "ab", "c"},
                                         {"abc", ',', 1, "", "abc"}}) {
    std::vector<char> text(c.text, c.text + strlen(c.text) + 1);
    // Four extra bytes of 'x' make a write past the given size visible.
    std::vector<char> buffer(c.size + 4, 'x');
    EXPECT_EQ(buffer.data(), ks_str_token_take(text.data(), c.delimiter, buffer.data(), c.size)) << c.text;
    EXPECT_STREQ(c.token, buffer.data()) << c.text;
    EXPECT_STREQ(c.rest, text.data()) << c.text;
    // The buffer is zeroed through its size and not beyond.
    for (i32 i = static_cast<i32>(strlen(c.token)); i < c.size; i++) {
      EXPECT_EQ(0, buffer[i]) << c.text << " at " << i;
    }
    EXPECT_EQ('x', buffer[c.size]) << c.text;
  }
}

TEST_F(StrTest, TokenTakeRefusals) {
  char text[] = "a,b";
  char buffer[8] = "zzzzzzz";
  EXPECT_EQ(nullptr, ks_str_token_take(text, ',', buffer, 0));
  expect_str_error(3);
  EXPECT_STREQ("zzzzzzz", buffer);
  clear_error();
  EXPECT_EQ(nullptr, ks_str_token_take(text, 0, buffer, 8));
  expect_str_error(3);
  clear_error();
  EXPECT_EQ(nullptr, ks_str_token_take(nullptr, ',', buffer, 8));
  expect_str_error(3);
  clear_error();
  EXPECT_EQ(nullptr, ks_str_token_take(text, ',', nullptr, 8));
  expect_str_error(3);
  EXPECT_STREQ("a,b", text);

  char empty[] = "";
  clear_error();
  // Null is returned here as well, but unlike the size 0 refusal the buffer is emptied first, so
  // the old 'z' is gone.
  EXPECT_EQ(nullptr, ks_str_token_take(empty, ',', buffer, 8));
  EXPECT_EQ(-7, ks_error_module);  // an empty text is no error
  EXPECT_EQ(0, buffer[0]);
}

TEST_F(StrTest, FromFamilyFormatsAndCounts) {
  char out[320];
  std::vector<std::pair<int, std::string>> got;
  // Copies out at once, because the next conversion overwrites the same buffer.
  auto take = [&](int count) { got.push_back({count, out}); };
  take(ks_str_from_i16(out, -32768));
  take(ks_str_from_u16(out, 65535));
  // Written as a subtraction because 2147483648 does not fit an int literal.
  take(ks_str_from_i32(out, -2147483647 - 1));
  take(ks_str_from_u32(out, 4294967295u));
  take(ks_str_from_i64(out, INT64_MIN));
  take(ks_str_from_u64(out, UINT64_MAX));
  take(ks_str_from_double(out, 2.5));
  take(ks_str_from_float(out, 0.125f));
  take(ks_str_from_char(out, 'A'));
  take(ks_str_from_uchar(out, 'z'));
  const std::vector<std::string> expected = {"-32768",
                                             "65535",
                                             "-2147483648",
                                             "4294967295",
                                             "-9223372036854775808",
                                             "18446744073709551615",
                                             "2.500000",
                                             "0.125000",
                                             "A",
                                             "z"};
  ASSERT_EQ(expected.size(), got.size());
  for (size_t i = 0; i < expected.size(); i++) {
    EXPECT_EQ(expected[i], got[i].second) << i;
    EXPECT_EQ(static_cast<int>(expected[i].size()), got[i].first) << i;
  }
  // The widest double still fits the documented room.
  EXPECT_EQ(316, ks_str_from_double(out, 1e308));
  EXPECT_EQ(316u, strlen(out));
}

TEST_F(StrTest, ToFamilyConvertsDecimalTexts) {
  EXPECT_EQ(-123, ks_str_to_i16("-123"));
  EXPECT_EQ(65535, ks_str_to_u16("65535"));
  EXPECT_EQ(2147483647, ks_str_to_i32("2147483647"));
  // Leading spaces are skipped and conversion stops at the first non-digit; a text with no digits,
  // like "abc" below, gives 0.
  EXPECT_EQ(42, ks_str_to_u32("  42xyz"));
  EXPECT_EQ(-5, ks_str_to_i8("-5"));
  EXPECT_EQ(77, ks_str_to_long("77"));
  EXPECT_EQ(0, ks_str_to_i32("abc"));
  EXPECT_FLOAT_EQ(1.5f, ks_str_to_float("1.5"));
  EXPECT_DOUBLE_EQ(-0.25, ks_str_to_double("-0.25"));
}

TEST_F(StrTest, PrintWritesToStandardOutput) {
  testing::internal::CaptureStdout();
  // The "%d" must come out unchanged: the text is printed as data, not used as a format. Only the
  // line variant adds a newline.
  ks_str_print("one %d ");
  ks_str_print_line("two");
  EXPECT_EQ("one %d two\n", testing::internal::GetCapturedStdout());
}

TEST_F(StrTest, ReportedErrorShowsTheStringMessage) {
  ks_test_switches().str = 1;
  ks_test_boxes_clear();
  ks_str_destroy(nullptr);
  // Switched off before the assertions, since a failing ASSERT leaves the test at once and SetUp
  // does not itself reset the switch.
  ks_test_switches().str = 0;
  // One report yields two boxes. This has to be an ASSERT because the next line indexes the first
  // one.
  ASSERT_EQ(2u, ks_test_boxes().size());
  EXPECT_EQ("In module String \n\n Trying to destroy a null string\n\n", ks_test_boxes()[0].text);
}

}  // namespace
