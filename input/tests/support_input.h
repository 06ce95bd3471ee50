// Test support for the input and player modules: the engine's foundation, the
// fake devices, and the input module started on them.
#pragma once

#include <gtest/gtest.h>

#include "ks_error.h"
#include "ks_inp.h"
#include "support_engine.h"
#include "win_dinput.h"
#include "win_message.h"

struct InputTest : ::testing::Test {
  KS_INP_CONFIG config = {0, 0};
  i32 init_result = -1;
  int live_before = 0;

  void SetUp() override {
    ASSERT_TRUE(ks_test_engine_start());
    ks_test_boxes_clear();
    plat_message_queue_clear();
    SwapMouseButton(FALSE);
    live_before = plat_dinput_live_objects();
    plat_dinput_fake_enable(1);
  }
  void TearDown() override {
    ks_inp_deinit();
    plat_dinput_fake_enable(0);
    EXPECT_EQ(plat_dinput_live_objects(), live_before) << "devices left unreleased";
    plat_message_queue_clear();
    SwapMouseButton(FALSE);
    ks_test_engine_stop();
  }

  // Starts the module on the fake devices (the joysticks added before) and,
  // as the window's activation would, acquires the devices.
  // The sticks are acquired by their first poll and read from the next, so
  // one frame passes here.
  void start(bool activate = true) {
    init_result = ks_inp_init(&config);
    if (!activate) return;
    ks_inp_activate(1);
    ks_inp_update();
  }

  // One frame's poll with these mouse moves.
  void poll_mouse(int dx, int dy) {
    plat_dinput_fake_mouse_move(dx, dy, 0);
    ks_inp_update();
  }
};
