// INI files: the reader (with a keep-open mode for callers that read many keys
// of one file), the writer that rewrites a whole file, and the in-place
// replacement for files inside the resource archive.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ks_error.h"
#include "ks_io.h"
#include "ks_io_internal.h"
#include "ks_list.h"
#include "ks_mem.h"
#include "ks_str.h"
#include "win_file.h"

int (*ks_io_ini_write_hook)(int step) = nullptr;

namespace {

KS_LIST *ks_io_kept_list = nullptr;
u32 ks_io_ini_quiet = 0;
u32 ks_io_ini_missing = 0;

// The reader's line: up to 1,023 characters.
constexpr int KS_IO_INI_LINE = 1024;
// The writer's piece of a line: up to 254 characters with the line end.
constexpr int KS_IO_INI_WRITE_PIECE = 255;

u32 ks_io_report_switch(void) { return ks_io_config ? ks_io_config->report : 0; }

void ks_io_ini_raise(int code, bool quiet) {
  u32 report = quiet ? 0 : ks_io_report_switch();
  ks_error_raise(ks_io_index, code, &report);
}

KS_IO_KEPT_FILE *ks_io_kept_find(const char *name) {
  if (!ks_io_kept_list || !name) return nullptr;
  for (KS_LIST_NODE *node = ks_io_kept_list->head; node; node = node->next) {
    KS_IO_KEPT_FILE *kept = static_cast<KS_IO_KEPT_FILE *>(node->data);
    if (kept && kept->file && kept->file->name && strcmp(kept->file->name, name) == 0) return kept;
  }
  return nullptr;
}

// "[" + section + "]" at the start of the line.
bool ks_io_is_section_line(const char *line, const char *section, size_t length) {
  return line[0] == '[' && strncmp(line + 1, section, length) == 0 && line[1 + length] == ']';
}

// key + "=" at the start of the line; the value follows.
bool ks_io_is_key_line(const char *line, const char *key, size_t length) {
  return strncmp(line, key, length) == 0 && line[length] == '=';
}

// Reads lines until the section's header; true when found.
bool ks_io_section_scan(KS_FILE *file, const char *section, char *line) {
  size_t length = strlen(section);
  while (ks_io_fgets(line, KS_IO_INI_LINE, file))
    if (ks_io_is_section_line(line, section, length)) return true;
  return false;
}

// Reads lines until the key's line or the section's end; true when found (the
// line then holds it).
bool ks_io_key_scan(KS_FILE *file, const char *key, char *line) {
  size_t length = strlen(key);
  while (ks_io_fgets(line, KS_IO_INI_LINE, file)) {
    if (line[0] == '[') return false;
    if (ks_io_is_key_line(line, key, length)) return true;
  }
  return false;
}

}  // namespace

// ---- Reading ---------------------------------------------------------------------

int ks_io_ini_get_string(const char *section, const char *key, char *buffer, u32 size, const char *file_name) {
  if (buffer) buffer[0] = '\0';
  ks_io_ini_missing = 1;
  if (!buffer || !section || !key) return 0;

  KS_IO_KEPT_FILE *kept = ks_io_kept_find(file_name);
  KS_FILE *file = nullptr;
  bool in_section = false;
  if (kept) {
    file = kept->file;
    in_section = kept->section && strcmp(kept->section, section) == 0;
  } else {
    file = ks_io_fopen(file_name, "rb");
    if (!file) {
      // The open itself has raised code 1 with the name, unless opens are
      // silent at the moment.
      if (!ks_io_report_open_failure) ks_io_raise(KS_IO_ERR_OPEN);
      return 0;
    }
  }

  char line[KS_IO_INI_LINE];
  if (!in_section) {
    bool found = ks_io_section_scan(file, section, line);
    if (!found && kept) {
      ks_io_rewind(file);
      found = ks_io_section_scan(file, section, line);
    }
    if (!found) {
      ks_error_detail_set("%s,[%s]%s", file_name, section, key);
      ks_io_ini_raise(KS_IO_ERR_INI_SECTION, (ks_io_ini_quiet & KS_IO_INI_QUIET_SECTION) != 0);
      if (kept) {
        // The file is back at its start, no longer inside the section it knew.
        ks_io_rewind(file);
        if (kept->section) ks_str_destroy(kept->section);
        kept->section = nullptr;
      } else {
        ks_io_fclose(file);
      }
      return 0;
    }
    if (kept) {
      char *copy = nullptr;
      if (kept->section) ks_str_destroy(kept->section);
      kept->section = ks_str_create(&copy, section, 0) ? copy : nullptr;
      kept->position = static_cast<u32>(ks_io_ftell(file));
    }
  }

  bool found = ks_io_key_scan(file, key, line);
  if (!found && kept) {
    ks_io_fseek(file, static_cast<i32>(kept->position), SEEK_SET);
    found = ks_io_key_scan(file, key, line);
    if (!found) ks_io_fseek(file, static_cast<i32>(kept->position), SEEK_SET);
  }
  if (!kept) ks_io_fclose(file);
  if (!found) {
    ks_error_detail_set("%s,[%s]%s", file_name, section, key);
    ks_io_ini_raise(KS_IO_ERR_INI_KEY, (ks_io_ini_quiet & KS_IO_INI_QUIET_KEY) != 0);
    return 0;
  }

  const char *value = line + strlen(key) + 1;
  size_t n = strlen(value);
  size_t copied = n < size ? n : size;
  memcpy(buffer, value, copied);
  buffer[copied] = '\0';
  if (n > size) {
    ks_error_detail_set("[%s]%s=%s", section, key, value);
    ks_io_raise(KS_IO_ERR_INI_SIZE);
  }
  ks_io_ini_missing = 0;
  return static_cast<int>(copied);
}

