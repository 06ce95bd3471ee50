// An X server of the test's own, started for one test, so that nothing the
// other test programs show on the shared display gets in its way. Its
// display number comes back through -displayfd.
#pragma once

#include <string>
#include <sys/types.h>

struct KsTestXServer {
  pid_t pid = -1;
  std::string display;  // ":N" once started
  // `screen` as Xvfb takes it ("1280x1024x24"). False when it cannot start.
  bool start(const std::string &screen);
  ~KsTestXServer();
};
