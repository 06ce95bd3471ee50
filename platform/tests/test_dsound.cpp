// DirectSound's stand-in on the fake device: object set-up, the primary
// buffer's formats, buffer creation and its refusals, Lock in one and two
// regions, cursors, status, volume and pan, lost buffers, and the software
// mixer's conversions, gains, rates and ends.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "win_dsound.h"

namespace {

using u8 = uint8_t;
using i16 = int16_t;
using u32 = uint32_t;

// Sets up a DirectSound object on a fake device for each test and uses it as a client would: pcm
// describes a format, make creates a buffer, fill copies samples in through Lock and Unlock, and
// the test then plays it. Results are read from the buffer's status and cursors, or from output
// that the test pulls with plat_dsound_mix, so they don't depend on real time. Capabilities,
// rates, scripted failures and call counts belong to the process, not to an object, so the fixture
// resets them on both sides. A test must release what it creates, because TearDown expects no live
// objects or buffers.
WAVEFORMATEX pcm(WORD channels, WORD bits, DWORD rate) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.wBitsPerSample = bits;
  // Bytes in a frame: 2 channels of 16 bits give 4, which at 44100 Hz makes 176400 bytes a second.
  // Nothing is checked here; 0 channels give a block of 0, and the refusal tests pass such formats
  // on purpose.
  f.nBlockAlign = (WORD)(channels * bits / 8);
  f.nSamplesPerSec = rate;
  f.nAvgBytesPerSec = f.nBlockAlign * rate;
  return f;
}

struct Dsound : ::testing::Test {
  IDirectSound *ds = nullptr;

  void SetUp() override {
    plat_dsound_reset();
    // The fake device is on before the object is created, and TearDown turns it off only after the
    // object is released and counted.
    plat_dsound_fake_enable(1);
    ASSERT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DS_OK);
    // SetFormat on the primary buffer needs this level; an object at DSSCL_NORMAL gets
    // DSERR_PRIOLEVELNEEDED.
    ASSERT_EQ(ds->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
  }
  void TearDown() override {
    // The test's own object goes first, so that what is still counted below was left behind by the
    // test.
    if (ds) ds->Release();
    EXPECT_EQ(plat_dsound_live_objects(), 0);
    EXPECT_EQ(plat_dsound_live_buffers(), 0);
    plat_dsound_fake_enable(0);
    plat_dsound_reset();
  }

  // The caller owns the buffer and must Release it; a failed creation is reported and gives null.
  // The default flags allow SetVolume and SetPan, while a buffer made with flags 0 refuses both.
  IDirectSoundBuffer *make(const WAVEFORMATEX &f, DWORD bytes, DWORD flags = 0xC0) {
    WAVEFORMATEX copy = f;
    DSBUFFERDESC d{};
    d.dwSize = sizeof d;
    d.dwFlags = flags;
    d.dwBufferBytes = bytes;
    d.lpwfxFormat = &copy;
    IDirectSoundBuffer *b = nullptr;
    EXPECT_EQ(ds->CreateSoundBuffer(&d, &b, nullptr), DS_OK);
    return b;
  }

  // Writes from offset 0. Such a lock cannot wrap, so the first region holds all the bytes and the
  // second is not written. The data must not be empty or longer than the buffer, because Lock
  // refuses both.
  void fill(IDirectSoundBuffer *b, const std::vector<u8> &bytes) {
    void *p1, *p2;
    DWORD n1, n2;
    ASSERT_EQ(b->Lock(0, (DWORD)bytes.size(), &p1, &n1, &p2, &n2, 0), DS_OK);
    memcpy(p1, bytes.data(), n1);
    ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
  }
};

// Low byte first: 1000 is 0x03E8 and becomes E8 03; -32768 becomes 00 80.
std::vector<u8> s16(const std::vector<int> &samples) {
  std::vector<u8> out;
  for (int s : samples) {
    out.push_back((u8)(s & 0xFF));
    out.push_back((u8)((s >> 8) & 0xFF));
  }
  return out;
}

