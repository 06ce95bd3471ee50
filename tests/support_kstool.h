// What the tests of kstool share: a fresh folder per test that also holds the
// tool's own data folder, and a run of the real program with its output and
// errors captured.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support_engine.h"

struct ToolRun {
  int status;
  std::string out, err;
};

class KstoolTest : public ::testing::Test {
 protected:
  std::string dir;
  // `tag` names the tests' folders; `prefix` is put before every argument
  // list (a sub-command, or nothing).
  KstoolTest(const char *tag, const char *prefix) : tag_(tag), prefix_(prefix) {}
  void SetUp() override {
    dir = std::filesystem::temp_directory_path().string() + "/ks_kstool_" + tag_ + "_" +
          std::to_string(getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // Keep the tool's own files out of the user's folders.
    setenv("XDG_DATA_HOME", (dir + "/xdg").c_str(), 1);
    unsetenv("U3_APP_DATA_PATH");
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  ToolRun Kstool(const std::vector<std::string> &args) {
    std::string command = ks_test_quote(KSTOOL_PATH);
    if (!prefix_.empty()) {
      command += ' ';
      command += prefix_;
    }
    for (const std::string &a : args) {
      command += ' ';
      command += ks_test_quote(a);
    }
    command += " >";
    command += ks_test_quote(dir + "/out");
    command += " 2>";
    command += ks_test_quote(dir + "/err");
    int raw = std::system(command.c_str());
    ToolRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = ks_test_read_file(dir + "/out");
    r.err = ks_test_read_file(dir + "/err");
    return r;
  }

 private:
  std::string tag_, prefix_;
};
