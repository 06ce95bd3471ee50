// State shared by the parts of the file module (file layer, INI files, data
// folders). Not for use outside the module.
#pragma once

#include <string>

#include "ks_io.h"
#include "ks_list.h"

// Codes of the "File I/O" message table.
enum {
  KS_IO_ERR_MALLOC = 0,
  KS_IO_ERR_OPEN = 1,
  KS_IO_ERR_WRITE = 2,
  KS_IO_ERR_READ = 3,
  KS_IO_ERR_CLOSE = 4,
  KS_IO_ERR_RENAME = 5,
  KS_IO_ERR_REMOVE = 6,
  KS_IO_ERR_NULL_FILE = 7,
  KS_IO_ERR_NOT_CLOSED = 8,
  KS_IO_ERR_RESOURCE_INIT = 9,
  KS_IO_ERR_RESOURCE_MEMORY = 10,
  KS_IO_ERR_RESOURCE_OPEN = 11,
  KS_IO_ERR_RESERVED = 12,
  KS_IO_ERR_INI_SECTION = 13,
  KS_IO_ERR_INI_KEY = 14,
  KS_IO_ERR_INI_SIZE = 15,
  KS_IO_ERR_NO_MEMORY = 16,
  KS_IO_ERR_BUFFER_SMALL = 17,
  KS_IO_ERR_MODE = 18,
  KS_IO_ERR_READ_ONLY = 19,
  KS_IO_ERR_WRITE_ONLY = 20,
  KS_IO_ERR_INI_NULL_NAME = 21,
  KS_IO_ERR_INI_KEPT = 22,
  KS_IO_ERR_INI_NOT_KEPT = 23,
  KS_IO_ERR_RESOURCE_PAST_END = 24,
  KS_IO_ERR_RESOURCE_WRITE = 25,
  KS_IO_ERR_8_3 = 26,
  KS_IO_ERR_SLASH = 27,
};

// Module state (defined in ks_io.cpp unless noted).
extern KS_IO_CONFIG *ks_io_config;     // NULL while the module does not run
extern int ks_io_index;                // registry index of "File I/O"
extern u32 ks_io_report_open_failure;  // 1; ks_io_exists clears it around its lookups
extern KS_RES_ENTRY *ks_io_toc;        // NULL when no archive is in use
extern u32 ks_io_toc_count;
extern std::string ks_io_current_dir;  // with a trailing '\'

// Defined in ks_io_dir.cpp.
extern char *ks_io_u3_dir;             // U3 folder with a trailing '\', or NULL
extern char *ks_io_user_dir;           // user data folder with a trailing '\', or NULL

// Defined in ks_io_ini.cpp: the keep-open list, released by ks_io_deinit.
void ks_io_ini_lists_release(void);
// Defined in ks_io_dir.cpp: releases the cached settings-INI path.
void ks_io_ini_path_release(void);

// Raises a "File I/O" error under the module's report switch.
void ks_io_raise(int code);
// Raises it and shows the report whatever the switch says.
void ks_io_raise_always(int code);

// An archive entry's offset, size and key (row from 1).
bool ks_io_entry_get(u32 entry, u32 *offset, u32 *size, u8 *key);

// ---- Data folders and the INI writer (ks_io_dir.cpp, ks_io_ini.cpp) ----------
// The folder that disk lookups put in front of a name: the U3 folder when set,
// else the user data folder when set, else NULL.
const char *ks_io_data_dir(void);
// Opens a name on disk the way ks_io_exists and ks_io_copy look for it: the
// data folder followed by the name, then the name itself (run-time fopen).
// *path (may be NULL) receives the path that opened.
FILE *ks_io_disk_open(const char *name, const char *mode, std::string *path);
// ks_io_write_dir_get without a size limit: the folder (or the name itself
// when the result is 0) goes into *folder.
int ks_io_write_dir_string(const char *name, std::string *folder);
// ks_io_copy that also tells where the destination was written (*written
// empty when nothing was).
int ks_io_copy_to(const char *destination, const char *source, u32 flags, std::string *written);

// Steps of the INI writer that can fail, in the order it takes them; every
// line written is one KS_IO_INI_STEP_WRITE.
enum {
  KS_IO_INI_STEP_OPEN = 1,  // creating the temporary file beside the target
  KS_IO_INI_STEP_WRITE,     // one fputs into it
  KS_IO_INI_STEP_FLUSH,
  KS_IO_INI_STEP_CLOSE,
  KS_IO_INI_STEP_RENAME,    // moving it over the target
};
// Test hook: when set, the writer calls it before each step and treats a
// non-zero answer as that step failing.
extern int (*ks_io_ini_write_hook)(int step);

// ---- Shell-folder lookup (ks_io_dir.cpp) ----------------------------------------
#include "win_types.h"
// The library calls through which ks_io_user_dir_init finds SHGetFolderPathA,
// as a table that tests replace to stand for a system whose libraries lack the
// function, do not load, or whose function fails.
typedef struct KS_IO_LIBRARY_CALLS {
  HMODULE (*library_load)(LPCSTR name);              // LoadLibraryA
  FARPROC (*proc_get)(HMODULE module, LPCSTR name);  // GetProcAddress
  BOOL (*library_free)(HMODULE module);              // FreeLibrary
} KS_IO_LIBRARY_CALLS;
// Replaces the table (NULL brings back the platform's own calls).
void ks_io_library_calls_set(const KS_IO_LIBRARY_CALLS *calls);
