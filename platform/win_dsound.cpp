// DirectSound over one SDL2 audio device with a software mixer of our own.
#include "win_dsound.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

// Fixed-width names as the rest of the code uses them.
typedef uint8_t u8;
typedef int16_t i16;
typedef uint32_t u32;
typedef uint64_t u64;

namespace {

struct DsObject;

// One sound buffer. A secondary buffer holds its samples in data and is what the mixer plays; a
// primary one has no samples, is skipped by the mixer and serves to set the format of the device
// through SetFormat.
struct DsBuffer final : IDirectSoundBuffer {
  ULONG refs = 1;
  bool primary = false;
  DWORD flags = 0;
  WAVEFORMATEX format{};
  std::vector<u8> data;
  u32 frame = 0;      // play position in frames
  u32 fraction = 0;   // 1/65536 of a frame
  bool playing = false;
  bool looping = false;
  // While set, Lock and Play answer DSERR_BUFFERLOST and the mixer skips the buffer; Restore
  // clears it.
  bool lost = false;
  // In hundredths of a decibel: 0 is full volume and negative values are quieter.
  LONG volume = 0;
  LONG pan = 0;
  // Borrowed, with no reference taken: DsObject::Release sets it to null in the buffers that
  // outlive the object, so check it before use.
  DsObject *owner = nullptr;

  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetCurrentPosition(DWORD *play, DWORD *write) override;
  HRESULT GetStatus(DWORD *status) override;
  HRESULT GetVolume(LONG *out) override;
  HRESULT GetPan(LONG *out) override;
  HRESULT GetFormat(WAVEFORMATEX *out, DWORD size, DWORD *written) override;
  HRESULT Lock(DWORD offset, DWORD bytes, void **part1, DWORD *bytes1, void **part2, DWORD *bytes2,
               DWORD lock_flags) override;
  HRESULT Play(DWORD reserved, DWORD priority, DWORD play_flags) override;
  HRESULT SetCurrentPosition(DWORD position) override;
  HRESULT SetFormat(const WAVEFORMATEX *new_format) override;
  HRESULT SetVolume(LONG value) override;
  HRESULT SetPan(LONG value) override;
  HRESULT Stop() override;
  HRESULT Unlock(void *part1, DWORD bytes1, void *part2, DWORD bytes2) override;
  HRESULT Restore() override;
  virtual ~DsBuffer() = default;
};

// The device object buffers are created from. It keeps no list of its own: its buffers are found
// in g_buffers through their owner field.
struct DsObject final : IDirectSound {
  ULONG refs = 1;
  // 0 until SetCooperativeLevel succeeds; CreateSoundBuffer refuses to work before that.
  DWORD level = 0;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT CreateSoundBuffer(const DSBUFFERDESC *desc, IDirectSoundBuffer **out, void *outer) override;
  HRESULT GetCaps(DSCAPS *caps) override;
  HRESULT SetCooperativeLevel(HWND hwnd, DWORD new_level) override;
  virtual ~DsObject() = default;
};

// Everything below is guarded by g_lock: the methods and the device's callback.
std::mutex g_lock;
// Living buffers of all objects, for the mixer and for as_buffer. The list owns nothing:
// CreateSoundBuffer adds an entry and the buffer's last Release takes it out before the memory
// goes.
std::vector<DsBuffer *> g_buffers;
int g_objects = 0;
bool g_fake = false;
DWORD g_caps = DSCAPS_PRIMARY16BIT | DSCAPS_PRIMARYSTEREO;
// Rates that SetFormat accepts; an empty list accepts any rate that pcm_format_ok allows, unless
// g_rates_none is set.
std::vector<DWORD> g_rates;
bool g_rates_none = false;
HRESULT g_fail_result[PLAT_DS_CALL_KINDS];
// Calls of each kind still to fail: 0 fails none, a positive count runs down to 0, and a negative
// one is never decremented, so it fails until changed.
int g_fail_count[PLAT_DS_CALL_KINDS];
int g_calls[PLAT_DS_CALL_KINDS];

// The SDL device: opened by the first object, closed with the last one.
SDL_AudioDeviceID g_device = 0;
// All zero while no device has been opened, so nBlockAlign == 0 tells that there is no format to
// take over.
WAVEFORMATEX g_device_format{};
// Set when DirectSoundCreate itself started SDL's audio subsystem, so that device_close does not
// shut down one that was already running.
bool g_audio_system = false;

// Counts the call and answers the failure scripted for it, else DS_OK.
HRESULT scripted(PLAT_DS_CALL call) {
  g_calls[call]++;
  if (g_fail_count[call] == 0) return DS_OK;
  if (g_fail_count[call] > 0) g_fail_count[call]--;
  return g_fail_result[call];
}

// The mixer and the position arithmetic divide by nBlockAlign and read samples at fixed offsets,
// so the frame size must agree with the other fields: 2 channels of 16 bits need 2 * 16 / 8 = 4
// bytes.
bool pcm_format_ok(const WAVEFORMATEX *f) {
  if (!f || f->wFormatTag != WAVE_FORMAT_PCM) return false;
  if (f->nChannels < 1 || f->nChannels > 2) return false;
  if (f->wBitsPerSample != 8 && f->wBitsPerSample != 16) return false;
  if (f->nBlockAlign == 0 || f->nBlockAlign != f->nChannels * f->wBitsPerSample / 8) return false;
  if (f->nSamplesPerSec < DSBFREQUENCY_MIN || f->nSamplesPerSec > DSBFREQUENCY_MAX) return false;
  return true;
}

// Leaves out nAvgBytesPerSec, which follows from the other fields, and cbSize, which plain PCM
// does not use.
bool same_format(const WAVEFORMATEX &a, const WAVEFORMATEX &b) {
  return a.wFormatTag == b.wFormatTag && a.nChannels == b.nChannels && a.nSamplesPerSec == b.nSamplesPerSec &&
         a.wBitsPerSample == b.wBitsPerSample && a.nBlockAlign == b.nBlockAlign;
}

// Turns hundredths of a decibel into a linear factor: -2000 is -20 dB, so 10^(-2000 / 2000) = 0.1.
// The minimum is made true silence rather than a very small factor, and values above 0 do not
// amplify.
float gain_of(LONG centibels) {
  if (centibels <= DSBVOLUME_MIN) return 0.0f;
  if (centibels >= 0) return 1.0f;
  return powf(10.0f, (float)centibels / 2000.0f);
}

// One frame of a buffer as 16-bit-scaled left and right values.
void read_frame(const DsBuffer *b, u32 frame, float *left, float *right) {
  const u8 *p = b->data.data() + (size_t)frame * b->format.nBlockAlign;
  float l, r;
  if (b->format.wBitsPerSample == 16) {
    l = (float)(i16)(p[0] | (p[1] << 8));
    r = b->format.nChannels == 2 ? (float)(i16)(p[2] | (p[3] << 8)) : l;
  } else {
    // Unsigned 8-bit samples rest at 128. Taking that off and scaling by 256 puts them in the
    // 16-bit range: 128 gives 0, 0 gives -32768 and 255 gives 32512.
    l = (float)((int)p[0] - 128) * 256.0f;
    r = b->format.nChannels == 2 ? (float)((int)p[1] - 128) * 256.0f : l;
  }
  *left = l;
  *right = r;
}

// Adds up the playing secondary buffers and moves their positions on, so each call consumes sound.
// The caller must hold g_lock, which is not recursive, and out must have room for frames *
// nBlockAlign bytes. With nothing playing the result is silence.
void mix_locked(u8 *out, u32 frames, const WAVEFORMATEX *of) {
  const u32 channels = of->nChannels == 2 ? 2 : 1;
  // Sums are kept in float, so loud buffers may exceed the 16-bit range on the way and are clamped
  // just once, at the end.
  std::vector<float> acc((size_t)frames * channels, 0.0f);
  for (DsBuffer *b : g_buffers) {
    if (b->primary || !b->playing || b->lost || b->format.nBlockAlign == 0) continue;
    const u32 total = (u32)(b->data.size() / b->format.nBlockAlign);
    if (total == 0) continue;
    if (b->frame >= total) b->frame = 0;
    const float g = gain_of(b->volume);
    // Pan only quiets the far side: a pan of 1000 leaves the right at full and multiplies the left
    // by 10^(-0.5), about 0.32.
    const float gl = g * (b->pan > 0 ? gain_of(-b->pan) : 1.0f);
    const float gr = g * (b->pan < 0 ? gain_of(b->pan) : 1.0f);
    // Source frames per output frame in 16.16 fixed point. An 11025 Hz buffer on a 22050 Hz output
    // gives 32768, half a frame, so each source frame is heard twice; nothing is interpolated
    // between frames.
    const u64 step = ((u64)b->format.nSamplesPerSec << 16) / (of->nSamplesPerSec ? of->nSamplesPerSec : 1);
    for (u32 i = 0; i < frames && b->playing; i++) {
      float l, r;
      read_frame(b, b->frame, &l, &r);
      if (channels == 2) {
        acc[i * 2] += l * gl;
        acc[i * 2 + 1] += r * gr;
      } else {
        // A mono output takes the average of the two sides, with volume and pan already applied.
        acc[i] += b->format.nChannels == 2 ? (l * gl + r * gr) * 0.5f : l * (gl + gr) * 0.5f;
      }
      // Needs 64 bits: a frame number of 65536 or more shifted left by 16 no longer fits in 32.
      u64 pos = ((u64)b->frame << 16) + b->fraction + step;
      b->fraction = (u32)(pos & 0xFFFF);
      u64 next = pos >> 16;
      if (next >= total) {
        if (b->looping) {
          // A remainder, not a reset to 0, keeps the loop in time when a step jumps past the end:
          // with 100 frames, frame 99 plus a step of 2 goes on at frame 1.
          next %= total;
        } else {
          // A sound that does not loop stops by itself and is rewound, so the next Play starts it
          // from the beginning. The loop condition then ends its mixing, and the rest of the block
          // gets nothing from it.
          b->playing = false;
          next = 0;
          b->fraction = 0;
        }
      }
      b->frame = (u32)next;
    }
  }
  const size_t n = (size_t)frames * channels;
  for (size_t i = 0; i < n; i++) {
    long v = lrintf(acc[i]);
    v = std::clamp(v, -32768L, 32767L);
    if (of->wBitsPerSample == 16) {
      // Low byte first whatever the host's byte order, to match the AUDIO_S16LSB that device_open
      // asks for.
      out[i * 2] = (u8)(v & 0xFF);
      out[i * 2 + 1] = (u8)((v >> 8) & 0xFF);
    } else {
      // Back to unsigned 8-bit: -32768 becomes 0, 0 becomes 128 and 32767 becomes 255.
      out[i] = (u8)((v >> 8) + 128);
    }
  }
}

// Called by SDL on its audio thread. The length is in bytes: 2048 bytes of 16-bit stereo are 512
// frames.
void SDLCALL device_callback(void *, Uint8 *stream, int length) {
  std::lock_guard<std::mutex> hold(g_lock);
  const u32 align = g_device_format.nBlockAlign ? g_device_format.nBlockAlign : 1;
  mix_locked(stream, (u32)length / align, &g_device_format);
}

// Opens (or reopens) the SDL device in the format; outside g_lock, since
// closing waits for the callback. Returns false when no device opens.
bool device_open(const WAVEFORMATEX &f) {
  SDL_AudioSpec want{}, have{};
  want.freq = (int)f.nSamplesPerSec;
  want.format = f.wBitsPerSample == 16 ? AUDIO_S16LSB : AUDIO_U8;
  want.channels = (Uint8)f.nChannels;
  want.samples = 512;
  want.callback = device_callback;
  SDL_AudioDeviceID old;
  {
    // The handle is taken out under the lock but closed after it is released: SDL_CloseAudioDevice
    // waits for a running callback, and that callback may itself be waiting for g_lock.
    std::lock_guard<std::mutex> hold(g_lock);
    old = g_device;
    g_device = 0;
  }
  if (old) SDL_CloseAudioDevice(old);
  // SDL converts to whatever the hardware takes, so `have` is what we asked for.
  SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (id == 0) return false;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_device = id;
    g_device_format = f;
  }
  // SDL opens devices paused. The callback is let run only now, when g_device_format already
  // describes the stream it has to fill.
  SDL_PauseAudioDevice(id, 0);
  return true;
}

