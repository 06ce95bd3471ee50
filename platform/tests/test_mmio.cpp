// Multimedia files: chunk descent and ascent over WAV files made by sox,
// buffered reads, direct buffer access, and broken or missing files and
// handles.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include "win_mmio.h"

namespace {

using u8 = uint8_t;
using i16 = int16_t;
using u32 = uint32_t;

// The process id in the name keeps test runs at the same time from using each other's files.
std::string temp(const char *name) {
  return std::string(::testing::TempDir()) + "mmio_" + std::to_string((long)getpid()) + "_" + name;
}

// A file that cannot be opened gives an empty vector, which the caller's size check then reports.
std::vector<u8> read_all(const std::string &path) {
  std::vector<u8> out;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return out;
  int c;
  while ((c = fgetc(f)) != EOF) out.push_back((u8)c);
  fclose(f);
  return out;
}

void write_all(const std::string &path, const std::vector<u8> &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // An empty vector may have a null data pointer, so nothing is written for it and the file stays
  // empty.
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// RIFF sizes are little-endian: 16 is written as 10 00 00 00 in hex, whatever the machine's own
// byte order.
void put32(std::vector<u8> &v, u32 x) {
  for (int i = 0; i < 4; i++) v.push_back((u8)(x >> (8 * i)));
}
void put_tag(std::vector<u8> &v, const char *t) { v.insert(v.end(), t, t + 4); }

// A RIFF file with a LIST chunk (odd size, padded) between "fmt " and "data".
std::vector<u8> riff_with_list(u32 data_size_field, u32 data_bytes) {
  // The size in the data chunk's header and the bytes that really follow are separate parameters,
  // so a test can build a header that promises more than the file holds.
  std::vector<u8> v;
  put_tag(v, "RIFF");
  // Only holds the place. The size is known once all chunks are written and is then copied in at
  // offset 4.
  put32(v, 0);
  put_tag(v, "WAVE");
  put_tag(v, "fmt ");
  put32(v, 16);
  const u8 fmt[16] = {1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0, 1, 0, 8, 0};
  v.insert(v.end(), fmt, fmt + 16);
  put_tag(v, "LIST");
  // The 7 counts the four letters of INFO and the three of abc, but not the pad byte. A reader
  // must still step over 8 bytes to reach the next chunk.
  put32(v, 7);
  put_tag(v, "INFO");
  v.insert(v.end(), {'a', 'b', 'c', 0});  // 7 bytes and a pad byte
  put_tag(v, "data");
  put32(v, data_size_field);
  for (u32 i = 0; i < data_bytes; i++) v.push_back((u8)(i * 7));
  // The RIFF size leaves out the 8 bytes of its own tag and size field.
  u32 riff = (u32)v.size() - 8;
  memcpy(&v[4], &riff, 4);
  return v;
}

TEST(Mmio, DescendsAWaveMadeBySox) {
  const std::string path = temp("sox.wav");
  // A quarter second of 16-bit stereo at 22050 Hz is about 22050 bytes of samples, so the
  // 1000-byte buffer below is refilled many times.
  std::string cmd = "sox -n -r 22050 -c 2 -b 16 " + path + " synth 0.25 sine 440 2>/dev/null";
  ASSERT_EQ(system(cmd.c_str()), 0);
  const std::vector<u8> file = read_all(path);
  // 44 bytes is the least header: 12 for RIFF and WAVE, 24 for the format chunk and 8 for the data
  // chunk's header. The file has to hold samples beyond that.
  ASSERT_GT(file.size(), 44u);

  MMIOINFO info{};
  info.cchBuffer = 1000;  // small, so reads cross buffer refills
  HMMIO h = mmioOpen((LPSTR)path.c_str(), &info, MMIO_READ | MMIO_ALLOCBUF);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(plat_mmio_open_count(), 1);
  MMCKINFO riff{};
  riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
  ASSERT_EQ(mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF), MMSYSERR_NOERROR);
  // A chunk's data starts right after its tag and size. For a RIFF chunk the form type WAVE is
  // already part of the data, so offset 8 points at it.
  EXPECT_EQ(riff.dwDataOffset, 8u);
  EXPECT_EQ(riff.cksize + 8, file.size());
  MMCKINFO ck{};
  ck.ckid = mmioFOURCC('f', 'm', 't', ' ');
  ASSERT_EQ(mmioDescend(h, &ck, &riff, MMIO_FINDCHUNK), MMSYSERR_NOERROR);
  u8 fmt[16];
  ASSERT_EQ(mmioRead(h, (char *)fmt, 16), 16);
  EXPECT_EQ(fmt[2], 2);                                 // channels
  EXPECT_EQ(fmt[4] | (fmt[5] << 8), 22050);             // rate
  ASSERT_EQ(mmioAscend(h, &ck, 0), MMSYSERR_NOERROR);
  // Back to the RIFF's data plus its form type, then on to "data".
  ASSERT_EQ(mmioSeek(h, (LONG)riff.dwDataOffset + 4, SEEK_SET), (LONG)riff.dwDataOffset + 4);
  MMCKINFO data{};
  data.ckid = mmioFOURCC('d', 'a', 't', 'a');
  ASSERT_EQ(mmioDescend(h, &data, &riff, MMIO_FINDCHUNK), MMSYSERR_NOERROR);
  ASSERT_EQ(data.dwDataOffset + data.cksize, file.size());

  // The data read through the buffer access calls equals the file's bytes.
  std::vector<u8> got;
  // From here info points straight into the buffer: pchNext is the next byte to read and
  // pchEndRead the end of the valid ones.
  ASSERT_EQ(mmioGetInfo(h, &info, 0), MMSYSERR_NOERROR);
  while (got.size() < data.cksize) {
    if (info.pchNext == info.pchEndRead) {
      ASSERT_EQ(mmioAdvance(h, &info, MMIO_READ), MMSYSERR_NOERROR);
      // If the buffer is still empty after a refill, the file has ended. Without this break the
      // loop would never stop on a short file.
      if (info.pchNext == info.pchEndRead) break;
    }
    got.push_back((u8)*info.pchNext++);
  }
  // Reports how far pchNext was moved. Only then do mmioRead and mmioSeek go on from the place
  // where the direct reading stopped.
  ASSERT_EQ(mmioSetInfo(h, &info, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(got.size(), data.cksize);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), file.begin() + data.dwDataOffset));
  char c;
  EXPECT_EQ(mmioRead(h, &c, 1), 0);  // at the end
  EXPECT_EQ(mmioSeek(h, -4, SEEK_END), (LONG)file.size() - 4);
  // A target before the start of the file is refused with -1.
  EXPECT_EQ(mmioSeek(h, -1, SEEK_SET), -1);
  EXPECT_EQ(mmioClose(h, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(plat_mmio_open_count(), 0);
  remove(path.c_str());
}

TEST(Mmio, SkipsChunksWithPadBytesAndStaysInsideTheParent) {
  const std::string path = temp("list.wav");
  write_all(path, riff_with_list(10, 10));
  HMMIO h = mmioOpen((LPSTR)path.c_str(), nullptr, MMIO_ALLOCBUF);
  ASSERT_NE(h, nullptr);
  MMCKINFO riff{}, ck{};
  riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
  ASSERT_EQ(mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF), MMSYSERR_NOERROR);
  ck.ckid = mmioFOURCC('d', 'a', 't', 'a');
  // The search has to pass the format chunk and the LIST chunk. Leaving out the pad byte after the
  // LIST would put it one byte off, and it would miss the data tag.
  ASSERT_EQ(mmioDescend(h, &ck, &riff, MMIO_FINDCHUNK), MMSYSERR_NOERROR);
  EXPECT_EQ(ck.cksize, 10u);
  char b[10];
  ASSERT_EQ(mmioRead(h, b, 10), 10);
  // Byte i was written as i * 7, so byte 3 is 21. Reading from a wrong offset would give another
  // value.
  EXPECT_EQ((u8)b[3], 21);
  // No further chunk of that name inside the RIFF.
  mmioAscend(h, &ck, 0);
  // The ascent leaves the position at the end of the data chunk, which is also the end of the
  // RIFF, so the search has nowhere left to look.
  EXPECT_EQ(mmioDescend(h, &ck, &riff, MMIO_FINDCHUNK), MMIOERR_CHUNKNOTFOUND);
  // Looking for a LIST of the right type finds it.
  mmioSeek(h, 12, SEEK_SET);
  MMCKINFO list{};
  list.fccType = mmioFOURCC('I', 'N', 'F', 'O');
  EXPECT_EQ(mmioDescend(h, &list, &riff, MMIO_FINDLIST), MMSYSERR_NOERROR);
  EXPECT_EQ(list.cksize, 7u);
  mmioClose(h, 0);
  remove(path.c_str());
}

TEST(Mmio, BrokenFilesAndHandlesFailSafely) {
  struct {
    const char *what;
    std::vector<u8> bytes;
  } cases[] = {
      {"empty", {}},
      {"truncated header", {'R', 'I', 'F', 'F', 4, 0}},
      {"RIFX", {'R', 'I', 'F', 'X', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}},
      {"size past the file", {'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E', 'f', 'm', 't',
                              ' ', 0xF0, 0xFF, 0xFF, 0x7F}},
  };
  for (auto &c : cases) {
    const std::string path = temp("broken.wav");
    write_all(path, c.bytes);
    HMMIO h = mmioOpen((LPSTR)path.c_str(), nullptr, MMIO_ALLOCBUF);
    ASSERT_NE(h, nullptr) << c.what;
    MMCKINFO riff{}, ck{};
    riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    // Either outcome is allowed here, since a damaged file may still have a readable RIFF header.
    // In that case the search for a data chunk must fail instead, with the same error.
    MMRESULT r = mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF);
    if (r == MMSYSERR_NOERROR) {
      ck.ckid = mmioFOURCC('d', 'a', 't', 'a');
      EXPECT_EQ(mmioDescend(h, &ck, &riff, MMIO_FINDCHUNK), MMIOERR_CHUNKNOTFOUND) << c.what;
    } else {
      EXPECT_EQ(r, MMIOERR_CHUNKNOTFOUND) << c.what;
    }
    mmioClose(h, 0);
    remove(path.c_str());
  }
  // A data size past the file's end: reads stop at the end.
  const std::string path = temp("short.wav");
  write_all(path, riff_with_list(100000, 10));
  // Opened without MMIO_ALLOCBUF, so this also covers reading without a buffer asked for.
  HMMIO h = mmioOpen((LPSTR)path.c_str(), nullptr, 0);
  MMCKINFO ck{};
  ck.ckid = mmioFOURCC('d', 'a', 't', 'a');
  mmioSeek(h, 12, SEEK_SET);
  // With no parent given, the search starts at the current position and no RIFF size limits it.
  ASSERT_EQ(mmioDescend(h, &ck, nullptr, MMIO_FINDCHUNK), MMSYSERR_NOERROR);
  std::vector<char> big(100000);
  // The header claims 100000 bytes but only 10 follow it, and the read returns the number it
  // really got.
  EXPECT_EQ(mmioRead(h, big.data(), 100000), 10);
  mmioClose(h, 0);
  remove(path.c_str());

  MMIOINFO info{};
  EXPECT_EQ(mmioOpen((LPSTR) "/no/such/file.wav", &info, 0), nullptr);
  EXPECT_NE(info.wErrorRet, 0u);
  // An address that is not null but was never returned by mmioOpen. Read and seek answer it with
  // -1, the other calls with an error code.
  HMMIO bogus = (HMMIO)&info;
  char b;
  EXPECT_EQ(mmioRead(bogus, &b, 1), -1);
  EXPECT_EQ(mmioSeek(bogus, 0, SEEK_SET), -1);
  EXPECT_EQ(mmioDescend(bogus, &ck, nullptr, 0), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(mmioAscend(bogus, &ck, 0), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(mmioGetInfo(bogus, &info, 0), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(mmioAdvance(bogus, &info, 0), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(mmioClose(bogus, 0), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(mmioClose(h, 0), MMSYSERR_INVALHANDLE);  // closed already
  // Neither the failed open nor the calls with a bad handle may change the count of open files.
  EXPECT_EQ(plat_mmio_open_count(), 0);
}

}  // namespace
