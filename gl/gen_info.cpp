// The back end's logs ("error.txt", "history.txt"), assertions, tagged
// memory and the GL text console.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gen.h"
#include "ks_error.h"
#include "ks_font.h"
#include "ks_io.h"
#include "ks_mem.h"

namespace {

// Formats printf-style text into one shared, growing buffer and passes it to the logs, a message
// box or the GL console. Failures end in gen_error, which reports to standard error and the error
// log and then ends the process; assertions, the 8.3 tests and gen_mem_malloc rely on that. The
// path flags make stale logs go once per run, and the written flags choose between starting a log
// and appending. Formatted text lasts only until the next formatting call, and since the state is
// shared, calls must not overlap between threads.
const char kSource[] = "gen_info";
const char kErrorName[] = "error.txt";
const char kHistoryName[] = "history.txt";
const char kRule[] = "---------------------------------------------------------------";  // 63
// No text the back end writes comes near this; a format that asks for more
// is cut here rather than doubling the buffer without end.
const u32 kFormatMax = 1u << 24;

// Owned here and reused by each formatting call. gen_info_deinit frees it, and the next call
// allocates a new one.
char *gen_info_buffer = nullptr;
u32 gen_info_size = 0;

char gen_error_path[4096];
char gen_history_path[4096];
// Stays 0 when no path could be built, so the next gen_info_init_paths tries again.
i32 gen_error_path_built = 0;
i32 gen_history_path_built = 0;

// Set for the rest of the process once a report begins; only gen_info_reset clears it.
i32 gen_error_started = 0;
i32 gen_error_written = 0;
i32 gen_history_written = 0;
i32 gen_history_off = 0;

KS_FONT *gen_console_font = nullptr;
KS_BITMAP *gen_console_target = nullptr;
i32 gen_console_inited = 0;

// Formats into the shared buffer, doubling it until the text fits. Each try
// formats from its own copy of the argument list; an encoding error, or a
// text beyond the bound, ends the loop with what fitted. NULL only when no
// buffer could be had.
const char *gen_info_format(const char *format, va_list args) {
  if (!format) format = "";
  if (!gen_info_buffer) {
    // Starting from a count of 0 makes gen_mem_realloc clear all 100 bytes and report the new size
    // back.
    u32 count = 0;
    gen_info_buffer =
        (char *)gen_mem_realloc(kSource, __LINE__, nullptr, &count, 100, 1, "gen_info_buffer (use gen_info_deinit)");
    if (!gen_info_buffer) return nullptr;
    // gen_mem_realloc ignores its tag, so the block is named here.
    ks_mem_name(gen_info_buffer, "gen_info_buffer (use gen_info_deinit)");
    gen_info_size = count;
  }
  for (;;) {
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(gen_info_buffer, gen_info_size, format, copy);
    va_end(copy);
    if (n < 0) {
      gen_info_buffer[0] = '\0';
      return gen_info_buffer;
    }
    // vsnprintf returns the length wanted without the terminator. With 100 bytes, a text of 98 is
    // accepted, while one of 99 still leads to another doubling.
    if ((u32)n < gen_info_size - 1) return gen_info_buffer;
    // The size is tested before doubling, so it can end above the bound: 13107200 is still below
    // 16777216 and grows to 26214400.
    if (gen_info_size >= kFormatMax) return gen_info_buffer;
    u32 count = gen_info_size;
    char *grown = (char *)gen_mem_realloc(kSource, __LINE__, gen_info_buffer, &count, gen_info_size * 2, 1,
                                          "gen_info_buffer (use gen_info_deinit)");
    if (!grown) return gen_info_buffer;  // what fitted
    gen_info_buffer = grown;
    gen_info_size = count;
  }
}

// Deletes a stale log once per run, where it lies now and where it will be
// written.
void gen_info_path_build(const char *name, char *path, size_t size, i32 *built) {
  if (ks_io_exists(name, 2)) ks_io_remove(name);
  char folder[4096];
  int n;
  if (ks_io_write_dir_get(name, folder, sizeof(folder)) == 1) {
    n = snprintf(path, size, "%s%s", folder, name);
  } else if (strcmp(folder, name) == 0) {
    // A write folder too long for any path: the file layer writes the log
    // under its own name instead.
    n = snprintf(path, size, "%s", name);
  } else {
    // The flag is left at 0, so a later call tries again.
    return;
  }
  // A result of size or more means the path was cut short; it is dropped, as it would name a
  // different file.
  if (n < 0 || (size_t)n >= size) {
    path[0] = '\0';
    return;
  }
  // When both names are equal, the check at the top has already dealt with the file.
  if (strcmp(path, name) != 0 && ks_io_exists(path, 2)) ks_io_remove(path);
  *built = 1;
}

}  // namespace

