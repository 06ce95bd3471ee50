// Error reporting and the module registry.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "ks_error.h"
#include "support_engine.h"

namespace {

// Table A has two entries and table B one, so codes 0 and 1 are valid for A but only code 0 for B.
// The tests also compare the table addresses, which shows that the registry keeps the pointer it
// was given; the tables must therefore stay in place while they are registered.
const char *const kTableA[] = {"first A", "second A"};
const char *const kTableB[] = {"only B"};
const char kCallStack[] = "CallStack Disabled in this version";

// The display module adds its own style bits to every box; the caller's part
// is what is left without them.
unsigned caller_type(unsigned type) { return type & ~0x51000u; }

// Fixture that gives each test a registry holding only the built-in module and an empty list of
// recorded boxes. The tests raise errors and then read back three things: the module and code
// globals, the two text buffers, and the boxes.
class ErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Capturing starts before the init so that a box raised by the init would be recorded too. The
    // clear at the end drops it, so a test counts its boxes from zero.
    ks_test_boxes_capture();
    report_ = 0;
    // The init takes the address of the switch, not its value: tests set report_ to 1 later,
    // without a second init, and the module's own errors then show boxes.
    ASSERT_EQ(1, ks_error_init(&report_));
    ks_test_boxes_clear();
  }
  // The two boxes of one report: the report itself, then the call-stack box.
  void expect_report(size_t at, const std::string &text) {
    // Each report fills two places in the list, so the first one is checked at 0 and a second one
    // at 2.
    auto &boxes = ks_test_boxes();
    // Guards the reads of boxes[at] and boxes[at + 1]. A failed ASSERT leaves only this helper,
    // not the test that called it.
    ASSERT_GE(boxes.size(), at + 2);
    EXPECT_EQ(text, boxes[at].text);
    EXPECT_EQ("Alert", boxes[at].caption);
    // A recorded type of 0x51030 becomes 0x30 once the added bits are masked off.
    EXPECT_EQ(0x30u, caller_type(boxes[at].type));
    EXPECT_EQ(kCallStack, boxes[at + 1].text);
    EXPECT_EQ("", boxes[at + 1].caption);
    EXPECT_EQ(0u, caller_type(boxes[at + 1].type));
  }
  // A member rather than a local of SetUp, because the module still reads it through the stored
  // address while the test body runs.
  u32 report_;
};

TEST_F(ErrorTest, InitRegistersErrorFirstWithEmptyTexts) {
  EXPECT_EQ(1, ks_error_module_count());
  EXPECT_STREQ("Error", ks_error_module_name(0));
  const char *const *messages = ks_error_module_messages(0);
  ASSERT_NE(nullptr, messages);
  EXPECT_STREQ("Warning!  Too many modules in ks_error", messages[0]);
  EXPECT_STREQ("Warning!  Module name over 40 characters.  Tisk Tisk.", messages[1]);
  EXPECT_STREQ("", ks_error_detail_text);
  EXPECT_STREQ("", ks_error_file_line_text);
  // The return value is the new module's index: "Error" holds 0, so the first caller gets 1.
  EXPECT_EQ(1, ks_error_register("Next", kTableA));
  EXPECT_EQ(1, ks_error_deinit());
  EXPECT_EQ(2, ks_error_module_count());  // deinit changes nothing
}

TEST_F(ErrorTest, InitClearsAnEarlierRegistryAndTexts) {
  ks_error_register("Old", kTableA);
  ks_error_detail_set("left over");
  ks_error_file_line_set("x.cpp", 3);
  ks_error_init(&report_);
  EXPECT_EQ(1, ks_error_module_count());
  EXPECT_EQ(nullptr, ks_error_module_name(1));
  EXPECT_STREQ("", ks_error_detail_text);
  EXPECT_STREQ("", ks_error_file_line_text);
}

