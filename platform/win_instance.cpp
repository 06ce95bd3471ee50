// Named mutexes and windows across the processes of one user, over lock files
// and local sockets in a private folder. See win_instance.h.
#include "win_instance.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "win_message.h"
#include "win_sync.h"
#include "win_window.h"

namespace {

const DWORD kErrorAccessDenied = 5;
const DWORD kErrorInvalidWindow = 1400;

// Time-outs. A peer's server waits for its window thread a little less than a
// client waits for the peer's answer, so that a slow window thread gives "no"
// rather than a broken line.
const int kConnectMs = 1000;
const int kWindowWaitMs = 1500;
const int kReplyMs = 2500;
const int kServeIoMs = 1000;
const size_t kLineMax = 600;
const size_t kClassMax = 256;

// Room a socket name needs after the folder: "/w-" + ten digits + ".sock".
const size_t kSocketNameRoom = 20;

// ---- The private folder ---------------------------------------------------------

std::mutex g_folder_lock;
bool g_folder_chosen = false;  // guarded by g_folder_lock
std::string g_folder;          // guarded by g_folder_lock

bool make_private(const std::string &path, uid_t uid) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return plat_instance_folder_ok(path.c_str(), uid) != FALSE;
}

bool fits_socket(const std::string &folder) { return folder.size() + kSocketNameRoom < sizeof(sockaddr_un{}.sun_path); }

std::string folder_now() {
  std::lock_guard<std::mutex> hold(g_folder_lock);
  if (g_folder_chosen) return g_folder;
  g_folder_chosen = true;
  g_folder.clear();
  const char *chosen = std::getenv("KS_PLAT_INSTANCE_DIR");
  if (chosen && std::strcmp(chosen, "off") == 0) return g_folder;
  if (chosen && chosen[0] == '/') {
    std::string path = chosen;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (fits_socket(path) && make_private(path, ::geteuid()))
      g_folder = path;
    else
      std::fprintf(stderr, "The instance folder %s is not private to this user; programs do not see each other\n",
                   path.c_str());
    return g_folder;
  }
  char out[256];
  if (plat_instance_folder_choose(std::getenv("XDG_RUNTIME_DIR"), "/tmp", out, sizeof out))
    g_folder = out;
  else
    std::fprintf(stderr, "No private instance folder for this user; programs do not see each other\n");
  return g_folder;
}

// A name as a file-name part: its bytes in hex, so that no name makes a path;
// a long name keeps its first bytes and a hash of the whole.
std::string name_part(const char *name) {
  static const char digits[] = "0123456789abcdef";
  const size_t length = std::strlen(name);
  const size_t shown = length > 100 ? 100 : length;
  std::string out;
  for (size_t i = 0; i < shown; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  if (shown < length) {
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < length; ++i) hash = (hash ^ static_cast<unsigned char>(name[i])) * 1099511628211ull;
    char tail[24];
    std::snprintf(tail, sizeof tail, "-%016llx", static_cast<unsigned long long>(hash));
    out += tail;
  }
  return out;
}

