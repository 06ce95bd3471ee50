// The back end's string helpers: each asserts on the NULL arguments it
// cannot work with.
#include <cctype>
#include <cstring>

#include "gen.h"

namespace {
// Searches, compares and splits C strings without allocating or keeping state. gen_str_next_token
// combines the other two token functions to move a caller's cursor through a list. A failed
// argument check ends the process, so the code after it can use the pointer.
const char kSource[] = "gen_str";
}

i32 gen_str_find(const char *buffer, const char *key) {
  if (!buffer) gen_assert_failed("buffer!=NULL", kSource, __LINE__);
  if (!key) gen_assert_failed("key!=NULL", kSource, __LINE__);
  // An empty buffer gives -1 even for an empty key, which strstr would find at 0.
  if (!*buffer) return -1;
  const char *found = strstr(buffer, key);
  return found ? (i32)(found - buffer) : -1;
}

i32 gen_str_find_last(const char *text, char character) {
  if (!text) gen_assert_failed("str!=NULL", kSource, __LINE__);
  const char *found = strrchr(text, character);
  // strrchr can find the terminator itself; that counts as not found.
  if (!found || character == '\0') return -1;
  return (i32)(found - text);
}

void gen_str_lower(char *line) {
  if (!line) gen_assert_failed("line!=NULL", kSource, __LINE__);
  // The cast matters because tolower is undefined for negative char values.
  for (; *line; ++line) *line = (char)tolower((unsigned char)*line);
}

i32 gen_str_equal(const char *str1, const char *str2) {
  if (!str1) gen_assert_failed("str1!=NULL", kSource, __LINE__);
  if (!str2) gen_assert_failed("str2!=NULL", kSource, __LINE__);
  return strcmp(str1, str2) == 0;
}

i32 gen_str_equal_nocase(const char *str1, const char *str2) {
  if (!str1) gen_assert_failed("str1!=NULL", kSource, __LINE__);
  if (!str2) gen_assert_failed("str2!=NULL", kSource, __LINE__);
  size_t n = strlen(str1);
  // Equal lengths let one index serve both strings.
  if (n != strlen(str2)) return 0;
  for (size_t i = 0; i < n; ++i)
    if (toupper((unsigned char)str1[i]) != toupper((unsigned char)str2[i])) return 0;
  return 1;
}

i32 gen_str_get_token(const char *str, const char *delimiters, char *result) {
  if (!delimiters || !*delimiters) gen_error("gen_str_get_token: delimiters cant be null");
  if (!str) gen_error("gen_str_get_token: str cant be null");
  if (!result) gen_error("gen_str_get_token: result cant be null");
  i32 n = 0;
  // strchr also matches the terminator, so the end of str is tested first. The result needs room
  // for the token and its terminator.
  while (str[n] && !strchr(delimiters, str[n])) {
    result[n] = str[n];
    ++n;
  }
  result[n] = '\0';
  return n;
}

i32 gen_str_skip_delimiters(const char *str, const char *delimiters) {
  if (!str || !delimiters) return 0;
  i32 n = 0;
  while (str[n] && strchr(delimiters, str[n])) ++n;
  return n;
}

// Returns the number of skipped characters, not the token length. With delimiters "," and skip "
// ", the text "ab,  cd" yields "ab", returns 2 and leaves the cursor at "cd".
i32 gen_str_next_token(const char **cursor, const char *delimiters, const char *skip, char *result) {
  if (!cursor) gen_error("gen_str_get_token: str cant be null");
  i32 n = gen_str_get_token(*cursor, delimiters, result);
  const char *p = *cursor + n;
  // Past the token and the delimiter that ended it, never past the end.
  if (*p) ++p;
  i32 skipped = gen_str_skip_delimiters(p, skip);
  *cursor = p + skipped;
  return skipped;
}
