// DirectSound's stand-in over a real SDL device (the disk driver, no sound
// card) while the device's callback mixes: the methods from another thread,
// writes behind the play cursor, buffers made and released, and a format
// change that reopens the device. No hang, no crash, and (under
// ThreadSanitizer) no race between the callback and the methods.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "win_dsound.h"

namespace {

WAVEFORMATEX pcm(WORD channels, WORD bits, DWORD rate) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.wBitsPerSample = bits;
  f.nBlockAlign = (WORD)(channels * bits / 8);
  f.nSamplesPerSec = rate;
  f.nAvgBytesPerSec = f.nBlockAlign * rate;
  return f;
}

IDirectSoundBuffer *make(IDirectSound *ds, WAVEFORMATEX f, DWORD bytes, DWORD flags) {
  DSBUFFERDESC d{};
  d.dwSize = sizeof d;
  d.dwFlags = flags;
  d.dwBufferBytes = bytes;
  d.lpwfxFormat = &f;
  IDirectSoundBuffer *b = nullptr;
  EXPECT_EQ(ds->CreateSoundBuffer(&d, &b, nullptr), DS_OK);
  return b;
}

TEST(DsoundThreads, MethodsAgainstTheMixingCallback) {
  const std::string path =
      std::string(::testing::TempDir()) + "dsound_threads_" + std::to_string((long)getpid()) + ".raw";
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
  const WAVEFORMATEX high = pcm(2, 16, 44100), low = pcm(2, 16, 22050);
  ASSERT_EQ(primary->SetFormat(&high), DS_OK);
  ASSERT_EQ(primary->Play(0, 0, DSBPLAY_LOOPING), DS_OK);

  // A one-second looping stream refilled behind its cursor, and effects.
  const DWORD second = 44100 * 4, segment = second / 10;
  IDirectSoundBuffer *stream = make(ds, pcm(2, 16, 44100), second, DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME);
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(stream->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  DWORD last = 0, moved = 0;
  int writes = 0;
  for (unsigned step = 0; std::chrono::steady_clock::now() < end; step++) {
    DWORD play = 0, write = 0;
    ASSERT_EQ(stream->GetCurrentPosition(&play, &write), DS_OK);
    ASSERT_LT(play, second);
    if (play != last) moved++;
    last = play;
    // The segment behind the one under the cursor, which the mixer has left.
    const DWORD behind = (play / segment + 9) % 10;
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    if (stream->Lock(behind * segment, segment, &p1, &n1, &p2, &n2, 0) == DS_OK) {
      memset(p1, (int)(step & 0x3F), n1);
      if (p2) memset(p2, (int)(step & 0x3F), n2);
      EXPECT_EQ(stream->Unlock(p1, n1, p2, n2), DS_OK);
      writes++;
    }
    stream->SetVolume(-(LONG)(step % 3000));
    stream->SetPan((LONG)(step % 2001) - 1000);
    DWORD status = 0;
    stream->GetStatus(&status);
    // An effect made, played and released while the callback runs.
    IDirectSoundBuffer *effect =
        make(ds, pcm(1, step % 2 ? 8 : 16, step % 3 ? 22050 : 11025), 2000, DSBCAPS_CTRLVOLUME | DSBCAPS_STATIC);
    ASSERT_NE(effect, nullptr);
    effect->Play(0, 0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (step % 4 == 0) effect->Stop();
    effect->Release();
    // The format changed now and then: the device is reopened under the mixer.
    if (step % 200 == 199) {
      ASSERT_EQ(primary->SetFormat(step % 400 == 199 ? &low : &high), DS_OK);
    }
  }
  EXPECT_GT(moved, 10u) << "the callback moved the stream's cursor";
  EXPECT_GT(writes, 0);
  stream->Stop();
  stream->Release();
  primary->Release();
  EXPECT_EQ(ds->Release(), 0u);
  EXPECT_EQ(plat_dsound_live_buffers(), 0);
  EXPECT_EQ(plat_dsound_live_objects(), 0);
  remove(path.c_str());
}

}  // namespace