std::string hex_of(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

bool bytes_of_hex(const char *hex, std::string *out) {
  out->clear();
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  const size_t length = std::strlen(hex);
  if (length % 2 != 0 || length / 2 > kClassMax) return false;
  for (size_t i = 0; i < length; i += 2) {
    int hi = value(hex[i]), lo = value(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    char c = static_cast<char>(hi * 16 + lo);
    if (c == 0) return false;
    *out += c;
  }
  return true;
}

std::string socket_path(const std::string &folder, pid_t pid) {
  return folder + "/w-" + std::to_string(static_cast<long>(pid)) + ".sock";
}

// The process number of a socket file name "w-PID.sock", 0 for any other name.
pid_t socket_pid(const char *name) {
  if (std::strncmp(name, "w-", 2) != 0) return 0;
  const char *p = name + 2;
  long pid = 0;
  int digits = 0;
  while (*p >= '0' && *p <= '9' && digits < 10) {
    pid = pid * 10 + (*p - '0');
    ++p;
    ++digits;
  }
  if (digits == 0 || std::strcmp(p, ".sock") != 0 || pid <= 0 || pid > 0x7FFFFFFFL) return 0;
  return static_cast<pid_t>(pid);
}

void set_timeouts(int fd, int send_ms, int receive_ms) {
  timeval tv;
  tv.tv_sec = send_ms / 1000;
  tv.tv_usec = (send_ms % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  tv.tv_sec = receive_ms / 1000;
  tv.tv_usec = (receive_ms % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// One line (without its '\n') within `ms` milliseconds in all, however slowly
// it comes; false on a time-out, an early end or a line too long.
bool read_line(int fd, std::string *line, int ms) {
  line->clear();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  char buffer[128];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p = {fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    // Only up to the end of the line: one request or answer per connection.
    ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_PEEK);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    const void *nl = std::memchr(buffer, '\n', static_cast<size_t>(n));
    const size_t take = nl ? static_cast<size_t>(static_cast<const char *>(nl) - buffer) + 1 : static_cast<size_t>(n);
    n = ::recv(fd, buffer, take, 0);
    if (n <= 0) return false;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == '\n') return true;
      if (line->size() >= kLineMax) return false;
      *line += buffer[i];
    }
  }
}

// ---- Remote handles -----------------------------------------------------------------

const int kMaxRemote = 64;
const uintptr_t kRemoteTag = 0x8;

struct Remote {
  bool used;
  uint32_t generation;
  pid_t pid;
  uint64_t token;
  uint64_t value;
  uint64_t stamp;
};

std::mutex g_remote_lock;
Remote g_remote[kMaxRemote];  // guarded by g_remote_lock
uint64_t g_remote_stamp = 0;  // guarded by g_remote_lock

HWND remote_handle(int index, uint32_t generation) {
  return reinterpret_cast<HWND>((static_cast<uintptr_t>(generation) << 16) |
                                (static_cast<uintptr_t>(index + 1) << 4) | kRemoteTag);
}

// The same peer window always gets the same handle while it is in the table;
// a full table gives the oldest entry's slot away, and that entry's handle fails.
HWND remote_intern(pid_t pid, uint64_t token, uint64_t value) {
  std::lock_guard<std::mutex> hold(g_remote_lock);
  int slot = -1;
  for (int i = 0; i < kMaxRemote; ++i) {
    Remote &r = g_remote[i];
    if (r.used && r.pid == pid && r.token == token && r.value == value) {
      r.stamp = ++g_remote_stamp;
      return remote_handle(i, r.generation);
    }
    if (!r.used && slot < 0) slot = i;
  }
  if (slot < 0) {
    slot = 0;
    for (int i = 1; i < kMaxRemote; ++i)
      if (g_remote[i].stamp < g_remote[slot].stamp) slot = i;
  }
  Remote &r = g_remote[slot];
  r.generation = (r.generation + 1) & 0xFFFFFFu;
  if (r.generation == 0) r.generation = 1;
  r.used = true;
  r.pid = pid;
  r.token = token;
  r.value = value;
  r.stamp = ++g_remote_stamp;
  return remote_handle(slot, r.generation);
}

bool remote_get(HWND hwnd, Remote *out) {
  uintptr_t v = reinterpret_cast<uintptr_t>(hwnd);
  if ((v & 0xF) != kRemoteTag) return false;
  uintptr_t index = (v >> 4) & 0xFFF;
  if (index == 0 || index > static_cast<uintptr_t>(kMaxRemote)) return false;
  std::lock_guard<std::mutex> hold(g_remote_lock);
  const Remote &r = g_remote[index - 1];
  if (!r.used || (v >> 16) != r.generation) return false;
  *out = r;
  return true;
}

// ---- Client side -------------------------------------------------------------------

enum class Reach { answered, gone, failed };

// Sends one request line to the process `pid` and reads its answer.
Reach ask(const std::string &folder, pid_t pid, const std::string &request, std::string *answer) {
  const std::string path = socket_path(folder, pid);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Reach::failed;
  set_timeouts(fd, kConnectMs, kReplyMs);
  sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  int r;
  do {
    r = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    const int error = errno;
    ::close(fd);
    if (error == ECONNREFUSED || error == ENOENT) {
      // Nobody listens: when its process has ended the file is a leftover.
      if (error == ECONNREFUSED && ::kill(pid, 0) != 0 && errno == ESRCH) ::unlink(path.c_str());
      return Reach::gone;
    }
    return Reach::failed;
  }
  // The socket must be served by the process it is named after, of this user.
  ucred cred;
  socklen_t length = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || cred.pid != pid ||
      !plat_instance_uid_allowed(cred.uid, ::geteuid())) {
    ::close(fd);
    return Reach::failed;
  }
  bool ok = write_all(fd, request + "\n") && read_line(fd, answer, kReplyMs);
  ::close(fd);
  return ok ? Reach::answered : Reach::failed;
}

// Asks the peer of a remote handle; `op` and the extra words after the handle.
// Returns false when the handle is unknown, the peer is gone or replaced, or
// the answer is not "R <token> <value>".
bool ask_remote(HWND hwnd, char op, const std::string &extra, uint64_t *value) {
  Remote r;
  if (!remote_get(hwnd, &r)) return false;
  const std::string folder = folder_now();
  if (folder.empty()) return false;
  char request[200];
  std::snprintf(request, sizeof request, "%c %016llx %llx%s", op, static_cast<unsigned long long>(r.token),
                static_cast<unsigned long long>(r.value), extra.c_str());
  std::string answer;
  if (ask(folder, r.pid, request, &answer) != Reach::answered) return false;
  unsigned long long token = 0, result = 0;
  char kind = 0;
  int used = 0;
  if (std::sscanf(answer.c_str(), "%c %llx %llx%n", &kind, &token, &result, &used) != 3 || kind != 'R' ||
      token != r.token || static_cast<size_t>(used) != answer.size())
    return false;
  *value = result;
  return true;
}

// ---- Server side ---------------------------------------------------------------------

std::mutex g_serve_lock;  // start and stop
std::atomic<bool> g_serving{false};
std::atomic<bool> g_stopping{false};
std::thread *g_server = nullptr;  // guarded by g_serve_lock
std::thread *g_server_left_behind = nullptr;  // a forked copy's record of the original's thread
int g_listen_fd = -1;
int g_wake[2] = {-1, -1};
std::string g_socket_path;  // guarded by g_serve_lock
uint64_t g_token = 0;       // set before the server thread starts
bool g_exit_hook = false;   // guarded by g_serve_lock
pid_t g_server_pid = 0;     // the process the server thread runs in; guarded by g_serve_lock

// The one request waiting for the window thread: the server handles one
// connection at a time.
struct WindowCall {
  uint64_t id;
  char op;
  std::string class_name;
  uintptr_t value;
  uintptr_t result;
  bool taken;
  bool done;
};
std::mutex g_call_lock;
std::condition_variable g_call_done;
WindowCall g_call = {0, 0, std::string(), 0, 0, false, false};  // guarded by g_call_lock
uint64_t g_call_counter = 0;                                   // guarded by g_call_lock
std::atomic<bool> g_call_waiting{false};

// Runs a request on the window thread; 0 when it does not answer in time.
uintptr_t on_window_thread(char op, const std::string &class_name, uintptr_t value) {
  std::unique_lock<std::mutex> hold(g_call_lock);
  g_call.id = ++g_call_counter;
  g_call.op = op;
  g_call.class_name = class_name;
  g_call.value = value;
  g_call.result = 0;
  g_call.taken = false;
  g_call.done = false;
  g_call_waiting.store(true, std::memory_order_release);
  const uint64_t id = g_call.id;
  g_call_done.wait_for(hold, std::chrono::milliseconds(kWindowWaitMs),
                       [id] { return (g_call.id == id && g_call.done) || g_stopping.load(); });
  const bool done = g_call.id == id && g_call.done;
  const uintptr_t result = done ? g_call.result : 0;
  // An answer that comes later belongs to nobody.
  g_call.id = 0;
  g_call_waiting.store(false, std::memory_order_release);
  return result;
}

bool message_may_cross(UINT message, WPARAM wparam) {
  if (message == WM_CLOSE) return true;
  if (message != WM_SYSCOMMAND) return false;
  const WPARAM command = wparam & 0xFFF0;
  return command == SC_RESTORE || command == SC_MINIMIZE || command == SC_CLOSE;
}

std::string answer_value(uintptr_t value) {
  char text[64];
  std::snprintf(text, sizeof text, "R %016llx %llx", static_cast<unsigned long long>(g_token),
                static_cast<unsigned long long>(value));
  return text;
}

// The answer to one request line; "X" for anything malformed or meant for
// another process that had this number before.
std::string answer_request(const std::string &line) {
  if (line.size() < 2 || line[1] != ' ') return "X";
  const char op = line[0];
  if (op == 'F') {
    std::string class_name;
    if (!bytes_of_hex(line.c_str() + 2, &class_name) || class_name.empty()) return "X";
    uintptr_t found = on_window_thread('F', class_name, 0);
    char text[64];
    if (found)
      std::snprintf(text, sizeof text, "W %016llx %llx", static_cast<unsigned long long>(g_token),
                    static_cast<unsigned long long>(found));
    else
      std::snprintf(text, sizeof text, "N %016llx", static_cast<unsigned long long>(g_token));
    return text;
  }
  unsigned long long token = 0, value = 0, message = 0, wparam = 0, lparam = 0;
  int used = 0;
  int fields;
  if (op == 'M')
    fields = std::sscanf(line.c_str() + 2, "%llx %llx %llx %llx %llx%n", &token, &value, &message, &wparam,
                         &lparam, &used);
  else
    fields = std::sscanf(line.c_str() + 2, "%llx %llx%n", &token, &value, &used);
  if (fields != (op == 'M' ? 5 : 2) || static_cast<size_t>(used) + 2 != line.size()) return "X";
  if (token != g_token) return "X";
  // Only this process's own window handles: never a remote one passed on.
  if ((value & 0xF) != 0 || value == 0) return answer_value(0);
  HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(value));
  switch (op) {
    case 'I':
      return answer_value(IsWindow(hwnd) ? 1 : 0);
    case 'M':
      if (!message_may_cross(static_cast<UINT>(message), static_cast<WPARAM>(wparam)) || message > 0xFFFFFFFFull)
        return answer_value(0);
      return answer_value(PostMessageA(hwnd, static_cast<UINT>(message), static_cast<WPARAM>(wparam),
                                       static_cast<LPARAM>(lparam))
                              ? 1
                              : 0);
    case 'C':
    case 'P':
    case 'T':
    case 'G':
      if (!IsWindow(hwnd)) return answer_value(0);
      return answer_value(on_window_thread(op, std::string(), static_cast<uintptr_t>(value)));
    default:
      return "X";
  }
}

