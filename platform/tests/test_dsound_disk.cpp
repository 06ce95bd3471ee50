// DirectSound's stand-in over a real SDL device: SDL's disk driver writes
// what would be heard to a file, which the test reads back. No sound card is
// needed.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

#include "win_dsound.h"

namespace {

using u8 = uint8_t;
using i16 = int16_t;
using u32 = uint32_t;

// The process id in the name keeps two runs at the same time from writing to one capture file.
std::string capture_path() { return std::string(::testing::TempDir()) + "dsound_disk_" +
                                    std::to_string((long)getpid()) + ".raw"; }

// A file that cannot be opened gives an empty vector, so a missing capture is reported by the
// caller's size check.
std::vector<u8> read_all(const std::string &path) {
  std::vector<u8> out;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return out;
  u8 chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
  fclose(f);
  return out;
}

TEST(DsoundDisk, WhatPlaysReachesTheDeviceUnchanged) {
  const std::string path = capture_path();
  // SDL picks its audio driver from the environment when audio starts, so both variables have to
  // be set before DirectSoundCreate.
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
  plat_dsound_reset();
  IDirectSound *ds = nullptr;
  ASSERT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DS_OK);
  ASSERT_EQ(ds->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
  DSBUFFERDESC d{};
  d.dwSize = sizeof d;
  d.dwFlags = DSBCAPS_PRIMARYBUFFER;
  IDirectSoundBuffer *primary = nullptr;
  ASSERT_EQ(ds->CreateSoundBuffer(&d, &primary, nullptr), DS_OK);
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 2;
  f.wBitsPerSample = 16;
  f.nBlockAlign = 4;
  f.nSamplesPerSec = 44100;
  f.nAvgBytesPerSec = 44100 * 4;
  ASSERT_EQ(primary->SetFormat(&f), DS_OK);
  WAVEFORMATEX dev{};
  plat_dsound_device_format(&dev);
  EXPECT_EQ(dev.nSamplesPerSec, 44100u);
  EXPECT_EQ(dev.nChannels, 2);
  ASSERT_EQ(primary->Play(0, 0, DSBPLAY_LOOPING), DS_OK);

  // A tenth of a second of a pattern that no silence or mixing could make.
  const DWORD frames = 4410;
  std::vector<u8> pattern(frames * 4);
  for (DWORD i = 0; i < frames; i++) {
    // The left sample stays in 1..30000 and the right in -30000..-1, so both fit 16 bits and
    // neither is zero. Frame 0 is (1, -1); frame 811 has 811 * 37 = 30007, which wraps to a left
    // sample of 8.
    i16 l = (i16)((i * 37) % 30000 + 1), r = (i16)-((i * 53) % 30000 + 1);
    memcpy(&pattern[i * 4], &l, 2);
    memcpy(&pattern[i * 4 + 2], &r, 2);
  }
  d.dwFlags = 0xC2;
  d.dwBufferBytes = (DWORD)pattern.size();
  d.lpwfxFormat = &f;
  IDirectSoundBuffer *b = nullptr;
  ASSERT_EQ(ds->CreateSoundBuffer(&d, &b, nullptr), DS_OK);
  void *p1, *p2;
  DWORD n1, n2;
  // A lock of the whole buffer from offset 0 does not wrap round the end, so the first part holds
  // all of it and only p1 is filled.
  ASSERT_EQ(b->Lock(0, d.dwBufferBytes, &p1, &n1, &p2, &n2, 0), DS_OK);
  memcpy(p1, pattern.data(), n1);
  b->Unlock(p1, n1, p2, n2);
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  DWORD status = DSBSTATUS_PLAYING;
  // Waits at most 300 * 10 ms = 3 s for a sound of 0.1 s. The limit turns a buffer that goes on
  // playing into a failed check instead of a hang.
  for (int i = 0; i < 300 && (status & DSBSTATUS_PLAYING); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    b->GetStatus(&status);
  }
  EXPECT_EQ(status & DSBSTATUS_PLAYING, 0u);  // a buffer played once ends by itself
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  b->Release();
  primary->Release();
  ds->Release();
  EXPECT_EQ(plat_dsound_live_objects(), 0);

  std::vector<u8> captured = read_all(path);
  remove(path.c_str());
  ASSERT_GE(captured.size(), pattern.size());
  auto at = std::search(captured.begin(), captured.end(), pattern.begin(), pattern.end());
  EXPECT_NE(at, captured.end()) << "the pattern is not in the captured audio";
  if (at != captured.end()) {
    size_t offset = (size_t)(at - captured.begin());
    // A stereo frame of 16-bit samples is 4 bytes, so another remainder would mean that the stream
    // had slipped by a byte or a channel.
    EXPECT_EQ(offset % 4, 0u);
    // Silence before it (the device ran before the buffer played).
    for (size_t i = 0; i < offset; i++) ASSERT_EQ(captured[i], 0) << i;
  }
}

TEST(DsoundDisk, NoDeviceMakesCreateFail) {
  // SDL knows no driver of this name, so audio cannot start; the failed create must leave the
  // pointer null and no object behind.
  setenv("SDL_AUDIODRIVER", "no_such_driver", 1);
  IDirectSound *ds = nullptr;
  EXPECT_TRUE(FAILED(DirectSoundCreate(nullptr, &ds, nullptr)));
  EXPECT_EQ(ds, nullptr);
  EXPECT_EQ(plat_dsound_live_objects(), 0);
  // A driver that does exist then shows that the failure does not spoil a later create.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ASSERT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DS_OK);
  ds->Release();
}

}  // namespace
