// Test support for the event, effect and sequencer tests: a module described
// cell by cell, written by the S3M writer, loaded and started as the sound
// module does, then driven one sub-tick at a time.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "mus.h"
#include "mus_internal.h"
#include "mus_play.h"
#include "mus_s3m_writer.h"
#include "support_engine.h"

struct PlayCell {
  int pattern, row, channel;
  MUS_S3M_CELL cell;
};

struct PlaySetup {
  u16 version = 0x1320;
  u16 flags = 0;
  u8 speed = 6, tempo = 125;
  std::vector<u8> orders = {0, 255};
  int patterns = 1;
  std::vector<PlayCell> cells;
  u32 c2spd = 8363;
  u32 c2spd_second = 16726;
};

inline MUS_S3M_CELL play_note(u8 note, u8 instrument, u8 volume = MUS_S3M_NO_VOLUME) {
  return {note, instrument, volume, MUS_S3M_NO_COMMAND, 0};
}
inline MUS_S3M_CELL play_fx(char letter, u8 info) {
  return {MUS_S3M_NO_NOTE, 0, MUS_S3M_NO_VOLUME, MUS_S3M_CMD(letter), info};
}
inline MUS_S3M_CELL play_note_fx(u8 note, u8 instrument, char letter, u8 info) {
  return {note, instrument, MUS_S3M_NO_VOLUME, MUS_S3M_CMD(letter), info};
}

class PlayTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Writes, loads and starts the module; playing without loop at 44100 Hz.
  void start(const PlaySetup &setup);
  // Sub-ticks until the position changes (at most `limit`).
  u32 ticks_to_next_row(u32 limit = 100000);
  void ticks(u32 n) {
    for (u32 i = 0; i < n; i++) mus_tick();
  }
  bool playing() const { return mus_play_state & MUS_PLAY_PLAYING; }
  MUS_VOICE *main_voice(u32 channel);

  MUS_POOL *pool_ = nullptr;
  std::vector<u8> file_;
  std::vector<i8> wave_;
};