void serve_connection(int fd) {
  if (!plat_instance_peer_allowed(fd)) return;
  set_timeouts(fd, kServeIoMs, kServeIoMs);
  std::string line;
  if (!read_line(fd, &line, kServeIoMs)) return;
  write_all(fd, answer_request(line) + "\n");
}

void server_main() {
  for (;;) {
    pollfd fds[2] = {{g_listen_fd, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (g_stopping.load()) return;
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(g_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors, say: the connection keeps waiting and would make
      // the next poll return at once, so pause (still woken by a stop).
      if (errno != EINTR && errno != ECONNABORTED) {
        pollfd wake = {g_wake[0], POLLIN, 0};
        ::poll(&wake, 1, 20);
      }
      continue;
    }
    serve_connection(fd);
    ::close(fd);
  }
}

void serve_stop() {
  std::lock_guard<std::mutex> hold(g_serve_lock);
  if (!g_server) return;
  if (::getpid() != g_server_pid) {
    // A forked copy of the serving process (ending, say, through exit): the
    // server thread is not in it, so there is nobody to wait for, and the
    // socket still belongs to the process that made it. The thread's record is
    // kept, not destroyed: destroying a record of a running thread ends the program.
    g_server_left_behind = g_server;
    g_server = nullptr;
    ::close(g_listen_fd);
    ::close(g_wake[0]);
    ::close(g_wake[1]);
    g_listen_fd = g_wake[0] = g_wake[1] = -1;
    g_socket_path.clear();
    g_serving.store(false);
    return;
  }
  g_stopping.store(true);
  {
    std::lock_guard<std::mutex> call(g_call_lock);
    g_call_done.notify_all();
  }
  char byte = 1;
  while (::write(g_wake[1], &byte, 1) < 0 && errno == EINTR) {
  }
  g_server->join();
  delete g_server;
  g_server = nullptr;
  ::close(g_listen_fd);
  ::close(g_wake[0]);
  ::close(g_wake[1]);
  g_listen_fd = g_wake[0] = g_wake[1] = -1;
  ::unlink(g_socket_path.c_str());
  g_socket_path.clear();
  g_serving.store(false);
  g_stopping.store(false);
}

void serve_stop_at_exit() { serve_stop(); }

uint64_t fresh_token() {
  uint64_t token = 0;
  if (::getrandom(&token, sizeof token, 0) != static_cast<ssize_t>(sizeof token)) {
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    token = (static_cast<uint64_t>(now.tv_nsec) << 20) ^ static_cast<uint64_t>(now.tv_sec) ^
            (static_cast<uint64_t>(::getpid()) << 40);
  }
  return token ? token : 1;
}

}  // namespace

// ---- Named mutexes -----------------------------------------------------------------

int plat_instance_lock(const char *name) {
  if (!name || !*name) return PLAT_LOCK_UNAVAILABLE;
  const std::string folder = folder_now();
  if (folder.empty()) return PLAT_LOCK_UNAVAILABLE;
  const std::string path = folder + "/m-" + name_part(name);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return PLAT_LOCK_UNAVAILABLE;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return PLAT_LOCK_UNAVAILABLE;
  }
  int r;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return fd;
  const int error = errno;
  ::close(fd);
  return error == EWOULDBLOCK ? PLAT_LOCK_HELD_ELSEWHERE : PLAT_LOCK_UNAVAILABLE;
}

