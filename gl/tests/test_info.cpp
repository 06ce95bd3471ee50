// The back end's logs, fatal errors, assertions, 8.3 tests, tagged memory
// and string helpers.
#include <unistd.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "gen.h"
#include "ks_error.h"
#include "ks_mem.h"
#include "support_engine.h"
#include "support_gl.h"

namespace {

class GenInfo : public GlFixture {
 protected:
  std::string history() { return ks_test_read_file(folder_ + "/history.txt"); }
  std::string error_log() { return ks_test_read_file(folder_ + "/error.txt"); }
  // The block gen_error writes for this message.
  static std::string block(const std::string &message) {
    // This is compared with the whole file, so the rule's 63 dashes and the call stack text have
    // to match to the byte.
    std::string rule(63, '-');
    return "* * * E R R O R ! * * *\n" + rule + "\n" + message + "\n" + CallStack("gen_error", "gen_info", 0) +
           rule + "\n";
  }
};

TEST_F(GenInfo, HistoryReplacesTheOldLogThenGrowsLineByLine) {
  // SetUp has just reset the log state, so the call to gen_history below counts as the first of a
  // run and must replace both planted files.
  ks_test_write_file(folder_ + "/history.txt", "from the last run\n");
  ks_test_write_file(folder_ + "/error.txt", "stale error\n");
  gen_history("line %d\n", 1);
  ASSERT_STRNE("", gen_info_history_path());
  // The path is kept in its Windows form, while the test reads the file through the host's path.
  EXPECT_EQ(ks_test_win_path(folder_ + "/history.txt"), std::string(gen_info_history_path()));
  EXPECT_EQ("line 1\n", history());
  // The stale error log of an earlier run goes with the first log call too.
  EXPECT_EQ("", ks_test_read_file(folder_ + "/error.txt"));

  // The percent sign comes in through an argument and must not be read as a format. The text has
  // no line end, so the next call continues the same line.
  gen_history("%s", "100% done, no line end");
  gen_history("\n");
  EXPECT_EQ("line 1\n100% done, no line end\n", history());

  // A later run (the paths built again) starts a fresh log.
  gen_info_reset();
  gen_history("again\n");
  EXPECT_EQ("again\n", history());
}

TEST_F(GenInfo, LongTextsGrowTheBufferAndKeepEveryArgument) {
  // The line comes to 459 characters. If the formatting is repeated with a larger buffer, it has
  // to begin again at the first argument, or the number and the later strings come out wrong.
  std::string a(150, 'a'), b(300, 'b');
  gen_history("%s|%d|%s|%s\n", a.c_str(), 42, b.c_str(), "end");
  EXPECT_EQ(a + "|42|" + b + "|end\n", history());
  // A short line after the long one shows that nothing of the longer text is left over in the
  // output.
  gen_history("short\n");
  EXPECT_EQ(a + "|42|" + b + "|end\nshort\n", history());
}

TEST_F(GenInfo, EncodingErrorsEndTheFormattingLoop) {
  // A wide character the C locale cannot write makes the formatter fail;
  // the log call still returns.
  int code = gl_test_child([] {
    // If the formatting never ended, the alarm would kill the child after ten seconds and the
    // result would be -1, not a test that hangs.
    alarm(10);
    gen_history("before %lc after\n", (wint_t)0x263A);
    gen_history("next\n");
    _exit(0);
  });
  EXPECT_EQ(0, code);
  // Only the second line is looked for; what becomes of the text that could not be formatted is
  // left open.
  EXPECT_NE(std::string::npos, history().find("next\n"));
}

TEST_F(GenInfo, AWriteFolderTooLongForAPathStillGetsTheLogs) {
  // The engine is started again because the folder has to be in the environment when it starts. A
  // name of 5000 characters is beyond Linux's path limit of 4096.
  ks_test_engine_stop();
  std::string folder = "/tmp/" + std::string(5000, 'u');
  setenv("U3_APP_DATA_PATH", folder.c_str(), 1);
  ASSERT_TRUE(ks_test_engine_start());
  // Removed at once, so the restart at the end and later tests do not get the long folder.
  unsetenv("U3_APP_DATA_PATH");
  gen_info_reset();
  gen_history("kept\n");
  // The log falls back to a bare file name, which is relative to the current folder. SetUp made
  // that folder_, so history() still finds the file.
  EXPECT_STREQ("history.txt", gen_info_history_path());
  EXPECT_EQ("kept\n", history());
  // Leaves a normally started engine behind for TearDown to stop.
  ks_test_engine_stop();
  ASSERT_TRUE(ks_test_engine_start());
}

TEST_F(GenInfo, ErrorWritesItsBlockAndEndsWithFailure) {
  std::string err;
  int code = gl_test_child([] { gen_error("broken %s %d", "thing", 7); }, &err);
  EXPECT_NE(0, code);
  EXPECT_EQ(1, code);
  // The block has to be the whole file, so the error must be logged once and with nothing around
  // it.
  EXPECT_EQ(block("broken thing 7"), error_log());
  EXPECT_NE(std::string::npos, err.find("broken thing 7")) << err;
}

// Here gen_error is itself the first log call, so the stale log has to be cleared before the block
// is written; the other way round the message would be lost.
TEST_F(GenInfo, ErrorAsTheFirstLogCallOfARunStillWritesTheLog) {
  ks_test_write_file(folder_ + "/error.txt", "old\n");
  int code = gl_test_child([] { gen_error("%s", "first"); });
  EXPECT_EQ(1, code);
  EXPECT_EQ(block("first"), error_log());
}

// Each body runs in a child because it ends the process. Several expected texts stop at the word
// line or at the file name, so the line numbers in those sources can change without breaking the
// test.
TEST_F(GenInfo, FatalMisuses) {
  struct Case {
    const char *what;
    std::function<void()> body;
    std::string message;
  } cases[] = {
      {"assertion", [] { gen_assert_failed("x>0", "here.cpp", 12); }, "assert failed (x>0) in file here.cpp line 12"},
      {"find NULL buffer", [] { gen_str_find(nullptr, "k"); }, "assert failed (buffer!=NULL) in file gen_str line"},
      {"find NULL key", [] { gen_str_find("b", nullptr); }, "assert failed (key!=NULL) in file gen_str line"},
      {"lower NULL", [] { gen_str_lower(nullptr); }, "assert failed (line!=NULL) in file gen_str line"},
      {"equal NULL", [] { gen_str_equal("a", nullptr); }, "assert failed (str2!=NULL) in file gen_str line"},
      {"nocase NULL", [] { gen_str_equal_nocase(nullptr, "a"); }, "assert failed (str1!=NULL) in file gen_str line"},
      {"last NULL", [] { gen_str_find_last(nullptr, 'a'); }, "assert failed (str!=NULL) in file gen_str line"},
      {"token no set", [] { char r[8]; gen_str_get_token("abc", "", r); }, "gen_str_get_token: delimiters cant be null"},
      {"token NULL text", [] { char r[8]; gen_str_get_token(nullptr, ",", r); }, "gen_str_get_token: str cant be null"},
      {"token NULL result", [] { gen_str_get_token("a", ",", nullptr); }, "gen_str_get_token: result cant be null"},
      {"8.3 name of 9", [] { gen_test_if_filename_is_8_3("gfx\\ABCDEFGHI.TXT"); },
       "Filename gfx\\ABCDEFGHI.TXT is not 8.3 format -name 9 extension 3-"},
      {"8.3 extension of 4", [] { gen_test_if_filename_is_8_3("a/b/NAME.JPEG"); },
       "Filename a/b/NAME.JPEG is not 8.3 format -name 4 extension 4-"},
      {"8.3 empty name", [] { gen_test_if_filename_is_8_3("dir\\.txt"); },
       "Filename dir\\.txt is not 8.3 format -name 0 extension 3-"},
      {"8.3 NULL", [] { gen_test_if_filename_is_8_3(nullptr); }, "gen_test_if_filename_is_8_3: filename is NULL!!"},
      {"path component", [] { gen_test_if_path_is_8_3("data\\TOOLONGNAME\\A.TXT"); },
       "Filename data\\TOOLONGNAME\\A.TXT is not 8.3 format -name 11 extension 0-"},
      {"path empty component", [] { gen_test_if_path_is_8_3("data\\\\A.TXT"); },
       "Filename data\\\\A.TXT is not 8.3 format -name 0 extension 0-"},
      {"console before init", [] { gen_console_print("x"); }, "assert failed (gen_console_inited) in file gen_info"},
      {"allocation", [] { gen_mem_malloc("f.cpp", 3, 0xFFFFFFF0u, "huge"); },
       "gen_mem_malloc (f.cpp 3): cant allocate enough memory for huge"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    gen_info_reset();
    ks_test_write_file(folder_ + "/error.txt", "");
    EXPECT_EQ(1, gl_test_child(c.body));
    std::string log = error_log();
    // A plain search is enough, as the message may be only the beginning of the logged line.
    EXPECT_NE(std::string::npos, log.find(c.message)) << log;
  }
}

// The limits themselves pass: 8 characters of name and 3 of extension, with either slash, or with
// no extension at all. The file test judges the last component, while the path test goes through
// the folders too. An empty path passes, though an empty component between two separators is
// fatal.
TEST_F(GenInfo, EightThreeNamesThatPass) {
  const char *good[] = {"ABCDEFGH.TXT", "gfx\\ABCDEFGH.TXT", "a/b/c.d", "NAME", "x.ab"};
  for (const char *p : good) EXPECT_EQ(1, gen_test_if_filename_is_8_3(p)) << p;
  EXPECT_EQ(1, gen_test_if_path_is_8_3(""));
  EXPECT_EQ(1, gen_test_if_path_is_8_3("data\\levels\\LEVEL1.MAP"));
  EXPECT_EQ(1, gen_test_if_path_is_8_3("data/levels"));
}

TEST_F(GenInfo, TaggedMemory) {
  void *block = gen_mem_malloc("f", 1, 40, "my tag");
  ASSERT_NE(nullptr, block);
  EXPECT_STREQ("my tag", ks_mem_name_get(block));
  gen_mem_free("f", 2, block);

  u32 count = 0;
  // A null block with a count of 0 makes this a first allocation: 10 elements of 4 bytes, 40
  // zeroed bytes, with the new count stored through the pointer.
  u8 *a = (u8 *)gen_mem_realloc("f", 3, nullptr, &count, 10, 4, "t");
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(10u, count);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(0, a[i]);
  // The non-zero fill lets the checks after growing tell kept bytes, 0 to 39, from the newly
  // cleared ones, 40 to 79.
  memset(a, 7, 40);
  EXPECT_EQ(a, gen_mem_realloc("f", 4, a, &count, 10, 4, "t"));  // same count: unchanged
  a = (u8 *)gen_mem_realloc("f", 5, a, &count, 20, 4, "t");
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(20u, count);
  EXPECT_EQ(7, a[39]);
  for (int i = 40; i < 80; ++i) ASSERT_EQ(0, a[i]) << i;  // grown part zeroed
  // A resize that cannot be had gives NULL and keeps the count and the array.
  EXPECT_EQ(nullptr, gen_mem_realloc("f", 6, a, &count, 0x7FFFFFFFu, 4, "t"));
  // The refused request was for 0x7FFFFFFF x 4 = 8589934588 bytes, a size that does not fit in 32
  // bits.
  EXPECT_EQ(20u, count);
  EXPECT_EQ(7, a[0]);
  gen_mem_free("f", 7, a);

  u32 word = 99;
  // The function returns the pointer it was given, so it can be used inside an expression.
  EXPECT_EQ(&word, gen_word_clear(&word));
  EXPECT_EQ(0u, word);
}

// The boxes are recorded, not shown, and SetUp emptied the record, so the counts here belong to
// this test alone.
TEST_F(GenInfo, MessagesAndHeapCheckBoxes) {
  gen_message("value %d", 5);
  gen_heap_test("after load");
  // An ASSERT, because the next lines read the first entry and would run past an empty list.
  ASSERT_GE(ks_test_boxes().size(), 1u);
  EXPECT_EQ("value 5", ks_test_boxes()[0].text);
  EXPECT_EQ("Message", ks_test_boxes()[0].caption);
  // A sound heap shows no second box.
  EXPECT_EQ(1u, ks_test_boxes().size());
}

TEST_F(GenInfo, Strings) {
  EXPECT_EQ(2, gen_str_find("abcabc", "ca"));
  EXPECT_EQ(-1, gen_str_find("abc", "x"));
  // An empty key is found at 0 in a text with characters, but in an empty text nothing is found,
  // not even an empty key.
  EXPECT_EQ(-1, gen_str_find("", ""));
  EXPECT_EQ(0, gen_str_find("abc", ""));
  EXPECT_EQ(4, gen_str_find_last("a.b.c", 'c'));
  EXPECT_EQ(3, gen_str_find_last("a.b.c", '.'));
  EXPECT_EQ(-1, gen_str_find_last("abc", 'z'));
  char text[] = "MiXeD 42";
  gen_str_lower(text);
  EXPECT_STREQ("mixed 42", text);
  EXPECT_TRUE(gen_str_equal("abc", "abc"));
  EXPECT_FALSE(gen_str_equal("abc", "abcd"));
  EXPECT_TRUE(gen_str_equal_nocase("AbC", "aBc"));
  // A text that is only the beginning of the other is not equal, with or without regard to case.
  EXPECT_FALSE(gen_str_equal_nocase("abc", "ab"));

  char r[32];
  // The result is the token's length, without the delimiter, so it also tells where the delimiter
  // stands.
  EXPECT_EQ(3, gen_str_get_token("key=value", "=", r));
  EXPECT_STREQ("key", r);
  // A text that begins with a delimiter gives an empty token; delimiters in front are not skipped
  // here.
  EXPECT_EQ(0, gen_str_get_token("=x", "=", r));
  EXPECT_STREQ("", r);
  EXPECT_EQ(3, gen_str_skip_delimiters("  \tx", " \t"));

  const char *cursor = "one,  two,three";
  // The result is 2 although the token has 3 characters, so it is not a length as in
  // gen_str_get_token. The cursor passes the comma and both blanks and stops at the next token.
  EXPECT_EQ(2, gen_str_next_token(&cursor, ",", " ", r));
  EXPECT_STREQ("one", r);
  EXPECT_STREQ("two,three", cursor);
  gen_str_next_token(&cursor, ",", " ", r);
  EXPECT_STREQ("two", r);
  gen_str_next_token(&cursor, ",", " ", r);
  EXPECT_STREQ("three", r);
  // The last token leaves the cursor on the text's end, never beyond it.
  EXPECT_STREQ("", cursor);
  // Another call at the end gives an empty token and leaves the cursor where it is, so one call
  // too many does no harm.
  EXPECT_EQ(0, gen_str_next_token(&cursor, ",", " ", r));
  EXPECT_STREQ("", r);
  EXPECT_STREQ("", cursor);
}

}  // namespace
