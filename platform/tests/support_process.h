// Test support for tests of two processes: the test program starts itself
// again to run one test of its own (selected with --gtest_filter) with a role
// in its environment; the other process reports lines on descriptor 3 and
// takes orders, one a line, on descriptor 4.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char **environ;

// ---- In the other process ----

inline void plat_test_report(const std::string &line) {
  std::string text = line + "\n";
  if (::write(3, text.data(), text.size()) < 0) ::_exit(5);
}

// The next order, "" when none came within `ms` milliseconds; "eof" when the
// starting process has closed its side.
inline std::string plat_test_order(int ms) {
  static std::string pending;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    size_t nl = pending.find('\n');
    if (nl != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      return line;
    }
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
    pollfd p = {4, POLLIN, 0};
    if (::poll(&p, 1, left > 0 ? left : 0) <= 0) return "";
    char buffer[128];
    ssize_t n = ::read(4, buffer, sizeof buffer);
    if (n <= 0) return "eof";
    pending.append(buffer, static_cast<size_t>(n));
  }
}

// ---- In the starting process ----

// The starting process's side of the other process.
struct PlatTestProcess {
  pid_t pid = -1;
  int reports = -1;  // read end
  int orders = -1;   // write end
  std::string pending;

  // Starts this program again to run the test `test` with `role` in the
  // environment variable `role_name`.
  bool start(const char *test, const char *role_name, const char *role) {
    int up[2], down[2];
    // Every end closes at exec; the two the peer uses are copied to 3 and 4 first.
    if (::pipe2(up, O_CLOEXEC) != 0 || ::pipe2(down, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int report_end = up[1], order_end = down[0];
    if (order_end == 3) {
      posix_spawn_file_actions_adddup2(&actions, order_end, 100);
      order_end = 100;
    }
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, report_end, 3);
    posix_spawn_file_actions_adddup2(&actions, order_end, 4);
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) env.push_back(*e);
    env.push_back(std::string(role_name) + "=" + role);
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = std::string("--gtest_filter=") + test;
    char *argv[] = {self.data(), filter.data(), nullptr};
    int r = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(up[1]);
    ::close(down[0]);
    reports = up[0];
    orders = down[1];
    return r == 0;
  }
  // The next report line, "" after `ms` milliseconds without one.
  std::string next(int ms = 10000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      size_t nl = pending.find('\n');
      if (nl != std::string::npos) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        return line;
      }
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
      if (left <= 0) return "";
      pollfd p = {reports, POLLIN, 0};
      if (::poll(&p, 1, left) <= 0) continue;
      char buffer[256];
      ssize_t n = ::read(reports, buffer, sizeof buffer);
      if (n <= 0) return "";
      pending.append(buffer, static_cast<size_t>(n));
    }
  }
  // Skips reports until one that starts with `start` comes; "" when none does.
  std::string until(const std::string &start) {
    for (int i = 0; i < 50; ++i) {
      std::string got = next();
      if (got.empty() || got.rfind(start, 0) == 0) return got;
    }
    return "";
  }
  bool expect(const std::string &line) { return until(line) == line; }
  void order(const char *text) {
    std::string t = std::string(text) + "\n";
    if (::write(orders, t.data(), t.size()) < 0) ADD_FAILURE() << "peer gone";
  }
  int wait() {
    int status = -1;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }
  ~PlatTestProcess() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      wait();
    }
    if (reports >= 0) ::close(reports);
    if (orders >= 0) ::close(orders);
  }
};
