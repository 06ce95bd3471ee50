/*
 * Runs Xvfb as a child process, reads the display number it chose from a pipe into `display`, and
 * ends the child in the destructor.
 */
#include "support_xserver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

bool KsTestXServer::start(const std::string &screen) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The copy on descriptor 3 stays open across exec, while both original pipe ends close there.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  std::string size = screen;
  char *argv[] = {(char *)"Xvfb", (char *)"-displayfd", (char *)"3",       (char *)"-screen",
                  (char *)"0",    size.data(),          (char *)"-nolisten", (char *)"tcp", nullptr};
  int r = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (r != 0) pid = -1;
  std::string number;
  pollfd p = {fds[0], POLLIN, 0};
  // The write end is already closed here, so a server that dies early gives end of file at once
  // instead of using up the ten seconds.
  while (pid > 0 && ::poll(&p, 1, 10000) > 0) {
    char c;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (number.empty()) return false;
  display = ":" + number;
  return true;
}

KsTestXServer::~KsTestXServer() {
  if (pid > 0) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
}