void gen_info_init_paths(void) {
  // Once a report has begun, no new path is sought for the error log.
  if (!gen_error_path_built && !gen_error_started)
    gen_info_path_build(kErrorName, gen_error_path, sizeof(gen_error_path), &gen_error_path_built);
  if (!gen_history_path_built)
    gen_info_path_build(kHistoryName, gen_history_path, sizeof(gen_history_path), &gen_history_path_built);
}

void gen_info_init_paths_again(void) { gen_info_init_paths(); }

void gen_info_deinit(void) {
  if (gen_info_buffer) gen_mem_free(kSource, __LINE__, gen_info_buffer);
  gen_info_buffer = nullptr;
  gen_info_size = 0;
}

i32 gen_info_in_error(void) { return gen_error_started; }
const char *gen_info_error_path(void) { return gen_error_path_built ? gen_error_path : ""; }
const char *gen_info_history_path(void) { return gen_history_path_built ? gen_history_path : ""; }

// Returns to the starting state: the next use deletes old logs again and opens each with "w". The
// buffer is freed, so text formatted earlier is no longer valid.
void gen_info_reset(void) {
  gen_info_deinit();
  gen_error_path[0] = gen_history_path[0] = '\0';
  gen_error_path_built = gen_history_path_built = 0;
  gen_error_started = gen_error_written = gen_history_written = 0;
  gen_console_font = nullptr;
  gen_console_target = nullptr;
  gen_console_inited = 0;
}

// Does not return, and callers depend on that: they carry on after a failed check without a branch
// of their own.
void gen_error(const char *format, ...) {
  if (gen_error_started) {
    // A failure while reporting one: the first report stands.
    fputs("gen_error: a second error while reporting one\n", stderr);
    // An error raised by the log writing below or by an exit handler arrives here. _exit skips the
    // handlers, where a second exit during the first would be undefined.
    _exit(1);
  }
  // Must come before gen_error_started is set, since after that no error path is built.
  gen_info_init_paths();
  va_list args;
  va_start(args, format);
  const char *text = gen_info_format(format, args);
  va_end(args);
  // Without a buffer the bare format is reported, its fields unfilled.
  if (!text) text = format ? format : "";
  // Set before the log is opened, so that a failure in there takes the short way out above.
  gen_error_started = 1;

  // The log may lie in a folder that cannot be written: standard error
  // always gets the message.
  fprintf(stderr, "* * * E R R O R ! * * *\n%s\n", text);
  fflush(stderr);

  KS_FILE *file = gen_error_path_built ? ks_io_fopen(gen_error_path, gen_error_written ? "a" : "w") : nullptr;
  if (file) {
    ks_io_fputs("* * * E R R O R ! * * *\n", file);
    ks_io_fputs(kRule, file);
    ks_io_fputs("\n", file);
    ks_io_fputs(text, file);
    ks_io_fputs("\n", file);
    ks_io_fputs(CallStack("gen_error", kSource, __LINE__), file);
    ks_io_fputs(kRule, file);
    ks_io_fputs("\n", file);
    ks_io_fclose(file);
  }
  gen_error_written = 1;
  exit(1);
}

// The file is opened and closed for each entry, so no entry waits in an open file for the next. No
// line break is added; the format must bring its own.
void gen_history(const char *format, ...) {
  if (gen_history_off) return;
  va_list args;
  va_start(args, format);
  const char *text = gen_info_format(format, args);
  va_end(args);
  gen_info_init_paths();
  // The first entry of a run replaces the file and later ones append.
  KS_FILE *file = gen_history_path_built ? ks_io_fopen(gen_history_path, gen_history_written ? "a" : "w") : nullptr;
  if (!file) gen_error("gen_history: cant create or modify history file: %s", gen_history_path);
  if (text) ks_io_fwrite(text, 1, strlen(text), file);
  ks_io_fclose(file);
  gen_history_written = 1;
}

void gen_message(const char *format, ...) {
  va_list args;
  va_start(args, format);
  const char *text = gen_info_format(format, args);
  va_end(args);
  ks_dsp_message_box(text ? text : "", "Message", 0);
}

void gen_assert_failed(const char *expression, const char *file, i32 line) {
  gen_error("assert failed (%s) in file %s line %i", expression ? expression : "", file ? file : "", (int)line);
}

// ---------------------------------------------------------------------------
// 8.3 names

namespace {

// Splits at the first dot: "README.TXT" gives 6 and 3, while "a.tar.gz" gives 1 and 6 and so
// fails. The part needs no terminator, which lets the path test pass pieces of a longer string.
void gen_83_lengths(const char *part, size_t length, i32 *name, i32 *extension) {
  const char *dot = (const char *)memchr(part, '.', length);
  if (!dot) {
    *name = (i32)length;
    *extension = 0;
    return;
  }
  *name = (i32)(dot - part);
  *extension = (i32)(length - (size_t)(dot - part) - 1);
}

// An empty name fails, so ".txt" and ".." are refused; "abc." passes with an extension of 0.
bool gen_83_ok(i32 name, i32 extension) { return name >= 1 && name <= 8 && extension <= 3; }

}  // namespace