void plat_instance_unlock(int lock) {
  // The file stays: removing it could let a later process lock a new file
  // while another still holds the old one.
  if (lock >= 0) ::close(lock);
}

// ---- Remote windows ----------------------------------------------------------------

BOOL plat_instance_is_remote(HWND hwnd) {
  return (reinterpret_cast<uintptr_t>(hwnd) & 0xF) == kRemoteTag ? TRUE : FALSE;
}

HWND plat_instance_find(LPCSTR class_name) {
  if (!class_name || IS_INTRESOURCE(class_name) || !*class_name) return nullptr;
  if (std::strlen(class_name) > kClassMax) return nullptr;
  // Peers compare without regard to case; the name travels as it was given.
  const std::string folder = folder_now();
  if (folder.empty()) return nullptr;
  DIR *dir = ::opendir(folder.c_str());
  if (!dir) return nullptr;
  const pid_t self = ::getpid();
  const std::string request = "F " + hex_of(class_name);
  HWND found = nullptr;
  while (!found) {
    dirent *entry = ::readdir(dir);
    if (!entry) break;
    const pid_t pid = socket_pid(entry->d_name);
    if (pid == 0 || pid == self) continue;
    std::string answer;
    if (ask(folder, pid, request, &answer) != Reach::answered) continue;
    char kind = 0;
    unsigned long long token = 0, value = 0;
    int used = 0;
    if (std::sscanf(answer.c_str(), "%c %llx %llx%n", &kind, &token, &value, &used) == 3 && kind == 'W' &&
        static_cast<size_t>(used) == answer.size() && value != 0 && (value & 0xF) == 0)
      found = remote_intern(pid, token, value);
  }
  ::closedir(dir);
  return found;
}