// The built-in module counts toward the limit, so 99 further registrations fill indexes 1 to 99
// and the next is refused with -1.
TEST_F(ErrorTest, RegistryFullRefusesTheHundredAndFirst) {
  for (int i = 1; i < KS_ERROR_MAX_MODULES; i++) {
    std::string name = "Module " + std::to_string(i);
    ASSERT_EQ(i, ks_error_register(name.c_str(), kTableA));
  }
  ASSERT_EQ(100, ks_error_module_count());
  // Marker values: the refusal must overwrite both with 0, which names module 0 ("Error") and its
  // first message, even though no box is shown.
  ks_error_module = 42;
  ks_error_code = 7;
  EXPECT_EQ(-1, ks_error_register("One too many", kTableB));
  EXPECT_EQ(100, ks_error_module_count());
  EXPECT_STREQ("Module 99", ks_error_module_name(99));
  // The refused call passed kTableB, so finding kTableA here shows that the last slot was not
  // overwritten.
  EXPECT_EQ(kTableA, ks_error_module_messages(99));
  EXPECT_EQ(nullptr, ks_error_module_name(100));
  EXPECT_EQ(0, ks_error_module);
  EXPECT_EQ(0, ks_error_code);
  EXPECT_TRUE(ks_test_boxes().empty());  // the switch is off

  report_ = 1;
  EXPECT_EQ(-1, ks_error_register("Still too many", kTableB));
  // Detail and file text are both empty here, so the report ends right after the blank line that
  // follows the message.
  expect_report(0, "In module Error \n\n Warning!  Too many modules in ks_error\n\n");
}

TEST_F(ErrorTest, NameOfFortyCharactersFitsAndFortyOneIsCut) {
  const std::string forty(40, 'n');
  ks_error_module = 55;
  ks_error_code = 9;
  int index = ks_error_register(forty.c_str(), kTableA);
  EXPECT_EQ(1, index);
  EXPECT_EQ(forty, ks_error_module_name(index));
  EXPECT_EQ(55, ks_error_module);  // no error raised
  EXPECT_EQ(9, ks_error_code);

  // The final "Z" is the 41st character, so a name cut at the right place is all "m". Unlike a
  // full registry, a long name is only a warning: the module is still registered, with index 2 and
  // its own table.
  const std::string forty_one = std::string(40, 'm') + "Z";
  report_ = 1;
  index = ks_error_register(forty_one.c_str(), kTableB);
  EXPECT_EQ(2, index);
  EXPECT_EQ(std::string(40, 'm'), ks_error_module_name(index));
  EXPECT_EQ(kTableB, ks_error_module_messages(index));
  EXPECT_EQ(0, ks_error_module);
  EXPECT_EQ(1, ks_error_code);
  expect_report(0, "In module Error \n\n Warning!  Module name over 40 characters.  Tisk Tisk.\n\n");
}

TEST_F(ErrorTest, SilentErrorChangesStateOnlyAndKeepsItsDetail) {
  int a = ks_error_register("Module A", kTableA);
  int b = ks_error_register("Module B", kTableB);
  // Each raise gets its own switch, so module A can be silent while module B reports.
  u32 a_switch = 0, b_switch = 1;
  ks_error_detail_set("file %s, size %d", "levels.txt", 12);
  // With the switch off, only the module and code change. The detail is emptied by showing a
  // report, so it survives this call and the next one.
  ks_error_raise(a, 1, &a_switch);
  EXPECT_EQ(a, ks_error_module);
  EXPECT_EQ(1, ks_error_code);
  EXPECT_TRUE(ks_test_boxes().empty());
  ks_error_raise(a, 0, nullptr);  // a missing switch counts as off
  EXPECT_TRUE(ks_test_boxes().empty());
  EXPECT_STREQ("file levels.txt, size 12", ks_error_detail_text);

  // The next report of a module that writes no detail of its own shows it.
  ks_error_raise(b, 0, &b_switch);
  expect_report(0, "In module Module B \n\n only B\n\nfile levels.txt, size 12");
  EXPECT_STREQ("", ks_error_detail_text);  // emptied by the report
  ks_test_boxes_clear();
  ks_error_raise(b, 0, &b_switch);
  expect_report(0, "In module Module B \n\n only B\n\n");
}

