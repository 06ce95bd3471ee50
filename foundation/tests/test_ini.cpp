// INI reader and writer: the syntax, sizes, quiet bits, keep-open reads, the
// writer's placement rules, the in-place replacement, and real files that
// nobody here wrote (the .desktop files of installed packages).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ks_error.h"
#include "ks_io.h"
#include "ks_io_internal.h"
#include "support_engine.h"

namespace fs = std::filesystem;

namespace {

// "K" and the number: the keys of the long sections below.
std::string key_name(int i) {
  std::string key = std::to_string(i);
  key.insert(key.begin(), 'K');
  return key;
}

// A final line end gives no extra empty line, and a last line without one still counts. Any CR
// stays at the end of its line, so comparisons see it.
std::vector<std::string> split_lines(const std::string &text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// One file of the test archive: its two stored names, its plain content, and the byte that the
// content is XORed with when written.
struct ArchiveEntry {
  std::string name1, name2, data;
  uint8_t key;
};

void put_u32(std::string &out, uint32_t v) {
  // Lowest byte first, whatever the host's byte order: 0x0102 is written as 02 01 00 00.
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A resource archive in the file layer's format, written field by field.
void write_archive(const std::string &path, const std::vector<ArchiveEntry> &entries, uint8_t table_key) {
  // Three leading bytes put the first entry at offset 3, so a reader that ignored the stored
  // offset would get the wrong data.
  std::string file = "pad";
  std::string toc;
  for (const ArchiveEntry &e : entries) {
    uint32_t offset = static_cast<uint32_t>(file.size());
    for (char c : e.data) file += static_cast<char>(c ^ e.key);
    // Adding the character '\0' puts a real zero byte after each name. An entry is then two
    // terminated names, three 32-bit numbers and its key byte.
    toc += e.name1 + '\0' + e.name2 + '\0';
    put_u32(toc, offset);
    put_u32(toc, static_cast<uint32_t>(e.data.size()));
    put_u32(toc, 0);
    toc += static_cast<char>(e.key);
  }
  uint32_t toc_offset = static_cast<uint32_t>(file.size());
  // The whole table is XORed with its own key, on top of nothing else: the entry data before it
  // uses the entry keys only.
  for (char c : toc) file += static_cast<char>(c ^ table_key);
  // The file ends with 13 plain bytes: the magic number, the table's offset, the entry count and
  // the table key. They are not XORed, since the key needed to read the table is among them.
  put_u32(file, KS_IO_ARCHIVE_MAGIC);
  put_u32(file, toc_offset);
  put_u32(file, static_cast<uint32_t>(entries.size()));
  file += static_cast<char>(table_key);
  ks_test_write_file(path, file);
}

// Fixture that runs each test inside a fresh folder with the engine started on demand. SetUp
// prepares folder, environment and switches; the test then calls Start itself, so that it can
// first choose an archive or turn reporting on; TearDown stops the engine and removes the folder.
class IniTest : public ::testing::Test {
 protected:
  std::string dir, old_cwd;
  // Has to be set before Start, which hands its character pointer to the switches. It must not be
  // changed while the engine runs, because that could leave the pointer stale.
  std::string archive_name;

  void SetUp() override {
    dir = ks_test_temp_dir("ini");
    old_cwd = fs::current_path().string();
    fs::current_path(dir);
    // Keeps the engine's data folder inside the test folder. The other variable is removed because
    // it would name a data folder of its own.
    setenv("XDG_DATA_HOME", (dir + "/xdg").c_str(), 1);
    unsetenv("U3_APP_DATA_PATH");
    // Back to the defaults, so that no report setting or archive pointer from an earlier test is
    // carried into this one.
    ks_test_switches() = KsTestSwitches();
  }
  void Start(u32 report = 0) {
    ks_test_switches().io.report = report;
    if (!archive_name.empty()) ks_test_switches().io.archive = archive_name.c_str();
    ASSERT_TRUE(ks_test_engine_start());
    // Boxes shown during the start do not belong to the test's own counts.
    ks_test_boxes_clear();
  }
  void TearDown() override {
    // Modes 8 and 32 turn reports of missing keys and sections back on, so a test that silenced
    // them cannot affect the next one.
    ks_io_ini_set_mode(nullptr, 8);
    ks_io_ini_set_mode(nullptr, 32);
    ks_io_ini_write_hook = nullptr;
    // Every block the module took is given back by the stop.
    EXPECT_EQ(ks_test_engine_stop(), 1);
    // Leave the folder first; removing the current one would make later current_path calls fail.
    fs::current_path(old_cwd);
    fs::remove_all(dir);
  }
  // The engine's name of a file in the test folder.
  std::string Win(const std::string &leaf) { return ks_test_win_path(dir + "/" + leaf); }
  std::string Get(const char *section, const char *key, const std::string &file, u32 size = 1023,
                  int *count = nullptr) {
    // The size passed to the reader does not count the terminator, hence the extra byte. The "x"
    // filling shows up in the result if the reader leaves the buffer untouched on a miss.
    std::vector<char> buffer(size + 1, 'x');
    int n = ks_io_ini_get_string(section, key, buffer.data(), size, file.c_str());
    if (count) *count = n;
    return buffer.data();
  }
};

// ---- Reading ---------------------------------------------------------------------

const char kSyntax[] =
    "top=0\n"
    "[Sound]x\n"
    "Volume = 5\n"
    "Volume=7\n"
    "Empty=\n"
    "[SoundFX]\n"
    "FX=1\n"
    "[Other]\n"
    "A=1\n"
    "\n"
    "B=2\n"
    "[\n"
    "C=3\n"
    "[Crlf]\r\n"
    "K=v\r\n";

// Each row is one lookup in the text above. For example, "Volume = 5" stores the key "Volume "
// with the value " 5", so asking for "Volume" skips it and finds the 7 on the next line.
TEST_F(IniTest, ReaderFollowsTheSyntax) {
  Start();
  ks_test_write_file(dir + "/s.ini", kSyntax);
  struct Case {
    const char *section, *key;
    bool found;
    const char *value;
    // A missing section gives 13; a section that exists but lacks the key gives 14.
    int code;  // error code after a miss
  } cases[] = {
      {"Sound", "Volume", true, "7", 0},         // blanks around '=' make another key
      {"Sound", "Volume ", true, " 5", 0},       // ... which is found under its own name
      {"Sound", "Empty", true, "", 0},           // an empty value is a hit
      {"Sound", "FX", false, "", 14},            // [SoundFX] is another section
      {"SoundFX", "FX", true, "1", 0},
      {"Other", "B", true, "2", 0},              // a blank line does not end the section
      {"Other", "C", false, "", 14},             // a line "[" does
      {"sound", "Volume", false, "", 13},        // names are case-sensitive
      {"Sound", "volume", false, "", 14},
      {"Sound", "top", false, "", 14},           // nothing outside a section is found
      {"Crlf", "K", true, "v", 0},               // line ends are not part of the value
      {"Missing", "K", false, "", 13},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    // Values that no lookup leaves behind, so a stale code or count cannot pass for a new one.
    ks_error_code = -1;
    int count = -1;
    std::string value = Get(c.section, c.key, Win("s.ini"), 1023, &count);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(count, static_cast<int>(strlen(c.value)));
    // Flag 1 tells an absent key from an empty value: "Empty=" returns the same empty string and
    // count 0 as a miss, but leaves the flag at 0. It is also cleared by the next hit.
    EXPECT_EQ(ks_io_ini_missing_get(1), c.found ? 0u : 1u);
    EXPECT_EQ(ks_io_ini_missing_get(2), 0u);
    if (!c.found) {
      EXPECT_EQ(ks_error_code, c.code);
    }
  }
}

TEST_F(IniTest, MissingFileSetsTheFlagAndEmptiesTheBuffer) {
  Start();
  int count = -1;
  // A file that cannot be opened looks like a missing key to the caller, with an empty value,
  // count 0 and the flag set; only the error code tells the two apart.
  EXPECT_EQ(Get("S", "K", Win("none.ini"), 10, &count), "");
  EXPECT_EQ(count, 0);
  EXPECT_EQ(ks_io_ini_missing_get(1), 1u);
  EXPECT_EQ(ks_error_code, KS_IO_ERR_OPEN);
}

TEST_F(IniTest, ValueLongerThanTheSizeIsCutAndReported) {
  Start();
  std::string exact(40, 'e');
  std::string longer(1000, 'l');
  // The "Max" line is 4 characters of "Max=" and 1019 of value, 1023 in all.
  ks_test_write_file(dir + "/v.ini", "[S]\nExact=" + exact + "\nLong=" + longer + "\nMax=" + std::string(1023 - 4, 'm') + "\n");

  ks_error_code = -1;
  int count = 0;
  EXPECT_EQ(Get("S", "Exact", Win("v.ini"), 40, &count), exact);
  EXPECT_EQ(count, 40);
  // A value exactly as long as the size is no error, so the marker is still there.
  EXPECT_EQ(ks_error_code, -1);

  EXPECT_EQ(Get("S", "Exact", Win("v.ini"), 39, &count), exact.substr(0, 39));
  EXPECT_EQ(count, 39);
  EXPECT_EQ(ks_error_code, KS_IO_ERR_INI_SIZE);
  // A cut value still counts as found: the size error is raised, but the missing flag stays 0.
  EXPECT_EQ(ks_io_ini_missing_get(1), 0u);

  // The detail names the whole value; a long one is cut to the detail line.
  EXPECT_EQ(Get("S", "Long", Win("v.ini"), 10, &count), longer.substr(0, 10));
  EXPECT_EQ(ks_error_code, KS_IO_ERR_INI_SIZE);
  // The full detail would be 8 characters of "[S]Long=" and 1000 of value, more than the buffer
  // holds, so it comes out filled to its last usable character.
  EXPECT_EQ(strlen(ks_error_detail_text), KS_ERROR_DETAIL_SIZE - 1u);
  EXPECT_EQ(std::string(ks_error_detail_text).substr(0, 8), "[S]Long=");

  // The longest line the reader takes comes back whole.
  EXPECT_EQ(Get("S", "Max", Win("v.ini"), 1023, &count), std::string(1019, 'm'));
}

TEST_F(IniTest, IntAndFloat) {
  Start();
  ks_test_write_file(dir + "/n.ini", "[N]\nI=  42  \nJ=x\nF=2.5\nG=abc\n");
  // The 99 shows whether the target was written. A missing key returns 0 and a value that is no
  // number returns its length, 1 for "x", but both store 0.
  i32 i = 99;
  EXPECT_GT(ks_io_ini_get_int("N", "I", &i, Win("n.ini").c_str()), 0);
  EXPECT_EQ(i, 42);
  i = 99;
  EXPECT_EQ(ks_io_ini_get_int("N", "Missing", &i, Win("n.ini").c_str()), 0);
  EXPECT_EQ(i, 0);
  i = 99;
  EXPECT_EQ(ks_io_ini_get_int("N", "J", &i, Win("n.ini").c_str()), 1);
  EXPECT_EQ(i, 0);
  // The float reader treats its target differently: after a missing key or a text that is no
  // number the old value stays, so a caller can put its default there first.
  float f = 7.0f;
  EXPECT_EQ(ks_io_ini_get_float("N", "F", &f, Win("n.ini").c_str()), 3);
  EXPECT_FLOAT_EQ(f, 2.5f);
  f = 7.0f;
  ks_io_ini_get_float("N", "G", &f, Win("n.ini").c_str());
  EXPECT_FLOAT_EQ(f, 7.0f);
  ks_io_ini_get_float("N", "Missing", &f, Win("n.ini").c_str());
  EXPECT_FLOAT_EQ(f, 7.0f);
}

TEST_F(IniTest, QuietBitsSilenceOnlyTheirReport) {
  // Reporting has to be on here, or every row would count zero boxes whatever the quiet bits say.
  Start(1);
  ks_test_write_file(dir + "/q.ini", "[S]\nK=1\n");
  // The rows build on each other, since a mode stays set until its opposite is given. Mode 4
  // silences missing keys and 8 undoes it; 16 silences missing sections and 32 undoes it. The
  // third row, for example, asks for a missing section while keys are quiet and still gets its two
  // boxes.
  struct Case {
    u32 mode;
    const char *section, *key;
    size_t boxes;
    int code;
  } cases[] = {
      {0, "S", "X", 2, 14},  // a report is a box and the call-stack box
      {4, "S", "X", 0, 14},  {4, "T", "X", 2, 13}, {8, "S", "X", 2, 14},
      {16, "T", "X", 0, 13}, {16, "S", "X", 2, 14}, {32, "T", "X", 2, 13},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    // Row 0 makes no mode call and so checks the state after the start, with both reports on.
    if (c.mode) {
      EXPECT_EQ(ks_io_ini_set_mode(nullptr, c.mode), 1);
    }
    ks_test_boxes_clear();
    ks_error_code = -1;
    Get(c.section, c.key, Win("q.ini"));
    // Silence covers only the box: the error code and the missing flag are set in each row just
    // the same.
    EXPECT_EQ(ks_error_code, c.code);
    EXPECT_EQ(ks_test_boxes().size(), c.boxes);
    EXPECT_EQ(ks_io_ini_missing_get(1), 1u);
  }
  ks_io_ini_set_mode(nullptr, 8);
  ks_io_ini_set_mode(nullptr, 32);
  // Unknown modes are refused with 0.
  EXPECT_EQ(ks_io_ini_set_mode(nullptr, 3), 0);
  EXPECT_EQ(ks_io_ini_set_mode(nullptr, 64), 0);
}

// Walks through the states of a kept file in order: nothing kept, kept once, closed again. The
// order matters, because the same call succeeds or fails depending on what came before it.
TEST_F(IniTest, KeepOpenModeErrors) {
  Start();
  ks_test_write_file(dir + "/k.ini", "[S]\nK=1\n");
  ks_error_code = -1;
  EXPECT_EQ(ks_io_ini_set_mode(nullptr, KEEP_OPEN), 0);
  EXPECT_EQ(ks_error_code, KS_IO_ERR_INI_NULL_NAME);
  EXPECT_EQ(ks_io_ini_set_mode(Win("k.ini").c_str(), KEEP_CLOSE), 0);
  EXPECT_EQ(ks_error_code, KS_IO_ERR_INI_NOT_KEPT);
  EXPECT_EQ(ks_io_ini_set_mode(Win("none.ini").c_str(), KEEP_OPEN), 0);
  EXPECT_EQ(ks_io_ini_set_mode(Win("k.ini").c_str(), KEEP_OPEN), 1);
  // Keeping a file twice is an error, but the first keep stays in force, as the read and the
  // successful close after it show.
  EXPECT_EQ(ks_io_ini_set_mode(Win("k.ini").c_str(), KEEP_OPEN), 0);
  EXPECT_EQ(ks_error_code, KS_IO_ERR_INI_KEPT);
  EXPECT_EQ(Get("S", "K", Win("k.ini")), "1");
  EXPECT_EQ(ks_io_ini_set_mode(Win("k.ini").c_str(), KEEP_CLOSE), 1);
  EXPECT_EQ(ks_io_ini_set_mode(Win("k.ini").c_str(), KEEP_CLOSE), 0);
}

TEST_F(IniTest, KeepOpenReadsInFileOrderWithoutRewinding) {
  Start();
  // Both neighbours of [S] use the same style of key names, and [After] repeats K1, so a search
  // that runs past its section's end would return a wrong value.
  std::string text = "[Before]\nK0=b\n[S]\n";
  for (int i = 1; i <= 30; ++i) text += key_name(i) + "=" + std::to_string(i * 7) + "\n";
  text += "[After]\nK1=after\n";
  ks_test_write_file(dir + "/o.ini", text);
  std::string name = Win("o.ini");
  ASSERT_EQ(ks_io_ini_set_mode(name.c_str(), KEEP_OPEN), 1);

  // Set the counter to zero after the file was opened, so that only the reads made by the lookups
  // are counted.
  ks_io_bytes_read_set(0);
  for (int i = 1; i <= 30; ++i) EXPECT_EQ(Get("S", key_name(i).c_str(), name), std::to_string(i * 7));
  u32 in_order = ks_io_bytes_read_get();
  // One pass over the file up to the last key: nothing read twice.
  EXPECT_GT(in_order, 0u);
  // The offset of "[After]" equals the number of bytes up to the end of K30, so this bound allows
  // no second read of any line and no read beyond the last key.
  EXPECT_LE(in_order, text.find("[After]"));

  // An earlier key rewinds once, to the section's start only.
  ks_io_bytes_read_set(0);
  // K2 lies behind the current position, which is at K30. Starting again at [S] needs only its
  // first two keys, far less than the whole text.
  EXPECT_EQ(Get("S", "K2", name), "14");
  EXPECT_LT(ks_io_bytes_read_get(), text.size());

  // Another section, a missing key in it, a missing section: all still right.
  EXPECT_EQ(Get("After", "K1", name), "after");
  EXPECT_EQ(Get("Before", "K0", name), "b");
  // K5 exists in [S], which follows directly, so the search has to stop at the next header. The
  // lookup after it shows that a miss leaves the kept file usable.
  EXPECT_EQ(Get("Before", "K5", name), "");
  EXPECT_EQ(ks_io_ini_missing_get(1), 1u);
  EXPECT_EQ(Get("Before", "K0", name), "b");
  EXPECT_EQ(Get("Nowhere", "K1", name), "");
  EXPECT_EQ(ks_io_ini_missing_get(1), 1u);
  // Last key, then first key of the same section: one jump forward and one back after the failed
  // search for a section.
  EXPECT_EQ(Get("S", "K30", name), "210");
  EXPECT_EQ(Get("S", "K1", name), "7");
  EXPECT_EQ(ks_io_ini_set_mode(name.c_str(), KEEP_CLOSE), 1);
}

TEST_F(IniTest, KeptFileLeftOpenIsReleasedAtStop) {
  Start();
  ks_test_write_file(dir + "/l.ini", "[S]\nK=1\n");
  ASSERT_EQ(ks_io_ini_set_mode(Win("l.ini").c_str(), KEEP_OPEN), 1);
  EXPECT_EQ(Get("S", "K", Win("l.ini")), "1");
  // The file is deliberately not closed before the stop. The engine is started again so that
  // TearDown has a running one to stop.
  ks_test_engine_stop();
  ASSERT_TRUE(ks_test_engine_start());
  // A fresh run knows nothing of it.
  EXPECT_EQ(ks_io_ini_set_mode(Win("l.ini").c_str(), KEEP_CLOSE), 0);
}

// ---- Writing ----------------------------------------------------------------------

TEST_F(IniTest, WriterPlacesKeys) {
  Start();
  // For the writer a blank line ends the block: in the fourth row the "K=old" below it is left
  // alone and the new line goes above it. The reader, which passes over blank lines, then meets
  // the new value first. In the CR LF row only the replaced line gets a plain LF.
  struct Case {
    const char *before, *section, *key, *value, *after;
  } cases[] = {
      {nullptr, "S", "K", "v", "[S]\nK=v\n"},
      {"[A]\nX=1\n", "S", "K", "v", "[A]\nX=1\n\n[S]\nK=v\n"},
      {"[S]\nA=1\nK=old\nB=2\n", "S", "K", "new", "[S]\nA=1\nK=new\nB=2\n"},
      {"[S]\nA=1\n\nK=old\n", "S", "K", "new", "[S]\nA=1\nK=new\n\nK=old\n"},
      {"[S]\nA=1\n[T]\nB=2\n", "S", "K", "v", "[S]\nA=1\nK=v\n[T]\nB=2\n"},
      {"[S]\nA=1", "S", "K", "v", "[S]\nA=1\nK=v\n"},                    // no final line end
      {"[A]\nX=1", "S", "K", "v", "[A]\nX=1\n\n[S]\nK=v\n"},
      {"[SoundFX]\nK=1\n[Sound]x\nK=2\n", "Sound", "K", "3", "[SoundFX]\nK=1\n[Sound]x\nK=3\n"},
      {"[S]\nK =1\nK=2\n", "S", "K", "3", "[S]\nK =1\nK=3\n"},
      {"[S]\r\nA=1\r\nK=2\r\n\r\nZ=1\r\n", "S", "K", "3", "[S]\r\nA=1\r\nK=3\n\r\nZ=1\r\n"},
  };
  int n = 0;
  for (const Case &c : cases) {
    std::string leaf = std::to_string(n++);
    leaf.insert(leaf.begin(), 'w');
    leaf += ".ini";
    SCOPED_TRACE(leaf);
    // A null text means that the file does not exist yet and the writer has to create it.
    if (c.before) ks_test_write_file(dir + "/" + leaf, c.before);
    EXPECT_EQ(ks_io_ini_set_string(c.section, c.key, c.value, Win(leaf).c_str()), 1);
    EXPECT_EQ(ks_test_read_file(dir + "/" + leaf), c.after);
    // No .bak file may remain once the write has succeeded.
    EXPECT_FALSE(fs::exists(dir + "/" + leaf + ".bak"));
  }
  // Nothing but the files themselves is left in the folder.
  size_t files = 0;
  for (auto &entry : fs::directory_iterator(dir))
    if (entry.is_regular_file()) ++files;
  // One file per row, counting the one that the first row created.
  EXPECT_EQ(files, std::size(cases));
}

TEST_F(IniTest, WriterReadsBackWhatItWrote) {
  Start();
  std::string name = Win("r.ini");
  EXPECT_EQ(ks_io_ini_set_int("Display", "Width", -640, name.c_str()), 1);
  EXPECT_EQ(ks_io_ini_set_float("Display", "Gamma", 1.25f, name.c_str()), 1);
  EXPECT_EQ(ks_io_ini_set_string("Sound", "Device", "dummy", name.c_str()), 1);
  // The second write of Width must reuse its line, so it stays ahead of Gamma instead of moving to
  // the end of the section.
  EXPECT_EQ(ks_io_ini_set_int("Display", "Width", 800, name.c_str()), 1);
  // Floats are written with six decimals, so 1.25 becomes 1.250000.
  EXPECT_EQ(ks_test_read_file(dir + "/r.ini"), "[Display]\nWidth=800\nGamma=1.250000\n\n[Sound]\nDevice=dummy\n");
  i32 w = 0;
  ks_io_ini_get_int("Display", "Width", &w, name.c_str());
  EXPECT_EQ(w, 800);
}

TEST_F(IniTest, WriterKeepsLongLinesWhole) {
  Start();
  std::string long_a(600, 'a');
  std::string exactly(254 - 3, 'b');  // "L=" + 251 characters + LF: 254 with the line end
  // With "C=" in front, "[S]" starts after 255 characters of its line. It is plain value text
  // there and must not be taken for the start of a section.
  std::string tail_like = std::string(253, 'c') + "[S]";  // a piece that looks like a header
  std::string before = "[S]\nA=" + long_a + "\nL=" + exactly + "\nC=" + tail_like + "\nK=" +
                       std::string(700, 'k') + "x\nZ=1\n";
  ks_test_write_file(dir + "/long.ini", before);
  // The old value has 701 characters ending in "x", so any part of the long line left behind would
  // show up in the comparison.
  EXPECT_EQ(ks_io_ini_set_string("S", "K", "short", Win("long.ini").c_str()), 1);
  std::string expect = "[S]\nA=" + long_a + "\nL=" + exactly + "\nC=" + tail_like + "\nK=short\nZ=1\n";
  EXPECT_EQ(ks_test_read_file(dir + "/long.ini"), expect);
  // A new key goes after the whole block, not after a piece.
  EXPECT_EQ(ks_io_ini_set_string("S", "New", "1", Win("long.ini").c_str()), 1);
  EXPECT_EQ(ks_test_read_file(dir + "/long.ini"), expect + "New=1\n");
}

TEST_F(IniTest, WriterRefusesWhenTheFolderIsMissing) {
  Start();
  EXPECT_EQ(ks_io_ini_set_string("S", "K", "v", Win("no/such/folder.ini").c_str()), 0);
  // The writer does not create missing folders; not even the first part of the path appears.
  EXPECT_FALSE(fs::exists(dir + "/no"));
}

// ---- In-place replacement ------------------------------------------------------------

TEST_F(IniTest, ReplaceMatchesAsTheReaderDoes) {
  Start();
  std::string name = Win("p.ini");
  // Both near matches come before the real one: [SoundFX] has a key Volume, and VolumeX begins
  // with the wanted name.
  ks_test_write_file(dir + "/p.ini", "[SoundFX]\nVolume=11\n[Sound]\nVolumeX=12\nVolume=34\n");
  EXPECT_EQ(ks_io_ini_replace("Sound", "Volume", "56", name.c_str()), 1);
  EXPECT_EQ(ks_test_read_file(dir + "/p.ini"), "[SoundFX]\nVolume=11\n[Sound]\nVolumeX=12\nVolume=56\n");

  ks_error_code = -1;
  // Replacement overwrites the value's bytes where they are, so the new value must match the old
  // length: "56" fits over "34", while "567" is refused.
  EXPECT_EQ(ks_io_ini_replace("Sound", "Volume", "567", name.c_str()), 0);
  EXPECT_EQ(ks_error_code, KS_IO_ERR_INI_SIZE);
  // "Soun" and "Vol" are only beginnings of the real names and must not match.
  EXPECT_EQ(ks_io_ini_replace("Soun", "Volume", "56", name.c_str()), 0);
  EXPECT_EQ(ks_error_code, KS_IO_ERR_INI_SECTION);
  EXPECT_EQ(ks_io_ini_replace("Sound", "Vol", "56", name.c_str()), 0);
  EXPECT_EQ(ks_error_code, KS_IO_ERR_INI_KEY);
  EXPECT_EQ(ks_io_ini_replace("Sound", "Volume", "56", Win("none.ini").c_str()), 0);
  EXPECT_EQ(ks_error_code, KS_IO_ERR_OPEN);
  // Unchanged after all four refusals, so a failed replacement writes nothing to the file.
  EXPECT_EQ(ks_test_read_file(dir + "/p.ini"), "[SoundFX]\nVolume=11\n[Sound]\nVolumeX=12\nVolume=56\n");
}

TEST_F(IniTest, WritingIntoTheArchiveIsRefused) {
  archive_name = "res.dat";
  // Entry and table use different keys, so mixing them up would make the content unreadable. The
  // stored name is in capitals and the lookups below are not, which shows that archive names match
  // without regard to case.
  write_archive(dir + "/res.dat", {{"DATA\\TEXTS.TXT", "TEXTS.TXT", "[App]\nTitle=Game\n", 0x5A}}, 0x33);
  Start();
  EXPECT_EQ(Get("App", "Title", "data\\texts.txt"), "Game");
  ks_test_boxes_clear();
  ks_error_code = -1;
  // Same length: the archive refuses the write itself, and says so.
  EXPECT_EQ(ks_io_ini_set_string("App", "Title", "Play", "data\\texts.txt"), 0);
  EXPECT_EQ(ks_error_code, KS_IO_ERR_RESOURCE_WRITE);
  // A box appears although Start left reporting off.
  EXPECT_FALSE(ks_test_boxes().empty());
  // Six characters against the four of "Game": the length is refused before the archive's own
  // refusal comes into play.
  EXPECT_EQ(ks_io_ini_set_string("App", "Title", "Longer", "data\\texts.txt"), 0);
  EXPECT_EQ(ks_error_code, KS_IO_ERR_INI_SIZE);
  EXPECT_EQ(Get("App", "Title", "data\\texts.txt"), "Game");
  // A refused write must not end up as a loose file beside the archive either.
  EXPECT_FALSE(fs::exists(dir + "/data"));
}

// ---- Real files: .desktop files of installed packages ---------------------------------

std::vector<std::string> desktop_files() {
  std::vector<std::string> out;
  for (const char *leaf : {"vim.desktop", "python3.11.desktop", "display-im6.q16.desktop"}) {
    std::string path = std::string("/usr/share/applications/") + leaf;
    // Files that are not installed are left out; the tests skip themselves when none remain.
    if (fs::exists(path)) out.push_back(path);
  }
  return out;
}

// What awk finds: the first line of the section that begins with KEY=.
bool awk_lookup(const std::string &file, const std::string &section, const std::string &key, std::string *value) {
  // Section and key travel through the environment because awk takes those values literally, and
  // the shell never sees them, so quotes or backslashes in a key need no escaping.
  setenv("KS_SECTION", ("[" + section + "]").c_str(), 1);
  setenv("KS_KEY", (key + "=").c_str(), 1);
  // The printed "=" tells an empty value from no match: an empty value gives "=" and a line end,
  // no match gives no output at all. With the value "vim" the output has 5 characters, and the
  // substr below keeps the 3 in the middle.
  std::string command =
      "awk 'BEGIN{s=ENVIRON[\"KS_SECTION\"];k=ENVIRON[\"KS_KEY\"]} "
      "index($0,\"[\")==1 {in_s=(index($0,s)==1); next} "
      "in_s && index($0,k)==1 {print \"=\" substr($0,length(k)+1); exit}' '" + file + "'";
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  std::string out;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) out.append(chunk, n);
  pclose(pipe);
  if (out.empty()) return false;
  *value = out.substr(1, out.size() - 2);  // the marker and the newline
  return true;
}

struct DesktopKey {
  std::string section, key;
};

// Every section/key pair in file order, from the file's own bytes.
std::vector<DesktopKey> desktop_keys(const std::string &text) {
  std::vector<DesktopKey> keys;
  std::string section;
  for (const std::string &line : split_lines(text)) {
    // Only a bracket in the first column marks a header, so a line such as "Name[de]=x" is kept as
    // the key "Name[de]".
    if (!line.empty() && line[0] == '[') {
      size_t close = line.find(']');
      // A header without a closing bracket empties the section name, and the lines below it are
      // skipped until the next header.
      section = close == std::string::npos ? "" : line.substr(1, close - 1);
      continue;
    }
    size_t eq = line.find('=');
    if (!section.empty() && eq != std::string::npos && eq > 0) keys.push_back({section, line.substr(0, eq)});
  }
  return keys;
}

TEST_F(IniTest, DesktopFilesReadAsAwkReadsThem) {
  Start();
  std::vector<std::string> files = desktop_files();
  if (files.empty()) GTEST_SKIP() << "no .desktop files installed";
  for (const std::string &path : files) {
    SCOPED_TRACE(path);
    std::vector<DesktopKey> keys = desktop_keys(ks_test_read_file(path));
    // Without this check a failure to parse the file would leave the loop empty and the test would
    // pass without comparing anything.
    ASSERT_GT(keys.size(), 3u);
    for (const DesktopKey &k : keys) {
      std::string expect;
      // A key that occurs twice is looked up twice, which does no harm, since awk stops at the
      // first match and the reader is expected to do the same.
      ASSERT_TRUE(awk_lookup(path, k.section, k.key, &expect)) << k.key;
      int count = -1;
      EXPECT_EQ(Get(k.section.c_str(), k.key.c_str(), ks_test_win_path(path), 1023, &count), expect) << k.key;
      EXPECT_EQ(count, static_cast<int>(expect.size()));
      EXPECT_EQ(ks_io_ini_missing_get(1), 0u);
    }
    EXPECT_EQ(Get("Desktop Entry", "NoSuchKey", ks_test_win_path(path)), "");
    EXPECT_EQ(ks_io_ini_missing_get(1), 1u);
  }
}

TEST_F(IniTest, DesktopFilesKeptOpenInFileOrder) {
  Start();
  std::vector<std::string> files = desktop_files();
  if (files.empty()) GTEST_SKIP() << "no .desktop files installed";
  for (const std::string &path : files) {
    SCOPED_TRACE(path);
    std::string text = ks_test_read_file(path);
    std::vector<DesktopKey> keys = desktop_keys(text);
    std::string name = ks_test_win_path(path);
    ASSERT_EQ(ks_io_ini_set_mode(name.c_str(), KEEP_OPEN), 1);
    ks_io_bytes_read_set(0);
    size_t checked = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
      // Only first occurrences: a repeated key is found at its first line.
      bool first = true;
      for (size_t j = 0; j < i; ++j)
        if (keys[j].section == keys[i].section && keys[j].key == keys[i].key) first = false;
      // A repeated key would send the reader back to its first line, and the bytes read again
      // would spoil the count checked at the end.
      if (!first) continue;
      std::string expect;
      ASSERT_TRUE(awk_lookup(path, keys[i].section, keys[i].key, &expect));
      EXPECT_EQ(Get(keys[i].section.c_str(), keys[i].key.c_str(), name), expect) << keys[i].key;
      ++checked;
    }
    // Makes sure that lookups really took place, as zero lookups would satisfy the byte limit
    // below.
    EXPECT_GT(checked, 3u);
    // In file order the whole file is read once at most.
    EXPECT_LE(ks_io_bytes_read_get(), text.size());
    EXPECT_EQ(ks_io_ini_set_mode(name.c_str(), KEEP_CLOSE), 1);
  }
}

TEST_F(IniTest, DesktopFileSetChangesOnlyThatLine) {
  Start();
  std::vector<std::string> files = desktop_files();
  if (files.empty()) GTEST_SKIP() << "no .desktop files installed";
  int n = 0;
  for (const std::string &path : files) {
    SCOPED_TRACE(path);
    std::string text = ks_test_read_file(path);
    std::vector<std::string> lines = split_lines(text);
    std::string leaf = "d" + std::to_string(n++) + ".desktop";
    // The edits are made on a copy in the test folder; the installed file is only read.
    ks_test_write_file(dir + "/" + leaf, text);
    // The pairs edited are the one in the middle of this list and the second one in file order.
    std::vector<DesktopKey> keys = desktop_keys(text);
    // The last key of the first section, and one in the middle.
    for (const DesktopKey &k : {keys[keys.size() / 2], keys[1]}) {
      SCOPED_TRACE(k.key);
      // Read again in each round, because the second edit starts from the result of the first.
      std::string before = ks_test_read_file(dir + "/" + leaf);
      std::vector<std::string> old_lines = split_lines(before);
      ASSERT_EQ(ks_io_ini_set_string(k.section.c_str(), k.key.c_str(), "changed value", Win(leaf).c_str()), 1);
      std::vector<std::string> new_lines = split_lines(ks_test_read_file(dir + "/" + leaf));
      // An equal number of lines means that the value was replaced and no line was added or lost.
      // It also keeps the indexes of the loop below within both lists.
      ASSERT_EQ(new_lines.size(), old_lines.size());
      size_t differ = 0;
      for (size_t i = 0; i < old_lines.size(); ++i)
        if (old_lines[i] != new_lines[i]) {
          ++differ;
          EXPECT_EQ(new_lines[i], k.key + "=changed value");
          EXPECT_EQ(old_lines[i].substr(0, k.key.size() + 1), k.key + "=");
        }
      // Exactly one changed line, and the checks above tie it to the requested key both before and
      // after the write.
      EXPECT_EQ(differ, 1u);
      std::string expect;
      // The result is read with awk rather than with the module's reader, so an error shared by
      // reader and writer could not hide itself.
      ASSERT_TRUE(awk_lookup(dir + "/" + leaf, k.section, k.key, &expect));
      EXPECT_EQ(expect, "changed value");
    }
    ASSERT_EQ(lines.size(), split_lines(text).size());
  }
}

}  // namespace
