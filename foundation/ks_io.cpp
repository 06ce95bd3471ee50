// The file layer: KS_FILE records over the run-time's buffered streams, the
// list of open files, and the read-only resource archive, whose entries open
// as windows onto the archive file and are decoded with their key byte on the
// way in. Path helpers (folder part, current directory, extension, 8.3 test)
// and file removal live here too.
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "ks_dsp.h"
#include "ks_error.h"
#include "ks_io.h"
#include "ks_io_internal.h"
#include "ks_list.h"
#include "ks_mem.h"
#include "ks_str.h"
#include "win_file.h"
#include "win_kernel.h"

// ---- Module state ----------------------------------------------------------------
KS_IO_CONFIG *ks_io_config = nullptr;
int ks_io_index = -1;
u32 ks_io_report_open_failure = 1;
KS_RES_ENTRY *ks_io_toc = nullptr;
u32 ks_io_toc_count = 0;
std::string ks_io_current_dir;

static KS_LIST *ks_io_open_list = nullptr;
static i32 ks_io_open_count = 0;
// Streamed sounds read their files on the timer thread while the window thread
// reads its own, so the shared count must not lose increments.
static std::atomic<u32> ks_io_bytes_read{0};
static u8 *ks_io_toc_data = nullptr;  // the decoded table of contents
static u64 ks_io_archive_size = 0;    // bytes of the archive, as measured at init

static const char *const ks_io_messages[] = {
    "malloc failed",
    "Could not open file",
    "Could not write to file",
    "Could not read from file",
    "Could not close file",
    "Could not rename file",
    "Could not remove file",
    "Passed NULL file pointer to ks_io_file_deinit",
    "One or more files were not closed",
    "Could not initialize the resource file",
    "Not enough memory for the resource table of content",
    "Could not open file in the resource",
    "Reserved",
    "Can't find the section in the string file",
    "Can't find the key in the string file",
    "Size of the key in the string file is greater than the size of the buffer",
    "Not enough free memory",
    "Buffer passed to this function is too small",
    "Invalid mode in call to ks_io_fopen",
    "This file is open in READ_ONLY",
    "This file is open in WRITE_ONLY",
    "Passed a NULL filename to ks_io_ini_set_mode()",
    "Called ks_io_ini_set_mode (KEEP_OPEN) with a file that is already open",
    "Called ks_io_ini_set_mode (KEEP_CLOSE) with a file that is not open",
    "Tried to write past the end of a file in the resource.",
    "Attempting to write into the resource. This is not allowed.",
    "File or path is too long (8.3 format)",
    "File path uses / which will break the resource build. Use \\ instead.",
};

// ---- Error helpers -------------------------------------------------------------------
void ks_io_raise(int code) {
  ks_error_raise(ks_io_index, code, ks_io_config ? &ks_io_config->report : nullptr);
}

void ks_io_raise_always(int code) {
  static const u32 on = 1;
  // Before the module has registered there is no name to report under; the
  // code is still recorded.
  ks_error_raise(ks_io_index, code, ks_io_index >= 0 ? &on : nullptr);
}

static u32 ks_io_le32(const u8 *p) {
  return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24);
}

bool ks_io_entry_get(u32 entry, u32 *offset, u32 *size, u8 *key) {
  if (!ks_io_toc || entry == 0 || entry > ks_io_toc_count) return false;
  const u8 *record = ks_io_toc[entry - 1].record;
  if (offset) *offset = ks_io_le32(record);
  if (size) *size = ks_io_le32(record + 4);
  if (key) *key = record[12];
  return true;
}

// ---- Records -----------------------------------------------------------------------------
KS_FILE *ks_io_file_init(void) {
  KS_FILE *file = (KS_FILE *)ks_mem_calloc(1, sizeof(KS_FILE));
  if (!file) {
    ks_io_raise(KS_IO_ERR_MALLOC);
    return nullptr;
  }
  if (ks_io_open_list) ks_list_append(ks_io_open_list, file);
  return file;
}

