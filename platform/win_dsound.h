// DirectSound as the sound module uses it: the object, its cooperative level
// and capabilities, the primary buffer (its format and Play), and secondary
// buffers, static or looping, with Lock and Unlock in one or two regions,
// play and write cursors, Play, Stop, volume, pan, status and Restore.
//
// Over one SDL2 audio device: DirectSoundCreate opens it (a device that does
// not open makes DirectSoundCreate fail), the primary buffer's SetFormat
// reopens it in that format, and the device's callback runs a software mixer
// that reads every playing secondary buffer at its own rate and format,
// applies its volume and pan and sums them into the device's format. A single
// buffer at 0 dB in the device's own format passes through unchanged. The
// callback holds only the layer's own lock, which every method takes briefly;
// it calls nothing outside this file.
//
// Volumes and pans are in hundredths of a decibel: -10000 is silence, a pan
// above 0 attenuates the left channel, below 0 the right one.
//
// The interfaces are abstract classes with the methods the engine calls, so
// the engine's code reads `buffer->Lock(...)`. Every object starts with one
// reference; Release frees it at zero.
//
// For tests a fake device stands in for SDL (plat_dsound_fake_*): no audio
// device runs, the play cursor moves only when a test sets it or mixes by
// hand (plat_dsound_mix), the capabilities and accepted primary rates are set
// by the test, and the next calls of a kind can be made to fail.
#pragma once

#include "win_ddraw.h"  // GUID, shared by the COM-style layers
#include "win_types.h"

// Result codes.
#define DS_OK ((HRESULT)0)
#define DSERR_ALLOCATED ((HRESULT)0x8878000A)
#define DSERR_CONTROLUNAVAIL ((HRESULT)0x8878001E)
#define DSERR_INVALIDPARAM ((HRESULT)0x80070057)
#define DSERR_INVALIDCALL ((HRESULT)0x88780032)
#define DSERR_GENERIC ((HRESULT)0x80004005)
#define DSERR_PRIOLEVELNEEDED ((HRESULT)0x88780046)
#define DSERR_OUTOFMEMORY ((HRESULT)0x8007000E)
#define DSERR_BADFORMAT ((HRESULT)0x88780064)
#define DSERR_NODRIVER ((HRESULT)0x88780078)
#define DSERR_BUFFERLOST ((HRESULT)0x88780096)
#define DSERR_NOAGGREGATION ((HRESULT)0x80040110)

// Cooperative levels.
#define DSSCL_NORMAL 1u
#define DSSCL_PRIORITY 2u
#define DSSCL_EXCLUSIVE 3u
#define DSSCL_WRITEPRIMARY 4u

// Capability flags of the device.
#define DSCAPS_PRIMARYMONO 0x00000001u
#define DSCAPS_PRIMARYSTEREO 0x00000002u
#define DSCAPS_PRIMARY8BIT 0x00000004u
#define DSCAPS_PRIMARY16BIT 0x00000008u

// Buffer flags.
#define DSBCAPS_PRIMARYBUFFER 0x00000001u
#define DSBCAPS_STATIC 0x00000002u
#define DSBCAPS_CTRLFREQUENCY 0x00000020u
#define DSBCAPS_CTRLPAN 0x00000040u
#define DSBCAPS_CTRLVOLUME 0x00000080u

#define DSBPLAY_LOOPING 0x00000001u
#define DSBLOCK_FROMWRITECURSOR 0x00000001u
#define DSBLOCK_ENTIREBUFFER 0x00000002u

#define DSBSTATUS_PLAYING 0x00000001u
#define DSBSTATUS_BUFFERLOST 0x00000002u
#define DSBSTATUS_LOOPING 0x00000004u

#define DSBSIZE_MIN 4u
#define DSBSIZE_MAX 0x0FFFFFFFu
#define DSBFREQUENCY_MIN 100u
#define DSBFREQUENCY_MAX 200000u
#define DSBVOLUME_MIN (-10000)
#define DSBVOLUME_MAX 0
#define DSBPAN_LEFT (-10000)
#define DSBPAN_RIGHT 10000

#define WAVE_FORMAT_PCM 1u

typedef struct tWAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
} WAVEFORMATEX;

// dwSize must be sizeof(DSBUFFERDESC).
typedef struct DSBUFFERDESC {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwBufferBytes;
  DWORD dwReserved;
  WAVEFORMATEX *lpwfxFormat;
} DSBUFFERDESC;

// dwSize must be sizeof(DSCAPS) (96 bytes). Only the first four fields are
// filled; the rest reads 0.
typedef struct DSCAPS {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwMinSecondarySampleRate;
  DWORD dwMaxSecondarySampleRate;
  DWORD dwUnused[20];
} DSCAPS;

