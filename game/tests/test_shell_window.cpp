// The start-up up to the display's start, and the about box on a window of
// its own: the texts the program reads from its data folder, formats applied
// only where they fit, and the box centred on the main window.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "ks_error.h"
#include "ks_list.h"
#include "ks_str.h"
#include "support_game.h"
#include "win_dialog.h"
#include "win_message.h"
#include "win_resource.h"
#include "win_sync.h"
#include "win_window.h"

namespace {

// Gives each test a temporary folder as current directory, with its own data folder and settings
// home, and puts the directory and XDG_DATA_HOME back afterwards. The helpers write the text files
// that the start-up and the about box read.
class ShellFolder : public ::testing::Test {
 protected:
  std::string previous_, folder_, kept_data_home_;
  bool had_data_home_ = false;

  void SetUp() override {
    previous_ = std::filesystem::current_path().string();
    folder_ = ks_test_temp_dir("shell_window");
    // The program opens its files by relative names such as data/texts.txt, so the current
    // directory decides which ones it finds.
    ASSERT_EQ(0, chdir(folder_.c_str()));
    std::filesystem::create_directories(folder_ + "/data");
    std::filesystem::create_directories(folder_ + "/home");
    const char *home = getenv("XDG_DATA_HOME");
    had_data_home_ = home != nullptr;
    // The value is copied because setenv below may invalidate the pointer from getenv. The
    // separate flag tells a variable that was unset from one that was empty.
    if (home) kept_data_home_ = home;
    setenv("XDG_DATA_HOME", (folder_ + "/home").c_str(), 1);
    unsetenv("U3_APP_DATA_PATH");
    ks_test_boxes_capture();
    ks_test_boxes_clear();
    plat_message_queue_clear();
    plat_resource_reset();
  }
  void TearDown() override {
    plat_message_queue_clear();
    plat_resource_reset();
    if (had_data_home_)
      setenv("XDG_DATA_HOME", kept_data_home_.c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
    // The directory is left before it is deleted, and a failed change returns here without
    // deleting anything.
    ASSERT_EQ(0, chdir(previous_.c_str()));
    std::filesystem::remove_all(folder_);
  }

  void write(const std::string &relative, const std::string &text) {
    ks_test_write_file(folder_ + "/" + relative, text);
  }
  // What a start stopped at the display left running, stopped the way the
  // program stops it (the language table it frees is not used again).
  void stop_started() {
    close_application();
    language_table = nullptr;
  }
  void languages() {
    // Number=9 is what Language=9 in Default.ini selects, and the abbreviation EN becomes the
    // ending of section names such as AboutBox_EN.
    write("data/lang.txt",
          "[Languages]\r\nNumLanguages=1\r\nIncluded_01=1\r\nLanguage_01=English\r\n\r\n"
          "[English]\r\nName=English\r\nAbbreviation=EN\r\nNumber=9\r\n");
  }
  // Both arguments are printf-style formats for the about box: the title takes the program's name
  // and the memory line takes a number.
  void texts(const std::string &about_title, const std::string &about_memory) {
    write("data/texts.txt",
          "[Application]\r\nStartSplash=NoSplash\r\nINIFile=grelk.ini\r\nTitle=Grelk Test\r\n"
          "LNGFile=data\\lang.txt\r\nClass=GrelkTestClass\r\nHLPFile=data\\help_en.txt\r\nVersion=v0.9\r\n"
          "\r\n[AboutBox_EN]\r\nTitle=" + about_title + "\r\nMemory=" + about_memory + "\r\n");
    languages();
  }
};

TEST_F(ShellFolder, StartStopsAtTheDisplayWhenAnotherStartHoldsIt) {
  texts("About %s", "Memory %d");
  write("Default.ini", "[Application]\r\nLanguage=9\r\n");
  // Another start of the program holds the display's mutex.
  HANDLE other = CreateMutexA(nullptr, TRUE, "GrelkTestClass");
  // The mutex bears the window class name from texts.txt, so the two must stay equal. It is held
  // until the end of the test; without it the start would go on past the display.
  ASSERT_NE(nullptr, other);
  ASSERT_EQ(1, game_resources_register());
  // Cleared first, so that the 1 checked below must come from the settings.
  language_chosen = 0;

  EXPECT_EQ(0, game_main(nullptr, "-x", 1));

  EXPECT_STREQ("resource.dat", resource_archive_name);
  EXPECT_STREQ("grelk.ini", settings_ini_name);
  EXPECT_STREQ("Grelk Test", app_title);
  EXPECT_STREQ("data\\lang.txt", language_file_name);
  EXPECT_STREQ("GrelkTestClass", window_class_name);
  EXPECT_STREQ("data\\help_en.txt", help_file_name);
  EXPECT_STREQ("NoSplash_EN", splash_section) << "the language's abbreviation appended";
  EXPECT_EQ(1, language_chosen) << "the settings name a language";
  EXPECT_EQ(9, language_number);
  ASSERT_NE(nullptr, language_table);
  // These are comparisons of addresses: the display's parameters point at the program's own table
  // and list, which must therefore outlive the display's use of them.
  EXPECT_EQ(language_table, dsp_params.languages);
  EXPECT_EQ(game_window_proc, dsp_params.wndproc);
  EXPECT_STREQ("-x", dsp_params.cmdline);
  EXPECT_STREQ("GRELKVORRANCE", dsp_params.menu);
  EXPECT_EQ(7, dsp_params.resolution_item);
  EXPECT_EQ(800, dsp_params.design_w);
  EXPECT_EQ(resolution_list, dsp_params.resolutions);
  EXPECT_EQ(0, resolution_list[4].width);
  // 35 x 1024 x 1024 bytes.
  EXPECT_EQ(36700160u, mem_config.first_buffer_size);
  // EXPECT_EQ on character pointers compares addresses, so the file settings refer to the name
  // buffer itself and a later change to the buffer would show through.
  EXPECT_EQ(resource_archive_name, io_config.archive);
  EXPECT_EQ(0, game_initialised);
  EXPECT_EQ(0u, timer_id);
  // The archive is opened under the name of string 101 (there is none here).
  bool archive_box = false;
  // The start may raise other boxes too, so all of them are searched and neither their number nor
  // their order matters.
  for (const KsTestBox &box : ks_test_boxes()) archive_box |= box.text.find("resource.dat") != std::string::npos;
  EXPECT_TRUE(archive_box);

  // The start-up leaves what it started running; the program's own shut-down stops it.
  stop_started();
  CloseHandle(other);
}

TEST_F(ShellFolder, ShutDownStopsWhatTheStartStartedAndSavesThePreferences) {
  texts("About %s", "Memory %d");
  write("Default.ini", "[Application]\r\nLanguage=9\r\n");
  HANDLE other = CreateMutexA(nullptr, TRUE, "GrelkTestClass");
  ASSERT_EQ(1, game_resources_register());
  ASSERT_EQ(0, game_main(nullptr, "", 1));
  // The path is copied before the shut-down, and the check for null is needed because a
  // std::string must not be built from a null pointer.
  const std::string settings = ks_io_ini_path_get() ? ks_io_ini_path_get() : "";
  ASSERT_FALSE(settings.empty());
  // Values other than zero, so that the zeros found afterwards are the work of close_application.
  timer_ticks = 7;
  game_running = 1;
  show_stars = 1;
  show_planets = 0;

  close_application();
  EXPECT_EQ(0, game_running);
  EXPECT_EQ(0, timer_ticks.load());
  EXPECT_EQ(0, music_handle);
  std::string native = settings;
  // The path may carry backslashes as the program writes them, while the test's reader opens it on
  // a system that separates with slashes.
  for (char &c : native)
    if (c == '\\') c = '/';
  const std::string written = ks_test_read_file(native);
  EXPECT_NE(std::string::npos, written.find("[Preferences]")) << written;
  EXPECT_NE(std::string::npos, written.find("Stars=1")) << written;
  language_table = nullptr;
  CloseHandle(other);
}

TEST_F(ShellFolder, StartCutsLongTextsToTheirBuffers) {
  // Each length is chosen to pass its limit: 27 + 3 for "_EN" makes 30 where 29 fit, so the N is
  // lost; the title drops from 40 to 29 and the help file from 60 to 50.
  const std::string splash(27, 'S'), title(40, 'T'), help(60, 'h');
  write("data/texts.txt",
        "[Application]\r\nStartSplash=" + splash + "\r\nINIFile=grelk.ini\r\nTitle=" + title +
            "\r\nLNGFile=data\\lang.txt\r\nClass=GrelkTestClass\r\nHLPFile=" + help + "\r\n");
  languages();
  write("Default.ini", "[Application]\r\nLanguage=9\r\n");
  HANDLE other = CreateMutexA(nullptr, TRUE, "GrelkTestClass");
  ASSERT_NE(nullptr, other);
  ASSERT_EQ(1, game_resources_register());
  // Filled with x so that the closing zero has to be written by the start; a zero left from
  // earlier could hide a missing one.
  std::memset(help_file_name, 'x', sizeof(help_file_name));

  EXPECT_EQ(0, game_main(nullptr, "", 1));

  EXPECT_EQ(splash + "_E", std::string(splash_section)) << "the joined name is cut to 29 characters";
  EXPECT_EQ(title.substr(0, 29), std::string(app_title));
  EXPECT_EQ(help.substr(0, 50), std::string(help_file_name)) << "50 characters handed to the reader";

  stop_started();
  CloseHandle(other);
  help_file_name[0] = '\0';
}

// ---- The about box ------------------------------------------------------------------------

struct AboutRun {
  std::string caption, title, version, memory, empty;
  RECT placed = {0, 0, 0, 0};
  // Differs from the 1 the tests expect, so a dialog that never got WM_INITDIALOG is noticed.
  INT_PTR init_result = -5;
};
// The dialog procedure reaches the current run's record through this pointer, which is valid only
// while run() is showing the box.
AboutRun *g_about = nullptr;

INT_PTR CALLBACK about_probe(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  // The program's procedure goes first, because the texts and the place read below are what it
  // sets on WM_INITDIALOG.
  INT_PTR result = about_box_proc(dialog, message, wparam, lparam);
  if (message == WM_INITDIALOG) {
    char text[128];
    g_about->init_result = result;
    GetWindowTextA(dialog, text, sizeof(text));
    g_about->caption = text;
    GetDlgItemTextA(dialog, 101, text, sizeof(text));
    g_about->title = text;
    GetDlgItemTextA(dialog, 102, text, sizeof(text));
    g_about->version = text;
    GetDlgItemTextA(dialog, 107, text, sizeof(text));
    g_about->memory = text;
    GetDlgItemTextA(dialog, 104, text, sizeof(text));
    g_about->empty = text;
    GetWindowRect(dialog, &g_about->placed);
    // Posted and not sent, so that the box finishes its initialisation before it is told to close.
    // Without this the modal loop would wait for a user.
    PostMessageA(dialog, WM_COMMAND, 2, 0);  // Esc
  }
  return result;
}

class ShellAbout : public ShellFolder {
 protected:
  HWND main_ = nullptr;
  KS_LANGUAGE english_ = {};
  // The list wants an array of pointers to languages; this one has a single entry, to match the
  // count of 1 given in SetUp.
  KS_LANGUAGE *slots_[1] = {&english_};
  KS_LANGUAGE_LIST list_ = {};