// Must be called without g_lock, for the same reason as device_open. The subsystem is quit after
// the device is closed.
void device_close() {
  SDL_AudioDeviceID old;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    old = g_device;
    g_device = 0;
    g_device_format = WAVEFORMATEX{};
  }
  if (old) SDL_CloseAudioDevice(old);
  if (g_audio_system) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    g_audio_system = false;
  }
}

WAVEFORMATEX default_device_format() {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 2;
  f.nSamplesPerSec = 22050;
  f.wBitsPerSample = 16;
  f.nBlockAlign = 4;
  f.nAvgBytesPerSec = 22050 * 4;
  return f;
}

// ---- DsBuffer ----------------------------------------------------------------------

ULONG DsBuffer::AddRef() {
  std::lock_guard<std::mutex> hold(g_lock);
  return ++refs;
}

// The buffer leaves g_buffers under the same lock the callback takes, so the mixer cannot meet it
// half destroyed. Deleting it with the lock held works because the mutex is a global, not a
// member.
ULONG DsBuffer::Release() {
  std::lock_guard<std::mutex> hold(g_lock);
  if (--refs > 0) return refs;
  g_buffers.erase(std::remove(g_buffers.begin(), g_buffers.end(), this), g_buffers.end());
  delete this;
  return 0;
}

