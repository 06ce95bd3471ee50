// Test support for the world's file readers: the engine started for each
// test, a folder of its own, and every block it took given back.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ks_mem.h"
#include "support_engine.h"
#include "support_world.h"

class WorldFileTest : public ::testing::Test {
 protected:
  void start(const char *tag) {
    ASSERT_TRUE(ks_test_engine_start());
    dir_ = ks_test_temp_dir(tag);
    ks_test_boxes_clear();
    used_ = ks_mem_used_get();
  }
  // The level, colour tables and font released, then the memory checked.
  void stop() {
    world_test_reset();
    EXPECT_EQ(used_, ks_mem_used_get()) << "every block released";
    ks_test_engine_stop();
  }
  // A file of the test's folder, by its engine name.
  std::string write(const std::string &name, const std::string &bytes) {
    return world_test_write(dir_, name, bytes);
  }
  std::string dir_;
  i32 used_ = 0;
};