BOOL plat_instance_remote_is_window(HWND hwnd) {
  uint64_t value = 0;
  return ask_remote(hwnd, 'I', std::string(), &value) && value == 1 ? TRUE : FALSE;
}

BOOL plat_instance_remote_is_iconic(HWND hwnd) {
  uint64_t value = 0;
  return ask_remote(hwnd, 'C', std::string(), &value) && value != 0 ? TRUE : FALSE;
}

HWND plat_instance_remote_last_active_popup(HWND hwnd) {
  Remote r;
  uint64_t value = 0;
  if (!remote_get(hwnd, &r) || !ask_remote(hwnd, 'P', std::string(), &value) || value == 0 || (value & 0xF) != 0)
    return nullptr;
  return remote_intern(r.pid, r.token, value);
}

BOOL plat_instance_remote_bring_to_top(HWND hwnd) {
  uint64_t value = 0;
  if (ask_remote(hwnd, 'T', std::string(), &value) && value != 0) return TRUE;
  SetLastError(kErrorInvalidWindow);
  return FALSE;
}

BOOL plat_instance_remote_set_foreground(HWND hwnd) {
  uint64_t value = 0;
  return ask_remote(hwnd, 'G', std::string(), &value) && value != 0 ? TRUE : FALSE;
}

BOOL plat_instance_remote_post(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (!message_may_cross(message, wparam)) {
    SetLastError(kErrorAccessDenied);
    return FALSE;
  }
  char extra[80];
  std::snprintf(extra, sizeof extra, " %llx %llx %llx", static_cast<unsigned long long>(message),
                static_cast<unsigned long long>(wparam), static_cast<unsigned long long>(lparam));
  uint64_t value = 0;
  if (ask_remote(hwnd, 'M', extra, &value) && value == 1) return TRUE;
  SetLastError(kErrorInvalidWindow);
  return FALSE;
}