HRESULT DsBuffer::GetCurrentPosition(DWORD *play, DWORD *write) {
  std::lock_guard<std::mutex> hold(g_lock);
  const DWORD size = (DWORD)data.size();
  const DWORD p = primary ? 0 : frame * format.nBlockAlign;
  if (play) *play = p;
  // The write cursor leads by about 10 ms, as a device's does.
  if (write) {
    // Divides and multiplies by the frame size to land on a whole frame: 88200 bytes a second give
    // 882 for 10 ms, which becomes 880 with 4-byte frames.
    DWORD lead = format.nAvgBytesPerSec / 100 / (format.nBlockAlign ? format.nBlockAlign : 1) *
                 format.nBlockAlign;
    *write = size ? (p + (playing ? lead : 0)) % size : 0;
  }
  return DS_OK;
}

HRESULT DsBuffer::GetStatus(DWORD *status) {
  std::lock_guard<std::mutex> hold(g_lock);
  HRESULT hr = scripted(PLAT_DS_STATUS);
  if (FAILED(hr)) return hr;
  if (!status) return DSERR_INVALIDPARAM;
  DWORD s = 0;
  if (playing) s |= DSBSTATUS_PLAYING;
  // looping keeps its value after a stop, so it is reported only together with playing.
  if (playing && looping) s |= DSBSTATUS_LOOPING;
  if (lost) s |= DSBSTATUS_BUFFERLOST;
  *status = s;
  return DS_OK;
}

