// The file layer on disk files: lookup without regard to case, the data
// folder in front of bare names, mode bits, closing and the open-file report,
// removal, and the path helpers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ks_error.h"
#include "ks_io.h"
#include "ks_io_internal.h"
#include "ks_mem.h"
#include "support_engine.h"

namespace {

// Item size 1 makes each return value a byte count, so a short last chunk is kept. The loop stops
// at the first 0, which at the end of the data leaves the end-of-file state that callers may check
// afterwards. A refused read also gives 0, so an empty result does not tell an empty file from an
// unreadable one.
std::string read_all(KS_FILE *f) {
  std::string out;
  char buffer[64];
  size_t got;
  while ((got = ks_io_fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, got);
  return out;
}

// A fresh current directory and the modules started without an archive.
class IoTest : public ::testing::Test {
 protected:
  // The engine is not started here, so a test can first set the data folder variable or open files
  // with the module down. The old directory is saved before the change because TearDown has to
  // return to it.
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    saved_cwd_ = cwd;
    dir_ = ks_test_temp_dir("io");
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    // A value inherited from the shell would put a foreign folder ahead of dir_ in the lookup of
    // bare names.
    unsetenv("U3_APP_DATA_PATH");
  }
  void TearDown() override {
    // Tests that stop the engine themselves clear started_, which keeps this from stopping it a
    // second time.
    if (started_) ks_test_engine_stop();
    ks_test_switches().io = {0, 0, nullptr, nullptr};
    unsetenv("U3_APP_DATA_PATH");
    ASSERT_EQ(chdir(saved_cwd_.c_str()), 0);
  }
  // The switches are filled in before the engine starts. With report at 0 a test can expect no
  // message boxes; the tests that look for boxes pass 1.
  void start(u32 report = 0) {
    ks_test_switches().io = {report, 0, nullptr, nullptr};
    ASSERT_TRUE(ks_test_engine_start());
    started_ = true;
  }
  // Matches a case-sensitive part of the text under any caption, so a false result means that no
  // box recorded since the last clear holds it.
  bool box_with(const char *text) {
    for (const KsTestBox &b : ks_test_boxes())
      if (b.text.find(text) != std::string::npos) return true;
    return false;
  }
  std::string saved_cwd_, dir_;
  bool started_ = false;
};

TEST_F(IoTest, DiskNamesAreFoundWithoutRegardToCase) {
  start();
  ks_test_write_file(dir_ + "/Data/Levels.TXT", "levels");
  for (const char *name : {"data\\levels.txt", "DATA\\LEVELS.TXT", "Data\\Levels.TXT"}) {
    KS_FILE *f = ks_io_fopen(name, "rb");
    ASSERT_NE(f, nullptr) << name;
    EXPECT_EQ(f->entry, 0u);
    // The record keeps the name as the caller spelled it, not the spelling found on disk.
    EXPECT_STREQ(f->name, name);
    EXPECT_EQ(f->path, nullptr);
    EXPECT_EQ(ks_io_is_open(f), 1u);
    EXPECT_EQ(read_all(f), "levels");
    // This has to follow read_all: the end is noticed by a read that runs past the last byte, not
    // by opening or by standing at the end.
    EXPECT_NE(ks_io_feof(f), 0);
    EXPECT_EQ(ks_io_fclose(f), 0);
  }
}

TEST_F(IoTest, SlashIsReportedAndStillOpens) {
  start();
  ks_test_write_file(dir_ + "/data/levels.txt", "x");
  KS_FILE *f = ks_io_fopen("data/levels.txt", "rb");
  ASSERT_NE(f, nullptr);
  // The slash raises an error although the open succeeds, so a set error code alone does not mean
  // that the file is unusable.
  EXPECT_EQ(ks_error_module, ks_io_index);
  EXPECT_EQ(ks_error_code, KS_IO_ERR_SLASH);
  EXPECT_STREQ(ks_error_detail_text, "data/levels.txt");
  ks_io_fclose(f);
}

TEST_F(IoTest, MissingAndEmptyNames) {
  start();
  EXPECT_EQ(ks_io_fopen("missing.txt", "rb"), nullptr);
  EXPECT_EQ(ks_error_code, KS_IO_ERR_OPEN);
  EXPECT_STREQ(ks_error_detail_text, "missing.txt");
  for (const char *name : {(const char *)nullptr, ""}) {
    // The code is reset on each pass; otherwise the value left by the previous failure would
    // satisfy the check below.
    ks_error_code = -1;
    EXPECT_EQ(ks_io_fopen(name, "rb"), nullptr);
    EXPECT_EQ(ks_error_code, KS_IO_ERR_OPEN);
    EXPECT_STREQ(ks_error_detail_text, "(null)");
  }
  // A silenced lookup (as ks_io_exists makes it) raises nothing.
  ks_io_report_open_failure = 0;
  ks_error_code = -1;
  EXPECT_EQ(ks_io_fopen("missing.txt", "rb"), nullptr);
  EXPECT_EQ(ks_error_code, -1);
  // This is a global that TearDown does not restore, so leaving it at 0 would silence open
  // failures in later tests.
  ks_io_report_open_failure = 1;
}

TEST_F(IoTest, ModeBits) {
  start();
  ks_test_write_file(dir_ + "/f.bin", "0123");
  // Bit 1 stands for reading and bit 2 for writing. A plus sign gives both after r and w, but
  // "a+b" stays at 2, so a file opened that way counts as write-only.
  struct Case {
    const char *mode;
    u32 bits;
  } cases[] = {{"rb", 1}, {"rt", 1}, {"r", 1}, {"r+b", 3}, {"r+t", 3}, {"w+b", 3},
               {"wb", 2}, {"w", 2},  {"wt", 2}, {"ab", 2},  {"a+b", 2}};
  for (const Case &c : cases) {
    // The file is written anew for each case because the w modes empty it and the r modes need it
    // to exist.
    ks_test_write_file(dir_ + "/f.bin", "0123");
    KS_FILE *f = ks_io_fopen("f.bin", c.mode);
    ASSERT_NE(f, nullptr) << c.mode;
    EXPECT_EQ(f->mode, c.bits) << c.mode;
    ks_io_fclose(f);
  }
}

TEST_F(IoTest, ReadOnlyAndWriteOnlyAreRefused) {
  start();
  ks_test_write_file(dir_ + "/f.bin", "0123");
  KS_FILE *f = ks_io_fopen("f.bin", "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ks_io_fwrite("ab", 1, 2, f), 0);
  EXPECT_EQ(ks_error_code, KS_IO_ERR_READ_ONLY);
  EXPECT_STREQ(ks_error_detail_text, "File: f.bin in ks_io_fwrite");
  EXPECT_EQ(ks_io_fputc('a', f), -1);
  EXPECT_STREQ(ks_error_detail_text, "File: f.bin in ks_io_fputc");
  EXPECT_EQ(ks_io_fputs("a", f), -1);
  EXPECT_STREQ(ks_error_detail_text, "File: f.bin in ks_io_fputs");
  EXPECT_EQ(ks_io_flush(f), -1);
  EXPECT_STREQ(ks_error_detail_text, "File: f.bin in ks_io_flush");
  // Getting the first byte also shows that the refused writes and the refused flush did not move
  // the position.
  EXPECT_EQ(ks_io_fgetc(f), '0');  // reading still works
  ks_io_fclose(f);
  EXPECT_EQ(ks_test_read_file(dir_ + "/f.bin"), "0123");

  f = ks_io_fopen("f.bin", "wb");
  ASSERT_NE(f, nullptr);
  char buffer[8];
  EXPECT_EQ(ks_io_fread(buffer, 1, 4, f), 0u);
  EXPECT_EQ(ks_error_code, KS_IO_ERR_WRITE_ONLY);
  EXPECT_STREQ(ks_error_detail_text, "File: f.bin in ks_io_fread");
  // A write-only file gives 0 here, while a null record gives -1. A loop that waits for -1 would
  // not end on this refusal.
  EXPECT_EQ(ks_io_fgetc(f), 0);
  EXPECT_STREQ(ks_error_detail_text, "File: f.bin in ks_io_fgetc");
  EXPECT_EQ(ks_io_fgets(buffer, sizeof buffer, f), nullptr);
  EXPECT_STREQ(ks_error_detail_text, "File: f.bin in ks_io_fgets");
  // Writes work, and no box was shown with the report switch off.
  EXPECT_EQ(ks_io_fwrite("ab", 1, 2, f), 2);
  // The byte comes back as 233, not sign-extended to -23, so it cannot be mistaken for the -1 of a
  // failure.
  EXPECT_EQ(ks_io_fputc(0xE9, f), 0xE9);
  EXPECT_GE(ks_io_fputs("cd", f), 0);
  EXPECT_EQ(ks_io_flush(f), 0);
  EXPECT_EQ(ks_io_fclose(f), 0);
  // The literal is split because a hex escape takes every hex digit that follows, and c and d
  // would be read as part of it.
  EXPECT_EQ(ks_test_read_file(dir_ + "/f.bin"), "ab\xE9" "cd");
  EXPECT_TRUE(ks_test_boxes().empty());
}

TEST_F(IoTest, DiskLinesLoseTheirLineEnds) {
  start();
  ks_test_write_file(dir_ + "/t.txt", "a\r\nb\n\nc");
  KS_FILE *f = ks_io_fopen("t.txt", "rt");
  ASSERT_NE(f, nullptr);
  std::vector<std::string> lines;
  char buffer[32];
  ks_io_bytes_read_set(0);
  while (ks_io_fgets(buffer, sizeof buffer, f)) lines.push_back(buffer);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "", "c"}));
  // The last successful call left "c" in the buffer, so the failing call at the end must have
  // emptied it. The blank third line also gives an empty buffer, but with a non-null result; only
  // the return value tells the two apart.
  EXPECT_EQ(buffer[0], 0);
  // The counter includes the line ends that were stripped: 3 bytes for a\r\n, 2 for b\n, 1 for the
  // blank line and 1 for c make 7.
  EXPECT_EQ(ks_io_bytes_read_get(), 7u);
  ks_io_fclose(f);
}