int ks_io_ini_get_int(const char *section, const char *key, i32 *value, const char *file_name) {
  char text[257];
  int count = ks_io_ini_get_string(section, key, text, 256, file_name);
  ks_str_trim(text);
  if (value) *value = atoi(text);
  return count;
}

int ks_io_ini_get_float(const char *section, const char *key, float *value, const char *file_name) {
  char text[257];
  int count = ks_io_ini_get_string(section, key, text, 256, file_name);
  ks_str_trim(text);
  float converted = 0.0f;
  if (value && sscanf(text, "%f", &converted) == 1) *value = converted;
  return count;
}

u32 ks_io_ini_missing_get(u32 selector) { return selector == 1 ? ks_io_ini_missing : 0; }

// ---- Keep-open and quiet modes --------------------------------------------------------

int ks_io_ini_set_mode(const char *file_name, u32 mode) {
  switch (mode) {
    case 4: ks_io_ini_quiet |= KS_IO_INI_QUIET_KEY; return 1;
    case 8: ks_io_ini_quiet &= ~KS_IO_INI_QUIET_KEY; return 1;
    case 16: ks_io_ini_quiet |= KS_IO_INI_QUIET_SECTION; return 1;
    case 32: ks_io_ini_quiet &= ~KS_IO_INI_QUIET_SECTION; return 1;
    case KEEP_OPEN:
    case KEEP_CLOSE: break;
    default: return 0;
  }
  if (!file_name) {
    ks_io_raise(KS_IO_ERR_INI_NULL_NAME);
    return 0;
  }
  KS_IO_KEPT_FILE *kept = ks_io_kept_find(file_name);
  if (mode == KEEP_OPEN) {
    if (kept) {
      ks_io_raise(KS_IO_ERR_INI_KEPT);
      return 0;
    }
    if (!ks_io_kept_list && !ks_list_create(&ks_io_kept_list)) return 0;
    KS_FILE *file = ks_io_fopen(file_name, "rb");
    if (!file) return 0;
    kept = static_cast<KS_IO_KEPT_FILE *>(ks_mem_malloc(sizeof(KS_IO_KEPT_FILE)));
    if (!kept) {
      ks_io_fclose(file);
      return 0;
    }
    if (ks_io_report_switch()) ks_mem_name(kept, file_name);
    kept->file = file;
    kept->section = nullptr;
    kept->position = 0;
    if (!ks_list_append(ks_io_kept_list, kept)) {
      ks_io_fclose(file);
      ks_mem_free(kept);
      return 0;
    }
    return 1;
  }
  if (!kept) {
    ks_io_raise(KS_IO_ERR_INI_NOT_KEPT);
    return 0;
  }
  ks_list_remove(ks_io_kept_list, kept);
  ks_io_fclose(kept->file);
  if (kept->section) ks_str_destroy(kept->section);
  ks_mem_free(kept);
  return 1;
}

void ks_io_ini_lists_release(void) {
  // The kept files themselves have been closed with the other open files.
  if (!ks_io_kept_list) return;
  while (KS_IO_KEPT_FILE *kept = static_cast<KS_IO_KEPT_FILE *>(ks_list_pop_front(ks_io_kept_list))) {
    if (kept->section) ks_str_destroy(kept->section);
    ks_mem_free(kept);
  }
  ks_list_destroy(ks_io_kept_list);
  ks_io_kept_list = nullptr;
}