HRESULT DsBuffer::GetVolume(LONG *out) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!out) return DSERR_INVALIDPARAM;
  // The control must have been asked for in the flags at creation, as in SetVolume.
  if (!(flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
  *out = volume;
  return DS_OK;
}

HRESULT DsBuffer::GetPan(LONG *out) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!out) return DSERR_INVALIDPARAM;
  if (!(flags & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
  *out = pan;
  return DS_OK;
}

HRESULT DsBuffer::GetFormat(WAVEFORMATEX *out, DWORD size, DWORD *written) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!out || size < sizeof(WAVEFORMATEX)) return DSERR_INVALIDPARAM;
  *out = format;
  if (written) *written = sizeof(WAVEFORMATEX);
  return DS_OK;
}

// Hands out pointers into data itself, not a copy. They stay good for the buffer's life, since
// data is never resized after creation, and the mixer sees what is written without waiting for
// Unlock.
HRESULT DsBuffer::Lock(DWORD offset, DWORD bytes, void **part1, DWORD *bytes1, void **part2, DWORD *bytes2,
                       DWORD lock_flags) {
  std::lock_guard<std::mutex> hold(g_lock);
  HRESULT hr = scripted(PLAT_DS_LOCK);
  if (FAILED(hr)) return hr;
  if (primary) return DSERR_INVALIDCALL;
  if (lost) return DSERR_BUFFERLOST;
  if (!part1 || !bytes1) return DSERR_INVALIDPARAM;
  const DWORD size = (DWORD)data.size();
  if (lock_flags & DSBLOCK_ENTIREBUFFER) {
    offset = 0;
    bytes = size;
  } else if (lock_flags & DSBLOCK_FROMWRITECURSOR) {
    offset = frame * format.nBlockAlign;
  }
  if (offset >= size || bytes == 0 || bytes > size) return DSERR_INVALIDPARAM;
  // A range running past the end is split in two: with 1000 bytes, offset 800 and 300 bytes
  // wanted, part 1 is the last 200 and part 2 the first 100. A range that fits clears the second
  // part.
  const DWORD first = std::min(bytes, size - offset);
  *part1 = data.data() + offset;
  *bytes1 = first;
  if (first < bytes) {
    if (!part2 || !bytes2) return DSERR_INVALIDPARAM;
    *part2 = data.data();
    *bytes2 = bytes - first;
  } else {
    if (part2) *part2 = nullptr;
    if (bytes2) *bytes2 = 0;
  }
  return DS_OK;
}

