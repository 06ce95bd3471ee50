// What the tests of the display's start-up, settings and video modes share: a
// private folder holding the settings INI, the foundation started, the
// game's records, a main window of the game's class, and a clean-up that gives
// back whatever the display took.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ks_dsp.h"
#include "ks_dsp_internal.h"
#include "support_display.h"
#include "support_engine.h"
#include "win_menu.h"
#include "win_resource.h"
#include "win_message.h"
#include "win_window.h"

class DisplayStart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(workspace_.enter("dsp_start"));
    menu_resource();
  }

  // The game's menu in English, as the resources hold it.
  static void menu_resource() { ASSERT_TRUE(ks_test_menu_add(0x0409)); }

  // A clean display between the runs of a table, the menu still in the resources.
  static void display_reset() {
    ks_test_display_reset();
    menu_resource();
  }

  void TearDown() override {
    // Whatever a test left of the display goes back before the memory check.
    ks_dsp_data_deinit();
    if (ks_dsp_mode_list) ks_mem_free(ks_dsp_mode_list);
    ks_dsp_mode_list = nullptr;
    EXPECT_EQ(workspace_.leave(), 1) << "nothing left allocated";
  }

  KsTestGame &game() { return ks_test_game(); }

  // The settings INI's text, CR LF line ends as the INI writer keeps them.
  void ini_write(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) text += line + "\r\n";
    ks_test_write_file(ini_native_, text);
  }
  std::string ini_read() { return ks_test_read_file(ini_native_); }
  std::string ini_value(const char *key) {
    char text[300] = "";
    if (!ks_io_ini_get_string("Display", key, text, sizeof(text) - 1, ini_.c_str())) return "<missing>";
    return text;
  }

  // The display's record kept and a main window of the game's class, as the
  // start-up leaves them before the mode listing.
  HWND main_window() {
    KS_DSP_PARAMS &p = game().params;
    ks_dsp_params = &p;
    ks_dsp_resolutions = p.resolutions;
    WNDCLASSA wc = {};
    wc.lpfnWndProc = ks_test_game_window_proc;
    wc.lpszClassName = p.class_name;
    game().display_proc = false;
    RegisterClassA(&wc);
    ks_dsp_hwnd = CreateWindowExA(0, p.class_name, p.title, WS_OVERLAPPED | WS_CAPTION, 0, 0, 800, 600, nullptr,
                                  nullptr, nullptr, nullptr);
    return ks_dsp_hwnd;
  }

  // The texts of the boxes shown so far.
  std::vector<std::string> box_texts() {
    std::vector<std::string> texts;
    for (const KsTestBox &b : ks_test_boxes()) texts.push_back(b.text);
    return texts;
  }

  // Whether WM_CLOSE waits in the queue for the window (taken out). Only
  // WM_CLOSE is looked at: a shown window's WM_PAINT never leaves the queue.
  bool close_posted(HWND hwnd) {
    MSG msg;
    bool found = false;
    while (PeekMessageA(&msg, nullptr, WM_CLOSE, WM_CLOSE, PM_REMOVE))
      if (msg.message == WM_CLOSE && msg.hwnd == hwnd) found = true;
    return found;
  }

  KsTestWorkspace workspace_;
  const std::string &folder_ = workspace_.folder;
  const std::string &ini_ = workspace_.ini;
  const std::string &ini_native_ = workspace_.ini_native;
};
