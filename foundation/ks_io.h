// The file layer: KS_FILE records over buffered streams, the read-only
// resource archive made to look like a folder, INI files, the data folders
// and the first-run set-up of the settings INI.
//
// Engine paths use '\' as the separator; the layer turns it into '/' where it
// calls the operating system.
#pragma once

#include <cstdio>

#include "ks_types.h"

typedef struct KS_IO_CONFIG {
  u32 report;           // report switch
  u32 spare;
  const char *archive;  // the resource archive's file name (NULL: no archive)
  const char *ini;      // the settings INI's file name
} KS_IO_CONFIG;

typedef struct KS_FILE {
  FILE *stream;
  char *name;     // the name as requested (string module)
  char *path;     // the full path when a folder was put in front, else NULL
  u32 open;       // 1 once opened
  u32 entry;      // 1-based row of the archive's table; 0 for a disk file
  u32 mode;       // KS_IO_MODE_READ | KS_IO_MODE_WRITE
  u8 *mem_data;   // a file held in memory (no operation fills these)
  u32 mem_size;
  u32 mem_position;
  // An archive entry's bounds in the archive file, its key, and the stream's
  // position in the archive, kept in step by every read, seek and rewind so
  // that reads need not ask the stream where it stands (0 for a disk file).
  u64 entry_start;     // offset of the entry's first byte
  u64 entry_end;       // offset just past its last byte
  u64 entry_position;  // the stream's position
  u8 entry_key;
} KS_FILE;

#define KS_IO_MODE_READ 1u
#define KS_IO_MODE_WRITE 2u

// Entries of the archive's table of contents, decoded.
typedef struct KS_RES_ENTRY {
  char *name1;
  char *name2;
  u8 *record;     // the 13-byte record: u32 offset, u32 size, u32 reserved, u8 key
} KS_RES_ENTRY;

#define KS_IO_ARCHIVE_MAGIC 0xBABEFACEu
#define KS_IO_TRAILER_SIZE 13u

// ---- File layer ----------------------------------------------------------------
int ks_io_init(KS_IO_CONFIG *config);
int ks_io_deinit(void);
KS_FILE *ks_io_fopen(const char *name, const char *mode);
int ks_io_fclose(KS_FILE *file);
size_t ks_io_fread(void *buffer, size_t size, size_t count, KS_FILE *file);
i32 ks_io_fwrite(const void *buffer, size_t size, size_t count, KS_FILE *file);
int ks_io_fgetc(KS_FILE *file);
char *ks_io_fgets(char *buffer, int size, KS_FILE *file);
int ks_io_fputc(int character, KS_FILE *file);
int ks_io_fputs(const char *text, KS_FILE *file);
int ks_io_flush(KS_FILE *file);
int ks_io_fseek(KS_FILE *file, i32 offset, int origin);
long ks_io_ftell(KS_FILE *file);
void ks_io_rewind(KS_FILE *file);
int ks_io_feof(KS_FILE *file);
int ks_io_remove(const char *name);
u32 ks_io_is_open(KS_FILE *file);
int ks_io_fgetdir(const char *path, char *buffer, i32 size);
void ks_io_current_dir_get(char *buffer, u32 size);
int ks_io_current_dir_set(const char *folder);
char *ks_io_extension_replace(const char *path, const char *extension);
int ks_io_is_8_3(const char *path);
u32 ks_io_bytes_read_get(void);
void ks_io_bytes_read_set(u32 count);
KS_FILE *ks_io_file_init(void);
int ks_io_file_deinit(KS_FILE *file);
int ks_io_nothing(void);

// ---- INI files -------------------------------------------------------------------
enum { KEEP_OPEN = 1, KEEP_CLOSE = 2 };
#define KS_IO_INI_QUIET_KEY 4u       // mode 4 sets it, 8 clears it
#define KS_IO_INI_QUIET_SECTION 16u  // mode 16 sets it, 32 clears it

typedef struct KS_IO_KEPT_FILE {
  KS_FILE *file;
  char *section;   // the last section found in it (NULL at first)
  u32 position;    // file position just behind that section's header line
} KS_IO_KEPT_FILE;

int ks_io_ini_get_string(const char *section, const char *key, char *buffer, u32 size, const char *file_name);
int ks_io_ini_get_int(const char *section, const char *key, i32 *value, const char *file_name);
int ks_io_ini_get_float(const char *section, const char *key, float *value, const char *file_name);
int ks_io_ini_set_string(const char *section, const char *key, const char *value, const char *file_name);
int ks_io_ini_set_int(const char *section, const char *key, i32 value, const char *file_name);
int ks_io_ini_set_float(const char *section, const char *key, float value, const char *file_name);
int ks_io_ini_replace(const char *section, const char *key, const char *value, const char *file_name);
int ks_io_ini_set_mode(const char *file_name, u32 mode);
u32 ks_io_ini_missing_get(u32 selector);

// ---- Data folders and settings set-up -----------------------------------------------
void ks_io_u3_init(void);
void ks_io_user_dir_init(const char *ini_name, const char *title);
int ks_io_settings_setup(const char *ini_name, const char *title);
int ks_io_write_dir_get(const char *name, char *buffer, u32 size);
const char *ks_io_ini_path_get(void);
void ks_io_ini_path_keep(void);
u32 ks_io_exists(const char *name, u32 flags);
int ks_io_copy(const char *destination, const char *source, u32 flags);
void *ks_io_load(const char *name, u32 *size);
int ks_io_save(const char *name, const void *data, u32 size);
int ks_io_run_wait(const char *program);
intptr_t ks_io_run(const char *program);