// Nothing is copied back; it only checks that the parts lie within the buffer. A null second part
// is accepted when its size is 0.
HRESULT DsBuffer::Unlock(void *part1, DWORD bytes1, void *part2, DWORD bytes2) {
  std::lock_guard<std::mutex> hold(g_lock);
  HRESULT hr = scripted(PLAT_DS_UNLOCK);
  if (FAILED(hr)) return hr;
  const u8 *begin = data.data(), *end = data.data() + data.size();
  auto inside = [&](void *p, DWORD n) {
    return !p ? n == 0 : ((u8 *)p >= begin && (u8 *)p + n <= end);
  };
  if (!part1 || !inside(part1, bytes1) || !inside(part2, bytes2)) return DSERR_INVALIDPARAM;
  return DS_OK;
}

// Goes on from the current position, so Play after Stop resumes. The primary buffer must be played
// looping, and playing it changes only its status.
HRESULT DsBuffer::Play(DWORD, DWORD, DWORD play_flags) {
  std::lock_guard<std::mutex> hold(g_lock);
  HRESULT hr = scripted(PLAT_DS_PLAY);
  if (FAILED(hr)) return hr;
  if (lost) return DSERR_BUFFERLOST;
  if (primary && !(play_flags & DSBPLAY_LOOPING)) return DSERR_INVALIDPARAM;
  playing = true;
  looping = (play_flags & DSBPLAY_LOOPING) != 0;
  return DS_OK;
}

// Keeps frame and fraction where they are.
HRESULT DsBuffer::Stop() {
  std::lock_guard<std::mutex> hold(g_lock);
  HRESULT hr = scripted(PLAT_DS_STOP);
  if (FAILED(hr)) return hr;
  playing = false;
  return DS_OK;
}

HRESULT DsBuffer::SetCurrentPosition(DWORD position) {
  std::lock_guard<std::mutex> hold(g_lock);
  HRESULT hr = scripted(PLAT_DS_POSITION);
  if (FAILED(hr)) return hr;
  if (primary) return DSERR_INVALIDCALL;
  if (position >= data.size()) return DSERR_INVALIDPARAM;
  // Rounds down to a whole frame: byte 7 with 4-byte frames is frame 1. The fraction is dropped so
  // that playing starts exactly there.
  frame = position / format.nBlockAlign;
  fraction = 0;
  return DS_OK;
}

