// A temporary working folder for the tests of the game's text files: the
// engine started with the settings INI "game.ini" in that folder, boxes
// captured, and lines written with the ending the line reader splits on.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support_game.h"

class TextsFolderTest : public ::testing::Test {
 protected:
  // Changes into a new folder named after `tag` and starts the engine there;
  // a fatal failure stops the caller's SetUp (check HasFatalFailure()).
  void start_texts_folder(const char *tag) {
    old_dir_ = std::filesystem::current_path();
    dir_ = ks_test_temp_dir(tag);
    std::filesystem::current_path(dir_);
    ks_test_switches().io.ini = "game.ini";
    ASSERT_TRUE(ks_test_engine_start());
    ASSERT_STREQ("game.ini", ks_io_ini_path_get());  // the path is kept from its first use
    // So is the INI reader's list of kept files.
    ks_test_write_file(dir_ + "/prime.ini", "[a]\r\n");
    ASSERT_EQ(1, ks_io_ini_set_mode("prime.ini", KEEP_OPEN));
    ASSERT_EQ(1, ks_io_ini_set_mode("prime.ini", KEEP_CLOSE));
    ks_test_boxes_clear();
  }
  void stop_texts_folder() {
    ks_test_engine_stop();
    ks_test_switches().io.ini = nullptr;
    std::filesystem::current_path(old_dir_);
  }
  // Lines joined with CR LF.
  void write_lines(const std::string &name, const std::vector<std::string> &lines) {
    std::string bytes;
    for (const std::string &line : lines) bytes += line + "\r\n";
    ks_test_write_file(dir_ + "/" + name, bytes);
  }

  std::filesystem::path old_dir_;
  std::string dir_;
};