// ---- Writing -----------------------------------------------------------------------

namespace {

struct KsIniWriter {
  FILE *out;
  bool ok;
};

bool ks_io_ini_step(int step) { return !(ks_io_ini_write_hook && ks_io_ini_write_hook(step)); }

void ks_io_ini_put(KsIniWriter *w, const char *text) {
  if (!w->ok) return;
  if (!ks_io_ini_step(KS_IO_INI_STEP_WRITE) || fputs(text, w->out) == EOF) w->ok = false;
}

void ks_io_ini_put_entry(KsIniWriter *w, const char *format, const char *a, const char *b, const char *c) {
  std::string text;
  int n = snprintf(nullptr, 0, format, a, b, c);
  if (n < 0) {
    w->ok = false;
    return;
  }
  text.resize(static_cast<size_t>(n) + 1);
  snprintf(text.data(), text.size(), format, a, b, c);
  text.resize(static_cast<size_t>(n));
  ks_io_ini_put(w, text.c_str());
}

// Copies the old text into the new one with the key set. Lines are handled in
// pieces of at most 254 characters; only a piece that starts a line is looked
// at, the others follow their line.
void ks_io_ini_rewrite(KsIniWriter *w, FILE *old, const char *section, const char *key, const char *value) {
  char piece[KS_IO_INI_WRITE_PIECE];
  size_t section_length = strlen(section);
  size_t key_length = strlen(key);
  bool line_start = true;  // the next piece begins a line
  bool last_ended = true;  // what was written last ended its line

  auto copy = [&](const char *text) {
    ks_io_ini_put(w, text);
    size_t n = strlen(text);
    last_ended = n > 0 && text[n - 1] == '\n';
  };
  auto read = [&]() -> bool {
    if (!fgets(piece, sizeof(piece), old)) return false;
    size_t n = strlen(piece);
    line_start = n > 0 && piece[n - 1] == '\n';
    return true;
  };

  // Up to and including the section's header.
  bool found = false;
  while (w->ok) {
    bool starts = line_start;
    if (!read()) break;
    copy(piece);
    if (starts && ks_io_is_section_line(piece, section, section_length)) {
      found = true;
      break;
    }
  }
  // A header cut in pieces: the rest of its line follows it.
  while (w->ok && found && !line_start) {
    if (!read()) break;
    copy(piece);
  }
  if (!found) {
    if (!last_ended) ks_io_ini_put(w, "\n");
    ks_io_ini_put_entry(w, "\n[%s]\n%s=%s\n", section, key, value);
    return;
  }

  // The section's first block, up to a blank line, the next section or the key.
  bool stop_copied_after = false;  // the stopping line is written after the key
  bool dropping = false;           // the rest of the old key line
  bool at_end = true;
  while (w->ok) {
    bool starts = line_start;
    if (!read()) break;
    if (!starts) {
      copy(piece);
      continue;
    }
    if (piece[0] == '\n' || piece[0] == '\r' || piece[0] == '[') {
      stop_copied_after = true;
      at_end = false;
      break;
    }
    if (ks_io_is_key_line(piece, key, key_length)) {
      dropping = !line_start;
      at_end = false;
      break;
    }
    copy(piece);
  }
  if (!last_ended) ks_io_ini_put(w, "\n");
  ks_io_ini_put_entry(w, "%s=%s\n", key, value, "");
  last_ended = true;
  if (stop_copied_after) copy(piece);
  if (at_end) return;

  // Everything else as it was (after the rest of a long old key line).
  while (w->ok) {
    bool starts = line_start;
    if (!read()) break;
    if (dropping && !starts) continue;
    dropping = false;
    copy(piece);
  }
}

std::string ks_io_temp_path(const std::string &target) {
  return target + "." + std::to_string(static_cast<long>(getpid())) + ".tmp";
}

}  // namespace