// Only for the primary buffer, and only when its object is alive at priority level or above. The
// format is settled under g_lock and copied to f, since device_open has to run without the lock.
HRESULT DsBuffer::SetFormat(const WAVEFORMATEX *new_format) {
  WAVEFORMATEX f;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!primary) return DSERR_INVALIDCALL;
    if (!owner || owner->level < DSSCL_PRIORITY) return DSERR_PRIOLEVELNEEDED;
    if (!pcm_format_ok(new_format)) return DSERR_BADFORMAT;
    if (g_rates_none) return DSERR_BADFORMAT;
    if (!g_rates.empty() &&
        std::find(g_rates.begin(), g_rates.end(), new_format->nSamplesPerSec) == g_rates.end())
      return DSERR_BADFORMAT;
    format = *new_format;
    // Worked out again rather than taken from the caller, because GetCurrentPosition relies on it.
    format.nAvgBytesPerSec = format.nBlockAlign * format.nSamplesPerSec;
    format.cbSize = 0;
    f = format;
    if (g_fake) return DS_OK;
    // Reopening would interrupt the sound, so a device already in this format is left running.
    if (g_device && same_format(g_device_format, f)) return DS_OK;
  }
  return device_open(f) ? DS_OK : DSERR_GENERIC;
}

HRESULT DsBuffer::SetVolume(LONG value) {
  std::lock_guard<std::mutex> hold(g_lock);
  HRESULT hr = scripted(PLAT_DS_VOLUME);
  if (FAILED(hr)) return hr;
  if (!(flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
  if (value < DSBVOLUME_MIN || value > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
  volume = value;
  return DS_OK;
}

HRESULT DsBuffer::SetPan(LONG value) {
  std::lock_guard<std::mutex> hold(g_lock);
  HRESULT hr = scripted(PLAT_DS_PAN);
  if (FAILED(hr)) return hr;
  if (!(flags & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
  if (value < DSBPAN_LEFT || value > DSBPAN_RIGHT) return DSERR_INVALIDPARAM;
  pan = value;
  return DS_OK;
}

HRESULT DsBuffer::Restore() {
  std::lock_guard<std::mutex> hold(g_lock);
  // The samples are left as they were. Playing does not resume; the caller has to call Play again.
  lost = false;
  return DS_OK;
}

// ---- DsObject ----------------------------------------------------------------------

ULONG DsObject::AddRef() {
  std::lock_guard<std::mutex> hold(g_lock);
  return ++refs;
}

// Buffers may outlive their object: they are stopped and detached here, not freed, and go with
// their own last Release.
ULONG DsObject::Release() {
  bool last;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (--refs > 0) return refs;
    for (DsBuffer *b : g_buffers)
      if (b->owner == this) {
        b->owner = nullptr;
        b->playing = false;
      }
    g_objects--;
    last = g_objects == 0;
    delete this;
  }
  // Outside the lock, which device_close takes itself. last was worked out before the object was
  // deleted, so no member is touched here.
  if (last) device_close();
  return 0;
}

HRESULT DsObject::SetCooperativeLevel(HWND, DWORD new_level) {
  std::lock_guard<std::mutex> hold(g_lock);
  HRESULT hr = scripted(PLAT_DS_COOPERATIVE);
  if (FAILED(hr)) return hr;
  if (new_level < DSSCL_NORMAL || new_level > DSSCL_WRITEPRIMARY) return DSERR_INVALIDPARAM;
  level = new_level;
  return DS_OK;
}

HRESULT DsObject::GetCaps(DSCAPS *caps) {
  std::lock_guard<std::mutex> hold(g_lock);
  HRESULT hr = scripted(PLAT_DS_CAPS);
  if (FAILED(hr)) return hr;
  // The caller must fill in dwSize beforehand; it is checked before the record is cleared, then
  // written again.
  if (!caps || caps->dwSize != sizeof(DSCAPS)) return DSERR_INVALIDPARAM;
  memset(caps, 0, sizeof *caps);
  caps->dwSize = sizeof(DSCAPS);
  caps->dwFlags = g_caps;
  caps->dwMinSecondarySampleRate = DSBFREQUENCY_MIN;
  caps->dwMaxSecondarySampleRate = DSBFREQUENCY_MAX;
  return DS_OK;
}

// The new buffer starts with one reference, which belongs to the caller. On failure *out stays
// null, provided out itself was given.
HRESULT DsObject::CreateSoundBuffer(const DSBUFFERDESC *desc, IDirectSoundBuffer **out, void *outer) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!out) return DSERR_INVALIDPARAM;
  *out = nullptr;
  if (outer) return DSERR_NOAGGREGATION;
  if (!desc || desc->dwSize != sizeof(DSBUFFERDESC)) return DSERR_INVALIDPARAM;
  const bool is_primary = (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) != 0;
  // The two kinds are counted and failed separately, so a test can refuse the primary buffer and
  // still get secondary ones.
  HRESULT hr = scripted(is_primary ? PLAT_DS_CREATE_PRIMARY : PLAT_DS_CREATE_SECONDARY);
  if (FAILED(hr)) return hr;
  if (level == 0) return DSERR_PRIOLEVELNEEDED;
  DsBuffer *b = nullptr;
  if (is_primary) {
    // A primary buffer has neither a size nor a format of its own at creation; it starts with the
    // device's format, or the default when no device has been opened, and changes it through
    // SetFormat.
    if (desc->dwBufferBytes != 0 || desc->lpwfxFormat) return DSERR_INVALIDPARAM;
    b = new DsBuffer;
    b->primary = true;
    b->format = g_device_format.nBlockAlign ? g_device_format : default_device_format();
    b->flags = desc->dwFlags;
  } else {
    const WAVEFORMATEX *f = desc->lpwfxFormat;
    // A missing format is a bad parameter; one that is there but not playable is a bad format.
    if (!pcm_format_ok(f)) return f ? DSERR_BADFORMAT : DSERR_INVALIDPARAM;
    if (desc->dwBufferBytes < DSBSIZE_MIN || desc->dwBufferBytes > DSBSIZE_MAX) return DSERR_INVALIDPARAM;
    b = new DsBuffer;
    b->flags = desc->dwFlags;
    b->format = *f;
    b->format.nAvgBytesPerSec = f->nBlockAlign * f->nSamplesPerSec;
    b->format.cbSize = 0;
    // Silence: 128 for unsigned 8-bit samples, 0 for signed 16-bit ones.
    b->data.assign(desc->dwBufferBytes, f->wBitsPerSample == 8 ? 128 : 0);
  }
  b->owner = this;
  g_buffers.push_back(b);
  *out = b;
  return DS_OK;
}

// Finds the buffer by address and never reads through the pointer given, so null or an unknown
// address just answers null. The caller holds g_lock.
DsBuffer *as_buffer(IDirectSoundBuffer *buffer) {
  for (DsBuffer *b : g_buffers)
    if (b == buffer) return b;
  return nullptr;
}

}  // namespace

HRESULT WINAPI DirectSoundCreate(const GUID *, IDirectSound **out, void *outer) {
  if (!out) return DSERR_INVALIDPARAM;
  *out = nullptr;
  if (outer) return DSERR_NOAGGREGATION;
  bool open_device;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    HRESULT hr = scripted(PLAT_DS_CREATE);
    if (FAILED(hr)) return hr;
    // Further objects share the device already open; with the fake enabled, none is opened at all.
    open_device = !g_fake && g_device == 0;
  }
  if (open_device) {
    // Undone at once if the device then fails to open, so a failed create does not leave the
    // subsystem running on our account.
    if (!SDL_WasInit(SDL_INIT_AUDIO)) {
      if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return DSERR_NODRIVER;
      g_audio_system = true;
    }
    if (!device_open(default_device_format())) {
      if (g_audio_system) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        g_audio_system = false;
      }
      return DSERR_NODRIVER;
    }
  }
  std::lock_guard<std::mutex> hold(g_lock);
  DsObject *o = new DsObject;
  g_objects++;
  *out = o;
  return DS_OK;
}

