// kstool pack, list and cat, run as the real program; the archives it writes
// are read back through the engine's file layer.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ks_error.h"
#include "ks_io.h"
#include "ks_io_internal.h"
#include "ks_list.h"
#include "ks_mem.h"
#include "ks_str.h"
#include "win_msgbox.h"
#include "support_engine.h"

namespace fs = std::filesystem;

namespace {

// Packs a small folder tree by running the tool as a child process, then reads the archive back
// inside the test process through the engine's own calls. The fixture writes the source files,
// start brings up the error, list, memory and string layers before the file layer, and stop takes
// them down in reverse order. Tests that do not call start judge the tool by its exit status and
// captured output alone.
std::vector<std::string> boxes;
// Installed as the message box hook while the engine runs in this process. A null text is stored
// as an empty string, because std::string cannot be built from a null pointer.
int capture_box(HWND, const char *text, const char *, UINT) {
  boxes.push_back(text ? text : "");
  return IDOK;
}


// status is the exit code, or -1 when the program did not exit normally, for example when a signal
// ended it.
struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

class KstoolArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel test processes apart, and the serial number keeps the tests of
    // one process apart.
    dir_ = fs::temp_directory_path() / ("ks_kstool_archive_" + std::to_string(getpid()) + "_" + std::to_string(serial_++));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    src_ = dir_ / "src";
    archive_ = dir_ / "resource.dat";
    // Bytes of every value, a file larger than the tool's copy buffer, every
    // kind of line end, an empty file, names in mixed case and nested folders.
    std::string binary;
    // The i / 256 term shifts the pattern by one in each 256-byte block: byte 0 is 0, but byte 256
    // is (1792 + 1) & 0xFF = 1. Without it all blocks would be equal, and blocks read back in the
    // wrong order would go unnoticed.
    for (int i = 0; i < 200000; i++) binary.push_back((char)((i * 7 + i / 256) & 0xFF));
    // The order matters: CatWritesTheEntry takes gfx/Big.bin by its index, 1.
    files_ = {
        {"data/Levels.txt", "one\r\ntwo\n\rthree\rfour\nfive\r\rsix"},
        {"gfx/Big.bin", binary},
        {"gfx/sub/Deep.DAT", "deep"},
        {"Empty.txt", ""},
        {"top.txt", "top"},
    };
    for (const auto &f : files_) ks_test_write_file(src_ / f.first, f.second);
  }
  void TearDown() override {
    // The engine goes down before the folder with its archive is deleted. This also covers a test
    // that left early through a failed ASSERT.
    if (started_) stop();
    fs::remove_all(dir_);
  }

  // The arguments go through the shell as they are, so callers must quote paths themselves.
  ToolRun run(const std::string &args) {
    fs::path out = dir_ / "stdout", err = dir_ / "stderr";
    std::string command = std::string(KSTOOL_PATH) + " " + args + " >" + ks_test_quote(out.string()) + " 2>" + ks_test_quote(err.string());
    int status = std::system(command.c_str());
    ToolRun r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ks_test_read_file(out), ks_test_read_file(err)};
    return r;
  }
  ToolRun pack() { return run("pack " + ks_test_quote(archive_.string()) + " " + ks_test_quote(src_.string())); }

  // Returns the result of ks_io_init, which the callers compare with 1. The steps before it use
  // EXPECT because a fatal ASSERT is only allowed in a function that returns void.
  int start(const fs::path &archive) {
    plat_msgbox_hook_set(capture_box);
    boxes.clear();
    EXPECT_TRUE(ks_error_init(&report_));
    EXPECT_TRUE(ks_list_init(&report_));
    EXPECT_TRUE(ks_mem_init(&mem_));
    EXPECT_TRUE(ks_str_init(&report_));
    archive_name_ = ks_test_win_path(archive.string());
    // io_ holds a bare pointer into archive_name_, so that string is a member and outlives this
    // call.
    io_ = {0, 0, archive_name_.c_str(), nullptr};
    // Set before ks_io_init, so that TearDown also cleans up the earlier layers when the archive
    // is refused.
    started_ = true;
    return ks_io_init(&io_);
  }
  void stop() {
    ks_io_deinit();
    ks_str_deinit();
    ks_mem_deinit();
    ks_list_deinit();
    ks_error_deinit();
    // The hook goes last, so that a box raised during shutdown is still captured.
    plat_msgbox_hook_set(nullptr);
    started_ = false;
  }

  // Static because GoogleTest builds a new fixture object for each test; a plain member would
  // start at 0 every time.
  static int serial_;
  fs::path dir_, src_, archive_;
  std::vector<std::pair<std::string, std::string>> files_;
  u32 report_ = 0;
  KS_MEM_CONFIG mem_ = {0, 0};
  KS_IO_CONFIG io_ = {0, 0, nullptr, nullptr};
  std::string archive_name_;
  bool started_ = false;
};
int KstoolArchiveTest::serial_ = 0;

