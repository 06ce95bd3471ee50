/*
 * Checks that paths with backslashes and the wrong letter case reach the right files on a
 * case-sensitive file system. The fixture builds a small tree under a folder of its own before
 * each test and deletes it afterwards. The tests put that folder's path into the engine's form
 * with win(), pass it to the plat_ functions, and compare the result with the native path or with
 * what is on disk.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support_paths.h"
#include "win_file.h"

namespace fs = std::filesystem;

namespace {

class PlatFile : public ::testing::Test {
 protected:
  // Each stream is a temporary that closes at the end of its statement, so the contents are on
  // disk before a test reads them.
  void SetUp() override {
    root = plat_test_folder("file");
    fs::create_directories(root / "Data" / "Sub");
    std::ofstream(root / "Data" / "Levels.TXT") << "levels";
    std::ofstream(root / "Data" / "Sub" / "x.bin") << "x";
    fs::create_directories(root / "Twin");
    // Two names that differ only in case need a file system that keeps them apart; on another one
    // they would be a single file.
    std::ofstream(root / "Twin" / "abc") << "lower";
    std::ofstream(root / "Twin" / "ABC") << "upper";
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
};

TEST_F(PlatFile, NativePathFindsEachComponentWithoutRegardToCase) {
  const std::string r = root.string();
  struct Case {
    std::string engine;
    std::string native;
  } cases[] = {
      {win(r) + "\\Data\\Levels.TXT", r + "/Data/Levels.TXT"},
      {win(r) + "\\DATA\\levels.txt", r + "/Data/Levels.TXT"},
      {win(r) + "\\data\\SUB\\X.BIN", r + "/Data/Sub/x.bin"},
      {win(r) + "\\data\\sub\\", r + "/Data/Sub/"},
      // A component that exists in no case is kept as written, and so is the rest.
      {win(r) + "\\data\\Missing\\Levels.TXT", r + "/Data/Missing/Levels.TXT"},
      {win(r) + "\\data\\new.txt", r + "/Data/new.txt"},
      // An exact match wins; otherwise the first in name order.
      {win(r) + "\\Twin\\abc", r + "/Twin/abc"},
      {win(r) + "\\twin\\Abc", r + "/Twin/ABC"},
  };
  for (const Case &c : cases) EXPECT_EQ(plat_path_native(c.engine.c_str()), c.native) << c.engine;
  EXPECT_EQ(plat_path_native(nullptr), "");
}

TEST_F(PlatFile, RelativePathsResolveFromTheCurrentDirectory) {
  char old[4096];
  // The current directory belongs to the whole process, so it is saved here and put back at the
  // end, before TearDown deletes the folder it points to.
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(root.c_str()), 0);
  EXPECT_EQ(plat_path_native("data\\levels.txt"), "Data/Levels.TXT");
  EXPECT_EQ(plat_path_native("DATA\\SUB\\x.bin"), "Data/Sub/x.bin");
  FILE *f = plat_fopen("DATA\\LEVELS.TXT", "rb");
  ASSERT_NE(f, nullptr);
  char text[16] = {};
  // Reading one byte less than the array holds leaves a zero at the end for the string comparison.
  EXPECT_EQ(fread(text, 1, sizeof text - 1, f), 6u);
  EXPECT_STREQ(text, "levels");
  fclose(f);
  ASSERT_EQ(chdir(old), 0);
}

TEST_F(PlatFile, TextModeLetterIsAcceptedAndTranslatesNothing) {
  const std::string name = win(root.string()) + "\\data\\t.txt";
  FILE *f = plat_fopen(name.c_str(), "wt");
  ASSERT_NE(f, nullptr);
  fputs("a\r\nb\n", f);
  fclose(f);
  f = plat_fopen(name.c_str(), "r+t");
  ASSERT_NE(f, nullptr);
  char bytes[16] = {};
  // The five bytes are a, CR, LF, b, LF. Turning LF into CR LF on writing, or the reverse on
  // reading, would change the count.
  EXPECT_EQ(fread(bytes, 1, sizeof bytes, f), 5u);
  EXPECT_EQ(std::string(bytes), "a\r\nb\n");
  fclose(f);
  f = plat_fopen(name.c_str(), "a+t");
  ASSERT_NE(f, nullptr);
  fclose(f);
}

TEST_F(PlatFile, RenameAndRemoveTakeEnginePaths) {
  const std::string from = win(root.string()) + "\\DATA\\LEVELS.txt";
  const std::string to = win(root.string()) + "\\data\\renamed.txt";
  // The old name is found in spite of its case. The new one does not exist yet, so its last part
  // is kept as written while its folder resolves to Data.
  EXPECT_EQ(plat_rename(from.c_str(), to.c_str()), 0);
  EXPECT_TRUE(fs::exists(root / "Data" / "renamed.txt"));
  EXPECT_FALSE(fs::exists(root / "Data" / "Levels.TXT"));
  EXPECT_EQ(plat_remove((win(root.string()) + "\\DATA\\RENAMED.TXT").c_str()), 0);
  EXPECT_FALSE(fs::exists(root / "Data" / "renamed.txt"));
  EXPECT_NE(plat_remove((win(root.string()) + "\\data\\renamed.txt").c_str()), 0);
  EXPECT_EQ(plat_fopen(nullptr, "rb"), nullptr);
  EXPECT_EQ(plat_fopen((win(root.string()) + "\\data").c_str(), "rb"), nullptr) << "a folder is not a file";
  EXPECT_EQ(plat_fopen((win(root.string()) + "\\nothing").c_str(), "rb"), nullptr);
}

}  // namespace
