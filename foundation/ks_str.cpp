// Heap copies of texts and thin wrappers of the run-time text functions.
#include "ks_str.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ks_error.h"
#include "ks_mem.h"

namespace {

// The position of a text is the code given to ks_str_raise: 0 for a failed allocation, 1 for the
// bounded copies, 2 for destroy, 3 for unusable arguments. A new text goes at the end, so that
// these codes keep their meaning.
const char *const ks_str_messages[] = {
    "Could not malloc space",
    "String too big",
    "Trying to destroy a null string",
    "Passed a NULL string to string function.  Shame on you.",
};

// The number ks_error_register gives this module's messages; ks_str_init has to run before an
// error can be raised under it.
i32 ks_str_index = 0;
// Held as a pointer and handed on with each raise, so the caller's switch must outlive the
// module's use.
const u32 *ks_str_report = nullptr;

void ks_str_raise(i32 code) { ks_error_raise(ks_str_index, code, ks_str_report); }

// Room for every integer form and the character forms; a double printed
// with "%lf" may take up to 317 characters and its terminator.
constexpr size_t KS_STR_INT_ROOM = 32;
// The longest case is the most negative double: a sign, 309 digits, the point and 6 decimals make
// 317 characters.
constexpr size_t KS_STR_DOUBLE_ROOM = 320;

}  // namespace

int ks_str_init(u32 *report) {
  ks_str_report = report;
  ks_str_index = ks_error_register("String", ks_str_messages);
  return 1;
}

int ks_str_deinit(void) { return 1; }

// A non-zero length fixes the room: "abc" with length 5 gets 6 bytes, three of text and three
// zeros, while "abcdefg" is cut to "abcde". Length 0 measures the source instead.
int ks_str_create(char **out, const char *source, u16 length) {
  if (out == nullptr) {
    ks_str_raise(3);
    return 0;
  }
  // Wider than the argument: a whole text of 65,535 characters plus its
  // terminator must not wrap around to nothing.
  u32 size = length;
  if (size == 0) {
    // No source and no length gives a null copy and 0, without raising an error.
    if (source == nullptr) {
      *out = nullptr;
      return 0;
    }
    size = static_cast<u32>(strlen(source)) + 1;
  }
  char *text = static_cast<char *>(ks_mem_malloc(size + 1));
  if (text == nullptr) {
    *out = nullptr;
    ks_str_raise(0);
    return 0;
  }
  // Never read past the source: a source shorter than the length gives its
  // own text, and zeros fill the rest through the last byte.
  size_t copied = source ? strnlen(source, size) : 0;
  // A null source with a non-zero length copies nothing, which leaves a buffer of zeros for the
  // caller to fill.
  if (copied > 0) memcpy(text, source, copied);
  memset(text + copied, 0, size + 1 - copied);
  *out = text;
  return 1;
}

int ks_str_destroy(char *text) {
  if (text == nullptr) {
    ks_str_raise(2);
    return 0;
  }
  ks_mem_free(text);
  return 1;
}

char *ks_str_copy(char *destination, const char *source) { return strcpy(destination, source); }

char *ks_str_copy_bounded(char *destination, const char *source) {
  // The room is taken from the text now in the destination: over "abcd" a source of 4 characters
  // is accepted, and one of 5 raises code 1 and leaves the destination untouched.
  if (strlen(source) > strlen(destination)) {
    ks_str_raise(1);
    return nullptr;
  }
  return strcpy(destination, source);
}

char *ks_str_ncopy(char *destination, const char *source, size_t n) { return strncpy(destination, source, n); }

char *ks_str_ncopy_bounded(char *destination, const char *source, size_t n) {
  if (strlen(source) > strlen(destination)) {
    ks_str_raise(1);
    return nullptr;
  }
  return strncpy(destination, source, n);
}

char *ks_str_cat(char *destination, const char *source) { return strcat(destination, source); }

char *ks_str_ncat(char *destination, const char *source, size_t n) { return strncat(destination, source, n); }

size_t ks_str_length(const char *text) { return strlen(text); }