int plat_dsound_live_objects(void) {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_objects;
}

int plat_dsound_live_buffers(void) {
  std::lock_guard<std::mutex> hold(g_lock);
  return (int)g_buffers.size();
}

// Runs the callback's mixer on the calling thread, in any format pcm_format_ok takes. It moves the
// play positions on just as the device does.
void plat_dsound_mix(u8 *out, u32 frames, const WAVEFORMATEX *format) {
  if (!out || !pcm_format_ok(format)) return;
  std::lock_guard<std::mutex> hold(g_lock);
  mix_locked(out, frames, format);
}

void plat_dsound_device_format(WAVEFORMATEX *format) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (format) *format = g_device ? g_device_format : WAVEFORMATEX{};
}

// Answers the number of bytes available up to max, even with a null out, when nothing is copied.
// An unknown or primary buffer gives 0.
u32 plat_dsound_buffer_bytes(IDirectSoundBuffer *buffer, u8 *out, u32 max) {
  std::lock_guard<std::mutex> hold(g_lock);
  DsBuffer *b = as_buffer(buffer);
  if (!b) return 0;
  u32 n = std::min<u32>(max, (u32)b->data.size());
  if (out && n) memcpy(out, b->data.data(), n);
  return n;
}

void plat_dsound_buffer_lose(IDirectSoundBuffer *buffer) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (DsBuffer *b = as_buffer(buffer)) {
    b->lost = true;
    b->playing = false;
  }
}

