// Multimedia files over the C library's buffered files.
#include "win_mmio.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "win_file.h"

// An open file is read through one buffer, and its logical position is buf_offset + next. The
// fields keep 0 <= next <= end_read <= buffer size. Seeking mostly just changes these numbers;
// refill then moves the FILE to the logical position before it reads, so the FILE's own position
// may drift in between. The buffer keeps its size from mmioOpen to mmioClose, so the pointers that
// mmioGetInfo hands out stay within live memory until the close.
struct HMMIO__ {
  FILE *file;
  std::vector<char> buffer;
  long buf_offset;  // file offset of buffer[0]
  long next;        // index of the next byte in buffer
  long end_read;    // valid bytes in buffer
};

// Fixed-width names as the rest of the code uses them.
typedef uint8_t u8;
typedef int16_t i16;
typedef uint32_t u32;
typedef uint64_t u64;

namespace {

std::mutex g_lock;
// The lock guards this list, not the contents of the handles in it.
std::vector<HMMIO__ *> g_open;

// Compares the pointer with the open handles without dereferencing it, so a closed handle can be
// tested too.
bool valid(HMMIO h) {
  std::lock_guard<std::mutex> hold(g_lock);
  return h && std::find(g_open.begin(), g_open.end(), h) != g_open.end();
}

long position(HMMIO h) { return h->buf_offset + h->next; }

// Drops the buffer and puts the file at `offset`; false when it cannot seek.
bool go_to(HMMIO h, long offset) {
  if (offset < 0) return false;
  // A target inside the buffer keeps the data: with buf_offset 8192, offset 8200 gives next = 8.
  // The end itself counts as inside; next then equals end_read and the next read refills.
  if (offset >= h->buf_offset && offset <= h->buf_offset + h->end_read) {
    h->next = offset - h->buf_offset;
    return true;
  }
  // The next read refills from here.
  h->buf_offset = offset;
  h->next = 0;
  h->end_read = 0;
  return true;
}

// Refills the buffer from the current position; the bytes now available.
long refill(HMMIO h) {
  // Taken first, because the fields it is computed from are overwritten below.
  const long at = position(h);
  if (fseek(h->file, at, SEEK_SET) != 0) return -1;
  size_t n = fread(h->buffer.data(), 1, h->buffer.size(), h->file);
  h->buf_offset = at;
  h->next = 0;
  h->end_read = (long)n;
  return (long)n;
}

// A short read counts as failure, so a header cut off by the file's end is not used.
bool read_exact(HMMIO h, void *out, long n) { return mmioRead(h, (char *)out, n) == n; }

// The first byte is the lowest, as in mmioFOURCC, so ids read here compare directly with its
// values. Bytes 24 08 00 00 (hex) give 0x824 = 2084.
u32 le32(const u8 *p) { return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24); }

}  // namespace

HMMIO mmioOpen(LPSTR name, MMIOINFO *info, DWORD flags) {
  (void)flags;
  if (info) info->wErrorRet = 0;
  if (!name) {
    if (info) info->wErrorRet = MMIOERR_CANNOTOPEN;
    return nullptr;
  }
  FILE *f = plat_fopen(name, "rb");
  if (!f) {
    if (info) info->wErrorRet = MMIOERR_FILENOTFOUND;
    return nullptr;
  }
  HMMIO h = new HMMIO__;
  h->file = f;
  // A missing info, or a cchBuffer of zero or less, selects the default size.
  long size = info && info->cchBuffer > 0 ? info->cchBuffer : MMIO_DEFAULTBUFFER;
  h->buffer.assign((size_t)size, 0);
  h->buf_offset = 0;
  h->next = 0;
  h->end_read = 0;
  std::lock_guard<std::mutex> hold(g_lock);
  g_open.push_back(h);
  return h;
}

MMRESULT mmioClose(HMMIO h, UINT) {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    auto it = std::find(g_open.begin(), g_open.end(), h);
    if (!h || it == g_open.end()) return MMSYSERR_INVALHANDLE;
    // Taking the handle off the list comes first, so a second close finds nothing and gets
    // MMSYSERR_INVALHANDLE.
    g_open.erase(it);
  }
  fclose(h->file);
  delete h;
  return MMSYSERR_NOERROR;
}

LONG mmioRead(HMMIO h, char *out, LONG bytes) {
  if (!valid(h) || bytes < 0 || (!out && bytes > 0)) return -1;
  LONG done = 0;
  while (done < bytes) {
    // With an 8192-byte buffer, a read of 10000 bytes from a fresh handle copies 8192, refills and
    // copies 1808. At the file's end the loop stops with the shorter count.
    if (h->next >= h->end_read) {
      long n = refill(h);
      if (n < 0) return -1;
      if (n == 0) break;
    }
    long take = std::min<long>(bytes - done, h->end_read - h->next);
    memcpy(out + done, h->buffer.data() + h->next, (size_t)take);
    h->next += take;
    done += (LONG)take;
  }
  return done;
}

LONG mmioSeek(HMMIO h, LONG offset, int origin) {
  if (!valid(h)) return -1;
  long target;
  if (origin == SEEK_SET) {
    target = offset;
  } else if (origin == SEEK_CUR) {
    target = position(h) + offset;
  } else if (origin == SEEK_END) {
    // This moves the FILE but leaves the buffer valid, since refill seeks for itself.
    if (fseek(h->file, 0, SEEK_END) != 0) return -1;
    target = ftell(h->file) + offset;
  } else {
    return -1;
  }
  return go_to(h, target) ? target : -1;
}

