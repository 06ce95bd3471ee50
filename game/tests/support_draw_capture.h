// What the game's 2D passes draw, caught through the flow's text and sprite
// hooks: each non-empty text (or "#sprite") with its place, tint and sizes,
// in the order drawn. Every draw must be at full brightness and upright.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game.h"

struct Drawn {
  std::string text;  // "#100" for sprite 100
  double x, y;
  i32 tint;
  u8 translucency;
  double height, width, spacing;
  u8 flip_x;
};

inline std::vector<Drawn> &drawn() {
  static std::vector<Drawn> list;
  return list;
}

inline void capture_text(const char *text, double x, double y, i32 tint, i32 brightness, u8 translucency,
                         double height, double width, u8 flip_x, u8 flip_y, double spacing) {
  EXPECT_EQ(15, brightness);
  EXPECT_EQ(0, flip_y);
  if (text && *text) drawn().push_back({text, x, y, tint, translucency, height, width, spacing, flip_x});
}

inline void capture_sprite(i32 sprite, double x, double y, i32 tint, i32 brightness, u8 translucency,
                           double height, double width, u8 flip_x, u8 flip_y) {
  EXPECT_EQ(15, brightness);
  EXPECT_EQ(0, flip_y);
  drawn().push_back({"#" + std::to_string(sprite), x, y, tint, translucency, height, width, 0, flip_x});
}
