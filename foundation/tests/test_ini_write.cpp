// The INI writer interrupted at every step: a failed write, flush, close or
// rename, and a process killed in the middle. Afterwards the file holds either
// the old text or the new one, whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ks_io.h"
#include "ks_io_internal.h"
#include "support_engine.h"

namespace fs = std::filesystem;

namespace {

// The hook's plan: fail (or kill the process) at the n-th step of a kind.
int plan_kind = 0;  // 0: any kind
int plan_at = 0;    // 1-based; 0: never
bool plan_kill = false;
int steps_seen = 0;

int plan_hook(int step) {
  if (plan_kind && step != plan_kind) return 0;
  if (++steps_seen != plan_at) return 0;
  if (plan_kill) raise(SIGKILL);
  return 1;
}

const char kOld[] = "[Display]\nWidth=640\nHeight=480\n\n[Sound]\nVolume=5\nDevice=dummy\n";

class IniWriteTest : public ::testing::Test {
 protected:
  std::string dir, old_cwd, path, name;

  void SetUp() override {
    dir = ks_test_temp_dir("ini_write");
    old_cwd = fs::current_path().string();
    fs::current_path(dir);
    setenv("XDG_DATA_HOME", (dir + "/xdg").c_str(), 1);
    unsetenv("U3_APP_DATA_PATH");
    ks_test_switches() = KsTestSwitches();
    ASSERT_TRUE(ks_test_engine_start());
    path = dir + "/settings.ini";
    name = ks_test_win_path(path);
    ks_test_write_file(path, kOld);
  }
  void TearDown() override {
    ks_io_ini_write_hook = nullptr;
    // Every block the module took is given back by the stop.
    EXPECT_EQ(ks_test_engine_stop(), 1);
    fs::current_path(old_cwd);
    fs::remove_all(dir);
  }
  int Write() { return ks_io_ini_set_string("Display", "Height", "1080", name.c_str()); }
  // The text a successful write gives.
  std::string NewText() { return "[Display]\nWidth=640\nHeight=1080\n\n[Sound]\nVolume=5\nDevice=dummy\n"; }
  // No temporary file is left beside the target.
  void ExpectNoTemporary() {
    for (auto &entry : fs::directory_iterator(dir)) {
      std::string leaf = entry.path().filename().string();
      EXPECT_EQ(leaf.find(".tmp"), std::string::npos) << leaf;
    }
  }
  int CountSteps(int kind) {
    plan_kind = kind;
    plan_at = 0;
    plan_kill = false;
    steps_seen = 0;
    ks_io_ini_write_hook = plan_hook;
    EXPECT_EQ(Write(), 1);
    ks_io_ini_write_hook = nullptr;
    ks_test_write_file(path, kOld);
    return steps_seen;
  }
};

TEST_F(IniWriteTest, EveryStepIsTaken) {
  EXPECT_EQ(CountSteps(KS_IO_INI_STEP_OPEN), 1);
  EXPECT_EQ(CountSteps(KS_IO_INI_STEP_WRITE), 7);  // one per line
  EXPECT_EQ(CountSteps(KS_IO_INI_STEP_FLUSH), 1);
  EXPECT_EQ(CountSteps(KS_IO_INI_STEP_CLOSE), 1);
  EXPECT_EQ(CountSteps(KS_IO_INI_STEP_RENAME), 1);
}

TEST_F(IniWriteTest, AFailedStepLeavesTheOldFileWhole) {
  int kinds[] = {KS_IO_INI_STEP_OPEN, KS_IO_INI_STEP_WRITE, KS_IO_INI_STEP_FLUSH, KS_IO_INI_STEP_CLOSE,
                 KS_IO_INI_STEP_RENAME};
  for (int kind : kinds) {
    int total = CountSteps(kind);
    ASSERT_GT(total, 0);
    for (int at = 1; at <= total; ++at) {
      SCOPED_TRACE(std::to_string(kind) + " at " + std::to_string(at));
      plan_kind = kind;
      plan_at = at;
      plan_kill = false;
      steps_seen = 0;
      ks_io_ini_write_hook = plan_hook;
      EXPECT_EQ(Write(), 0);
      ks_io_ini_write_hook = nullptr;
      EXPECT_EQ(ks_test_read_file(path), kOld);
      // The backup copy stays, whole.
      EXPECT_EQ(ks_test_read_file(path + ".bak"), kOld);
      ExpectNoTemporary();
      fs::remove(path + ".bak");
    }
  }
  // Without a failure the new text lands and the backup goes.
  EXPECT_EQ(Write(), 1);
  EXPECT_EQ(ks_test_read_file(path), NewText());
  EXPECT_FALSE(fs::exists(path + ".bak"));
}

TEST_F(IniWriteTest, AFailedFirstWriteCreatesNothing) {
  fs::remove(path);
  plan_kind = KS_IO_INI_STEP_RENAME;
  plan_at = 1;
  plan_kill = false;
  steps_seen = 0;
  ks_io_ini_write_hook = plan_hook;
  EXPECT_EQ(Write(), 0);
  ks_io_ini_write_hook = nullptr;
  EXPECT_FALSE(fs::exists(path));
  ExpectNoTemporary();
}

TEST_F(IniWriteTest, AKilledWriterLeavesOldOrNewText) {
  int total = CountSteps(0);
  ASSERT_GE(total, 10);
  bool saw_old = false, saw_new = false;
  for (int at = 1; at <= total + 1; ++at) {
    SCOPED_TRACE(at);
    ks_test_write_file(path, kOld);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      plan_kind = 0;
      plan_at = at;
      plan_kill = true;
      steps_seen = 0;
      ks_io_ini_write_hook = plan_hook;
      int ok = Write();
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::string text = ks_test_read_file(path);
    if (at <= total) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_TRUE(text == kOld || text == NewText()) << text;
    saw_old = saw_old || text == kOld;
    saw_new = saw_new || text == NewText();
    // Whatever the writer left behind, the next write still gives the new text.
    for (auto &entry : fs::directory_iterator(dir))
      if (entry.path().filename().string().find(".tmp") != std::string::npos) fs::remove(entry.path());
  }
  EXPECT_TRUE(saw_old);
  EXPECT_TRUE(saw_new);
  EXPECT_EQ(Write(), 1);
  EXPECT_EQ(ks_test_read_file(path), NewText());
}

}  // namespace
