// Kernel services over POSIX: modules, folders, processes, memory status,
// version, the accessibility switches, debug output and fault signals.
#include "win_kernel.h"

#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "win_file.h"
#include "win_window.h"

// Passed to posix_spawn, so that a started program inherits this process's environment.
extern char **environ;

namespace {

// Replaces the separators one for one, so the length never changes; shell_get_folder_path relies
// on this when it checks the size before converting.
std::string to_windows_form(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// ---- Built-in modules --------------------------------------------------------

HRESULT WINAPI shell_get_folder_path(HWND, int folder, HANDLE, DWORD, LPSTR path);

// One name and its function; a table of these ends with a null name, which is where GetProcAddress
// stops looking.
struct Export {
  const char *name;
  FARPROC proc;
};

// The address of an entry serves as its HMODULE, so the entries must stay in static storage and
// must not move.
struct BuiltinModule {
  const char *name;
  const Export *exports;
};

const Export shell32_exports[] = {
    {"SHGetFolderPathA", reinterpret_cast<FARPROC>(&shell_get_folder_path)},
    {nullptr, nullptr},
};

const BuiltinModule builtin_modules[] = {
    {"shell32.dll", shell32_exports},
};

// Compares addresses and never looks inside the handle, so a handle from dlopen can be passed too;
// null means it is not built in.
const BuiltinModule *builtin_of(HMODULE module) {
  for (const BuiltinModule &m : builtin_modules)
    if (reinterpret_cast<HMODULE>(const_cast<BuiltinModule *>(&m)) == module) return &m;
  return nullptr;
}

// Creates every missing folder of a native path.
bool make_folders(const std::string &path) {
  std::string partial;
  size_t pos = 0;
  // For "/a/b" the first turn gives an empty prefix, which is skipped, then "/a" and "/a/b" are
  // made; pos becomes 5, past the size of 4, and the loop ends.
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    partial = path.substr(0, next);
    if (!partial.empty() && ::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) return false;
    pos = next + 1;
  }
  // EEXIST is accepted above even when a plain file has the name, so only this check proves that
  // the full path is a folder.
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

HRESULT WINAPI shell_get_folder_path(HWND, int folder, HANDLE, DWORD, LPSTR path) {
  if (!path) return E_FAIL;
  path[0] = '\0';
  // Only the low byte names the folder; flag bits above it are ignored.
  if ((folder & 0xFF) != CSIDL_APPDATA) return E_FAIL;
  std::string data;
  const char *xdg = std::getenv("XDG_DATA_HOME");
  // A relative value is passed over in favour of HOME, since its meaning would change with the
  // current folder.
  if (xdg && xdg[0] == '/') {
    data = xdg;
  } else {
    const char *home = std::getenv("HOME");
    if (!home || home[0] != '/') return E_FAIL;
    data = std::string(home) + "/.local/share";
  }
  while (data.size() > 1 && data.back() == '/') data.pop_back();
  // The size must stay below MAX_PATH to leave room for the terminator, as the caller's buffer has
  // no size argument. It is tested first, so a path that is too long creates no folders.
  if (data.size() >= MAX_PATH || !make_folders(data)) return E_FAIL;
  std::string windows = to_windows_form(data);
  std::memcpy(path, windows.c_str(), windows.size() + 1);
  return S_OK;
}

// ---- Remembered state ---------------------------------------------------------

std::mutex state_lock;
// The size field is filled in here because a read copies the whole record to the caller, size
// included.
STICKYKEYS sticky_keys = {sizeof(STICKYKEYS), SKF_AVAILABLE | SKF_HOTKEYACTIVE};
FILTERKEYS filter_keys = {sizeof(FILTERKEYS), FKF_AVAILABLE | FKF_HOTKEYACTIVE, 1000, 500, 500, 0};
// Owns the strings that win_getenv returns. Entries are never erased, and a map keeps its elements
// in place when others are added.
std::map<std::string, std::string> env_values;
std::string debug_last;
BOOL screen_saver_running = FALSE;
DWORD priority_class_now = NORMAL_PRIORITY_CLASS;

// The pseudo handle every process uses for itself.
HANDLE const current_process = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// Copies a settings record out (get) or in. The caller must hold state_lock and must have set
// cbSize to the exact size of T; otherwise neither side is changed.
template <typename T>
BOOL exchange_record(T &stored, void *pv, bool get) {
  if (!pv) return FALSE;
  T *record = static_cast<T *>(pv);
  if (record->cbSize != sizeof(T)) return FALSE;
  if (get)
    *record = stored;
  else
    stored = *record;
  return TRUE;
}

// ---- Memory status -----------------------------------------------------------

SIZE_T capped(unsigned long long bytes) { return bytes > 0x7FFFFFFFull ? 0x7FFFFFFFu : static_cast<SIZE_T>(bytes); }

}  // namespace

// ---- Modules -------------------------------------------------------------------

HMODULE LoadLibraryA(LPCSTR name) {
  if (!name || !*name) return nullptr;
  // Built-in names come first and ignore case, so "SHELL32.DLL" gets the table entry and dlopen is
  // not tried.
  for (const BuiltinModule &m : builtin_modules)
    if (::strcasecmp(m.name, name) == 0) return reinterpret_cast<HMODULE>(const_cast<BuiltinModule *>(&m));
  std::string native = plat_path_native(name);
  void *handle = ::dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL);
  // "foo.dll" is retried as "foo.so": the last four characters go and the new suffix is added. A
  // name of just ".dll" is not retried, as nothing would be left of it.
  if (!handle && native.size() > 4 && ::strcasecmp(native.c_str() + native.size() - 4, ".dll") == 0) {
    // A library shipped for this system carries the usual shared-object suffix.
    std::string so = native.substr(0, native.size() - 4) + ".so";
    handle = ::dlopen(plat_path_native(so.c_str()).c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  return static_cast<HMODULE>(handle);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  if (!module || !name) return nullptr;
  // A built-in handle is no dlopen handle and must not reach dlsym, so an unknown name ends here
  // with null.
  if (const BuiltinModule *m = builtin_of(module)) {
    for (const Export *e = m->exports; e->name; ++e)
      if (std::strcmp(e->name, name) == 0) return e->proc;
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(::dlsym(module, name));
}

BOOL FreeLibrary(HMODULE module) {
  if (!module) return FALSE;
  // Built-in modules are static tables without a reference count: there is nothing to release, and
  // dlclose must not see their address.
  if (builtin_of(module)) return TRUE;
  return ::dlclose(module) == 0 ? TRUE : FALSE;
}

// ---- Folders -------------------------------------------------------------------

BOOL CreateDirectoryA(LPCSTR path, void *) {
  // Makes one level only, unlike make_folders, and a folder that already exists counts as failure.
  if (!path || !*path) return FALSE;
  std::string native = plat_path_native(path);
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  return ::mkdir(native.c_str(), 0777) == 0 ? TRUE : FALSE;
}

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
  std::vector<char> cwd(4096);
  while (!::getcwd(cwd.data(), cwd.size())) {
    // Only a buffer that is too small is worth another try. The size doubles from 4096 and the
    // loop gives up once it has passed 1 MiB.
    if (errno != ERANGE || cwd.size() > (1u << 20)) return 0;
    cwd.resize(cwd.size() * 2);
  }
  std::string windows = to_windows_form(cwd.data());
  if (!buffer || size < windows.size() + 1) return static_cast<DWORD>(windows.size() + 1);
  std::memcpy(buffer, windows.c_str(), windows.size() + 1);
  return static_cast<DWORD>(windows.size());
}

BOOL SetCurrentDirectoryA(LPCSTR path) {
  if (!path || !*path) return FALSE;
  return ::chdir(plat_path_native(path).c_str()) == 0 ? TRUE : FALSE;
}

BOOL DeleteFileA(LPCSTR path) {
  if (!path) return FALSE;
  return ::unlink(plat_path_native(path).c_str()) == 0 ? TRUE : FALSE;
}

// ---- Environment -----------------------------------------------------------------

const char *win_getenv(const char *name) {
  // Returns null for an unset variable but "" for an empty one. Every slash is turned round,
  // whether or not the value is a path.
  if (!name) return nullptr;
  const char *value = std::getenv(name);
  if (!value) return nullptr;
  std::lock_guard<std::mutex> guard(state_lock);
  // One string is kept for each name, so a returned pointer stays good while other names are read;
  // the next call for the same name rewrites it.
  std::string &kept = env_values[name];
  kept = to_windows_form(value);
  return kept.c_str();
}

// ---- Processes ------------------------------------------------------------------

intptr_t _spawnl(int mode, const char *path, const char *arg0, ...) {
  // The argument list must end with a null pointer. With _P_WAIT the result is the child's exit
  // status as _cwait reports it; with other modes it is the process id at once, which can be given
  // to _cwait later. -1 means failure.
  if (!path) return -1;
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(arg0 ? arg0 : path));
  // A null arg0 already ends the list, so nothing after it may be read; the path then stands in as
  // the program's own name.
  if (arg0) {
    va_list args;
    va_start(args, arg0);
    while (const char *arg = va_arg(args, const char *)) argv.push_back(const_cast<char *>(arg));
    va_end(args);
  }
  argv.push_back(nullptr);
  std::string native = plat_path_native(path);
  pid_t pid = 0;
  if (::posix_spawn(&pid, native.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  if (mode == _P_WAIT) {
    int status = 0;
    if (_cwait(&status, pid, _WAIT_CHILD) < 0) return -1;
    return status;
  }
  return pid;
}

intptr_t _cwait(int *status, intptr_t handle, int) {
  int raw = 0;
  pid_t r;
  // A signal handled during the wait interrupts waitpid without the child having ended, so the
  // wait starts again.
  do {
    r = ::waitpid(static_cast<pid_t>(handle), &raw, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return -1;
  // A normal end gives the exit code; death by a signal gives 128 plus its number, so signal 9
  // becomes 137.
  if (status) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : 0;
  return handle;
}

// ---- Memory status ----------------------------------------------------------------

void GlobalMemoryStatus(MEMORYSTATUS *status) {
  if (!status) return;
  // Values stay at zero when the file cannot be opened or lacks a line.
  unsigned long long total = 0, available = 0, swap_total = 0, swap_free = 0;
  if (FILE *f = std::fopen("/proc/meminfo", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      unsigned long long kb = 0;
      if (std::sscanf(line, "MemTotal: %llu", &kb) == 1) total = kb * 1024;
      else if (std::sscanf(line, "MemAvailable: %llu", &kb) == 1) available = kb * 1024;
      else if (std::sscanf(line, "SwapTotal: %llu", &kb) == 1) swap_total = kb * 1024;
      else if (std::sscanf(line, "SwapFree: %llu", &kb) == 1) swap_free = kb * 1024;
    }
    std::fclose(f);
  }
  status->dwLength = sizeof(MEMORYSTATUS);
  // Worked out from the full values before they are capped: 8 GiB in total with 2 GiB available
  // gives 100 - 25 = 75. A total of zero would divide by zero, hence the test.
  status->dwMemoryLoad = total ? static_cast<DWORD>(100 - available * 100 / total) : 0;
  // The record's fields stop at 0x7FFFFFFF, so a machine with 4 GiB reports one byte less than 2
  // GiB.
  status->dwTotalPhys = capped(total);
  status->dwAvailPhys = capped(available);
  status->dwTotalPageFile = capped(total + swap_total);
  status->dwAvailPageFile = capped(available + swap_free);
  status->dwTotalVirtual = 0x7FFE0000u;
  status->dwAvailVirtual = 0x7FFE0000u;
}

// ---- Version ----------------------------------------------------------------------

BOOL GetVersionExA(OSVERSIONINFOA *info) {
  // The caller must set the size field first. The answer is fixed and does not depend on the
  // system underneath.
  if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) return FALSE;
  info->dwMajorVersion = 5;
  info->dwMinorVersion = 0;
  info->dwBuildNumber = 2195;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  return TRUE;
}

// ---- Accessibility switches ---------------------------------------------------------

BOOL SystemParametersInfoA(UINT action, UINT param, void *pv, UINT) {
  if (action == SPI_GETWORKAREA) {
    // Asked outside the lock: the screen size may come from the window layer.
    if (!pv) return FALSE;
    RECT *area = static_cast<RECT *>(pv);
    area->left = 0;
    area->top = 0;
    area->right = GetSystemMetrics(SM_CXSCREEN);
    area->bottom = GetSystemMetrics(SM_CYSCREEN);
    return TRUE;
  }
  // Held for the whole switch, because exchange_record takes no lock itself. The settings live in
  // this process's memory only; no system setting is changed.
  std::lock_guard<std::mutex> guard(state_lock);
  switch (action) {
    case SPI_SETSCREENSAVERRUNNING:
      // The previous state goes back through pv when one is given.
      if (pv) *static_cast<BOOL *>(pv) = screen_saver_running;
      screen_saver_running = param ? TRUE : FALSE;
      return TRUE;
    case SPI_GETSCREENSAVERRUNNING:
      if (!pv) return FALSE;
      *static_cast<BOOL *>(pv) = screen_saver_running;
      return TRUE;
    case SPI_GETSTICKYKEYS: return exchange_record(sticky_keys, pv, true);
    case SPI_SETSTICKYKEYS: return exchange_record(sticky_keys, pv, false);
    case SPI_GETFILTERKEYS: return exchange_record(filter_keys, pv, true);
    case SPI_SETFILTERKEYS: return exchange_record(filter_keys, pv, false);
    default: return FALSE;
  }
}

// ---- Process priority -------------------------------------------------------------

HANDLE GetCurrentProcess(void) { return current_process; }

// The class is only remembered for GetPriorityClass; the process's scheduling stays as it was.
// Classes outside the list are refused and leave the old value.
BOOL SetPriorityClass(HANDLE process, DWORD priority_class) {
  if (process != current_process) return FALSE;
  switch (priority_class) {
    case NORMAL_PRIORITY_CLASS:
    case IDLE_PRIORITY_CLASS:
    case HIGH_PRIORITY_CLASS:
    case REALTIME_PRIORITY_CLASS: break;
    default: return FALSE;
  }
  std::lock_guard<std::mutex> guard(state_lock);
  priority_class_now = priority_class;
  return TRUE;
}

DWORD GetPriorityClass(HANDLE process) {
  // Zero is the failure answer, for a handle other than the pseudo handle.
  if (process != current_process) return 0;
  std::lock_guard<std::mutex> guard(state_lock);
  return priority_class_now;
}

// ---- Debug output -------------------------------------------------------------------

void OutputDebugStringA(LPCSTR text) {
  if (!text) return;
  {
    // The inner block drops the lock before the text is printed, so a slow error stream does not
    // hold up other users of state_lock.
    std::lock_guard<std::mutex> guard(state_lock);
    debug_last = text;
  }
  if (std::getenv("KS_DEBUG_OUTPUT")) std::fputs(text, stderr);
}

const char *plat_debug_output_last(void) {
  // Each thread gets its own copy, so the pointer outlives later debug output from other threads;
  // the next call on the same thread replaces it.
  static thread_local std::string copy;
  std::lock_guard<std::mutex> guard(state_lock);
  copy = debug_last;
  return copy.c_str();
}

// ---- Fault signals --------------------------------------------------------------------

namespace {
// Uses nothing but write and a hand-made length count: no heap, no stdio buffers and no locks, any
// of which a fault may have left half changed.
void write_all(const char *text) {
  if (!text) return;
  size_t length = 0;
  while (text[length]) ++length;
  while (length > 0) {
    ssize_t n = ::write(STDERR_FILENO, text, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // write may take only part of the text, so the rest is sent on the next turn.
    text += n;
    length -= static_cast<size_t>(n);
  }
}
}  // namespace

// Writes "caption: text" and a newline in separate calls, so output from other threads can fall in
// between. A null part is left out.
void plat_fault_report(const char *caption, const char *text) {
  write_all(caption);
  write_all(": ");
  write_all(text);
  write_all("\n");
}

// Ends the process by the signal itself, so that a parent sees the real cause; _cwait would report
// signal 11 as 139. The default action must be back before the signal is raised, or the installed
// handler would run again.
void plat_fault_reraise(int signal_number) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
  // A signal is normally blocked while its handler runs. Without this step the raised signal would
  // stay pending and the call would return to the handler.
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(signal_number);
}