// Governs later opens only: a device that is already open stays open.
void plat_dsound_fake_enable(int on) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_fake = on != 0;
}

void plat_dsound_fake_caps(DWORD flags) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_caps = flags;
}

// A negative count refuses every rate, 0 lifts the restriction, and a positive one allows just the
// rates listed.
void plat_dsound_fake_rates(const DWORD *rates, int count) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_rates.clear();
  g_rates_none = count < 0;
  for (int i = 0; i < count && rates; i++) g_rates.push_back(rates[i]);
}

void plat_dsound_fake_cursor(IDirectSoundBuffer *buffer, DWORD position) {
  std::lock_guard<std::mutex> hold(g_lock);
  DsBuffer *b = as_buffer(buffer);
  if (!b || b->primary || b->data.empty()) return;
  // A position past the end wraps, then rounds down to a whole frame. Unlike SetCurrentPosition,
  // this is neither counted nor made to fail.
  b->frame = (position % (DWORD)b->data.size()) / b->format.nBlockAlign;
  b->fraction = 0;
}

// A new script replaces the previous one of the same kind. The call is used as an array index,
// hence the range check.
void plat_dsound_fail(PLAT_DS_CALL call, HRESULT result, int count) {
  if (call < 0 || call >= PLAT_DS_CALL_KINDS) return;
  std::lock_guard<std::mutex> hold(g_lock);
  g_fail_result[call] = result;
  g_fail_count[call] = count;
}

int plat_dsound_calls(PLAT_DS_CALL call) {
  if (call < 0 || call >= PLAT_DS_CALL_KINDS) return 0;
  std::lock_guard<std::mutex> hold(g_lock);
  return g_calls[call];
}

void plat_dsound_calls_reset(void) {
  std::lock_guard<std::mutex> hold(g_lock);
  memset(g_calls, 0, sizeof g_calls);
}

// Clears the counters, scripted failures, rates and capabilities. Living objects and buffers, the
// device and the fake switch stay as they are.
void plat_dsound_reset(void) {
  std::lock_guard<std::mutex> hold(g_lock);
  memset(g_calls, 0, sizeof g_calls);
  memset(g_fail_count, 0, sizeof g_fail_count);
  g_rates.clear();
  g_rates_none = false;
  g_caps = DSCAPS_PRIMARY16BIT | DSCAPS_PRIMARYSTEREO;
}
