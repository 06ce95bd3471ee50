// Data folders and the first-run set-up: the U3 folder, the user data folder
// and its title, where files are written, the settings-INI path over the
// module's life, existence tests, copies, load and save, and the tools.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ks_error.h"
#include "ks_io.h"
#include "ks_io_internal.h"
#include "ks_mem.h"
#include "support_engine.h"
#include "win_kernel.h"

namespace fs = std::filesystem;

namespace {

// Makes a program the module can launch: the first line names the shell and mode 0755 allows
// running it. The tests use such scripts in place of the set-up tools, with an exit code that
// shows which one ran.
void write_script(const std::string &path, const std::string &body) {
  ks_test_write_file(path, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
}

// Lowest byte first, so 9 is written as 09 00 00 00.
void put_u32(std::string &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A one-entry resource archive in the file layer's format.
void write_archive(const std::string &path, const std::string &name, const std::string &data, uint8_t key) {
  // Four bytes in front keep the entry's data from starting at 0, so a reader that ignored the
  // offset would decode the wrong bytes. With the data "table" the entry lies at 4 and the table
  // of contents at 9.
  std::string file = "head";
  uint32_t offset = static_cast<uint32_t>(file.size());
  for (char c : data) file += static_cast<char>(c ^ key);
  // Both names of the entry are the same. Tests pass it in capitals and look it up in small
  // letters, which relies on names matching in any case.
  std::string toc = name + '\0' + name + '\0';
  put_u32(toc, offset);
  put_u32(toc, static_cast<uint32_t>(data.size()));
  put_u32(toc, 0);
  toc += static_cast<char>(key);
  uint32_t toc_offset = static_cast<uint32_t>(file.size());
  for (char c : toc) file += static_cast<char>(c ^ 0x77);
  put_u32(file, KS_IO_ARCHIVE_MAGIC);
  put_u32(file, toc_offset);
  put_u32(file, 1);
  file += static_cast<char>(0x77);
  ks_test_write_file(path, file);
}

// The fixed seed makes the result depend on the length alone, so a shorter text is the beginning
// of a longer one.
std::string random_bytes(size_t n) {
  std::mt19937 rng(1234);
  std::string out(n, '\0');
  for (char &c : out) c = static_cast<char>(rng() & 0xFF);
  return out;
}

// Gives each test a folder of its own as current directory and a user data root inside it. A test
// sets archive, ini and the environment first and then calls Start, which hands them to the
// modules. TearDown stops the modules without asking whether they run, so each test has to start
// them and has to start ks_io again after stopping it.
class DirTest : public ::testing::Test {
 protected:
  std::string dir, old_cwd, xdg;
  const char *archive = nullptr;
  const char *ini = "Settings.ini";

  void SetUp() override {
    dir = ks_test_temp_dir("dir");
    old_cwd = fs::current_path().string();
    fs::current_path(dir);
    xdg = dir + "/xdg";
    fs::create_directories(xdg);
    // The user data folder is looked up below this path, which keeps the tests out of the real
    // one. The U3 variable is removed in case the caller's environment has it.
    setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    unsetenv("U3_APP_DATA_PATH");
    ks_test_switches() = KsTestSwitches();
  }
  // Separate from SetUp, because the module takes in the U3 variable, the archive and the INI name
  // when it starts.
  void Start() {
    ks_test_switches().io.archive = archive;
    ks_test_switches().io.ini = ini;
    ASSERT_TRUE(ks_test_engine_start());
  }
  void TearDown() override {
    // Every block the module took is given back by the stop.
    EXPECT_EQ(ks_test_engine_stop(), 1);
    unsetenv("U3_APP_DATA_PATH");
    fs::current_path(old_cwd);
    fs::remove_all(dir);
  }
  std::string Win(const std::string &native) { return ks_test_win_path(native); }
  std::string WriteDir(const char *name, int *result = nullptr) {
    // The buffer starts full of 'x' without a zero byte, so the text comes out right only when the
    // call writes its own terminator.
    std::vector<char> buffer(8192, 'x');
    int r = ks_io_write_dir_get(name, buffer.data(), static_cast<u32>(buffer.size()));
    if (result) *result = r;
    return buffer.data();
  }
  // The folder as the module reports it: Windows form with a closing backslash, so a file name can
  // be added directly.
  std::string UserDir(const char *title) { return Win(xdg + "/Kestrune/" + title) + "\\"; }
};

// ---- Folders ------------------------------------------------------------------------

TEST_F(DirTest, WithoutU3FilesGoToTheUserFolder) {
  Start();
  int r = 0;
  EXPECT_EQ(WriteDir("highscor.dat", &r), Win(dir) + "\\");  // no user folder yet
  EXPECT_EQ(r, 1);
  // The result 0 says that no settings INI was found or made; the user folder is created all the
  // same and is used from here on.
  EXPECT_EQ(ks_io_settings_setup(ini, "Game"), 0);
  EXPECT_TRUE(fs::is_directory(xdg + "/Kestrune/Game"));
  ASSERT_NE(ks_io_user_dir, nullptr);
  EXPECT_EQ(std::string(ks_io_user_dir), UserDir("Game"));
  EXPECT_EQ(WriteDir("highscor.dat", &r), UserDir("Game"));
  EXPECT_EQ(r, 1);
  EXPECT_EQ(std::string(ks_io_ini_path_get()), UserDir("Game") + ini);

  // A name with a folder is written where it says.
  EXPECT_EQ(WriteDir("data\\x.txt", &r), "data\\x.txt");
  // 1 means a folder was returned, 0 that the name itself was copied and no folder is to be put in
  // front of it.
  EXPECT_EQ(r, 0);
  EXPECT_EQ(WriteDir("a/b", &r), "a/b");
  EXPECT_EQ(r, 0);
}

TEST_F(DirTest, TitleCharactersThatNoFolderMayHold) {
  Start();
  // Each forbidden character is replaced by one underscore, so the length stays the same: "a:b/c?"
  // becomes "a_b_c_", and the nine characters before the x become nine underscores.
  struct Case {
    const char *title, *folder;
  } cases[] = {{"a:b/c?", "a_b_c_"}, {"\"&'*:?\\/`x", "_________x"}, {"Plain Title 2", "Plain Title 2"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.title);
    ks_io_user_dir_init(ini, c.title);
    EXPECT_TRUE(fs::is_directory(xdg + "/Kestrune/" + c.folder));
    ASSERT_NE(ks_io_user_dir, nullptr);
    EXPECT_EQ(std::string(ks_io_user_dir), UserDir(c.folder));
  }
}

TEST_F(DirTest, WarningLogIsClearedOnlyWhenReporting) {
  Start();
  std::string folder = xdg + "/Kestrune/Game";
  fs::create_directories(folder);
  ks_test_write_file(folder + "/Warning.txt", "old");
  ks_io_user_dir_init(ini, "Game");
  EXPECT_TRUE(fs::exists(folder + "/Warning.txt"));
  // The switch is changed while the module is running and must count for the very next call.
  ks_test_switches().io.report = 1;
  ks_io_user_dir_init(ini, "Game");
  ks_test_switches().io.report = 0;
  EXPECT_FALSE(fs::exists(folder + "/Warning.txt"));
}

// ---- Systems without a shell-folder function -----------------------------------------------

// Stand-ins for the two libraries that may offer SHGetFolderPathA.
enum FakeProc { kNoProc, kWorks, kFails };
// What one pretended library does: whether it loads, and how it answers when asked for the
// function. proc plays no part when loads is false.
struct FakeLibrary {
  bool loads;
  FakeProc proc;
};
const char *const kFakeNames[2] = {"shell32.dll", "SHFolder.dll"};
FakeLibrary fake_libraries[2];
// Only the addresses are used, as two distinct handles that cannot be mistaken for null.
char fake_handles[2];
std::vector<std::string> fake_log;
int fake_loaded = 0;  // loaded and not yet released

// Gives -1 for a handle that fake_load did not hand out; the log then shows "?" instead of a
// library name.
int fake_index(HMODULE module) {
  for (int i = 0; i < 2; ++i)
    if (module == reinterpret_cast<HMODULE>(&fake_handles[i])) return i;
  return -1;
}

// Logs the attempt before deciding, so a library that fails to load also appears in the log.
HMODULE fake_load(LPCSTR name) {
  fake_log.push_back(std::string("load ") + name);
  for (int i = 0; i < 2; ++i)
    if (strcmp(name, kFakeNames[i]) == 0 && fake_libraries[i].loads) {
      ++fake_loaded;
      return reinterpret_cast<HMODULE>(&fake_handles[i]);
    }
  return nullptr;
}

// Exists but reports failure and leaves an empty path, which the caller must not take for a
// folder.
HRESULT WINAPI fake_folder_fails(HWND, int, HANDLE, DWORD, LPSTR path) {
  path[0] = '\0';
  return E_FAIL;
}

FARPROC fake_proc(HMODULE module, LPCSTR name) {
  int i = fake_index(module);
  fake_log.push_back(std::string("proc ") + (i < 0 ? "?" : kFakeNames[i]) + " " + name);
  if (i < 0 || strcmp(name, "SHGetFolderPathA") != 0) return nullptr;
  // The working case passes on the platform layer's own function, fetched with direct calls that
  // do not show up in the log.
  if (fake_libraries[i].proc == kWorks) return GetProcAddress(LoadLibraryA("shell32.dll"), name);
  if (fake_libraries[i].proc == kFails) return reinterpret_cast<FARPROC>(fake_folder_fails);
  return nullptr;
}

// Only a known handle lowers the count, so fake_loaded returns to 0 exactly when each successful
// load was matched by a release.
BOOL fake_free(HMODULE module) {
  int i = fake_index(module);
  fake_log.push_back(std::string("free ") + (i < 0 ? "?" : kFakeNames[i]));
  if (i < 0) return FALSE;
  --fake_loaded;
  return TRUE;
}

// The order of the three functions follows the fields of the structure: load, look up, release.
const KS_IO_LIBRARY_CALLS kFakeCalls = {fake_load, fake_proc, fake_free};

// Puts the ordinary library calls back after each test, even one that ended early, so the fakes do
// not reach the next test.
class NoShellFolderTest : public DirTest {
 protected:
  void TearDown() override {
    ks_io_library_calls_set(nullptr);
    DirTest::TearDown();
  }
};

TEST_F(NoShellFolderTest, LibraryLookupOrder) {
  Start();
  const std::string p32 = "proc shell32.dll SHGetFolderPathA", pf = "proc SHFolder.dll SHGetFolderPathA";
  // The search has two stopping points worth knowing: a shell32 that does not load ends it without
  // trying SHFolder, and so does a function that is found but fails. SHFolder is tried only when
  // shell32 loads and lacks the function.
  struct Case {
    const char *what;
    FakeLibrary shell32, shfolder;
    std::vector<std::string> log;
    bool user_folder;
  } cases[] = {
      {"shell32 does not load", {false, kNoProc}, {true, kWorks}, {"load shell32.dll"}, false},
      {"shell32 lacks it, SHFolder does not load",
       {true, kNoProc},
       {false, kNoProc},
       {"load shell32.dll", p32, "free shell32.dll", "load SHFolder.dll"},
       false},
      {"neither offers it",
       {true, kNoProc},
       {true, kNoProc},
       {"load shell32.dll", p32, "free shell32.dll", "load SHFolder.dll", pf, "free SHFolder.dll"},
       false},
      {"SHFolder offers it",
       {true, kNoProc},
       {true, kWorks},
       {"load shell32.dll", p32, "free shell32.dll", "load SHFolder.dll", pf, "free SHFolder.dll"},
       true},
      {"shell32 offers it", {true, kWorks}, {true, kWorks}, {"load shell32.dll", p32, "free shell32.dll"}, true},
      {"the function fails", {true, kFails}, {true, kWorks}, {"load shell32.dll", p32, "free shell32.dll"}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A folder from an earlier start does not survive a start without one.
    ks_io_library_calls_set(nullptr);
    // A real folder is set up first, so a null ks_io_user_dir further down must come from the
    // second call. The folder is then deleted from disk, so that its presence later shows whether
    // that call made it.
    ks_io_user_dir_init(ini, "Game");
    ASSERT_NE(ks_io_user_dir, nullptr);
    fs::remove_all(xdg + "/Kestrune");
    ks_test_write_file(dir + "/Warning.txt", "old");

    fake_libraries[0] = c.shell32;
    fake_libraries[1] = c.shfolder;
    fake_log.clear();
    fake_loaded = 0;
    ks_io_library_calls_set(&kFakeCalls);
    ks_io_user_dir_init(ini, "Game");
    EXPECT_EQ(fake_log, c.log);
    EXPECT_EQ(fake_loaded, 0);  // every library that loaded is released
    EXPECT_EQ(fs::is_directory(xdg + "/Kestrune/Game"), c.user_folder);
    if (c.user_folder) {
      ASSERT_NE(ks_io_user_dir, nullptr);
      EXPECT_EQ(std::string(ks_io_user_dir), UserDir("Game"));
    } else {
      EXPECT_EQ(ks_io_user_dir, nullptr);
    }
    // Only a system without the function clears the log in the current
    // directory, whatever the report switch says; a failing call ends early.
    bool no_function = c.shell32.proc == kNoProc && c.shfolder.proc == kNoProc;
    // In the first case SHFolder is marked as working, which makes no_function false, yet it is
    // not reached because shell32 does not load. The second condition covers that case.
    bool cleared = no_function || (!c.shell32.loads);
    EXPECT_EQ(fs::exists(dir + "/Warning.txt"), !cleared);
  }
}

TEST_F(NoShellFolderTest, SettingsStayInTheCurrentDirectory) {
  Start();
  fake_libraries[0] = {true, kNoProc};
  fake_libraries[1] = {false, kNoProc};
  ks_io_library_calls_set(&kFakeCalls);
  ks_test_write_file(dir + "/Default.ini", "[Display]\nWidth=640\n");
  // Without a user folder the template is still copied, into the current directory, and the result
  // is the same 1 as for a copy elsewhere.
  EXPECT_EQ(ks_io_settings_setup(ini, "Game"), 1);
  EXPECT_EQ(ks_io_user_dir, nullptr);
  EXPECT_FALSE(fs::exists(xdg + "/Kestrune"));
  EXPECT_EQ(ks_test_read_file(dir + "/Settings.ini"), "[Display]\nWidth=640\n");
  EXPECT_EQ(WriteDir("highscor.dat"), Win(dir) + "\\");
  // The bare name, without a folder, is the path here; it resolves against the current directory.
  EXPECT_STREQ(ks_io_ini_path_get(), ini);
  EXPECT_EQ(ks_io_ini_set_int("Display", "Width", 800, ks_io_ini_path_get()), 1);
  EXPECT_EQ(ks_test_read_file(dir + "/Settings.ini"), "[Display]\nWidth=800\n");
  // After the stop the bare name is still the settings INI.
  ks_io_deinit();
  EXPECT_STREQ(ks_io_ini_path_get(), ini);
  // TearDown stops all modules, so ks_io has to be running again by then.
  ks_io_init(&ks_test_switches().io);
}

TEST_F(DirTest, U3FolderTakesPrecedence) {
  std::string u3 = dir + "/u3";
  fs::create_directories(u3);
  // Set before Start, since the folder is taken from the environment when the module starts.
  setenv("U3_APP_DATA_PATH", u3.c_str(), 1);
  Start();
  ASSERT_NE(ks_io_u3_dir, nullptr);
  EXPECT_EQ(std::string(ks_io_u3_dir), Win(u3) + "\\");
  ks_test_write_file(dir + "/Default.ini", "[Display]\nWidth=640\n");
  EXPECT_EQ(ks_io_settings_setup(ini, "Game"), 1);
  // The user folder is made all the same, but nothing is looked up there.
  EXPECT_TRUE(fs::is_directory(xdg + "/Kestrune/Game"));
  EXPECT_EQ(ks_test_read_file(u3 + "/Settings.ini"), "[Display]\nWidth=640\n");
  EXPECT_FALSE(fs::exists(xdg + "/Kestrune/Game/Settings.ini"));
  EXPECT_EQ(WriteDir("highscor.dat"), Win(u3) + "\\");
  std::string path = ks_io_ini_path_get();
  EXPECT_EQ(path, Win(u3) + "\\" + ini);
  EXPECT_EQ(ks_io_ini_set_int("System", "Runs", 1, path.c_str()), 1);
  // This file exists only in the U3 folder, not in the current directory, so finding it shows that
  // disk lookups search there too.
  ks_test_write_file(u3 + "/found.txt", "u3");
  EXPECT_EQ(ks_io_exists("found.txt", 2), 2u);

  // After the module stops, the path is kept for the last writes.
  ks_io_deinit();
  EXPECT_EQ(std::string(ks_io_ini_path_get()), Win(u3) + "\\" + ini);
  // The stop does not leave the folder pointer null but gives it this relative default. The INI
  // path checked above must therefore come from a copy made before.
  EXPECT_STREQ(ks_io_u3_dir, "..\\Data\\");
  EXPECT_EQ(ks_io_ini_set_int("System", "TotalRAM", 5, ks_io_ini_path_get()), 1);
  // A new section is set off by an empty line, and a second key goes into the section that is
  // already there.
  EXPECT_EQ(ks_test_read_file(u3 + "/Settings.ini"), "[Display]\nWidth=640\n\n[System]\nRuns=1\nTotalRAM=5\n");
  ks_io_init(&ks_test_switches().io);
}

TEST_F(DirTest, LongLinuxPathsAreKeptWhole) {
  // Adds folders of 61 characters until the path has at least 900, far more than the 260 of the
  // Windows MAX_PATH, so a buffer of that size anywhere on the way would cut it.
  std::string u3 = dir;
  while (u3.size() < 900) u3 += "/" + std::string(60, 'd');
  fs::create_directories(u3);
  setenv("U3_APP_DATA_PATH", u3.c_str(), 1);
  Start();
  int r = 0;
  EXPECT_EQ(WriteDir("Warning.txt", &r), Win(u3) + "\\");
  EXPECT_EQ(r, 1);
  std::string path = ks_io_ini_path_get();
  EXPECT_EQ(path, Win(u3) + "\\" + ini);
  EXPECT_EQ(ks_io_ini_set_string("S", "K", "v", path.c_str()), 1);
  EXPECT_EQ(ks_test_read_file(u3 + "/Settings.ini"), "[S]\nK=v\n");

  // A buffer too small for the folder: no folder, the name itself.
  char small[64];
  // The name needs 12 bytes with its terminator and fits into 64, so it is returned alone with the
  // result 0.
  EXPECT_EQ(ks_io_write_dir_get("Warning.txt", small, sizeof(small)), 0);
  EXPECT_STREQ(small, "Warning.txt");
  char tiny[4];
  // Not even the name fits into 4 bytes. The result is an empty string rather than a cut name,
  // which could mean another file.
  EXPECT_EQ(ks_io_write_dir_get("Warning.txt", tiny, sizeof(tiny)), 0);
  EXPECT_STREQ(tiny, "");
}

TEST_F(DirTest, ArchivedNamesAreWrittenBesideTheProgram) {
  write_archive(dir + "/res.dat", "HIGHSCOR.DAT", "table", 0x21);
  archive = "res.dat";
  Start();
  ks_io_settings_setup(ini, "Game");
  int r = 0;
  // The name is also an archive entry, so its folder is the current directory although a user
  // folder exists. A name the archive does not hold goes to the user folder, as the next check
  // shows.
  EXPECT_EQ(WriteDir("highscor.dat", &r), Win(dir) + "\\");
  EXPECT_EQ(r, 1);
  EXPECT_EQ(WriteDir("other.dat", &r), UserDir("Game"));
}

TEST_F(DirTest, PathAfterStopStaysInTheUserFolder) {
  Start();
  ks_io_settings_setup(ini, "Game");
  // Other modules write their last values to the INI after ks_io has stopped, so the folder has to
  // outlive the stop.
  ks_io_deinit();
  EXPECT_EQ(std::string(ks_io_ini_path_get()), UserDir("Game") + ini);
  // Files written after the stop still land in the folder under their names.
  EXPECT_EQ(WriteDir("Warning.txt"), UserDir("Game"));
  EXPECT_EQ(ks_io_ini_set_int("System", "UsedRAM", 9, ks_io_ini_path_get()), 1);
  EXPECT_EQ(ks_test_read_file(xdg + "/Kestrune/Game/Settings.ini"), "[System]\nUsedRAM=9\n");
  ks_io_init(&ks_test_switches().io);
}

TEST_F(DirTest, NoIniNameGivesNoPath) {
  // Must be set before Start, which passes the pointer on; later changes to the member would have
  // no effect.
  ini = nullptr;
  Start();
  EXPECT_EQ(ks_io_ini_path_get(), nullptr);
}

TEST_F(DirTest, ANewStartForgetsWhatTheLastStopKept) {
  // The variable is given in Windows form here, while other tests give the native form; both are
  // accepted.
  setenv("U3_APP_DATA_PATH", Win(dir + "/u3").c_str(), 1);
  Start();
  ks_io_deinit();
  EXPECT_EQ(std::string(ks_io_ini_path_get()), Win(dir + "/u3") + "\\" + ini);
  // The module starts again without a settings INI and without a U3 folder:
  // after its stop there is no path at all, not the one kept before.
  unsetenv("U3_APP_DATA_PATH");
  ks_test_switches().io.ini = nullptr;
  ks_io_init(&ks_test_switches().io);
  ks_io_deinit();
  EXPECT_EQ(ks_io_ini_path_get(), nullptr);
  ks_io_init(&ks_test_switches().io);
}

// ---- First-run set-up ------------------------------------------------------------------

TEST_F(DirTest, SetupOrder) {
  Start();
  // Nothing there: no INI, result 0.
  EXPECT_EQ(ks_io_settings_setup(ini, "Game"), 0);
  std::string target = xdg + "/Kestrune/Game/Settings.ini";
  EXPECT_FALSE(fs::exists(target));

  // A tool (a script returning 7) run from its own folder with its path.
  ks_test_write_file("KSSetup.ini", "");
  // The script records how many arguments it got, the first of them and its current directory.
  // Expected is a single argument, the tool's own path as it was called, and the tool's folder as
  // the directory.
  write_script(dir + "/Zarndsp.exe", "echo \"$#:$1:$(pwd)\" > ran.txt\nexit 7\n");
  EXPECT_EQ(ks_io_settings_setup(ini, "Game"), 7);
  EXPECT_EQ(ks_test_read_file(dir + "/ran.txt"), "1:Zarndsp.exe:" + dir + "\n");
  write_script(dir + "/Zarndisplay.exe", "exit 3\n");
  // Both display tools exist now, one ending with 7 and one with 3, so the 3 shows that
  // Zarndisplay.exe is preferred.
  EXPECT_EQ(ks_io_settings_setup(ini, "Game"), 3);

  // The configuration tool comes after the display tool's marker.
  fs::remove("KSSetup.ini");
  ks_test_write_file("KSConfig.ini", "");
  write_script(dir + "/Quibcfg.exe", "exit 5\n");
  EXPECT_EQ(ks_io_settings_setup(ini, "Game"), 5);

  // The template wins over the tools, and is copied whole.
  std::string defaults = "[Display]\nWidth=640\nHeight=480\n" + std::string(5000, '#') + "\n";
  ks_test_write_file("Default.ini", defaults);
  // The result is 1 and not the 5 of the configuration tool, which is still in place with its
  // marker.
  EXPECT_EQ(ks_io_settings_setup(ini, "Game"), 1);
  EXPECT_EQ(ks_test_read_file(target), defaults);

  // A second start finds the INI and runs nothing.
  fs::remove("ran.txt");
  ks_test_write_file(target, "[Mine]\nK=1\n");
  // The template still exists and differs from the INI, so the unchanged content shows that an
  // existing INI is not overwritten.
  EXPECT_EQ(ks_io_settings_setup(ini, "Game"), 1);
  EXPECT_EQ(ks_test_read_file(target), "[Mine]\nK=1\n");
  EXPECT_FALSE(fs::exists("ran.txt"));
}

TEST_F(DirTest, RunWaitStartsFromTheProgramsFolder) {
  Start();
  fs::create_directories(dir + "/tools");
  write_script(dir + "/tools/prog", "printf '%s|%s\\n' \"$1\" \"$(pwd)\" > out.txt\nexit 42\n");
  // The tool's exit code is handed through as the result.
  EXPECT_EQ(ks_io_run_wait("tools\\prog"), 42);
  // The tool gets its path in its own system's form.
  EXPECT_EQ(ks_test_read_file(dir + "/tools/out.txt"), dir + "/tools/prog|" + dir + "/tools\n");
  // The current directory is set again, so the relative names below start from the test's folder
  // whatever the call before left behind.
  fs::current_path(dir);
  // A program that cannot be found gives 0, the same value as a program that ran and ended with 0.
  EXPECT_EQ(ks_io_run_wait("tools\\missing"), 0);
  EXPECT_EQ(ks_io_run("tools\\missing"), 0);
  intptr_t handle = ks_io_run((Win(dir) + "\\tools\\prog").c_str());
  // ks_io_run does not wait; its result is a process id that the caller has to collect. The check
  // must stop the test first, because waitpid with 0 or -1 would wait for other children.
  ASSERT_GT(handle, 0);
  int status = 0;
  waitpid(static_cast<pid_t>(handle), &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 42);
  fs::current_path(dir);
}

// ---- Whole files ------------------------------------------------------------------------

TEST_F(DirTest, ExistsFlags) {
  write_archive(dir + "/res.dat", "BOTH.TXT", "archived", 0x10);
  archive = "res.dat";
  Start();
  ks_test_write_file("both.txt", "disk");
  ks_test_write_file("disk.txt", "disk");
  ks_test_boxes_clear();
  ks_test_switches().io.report = 1;
  // A value the module does not set on its own here, so any error recorded during the lookups
  // would show.
  ks_error_code = -1;
  struct Case {
    const char *name;
    u32 flags, result;
  } cases[] = {
      {"both.txt", 1, 1}, {"both.txt", 2, 2}, {"both.txt", 3, 3}, {"disk.txt", 1, 2},
      {"disk.txt", 2, 2}, {"disk.txt", 3, 2}, {"none.txt", 3, 0}, {"disk.txt", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.flags));
    // Bit 1 asks for the archive and bit 2 for the disk, and the result tells where the name was
    // found. The archive bit alone falls back to the disk, so "disk.txt" with 1 gives 2. With no
    // bit set nothing is searched, although the file exists.
    EXPECT_EQ(ks_io_exists(c.name, c.flags), c.result);
  }
  EXPECT_EQ(ks_io_exists(nullptr, 3), 0u);
  // Looking is not opening: no error, no box.
  EXPECT_EQ(ks_error_code, -1);
  EXPECT_TRUE(ks_test_boxes().empty());
  ks_test_switches().io.report = 0;
  // Ordinary opens report again.
  EXPECT_EQ(ks_io_fopen("none.txt", "rb"), nullptr);
  EXPECT_EQ(ks_error_code, KS_IO_ERR_OPEN);
}

TEST_F(DirTest, CopyKeepsEveryByte) {
  // Random data holds line ends and zero bytes, so a copy made in text mode or with string
  // functions would differ.
  std::string packed = random_bytes(3000);
  write_archive(dir + "/res.dat", "PACKED.BIN", packed, 0xA5);
  archive = "res.dat";
  Start();
  std::string big = random_bytes(200000);
  ks_test_write_file("big.bin", big);
  ks_test_write_file("empty.bin", "");
  EXPECT_EQ(ks_io_copy("big.copy", "big.bin", 2), 1);
  EXPECT_EQ(ks_test_read_file("big.copy"), big);
  // Asked for the archive only, but the name is not in it, so the disk file is copied instead.
  EXPECT_EQ(ks_io_copy("big.copy1", "big.bin", 1), 1);
  EXPECT_EQ(ks_test_read_file("big.copy1"), big);
  EXPECT_EQ(ks_io_copy("empty.copy", "empty.bin", 2), 1);
  // An empty source is a success and must still produce a file.
  EXPECT_TRUE(fs::exists("empty.copy"));
  EXPECT_EQ(fs::file_size("empty.copy"), 0u);
  // An archive entry is decoded on the way, whether asked for or fallen back to.
  EXPECT_EQ(ks_io_copy("packed.out", "packed.bin", 1), 1);
  EXPECT_EQ(ks_test_read_file("packed.out"), packed);
  EXPECT_EQ(ks_io_copy("packed.out2", "packed.bin", 2), 1);
  EXPECT_EQ(ks_test_read_file("packed.out2"), packed);

  // A source that does not exist must fail before the destination is created.
  EXPECT_EQ(ks_io_copy("none.copy", "none.bin", 3), 0);
  EXPECT_FALSE(fs::exists("none.copy"));
  // With no place to search the copy is refused, even though the source is there.
  EXPECT_EQ(ks_io_copy("x.copy", "big.bin", 0), 0);
  EXPECT_EQ(ks_io_copy(nullptr, "big.bin", 2), 0);
  EXPECT_EQ(ks_io_copy("x.copy", nullptr, 2), 0);
  EXPECT_FALSE(fs::exists("x.copy"));
  // A destination that cannot be created.
  EXPECT_EQ(ks_io_copy("no\\such\\dir.bin", "big.bin", 2), 0);
  // A source that cannot be read (a folder): nothing half-written is left.
  fs::create_directories("folder");
  EXPECT_EQ(ks_io_copy("folder.copy", "folder", 2), 0);
  EXPECT_FALSE(fs::exists("folder.copy"));
}

TEST_F(DirTest, LoadAndSave) {
  std::string packed = "entry bytes";
  write_archive(dir + "/res.dat", "PACKED.BIN", packed, 0x3C);
  archive = "res.dat";
  Start();
  std::string data = random_bytes(70000);
  // ks_io_save gives 0 for success, the reverse of ks_io_copy, where 0 means failure.
  EXPECT_EQ(ks_io_save("saved.bin", data.data(), static_cast<u32>(data.size())), 0);
  EXPECT_EQ(ks_test_read_file("saved.bin"), data);
  u32 size = 1;
  void *block = ks_io_load("saved.bin", &size);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(size, data.size());
  EXPECT_EQ(std::string(static_cast<char *>(block), size), data);
  // The block comes from the ks_mem module and belongs to the caller. One that was not freed would
  // still be held when TearDown checks the result of the stop.
  ks_mem_free(block);

  block = ks_io_load("packed.bin", &size);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::string(static_cast<char *>(block), size), packed);
  ks_mem_free(block);

  ks_test_write_file("empty.bin", "");
  block = ks_io_load("empty.bin", &size);
  // An empty file gives a block and size 0, so a caller has to test the pointer, not the size, to
  // see whether the file was there.
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(size, 0u);
  ks_mem_free(block);

  // Set to something other than 0, so the check below proves that a failed load clears the size
  // itself.
  size = 5;
  EXPECT_EQ(ks_io_load("none.bin", &size), nullptr);
  EXPECT_EQ(size, 0u);
  // The size pointer may be null, at least when there is nothing to load.
  EXPECT_EQ(ks_io_load(nullptr, nullptr), nullptr);
  EXPECT_NE(ks_io_save(nullptr, data.data(), 4), 0);
  EXPECT_NE(ks_io_save("no\\such\\dir.bin", data.data(), 4), 0);
  // Writing into the archive is refused and not reported as done.
  EXPECT_NE(ks_io_save("packed.bin", data.data(), 4), 0);
}

}  // namespace
