// The multimedia timer and the system clock, as the engine calls them.
//
// Every timer's callback runs on one thread of the layer's own, one call at a
// time. A periodic timer keeps absolute deadlines, so its average period is
// exact however late a single call runs; once timeKillEvent has returned, the
// timer's callback never runs again.
#pragma once

#include "win_types.h"

typedef UINT MMRESULT;
typedef uintptr_t DWORD_PTR;

#define TIMERR_NOERROR 0
#define TIMERR_NOCANDO 97
#define MMSYSERR_INVALPARAM 11

#define TIME_ONESHOT 0x0000
#define TIME_PERIODIC 0x0001

typedef struct timecaps_tag {
  UINT wPeriodMin;
  UINT wPeriodMax;
} TIMECAPS;

typedef void(CALLBACK *LPTIMECALLBACK)(UINT id, UINT msg, DWORD_PTR user, DWORD_PTR dw1, DWORD_PTR dw2);

MMRESULT timeGetDevCaps(TIMECAPS *caps, UINT size);
MMRESULT timeBeginPeriod(UINT period);
MMRESULT timeEndPeriod(UINT period);
// Returns the new timer's id, or 0 when the delay is outside the device's
// range or the callback is NULL.
MMRESULT timeSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags);
MMRESULT timeKillEvent(UINT id);
// Milliseconds since the layer's clock started (it wraps as the system's does).
DWORD timeGetTime(void);
DWORD GetTickCount(void);
void Sleep(DWORD milliseconds);

// The number of timeBeginPeriod requests not yet ended (for tests).
int plat_timer_periods_open(void);

// Replaces the clock behind timeGetTime and GetTickCount (NULL restores the
// real one), so that a test can step time by hand. Timers keep real time.
void plat_clock_source_set(DWORD (*source)(void));
