// The resource archive as the file layer reads it: entries decoded with their
// keys, line reading, seeking and end of entry, names in any case, refused
// writes, and damaged archives that must leave the program with disk files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ks_error.h"
#include "ks_io.h"
#include "ks_io_internal.h"
#include "support_engine.h"

namespace {

// One archive entry as a test describes it, with its data in plain form. plain_table turns a list
// of these into the table of contents, archive_bytes encodes data and table with their keys and
// adds the trailer, and ArchiveTest::start writes the result to disk and starts the file layer on
// it. The tests then compare what the ks_io calls deliver with the same entries, so data is both
// the input and the expected result.
struct TestEntry {
  std::string name1;
  std::string name2;
  std::string data;
  u8 key;
};

// Appends the value lowest byte first, whatever the byte order of the machine running the tests:
// 1000 (0x3E8) becomes E8 03 00 00.
void put32(std::string &out, u32 value) {
  for (int i = 0; i < 4; i++) out.push_back((char)(u8)(value >> (8 * i)));
}

// The decoded table of contents for the entries, whose data is laid out back
// to back from the start of the file.
std::string plain_table(const std::vector<TestEntry> &entries) {
  std::string table;
  // A record is two zero-terminated names, then offset, size and a reserved word of 4 bytes each,
  // then the key byte: 13 bytes after the names. The standard entries hold 20, 256, 22 and 3
  // bytes, so their offsets come out as 0, 20, 276 and 298.
  u32 offset = 0;
  for (const TestEntry &e : entries) {
    table += e.name1;
    table.push_back('\0');
    table += e.name2;
    table.push_back('\0');
    put32(table, offset);
    put32(table, (u32)e.data.size());
    put32(table, 0xDEADBEEF);  // reserved, never read
    table.push_back((char)e.key);
    offset += (u32)e.data.size();
  }
  return table;
}

// An archive with the given decoded table (so tests can damage it) and count.
std::string archive_bytes(const std::vector<TestEntry> &entries, const std::string &table, u32 count,
                          u8 table_key) {
  // Only the data bytes are taken from entries here. The table and the count are written as given,
  // so a test can make them contradict the data or each other.
  std::string out;
  for (const TestEntry &e : entries)
    for (char c : e.data) out.push_back((char)((u8)c ^ e.key));
  u32 table_offset = (u32)out.size();
  for (char c : table) out.push_back((char)((u8)c ^ table_key));
  // The trailer closes the file: magic, table offset, count and table key, 4 + 4 + 4 + 1 = 13
  // bytes. It is stored plain, because the key in it is needed to decode the table.
  put32(out, KS_IO_ARCHIVE_MAGIC);
  put32(out, table_offset);
  put32(out, count);
  out.push_back((char)table_key);
  return out;
}

// The well-formed archive: table and count are both derived from the entries, so they agree.
std::string archive_bytes(const std::vector<TestEntry> &entries, u8 table_key = 0xA7) {
  return archive_bytes(entries, plain_table(entries), (u32)entries.size(), table_key);
}

// Each byte equals its own position, so a test can tell the expected byte from the offset alone:
// after a seek to 200 the next byte must be 200.
std::string all_bytes() {
  std::string s;
  for (int i = 0; i < 256; i++) s.push_back((char)i);
  return s;
}

// The order matters to the tests: "data\levels.txt" must stay entry 1, and "gfx\all.bin" must
// start at 20, behind another entry's data. The list is a static local, so the returned reference
// stays valid between calls.
const std::vector<TestEntry> &standard_entries() {
  static const std::vector<TestEntry> entries = {
      {"data\\levels.txt", "LEVELS.TXT", "first\r\nsecond\r\nthird", 0x5C},
      {"gfx\\all.bin", "gfx\\other.bin", all_bytes(), 0xE1},
      {"data\\ends.txt", "ends.txt", "a\r\nb|a\n\rb|a\rb|a\nb|a\r\rb", 0x33},
      {"data\\short.txt", "short.txt", "xyz", 0x01},
  };
  return entries;
}

// Runs the foundation with an archive file in a fresh folder, which is also
// the current directory for the disk lookups.
class ArchiveTest : public ::testing::Test {
 protected:
  // The current directory belongs to the whole process, so it is saved here and put back by
  // TearDown. The archive path is kept in two forms: the test's own file helpers take the native
  // one, the module's configuration the Windows one.
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    saved_cwd_ = cwd;
    dir_ = ks_test_temp_dir("archive");
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    archive_native_ = dir_ + "/resource.dat";
    archive_ = ks_test_win_path(archive_native_);
  }
  void TearDown() override {
    // started_ says whether the modules are running. A test that stops them itself must clear it,
    // or they would be stopped a second time here.
    if (started_) ks_test_engine_stop();
    ks_test_switches().io = {0, 0, nullptr, nullptr};
    ASSERT_EQ(chdir(saved_cwd_.c_str()), 0);
  }
  // Starts the modules with the archive and returns ks_io_init's result.
  int start(const std::string &bytes) {
    // The modules are first started without an archive; then ks_io alone is stopped and
    // initialised again with one. This way the test sees ks_io_init's own result, 0 for a damaged
    // archive, while the other modules are up in either case.
    ks_test_write_file(archive_native_, bytes);
    ks_test_switches().io = {0, 0, nullptr, nullptr};
    EXPECT_TRUE(ks_test_engine_start());
    started_ = true;
    ks_io_deinit();
    // config_ and archive_ are members rather than locals, so the pointers handed to ks_io_init
    // stay valid after start has returned.
    config_ = {0, 0, archive_.c_str(), nullptr};
    return ks_io_init(&config_);
  }
  // Reads in pieces of 100 bytes until a read delivers nothing, so a 256-byte entry takes reads of
  // 100, 100 and 56 and also exercises continuing from the last position.
  std::string read_all(KS_FILE *f) {
    std::string out;
    char buffer[100];
    size_t got;
    while ((got = ks_io_fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, got);
    return out;
  }
  // Looks for a part of the text, as a box may hold the message and the file name together.
  bool box_with(const char *text) {
    for (const KsTestBox &b : ks_test_boxes())
      if (b.text.find(text) != std::string::npos) return true;
    return false;
  }

  std::string saved_cwd_, dir_, archive_native_, archive_;
  KS_IO_CONFIG config_{};
  bool started_ = false;
};

TEST_F(ArchiveTest, EntriesReadBackByteForByteUnderEitherName) {
  ASSERT_EQ(start(archive_bytes(standard_entries())), 1);
  ASSERT_EQ(ks_io_toc_count, 4u);
  for (const TestEntry &e : standard_entries()) {
    for (const std::string &name : {e.name1, e.name2}) {
      KS_FILE *f = ks_io_fopen(name.c_str(), "rb");
      ASSERT_NE(f, nullptr) << name;
      // entry is the entry's number counted from 1; 0 marks a file that came from disk, so this
      // proves where the bytes were read.
      EXPECT_NE(f->entry, 0u);
      EXPECT_EQ(read_all(f), e.data) << name;
      EXPECT_EQ(ks_io_feof(f), 16);
      EXPECT_EQ(ks_io_fclose(f), 0);
    }
  }
}

TEST_F(ArchiveTest, NamesMatchInAnyCase) {
  ASSERT_EQ(start(archive_bytes(standard_entries())), 1);
  for (const char *name : {"DATA\\LEVELS.TXT", "data\\levels.txt", "Data\\Levels.txt", "levels.txt"}) {
    KS_FILE *f = ks_io_fopen(name, "rb");
    ASSERT_NE(f, nullptr) << name;
    // Four spellings, the last of them the second name, must lead to the same first entry.
    EXPECT_EQ(f->entry, 1u) << name;
    ks_io_fclose(f);
  }
}

TEST_F(ArchiveTest, ManyEntriesOpenAtOnceEachWithItsOwnPosition) {
  ASSERT_EQ(start(archive_bytes(standard_entries())), 1);
  KS_FILE *a = ks_io_fopen("gfx\\all.bin", "rb");
  KS_FILE *b = ks_io_fopen("gfx\\all.bin", "rb");
  KS_FILE *c = ks_io_fopen("short.txt", "rb");
  ASSERT_TRUE(a && b && c);
  // a and b are the same entry opened twice. Moving a to 200 must leave b at 0, and the reads from
  // b and c in between must not disturb a, which goes on with 201.
  EXPECT_EQ(ks_io_fseek(a, 200, SEEK_SET), 0);
  EXPECT_EQ(ks_io_fgetc(a), 200);
  EXPECT_EQ(ks_io_fgetc(b), 0);
  EXPECT_EQ(ks_io_fgetc(c), 'x');
  EXPECT_EQ(ks_io_fgetc(a), 201);
  ks_io_fclose(a);
  ks_io_fclose(b);
  ks_io_fclose(c);
}

TEST_F(ArchiveTest, ReadingPastTheEndDeliversOnlyTheEntry) {
  ASSERT_EQ(start(archive_bytes(standard_entries())), 1);
  KS_FILE *f = ks_io_fopen("short.txt", "rb");
  ASSERT_NE(f, nullptr);
  char buffer[16] = {};
  ks_io_bytes_read_set(0);
  // Elements of 2 bytes: only one whole element fits in the 3 bytes.
  EXPECT_EQ(ks_io_fread(buffer, 2, 5, f), 1u);
  EXPECT_EQ(std::string(buffer, 2), "xy");
  // The single byte left over from the 2-byte read was not consumed: it is delivered now, as the
  // first byte of this read.
  EXPECT_EQ(ks_io_fread(buffer, 1, 10, f), 1u);
  EXPECT_EQ(buffer[0], 'z');
  EXPECT_EQ(ks_io_fread(buffer, 1, 10, f), 0u);
  // 2 bytes from the first read and 1 from the second. The incomplete element and the empty read
  // add nothing to the counter.
  EXPECT_EQ(ks_io_bytes_read_get(), 3u);
  EXPECT_EQ(ks_io_feof(f), 16);
  EXPECT_EQ(ks_io_fgetc(f), -1);
  // The neighbouring entry's bytes never show through.
  char line[16];
  EXPECT_EQ(ks_io_fgets(line, sizeof line, f), nullptr);
  // An element size of 0 delivers nothing and does not fault.
  ks_io_rewind(f);
  EXPECT_EQ(ks_io_fread(buffer, 0, 10, f), 0u);
  EXPECT_EQ(ks_io_ftell(f), 0);
  ks_io_fclose(f);
}

TEST_F(ArchiveTest, GetcDecodesEveryByteValue) {
  ASSERT_EQ(start(archive_bytes(standard_entries())), 1);
  KS_FILE *f = ks_io_fopen("gfx\\other.bin", "rb");
  ASSERT_NE(f, nullptr);
  // Byte 255 must come back as 255 and not as -1, which is kept for the end of the entry.
  for (int i = 0; i < 256; i++) ASSERT_EQ(ks_io_fgetc(f), i);
  EXPECT_EQ(ks_io_fgetc(f), -1);
  EXPECT_EQ(ks_io_feof(f), 16);
  ks_io_fclose(f);
}

TEST_F(ArchiveTest, EveryLineEndEndsOneLine) {
  // CR LF and LF CR count as one line end, but two equal characters are two, so "a\r\rb" has an
  // empty line in the middle. A line end that closes the data starts no further line: "b\r\n"
  // gives "b" and nothing after it.
  struct Case {
    const char *bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\r\nb", {"a", "b"}},
      {"a\n\rb", {"a", "b"}},
      {"a\rb", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\r\rb", {"a", "", "b"}},
      {"a\r\n\r\nb\r\n", {"a", "", "b"}},
      {"\r\n", {""}},
      {"", {}},
  };
  std::vector<TestEntry> entries;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    std::string name = "case" + std::to_string(i);
    // Each entry gets a different key, 0x11 for the first up to 0x88 for the eighth, so a byte
    // decoded with a neighbour's key would not match.
    entries.push_back({name, name + ".x", cases[i].bytes, (u8)(0x11 * (i + 1))});
  }
  ASSERT_EQ(start(archive_bytes(entries)), 1);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    KS_FILE *f = ks_io_fopen(entries[i].name1.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<std::string> lines;
    char buffer[64];
    while (ks_io_fgets(buffer, sizeof buffer, f)) lines.push_back(buffer);
    EXPECT_EQ(lines, cases[i].lines) << "case " << i;
    // The last call returned null, and even then it must leave an empty string in the buffer. For
    // the entry without bytes it is the only call, so nothing else could have filled the buffer.
    EXPECT_EQ(buffer[0], 0) << "case " << i;
    ks_io_fclose(f);
  }
}

TEST_F(ArchiveTest, LineEndAtTheEntrysEndDoesNotReadTheNeighbour) {
  // The first entry ends with CR; the next entry's first byte decodes to LF
  // under the first entry's key, which must not be taken as part of the line end.
  std::vector<TestEntry> entries = {{"one", "one", "a\r", 0x20}, {"two", "two", std::string(1, (char)('\n' ^ 0x20 ^ 0x40)), 0x40}};
  ASSERT_EQ(start(archive_bytes(entries)), 1);
  KS_FILE *f = ks_io_fopen("one", "rb");
  ASSERT_NE(f, nullptr);
  char buffer[8];
  ASSERT_NE(ks_io_fgets(buffer, sizeof buffer, f), nullptr);
  EXPECT_STREQ(buffer, "a");
  // Two bytes were taken, 'a' and CR. The neighbour's byte is stored as 0x0A ^ 0x20 = 0x2A, which
  // the first key 0x20 would decode to LF; a reader that looked past the entry would therefore
  // stand at 3.
  EXPECT_EQ(ks_io_ftell(f), 2);
  EXPECT_EQ(ks_io_fgets(buffer, sizeof buffer, f), nullptr);
  ks_io_fclose(f);
}

TEST_F(ArchiveTest, LongLineIsCutToTheBuffer) {
  ASSERT_EQ(start(archive_bytes(standard_entries())), 1);
  KS_FILE *f = ks_io_fopen("data\\levels.txt", "rb");
  ASSERT_NE(f, nullptr);
  char buffer[4];
  ASSERT_NE(ks_io_fgets(buffer, sizeof buffer, f), nullptr);
  // A buffer of 4 holds 3 characters and the terminator. The rest of the line stays for the next
  // call, which delivers "st" and takes the CR LF with it, so the third call starts with "second".
  EXPECT_STREQ(buffer, "fir");
  ASSERT_NE(ks_io_fgets(buffer, sizeof buffer, f), nullptr);
  EXPECT_STREQ(buffer, "st");
  ASSERT_NE(ks_io_fgets(buffer, sizeof buffer, f), nullptr);
  EXPECT_STREQ(buffer, "sec");
  ks_io_fclose(f);
}

TEST_F(ArchiveTest, SeeksCountFromTheEntry) {
  ASSERT_EQ(start(archive_bytes(standard_entries())), 1);
  KS_FILE *f = ks_io_fopen("gfx\\all.bin", "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ks_io_fseek(f, 0, SEEK_END), 0);
  EXPECT_EQ(ks_io_ftell(f), 256);
  // The end is judged by position: the seek alone sets it, with no read attempted first, and a
  // seek back clears it again.
  EXPECT_EQ(ks_io_feof(f), 16);
  EXPECT_EQ(ks_io_fseek(f, -6, SEEK_END), 0);
  EXPECT_EQ(ks_io_ftell(f), 250);
  EXPECT_EQ(ks_io_feof(f), 0);
  EXPECT_EQ(ks_io_fgetc(f), 250);
  EXPECT_EQ(ks_io_fseek(f, 10, SEEK_SET), 0);
  EXPECT_EQ(ks_io_fgetc(f), 10);
  // The read of byte 10 left the position at 11, so 5 further is 16. The read after that moves it
  // to 17, and 7 back is 10.
  EXPECT_EQ(ks_io_fseek(f, 5, SEEK_CUR), 0);
  EXPECT_EQ(ks_io_ftell(f), 16);
  EXPECT_EQ(ks_io_fgetc(f), 16);
  EXPECT_EQ(ks_io_fseek(f, -7, SEEK_CUR), 0);
  EXPECT_EQ(ks_io_fgetc(f), 10);
  // Past the end is allowed; reads there deliver nothing.
  EXPECT_EQ(ks_io_fseek(f, 300, SEEK_SET), 0);
  EXPECT_EQ(ks_io_ftell(f), 300);
  char buffer[4];
  EXPECT_EQ(ks_io_fread(buffer, 1, 4, f), 0u);
  EXPECT_EQ(ks_io_fgetc(f), -1);
  ks_io_rewind(f);
  EXPECT_EQ(ks_io_ftell(f), 0);
  EXPECT_EQ(ks_io_fgetc(f), 0);
  ks_io_fclose(f);
}

TEST_F(ArchiveTest, SeekBeforeTheEntryIsRefusedAndKeepsThePosition) {
  ASSERT_EQ(start(archive_bytes(standard_entries())), 1);
  KS_FILE *f = ks_io_fopen("gfx\\all.bin", "rb");  // the second entry: bytes lie before it
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(ks_io_fseek(f, 4, SEEK_SET), 0);
  // The target is counted from the entry's start, here 4 - 768 = -764. A refused seek must leave
  // the position at 4, which is checked after each attempt.
  EXPECT_NE(ks_io_fseek(f, -768, SEEK_CUR), 0);
  EXPECT_EQ(ks_io_ftell(f), 4);
  // Position -1 would be byte 19 of the archive, a real byte of the entry in front; it must be
  // refused although the file could be read there.
  EXPECT_NE(ks_io_fseek(f, -1, SEEK_SET), 0);
  EXPECT_EQ(ks_io_ftell(f), 4);
  // The entry has 256 bytes, so -257 from the end is one byte before its start, while the -256
  // further down lands exactly on 0 and is accepted.
  EXPECT_NE(ks_io_fseek(f, -257, SEEK_END), 0);
  EXPECT_EQ(ks_io_ftell(f), 4);
  EXPECT_EQ(ks_io_fseek(f, -256, SEEK_END), 0);
  EXPECT_EQ(ks_io_ftell(f), 0);
  EXPECT_EQ(ks_io_fgetc(f), 0);
  ks_io_fclose(f);
}

TEST_F(ArchiveTest, WritesIntoAnEntryAreRefusedAndShown) {
  const std::string before = archive_bytes(standard_entries());
  ASSERT_EQ(start(before), 1);  // report switch off: only code 25 shows
  struct Case {
    const char *mode;
    u32 bits;
  } cases[] = {{"wb", KS_IO_MODE_WRITE}, {"w", KS_IO_MODE_WRITE}, {"r+b", 3}, {"r+t", 3}, {"w+b", 3}, {"wt", 2}, {"wb+", 2}, {"ab", 2}};  // only "w+" as written gives the read bit
  for (const Case &c : cases) {
    KS_FILE *f = ks_io_fopen("data\\short.txt", c.mode);
    ASSERT_NE(f, nullptr) << c.mode;
    EXPECT_EQ(f->mode, c.bits) << c.mode;
    // The boxes are cleared before each call, so a box found afterwards belongs to that call and
    // not to an earlier mode or function.
    ks_test_boxes_clear();
    EXPECT_EQ(ks_io_fwrite("abc", 1, 3, f), -1) << c.mode;
    EXPECT_EQ(ks_error_code, KS_IO_ERR_RESOURCE_WRITE);
    EXPECT_EQ(ks_error_module, ks_io_index);
    EXPECT_TRUE(box_with("Attempting to write into the resource. This is not allowed.")) << c.mode;
    EXPECT_TRUE(box_with("data\\short.txt")) << c.mode;
    ks_test_boxes_clear();
    EXPECT_EQ(ks_io_fputc('q', f), -1);
    EXPECT_TRUE(box_with("Attempting to write into the resource."));
    ks_test_boxes_clear();
    EXPECT_EQ(ks_io_fputs("q", f), -1);
    EXPECT_TRUE(box_with("Attempting to write into the resource."));
    // The first byte still comes back after three refused writes, so a refusal does not move the
    // position.
    if (c.bits & KS_IO_MODE_READ) {
      EXPECT_EQ(ks_io_fgetc(f), 'x') << c.mode;
    }
    EXPECT_EQ(ks_io_fclose(f), 0);
  }
  // Nothing reached the archive, and no mode truncated it.
  EXPECT_EQ(ks_test_read_file(archive_native_), before);
}

TEST_F(ArchiveTest, ReadOnlyArchiveStillOpensForEveryMode) {
  const std::string bytes = archive_bytes(standard_entries());
  ASSERT_EQ(start(bytes), 1);
  ASSERT_EQ(chmod(archive_native_.c_str(), 0444), 0);
  // Mode bits bind only a user without the right to override them: the opens
  // run in a child that gives up root first, when the tests run as root.
  fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group has to go first, because after setuid the process no longer has the right to
    // change it. The child reports by exit code and leaves through _exit, so it does not run the
    // parent's test clean-up a second time.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    if (access(archive_native_.c_str(), W_OK) == 0) _exit(3);
    // Three of these modes ask for writing, which the disk would refuse for this file. They
    // succeed only when the archive is opened for reading whatever the mode says.
    for (const char *mode : {"rb", "r+t", "wb", "w+b"}) {
      KS_FILE *f = ks_io_fopen("data\\levels.txt", mode);
      if (!f || f->entry == 0) _exit(4);
      ks_io_fclose(f);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code, so this must hold before WEXITSTATUS means
  // anything.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: could not give up root, 3: archive writable, 4: an open failed";
  EXPECT_EQ(ks_test_read_file(archive_native_), bytes);
}

TEST_F(ArchiveTest, ModeBitsOfEntries) {
  ASSERT_EQ(start(archive_bytes(standard_entries())), 1);
  // Write-only: reads are refused with code 20.
  KS_FILE *f = ks_io_fopen("short.txt", "wb");
  ASSERT_NE(f, nullptr);
  char buffer[8];
  EXPECT_EQ(ks_io_fread(buffer, 1, 3, f), 0u);
  EXPECT_EQ(ks_error_code, KS_IO_ERR_WRITE_ONLY);
  EXPECT_STREQ(ks_error_detail_text, "File: short.txt in ks_io_fread");
  // A refused fgetc gives 0 here, not the -1 of an entry's end, so a caller can tell a wrong mode
  // only from the error code. The detail text names the function that refused.
  EXPECT_EQ(ks_io_fgetc(f), 0);
  EXPECT_STREQ(ks_error_detail_text, "File: short.txt in ks_io_fgetc");
  EXPECT_EQ(ks_io_fgets(buffer, sizeof buffer, f), nullptr);
  EXPECT_STREQ(ks_error_detail_text, "File: short.txt in ks_io_fgets");
  ks_io_fclose(f);
  // A mode with no bit at all: code 18, and the file is still returned.
  f = ks_io_fopen("short.txt", "b");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->mode, 0u);
  EXPECT_EQ(ks_error_code, KS_IO_ERR_MODE);
  EXPECT_STREQ(ks_error_detail_text, "short.txt");
  ks_io_fclose(f);
  // Read-only: a write is refused with 19 before the archive is considered.
  f = ks_io_fopen("short.txt", "rb");
  ASSERT_NE(f, nullptr);
  ks_test_boxes_clear();
  // The order of the checks shows in the result: a read-only file gives 0 and no box, whereas a
  // writable mode on an entry gives -1 and a box.
  EXPECT_EQ(ks_io_fwrite("a", 1, 1, f), 0);
  EXPECT_EQ(ks_error_code, KS_IO_ERR_READ_ONLY);
  EXPECT_STREQ(ks_error_detail_text, "File: short.txt in ks_io_fwrite");
  EXPECT_EQ(ks_io_flush(f), -1);
  EXPECT_STREQ(ks_error_detail_text, "File: short.txt in ks_io_flush");
  EXPECT_TRUE(ks_test_boxes().empty());
  ks_io_fclose(f);
}

TEST_F(ArchiveTest, NameNotInTheArchiveComesFromDisk) {
  ASSERT_EQ(start(archive_bytes(standard_entries())), 1);
  ks_test_write_file(dir_ + "/loose.txt", "on disk");
  KS_FILE *f = ks_io_fopen("loose.txt", "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->entry, 0u);
  EXPECT_EQ(read_all(f), "on disk");
  ks_io_fclose(f);
  // A name longer than any entry is not an entry and goes to the disk lookup.
  std::string long_name(5000, 'a');
  // 5000 characters are also more than Linux allows for a file name, so the disk lookup fails in
  // turn and the ordinary open error is left behind.
  EXPECT_EQ(ks_io_fopen(long_name.c_str(), "rb"), nullptr);
  EXPECT_EQ(ks_error_code, KS_IO_ERR_OPEN);
}

TEST_F(ArchiveTest, RemoveNeverDeletesAnEntry) {
  const std::string bytes = archive_bytes(standard_entries());
  ASSERT_EQ(start(bytes), 1);
  EXPECT_EQ(ks_io_remove("data\\levels.txt"), 0);
  // The whole archive is compared and the entry is opened again, so neither the file nor the table
  // in memory may have changed.
  EXPECT_EQ(ks_test_read_file(archive_native_), bytes);
  KS_FILE *f = ks_io_fopen("data\\levels.txt", "rb");
  EXPECT_NE(f, nullptr);
  ks_io_fclose(f);
}

TEST_F(ArchiveTest, EntryWhoseDataLiesOutsideTheArchiveIsRefusedAtOpen) {
  std::vector<TestEntry> entries = {{"good", "good", "12345", 0x10}, {"bad", "bad", "", 0x20}};
  std::string table = plain_table(entries);
  // Point the second entry at 1000 bytes far beyond the file.
  size_t record = table.find("bad") + 8;
  table[record + 4] = (char)0xE8;
  table[record + 5] = (char)0x03;
  // The start still succeeds: a record's range is checked when the entry is opened, so one bad
  // record does not cost the others. The bad entry claims 5 + 1000 = 1005 bytes in a file of 62.
  ASSERT_EQ(start(archive_bytes(entries, table, 2, 0x42)), 1);
  EXPECT_EQ(ks_io_fopen("bad", "rb"), nullptr);
  EXPECT_EQ(ks_error_code, KS_IO_ERR_OPEN);
  KS_FILE *f = ks_io_fopen("good", "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(read_all(f), "12345");
  ks_io_fclose(f);
}

TEST_F(ArchiveTest, DamagedArchivesLeaveDiskFilesOnly) {
  const std::vector<TestEntry> &entries = standard_entries();
  const std::string good = archive_bytes(entries);
  // Offset of the 13-byte trailer: magic at +0, table offset at +4, count at +8, key at +12.
  const size_t trailer = good.size() - 13;
  // A copy of the good archive with one 32-bit field replaced, lowest byte first; good itself
  // stays unchanged for the next case.
  auto with32 = [&](size_t at, u32 value) {
    std::string b = good;
    for (int i = 0; i < 4; i++) b[at + i] = (char)(u8)(value >> (8 * i));
    return b;
  };
  // Each of these tables is long enough for its count, so the walk itself
  // has to notice where it runs out.
  const std::string no_terminator(20, 'a');
  // The length 14 is given because the text holds zero bytes, at which it would otherwise be cut.
  // Only 2 of the record's 13 bytes follow the names. The smallest possible entry takes 2 + 13 =
  // 15 bytes, and this table has 16.
  const std::string record_short = std::string("aaaaaaaaaa\0bb\0", 14) + "\1\2";
  // The first name ends properly, but the 13 bytes after it hold no terminator for the second.
  const std::string second_runs_out = std::string("abc\0", 4) + "defghijklmnop";
  struct Case {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"bad magic", with32(trailer, 0xBABEFACF)},
      {"table offset inside the trailer", with32(trailer + 4, (u32)trailer)},
      {"table offset past the file", with32(trailer + 4, 0xFFFFFFF0u)},
      {"8 bytes", good.substr(good.size() - 8)},
      {"12 bytes", good.substr(good.size() - 12)},
      {"empty", ""},
      {"count past the table", with32(trailer + 8, (u32)entries.size() + 1)},
      {"huge count", with32(trailer + 8, 0xFFFFFFFFu)},
      {"name without terminator", archive_bytes({}, no_terminator, 1, 0x77)},
      {"record past the table", archive_bytes({}, record_short, 1, 0x77)},
      {"second name runs out", archive_bytes({}, second_runs_out, 1, 0x77)},
  };
  // Each round starts the modules, checks the failure and stops them, so the cases do not depend
  // on one another.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ks_test_write_file(dir_ + "/loose.txt", "disk");
    EXPECT_EQ(start(c.bytes), 0);
    EXPECT_EQ(ks_error_code, KS_IO_ERR_RESOURCE_INIT);
    EXPECT_EQ(ks_error_module, ks_io_index);
    EXPECT_EQ(ks_io_toc, nullptr);
    KS_FILE *f = ks_io_fopen("loose.txt", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_all(f), "disk");
    ks_io_fclose(f);
    // The entry's name no longer leads anywhere: there is no table, and no such file on disk.
    EXPECT_EQ(ks_io_fopen("data\\levels.txt", "rb"), nullptr);
    // The failed init left no file open.
    ks_test_boxes_clear();
    ks_test_engine_stop();
    // The modules were just stopped, so TearDown must not do it again if this was the last round.
    started_ = false;
    EXPECT_TRUE(ks_test_boxes().empty());
  }
}

TEST_F(ArchiveTest, MissingArchiveIsAlwaysShown) {
  // start() is not used because it would write an archive file. The report switches are off, and
  // the box must appear all the same.
  ks_test_switches().io = {0, 0, nullptr, nullptr};
  ASSERT_TRUE(ks_test_engine_start());
  started_ = true;
  ks_io_deinit();
  ks_test_boxes_clear();
  config_ = {0, 0, "no such archive.dat", nullptr};
  EXPECT_EQ(ks_io_init(&config_), 0);
  EXPECT_EQ(ks_error_code, KS_IO_ERR_OPEN);
  EXPECT_TRUE(box_with("Could not open file"));
  EXPECT_TRUE(box_with("no such archive.dat"));
}

// One line as the reader takes it from an entry's bytes d at position p.
bool model_gets(const std::string &d, size_t &p, int size, std::string &line) {
  line.clear();
  if (p >= d.size()) return false;
  bool line_end = false;
  while ((int)line.size() < size - 1 && p < d.size()) {
    char c = d[p++];
    if (c == '\r' || c == '\n') {
      // A line end is noted apart from the text. When "abc\r\n" is read with size 4, the first
      // call fills up with "abc" and the next finds only the line end; that is an empty line and
      // still counts as read.
      line_end = true;
      char other = c == '\r' ? '\n' : '\r';
      if (p < d.size() && d[p] == other) p++;
      break;
    }
    line.push_back(c);
  }
  return !line.empty() || line_end;
}

TEST_F(ArchiveTest, MixedReadsAndSeeksKeepThePositionInStep) {
  // The middle entry has neighbours on both sides, line ends of every kind
  // and bytes of every value.
  std::string data;
  // Fixed seeds make each run use the same data and the same steps, so a failure can be repeated
  // from its step number.
  std::mt19937 bytes_rng(7);
  const char pieces[] = "ab\r\n\r\n\n\rxyz\r";
  // Every third byte is random; the others come from pieces, where line ends are frequent. The -1
  // leaves out the terminating zero.
  for (int i = 0; i < 600; i++) data.push_back(i % 3 ? pieces[bytes_rng() % (sizeof pieces - 1)] : (char)(bytes_rng() & 0xFF));
  std::vector<TestEntry> entries = {{"before", "before", std::string(50, '\r'), 0x0D},
                                    {"middle", "middle", data, 0x9B},
                                    {"after", "after", std::string(50, '\n'), 0x0A}};
  ASSERT_EQ(start(archive_bytes(entries)), 1);
  KS_FILE *f = ks_io_fopen("middle", "rb");
  ASSERT_NE(f, nullptr);
  // The length of the entry in front, and so the place in the archive where the middle entry
  // starts.
  const long offset = 50;
  const long n = (long)data.size();
  size_t p = 0;
  u32 bytes = 0;
  ks_io_bytes_read_set(0);
  std::mt19937 rng(1234);
  for (int step = 0; step < 4000; step++) {
    SCOPED_TRACE("step " + std::to_string(step));
    switch (rng() % 8) {
      case 0: {
        int expected = (long)p < n ? (u8)data[p++] : -1;
        if (expected >= 0) bytes++;
        ASSERT_EQ(ks_io_fgetc(f), expected);
        break;
      }
      case 1: {
        size_t size = 1 + rng() % 3, count = rng() % 20;
        // Only whole elements count: with 5 bytes left and a size of 3 the result is 1, and 2
        // bytes stay unread. The test for p < n is needed because a seek may go past the end,
        // where n - p would turn into a huge unsigned number.
        size_t whole = (long)p < n ? std::min(count, (size_t)(n - (long)p) / size) : 0;
        char buffer[64];
        ASSERT_EQ(ks_io_fread(buffer, size, count, f), whole);
        if (whole) {
          ASSERT_EQ(std::string(buffer, whole * size), data.substr(p, whole * size));
        }
        p += whole * size;
        bytes += (u32)(whole * size);
        break;
      }
      case 2: {
        int size = 1 + (int)(rng() % 12);
        size_t before = p;
        std::string line;
        bool ok = model_gets(data, p, size, line);
        // The counter includes the line-end characters, which are consumed but not put into the
        // line.
        bytes += (u32)(p - before);
        char buffer[16];
        char *got = ks_io_fgets(buffer, size, f);
        ASSERT_EQ(got != nullptr, ok);
        // Also compared when the call returned null: the buffer must then hold an empty string.
        ASSERT_EQ(std::string(buffer), line);
        break;
      }
      case 3:
      case 4: {
        int origin = (int)(rng() % 3);
        long base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? (long)p : n;
        // The targets run from -3 to n + 8, so both a refused seek before the entry and an
        // accepted one past its end occur. The target is then turned into a distance from the
        // chosen origin.
        long target = (long)(rng() % (n + 12)) - 3;
        int result = ks_io_fseek(f, (i32)(target - base), origin);
        if (target < 0) {
          ASSERT_NE(result, 0);
        } else {
          ASSERT_EQ(result, 0);
          p = (size_t)target;
        }
        break;
      }
      case 5:
        ks_io_rewind(f);
        p = 0;
        break;
      case 6:
        ASSERT_EQ(ks_io_feof(f), (long)p >= n ? 16 : 0);
        break;
      default:
        break;
    }
    // The record's position, the stream's own, and the model agree.
    ASSERT_EQ(ks_io_ftell(f), (long)p);
    // The underlying stream must stand at the entry's start plus the position, after refused seeks
    // and reads at the end as well.
    ASSERT_EQ(ftell(f->stream), offset + (long)p);
  }
  EXPECT_EQ(ks_io_bytes_read_get(), bytes);
  ks_io_fclose(f);
}

TEST_F(ArchiveTest, ArchiveCutShortAfterInitReadsWhatIsThere) {
  ASSERT_EQ(start(archive_bytes(standard_entries())), 1);
  // "gfx\all.bin" starts at 20; the archive now ends 100 bytes into it.
  ASSERT_EQ(truncate(archive_native_.c_str(), 120), 0);
  // The table was taken in at the start, so the entry is still found although its table is cut off
  // from the file.
  KS_FILE *f = ks_io_fopen("gfx\\all.bin", "rb");
  ASSERT_NE(f, nullptr);
  char buffer[256];
  ks_io_bytes_read_set(0);
  ASSERT_EQ(ks_io_fread(buffer, 1, sizeof buffer, f), 100u);
  for (int i = 0; i < 100; i++) ASSERT_EQ((u8)buffer[i], i);
  EXPECT_EQ(ks_io_ftell(f), 100);
  // The end is measured against the 256 bytes in the table. At 100 the entry is not at its end,
  // though no more bytes can be had, so a loop that waits only for feof would not finish here.
  EXPECT_EQ(ks_io_feof(f), 0);
  EXPECT_EQ(ks_io_fgetc(f), -1);
  EXPECT_EQ(ks_io_fgets(buffer, sizeof buffer, f), nullptr);
  EXPECT_EQ(ks_io_ftell(f), 100);
  EXPECT_EQ(ks_io_bytes_read_get(), 100u);
  // The failed reads must not have moved the position: 100 - 10 gives 90, and the byte there is
  // 90.
  EXPECT_EQ(ks_io_fseek(f, -10, SEEK_CUR), 0);
  EXPECT_EQ(ks_io_fgetc(f), 90);
  EXPECT_EQ(ks_io_ftell(f), 91);
  ks_io_fclose(f);
}

TEST_F(ArchiveTest, ZeroEntriesWithATableIsUsable) {
  // A table of padding and no entries: valid, nothing is an entry.
  ASSERT_EQ(start(archive_bytes({}, std::string(5, '\0'), 0, 0x12)), 1);
  // The table pointer is set even with a count of 0, which tells a valid empty archive from a
  // failed start, where it is null.
  EXPECT_NE(ks_io_toc, nullptr);
  EXPECT_EQ(ks_io_toc_count, 0u);
  EXPECT_EQ(ks_io_fopen("anything", "rb"), nullptr);
}

}  // namespace