// The index counts samples, not frames: in stereo output frame 5 has its left sample at 10 and its
// right at 11. The cast brings the sign back, so 00 80 reads as -32768.
int s16_at(const std::vector<u8> &b, size_t i) { return (i16)(b[i * 2] | (b[i * 2 + 1] << 8)); }

TEST_F(Dsound, CapsCooperationAndPrimaryFormats) {
  DSCAPS caps{};
  caps.dwSize = sizeof caps;
  EXPECT_EQ(sizeof(DSCAPS), 96u);
  ASSERT_EQ(ds->GetCaps(&caps), DS_OK);
  EXPECT_EQ(caps.dwFlags, DSCAPS_PRIMARY16BIT | DSCAPS_PRIMARYSTEREO);
  // The new capabilities apply to an object that already exists.
  plat_dsound_fake_caps(DSCAPS_PRIMARY8BIT | DSCAPS_PRIMARYMONO);
  ASSERT_EQ(ds->GetCaps(&caps), DS_OK);
  EXPECT_EQ(caps.dwFlags, DSCAPS_PRIMARY8BIT | DSCAPS_PRIMARYMONO);
  // The size is checked before the structure is filled, so a caller has to set dwSize first.
  caps.dwSize = 20;
  EXPECT_EQ(ds->GetCaps(&caps), DSERR_INVALIDPARAM);
  EXPECT_EQ(ds->SetCooperativeLevel(nullptr, 9), DSERR_INVALIDPARAM);

  // A primary buffer is described without a size or a format; its format comes later through
  // SetFormat.
  DSBUFFERDESC d{};
  d.dwSize = sizeof d;
  d.dwFlags = DSBCAPS_PRIMARYBUFFER;
  IDirectSoundBuffer *primary = nullptr;
  ASSERT_EQ(ds->CreateSoundBuffer(&d, &primary, nullptr), DS_OK);
  const DWORD rates[] = {44100, 22050};
  plat_dsound_fake_rates(rates, 2);
  // With 44100 and 22050 as the only rates, 11025 fails for its rate. The rows with 0 channels and
  // 12 bits use a listed rate and fail for their shape.
  struct {
    WAVEFORMATEX f;
    HRESULT want;
  } cases[] = {
      {pcm(2, 16, 44100), DS_OK},       {pcm(1, 8, 22050), DS_OK},
      {pcm(2, 16, 11025), DSERR_BADFORMAT}, {pcm(0, 16, 44100), DSERR_BADFORMAT},
      {pcm(2, 12, 44100), DSERR_BADFORMAT},
  };
  for (auto &c : cases) EXPECT_EQ(primary->SetFormat(&c.f), c.want) << c.f.nSamplesPerSec;
  // A count of -1 makes the device refuse a format that it accepted a moment ago.
  plat_dsound_fake_rates(nullptr, -1);
  WAVEFORMATEX f = pcm(2, 16, 44100);
  EXPECT_EQ(primary->SetFormat(&f), DSERR_BADFORMAT);
  EXPECT_EQ(primary->Play(0, 0, 0), DSERR_INVALIDPARAM);  // the primary only loops
  EXPECT_EQ(primary->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  void *p1;
  DWORD n1;
  EXPECT_EQ(primary->Lock(0, 4, &p1, &n1, nullptr, nullptr, 0), DSERR_INVALIDCALL);
  primary->Release();

  // SetFormat needs the priority level.
  IDirectSound *normal = nullptr;
  ASSERT_EQ(DirectSoundCreate(nullptr, &normal, nullptr), DS_OK);
  ASSERT_EQ(normal->SetCooperativeLevel(nullptr, DSSCL_NORMAL), DS_OK);
  ASSERT_EQ(normal->CreateSoundBuffer(&d, &primary, nullptr), DS_OK);
  // Replaces the -1 setting, which would otherwise still be in force, so that the refusal below
  // comes from the cooperative level.
  plat_dsound_fake_rates(nullptr, 0);
  EXPECT_EQ(primary->SetFormat(&f), DSERR_PRIOLEVELNEEDED);
  primary->Release();
  normal->Release();
}

TEST_F(Dsound, CreationRefusesWhatTheDeviceRefuses) {
  // The sizes of the "three channels" and "24 bits" rows are whole frames, 200 of 6 bytes, so the
  // format is what gets refused. In the last two rows the format is good and only the size is out
  // of range.
  struct {
    const char *what;
    WAVEFORMATEX f;
    DWORD bytes;
    bool ok;
  } cases[] = {
      {"16-bit stereo", pcm(2, 16, 44100), 176400, true},
      {"8-bit mono", pcm(1, 8, 11025), 11025, true},
      {"no channels", pcm(0, 16, 44100), 1000, false},
      {"three channels", pcm(3, 16, 44100), 1200, false},
      {"24 bits", pcm(2, 24, 44100), 1200, false},
      {"rate 0", pcm(2, 16, 0), 1000, false},
      {"too small", pcm(1, 8, 8000), 3, false},
      {"too large", pcm(1, 8, 8000), DSBSIZE_MAX + 1, false},
  };
  for (auto &c : cases) {
    WAVEFORMATEX f = c.f;
    DSBUFFERDESC d{};
    d.dwSize = sizeof d;
    d.dwFlags = 0xC0;
    d.dwBufferBytes = c.bytes;
    d.lpwfxFormat = &f;
    IDirectSoundBuffer *b = nullptr;
    HRESULT hr = ds->CreateSoundBuffer(&d, &b, nullptr);
    EXPECT_EQ(SUCCEEDED(hr), c.ok) << c.what;
    // A refusal must leave the pointer null, or the Release below would act on something that was
    // never created.
    EXPECT_EQ(b != nullptr, c.ok) << c.what;
    if (b) b->Release();
  }
  WAVEFORMATEX f = pcm(1, 16, 8000);
  // One channel of 16 bits needs a block of 2, so this format contradicts itself.
  f.nBlockAlign = 0;
  DSBUFFERDESC d{sizeof(DSBUFFERDESC), 0xC0, 100, 0, &f};
  IDirectSoundBuffer *b = nullptr;
  EXPECT_TRUE(FAILED(ds->CreateSoundBuffer(&d, &b, nullptr)));
  d.dwSize = 20;
  // The description still points at f, so this repairs its format too and leaves dwSize as the
  // only thing wrong.
  f = pcm(1, 16, 8000);
  EXPECT_EQ(ds->CreateSoundBuffer(&d, &b, nullptr), DSERR_INVALIDPARAM);
  d.dwSize = sizeof d;
  // The last argument is how many calls fail, here just the next one.
  plat_dsound_fail(PLAT_DS_CREATE_SECONDARY, DSERR_OUTOFMEMORY, 1);
  EXPECT_EQ(ds->CreateSoundBuffer(&d, &b, nullptr), DSERR_OUTOFMEMORY);
  EXPECT_EQ(b, nullptr);
}

TEST_F(Dsound, NewBuffersHoldSilenceOfTheirFormat) {
  for (WORD bits : {8, 16}) {
    IDirectSoundBuffer *b = make(pcm(1, bits, 8000), 64);
    std::vector<u8> bytes(64);
    ASSERT_EQ(plat_dsound_buffer_bytes(b, bytes.data(), 64), 64u);
    // 8-bit samples are unsigned with their middle at 128; 16-bit samples are signed, so their
    // silence is 0.
    for (u8 v : bytes) EXPECT_EQ(v, bits == 8 ? 128 : 0);
    b->Release();
  }
}

TEST_F(Dsound, LockGivesOneOrTwoRegions) {
  IDirectSoundBuffer *b = make(pcm(1, 8, 8000), 100);
  // A lock that runs past the end goes on at the start: 30 bytes from offset 90 of 100 give 10 and
  // then 20. An offset equal to the size, more bytes than the buffer holds and a length of 0 are
  // refused.
  struct {
    DWORD offset, bytes;
    DWORD n1, n2;
    HRESULT want;
  } cases[] = {
      {0, 100, 100, 0, DS_OK},  {10, 50, 50, 0, DS_OK}, {90, 30, 10, 20, DS_OK},
      {100, 1, 0, 0, DSERR_INVALIDPARAM}, {0, 101, 0, 0, DSERR_INVALIDPARAM},
      {5, 0, 0, 0, DSERR_INVALIDPARAM},
  };
  for (auto &c : cases) {
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    EXPECT_EQ(b->Lock(c.offset, c.bytes, &p1, &n1, &p2, &n2, 0), c.want) << c.offset << "+" << c.bytes;
    if (c.want != DS_OK) continue;
    EXPECT_EQ(n1, c.n1);
    EXPECT_EQ(n2, c.n2);
    memset(p1, 1, n1);
    if (p2) memset(p2, 2, n2);
    EXPECT_EQ(p2 == nullptr, c.n2 == 0);
    EXPECT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
  }
  // The first lock wrote 1 everywhere. The wrapped lock then wrote 1 to bytes 90-99 and 2 to bytes
  // 0-19, so the border lies between 19 and 20.
  std::vector<u8> bytes(100);
  plat_dsound_buffer_bytes(b, bytes.data(), 100);
  EXPECT_EQ(bytes[0], 2);   // the wrapped part of the last lock
  EXPECT_EQ(bytes[19], 2);
  EXPECT_EQ(bytes[20], 1);
  EXPECT_EQ(bytes[95], 1);
  // An Unlock with pointers that are not the buffer's own is refused.
  u8 other[4];
  EXPECT_EQ(b->Unlock(other, 4, nullptr, 0), DSERR_INVALIDPARAM);
  // Whole buffer.
  void *p1, *p2;
  DWORD n1, n2;
  // The flag overrides the length: without it, 0 bytes would be refused as in the table.
  ASSERT_EQ(b->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER), DS_OK);
  EXPECT_EQ(n1, 100u);
  b->Unlock(p1, n1, p2, n2);
  b->Release();
}

