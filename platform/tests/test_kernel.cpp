/*
 * Runs the Windows-style system calls of the platform layer against a real POSIX host: its files,
 * environment, processes and signals. Paths are built with std::filesystem, turned to the Windows
 * form by win(), handed to the call under test, and the outcome is then checked on the host side.
 * The fixture supplies a folder that goes away afterwards and puts XDG_DATA_HOME back. Tests that
 * change other process-wide state, such as the current directory or the sticky-keys setting,
 * restore it themselves. The fault test uses no fixture and runs in a child process, because it
 * ends by a signal.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "support_paths.h"
#include "win_kernel.h"

namespace fs = std::filesystem;

namespace {

class Kernel : public ::testing::Test {
 protected:
  void SetUp() override {
    root = plat_test_folder("kernel");
    const char *xdg = std::getenv("XDG_DATA_HOME");
    // Copied at once, since a later setenv may invalidate the pointer from getenv. had_xdg tells
    // an unset variable from an empty one, so TearDown can unset it again.
    saved_xdg = xdg ? xdg : "";
    had_xdg = xdg != nullptr;
  }
  void TearDown() override {
    if (had_xdg)
      setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
    fs::remove_all(root);
  }
  fs::path root;
  std::string saved_xdg;
  bool had_xdg = false;
};

// Null if the module does not load or lacks the function, so a caller has to check the pointer
// before using it.
PFN_SHGETFOLDERPATHA folder_function() {
  HMODULE shell = LoadLibraryA("SHELL32.DLL");
  if (!shell) return nullptr;
  return reinterpret_cast<PFN_SHGETFOLDERPATHA>(GetProcAddress(shell, "SHGetFolderPathA"));
}

TEST_F(Kernel, ShellFolderIsTheDataHomeInWindowsForm) {
  PFN_SHGETFOLDERPATHA get = folder_function();
  ASSERT_NE(get, nullptr);
  // Two missing levels, so making just the last folder would not be enough.
  const fs::path data = root / "xdg" / "deeper";
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  char path[MAX_PATH];
  ASSERT_EQ(get(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
  EXPECT_EQ(std::string(path), win(data.string()));
  EXPECT_TRUE(fs::is_directory(data)) << "a missing data home is made, as the Windows folder always exists";

  // A relative XDG_DATA_HOME is ignored, as the convention says: HOME decides.
  setenv("XDG_DATA_HOME", "relative/path", 1);
  ASSERT_EQ(get(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
  EXPECT_EQ(std::string(path), win(std::string(std::getenv("HOME")) + "/.local/share"));

  // A folder that does not fit the Windows buffer is a failure, not an overflow.
  setenv("XDG_DATA_HOME", ("/" + std::string(300, 'd')).c_str(), 1);
  // The path has 301 characters, a slash and 300 letters, while MAX_PATH is 260 with the
  // terminator.
  EXPECT_EQ(get(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path), E_FAIL);
  EXPECT_EQ(get(nullptr, 0x0005, nullptr, SHGFP_TYPE_CURRENT, path), E_FAIL) << "only the application-data folder";
}

TEST_F(Kernel, ModulesAnswerOnlyWhatTheyOffer) {
  // Lower case here, upper case in folder_function: module names match without regard to case.
  HMODULE shell = LoadLibraryA("shell32.dll");
  ASSERT_NE(shell, nullptr);
  EXPECT_EQ(GetProcAddress(shell, "NoSuchFunction"), nullptr);
  EXPECT_TRUE(FreeLibrary(shell));
  EXPECT_EQ(LoadLibraryA("DDRAW.DLL"), nullptr);
  EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
  EXPECT_EQ(GetProcAddress(nullptr, "SHGetFolderPathA"), nullptr);
  // A real shared object loads by path, in the Windows form too.
  HMODULE libc = LoadLibraryA("libc.so.6");
  ASSERT_NE(libc, nullptr);
  EXPECT_NE(GetProcAddress(libc, "strlen"), nullptr);
  EXPECT_TRUE(FreeLibrary(libc));
}

TEST_F(Kernel, FoldersAndCurrentDirectory) {
  const std::string folder = win((root / "made").string());
  EXPECT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  EXPECT_TRUE(fs::is_directory(root / "made"));
  EXPECT_FALSE(CreateDirectoryA(folder.c_str(), nullptr)) << "an existing folder is reported, as on Windows";
  EXPECT_TRUE(CreateDirectoryA((folder + "\\trailing\\").c_str(), nullptr));

  // The current directory belongs to the whole process. Without the chdir back to it, later tests
  // would stand in a folder that TearDown deletes.
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_TRUE(SetCurrentDirectoryA(folder.c_str()));
  char buffer[4096];
  DWORD length = GetCurrentDirectoryA(sizeof buffer, buffer);
  EXPECT_EQ(std::string(buffer), folder);
  EXPECT_EQ(length, folder.size());
  char tiny[4] = {'x', 0, 0, 0};
  // The two results count differently: for a folder of 20 characters a success returns 20, without
  // the terminator, and a short buffer returns 21, with it.
  EXPECT_EQ(GetCurrentDirectoryA(sizeof tiny, tiny), folder.size() + 1) << "too small: the size needed";
  EXPECT_EQ(tiny[0], 'x') << "and nothing written";
  EXPECT_FALSE(SetCurrentDirectoryA("\\no\\such\\folder"));
  ASSERT_EQ(chdir(old), 0);

  std::ofstream(root / "gone.txt") << "x";
  // The file on disk is in lower case, so the delete has to find it by a name that differs in
  // case.
  EXPECT_TRUE(DeleteFileA(win((root / "GONE.TXT").string()).c_str()));
  EXPECT_FALSE(fs::exists(root / "gone.txt"));
  EXPECT_FALSE(DeleteFileA(win((root / "gone.txt").string()).c_str()));
}

TEST_F(Kernel, EnvironmentPathsComeInWindowsForm) {
  setenv("KS_TEST_PATH_VALUE", "/tmp/some/where", 1);
  EXPECT_STREQ(win_getenv("KS_TEST_PATH_VALUE"), "\\tmp\\some\\where");
  unsetenv("KS_TEST_PATH_VALUE");
  EXPECT_EQ(win_getenv("KS_TEST_PATH_VALUE"), nullptr);
}

TEST_F(Kernel, ProcessesStartWithTheirArgumentsAndReportTheirExitCode) {
  const fs::path script = root / "Tool.sh";
  const fs::path seen = root / "seen.txt";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s' \"$0\" \"$1\" > '" << seen.string() << "'\nexit 7\n";
  fs::permissions(script, fs::perms::owner_all);
  const std::string path = win((root / "tool.sh").string());  // found without regard to case
  intptr_t child = _spawnl(_P_NOWAIT, path.c_str(), "first", "second", nullptr);
  ASSERT_GT(child, 0);
  int status = -1;
  // _P_NOWAIT returns while the script may still be running, so this wait must come before
  // seen.txt is read.
  EXPECT_EQ(_cwait(&status, child, _WAIT_CHILD), child);
  EXPECT_EQ(status, 7);
  std::ifstream in(seen);
  std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A #! script is started through its interpreter and gets its own path as $0, so "first" does
  // not arrive. That is why the comparison begins at the bar.
  EXPECT_EQ(args.substr(args.find('|')), "|second");
  // With _P_WAIT the result is the exit code itself, not a child to wait for.
  EXPECT_EQ(_spawnl(_P_WAIT, path.c_str(), "a", nullptr), 7);
  EXPECT_EQ(_spawnl(_P_NOWAIT, win((root / "missing").string()).c_str(), "x", nullptr), -1);
  EXPECT_EQ(_cwait(&status, 999999999, _WAIT_CHILD), -1);
}

TEST_F(Kernel, MemoryStatusIsPlausibleAndFitsTheCounters) {
  MEMORYSTATUS status;
  // Filled with ones so that a field left unwritten shows up: dwTotalPhys would stay 0xFFFFFFFF
  // and break the limit below.
  std::memset(&status, 0xFF, sizeof status);
  GlobalMemoryStatus(&status);
  EXPECT_EQ(status.dwLength, sizeof(MEMORYSTATUS));
  EXPECT_GT(status.dwTotalPhys, 0u);
  // A host with 16 GB must still report at most 2 GB less one byte, which stays positive even when
  // read as a signed 32-bit number.
  EXPECT_LE(status.dwTotalPhys, 0x7FFFFFFFu);
  EXPECT_LE(status.dwAvailPhys, status.dwTotalPhys);
  EXPECT_LE(status.dwMemoryLoad, 100u);
}

TEST_F(Kernel, VersionIsWindows2000) {
  OSVERSIONINFOA info;
  std::memset(&info, 0, sizeof info);
  EXPECT_FALSE(GetVersionExA(&info)) << "the size field must be set";
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(info.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  EXPECT_EQ(info.dwMajorVersion, 5u);
  EXPECT_EQ(info.dwMinorVersion, 0u);
}

TEST_F(Kernel, AccessibilitySwitchesAreRememberedAndChecked) {
  STICKYKEYS saved = {sizeof(STICKYKEYS), 0};
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETSTICKYKEYS, sizeof saved, &saved, 0));
  STICKYKEYS off = {sizeof(STICKYKEYS), 0};
  ASSERT_TRUE(SystemParametersInfoA(SPI_SETSTICKYKEYS, sizeof off, &off, 0));
  // Starts with bits set, so the zero expected below can come only from the call.
  STICKYKEYS now = {sizeof(STICKYKEYS), 0xFFFF};
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETSTICKYKEYS, sizeof now, &now, 0));
  EXPECT_EQ(now.dwFlags, 0u);
  ASSERT_TRUE(SystemParametersInfoA(SPI_SETSTICKYKEYS, sizeof saved, &saved, 0));

  FILTERKEYS filter = {sizeof(FILTERKEYS), 0, 0, 0, 0, 0};
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETFILTERKEYS, sizeof filter, &filter, 0));
  EXPECT_NE(filter.dwFlags, 0u);
  FILTERKEYS wrong = filter;
  // The size argument stays right and just the structure's own size field is wrong, so the refusal
  // must come from checking cbSize.
  wrong.cbSize = 8;
  EXPECT_FALSE(SystemParametersInfoA(SPI_GETFILTERKEYS, sizeof wrong, &wrong, 0));
  EXPECT_FALSE(SystemParametersInfoA(SPI_SETFILTERKEYS, 0, nullptr, 0));
  EXPECT_FALSE(SystemParametersInfoA(0x1234, 0, &filter, 0));
  EXPECT_EQ(sizeof(STICKYKEYS), 8u);
  EXPECT_EQ(sizeof(FILTERKEYS), 24u);
}

TEST_F(Kernel, DebugOutputKeepsTheLastText) {
  OutputDebugStringA("Couldn't create DDraw\r\n");
  EXPECT_STREQ(plat_debug_output_last(), "Couldn't create DDraw\r\n");
  OutputDebugStringA(nullptr);
  EXPECT_STREQ(plat_debug_output_last(), "Couldn't create DDraw\r\n");
}

// Reports first, because the process is meant to end inside the second call.
void fault_handler(int signal_number) {
  plat_fault_report("Memory Access Violation", "CallStack Disabled in this version");
  plat_fault_reraise(signal_number);
}

TEST(KernelDeath, FaultIsReportedThenEndsTheProcessByItsSignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Checks both how the child ended and what it wrote to standard error, where the report must
  // therefore go.
  EXPECT_EXIT(
      {
        signal(SIGSEGV, fault_handler);
        raise(SIGSEGV);
        std::exit(0);  // not reached: the signal ends the process
      },
      ::testing::KilledBySignal(SIGSEGV), "Memory Access Violation: CallStack Disabled in this version");
}

}  // namespace
