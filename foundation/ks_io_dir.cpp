// Data folders and the first-run set-up of the settings INI: where the
// program's writable files live, existence tests, whole-file copy, load and
// save, and starting the configuration tools.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ks_error.h"
#include "ks_io.h"
#include "ks_io_internal.h"
#include "ks_mem.h"
#include "win_file.h"
#include "win_kernel.h"

char *ks_io_u3_dir = nullptr;
char *ks_io_user_dir = nullptr;

namespace {

// Whether the folder texts came from the memory module (and must go back to
// it), or refer to static storage after the module has stopped.
bool ks_io_u3_owned = false;
bool ks_io_user_owned = false;

// The U3 folder once the module has stopped: a portable installation keeps its
// data beside the program's own folder.
char ks_io_u3_after[] = "..\\Data\\";

// The user data folder followed by the settings INI's name, or the bare name
// when the platform has no shell-folder function. Linux paths are longer than
// the Windows limit, so it is a string rather than a fixed buffer.
std::string ks_io_ini_static_path;
// The user data folder once the module has stopped (static copy).
std::string ks_io_user_dir_after;
// The settings-INI path built on first request while the module runs.
char *ks_io_ini_cached = nullptr;
// The path kept when the module stops with a U3 folder set.
std::string ks_io_ini_kept_path;
bool ks_io_ini_kept_u3 = false;
// The settings INI's name, remembered from the configuration while it is known.
std::string ks_io_ini_name;
bool ks_io_ini_name_known = false;

char *ks_io_text_copy(const std::string &text) {
  char *copy = static_cast<char *>(ks_mem_malloc(static_cast<u32>(text.size() + 1)));
  if (copy) memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

void ks_io_u3_release(void) {
  if (ks_io_u3_owned && ks_io_u3_dir) ks_mem_free(ks_io_u3_dir);
  ks_io_u3_dir = nullptr;
  ks_io_u3_owned = false;
}

void ks_io_user_release(void) {
  if (ks_io_user_owned && ks_io_user_dir) ks_mem_free(ks_io_user_dir);
  ks_io_user_dir = nullptr;
  ks_io_user_owned = false;
}

const char *ks_io_ini_name_get(void) {
  if (ks_io_config) return ks_io_config->ini;
  return ks_io_ini_name_known ? ks_io_ini_name.c_str() : nullptr;
}

std::string ks_io_platform_cwd(void) {
  DWORD need = GetCurrentDirectoryA(0, nullptr);
  std::vector<char> buffer(need + 2, 0);
  DWORD got = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
  if (got == 0 || got >= buffer.size()) return std::string();
  std::string folder(buffer.data(), got);
  if (folder.empty() || folder.back() != '\\') folder += '\\';
  return folder;
}

bool ks_io_has_separator(const char *name) { return strchr(name, '\\') || strchr(name, '/'); }

// A file name made safe as one folder component: the characters that no
// Windows folder name may hold become underscores.
std::string ks_io_title_folder(const char *title) {
  std::string out = title ? title : "";
  for (char &c : out)
    if (strchr("\"&'*:?\\/`", c) && c != '\0') c = '_';
  return out;
}

intptr_t ks_io_start(const char *program, bool wait) {
  if (!program || !(ks_io_exists(program, 2) & 2)) return 0;
  std::string path = program;
  std::vector<char> folder(path.size() + 2, 0);
  int n = ks_io_fgetdir(program, folder.data(), static_cast<i32>(folder.size()));
  if (n > 0) {
    // The program is started from its own folder; a relative path would then
    // point below that folder, so it is made absolute first.
    bool absolute = path[0] == '\\' || path[0] == '/' || (path.size() > 1 && path[1] == ':');
    if (!absolute) path = ks_io_platform_cwd() + path;
    ks_io_current_dir_set(folder.data());
  }
  // One argument, the program's path: the quotes of a Windows command line are
  // not part of it, and the program reads it in its own system's form.
  const std::string native = plat_path_native(path.c_str());
  intptr_t handle = _spawnl(_P_NOWAIT, path.c_str(), native.c_str(), native.c_str(), static_cast<const char *>(nullptr));
  if (!wait) return handle;
  if (handle == -1) return 0;
  int status = 0;
  if (_cwait(&status, handle, _WAIT_CHILD) == -1) return 0;
  return status;
}

// The platform's own library calls, unless a test has put others in place.
const KS_IO_LIBRARY_CALLS ks_io_library_default = {LoadLibraryA, GetProcAddress, FreeLibrary};
const KS_IO_LIBRARY_CALLS *ks_io_library = &ks_io_library_default;

bool ks_io_file_size(FILE *stream, u32 *size) {
  if (fseek(stream, 0, SEEK_END) != 0) return false;
  long end = ftell(stream);
  if (end < 0 || static_cast<unsigned long>(end) > 0xFFFFFFFFul) return false;
  if (fseek(stream, 0, SEEK_SET) != 0) return false;
  *size = static_cast<u32>(end);
  return true;
}

}  // namespace

// ---- Folders -------------------------------------------------------------------

void ks_io_library_calls_set(const KS_IO_LIBRARY_CALLS *calls) {
  ks_io_library = calls ? calls : &ks_io_library_default;
}

const char *ks_io_data_dir(void) {
  if (ks_io_u3_dir) return ks_io_u3_dir;
  return ks_io_user_dir;
}

FILE *ks_io_disk_open(const char *name, const char *mode, std::string *path) {
  if (path) path->clear();
  if (!name || !mode) return nullptr;
  const char *folder = ks_io_data_dir();
  if (folder) {
    std::string full = std::string(folder) + name;
    FILE *stream = plat_fopen(full.c_str(), mode);
    if (stream) {
      if (path) *path = full;
      return stream;
    }
  }
  FILE *stream = plat_fopen(name, mode);
  if (stream && path) *path = name;
  return stream;
}

void ks_io_u3_init(void) {
  ks_io_u3_release();
  // A new start of the module: what an earlier stop kept no longer applies.
  ks_io_ini_name_known = ks_io_config && ks_io_config->ini;
  ks_io_ini_name = ks_io_ini_name_known ? ks_io_config->ini : "";
  ks_io_ini_kept_path.clear();
  ks_io_ini_kept_u3 = false;
  const char *value = win_getenv("U3_APP_DATA_PATH");
  if (!value) return;
  ks_io_u3_dir = ks_io_text_copy(std::string(value) + "\\");
  if (!ks_io_u3_dir) {
    ks_io_raise(KS_IO_ERR_NO_MEMORY);
    return;
  }
  ks_io_u3_owned = true;
}

void ks_io_user_dir_init(const char *ini_name, const char *title) {
  if (!ini_name) ini_name = "";
  ks_io_user_release();

  const KS_IO_LIBRARY_CALLS *calls = ks_io_library;
  HMODULE library = calls->library_load("shell32.dll");
  FARPROC proc = library ? calls->proc_get(library, "SHGetFolderPathA") : nullptr;
  if (library && !proc) {
    calls->library_free(library);
    library = calls->library_load("SHFolder.dll");
    proc = library ? calls->proc_get(library, "SHGetFolderPathA") : nullptr;
  }
  if (!proc) {
    if (library) calls->library_free(library);
    ks_io_ini_static_path = ini_name;
    plat_remove("Warning.txt");
    return;
  }
  PFN_SHGETFOLDERPATHA get_folder = reinterpret_cast<PFN_SHGETFOLDERPATHA>(proc);
  char app_data[MAX_PATH + 1] = {0};
  if (FAILED(get_folder(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, app_data))) {
    calls->library_free(library);
    return;
  }
  app_data[MAX_PATH] = '\0';

  std::string path = std::string(app_data) + "\\Kestrune\\";
  CreateDirectoryA(path.c_str(), nullptr);
  path += ks_io_title_folder(title);
  CreateDirectoryA(path.c_str(), nullptr);
  path += '\\';
  ks_io_user_dir = ks_io_text_copy(path);
  if (ks_io_user_dir) {
    ks_io_user_owned = true;
  } else {
    ks_io_raise(KS_IO_ERR_NO_MEMORY);
  }
  ks_io_ini_static_path = path + ini_name;

  if (ks_io_config && ks_io_config->report) {
    std::string warning;
    if (ks_io_write_dir_string("Warning.txt", &warning)) warning += "Warning.txt";
    plat_remove(warning.c_str());
  }
  calls->library_free(library);
}

int ks_io_write_dir_string(const char *name, std::string *folder) {
  folder->clear();
  if (!name) return 0;
  if (ks_io_has_separator(name)) {
    *folder = name;
    return 0;
  }
  std::string current = ks_io_current_dir.empty() ? ks_io_platform_cwd() : ks_io_current_dir;
  if (ks_io_config && ks_io_toc && (ks_io_exists(name, 1) & 1)) {
    *folder = current;
    return 1;
  }
  if (ks_io_u3_dir) {
    *folder = ks_io_u3_dir;
  } else if (ks_io_user_dir) {
    *folder = ks_io_user_dir;
  } else {
    *folder = current;
  }
  return 1;
}

int ks_io_write_dir_get(const char *name, char *buffer, u32 size) {
  if (!buffer || size == 0) return 0;
  buffer[0] = '\0';
  std::string folder;
  int result = ks_io_write_dir_string(name, &folder);
  if (folder.size() < size) {
    memcpy(buffer, folder.c_str(), folder.size() + 1);
    return result;
  }
  // A folder that does not fit counts as no folder: the file is then written
  // under its own name.
  if (result && name && strlen(name) < size) memcpy(buffer, name, strlen(name) + 1);
  return 0;
}

int ks_io_settings_setup(const char *ini_name, const char *title) {
  ks_io_user_dir_init(ini_name, title);
  if (!ini_name || !*ini_name) return 0;
  std::string target;
  if (ks_io_write_dir_string(ini_name, &target)) target += ini_name;
  if (ks_io_exists(target.c_str(), 2)) return 1;
  if (ks_io_exists("Default.ini", 2)) return ks_io_copy(target.c_str(), "Default.ini", 2);
  if (ks_io_exists("KSSetup.ini", 2)) {
    const char *tool = ks_io_exists("Zarndisplay.exe", 2) ? "Zarndisplay.exe" : "Zarndsp.exe";
    return ks_io_run_wait(tool);
  }
  if (ks_io_exists("KSConfig.ini", 2)) {
    const char *tool = ks_io_exists("Quibconfig.exe", 2) ? "Quibconfig.exe" : "Quibcfg.exe";
    return ks_io_run_wait(tool);
  }
  return 0;
}

// ---- The settings-INI path --------------------------------------------------------

const char *ks_io_ini_path_get(void) {
  if (ks_io_ini_cached) return ks_io_ini_cached;
  if (!ks_io_config) {
    if (ks_io_ini_kept_u3) return ks_io_ini_kept_path.c_str();
    if (ks_io_user_dir) return ks_io_ini_static_path.c_str();
    return ks_io_ini_name_get();
  }
  if (!ks_io_config->ini) return ks_io_ini_cached;
  const char *folder = ks_io_u3_dir ? ks_io_u3_dir : ks_io_user_dir ? ks_io_user_dir : "";
  ks_io_ini_cached = ks_io_text_copy(std::string(folder) + ks_io_config->ini);
  if (!ks_io_ini_cached) ks_io_raise(KS_IO_ERR_NO_MEMORY);
  return ks_io_ini_cached;
}

void ks_io_ini_path_release(void) {
  if (ks_io_ini_cached) ks_mem_free(ks_io_ini_cached);
  ks_io_ini_cached = nullptr;
}

void ks_io_ini_path_keep(void) {
  const char *ini = ks_io_ini_name_get();
  if (ini) {
    ks_io_ini_name = ini;
    ks_io_ini_name_known = true;
  }
  if (ks_io_u3_dir && ks_io_u3_owned) {
    // Without a settings INI there is no path to keep, only the folder.
    ks_io_ini_kept_path = std::string(ks_io_u3_dir) + (ini ? ini : "");
    ks_io_ini_kept_u3 = ini != nullptr;
    ks_io_u3_release();
    ks_io_u3_dir = ks_io_u3_after;
  } else if (!ks_io_u3_dir) {
    ks_io_ini_kept_u3 = false;
  }
  if (ks_io_user_dir && ks_io_user_owned) {
    // The folder itself stays known (static copy), so that files written after
    // the stop still land in it under their own names.
    ks_io_user_dir_after = ks_io_user_dir;
    ks_io_user_release();
    ks_io_user_dir = ks_io_user_dir_after.data();
  }
}

// ---- Whole files -------------------------------------------------------------------

u32 ks_io_exists(const char *name, u32 flags) {
  if (!name) return 0;
  u32 saved = ks_io_report_open_failure;
  ks_io_report_open_failure = 0;
  u32 found = 0;
  if (flags & 1) {
    KS_FILE *file = ks_io_fopen(name, "rb");
    if (file) {
      found |= file->entry ? 1u : 2u;
      ks_io_fclose(file);
    }
  }
  if (flags & 2) {
    FILE *stream = ks_io_disk_open(name, "rb", nullptr);
    if (stream) {
      found |= 2u;
      fclose(stream);
    }
  }
  ks_io_report_open_failure = saved;
  return found;
}

int ks_io_copy_to(const char *destination, const char *source, u32 flags, std::string *written) {
  written->clear();
  if (!destination || !source || !(flags & 3)) return 0;

  FILE *disk_source = nullptr;
  KS_FILE *file_source = nullptr;
  u32 size = 0;
  if ((flags & 2) && !(flags & 1)) disk_source = ks_io_disk_open(source, "rb", nullptr);
  if (disk_source) {
    if (!ks_io_file_size(disk_source, &size)) {
      fclose(disk_source);
      return 0;
    }
  } else {
    file_source = ks_io_fopen(source, "rb");
    if (!file_source) return 0;
    long end = -1;
    if (ks_io_fseek(file_source, 0, SEEK_END) == 0) end = ks_io_ftell(file_source);
    if (end < 0 || static_cast<unsigned long>(end) > 0xFFFFFFFFul || ks_io_fseek(file_source, 0, SEEK_SET) != 0) {
      ks_io_fclose(file_source);
      return 0;
    }
    size = static_cast<u32>(end);
  }

  std::string path;
  FILE *out = ks_io_disk_open(destination, "wb", &path);
  bool ok = out != nullptr;
  u8 *block = nullptr;
  if (ok && size > 0) {
    block = static_cast<u8 *>(ks_mem_malloc(size));
    ok = block != nullptr;
    if (ok) {
      size_t got = disk_source ? fread(block, 1, size, disk_source) : ks_io_fread(block, 1, size, file_source);
      ok = got == size && fwrite(block, 1, size, out) == size;
    }
  }
  if (block) ks_mem_free(block);
  if (disk_source) fclose(disk_source);
  if (file_source) ks_io_fclose(file_source);
  if (out && fclose(out) != 0) ok = false;
  if (!ok) {
    // A half-written copy is worse than none.
    if (out) plat_remove(path.c_str());
    return 0;
  }
  *written = path;
  return 1;
}

int ks_io_copy(const char *destination, const char *source, u32 flags) {
  std::string written;
  return ks_io_copy_to(destination, source, flags, &written);
}

void *ks_io_load(const char *name, u32 *size) {
  if (size) *size = 0;
  if (!name) return nullptr;
  KS_FILE *file = ks_io_fopen(name, "rb");
  if (!file) return nullptr;
  long end = -1;
  if (ks_io_fseek(file, 0, SEEK_END) == 0) end = ks_io_ftell(file);
  if (end < 0 || static_cast<unsigned long>(end) >= 0xFFFFFFFFul || ks_io_fseek(file, 0, SEEK_SET) != 0) {
    ks_io_fclose(file);
    return nullptr;
  }
  u32 length = static_cast<u32>(end);
  // One byte more than the file, so that an empty file still gives a block.
  u8 *block = static_cast<u8 *>(ks_mem_malloc(length + 1));
  if (!block) {
    ks_io_fclose(file);
    return nullptr;
  }
  if (ks_io_fread(block, 1, length, file) != length) {
    ks_io_fclose(file);
    ks_mem_free(block);
    return nullptr;
  }
  block[length] = 0;
  ks_io_fclose(file);
  if (size) *size = length;
  return block;
}

int ks_io_save(const char *name, const void *data, u32 size) {
  if (!name || (!data && size > 0)) return -1;
  KS_FILE *file = ks_io_fopen(name, "wb");
  if (!file) return -1;
  i32 written = size > 0 ? ks_io_fwrite(data, 1, size, file) : 0;
  int closed = ks_io_fclose(file);
  if (written < 0 || static_cast<u32>(written) != size) return -1;
  return closed;
}

int ks_io_run_wait(const char *program) { return static_cast<int>(ks_io_start(program, true)); }

intptr_t ks_io_run(const char *program) { return ks_io_start(program, false); }