TEST_F(ErrorTest, FileLineTextIsCarriedByEveryLaterReport) {
  int a = ks_error_register("Module A", kTableA);
  int b = ks_error_register("Module B", kTableB);
  u32 on = 1;
  // This text has a different lifetime from the detail: a report prints it without emptying it, so
  // it stays until it is set again or the registry is initialised.
  ks_error_file_line_set("ks_mem.cpp", 321);
  EXPECT_STREQ("(File: ks_mem.cpp, Line: 321)", ks_error_file_line_text);
  ks_error_detail_set("detail");
  ks_error_raise(a, 1, &on);
  ks_error_raise(b, 0, &on);
  ASSERT_EQ(4u, ks_test_boxes().size());
  expect_report(0, "In module Module A \n\n second A\n\ndetail\n\n(File: ks_mem.cpp, Line: 321)");
  // Four line ends stand in a row because the detail was used up by the first report: two follow
  // the message, then comes the empty detail, then two precede the file text.
  expect_report(2, "In module Module B \n\n only B\n\n\n\n(File: ks_mem.cpp, Line: 321)");
  EXPECT_STREQ("(File: ks_mem.cpp, Line: 321)", ks_error_file_line_text);
}

TEST_F(ErrorTest, LongReportIsCutAtFiveHundredElevenCharacters) {
  int a = ks_error_register("Module A", kTableA);
  u32 on = 1;
  // Longer than both buffers, so each text is cut at its own limit: 511 characters for the detail
  // and 255 for the file and line.
  const std::string value(1023, 'v');
  ks_error_detail_set("%s", value.c_str());
  EXPECT_EQ(511u, strlen(ks_error_detail_text));
  ks_error_file_line_set(value.c_str(), 77);
  EXPECT_EQ(255u, strlen(ks_error_file_line_text));
  EXPECT_EQ(0, strncmp("(File: vvv", ks_error_file_line_text, 10));

  ks_error_raise(a, 0, &on);
  // The uncut report would have 31 characters of heading and message, 511 of detail, 2 line ends
  // and 255 of file text, 799 in all. Cut at 511, it keeps 480 of the "v" characters and nothing
  // of the file text.
  const std::string full = "In module Module A \n\n first A\n\n" + std::string(511, 'v') + "\n\n" +
                           std::string("(File: ") + std::string(255 - 7, 'v');
  ASSERT_GE(ks_test_boxes().size(), 1u);
  EXPECT_EQ(511u, ks_test_boxes()[0].text.size());
  expect_report(0, full.substr(0, 511));
}

TEST_F(ErrorTest, AlertShowsWhateverTheSwitchesSay) {
  report_ = 0;
  // The text is shown as it is, without the module heading, and the number passed with it does not
  // appear.
  ks_error("Warning, did not add with ks_malloc()", 12345);
  ASSERT_EQ(2u, ks_test_boxes().size());
  expect_report(0, "Warning, did not add with ks_malloc()");
  // A plain alert is not a report: the detail stays for the next one.
  ks_error_detail_set("kept");
  ks_error("again", 0);
  EXPECT_STREQ("kept", ks_error_detail_text);
}

TEST_F(ErrorTest, CallStackIsAlwaysTheConstantText) {
  EXPECT_STREQ(kCallStack, CallStack("ks_error", "ks_error.cpp", 1));
  EXPECT_STREQ(kCallStack, CallStack(nullptr, nullptr, -5));
  EXPECT_STREQ(kCallStack, CallStack("gen_error", "gen.cpp", 99999));
}

TEST_F(ErrorTest, InitWithTheSwitchOnDeletesTheWarningLog) {
  std::string folder = ks_test_temp_dir("error_warning");
  std::string previous = std::filesystem::current_path().string();
  // No engine runs in this test, and the log is looked for in the current folder, so the test
  // moves into a folder of its own.
  ASSERT_EQ(0, chdir(folder.c_str()));
  std::ofstream("Warning.txt") << "Error: old line\r\n";
  u32 off = 0, on = 1;
  ks_error_init(&off);
  EXPECT_TRUE(std::filesystem::exists("Warning.txt"));
  ks_error_init(nullptr);
  EXPECT_TRUE(std::filesystem::exists("Warning.txt"));
  ks_error_init(&on);
  EXPECT_FALSE(std::filesystem::exists("Warning.txt"));
  EXPECT_EQ(1, ks_error_init(&on));  // nothing to delete is fine
  // The process must leave the folder before it is removed, or later calls that ask for the
  // current path would fail.
  ASSERT_EQ(0, chdir(previous.c_str()));
  std::filesystem::remove_all(folder);
}

