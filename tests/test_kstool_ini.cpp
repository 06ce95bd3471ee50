// kstool ini, run as a program: values as the engine reads them, misses,
// writes, and real .desktop files compared with what awk finds.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support_kstool.h"

namespace fs = std::filesystem;

namespace {

// Runs the ini sub-command on files in the test's folder and checks what it prints, what it writes
// and how it fails. Reading is tested on a hand-written file and, where installed, on real desktop
// files with awk as the second opinion. Writing is tested by comparing the whole file after
// several separate runs, so each run has to build on what the last one left.
class KstoolIniTest : public KstoolTest {
 protected:
  // The prefix is empty, so each argument list starts with "ini" itself.
  KstoolIniTest() : KstoolTest("ini", "") {}
};

TEST_F(KstoolIniTest, GetPrintsTheValue) {
  std::string file = dir + "/a.ini";
  // 1018 letters after the 5 characters of "Long=" make a line of 1023, not counting the newline.
  std::string longest(1023 - 5, 'v');  // "Long=" and the value: the longest line
  // K stands in both sections, so a lookup that ignored the section would return the wrong value
  // for T.
  ks_test_write_file(file, "[S]\nK=value with spaces\nEmpty=\nLong=" + longest + "\n[T]\nK=t\n");
  struct Case {
    const char *section, *key;
    int status;
    std::string out;
  } cases[] = {
      {"S", "K", 0, "value with spaces\n"}, {"S", "Empty", 0, "\n"}, {"T", "K", 0, "t\n"},
      {"S", "Long", 0, longest + "\n"},      {"S", "Missing", 1, ""}, {"Missing", "K", 1, ""},
  };
  // An empty value is a hit, with status 0 and a bare newline; a missing key or section gives
  // status 1 and prints nothing.
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    ToolRun r = Kstool({"ini", "get", file, c.section, c.key});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    if (c.status) {
      EXPECT_FALSE(r.err.empty());
    }
  }
  ToolRun r = Kstool({"ini", "get", dir + "/none.ini", "S", "K"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(r.err.empty());
}

TEST_F(KstoolIniTest, SetWritesWithTheEnginesWriter) {
  std::string file = dir + "/b.ini";
  EXPECT_EQ(Kstool({"ini", "set", file, "Display", "Width", "640"}).status, 0);
  EXPECT_EQ(Kstool({"ini", "set", file, "Display", "Height", "480"}).status, 0);
  EXPECT_EQ(Kstool({"ini", "set", file, "Sound", "Volume", "5"}).status, 0);
  // Width is set a second time and must be replaced where it stands, before Height, not added at
  // the end.
  EXPECT_EQ(Kstool({"ini", "set", file, "Display", "Width", "800"}).status, 0);
  EXPECT_EQ(ks_test_read_file(file), "[Display]\nWidth=800\nHeight=480\n\n[Sound]\nVolume=5\n");
  EXPECT_EQ(Kstool({"ini", "get", file, "Display", "Width"}).out, "800\n");
  // Nothing else is left beside it.
  size_t entries = 0;
  // The fixture makes out, err and xdg itself, so only b.ini may remain; a leftover temporary file
  // would raise the count.
  for (auto &e : fs::directory_iterator(dir))
    if (e.path().filename() != "out" && e.path().filename() != "err" && e.path().filename() != "xdg") ++entries;
  EXPECT_EQ(entries, 1u);

  ToolRun r = Kstool({"ini", "set", dir + "/no/such/c.ini", "S", "K", "v"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(r.err.empty());
}

TEST_F(KstoolIniTest, UsageErrors) {
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>>{{"ini"}, {"ini", "get", "f", "s"}, {"ini", "put", "f", "s", "k"},
                                             {"ini", "set", "f", "s", "k"}}) {
    ToolRun r = Kstool(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("usage"), std::string::npos);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(KstoolIniTest, DesktopFilesAsAwkReadsThem) {
  int checked = 0;
  for (const char *leaf : {"vim.desktop", "python3.11.desktop", "display-im6.q16.desktop"}) {
    std::string path = std::string("/usr/share/applications/") + leaf;
    if (!fs::exists(path)) continue;
    SCOPED_TRACE(path);
    for (const char *key : {"Name", "Exec", "Type", "Icon", "Categories"}) {
      // s is 1 only inside [Desktop Entry]. substr counts from 1, so "Name=" fills 1 to 5 and the
      // value starts at 4 + 2 = 6. A translated "Name[de]=" does not match, as "=" must follow the
      // key at once.
      std::string awk = "awk 'index($0,\"[\")==1 {s=(index($0,\"[Desktop Entry]\")==1); next} s && index($0,\"" +
                        std::string(key) + "=\")==1 {print substr($0," + std::to_string(strlen(key) + 2) +
                        "); exit}' " + ks_test_quote(path) + " > " + ks_test_quote(dir + "/awk");
      ASSERT_EQ(std::system(awk.c_str()), 0);
      std::string expect = ks_test_read_file(dir + "/awk");
      ToolRun r = Kstool({"ini", "get", path, "Desktop Entry", key});
      // awk prints a newline even for an empty value, so no output at all means the key is
      // missing.
      if (expect.empty()) {
        EXPECT_EQ(r.status, 1) << key;
      } else {
        EXPECT_EQ(r.status, 0) << key;
        EXPECT_EQ(r.out, expect) << key;
        ++checked;
      }
    }
  }
  if (checked == 0) GTEST_SKIP() << "no .desktop files installed";
}

}  // namespace
