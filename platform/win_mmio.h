// WinMM's multimedia files as the sound module's WAV stream uses them:
// buffered reading of RIFF files, chunk descent and ascent, and direct access
// to the read buffer (mmioGetInfo, mmioAdvance, mmioSetInfo).
//
// Over the C library's files (paths mapped as win_file.h maps them). Reading
// only. Handles are checked on every call: a closed or made-up handle gives
// MMSYSERR_INVALHANDLE (or -1 from mmioRead and mmioSeek), never a crash.
// One handle belongs to one thread at a time.
#pragma once

#include "win_types.h"

typedef DWORD FOURCC;
typedef struct HMMIO__ *HMMIO;
typedef UINT MMRESULT;

#define mmioFOURCC(a, b, c, d) \
  ((FOURCC)(BYTE)(a) | ((FOURCC)(BYTE)(b) << 8) | ((FOURCC)(BYTE)(c) << 16) | ((FOURCC)(BYTE)(d) << 24))

#define MMSYSERR_NOERROR 0u
#define MMSYSERR_INVALHANDLE 5u
#define MMIOERR_FILENOTFOUND 257u
#define MMIOERR_OUTOFMEMORY 258u
#define MMIOERR_CANNOTOPEN 259u
#define MMIOERR_CANNOTREAD 261u
#define MMIOERR_CANNOTSEEK 263u
#define MMIOERR_CHUNKNOTFOUND 265u
#define MMIOERR_UNBUFFERED 266u

// Open flags.
#define MMIO_READ 0x00000000u
#define MMIO_ALLOCBUF 0x00010000u
// Descend flags.
#define MMIO_FINDCHUNK 0x0010u
#define MMIO_FINDRIFF 0x0020u
#define MMIO_FINDLIST 0x0040u

#define MMIO_DEFAULTBUFFER 8192

typedef struct MMIOINFO {
  DWORD dwFlags;
  UINT wErrorRet;     // the error of a failed mmioOpen
  LONG cchBuffer;     // bytes of the read buffer (mmioOpen: 0 for the default)
  char *pchBuffer;    // the read buffer
  char *pchNext;      // the next byte to read from it
  char *pchEndRead;   // one past the last valid byte
  char *pchEndWrite;  // one past the buffer's end
  LONG lBufOffset;    // file offset of pchBuffer
  LONG lDiskOffset;   // file offset of pchEndRead
  HMMIO hmmio;
} MMIOINFO;

typedef struct MMCKINFO {
  FOURCC ckid;
  DWORD cksize;
  FOURCC fccType;      // form or list type of "RIFF" and "LIST" chunks
  DWORD dwDataOffset;  // file offset of the chunk's data (for "RIFF", its form type)
  DWORD dwFlags;
} MMCKINFO;

// `info` may be NULL; when given its cchBuffer sets the buffer size and its
// wErrorRet gets the failure. Returns NULL when the file cannot be opened.
HMMIO mmioOpen(LPSTR name, MMIOINFO *info, DWORD flags);
MMRESULT mmioClose(HMMIO handle, UINT flags);
// Bytes read (0 at the end), -1 on error.
LONG mmioRead(HMMIO handle, char *buffer, LONG bytes);
// The new offset, -1 on error. Origin as fseek's (SEEK_SET, SEEK_CUR, SEEK_END).
LONG mmioSeek(HMMIO handle, LONG offset, int origin);
// Looks for a chunk from the current position, within `parent` when given:
// with MMIO_FINDRIFF a "RIFF" chunk of form ck->fccType, with MMIO_FINDLIST a
// "LIST" chunk of type ck->fccType, with MMIO_FINDCHUNK the chunk ck->ckid,
// else the chunk that starts here. Leaves the position at the chunk's data
// (behind the form type of "RIFF" and "LIST").
MMRESULT mmioDescend(HMMIO handle, MMCKINFO *ck, const MMCKINFO *parent, UINT flags);
// Moves to the end of the chunk (and its pad byte).
MMRESULT mmioAscend(HMMIO handle, MMCKINFO *ck, UINT flags);
MMRESULT mmioGetInfo(HMMIO handle, MMIOINFO *info, UINT flags);
MMRESULT mmioSetInfo(HMMIO handle, const MMIOINFO *info, UINT flags);
// Takes info->pchNext as what was read, fills the buffer from there on and
// updates info. At the file's end the buffer comes back empty.
MMRESULT mmioAdvance(HMMIO handle, MMIOINFO *info, UINT flags);

// Handles open (for tests).
int plat_mmio_open_count(void);