void plat_instance_serve(void) {
  if (g_serving.load(std::memory_order_acquire)) return;
  const std::string folder = folder_now();
  std::lock_guard<std::mutex> hold(g_serve_lock);
  if (g_server || folder.empty()) return;
  const std::string path = socket_path(folder, ::getpid());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  // A file of this name was left by an earlier process of the same number.
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
      ::pipe2(g_wake, O_CLOEXEC) != 0) {
    ::close(fd);
    ::unlink(path.c_str());
    return;
  }
  ::chmod(path.c_str(), 0600);
  g_listen_fd = fd;
  g_socket_path = path;
  g_token = fresh_token();
  g_stopping.store(false);
  g_server_pid = ::getpid();
  g_server = new std::thread(server_main);
  g_serving.store(true, std::memory_order_release);
  if (!g_exit_hook) {
    g_exit_hook = true;
    std::atexit(serve_stop_at_exit);
  }
}

void plat_instance_pump(void) {
  if (!g_call_waiting.load(std::memory_order_acquire)) return;
  WindowCall call;
  {
    std::lock_guard<std::mutex> hold(g_call_lock);
    // Taken already: a window procedure looking at the queue while the call runs.
    if (g_call.id == 0 || g_call.taken) return;
    g_call.taken = true;
    call = g_call;
  }
  HWND hwnd = reinterpret_cast<HWND>(call.value);
  uintptr_t result = 0;
  switch (call.op) {
    case 'F':
      result = reinterpret_cast<uintptr_t>(plat_window_find_local(call.class_name.c_str(), nullptr));
      break;
    case 'C':
      result = IsIconic(hwnd) ? 1 : 0;
      break;
    case 'P':
      result = reinterpret_cast<uintptr_t>(GetLastActivePopup(hwnd));
      break;
    case 'T':
      result = BringWindowToTop(hwnd) ? 1 : 0;
      break;
    case 'G':
      result = SetForegroundWindow(hwnd) ? 1 : 0;
      break;
    default:
      break;
  }
  std::lock_guard<std::mutex> hold(g_call_lock);
  if (g_call.id == call.id) {
    g_call.result = result;
    g_call.done = true;
    g_call_done.notify_all();
  }
}

// ---- Checks and tests -----------------------------------------------------------------

BOOL plat_instance_uid_allowed(uid_t peer_uid, uid_t self_uid) { return peer_uid == self_uid ? TRUE : FALSE; }

BOOL plat_instance_peer_allowed(int socket_fd) {
  ucred cred;
  socklen_t length = sizeof cred;
  if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred)
    return FALSE;
  return plat_instance_uid_allowed(cred.uid, ::geteuid());
}

BOOL plat_instance_folder_ok(const char *path, uid_t uid) {
  if (!path || path[0] != '/') return FALSE;
  struct stat st;
  if (::lstat(path, &st) != 0) return FALSE;
  if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 077) != 0) return FALSE;
  return TRUE;
}

BOOL plat_instance_folder_choose(const char *runtime_dir, const char *temp_root, char *out, size_t size) {
  if (!out || size == 0) return FALSE;
  out[0] = '\0';
  const uid_t uid = ::geteuid();
  std::string candidate;
  if (runtime_dir && runtime_dir[0] == '/' && plat_instance_folder_ok(runtime_dir, uid)) {
    candidate = std::string(runtime_dir) + "/ks_instance";
    if (!fits_socket(candidate) || !make_private(candidate, uid)) candidate.clear();
  }
  if (candidate.empty() && temp_root && temp_root[0] == '/') {
    candidate = std::string(temp_root) + "/ks_instance-" + std::to_string(static_cast<unsigned long>(uid));
    if (!fits_socket(candidate) || !make_private(candidate, uid)) candidate.clear();
  }
  if (candidate.empty() || candidate.size() + 1 > size) return FALSE;
  std::memcpy(out, candidate.c_str(), candidate.size() + 1);
  return TRUE;
}

const char *plat_instance_folder(void) {
  static thread_local std::string copy;
  copy = folder_now();
  return copy.c_str();
}

BOOL plat_instance_remote_target(HWND hwnd, pid_t *pid, uintptr_t *value) {
  Remote r;
  if (!remote_get(hwnd, &r)) return FALSE;
  if (pid) *pid = r.pid;
  if (value) *value = static_cast<uintptr_t>(r.value);
  return TRUE;
}

void plat_instance_reset(void) {
  serve_stop();
  {
    std::lock_guard<std::mutex> hold(g_remote_lock);
    for (Remote &r : g_remote) r.used = false;
  }
  std::lock_guard<std::mutex> hold(g_folder_lock);
  g_folder_chosen = false;
  g_folder.clear();
}