int ks_io_ini_set_string(const char *section, const char *key, const char *value, const char *file_name) {
  if (!section || !key || !file_name) return 0;
  if (!value) value = "";
  if (ks_io_config && ks_io_toc && (ks_io_exists(file_name, 1) & 1))
    return ks_io_ini_replace(section, key, value, file_name);

  std::string backup_name = std::string(file_name) + ".bak";
  std::string old_path;
  FILE *old = ks_io_disk_open(file_name, "rb", &old_path);
  std::string backup_path;
  if (old) {
    // The backup first; without it the old settings are not touched.
    fclose(old);
    old = nullptr;
    if (!ks_io_copy_to(backup_name.c_str(), file_name, 2, &backup_path)) return 0;
    old = plat_fopen(old_path.c_str(), "rb");
    if (!old) return 0;
  }

  std::string target;
  if (ks_io_write_dir_string(file_name, &target)) target += file_name;
  std::string temp = ks_io_temp_path(target);
  KsIniWriter w = {nullptr, true};
  if (ks_io_ini_step(KS_IO_INI_STEP_OPEN)) w.out = plat_fopen(temp.c_str(), "wb");
  if (!w.out) {
    if (old) fclose(old);
    return 0;
  }

  if (!old) {
    ks_io_ini_put_entry(&w, "[%s]\n%s=%s\n", section, key, value);
  } else {
    ks_io_ini_rewrite(&w, old, section, key, value);
    if (ferror(old)) w.ok = false;
    fclose(old);
  }

  if (w.ok && (!ks_io_ini_step(KS_IO_INI_STEP_FLUSH) || fflush(w.out) != 0)) w.ok = false;
  bool close_ok = ks_io_ini_step(KS_IO_INI_STEP_CLOSE);
  if (fclose(w.out) != 0) close_ok = false;
  if (!close_ok) w.ok = false;
  if (w.ok && (!ks_io_ini_step(KS_IO_INI_STEP_RENAME) || plat_rename(temp.c_str(), target.c_str()) != 0))
    w.ok = false;
  if (!w.ok) {
    // The old file is still whole; the backup stays beside it.
    plat_remove(temp.c_str());
    return 0;
  }
  if (!backup_path.empty()) plat_remove(backup_path.c_str());
  return 1;
}

int ks_io_ini_set_int(const char *section, const char *key, i32 value, const char *file_name) {
  char text[32];
  snprintf(text, sizeof(text), "%d", static_cast<int>(value));
  return ks_io_ini_set_string(section, key, text, file_name);
}

int ks_io_ini_set_float(const char *section, const char *key, float value, const char *file_name) {
  char text[400];
  snprintf(text, sizeof(text), "%f", static_cast<double>(value));
  return ks_io_ini_set_string(section, key, text, file_name);
}

int ks_io_ini_replace(const char *section, const char *key, const char *value, const char *file_name) {
  if (!value) value = "";
  KS_FILE *file = file_name ? ks_io_fopen(file_name, "r+t") : nullptr;
  if (!file) {
    ks_error_detail_set("%s", file_name ? file_name : "(null)");
    ks_io_raise(KS_IO_ERR_OPEN);
    return 0;
  }
  if (!section || !key) {
    ks_io_fclose(file);
    return 0;
  }
  char line[KS_IO_INI_WRITE_PIECE];
  size_t section_length = strlen(section);
  size_t key_length = strlen(key);
  bool found = false;
  while (ks_io_fgets(line, sizeof(line), file))
    if (ks_io_is_section_line(line, section, section_length)) {
      found = true;
      break;
    }
  if (!found) {
    ks_error_detail_set("%s, [%s]", file_name, section);
    ks_io_raise(KS_IO_ERR_INI_SECTION);
    ks_io_fclose(file);
    return 0;
  }
  found = false;
  long position = ks_io_ftell(file);
  while (ks_io_fgets(line, sizeof(line), file)) {
    if (line[0] == '[') break;
    if (ks_io_is_key_line(line, key, key_length)) {
      found = true;
      break;
    }
    position = ks_io_ftell(file);
  }
  if (!found) {
    ks_error_detail_set("%s, [%s]%s", file_name, section, key);
    ks_io_raise(KS_IO_ERR_INI_KEY);
    ks_io_fclose(file);
    return 0;
  }
  std::string text = std::string(key) + "=" + value;
  if (text.size() != strlen(line)) {
    ks_error_detail_set("%s, [%s]%s=%s", file_name, section, key, value);
    ks_io_raise(KS_IO_ERR_INI_SIZE);
    ks_io_fclose(file);
    return 0;
  }
  // The file layer refuses writes into the archive (and says so itself).
  int result = ks_io_fseek(file, static_cast<i32>(position), SEEK_SET) == 0 && ks_io_fputs(text.c_str(), file) >= 0;
  if (ks_io_fclose(file) != 0) result = 0;
  return result ? 1 : 0;
}