TEST_F(Dsound, LostBufferAnswersUntilRestored) {
  IDirectSoundBuffer *b = make(pcm(1, 8, 8000), 100);
  plat_dsound_buffer_lose(b);
  void *p1, *p2;
  DWORD n1, n2, status = 0;
  EXPECT_EQ(b->Lock(0, 10, &p1, &n1, &p2, &n2, 0), DSERR_BUFFERLOST);
  EXPECT_EQ(b->Play(0, 0, 0), DSERR_BUFFERLOST);
  // Asking for the status works on a lost buffer and is how a caller learns of the loss. The loss
  // lasts through the refused calls until Restore.
  ASSERT_EQ(b->GetStatus(&status), DS_OK);
  EXPECT_EQ(status, DSBSTATUS_BUFFERLOST);
  EXPECT_EQ(b->Restore(), DS_OK);
  EXPECT_EQ(b->Lock(0, 10, &p1, &n1, &p2, &n2, 0), DS_OK);
  b->Unlock(p1, n1, p2, n2);
  b->Release();
}

TEST_F(Dsound, StatusCursorsVolumeAndPan) {
  IDirectSoundBuffer *b = make(pcm(2, 16, 8000), 800);
  DWORD status = 9, play = 9, write = 9;
  ASSERT_EQ(b->GetStatus(&status), DS_OK);
  EXPECT_EQ(status, 0u);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  b->GetStatus(&status);
  EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
  // A frame is 4 bytes, so 403 falls inside frame 100 and becomes 400.
  ASSERT_EQ(b->SetCurrentPosition(403), DS_OK);  // rounded down to a frame
  b->GetCurrentPosition(&play, &write);
  EXPECT_EQ(play, 400u);
  // 10 ms at 8000 Hz is 80 frames of 4 bytes, or 320 bytes.
  EXPECT_EQ(write, 400u + 320u);  // 10 ms ahead
  // 800 is the buffer's size, the first position outside it.
  EXPECT_EQ(b->SetCurrentPosition(800), DSERR_INVALIDPARAM);
  plat_dsound_fake_cursor(b, 120);
  b->GetCurrentPosition(&play, nullptr);
  EXPECT_EQ(play, 120u);
  b->Stop();
  // Stop clears the looping bit together with the playing bit.
  b->GetStatus(&status);
  EXPECT_EQ(status, 0u);

  // Volume runs from -10000 to 0 and can only weaken the sound; pan runs from -10000 to 10000.
  // Both are in hundredths of a decibel.
  struct {
    LONG value;
    HRESULT volume, pan;
  } cases[] = {{0, DS_OK, DS_OK},
               {-10000, DS_OK, DS_OK},
               {-10001, DSERR_INVALIDPARAM, DSERR_INVALIDPARAM},
               {1, DSERR_INVALIDPARAM, DS_OK},
               {10000, DSERR_INVALIDPARAM, DS_OK},
               {10001, DSERR_INVALIDPARAM, DSERR_INVALIDPARAM}};
  for (auto &c : cases) {
    EXPECT_EQ(b->SetVolume(c.value), c.volume) << c.value;
    EXPECT_EQ(b->SetPan(c.value), c.pan) << c.value;
  }
  LONG v;
  b->GetPan(&v);
  // The refused 10001 came last and left the earlier value in place.
  EXPECT_EQ(v, 10000);
  IDirectSoundBuffer *plain = make(pcm(1, 8, 8000), 100, 0);
  EXPECT_EQ(plain->SetVolume(-100), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(plain->SetPan(-100), DSERR_CONTROLUNAVAIL);
  plain->Release();
  plat_dsound_fail(PLAT_DS_STOP, DSERR_GENERIC, 1);
  EXPECT_EQ(b->Stop(), DSERR_GENERIC);
  EXPECT_EQ(b->Stop(), DS_OK);
  // The Stop before the table, the failed one and the one after it: a scripted failure counts as a
  // call.
  EXPECT_EQ(plat_dsound_calls(PLAT_DS_STOP), 3);
  b->Release();
}

// ---- The mixer ---------------------------------------------------------------------

TEST_F(Dsound, OneBufferAtFullVolumePassesThrough) {
  std::vector<int> samples;
  // The step wraps round the 16-bit range, so the samples take both signs: i = 28 gives 31940 and
  // i = 29 gives -31285.
  for (int i = 0; i < 64; i++) samples.push_back((i * 2311) % 65536 - 32768);
  WAVEFORMATEX f = pcm(2, 16, 22050);
  IDirectSoundBuffer *b = make(f, (DWORD)samples.size() * 2);
  fill(b, s16(samples));
  b->Play(0, 0, 0);
  // Room for 4 more stereo frames than the buffer holds. The 0xEE bytes would show up if the mixer
  // left the tail unwritten instead of silent.
  std::vector<u8> out(samples.size() * 2 + 16, 0xEE);
  plat_dsound_mix(out.data(), (u32)samples.size() / 2 + 4, &f);
  for (size_t i = 0; i < samples.size(); i++) EXPECT_EQ(s16_at(out, i), samples[i]) << i;
  // Once played through, a buffer played once stops and the rest is silence.
  for (size_t i = samples.size(); i < samples.size() + 8; i++) EXPECT_EQ(s16_at(out, i), 0);
  DWORD status = 1;
  b->GetStatus(&status);
  EXPECT_EQ(status, 0u);

  // 8-bit mono through 8-bit mono output, too.
  WAVEFORMATEX f8 = pcm(1, 8, 11025);
  IDirectSoundBuffer *b8 = make(f8, 8);
  // The extremes and the values around the middle must come back without a rounding error.
  fill(b8, {0, 1, 127, 128, 129, 200, 254, 255});
  b8->Play(0, 0, 0);
  u8 out8[8];
  plat_dsound_mix(out8, 8, &f8);
  EXPECT_EQ(std::vector<u8>(out8, out8 + 8), (std::vector<u8>{0, 1, 127, 128, 129, 200, 254, 255}));
  // Nothing playing: silence of the output's kind.
  plat_dsound_mix(out8, 8, &f8);
  for (u8 v : out8) EXPECT_EQ(v, 128);
  b->Release();
  b8->Release();
}

TEST_F(Dsound, GainsPansConversionsAndSums) {
  WAVEFORMATEX mono16 = pcm(1, 16, 8000), stereo16 = pcm(2, 16, 8000);
  struct {
    const char *what;
    LONG volume, pan;
    // A volume of -602 is -6.02 dB, and 10^(-6.02/20) is about 0.5. Pan weakens only the side it
    // moves away from: 602 halves the left and leaves the right at full gain.
    double left, right;  // expected gains
  } cases[] = {
      {"0 dB", 0, 0, 1.0, 1.0},
      {"-602", -602, 0, 0.5, 0.5},
      {"silence", -10000, 0, 0.0, 0.0},
      {"pan right", 0, 10000, 0.0, 1.0},
      {"pan left", 0, -10000, 1.0, 0.0},
      {"pan 602", 0, 602, 0.5, 1.0},
  };
  for (auto &c : cases) {
    IDirectSoundBuffer *b = make(mono16, 200);
    fill(b, s16(std::vector<int>(100, 20000)));
    b->SetVolume(c.volume);
    b->SetPan(c.pan);
    b->Play(0, 0, DSBPLAY_LOOPING);
    std::vector<u8> out(40 * 4);
    plat_dsound_mix(out.data(), 40, &stereo16);
    // Samples 10 and 11 are the two sides of frame 5. The tolerance is 1.16 percent plus 1, so for
    // a gain of 0.5 the result may be about 117 away from 10000.
    EXPECT_NEAR(s16_at(out, 10), 20000 * c.left, 20000 * c.left * 0.0116 + 1) << c.what;
    EXPECT_NEAR(s16_at(out, 11), 20000 * c.right, 20000 * c.right * 0.0116 + 1) << c.what;
    // The tolerance would let a 1 through, but the lowest volume has to be exactly silent.
    if (c.volume == -10000) { EXPECT_EQ(s16_at(out, 10), 0); }
    b->Release();
  }
  // Two buffers sum and clip; 8-bit input is widened to 16 bits.
  IDirectSoundBuffer *a = make(mono16, 20), *b = make(mono16, 20), *c8 = make(pcm(1, 8, 8000), 10);
  fill(a, s16(std::vector<int>(10, 30000)));
  fill(b, s16(std::vector<int>(10, 10000)));
  fill(c8, std::vector<u8>(10, 192));
  a->Play(0, 0, DSBPLAY_LOOPING);
  b->Play(0, 0, DSBPLAY_LOOPING);
  std::vector<u8> out(20);
  plat_dsound_mix(out.data(), 10, &mono16);
  // 30000 + 10000 is 40000, which is held at the largest 16-bit value instead of wrapping to a
  // negative one.
  EXPECT_EQ(s16_at(out, 3), 32767);
  // Looping buffers don't end by themselves and would be added to the next mix.
  a->Stop();
  b->Stop();
  c8->Play(0, 0, 0);
  plat_dsound_mix(out.data(), 10, &mono16);
  // 192 lies 64 above the 8-bit middle of 128, and widening multiplies that by 256.
  EXPECT_EQ(s16_at(out, 3), 64 * 256);
  // Stereo input to mono output takes the mean.
  IDirectSoundBuffer *st = make(stereo16, 8);
  fill(st, s16({1000, 3000, 1000, 3000}));
  st->Play(0, 0, 0);
  // The 8-bit buffer has played its 10 frames and ended, so this mix holds the stereo buffer
  // alone: (1000 + 3000) / 2 is 2000.
  plat_dsound_mix(out.data(), 2, &mono16);
  EXPECT_EQ(s16_at(out, 0), 2000);
  a->Release();
  b->Release();
  c8->Release();
  st->Release();
}

TEST_F(Dsound, RatesConvertAndLoopsWrap) {
  // A buffer at half the output rate: each frame twice; at twice: every other.
  WAVEFORMATEX out_f = pcm(1, 16, 16000);
  IDirectSoundBuffer *slow = make(pcm(1, 16, 8000), 8);
  fill(slow, s16({100, 200, 300, 400}));
  slow->Play(0, 0, DSBPLAY_LOOPING);
  std::vector<u8> out(16 * 2);
  // 10 output frames use up 5 source frames: the 4 in the buffer and the first one again, which
  // leaves the cursor at frame 1, byte 2.
  plat_dsound_mix(out.data(), 10, &out_f);
  std::vector<int> got;
  for (int i = 0; i < 10; i++) got.push_back(s16_at(out, i));
  EXPECT_EQ(got, (std::vector<int>{100, 100, 200, 200, 300, 300, 400, 400, 100, 100}));
  DWORD play;
  slow->GetCurrentPosition(&play, nullptr);
  EXPECT_EQ(play, 2u);  // one frame in, after a wrap
  // Released before the next part, because a looping buffer would still sound in that mix.
  slow->Release();

  IDirectSoundBuffer *fast = make(pcm(1, 16, 32000), 8);
  fill(fast, s16({100, 200, 300, 400}));
  fast->Play(0, 0, DSBPLAY_LOOPING);
  plat_dsound_mix(out.data(), 4, &out_f);
  got.clear();
  for (int i = 0; i < 4; i++) got.push_back(s16_at(out, i));
  // Each output frame moves 2 source frames on, so frames 0 and 2 alternate. The skipped ones are
  // dropped, not averaged in.
  EXPECT_EQ(got, (std::vector<int>{100, 300, 100, 300}));
  fast->Release();
}

TEST_F(Dsound, ScriptedFailuresOfTheObject) {
  struct {
    PLAT_DS_CALL call;
  } cases[] = {{PLAT_DS_CREATE}, {PLAT_DS_COOPERATIVE}, {PLAT_DS_CAPS}};
  for (auto &c : cases) {
    // Set before the object exists: only PLAT_DS_CREATE stops the creation, while the other two
    // wait for their own call. That call uses up the single failure, so nothing is left over for
    // the next row.
    plat_dsound_fail(c.call, DSERR_GENERIC, 1);
    IDirectSound *o = nullptr;
    HRESULT hr = DirectSoundCreate(nullptr, &o, nullptr);
    if (c.call == PLAT_DS_CREATE) {
      EXPECT_EQ(hr, DSERR_GENERIC);
      EXPECT_EQ(o, nullptr);
      continue;
    }
    ASSERT_EQ(hr, DS_OK);
    DSCAPS caps{};
    caps.dwSize = sizeof caps;
    if (c.call == PLAT_DS_COOPERATIVE) { EXPECT_EQ(o->SetCooperativeLevel(nullptr, 2), DSERR_GENERIC); }
    if (c.call == PLAT_DS_CAPS) { EXPECT_EQ(o->GetCaps(&caps), DSERR_GENERIC); }
    o->Release();
  }
}

}  // namespace