// The log lies in the folder the file layer names for it, however long that
// folder is; the log of the current folder is not the one to delete.
TEST_F(ErrorTest, InitDeletesTheWarningLogOfALongDataFolder) {
  namespace fs = std::filesystem;
  const std::string base = ks_test_temp_dir("error_long");
  const std::string previous = fs::current_path().string();
  ASSERT_EQ(0, chdir(base.c_str()));
  std::string u3 = base;
  while (u3.size() < 900) u3 += "/" + std::string(60, 'd');
  fs::create_directories(u3);
  const char *old_u3 = getenv("U3_APP_DATA_PATH");
  // Copied into a string because the pointer from getenv may no longer be valid after setenv
  // changes the variable.
  const std::string kept_u3 = old_u3 ? old_u3 : "";
  setenv("U3_APP_DATA_PATH", u3.c_str(), 1);
  ks_test_switches() = KsTestSwitches();
  ASSERT_TRUE(ks_test_engine_start());
  // Written after the engine has started, so it can only be the init below that deletes it.
  ks_test_write_file(u3 + "/Warning.txt", "Error: old line\r\n");
  ks_test_write_file(base + "/Warning.txt", "not this one");

  u32 on = 1;
  EXPECT_EQ(1, ks_error_init(&on));
  EXPECT_FALSE(fs::exists(u3 + "/Warning.txt"));
  EXPECT_TRUE(fs::exists(base + "/Warning.txt"));

  EXPECT_EQ(1, ks_test_engine_stop());
  if (old_u3)
    setenv("U3_APP_DATA_PATH", kept_u3.c_str(), 1);
  else
    unsetenv("U3_APP_DATA_PATH");
  ASSERT_EQ(0, chdir(previous.c_str()));
  fs::remove_all(base);
}

TEST_F(ErrorTest, InitInstallsTheHandlerForTheThreeFaults) {
  for (int signal_number : {SIGFPE, SIGSEGV, SIGILL}) {
    struct sigaction current;
    // A null new action makes sigaction only report the current one, so the check leaves the
    // handlers as SetUp's init installed them.
    ASSERT_EQ(0, sigaction(signal_number, nullptr, &current));
    EXPECT_EQ(&ks_error_signal_handler, current.sa_handler) << signal_number;
  }
}

TEST_F(ErrorTest, HandlerIgnoresOtherSignals) {
  testing::internal::CaptureStderr();
  // The handler is called directly, without raising a signal. If it ended the process for these
  // numbers too, the whole test run would stop here.
  ks_error_signal_handler(SIGUSR1);
  ks_error_signal_handler(SIGTERM);
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  EXPECT_TRUE(ks_test_boxes().empty());
}

// A returning handler of a hardware fault would run again for ever; the
// handler reports and lets the fault end the process as it would have.
struct FaultCase {
  int signal_number;
  // Searched for in the child's error output as a regular expression: the fault's own text, then
  // the constant call-stack text.
  const char *expected;
};

class ErrorFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ErrorFaultTest, RaisedFaultIsReportedAndEndsTheProcess) {
  // This style runs the test binary again for the child process instead of going on from a fork of
  // the current one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const FaultCase c = GetParam();
  // The init belongs in the child, since this fixture has no SetUp to install the handlers. Should
  // raise() return, the child exits with 0, which is not a death by signal, and the test fails.
  EXPECT_EXIT(
      {
        u32 off = 0;
        ks_error_init(&off);
        raise(c.signal_number);
        fprintf(stderr, "survived\n");
        _exit(0);
      },
      testing::KilledBySignal(c.signal_number), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ErrorFaultTest,
    testing::Values(FaultCase{SIGSEGV, "Memory Access Violation: CallStack Disabled in this version"},
                    FaultCase{SIGFPE, "Division by zero: CallStack Disabled in this version"},
                    FaultCase{SIGILL, "Illegal operation: CallStack Disabled in this version"}));

TEST(ErrorFaultDeathTest, RealAccessViolationEndsTheProcessOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A real fault runs the same instruction again when its handler returns, which raise() does not
  // show. The store is volatile so that the compiler cannot drop it, and a failed mmap exits with
  // 2, which fails the test instead of passing for a fault.
  EXPECT_EXIT(
      {
        // A page that may not be touched: a true access violation, not one
        // that the sanitizers would stop before the hardware sees it.
        void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED) _exit(2);
        u32 off = 0;
        ks_error_init(&off);
        *static_cast<volatile int *>(page) = 1;
        _exit(0);
      },
      testing::KilledBySignal(SIGSEGV), "Memory Access Violation: CallStack Disabled in this version");
}

}  // namespace