i32 gen_test_if_filename_is_8_3(const char *path) {
  if (!path) gen_error("gen_test_if_filename_is_8_3: filename is NULL!!");
  // Only the part after the last separator is tested, so a path ending in one has an empty name
  // and fails.
  const char *last = path;
  for (const char *p = path; *p; ++p)
    if (*p == '\\' || *p == '/') last = p + 1;
  i32 name, extension;
  gen_83_lengths(last, strlen(last), &name, &extension);
  if (!gen_83_ok(name, extension))
    gen_error("Filename %s is not 8.3 format -name %i extension %i-", path, (int)name, (int)extension);
  return 1;
}

i32 gen_test_if_path_is_8_3(const char *path) {
  if (!path) gen_error("gen_test_if_filename_is_8_3: filename is NULL!!");
  // An empty path passes, but an empty part does not: a leading, doubled or trailing separator
  // gives a name length of 0 and ends in gen_error.
  if (!*path) return 1;
  const char *start = path;
  for (;;) {
    const char *end = start;
    while (*end && *end != '\\' && *end != '/') ++end;
    i32 name, extension;
    gen_83_lengths(start, (size_t)(end - start), &name, &extension);
    if (!gen_83_ok(name, extension))
      gen_error("Filename %s is not 8.3 format -name %i extension %i-", path, (int)name, (int)extension);
    if (!*end) return 1;
    start = end + 1;
  }
}

// ---------------------------------------------------------------------------
// Tagged memory

void *gen_mem_malloc(const char *file, i32 line, u32 size, const char *tag) {
  // The block is not cleared here, and the caller never sees NULL because gen_error does not
  // return.
  void *block = ks_mem_malloc(size);
  if (!block)
    gen_error("gen_mem_malloc (%s %i): cant allocate enough memory for %s", file ? file : "", (int)line,
              tag ? tag : "");
  if (tag) ks_mem_name(block, tag);
  return block;
}

void gen_mem_free(const char *, i32, void *pointer) { ks_mem_free(pointer); }

// Counts are elements, not bytes. Failure returns NULL and leaves *count alone, so unlike
// gen_mem_malloc the result must be checked. With an existing array, pass its true old count,
// because that decides which part is cleared.
void *gen_mem_realloc(const char *, i32, void *array, u32 *count, u32 new_count, u32 element_size, const char *) {
  u32 old_count = count ? *count : 0;
  if (array && new_count == old_count) return array;
  // The product is taken in 64 bits: 0x40000000 elements of 4 bytes would wrap to 0 in 32 bits and
  // ask for far too little.
  u64 bytes = (u64)new_count * element_size;
  if (bytes > 0xFFFFFFFFull) return nullptr;
  void *grown = ks_mem_realloc(array, (u32)bytes);
  if (!grown) return nullptr;
  // Only the added tail is zeroed: growing from 100 to 200 bytes clears bytes 100 to 199.
  if (new_count > old_count)
    memset((u8 *)grown + (size_t)old_count * element_size, 0, (size_t)(new_count - old_count) * element_size);
  if (count) *count = new_count;
  return grown;
}

void gen_heap_test(const char *message) {
  if (ks_mem_heap_check() != 2) ks_dsp_message_box(message ? message : "", "Heap Check Failed", 0);
}

// ---------------------------------------------------------------------------
// The text console

void gen_console_init(KS_BITMAP *target, KS_FONT *font) {
  // Only the pointers are kept, so target and font must stay valid as long as the console prints.
  gen_console_target = target;
  gen_console_font = font;
  gen_console_inited = 1;
}

void gen_console_print(const char *format, ...) {
  va_list args;
  va_start(args, format);
  const char *text = gen_info_format(format, args);
  va_end(args);
  if (!gen_console_inited) gen_assert_failed("gen_console_inited", kSource, __LINE__);
  glClearColor(0, 0, 0, 0);
  // Each print wipes the screen, so one message shows at a time.
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // Neither matrix is restored, and projection stays the selected one; later drawing must set up
  // its own.
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glDisable(GL_LIGHTING);
  KS_RECT area = {10, 10, 1000, 100};
  // The text goes through "%s" so that a percent sign in it is not read as a format again.
  ks_font_print(gen_console_font, gen_console_target, &area, 4, "%s", text ? text : "");
  gen_wrap_swap_buffers();
}

// NULL is passed straight back.
u32 *gen_word_clear(u32 *word) {
  if (word) *word = 0;
  return word;
}

u32 *gen_word_clear_again(u32 *word) { return gen_word_clear(word); }
