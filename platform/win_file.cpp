// File-system calls of the run-time library, taking engine ('\') paths.
#include "win_file.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

bool exists(const std::string &path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The entry of the folder that matches the name without regard to case; the
// first in name order when several do, empty when none does.
std::string match_in_folder(const std::string &folder, const std::string &name) {
  DIR *dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return {};
  std::vector<std::string> matches;
  while (struct dirent *entry = ::readdir(dir)) {
    if (::strcasecmp(entry->d_name, name.c_str()) == 0) matches.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  if (matches.empty()) return {};
  return *std::min_element(matches.begin(), matches.end());
}

}  // namespace

std::string plat_path_native(const char *path) {
  if (!path) return {};
  std::string native(path);
  std::replace(native.begin(), native.end(), '\\', '/');
  if (native.empty() || exists(native)) return native;

  // Walk the components, taking each from the folder in whatever case it
  // exists there. Once a component exists in no case the rest cannot exist
  // either, and is kept as written.
  std::string out;
  size_t pos = 0;
  if (native[0] == '/') {
    out.push_back('/');
    pos = 1;
  }
  bool lost = false;
  while (pos <= native.size()) {
    size_t next = native.find('/', pos);
    if (next == std::string::npos) next = native.size();
    std::string part = native.substr(pos, next - pos);
    bool last = next == native.size();
    if (!part.empty()) {
      std::string candidate = out + part;
      if (!lost && part != "." && part != ".." && !exists(candidate)) {
        std::string folder = out.empty() ? std::string(".") : out;
        std::string found = match_in_folder(folder, part);
        if (found.empty())
          lost = true;
        else
          candidate = out + found;
      }
      out = candidate;
      if (!last) out += '/';
    } else if (!last && !out.empty() && out.back() != '/') {
      out += '/';
    }
    pos = next + 1;
  }
  return out;
}

FILE *plat_fopen(const char *path, const char *mode) {
  if (!path || !mode) return nullptr;
  // The Windows text-mode letter: the engine reads its own line ends, so the
  // stream is opened untranslated.
  std::string native_mode;
  for (const char *m = mode; *m; ++m)
    if (*m != 't') native_mode += *m;
  FILE *stream = std::fopen(plat_path_native(path).c_str(), native_mode.c_str());
  // A folder is not a file: Windows refuses to open one, and the engine's
  // existence tests rely on that.
  struct stat st;
  if (stream && ::fstat(fileno(stream), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(stream);
    errno = EACCES;
    return nullptr;
  }
  return stream;
}

int plat_remove(const char *path) {
  if (!path) return -1;
  return std::remove(plat_path_native(path).c_str());
}

int plat_rename(const char *from, const char *to) {
  if (!from || !to) return -1;
  return std::rename(plat_path_native(from).c_str(), plat_path_native(to).c_str());
}