  void SetUp() override {
    ShellFolder::SetUp();
    ASSERT_TRUE(ks_test_engine_start());
    ks_test_boxes_clear();
    ASSERT_EQ(1, game_resources_register());
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "ShellAboutMain";
    RegisterClassA(&wc);
    // A popup without a frame, so the window covers exactly the 640 x 480 at (100, 60) that the
    // centring test calculates with.
    main_ = CreateWindowExA(0, "ShellAboutMain", "main", WS_POPUP | WS_VISIBLE, 100, 60, 640, 480, nullptr,
                            nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, main_);
    ks_dsp_hwnd = main_;
    english_.abbreviation = const_cast<char *>("EN");
    list_ = {1, 0, 0, slots_};
    language_table = &list_;
  }
  void TearDown() override {
    language_table = nullptr;
    ks_dsp_hwnd = nullptr;
    // The window goes before its class, since a class cannot be unregistered while a window of it
    // exists. The global pointers are cleared earlier still, so nothing refers to either.
    if (main_) DestroyWindow(main_);
    UnregisterClassA("ShellAboutMain", nullptr);
    plat_message_queue_clear();
    ks_test_engine_stop();
    ShellFolder::TearDown();
  }

  AboutRun run() {
    AboutRun r;
    // The record is local to this call. That is enough because DialogBoxParamA returns only after
    // the box has closed.
    g_about = &r;
    EXPECT_EQ(1, DialogBoxParamA(nullptr, "AboutBox", main_, about_probe, 0));
    g_about = nullptr;
    return r;
  }
};

TEST_F(ShellAbout, TextsFormatsAndPlace) {
  texts("About %s", "Memory used: %d bytes");
  AboutRun r = run();
  EXPECT_EQ(1, r.init_result);
  EXPECT_EQ("About Grelk Test", r.caption);
  EXPECT_EQ("Grelk Test", r.title);
  EXPECT_EQ("v0.9", r.version);
  EXPECT_EQ(0u, r.memory.find("Memory used: "));
  EXPECT_NE(std::string::npos, r.memory.find(" bytes"));
  // "Memory used: " is 13 characters long, so atoi starts at the number and stops at the blank
  // before "bytes".
  EXPECT_GT(std::atoi(r.memory.c_str() + 13), 0) << r.memory;
  EXPECT_EQ("", r.empty);

  // Centred on the main window (100, 60, 640 x 480).
  const int w = r.placed.right - r.placed.left, h = r.placed.bottom - r.placed.top;
  EXPECT_GT(w, 0);
  // The middle of the window is at x = 100 + 320 = 420 and y = 60 + 240 = 300. A box 300 wide
  // would start at 420 - 150 = 270.
  EXPECT_EQ(100 + 320 - w / 2, r.placed.left);
  EXPECT_EQ(60 + 240 - h / 2, r.placed.top);
}

TEST_F(ShellAbout, FormatsThatDoNotFitAreShownAsTheyStand) {
  // A format is applied only if its one conversion suits the one value: %s for the title, %d for
  // the memory, a width and %% being allowed. Two conversions, a wrong type or %n would make
  // printf read or write through arguments that are not there, so such texts appear unchanged. An
  // empty memory_text marks the case whose number is not known beforehand.
  struct Case {
    const char *title, *memory, *caption, *memory_text;
  } cases[] = {
      {"About %s and %s", "Memory %s", "About %s and %s", "Memory %s"},
      {"About %d", "Memory %d %d", "About %d", "Memory %d %d"},
      {"%%s of %s", "%5d%%", "%s of Grelk Test", ""},
      {"No format", "%n", "No format", "%n"},
  };
  for (const Case &c : cases) {
    texts(c.title, c.memory);
    AboutRun r = run();
    EXPECT_EQ(c.caption, r.caption) << c.title;
    if (*c.memory_text) {
      EXPECT_EQ(c.memory_text, r.memory) << c.memory;
    } else {
      EXPECT_EQ('%', r.memory.back()) << "one number and a percent sign: " << r.memory;
    }
  }
}

TEST_F(ShellAbout, MainWindowAtTheCornerKeepsTheBoxOnScreen) {
  texts("About %s", "%d");
  // The middle is now at (50, 40), so a box larger than the window would start at a negative
  // place: 300 wide gives 50 - 150 = -100, which has to become 0.
  SetWindowPos(main_, nullptr, 0, 0, 100, 80, SWP_NOZORDER);
  AboutRun r = run();
  EXPECT_EQ(0, r.placed.left);
  EXPECT_EQ(0, r.placed.top);
}

TEST_F(ShellAbout, LongTextsAreCutToTheirLines) {
  const std::string title(100, 'T'), version(100, 'v');
  // Written out here because texts() fixes the program's title and version. The two formats put 90
  // characters before the conversion, so a cut at 79 removes it.
  write("data/texts.txt",
        "[Application]\r\nTitle=" + title + "\r\nVersion=" + version + "\r\n\r\n[AboutBox_EN]\r\nTitle=" +
            std::string(90, 'a') + "%s\r\nMemory=" + std::string(90, 'm') + "%d\r\n");
  AboutRun r = run();
  // 79 characters are more than the 29 that the start-up keeps in app_title, so the box must read
  // the title from the file itself.
  EXPECT_EQ(title.substr(0, 79), r.title);
  EXPECT_EQ(version.substr(0, 79), r.version);
  EXPECT_EQ(std::string(79, 'a'), r.caption) << "a format cut before its conversion is shown as it stands";
  EXPECT_EQ(std::string(79, 'm'), r.memory);
}

}  // namespace
