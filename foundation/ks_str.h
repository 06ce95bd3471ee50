// Heap copies of texts and thin wrappers of the run-time text functions.
#pragma once

#include "ks_types.h"

// Call it after the error module is up, since it registers the messages there.
int ks_str_init(u32 *report);
int ks_str_deinit(void);
// On success the caller owns *out and gives it back through ks_str_destroy. A length of 0 means
// the whole source.
int ks_str_create(char **out, const char *source, u16 length);
int ks_str_destroy(char *text);
char *ks_str_copy(char *destination, const char *source);
char *ks_str_copy_bounded(char *destination, const char *source);
// As with strncpy, a source of n or more characters leaves no terminator behind.
char *ks_str_ncopy(char *destination, const char *source, size_t n);
char *ks_str_ncopy_bounded(char *destination, const char *source, size_t n);
char *ks_str_cat(char *destination, const char *source);
// Up to n characters and then a terminator are added, so the destination needs n + 1 bytes behind
// its present text.
char *ks_str_ncat(char *destination, const char *source, size_t n);
size_t ks_str_length(const char *text);
int ks_str_compare(const char *a, const char *b);
// The result points into text and is null when the key does not occur; an empty key gives text
// itself.
char *ks_str_find(const char *text, const char *key);
char *ks_str_char_find(const char *text, int character);
char *ks_str_upper(char *text);
char *ks_str_lower(char *text);
// Returns the length of the text, not the number of replacements.
size_t ks_str_char_replace(char *text, char from, char to);
// Works in place and removes spaces only; tabs and line ends stay.
char *ks_str_trim(char *text);
// Consumes the text: each call cuts the returned token off its front, so pass a writable copy if
// the original is still needed.
char *ks_str_token_take(char *text, char delimiter, char *buffer, i32 size);
void ks_str_print(const char *text);
void ks_str_print_line(const char *text);

// The destination must hold the formatted text (a 32-byte buffer holds every
// integer form; a double may need up to 320). Each returns the character count.
int ks_str_from_i16(char *destination, i16 value);
int ks_str_from_u16(char *destination, u16 value);
int ks_str_from_i32(char *destination, i32 value);
int ks_str_from_u32(char *destination, u32 value);
int ks_str_from_i64(char *destination, i64 value);
int ks_str_from_u64(char *destination, u64 value);
int ks_str_from_double(char *destination, double value);
int ks_str_from_float(char *destination, float value);
int ks_str_from_char(char *destination, signed char value);
int ks_str_from_uchar(char *destination, unsigned char value);

i32 ks_str_to_i16(const char *text);
i32 ks_str_to_u16(const char *text);
i32 ks_str_to_i32(const char *text);
i32 ks_str_to_u32(const char *text);
i32 ks_str_to_i8(const char *text);
i32 ks_str_to_long(const char *text);
float ks_str_to_float(const char *text);
double ks_str_to_double(const char *text);