TEST_F(IoTest, SeekTellAndZeroSizedReadsOnDisk) {
  start();
  ks_test_write_file(dir_ + "/f.bin", "0123456789");
  KS_FILE *f = ks_io_fopen("f.bin", "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ks_io_fseek(f, 0, SEEK_END), 0);
  EXPECT_EQ(ks_io_ftell(f), 10);
  // The target would be 10 - 20 = -10, before the start. The seek fails and the position stays at
  // 10.
  EXPECT_NE(ks_io_fseek(f, -20, SEEK_CUR), 0);
  EXPECT_EQ(ks_io_ftell(f), 10);
  ks_io_rewind(f);
  char buffer[4];
  // A zero item size reads nothing and leaves the position alone, which is why the next read still
  // begins at "0123".
  EXPECT_EQ(ks_io_fread(buffer, 0, 4, f), 0u);
  // The result counts items, not bytes: one item of 4 bytes gives 1. No terminator is added, so
  // the string below is built with an explicit length.
  EXPECT_EQ(ks_io_fread(buffer, 4, 1, f), 1u);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  EXPECT_EQ(ks_io_ftell(f), 4);
  ks_io_fclose(f);
}

TEST_F(IoTest, DataFolderIsTriedFirstForBareNamesOnly) {
  std::string u3 = ks_test_temp_dir("io_u3");
  // Set before start(), since ks_io_u3_dir is expected to be filled in once the engine is up.
  setenv("U3_APP_DATA_PATH", u3.c_str(), 1);
  start();
  ASSERT_NE(ks_io_u3_dir, nullptr);
  EXPECT_EQ(std::string(ks_io_u3_dir), ks_test_win_path(u3) + "\\");
  ks_test_write_file(u3 + "/prefs.ini", "u3");
  ks_test_write_file(dir_ + "/prefs.ini", "cwd");
  ks_test_write_file(u3 + "/sub/x.txt", "u3 sub");
  ks_test_write_file(dir_ + "/only.txt", "cwd only");

  KS_FILE *f = ks_io_fopen("prefs.ini", "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(read_all(f), "u3");
  // The path field is set only when the data folder supplied the file; for a hit in the current
  // directory, as with only.txt below, it stays null.
  ASSERT_NE(f->path, nullptr);
  EXPECT_EQ(std::string(f->path), ks_test_win_path(u3) + "\\prefs.ini");
  ks_io_fclose(f);

  f = ks_io_fopen("only.txt", "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(read_all(f), "cwd only");
  EXPECT_EQ(f->path, nullptr);
  ks_io_fclose(f);

  // A name with a folder is never put behind the data folder.
  EXPECT_EQ(ks_io_fopen("sub\\x.txt", "rb"), nullptr);

  // Removal deletes the file that the lookup found.
  EXPECT_EQ(ks_io_remove("prefs.ini"), 0);
  EXPECT_FALSE(std::filesystem::exists(u3 + "/prefs.ini"));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/prefs.ini"));
}

TEST_F(IoTest, Remove) {
  start();
  ks_test_write_file(dir_ + "/Gone.txt", "x");
  EXPECT_EQ(ks_io_remove("gone.TXT"), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/Gone.txt"));
  EXPECT_EQ(ks_io_remove("gone.txt"), 0);  // nothing there: 0 as well
  // A deleted file, a missing one and a null name all give 0, so the result cannot be used to
  // learn whether something was removed.
  EXPECT_EQ(ks_io_remove(nullptr), 0);
}

TEST_F(IoTest, NullRecordsRaiseCode7) {
  start();
  ks_error_code = -1;
  // Here 0 accompanies an error, so the code is reset before each of these first three calls to
  // show that each one raises it itself.
  EXPECT_EQ(ks_io_file_deinit(nullptr), 0);
  EXPECT_EQ(ks_error_code, KS_IO_ERR_NULL_FILE);
  ks_error_code = -1;
  EXPECT_EQ(ks_io_is_open(nullptr), 0u);
  EXPECT_EQ(ks_error_code, KS_IO_ERR_NULL_FILE);
  ks_error_code = -1;
  EXPECT_NE(ks_io_fclose(nullptr), 0);
  EXPECT_EQ(ks_error_code, KS_IO_ERR_NULL_FILE);
  char buffer[4];
  EXPECT_EQ(ks_io_fread(buffer, 1, 4, nullptr), 0u);
  EXPECT_EQ(ks_io_fgets(buffer, 4, nullptr), nullptr);
  EXPECT_EQ(ks_io_fgetc(nullptr), -1);
  EXPECT_EQ(ks_io_fwrite(buffer, 1, 4, nullptr), 0);
  EXPECT_EQ(ks_io_fputc('a', nullptr), -1);
  EXPECT_EQ(ks_io_fputs("a", nullptr), -1);
  EXPECT_EQ(ks_io_fseek(nullptr, 0, SEEK_SET), -1);
  EXPECT_EQ(ks_io_ftell(nullptr), -1);
  ks_io_rewind(nullptr);
  EXPECT_EQ(ks_io_feof(nullptr), 0);
}

TEST_F(IoTest, DeinitReportsAndClosesFilesLeftOpen) {
  start(1);
  ks_test_write_file(dir_ + "/a.txt", "a");
  ks_test_write_file(dir_ + "/b.txt", "b");
  ASSERT_NE(ks_io_fopen("a.txt", "rb"), nullptr);
  ASSERT_NE(ks_io_fopen("B.TXT", "rb"), nullptr);
  // Boxes from the start and the opens are dropped, so the count below covers only what deinit
  // shows.
  ks_test_boxes_clear();
  EXPECT_EQ(ks_io_deinit(), 1);
  EXPECT_EQ(ks_error_code, KS_IO_ERR_NOT_CLOSED);
  int reports = 0;
  for (const KsTestBox &b : ks_test_boxes()) {
    // Other captions are skipped so that just the per-file reports are counted, one for each of
    // the two open files. They quote the name as requested, hence 'B.TXT' for b.txt.
    if (b.caption != "File I/O Info") continue;
    EXPECT_EQ(b.type & 0xFFu, 0u);
    EXPECT_TRUE(b.text == "Name: 'a.txt' File not closed." || b.text == "Name: 'B.TXT' File not closed.") << b.text;
    reports++;
  }
  EXPECT_EQ(reports, 2);
  EXPECT_TRUE(box_with("One or more files were not closed"));
  // Every record was released: nothing of the module is left in the heap.
  ks_test_boxes_clear();
  EXPECT_EQ(ks_test_engine_stop(), 1);
  // The engine is already stopped, so TearDown must not stop it again.
  started_ = false;
}

TEST_F(IoTest, FailedCloseReleasesTheRecord) {
  start(1);
  KS_FILE *f = ks_io_fopen("w.bin", "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(ks_io_fputc('a', f), 'a');  // held in the stream's buffer
  // Take the descriptor away so that the close's flush fails.
  close(fileno(f->stream));
  ks_test_boxes_clear();
  EXPECT_NE(ks_io_fclose(f), 0);
  EXPECT_EQ(ks_error_code, KS_IO_ERR_CLOSE);
  EXPECT_TRUE(box_with("Could not close file"));
  // The record is gone: deinit finds nothing left open and closes nothing twice.
  ks_test_boxes_clear();
  EXPECT_EQ(ks_io_deinit(), 1);
  EXPECT_FALSE(box_with("File not closed"));
  EXPECT_NE(ks_error_code, KS_IO_ERR_NOT_CLOSED);
}

// No start() comes before the first open: disk files, including the lookup without regard to case,
// do not depend on the module being initialised.
TEST_F(IoTest, DiskFilesWorkBeforeInitAndAfterDeinit) {
  ks_test_write_file(dir_ + "/early.txt", "early");
  KS_FILE *f = ks_io_fopen("Early.txt", "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(read_all(f), "early");
  EXPECT_EQ(ks_io_fclose(f), 0);
  start();
  ks_test_engine_stop();
  started_ = false;
  f = ks_io_fopen("late.txt", "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_GE(ks_io_fputs("late", f), 0);
  EXPECT_EQ(ks_io_fclose(f), 0);
  EXPECT_EQ(ks_test_read_file(dir_ + "/late.txt"), "late");
}

TEST_F(IoTest, CurrentDirectoryInWindowsForm) {
  start();
  std::string expected = ks_test_win_path(std::filesystem::current_path().string()) + "\\";
  EXPECT_EQ(ks_io_current_dir, expected);
  EXPECT_EQ(ks_io_current_dir.find('/'), std::string::npos);
  // One extra byte for the terminator; this is the smallest size that delivers the whole text.
  std::vector<char> buffer(expected.size() + 1);
  ks_io_current_dir_get(buffer.data(), (u32)buffer.size());
  EXPECT_EQ(std::string(buffer.data()), expected);
  // One byte short: the '\' would not fit, so nothing is delivered.
  ks_io_current_dir_get(buffer.data(), (u32)expected.size());
  EXPECT_STREQ(buffer.data(), "");
  std::filesystem::create_directories(dir_ + "/Sub");
  // The folder is matched without regard to case, and the directory of the whole process changes,
  // not just the module's record of it. TearDown changes it back.
  EXPECT_TRUE(ks_io_current_dir_set("sub"));
  EXPECT_EQ(std::filesystem::current_path().string(), dir_ + "/Sub");
}

TEST(IoPaths, FolderPart) {
  // The result is the length of the folder part with its final separator, so "data\" gives 5. The
  // size must also hold the terminator: 6 is enough and 5 gives -1 with an empty buffer. A lone
  // leading backslash counts as no folder and gives 0.
  struct Case {
    const char *path;
    i32 size;
    int result;
    const char *folder;
  } cases[] = {
      {"data\\levels.txt", 64, 5, "data\\"},
      {"a\\b\\c.txt", 64, 4, "a\\b\\"},
      {"c:levels.txt", 64, 2, "c:"},
      {"c:\\game\\x", 64, 8, "c:\\game\\"},
      {"levels.txt", 64, 0, ""},
      {"\\levels.txt", 64, 0, ""},
      {"data\\levels.txt", 6, 5, "data\\"},
      {"data\\levels.txt", 5, -1, ""},
      {"data\\x", 1, -1, ""},
  };
  for (const Case &c : cases) {
    char buffer[64];
    // The filler makes sure that an expected empty string was really written by the call.
    memset(buffer, 'z', sizeof buffer);
    ks_error_code = -1;
    EXPECT_EQ(ks_io_fgetdir(c.path, buffer, c.size), c.result) << c.path << " " << c.size;
    EXPECT_STREQ(buffer, c.folder) << c.path << " " << c.size;
    if (c.result < 0) {
      EXPECT_EQ(ks_error_code, KS_IO_ERR_BUFFER_SMALL);
      EXPECT_EQ(std::string(ks_error_detail_text), std::string("ks_io_fgetdir (") + c.path + ")");
    }
  }
  // With a null argument or a zero size the result is 0, not -1, and the buffer keeps its old
  // text.
  char buffer[8] = "keep";
  EXPECT_EQ(ks_io_fgetdir(nullptr, buffer, 8), 0);
  EXPECT_EQ(ks_io_fgetdir("a\\b", nullptr, 8), 0);
  EXPECT_EQ(ks_io_fgetdir("a\\b", buffer, 0), 0);
  EXPECT_STREQ(buffer, "keep");
}

TEST(IoPaths, ExtensionReplace) {
  // Only a dot in the last path component starts an extension, so "v1.2\map" gains ".dat" and
  // keeps its folder name. A dot at the start of the name does not count either: ".hidden" becomes
  // ".hidden.x". An empty extension still leaves the dot.
  struct Case {
    const char *path;
    const char *extension;
    const char *result;
  } cases[] = {
      {"shot.pcx", "tga", "shot.tga"},
      {"shot", "tga", "shot.tga"},
      {"a.b.c", "d", "a.b.d"},
      {"file.", "x", "file.x"},
      {".hidden", "x", ".hidden.x"},
      {"data\\shot.pcx", "png", "data\\shot.png"},
      {"..\\data\\levels", "txt", "..\\data\\levels.txt"},
      {"v1.2\\map", "dat", "v1.2\\map.dat"},
      {"shot.pcx", "", "shot."},
  };
  for (const Case &c : cases) {
    char *text = ks_io_extension_replace(c.path, c.extension);
    ASSERT_NE(text, nullptr) << c.path;
    EXPECT_STREQ(text, c.result) << c.path;
    // The result is a new block from the module's heap that the caller has to free.
    ks_mem_free(text);
  }
}

TEST_F(IoTest, EightDotThree) {
  start();
  const std::string cwd = ks_io_current_dir;
  // Names may have 8 characters and extensions 3, and folders are measured too: "datafolder" has
  // 10 and fails. The current directory in front is left out of the check, so only
  // "toolongname.txt" after it is judged. Another path with a drive passes even with long parts.
  struct Case {
    std::string path;
    int result;
  } cases[] = {
      {"GAME.EXE", 1},
      {"12345678.123", 1},
      {"123456789", 0},
      {"NAME.TEXT", 0},
      {"LONGNAME9.TXT", 0},
      {"data\\levels.txt", 1},
      {"datafolder\\a.txt", 0},
      {"data\\levels.text", 0},
      {"a/b.c", 1},
      {"..\\data\\x.txt", 1},
      {"c:\\a very long folder\\and a long name.text", 1},
      {cwd + "levels.txt", 1},
      {cwd + "toolongname.txt", 0},
      {"", 1},
  };
  for (const Case &c : cases) EXPECT_EQ(ks_io_is_8_3(c.path.c_str()), c.result) << c.path;
  // Null is refused, although the empty string in the table passes.
  EXPECT_EQ(ks_io_is_8_3(nullptr), 0);
}

}  // namespace