int ks_str_compare(const char *a, const char *b) {
  int result = strcmp(a, b);
  // strcmp promises only the sign of its result, so it is folded to -1, 0 or 1 for callers that
  // test exact values.
  return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

char *ks_str_find(const char *text, const char *key) {
  if (text == nullptr || key == nullptr) {
    ks_str_raise(3);
    return nullptr;
  }
  return const_cast<char *>(strstr(text, key));
}

char *ks_str_char_find(const char *text, int character) { return const_cast<char *>(strchr(text, character)); }

char *ks_str_upper(char *text) {
  if (text == nullptr) {
    ks_str_raise(3);
    return nullptr;
  }
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF, which a signed char above 127 would become.
  for (char *p = text; *p; p++) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  return text;
}

char *ks_str_lower(char *text) {
  if (text == nullptr) {
    ks_str_raise(3);
    return nullptr;
  }
  for (char *p = text; *p; p++) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
  return text;
}

size_t ks_str_char_replace(char *text, char from, char to) {
  if (text == nullptr) {
    ks_str_raise(3);
    return 0;
  }
  size_t length = 0;
  // The terminator test comes before the replacement, so replacing with 0 does not end the walk:
  // "a,b" with the comma set to 0 still returns 3.
  for (; text[length]; length++)
    if (text[length] == from) text[length] = to;
  return length;
}

char *ks_str_trim(char *text) {
  if (text == nullptr) {
    ks_str_raise(3);
    return nullptr;
  }
  size_t length = strlen(text);
  // Trailing blanks go first, back to the second character; the first one is
  // left to the leading-blank pass, so a text of blanks only ends up empty.
  for (size_t i = length; i-- > 1;) {
    if (text[i] != ' ') break;
    text[i] = 0;
  }
  size_t start = 0;
  while (text[start] == ' ') start++;
  // Source and target overlap, hence memmove; the extra byte carries the terminator. "  ab  " is "
  // ab" by now, start is 2, and 3 bytes move down.
  if (start > 0) memmove(text, text + start, strlen(text + start) + 1);
  return text;
}

char *ks_str_token_take(char *text, char delimiter, char *buffer, i32 size) {
  if (text == nullptr || buffer == nullptr || size < 1 || delimiter == 0) {
    ks_str_raise(3);
    return nullptr;
  }
  // Clearing the whole buffer first also terminates the token, since the loop below stops at least
  // one byte before the end.
  memset(buffer, 0, static_cast<size_t>(size));
  // Null means that the text is used up. An empty field before a delimiter returns the buffer
  // holding an empty text instead.
  if (text[0] == 0) return nullptr;
  size_t limit = static_cast<size_t>(size) - 1;
  size_t i = 0;
  while (i < limit && text[i] != 0 && text[i] != delimiter) {
    buffer[i] = text[i];
    i++;
  }
  const char *rest = text + i;
  // Only a delimiter that directly follows the token is dropped. With size 4, "abcdef,g" yields
  // "abc" and leaves "def,g"; the next call yields "def" and leaves "g".
  if (*rest == delimiter) rest++;
  memmove(text, rest, strlen(rest) + 1);
  return buffer;
}

// The text goes through "%s", so percent signs in it are printed and not read as formats.
void ks_str_print(const char *text) { printf("%s", text); }

void ks_str_print_line(const char *text) { printf("%s\n", text); }

int ks_str_from_i16(char *destination, i16 value) { return snprintf(destination, KS_STR_INT_ROOM, "%hd", value); }
int ks_str_from_u16(char *destination, u16 value) { return snprintf(destination, KS_STR_INT_ROOM, "%hu", value); }
int ks_str_from_i32(char *destination, i32 value) { return snprintf(destination, KS_STR_INT_ROOM, "%d", value); }
int ks_str_from_u32(char *destination, u32 value) { return snprintf(destination, KS_STR_INT_ROOM, "%u", value); }
int ks_str_from_i64(char *destination, i64 value) {
  return snprintf(destination, KS_STR_INT_ROOM, "%lld", static_cast<long long>(value));
}
int ks_str_from_u64(char *destination, u64 value) {
  return snprintf(destination, KS_STR_INT_ROOM, "%llu", static_cast<unsigned long long>(value));
}
int ks_str_from_double(char *destination, double value) {
  return snprintf(destination, KS_STR_DOUBLE_ROOM, "%lf", value);
}
int ks_str_from_float(char *destination, float value) {
  return snprintf(destination, KS_STR_DOUBLE_ROOM, "%f", static_cast<double>(value));
}
// The value is printed as a character, not as a number: 65 gives "A". A value of 0 writes an extra
// terminator and still counts as 1.
int ks_str_from_char(char *destination, signed char value) {
  return snprintf(destination, KS_STR_INT_ROOM, "%c", value);
}
int ks_str_from_uchar(char *destination, unsigned char value) {
  return snprintf(destination, KS_STR_INT_ROOM, "%c", value);
}

// The result is not narrowed to 16 bits: "40000" returns 40000. Text without leading digits gives
// 0.
i32 ks_str_to_i16(const char *text) { return atoi(text); }
i32 ks_str_to_u16(const char *text) { return atoi(text); }
i32 ks_str_to_i32(const char *text) { return atoi(text); }
// Where long has 64 bits, "4294967295" comes back as -1, and the caller's cast to u32 restores the
// value.
i32 ks_str_to_u32(const char *text) { return static_cast<i32>(atol(text)); }
i32 ks_str_to_i8(const char *text) { return atoi(text); }
i32 ks_str_to_long(const char *text) { return static_cast<i32>(atol(text)); }
float ks_str_to_float(const char *text) { return static_cast<float>(atof(text)); }
double ks_str_to_double(const char *text) { return atof(text); }