TEST_F(KstoolArchiveTest, PackedFilesReadBackThroughTheEngine) {
  ToolRun r = pack();
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(start(archive_), 1);
  EXPECT_EQ(ks_io_toc_count, files_.size());
  for (const auto &f : files_) {
    std::string name = ks_test_win_path(f.first);
    // The second pass asks for "data\Levels.txt" as "DATA\lEVELS.TXT", which must find the same
    // entry.
    for (bool swap_case : {false, true}) {
      std::string asked = name;
      if (swap_case)
        for (char &c : asked) c = (char)(isupper((unsigned char)c) ? tolower((unsigned char)c) : toupper((unsigned char)c));
      KS_FILE *file = ks_io_fopen(asked.c_str(), "rb");
      ASSERT_NE(file, nullptr) << asked;
      ASSERT_NE(file->entry, 0u) << asked;
      EXPECT_EQ(ks_io_fseek(file, 0, SEEK_END), 0);
      EXPECT_EQ(ks_io_ftell(file), (long)f.second.size());
      // Unlike C's feof, which a successful fseek clears, the end is reported right after the
      // seek, and with this exact value.
      EXPECT_EQ(ks_io_feof(file), 16);
      ks_io_rewind(file);
      // Ten spare bytes let a read past the entry's end show up in the returned count; the empty
      // file must give 0.
      std::string got(f.second.size() + 10, '\0');
      EXPECT_EQ(ks_io_fread(got.data(), 1, got.size(), file), f.second.size());
      got.resize(f.second.size());
      // Compared inside EXPECT_TRUE so that a failure does not print 200000 bytes.
      EXPECT_TRUE(got == f.second) << asked;
      // Byte by byte as well.
      ks_io_rewind(file);
      std::string by_byte;
      int c;
      while ((c = ks_io_fgetc(file)) != -1) by_byte.push_back((char)c);
      EXPECT_TRUE(by_byte == f.second) << asked;
      ks_io_fclose(file);
    }
  }
}

TEST_F(KstoolArchiveTest, PackedLinesSeeksAndTheRefusedSeek) {
  ASSERT_EQ(pack().status, 0);
  ASSERT_EQ(start(archive_), 1);
  KS_FILE *f = ks_io_fopen("DATA\\LEVELS.TXT", "rb");
  ASSERT_NE(f, nullptr);
  std::vector<std::string> lines;
  char buffer[64];
  while (ks_io_fgets(buffer, sizeof buffer, f)) lines.push_back(buffer);
  // "\r\n" and "\n\r" each count as one line end, while "\r\r" counts as two and gives the empty
  // line. The line ends are not returned.
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three", "four", "five", "", "six"}));
  EXPECT_EQ(ks_io_fseek(f, -3, SEEK_END), 0);
  ASSERT_NE(ks_io_fgets(buffer, sizeof buffer, f), nullptr);
  EXPECT_STREQ(buffer, "six");
  EXPECT_EQ(ks_io_fseek(f, 5, SEEK_SET), 0);
  ASSERT_NE(ks_io_fgets(buffer, sizeof buffer, f), nullptr);
  EXPECT_STREQ(buffer, "two");
  // "two" starts at 5, and its three letters and "\n\r" bring the position to 10, so four back is
  // 6.
  EXPECT_EQ(ks_io_fseek(f, -4, SEEK_CUR), 0);
  EXPECT_EQ(ks_io_ftell(f), 6);
  // "data\Levels.txt" is not the first entry, so bytes lie before it.
  EXPECT_NE(ks_io_fseek(f, -768, SEEK_CUR), 0);
  // The refused seek would have led to 6 - 768 = -762; the position must stay where it was.
  EXPECT_EQ(ks_io_ftell(f), 6);
  ks_io_fclose(f);
}

TEST_F(KstoolArchiveTest, EveryEntryAndTheTableHaveANonZeroKey) {
  ASSERT_EQ(pack().status, 0);
  std::string bytes = ks_test_read_file(archive_);
  ASSERT_GE(bytes.size(), 13u);
  EXPECT_NE((u8)bytes.back(), 0);
  ASSERT_EQ(start(archive_), 1);
  // Rows count from 1, while the ks_io_toc array counts from 0.
  for (u32 row = 1; row <= ks_io_toc_count; row++) {
    u32 offset, size;
    u8 key;
    ASSERT_TRUE(ks_io_entry_get(row, &offset, &size, &key));
    EXPECT_NE(key, 0) << ks_io_toc[row - 1].name1;
    // Widened to 64 bits so that the sum cannot wrap round and pass by accident.
    EXPECT_LE((u64)offset + size, bytes.size());
    EXPECT_STREQ(ks_io_toc[row - 1].name1, ks_io_toc[row - 1].name2);
  }
  // The same folder packs to the same bytes.
  fs::path first = dir_ / "first.dat";
  // The copy must come first, since pack writes to the same path again.
  fs::copy_file(archive_, first);
  ASSERT_EQ(pack().status, 0);
  EXPECT_TRUE(ks_test_read_file(first) == ks_test_read_file(archive_));
}