struct IDirectSoundBuffer {
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual HRESULT GetCurrentPosition(DWORD *play, DWORD *write) = 0;
  virtual HRESULT GetStatus(DWORD *status) = 0;
  virtual HRESULT GetVolume(LONG *volume) = 0;
  virtual HRESULT GetPan(LONG *pan) = 0;
  virtual HRESULT GetFormat(WAVEFORMATEX *format, DWORD size, DWORD *written) = 0;
  // Two regions when the range wraps past the buffer's end (the second from
  // offset 0), else the second is NULL with 0 bytes.
  virtual HRESULT Lock(DWORD offset, DWORD bytes, void **part1, DWORD *bytes1, void **part2, DWORD *bytes2,
                       DWORD flags) = 0;
  virtual HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) = 0;
  virtual HRESULT SetCurrentPosition(DWORD position) = 0;
  // Primary buffer only.
  virtual HRESULT SetFormat(const WAVEFORMATEX *format) = 0;
  virtual HRESULT SetVolume(LONG volume) = 0;
  virtual HRESULT SetPan(LONG pan) = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT Unlock(void *part1, DWORD bytes1, void *part2, DWORD bytes2) = 0;
  virtual HRESULT Restore() = 0;

 protected:
  ~IDirectSoundBuffer() = default;
};
typedef IDirectSoundBuffer *LPDIRECTSOUNDBUFFER;

struct IDirectSound {
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual HRESULT CreateSoundBuffer(const DSBUFFERDESC *desc, IDirectSoundBuffer **out, void *outer) = 0;
  virtual HRESULT GetCaps(DSCAPS *caps) = 0;
  virtual HRESULT SetCooperativeLevel(HWND hwnd, DWORD level) = 0;

 protected:
  ~IDirectSound() = default;
};
typedef IDirectSound *LPDIRECTSOUND;

// `device` NULL is the default device (the only one).
HRESULT WINAPI DirectSoundCreate(const GUID *device, IDirectSound **out, void *outer);

// ---- Layer services, not DirectSound calls ----------------------------------------

// Objects and buffers not yet released (for tests).
int plat_dsound_live_objects(void);
int plat_dsound_live_buffers(void);

// Mixes `frames` frames of every playing secondary buffer into `out` in the
// given format (PCM, 8 or 16 bits, 1 or 2 channels) and moves their play
// cursors, as the device's callback does. With the fake device this is the
// only thing that plays.
void plat_dsound_mix(BYTE *out, DWORD frames, const WAVEFORMATEX *format);

// The format the SDL device was last opened in (zeroed when none is open).
void plat_dsound_device_format(WAVEFORMATEX *format);

// A buffer's bytes as they stand (a copy), for tests.
DWORD plat_dsound_buffer_bytes(IDirectSoundBuffer *buffer, BYTE *out, DWORD max);
// Marks a buffer as lost: Lock and Play answer DSERR_BUFFERLOST until Restore.
void plat_dsound_buffer_lose(IDirectSoundBuffer *buffer);

// The fake device. While it is on, DirectSoundCreate makes objects that open
// no SDL device.
void plat_dsound_fake_enable(int on);
// Capability flags GetCaps reports (both the fake and the real layer; the
// default is DSCAPS_PRIMARY16BIT | DSCAPS_PRIMARYSTEREO).
void plat_dsound_fake_caps(DWORD flags);
// The rates the primary buffer's SetFormat accepts; count 0 accepts every rate
// within DSBFREQUENCY_MIN..DSBFREQUENCY_MAX (the default), a negative count none.
void plat_dsound_fake_rates(const DWORD *rates, int count);
// Puts a buffer's play cursor where a test wants it.
void plat_dsound_fake_cursor(IDirectSoundBuffer *buffer, DWORD position);

typedef enum PLAT_DS_CALL {
  PLAT_DS_CREATE,            // DirectSoundCreate
  PLAT_DS_COOPERATIVE,       // SetCooperativeLevel
  PLAT_DS_CAPS,              // GetCaps
  PLAT_DS_CREATE_PRIMARY,    // CreateSoundBuffer of the primary buffer
  PLAT_DS_CREATE_SECONDARY,  // CreateSoundBuffer of any other buffer
  PLAT_DS_LOCK,
  PLAT_DS_UNLOCK,
  PLAT_DS_PLAY,
  PLAT_DS_STOP,
  PLAT_DS_POSITION,          // SetCurrentPosition
  PLAT_DS_VOLUME,            // SetVolume
  PLAT_DS_PAN,               // SetPan
  PLAT_DS_STATUS,            // GetStatus
  PLAT_DS_CALL_KINDS
} PLAT_DS_CALL;
// The next `count` calls of that kind answer `result` (a negative count: every
// call until cleared with count 0). Works with the fake and the real layer.
void plat_dsound_fail(PLAT_DS_CALL call, HRESULT result, int count);
// Calls of that kind since the last plat_dsound_calls_reset.
int plat_dsound_calls(PLAT_DS_CALL call);
void plat_dsound_calls_reset(void);
// Back to the defaults: no failures, counts 0, every rate, default caps.
void plat_dsound_reset(void);