MMRESULT mmioDescend(HMMIO h, MMCKINFO *ck, const MMCKINFO *parent, UINT flags) {
  if (!valid(h)) return MMSYSERR_INVALHANDLE;
  if (!ck) return MMIOERR_CHUNKNOTFOUND;
  const FOURCC riff = mmioFOURCC('R', 'I', 'F', 'F'), list = mmioFOURCC('L', 'I', 'S', 'T');
  // The size counts from dwDataOffset, so a parent with data at 8 and size 2084 ends at 2092. 64
  // bits keep the sum from wrapping.
  const u64 limit = parent ? (u64)parent->dwDataOffset + parent->cksize : ~(u64)0;
  // Copied because ck is both request and result. It is written on a match alone, so a failed
  // search leaves it as it was, though the file position has moved.
  const FOURCC want_id = ck->ckid, want_type = ck->fccType;
  for (;;) {
    const long start = position(h);
    if ((u64)start + 8 > limit) return MMIOERR_CHUNKNOTFOUND;
    u8 head[8];
    if (!read_exact(h, head, 8)) return MMIOERR_CHUNKNOTFOUND;
    FOURCC id = le32(head);
    DWORD size = le32(head + 4);
    FOURCC type = 0;
    const bool has_type = id == riff || id == list;
    // The form type is the first four bytes of the chunk's data. Reading it leaves the position at
    // start + 12, while dwDataOffset stays start + 8.
    if (has_type) {
      u8 t[4];
      if (!read_exact(h, t, 4)) return MMIOERR_CHUNKNOTFOUND;
      type = le32(t);
    }
    bool match;
    if (flags & MMIO_FINDRIFF) match = id == riff && type == want_type;
    else if (flags & MMIO_FINDLIST) match = id == list && type == want_type;
    else if (flags & MMIO_FINDCHUNK) match = id == want_id;
    else match = true;
    if (match) {
      ck->ckid = id;
      ck->cksize = size;
      ck->fccType = type;
      ck->dwDataOffset = (DWORD)(start + 8);
      ck->dwFlags = 0;
      return MMSYSERR_NOERROR;
    }
    // Skip the chunk and its pad byte.
    const u64 next = (u64)start + 8 + size + (size & 1);
    if (next > 0x7FFFFFFF || !go_to(h, (long)next)) return MMIOERR_CHUNKNOTFOUND;
  }
}

MMRESULT mmioAscend(HMMIO h, MMCKINFO *ck, UINT) {
  if (!valid(h)) return MMSYSERR_INVALHANDLE;
  if (!ck) return MMIOERR_CANNOTSEEK;
  // Works from the ck that mmioDescend filled in, not from the current position, so it does not
  // matter how much was read. Data at 44 of size 101 ends at 44 + 101 + 1 = 146.
  const u64 end = (u64)ck->dwDataOffset + ck->cksize + (ck->cksize & 1);
  if (end > 0x7FFFFFFF || !go_to(h, (long)end)) return MMIOERR_CANNOTSEEK;
  return MMSYSERR_NOERROR;
}

MMRESULT mmioGetInfo(HMMIO h, MMIOINFO *info, UINT) {
  if (!valid(h)) return MMSYSERR_INVALHANDLE;
  if (!info) return MMIOERR_CANNOTREAD;
  memset(info, 0, sizeof *info);
  info->cchBuffer = (LONG)h->buffer.size();
  info->pchBuffer = h->buffer.data();
  // These point into the handle's own buffer. A later read or seek moves the handle's position but
  // not this copy.
  info->pchNext = h->buffer.data() + h->next;
  info->pchEndRead = h->buffer.data() + h->end_read;
  info->pchEndWrite = h->buffer.data() + h->buffer.size();
  info->lBufOffset = (LONG)h->buf_offset;
  info->lDiskOffset = (LONG)(h->buf_offset + h->end_read);
  info->hmmio = h;
  return MMSYSERR_NOERROR;
}

MMRESULT mmioSetInfo(HMMIO h, const MMIOINFO *info, UINT) {
  if (!valid(h)) return MMSYSERR_INVALHANDLE;
  // Info must come from mmioGetInfo on this same handle; pchNext is the one field taken over.
  if (!info || info->pchBuffer != h->buffer.data()) return MMIOERR_UNBUFFERED;
  long next = (long)(info->pchNext - info->pchBuffer);
  // Clamped to the valid bytes, so the position cannot leave what was read.
  h->next = std::clamp(next, 0L, h->end_read);
  return MMSYSERR_NOERROR;
}

MMRESULT mmioAdvance(HMMIO h, MMIOINFO *info, UINT) {
  if (!valid(h)) return MMSYSERR_INVALHANDLE;
  if (info) {
    // Must come before the refill, which starts at the position set here. If the caller stopped at
    // byte 8000 of 8192, the last 192 bytes are read again to the front of the buffer.
    MMRESULT r = mmioSetInfo(h, info, 0);
    if (r != MMSYSERR_NOERROR) return r;
  }
  if (refill(h) < 0) return MMIOERR_CANNOTREAD;
  if (info) return mmioGetInfo(h, info, 0);
  return MMSYSERR_NOERROR;
}

int plat_mmio_open_count(void) {
  std::lock_guard<std::mutex> hold(g_lock);
  return (int)g_open.size();
}