TEST_F(KstoolArchiveTest, ListShowsEveryEntry) {
  ASSERT_EQ(pack().status, 0);
  ToolRun r = run("list " + ks_test_quote(archive_.string()));
  ASSERT_EQ(r.status, 0) << r.err;
  std::string expected;
  std::vector<std::pair<std::string, std::string>> sorted = files_;
  for (auto &f : sorted) {
    f.first = ks_test_win_path(f.first);
  }
  // Sorted before the names are upper-cased: "Empty.txt" comes before "data\Levels.txt" because
  // 'E' is 69 and 'd' is 100. Sorting the upper-cased names would swap them.
  std::sort(sorted.begin(), sorted.end());
  for (const auto &f : sorted) {
    std::string upper = f.first;
    for (char &c : upper) c = (char)toupper((unsigned char)c);
    expected += upper + "\t" + upper + "\t" + std::to_string(f.second.size()) + "\n";
  }
  EXPECT_EQ(r.out, expected);
}

TEST_F(KstoolArchiveTest, CatWritesTheEntry) {
  ASSERT_EQ(pack().status, 0);
  // The single quotes keep the shell from eating the backslash.
  ToolRun r = run("cat " + ks_test_quote(archive_.string()) + " 'gfx\\big.bin'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == files_[1].second);
  r = run("cat " + ks_test_quote(archive_.string()) + " 'empty.txt'");
  // Status 0 is what tells an empty entry from a missing one, as both print nothing.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(KstoolArchiveTest, CatOfANameOutsideTheArchiveFails) {
  ASSERT_EQ(pack().status, 0);
  ks_test_write_file(dir_ / "loose.txt", "on disk");
  // ToolRun from the folder that holds loose.txt: it still is not an entry.
  ToolRun r = run("cat " + ks_test_quote(archive_.string()) + " " + ks_test_quote((dir_ / "loose.txt").string()));
  EXPECT_EQ(r.status, 1);
  // Had the tool fallen back to the disk, "on disk" would appear here.
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("not in the archive"), std::string::npos) << r.err;
  r = run("cat " + ks_test_quote(archive_.string()) + " 'no such entry'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("not in the archive"), std::string::npos) << r.err;
}

TEST_F(KstoolArchiveTest, BadArgumentsAndBadArchives) {
  ks_test_write_file(dir_ / "junk.dat", "this is not an archive at all");
  struct Case {
    std::string args;
    const char *err;
  } cases[] = {
      {"", "usage: kstool pack"},
      {"frobnicate", "usage: kstool pack"},
      {"pack only-one", "usage: kstool pack ARCHIVE DIR"},
      {"list", "usage: kstool list ARCHIVE"},
      {"cat a", "usage: kstool cat ARCHIVE NAME"},
      {"pack " + ks_test_quote((dir_ / "x.dat").string()) + " " + ks_test_quote((dir_ / "missing").string()), "not a folder"},
      {"list " + ks_test_quote((dir_ / "junk.dat").string()), "not a usable resource archive"},
      {"list " + ks_test_quote((dir_ / "missing.dat").string()), "not a usable resource archive"},
      {"cat " + ks_test_quote((dir_ / "junk.dat").string()) + " x", "not a usable resource archive"},
  };
  for (const Case &c : cases) {
    ToolRun r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << ": " << r.err;
  }
  fs::create_directories(dir_ / "empty");
  ToolRun r = run("pack " + ks_test_quote((dir_ / "e.dat").string()) + " " + ks_test_quote((dir_ / "empty").string()));
  EXPECT_EQ(r.status, 1);
  // Only some message is required for an empty folder; its wording is left open.
  EXPECT_FALSE(r.err.empty());
}

TEST_F(KstoolArchiveTest, ArchiveInsideThePackedFolderIsNotPackedIntoItself) {
  fs::path inside = src_ / "resource.dat";
  ToolRun r = run("pack " + ks_test_quote(inside.string()) + " " + ks_test_quote(src_.string()));
  ASSERT_EQ(r.status, 0) << r.err;
  // The second run starts with the first run's archive already in the source folder, and the count
  // must still be that of the source files.
  r = run("pack " + ks_test_quote(inside.string()) + " " + ks_test_quote(src_.string()));
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(start(inside), 1);
  EXPECT_EQ(ks_io_toc_count, files_.size());
}

}  // namespace