int ks_io_file_deinit(KS_FILE *file) {
  if (!file) {
    ks_io_raise(KS_IO_ERR_NULL_FILE);
    return 0;
  }
  if (file->name) ks_str_destroy(file->name);
  if (file->path) ks_mem_free(file->path);
  if (ks_io_open_list) {
    // A record made before the module started is not in the list; look
    // first so that its release raises nothing in the list module.
    bool listed = false;
    ks_list_rewind(ks_io_open_list);
    while (ks_list_has_more(ks_io_open_list))
      if (ks_list_next(ks_io_open_list) == file) listed = true;
    if (listed) ks_list_remove(ks_io_open_list, file);
  }
  ks_mem_free(file);
  return 1;
}

static char *ks_io_text_copy(const std::string &text) {
  char *copy = (char *)ks_mem_malloc((u32)text.size() + 1);
  if (copy) memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// ---- Init and deinit --------------------------------------------------------------------------
static void ks_io_toc_free(void) {
  if (ks_io_toc) ks_mem_free(ks_io_toc);
  if (ks_io_toc_data) ks_mem_free(ks_io_toc_data);
  ks_io_toc = nullptr;
  ks_io_toc_data = nullptr;
  ks_io_toc_count = 0;
  ks_io_archive_size = 0;
}

// Reads and decodes the table of contents from the open archive. Every
// number in it comes from the file, so each one is checked against the table
// before it is followed.
static bool ks_io_toc_load(KS_FILE *archive) {
  FILE *stream = archive->stream;
  if (fseek(stream, 0, SEEK_END) != 0) return false;
  long end = ftell(stream);
  if (end < 0) return false;
  u64 size = (u64)end;
  // Anything shorter cannot even hold the trailer.
  if (size < KS_IO_TRAILER_SIZE) return false;
  // Offsets and sizes are 32-bit fields, so a larger archive cannot be indexed.
  if (size > 0xFFFFFFFFull) return false;

  u8 trailer[KS_IO_TRAILER_SIZE];
  if (fseek(stream, (long)(size - KS_IO_TRAILER_SIZE), SEEK_SET) != 0) return false;
  if (fread(trailer, 1, KS_IO_TRAILER_SIZE, stream) != KS_IO_TRAILER_SIZE) return false;
  u32 magic = ks_io_le32(trailer);
  u32 offset = ks_io_le32(trailer + 4);
  u32 count = ks_io_le32(trailer + 8);
  u8 key = trailer[12];
  if (magic != KS_IO_ARCHIVE_MAGIC) return false;
  if ((u64)offset >= size - KS_IO_TRAILER_SIZE) return false;

  u64 table_size = size - offset - KS_IO_TRAILER_SIZE;
  // An entry takes at least two terminators and its record: a count that
  // could not fit is refused before anything is allocated for it.
  if ((u64)count > table_size / (2 + 13)) return false;
  u64 rows_size = ((u64)count + 1) * sizeof(KS_RES_ENTRY);
  if (rows_size > 0xFFFFFFFFull) return false;

  ks_io_toc_data = (u8 *)ks_mem_malloc((u32)table_size);
  ks_io_toc = (KS_RES_ENTRY *)ks_mem_malloc((u32)rows_size);
  if (!ks_io_toc_data || !ks_io_toc) {
    ks_io_raise(KS_IO_ERR_RESOURCE_MEMORY);
    return false;
  }
  if (fseek(stream, (long)offset, SEEK_SET) != 0) return false;
  if (fread(ks_io_toc_data, 1, (size_t)table_size, stream) != (size_t)table_size) return false;
  for (u64 i = 0; i < table_size; i++) ks_io_toc_data[i] ^= key;
  memset(ks_io_toc, 0, (size_t)rows_size);

  u64 at = 0;
  for (u32 i = 0; i < count; i++) {
    char *names[2];
    for (int n = 0; n < 2; n++) {
      if (at >= table_size) return false;
      u8 *text = ks_io_toc_data + at;
      u8 *nul = (u8 *)memchr(text, 0, (size_t)(table_size - at));
      if (!nul) return false;
      names[n] = (char *)text;
      at = (u64)(nul - ks_io_toc_data) + 1;
    }
    if (table_size - at < 13) return false;
    ks_str_upper(names[0]);
    ks_str_upper(names[1]);
    ks_io_toc[i].name1 = names[0];
    ks_io_toc[i].name2 = names[1];
    ks_io_toc[i].record = ks_io_toc_data + at;
    at += 13;
  }
  ks_io_toc_count = count;
  ks_io_archive_size = size;
  return true;
}

int ks_io_init(KS_IO_CONFIG *config) {
  ks_io_index = ks_error_register("File I/O", ks_io_messages);
  ks_io_config = config;
  ks_list_create(&ks_io_open_list);
  ks_io_open_count = 0;

  char probe[1];
  DWORD need = GetCurrentDirectoryA(0, probe);
  std::string dir;
  if (need > 0) {
    std::string buffer(need + 2, '\0');
    ks_io_current_dir_get(&buffer[0], (u32)buffer.size());
    dir = buffer.c_str();
  }
  ks_io_current_dir = dir;
  ks_io_u3_init();

  if (!config || !config->archive) return 1;

  KS_FILE *archive = ks_io_fopen(config->archive, "rb");
  if (!archive) {
    ks_error_detail_set("%s", config->archive);
    ks_io_raise_always(KS_IO_ERR_OPEN);
    return 0;
  }
  bool ok = ks_io_toc_load(archive);
  ks_io_fclose(archive);
  if (!ok) {
    ks_io_toc_free();
    ks_io_raise(KS_IO_ERR_RESOURCE_INIT);
    return 0;
  }
  return 1;
}

int ks_io_deinit(void) {
  if (ks_io_open_list && ks_list_count(ks_io_open_list) > 0) {
    ks_io_raise(KS_IO_ERR_NOT_CLOSED);
    KS_FILE *file;
    while ((file = (KS_FILE *)ks_list_head_get(ks_io_open_list)) != nullptr) {
      if (ks_io_config && ks_io_config->report) {
        char text[512];
        snprintf(text, sizeof text, "Name: '%s' File not closed.", file->name ? file->name : "");
        ks_dsp_message_box(text, "File I/O Info", 0);
      }
      // ks_io_fclose releases the record whatever the close reports, so this
      // loop always moves on.
      if (file->stream)
        ks_io_fclose(file);
      else
        ks_io_file_deinit(file);
    }
  }
  if (ks_io_open_list) {
    ks_list_destroy(ks_io_open_list);
    ks_io_open_list = nullptr;
  }
  ks_io_open_count = 0;
  ks_io_ini_lists_release();
  ks_io_toc_free();
  ks_io_ini_path_release();
  ks_io_ini_path_keep();
  ks_io_config = nullptr;
  return 1;
}

// ---- Opening and closing --------------------------------------------------------------------
static u32 ks_io_mode_bits(const char *mode) {
  u32 bits = 0;
  if (strchr(mode, '+') || strchr(mode, 'w') || strchr(mode, 'a')) bits |= KS_IO_MODE_WRITE;
  if (strchr(mode, 'r') || strstr(mode, "w+")) bits |= KS_IO_MODE_READ;
  return bits;
}

// Looks the name up in the table and opens the matching entry; false when no
// entry could be opened.
static bool ks_io_open_entry(KS_FILE *file, const char *name) {
  if (!ks_io_toc || !ks_io_config || !ks_io_config->archive) return false;
  std::string upper(name);
  for (char &c : upper) c = (char)toupper((unsigned char)c);
  for (u32 row = 0; row < ks_io_toc_count; row++) {
    const KS_RES_ENTRY &entry = ks_io_toc[row];
    if (strcmp(upper.c_str(), entry.name1) != 0 && strcmp(upper.c_str(), entry.name2) != 0) continue;
    u32 offset, size;
    u8 key;
    ks_io_entry_get(row + 1, &offset, &size, &key);
    // An entry whose data does not lie inside the archive is unusable; it is
    // refused like an archive that cannot be opened.
    if ((u64)offset + size > ks_io_archive_size) {
      ks_io_raise(KS_IO_ERR_RESOURCE_OPEN);
      continue;
    }
    // The archive is only ever read: whatever mode the caller asked for, the
    // stream is opened read-only and the write operations refuse the entry.
    FILE *stream = plat_fopen(ks_io_config->archive, "rb");
    if (!stream) {
      ks_io_raise(KS_IO_ERR_RESOURCE_OPEN);
      continue;
    }
    if (fseek(stream, (long)offset, SEEK_SET) != 0) {
      fclose(stream);
      ks_io_raise(KS_IO_ERR_RESOURCE_OPEN);
      continue;
    }
    file->stream = stream;
    file->entry = row + 1;
    file->entry_start = offset;
    file->entry_end = (u64)offset + size;
    file->entry_position = offset;
    file->entry_key = key;
    return true;
  }
  return false;
}

KS_FILE *ks_io_fopen(const char *name, const char *mode) {
  if (!name || !name[0]) {
    ks_error_detail_set("(null)");
    ks_io_raise(KS_IO_ERR_OPEN);
    return nullptr;
  }
  if (!mode) mode = "";
  if (strchr(name, '/')) {
    ks_error_detail_set("%s", name);
    ks_io_raise(KS_IO_ERR_SLASH);
  }
  KS_FILE *file = ks_io_file_init();
  if (!file) return nullptr;
  ks_str_create(&file->name, name, 0);

  bool opened = ks_io_open_entry(file, name);
  if (!opened && !strchr(name, '\\') && !strchr(name, '/')) {
    const char *folder = ks_io_u3_dir ? ks_io_u3_dir : ks_io_user_dir;
    if (folder) {
      std::string full = std::string(folder) + name;
      file->stream = plat_fopen(full.c_str(), mode);
      if (file->stream) {
        file->path = ks_io_text_copy(full);
        opened = true;
      }
    }
  }
  if (!opened) {
    file->stream = plat_fopen(name, mode);
    opened = file->stream != nullptr;
  }
  if (!opened) {
    if (ks_io_report_open_failure) {
      ks_error_detail_set("%s", name);
      ks_io_raise(KS_IO_ERR_OPEN);
    }
    ks_io_file_deinit(file);
    return nullptr;
  }
  file->open = 1;
  file->mode = ks_io_mode_bits(mode);
  ks_io_open_count++;
  if (file->mode == 0) {
    ks_error_detail_set("%s", name);
    ks_io_raise(KS_IO_ERR_MODE);
  }
  return file;
}

int ks_io_fclose(KS_FILE *file) {
  if (!file) {
    ks_io_raise(KS_IO_ERR_NULL_FILE);
    return EOF;
  }
  int result = file->stream ? fclose(file->stream) : 0;
  file->stream = nullptr;
  // The stream is gone whatever fclose reports, so the record goes too: a
  // record left in the list would be closed a second time at deinit.
  if (file->open) ks_io_open_count--;
  ks_io_file_deinit(file);
  if (result != 0) {
    ks_io_raise(KS_IO_ERR_CLOSE);
    return result;
  }
  return 0;
}

u32 ks_io_is_open(KS_FILE *file) {
  if (!file) {
    ks_io_raise(KS_IO_ERR_NULL_FILE);
    return 0;
  }
  return file->open;
}

// ---- Reading --------------------------------------------------------------------------------------
static bool ks_io_read_allowed(KS_FILE *file, const char *operation) {
  if (file->mode & KS_IO_MODE_READ) return true;
  ks_error_detail_set("File: %s in %s", file->name ? file->name : "", operation);
  ks_io_raise(KS_IO_ERR_WRITE_ONLY);
  return false;
}

static bool ks_io_write_allowed(KS_FILE *file, const char *operation) {
  if (!(file->mode & KS_IO_MODE_WRITE)) {
    ks_error_detail_set("File: %s in %s", file->name ? file->name : "", operation);
    ks_io_raise(KS_IO_ERR_READ_ONLY);
    return false;
  }
  return true;
}

static void ks_io_refuse_entry_write(KS_FILE *file) {
  ks_error_detail_set("%s", file->name ? file->name : "");
  ks_io_raise_always(KS_IO_ERR_RESOURCE_WRITE);
}

// An entry's stream is its record's own, and a record is read by one thread
// at a time (each thread reads its own files), so byte reads from an entry take
// the stream's lock-free form.
//
// The position of an entry's stream is kept in the record; when the stream
// did not do what was asked (a short read, a failed seek) it is asked again.
// A position it cannot tell counts as the entry's end, where reads deliver
// nothing.
static void ks_io_entry_resync(KS_FILE *file) {
  long position = ftell(file->stream);
  file->entry_position = position < 0 ? file->entry_end : (u64)position;
}

size_t ks_io_fread(void *buffer, size_t size, size_t count, KS_FILE *file) {
  if (!file) {
    ks_io_raise(KS_IO_ERR_NULL_FILE);
    return 0;
  }
  if (!ks_io_read_allowed(file, "ks_io_fread")) return 0;
  if (!buffer || size == 0 || count == 0 || !file->stream) return 0;
  if (file->entry) {
    u64 position = file->entry_position;
    if (position < file->entry_start || position >= file->entry_end) return 0;
    u64 left = file->entry_end - position;
    if (count > left / size) count = (size_t)(left / size);
    if (count < 1) return 0;
    size_t got = fread(buffer, size, count, file->stream);
    size_t delivered = got * size;
    if (got == count)
      file->entry_position = position + delivered;
    else
      ks_io_entry_resync(file);
    const u8 key = file->entry_key;
    u8 *bytes = (u8 *)buffer;
    for (size_t i = 0; i < delivered; i++) bytes[i] ^= key;
    ks_io_bytes_read.fetch_add((u32)delivered, std::memory_order_relaxed);
    return got;
  }
  size_t got = fread(buffer, size, count, file->stream);
  ks_io_bytes_read.fetch_add((u32)(got * size), std::memory_order_relaxed);
  return got;
}

int ks_io_fgetc(KS_FILE *file) {
  if (!file) {
    ks_io_raise(KS_IO_ERR_NULL_FILE);
    return EOF;
  }
  if (!ks_io_read_allowed(file, "ks_io_fgetc")) return 0;
  if (!file->stream) return EOF;
  if (file->entry) {
    if (file->entry_position < file->entry_start || file->entry_position >= file->entry_end) return EOF;
    int c = getc_unlocked(file->stream);
    if (c == EOF) {
      ks_io_entry_resync(file);
      return EOF;
    }
    file->entry_position++;
    ks_io_bytes_read.fetch_add(1, std::memory_order_relaxed);
    return (c ^ file->entry_key) & 0xFF;
  }
  int c = fgetc(file->stream);
  if (c != EOF) ks_io_bytes_read.fetch_add(1, std::memory_order_relaxed);
  return c;
}

char *ks_io_fgets(char *buffer, int size, KS_FILE *file) {
  if (!file) {
    ks_io_raise(KS_IO_ERR_NULL_FILE);
    return nullptr;
  }
  if (!buffer || size <= 0) return nullptr;
  buffer[0] = 0;
  if (!ks_io_read_allowed(file, "ks_io_fgets")) return nullptr;
  if (!file->stream) return nullptr;
  if (!file->entry) {
    if (!fgets(buffer, size, file->stream)) return nullptr;
    size_t length = strlen(buffer);
    ks_io_bytes_read.fetch_add((u32)length, std::memory_order_relaxed);
    while (length > 0 && (buffer[length - 1] == '\r' || buffer[length - 1] == '\n')) buffer[--length] = 0;
    return buffer;
  }
  const u8 key = file->entry_key;
  const u64 end = file->entry_end;
  u64 position = file->entry_position;
  if (position < file->entry_start || position >= end) return nullptr;

  int length = 0;
  bool line_end = false;
  bool lost = false;  // the stream's position no longer follows ours
  u32 consumed = 0;
  while (length < size - 1 && position < end) {
    int raw = getc_unlocked(file->stream);
    if (raw == EOF) break;
    position++;
    consumed++;
    char c = (char)((raw ^ key) & 0xFF);
    if (c == '\r' || c == '\n') {
      line_end = true;
      char other = c == '\r' ? '\n' : '\r';
      if (position < end) {
        int next = getc_unlocked(file->stream);
        if (next != EOF) {
          if ((char)((next ^ key) & 0xFF) == other) {
            position++;
            consumed++;
          } else if (fseek(file->stream, (long)position, SEEK_SET) != 0) {
            lost = true;
          }
        }
      }
      break;
    }
    buffer[length++] = c;
  }
  buffer[length] = 0;
  if (lost)
    ks_io_entry_resync(file);
  else
    file->entry_position = position;
  ks_io_bytes_read.fetch_add(consumed, std::memory_order_relaxed);
  if (length > 0 || line_end) return buffer;
  return nullptr;
}

// ---- Writing ----------------------------------------------------------------------------------------
i32 ks_io_fwrite(const void *buffer, size_t size, size_t count, KS_FILE *file) {
  if (!file) {
    ks_io_raise(KS_IO_ERR_NULL_FILE);
    return 0;
  }
  if (!ks_io_write_allowed(file, "ks_io_fwrite")) return 0;
  if (file->entry) {
    ks_io_refuse_entry_write(file);
    return -1;
  }
  if (!buffer || !file->stream) return 0;
  return (i32)fwrite(buffer, size, count, file->stream);
}

int ks_io_fputc(int character, KS_FILE *file) {
  if (!file) {
    ks_io_raise(KS_IO_ERR_NULL_FILE);
    return EOF;
  }
  if (!ks_io_write_allowed(file, "ks_io_fputc")) return EOF;
  if (file->entry) {
    ks_io_refuse_entry_write(file);
    return EOF;
  }
  if (!file->stream) return EOF;
  int result = fputc(character, file->stream);
  // The run-time answers with the byte written, as an unsigned char.
  if (result == EOF || result != (character & 0xFF)) ks_io_raise(KS_IO_ERR_WRITE);
  return result;
}

int ks_io_fputs(const char *text, KS_FILE *file) {
  if (!file) {
    ks_io_raise(KS_IO_ERR_NULL_FILE);
    return EOF;
  }
  if (!ks_io_write_allowed(file, "ks_io_fputs")) return EOF;
  if (file->entry) {
    ks_io_refuse_entry_write(file);
    return EOF;
  }
  if (!text || !file->stream) return EOF;
  int result = fputs(text, file->stream);
  if (result == EOF) ks_io_raise(KS_IO_ERR_WRITE);
  return result;
}

int ks_io_flush(KS_FILE *file) {
  if (!file) {
    ks_io_raise(KS_IO_ERR_NULL_FILE);
    return EOF;
  }
  if (!ks_io_write_allowed(file, "ks_io_flush")) return EOF;
  if (!file->stream) return EOF;
  return fflush(file->stream);
}

// ---- Positioning ----------------------------------------------------------------------------------------
int ks_io_fseek(KS_FILE *file, i32 offset, int origin) {
  if (!file) {
    ks_io_raise(KS_IO_ERR_NULL_FILE);
    return -1;
  }
  if (!file->stream) return -1;
  if (!file->entry) return fseek(file->stream, offset, origin);
  const i64 start = (i64)file->entry_start;
  i64 target;
  switch (origin) {
    case SEEK_SET: target = start + offset; break;
    case SEEK_END: target = (i64)file->entry_end + offset; break;
    case SEEK_CUR: target = (i64)file->entry_position + offset; break;
    default: return -1;
  }
  // Before the entry lie the neighbouring entry's bytes, under another key:
  // such a position is refused, as the run-time refuses one before a file's
  // start. Positions past the end are allowed; reads there deliver nothing.
  if (target < start) return -1;
  int result = fseek(file->stream, (long)target, SEEK_SET);
  if (result == 0)
    file->entry_position = (u64)target;
  else
    ks_io_entry_resync(file);
  return result;
}

long ks_io_ftell(KS_FILE *file) {
  if (!file) {
    ks_io_raise(KS_IO_ERR_NULL_FILE);
    return -1;
  }
  if (!file->stream) return -1;
  if (!file->entry) return ftell(file->stream);
  return (long)((i64)file->entry_position - (i64)file->entry_start);
}

void ks_io_rewind(KS_FILE *file) {
  if (!file) {
    ks_io_raise(KS_IO_ERR_NULL_FILE);
    return;
  }
  if (!file->stream) return;
  if (file->entry) {
    if (fseek(file->stream, (long)file->entry_start, SEEK_SET) == 0)
      file->entry_position = file->entry_start;
    else
      ks_io_entry_resync(file);
    clearerr(file->stream);
    return;
  }
  rewind(file->stream);
}

int ks_io_feof(KS_FILE *file) {
  if (!file) {
    ks_io_raise(KS_IO_ERR_NULL_FILE);
    return 0;
  }
  if (!file->stream) return 0;
  if (!file->entry) return feof(file->stream);
  return file->entry_position >= file->entry_end ? 16 : 0;
}

u32 ks_io_bytes_read_get(void) { return ks_io_bytes_read.load(std::memory_order_relaxed); }

void ks_io_bytes_read_set(u32 count) { ks_io_bytes_read.store(count, std::memory_order_relaxed); }

// ---- Files and paths ----------------------------------------------------------------------------------------
int ks_io_remove(const char *name) {
  KS_FILE *file = ks_io_fopen(name, "rb");
  if (!file) return 0;
  if (file->entry) {
    // The archive is never changed.
    ks_io_fclose(file);
    return 0;
  }
  std::string path = file->path ? file->path : name;
  ks_io_fclose(file);
  int result = plat_remove(path.c_str());
  if (result != 0) {
    ks_error_detail_set("%s", path.c_str());
    ks_io_raise(KS_IO_ERR_REMOVE);
    return result;
  }
  return 0;
}

int ks_io_fgetdir(const char *path, char *buffer, i32 size) {
  if (!path || !buffer || size <= 0) return 0;
  const char *last = nullptr;
  for (const char *p = path; *p; p++)
    if (*p == '\\' || *p == ':') last = p;
  if (!last || last == path) {
    buffer[0] = 0;
    return 0;
  }
  i32 n = (i32)(last - path) + 1;
  if (n < size) {
    memcpy(buffer, path, (size_t)n);
    buffer[n] = 0;
    return n;
  }
  buffer[0] = 0;
  ks_error_detail_set("ks_io_fgetdir (%s)", path);
  ks_io_raise(KS_IO_ERR_BUFFER_SMALL);
  return -1;
}

void ks_io_current_dir_get(char *buffer, u32 size) {
  if (!buffer || size == 0) return;
  buffer[0] = 0;
  // One byte is kept back for the '\' that is appended.
  if (size < 2) return;
  DWORD length = GetCurrentDirectoryA(size - 1, buffer);
  if (length == 0 || length >= size - 1) {
    buffer[0] = 0;
    return;
  }
  if (buffer[length - 1] != '\\') {
    buffer[length] = '\\';
    buffer[length + 1] = 0;
  }
}

int ks_io_current_dir_set(const char *folder) {
  if (!folder) return 0;
  return SetCurrentDirectoryA(folder);
}

char *ks_io_extension_replace(const char *path, const char *extension) {
  if (!path || !extension) return nullptr;
  size_t path_length = strlen(path);
  size_t extension_length = strlen(extension);
  u64 total = (u64)path_length + extension_length + 5;
  if (total > 0xFFFFFFFFull) return nullptr;
  char *text = (char *)ks_mem_malloc((u32)total);
  if (!text) return nullptr;
  memcpy(text, path, path_length + 1);
  // Only a '.' of the last component starts an extension: a dot in a folder
  // name ("..\data\levels", "v1.2\map") is part of the path.
  size_t component = 0;
  for (size_t i = 0; i < path_length; i++)
    if (path[i] == '\\' || path[i] == '/' || path[i] == ':') component = i + 1;
  const char *dot = strrchr(path + component, '.');
  if (dot && dot > path) {
    size_t keep = (size_t)(dot - path) + 1;
    memcpy(text + keep, extension, extension_length + 1);
  } else {
    text[path_length] = '.';
    memcpy(text + path_length + 1, extension, extension_length + 1);
  }
  return text;
}

int ks_io_is_8_3(const char *path) {
  if (!path) return 0;
  const char *test = path;
  const std::string &dir = ks_io_current_dir;
  if (!dir.empty() && strncmp(path, dir.c_str(), dir.size()) == 0) {
    test = path + dir.size();
  } else if (path[0] && path[1] == ':') {
    return 1;
  }
  u32 name = 0, extension = 0;
  bool in_extension = false;
  for (const char *p = test;; p++) {
    char c = *p;
    if (c == 0 || c == '\\' || c == '/' || c == ':') {
      if (name > 8 || extension > 3) return 0;
      if (c == 0) return 1;
      name = extension = 0;
      in_extension = false;
    } else if (c == '.') {
      in_extension = true;
    } else if (in_extension) {
      extension++;
    } else {
      name++;
    }
  }
}

int ks_io_nothing(void) { return 0; }
