// The decoder's constant tables against the plain-text tables of the standard.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mp3_internal.h"

namespace {

// Checks the decoder's constant arrays and its Huffman reader against a reference text file parsed
// once for the whole suite. The parser sorts the file by headings: rows of Huffman codes become
// Code records by table number, the linbits get their own vector, and other rows are kept as text
// under a shortened heading. The tests share that one Reference, turn the kept rows into doubles
// and compare them element by element. The Huffman test instead writes each code into a stream's
// reservoir and runs the real pair decoder on it.
struct Code {
  u32 value;  // x << 4 | y, or the quadruple vwxy
  u32 length;
  std::string bits;
};

struct Reference {
  std::map<u32, std::vector<Code>> codes;  // by table number (32, 33 the quadruples)
  std::vector<u32> linbits;
  std::vector<std::string> sections;       // the lines under each "## " heading, joined
  // Keyed by the twelve characters after "## ", which is why the tests look up clipped names such
  // as "MPEG-2 numbe".
  std::map<std::string, std::vector<std::string>> lines;
};

Reference read_reference() {
  Reference r;
  // A file that does not open gives an empty Reference, and the check for 17 code tables then
  // fails.
  std::ifstream in(KS_TESTDATA_DIR "/../reference/mp3-layer3-tables.txt");
  std::string line, section;
  // -1 means outside any code table, so that rows starting with a digit are kept as text.
  i32 table = -1;
  bool linbits_next = false;
  while (std::getline(in, line)) {
    if (line.rfind("### table ", 0) == 0) {
      table = std::stoi(line.substr(10));
      continue;
    }
    if (line.rfind("### count-1 table", 0) == 0) {
      table = line.find(" A ") != std::string::npos ? 32 : 33;
      continue;
    }
    // A "### " line cannot match here, because its third character is not a blank.
    if (line.rfind("## ", 0) == 0) {
      section = line;
      // Without this reset, the numeric rows of the next section would be parsed as codes of the
      // last table.
      table = -1;
      continue;
    }
    if (line.rfind("linbits of tables", 0) == 0) {
      linbits_next = true;
      continue;
    }
    // The values stand on the single line after the marker, so the flag is dropped after one line.
    if (linbits_next) {
      std::istringstream s(line);
      u32 v;
      while (s >> v) r.linbits.push_back(v);
      linbits_next = false;
      continue;
    }
    if (table >= 0 && !line.empty() && isdigit((unsigned char)line[0])) {
      std::istringstream s(line);
      Code c;
      if (table < 32) {
        u32 x, y;
        s >> x >> y >> c.length >> c.bits;
        // Four bits each: x = 2 and y = 3 give 35.
        c.value = x << 4 | y;
      } else {
        u32 v, w, x, y;
        s >> v >> w >> x >> y >> c.length >> c.bits;
        // v is the top bit: 1, 0, 1, 1 gives 11.
        c.value = v << 3 | w << 2 | x << 1 | y;
      }
      r.codes[(u32)table].push_back(c);
      continue;
    }
    if (!section.empty() && !line.empty()) r.lines[section.substr(3, 12)].push_back(line);
  }
  return r;
}

std::vector<double> numbers(const std::string &text) {
  std::vector<double> v;
  std::string t = text;
  // Separators become blanks so that extraction runs across them; it ends at the first token that
  // is not a number.
  for (char &c : t)
    if (c == ',' || c == '|') c = ' ';
  std::istringstream s(t);
  double x;
  while (s >> x) v.push_back(x);
  return v;
}

class Mp3Tables : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The object is not const because the tests use
  // operator[] on its map.
  static void SetUpTestSuite() { ref = new Reference(read_reference()); }
  static void TearDownTestSuite() { delete ref; }
  static Reference *ref;
};
Reference *Mp3Tables::ref = nullptr;

// Puts bits into a stream's reservoir from position 0.
void load_bits(MP3_STREAM *s, const std::string &bits) {
  // Old bits must go first, since the loop only sets ones. Bits fill each byte from the top: index
  // 10 is mask 0x20 of byte 1.
  memset(s->reservoir, 0, sizeof s->reservoir);
  for (size_t i = 0; i < bits.size(); i++)
    if (bits[i] == '1') s->reservoir[i / 8] |= (u8)(0x80 >> (i % 8));
  s->reservoir_bit_pos = 0;
}

TEST_F(Mp3Tables, EveryHuffmanCodeDecodesToItsValues) {
  ASSERT_EQ(ref->codes.size(), 17u);  // 1..3, 5..13, 15, 16, 24 and the two quadruple tables
  static MP3_STREAM s;
  for (const auto &[number, codes] : ref->codes) {
    // Every table number that shares these codes decodes them alike.
    std::vector<u32> users = {number};
    if (number == 5) users.push_back(4);
    if (number == 15) users.push_back(14);
    if (number == 16)
      for (u32 t = 17; t <= 23; t++) users.push_back(t);
    if (number == 24)
      for (u32 t = 25; t <= 31; t++) users.push_back(t);
    for (u32 t : users) {
      SCOPED_TRACE(t);
      for (const Code &c : codes) {
        // The code, then a pattern that must stay unread.
        load_bits(&s, c.bits + "1011001110001111010101");
        i32 x = -1, y = -1;
        ASSERT_EQ(mp3_huffman_pair(t, &s, &x, &y), c.length) << c.bits;
        // The position must stop right after the code, so linbits and sign bits are not part of
        // what this call reads.
        EXPECT_EQ(s.reservoir_bit_pos, c.length);
        EXPECT_EQ((u32)(x << 4 | y), c.value) << c.bits;
      }
    }
  }
  // Table 0 reads nothing and gives zeros.
  load_bits(&s, "111111");
  // Starting from 5 shows that the call writes the zeros itself.
  i32 x = 5, y = 5;
  EXPECT_EQ(mp3_huffman_pair(0, &s, &x, &y), 0u);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(s.reservoir_bit_pos, 0u);
}

TEST_F(Mp3Tables, Linbits) {
  ASSERT_EQ(ref->linbits.size(), 32u);
  for (u32 t = 0; t < 32; t++) EXPECT_EQ(mp3_huff_tables[t].linbits, ref->linbits[t]) << t;
}

TEST_F(Mp3Tables, ScaleFactorBands) {
  const auto &rows = ref->lines["Scale-factor"];
  ASSERT_EQ(rows.size(), 12u);
  // File order 44100, 48000, 32000, 22050, 24000, 16000; tables by 3 x id + index.
  const int row_of[6] = {3, 4, 5, 0, 1, 2};
  for (int i = 0; i < 6; i++) {
    // Each rate has two rows, long then short, and the label up to the colon is cut off.
    std::vector<double> lng = numbers(rows[(size_t)(2 * i)].substr(rows[(size_t)(2 * i)].find(':') + 1));
    std::vector<double> sht = numbers(rows[(size_t)(2 * i + 1)].substr(rows[(size_t)(2 * i + 1)].find(':') + 1));
    ASSERT_EQ(lng.size(), 23u);
    ASSERT_EQ(sht.size(), 14u);
    // The reference lists where bands start, the decoder where they end: a next start of 4 means a
    // last line of 3. Hence 23 starts for 22 bands.
    for (int b = 0; b < 22; b++) EXPECT_EQ(mp3_band_long_tables[row_of[i]][b], (i16)(lng[(size_t)b + 1] - 1));
    for (int b = 0; b < 13; b++) EXPECT_EQ(mp3_band_short_tables[row_of[i]][b], (i16)(sht[(size_t)b + 1] - 1));
  }
}

TEST_F(Mp3Tables, ScaleFactorLengthsPretabAndBandCounts) {
  std::vector<double> slen = numbers(ref->lines["MPEG-1 scale"][0]);
  ASSERT_EQ(slen.size(), 32u);
  for (int i = 0; i < 16; i++) {
    // The row alternates the two lengths, so index i takes numbers 2i and 2i + 1.
    EXPECT_EQ(mp3_slen[0][i], slen[(size_t)(2 * i)]);
    EXPECT_EQ(mp3_slen[1][i], slen[(size_t)(2 * i + 1)]);
  }
  std::vector<double> pretab = numbers(ref->lines["pretab (long"][0]);
  ASSERT_EQ(pretab.size(), 22u);
  for (int i = 0; i < 22; i++) EXPECT_EQ(mp3_pretab[i], pretab[(size_t)i]);
  const auto &counts = ref->lines["MPEG-2 numbe"];
  ASSERT_EQ(counts.size(), 6u);
  for (int r = 0; r < 6; r++) {
    std::vector<double> v = numbers(counts[(size_t)r]);
    ASSERT_EQ(v.size(), 12u);
    // Twelve numbers in a row are three runs of four: k = 2, g = 1 is number 9.
    for (int k = 0; k < 3; k++)
      for (int g = 0; g < 4; g++) EXPECT_EQ(mp3_lsf_band_counts[r][k][g], v[(size_t)(4 * k + g)]);
  }
}

TEST_F(Mp3Tables, BitRatesAliasCoefficientsAndWindow) {
  const auto &rates = ref->lines["Bit rates in"];
  std::vector<double> m1 = numbers(rates[0].substr(rates[0].find(':') + 1));
  std::vector<double> m2 = numbers(rates[1].substr(rates[1].find(':') + 1));
  ASSERT_EQ(m1.size(), 14u);
  for (int i = 1; i <= 14; i++) {
    // Index 0 of the decoder's table is not compared; the reference starts with the rate of index
    // 1.
    EXPECT_EQ(mp3_bitrates[1][i], m1[(size_t)i - 1]);
    EXPECT_EQ(mp3_bitrates[0][i], m2[(size_t)i - 1]);
  }
  std::vector<double> c = numbers(ref->lines["Alias-reduct"][0]);
  ASSERT_EQ(c.size(), 8u);
  for (int i = 0; i < 8; i++) EXPECT_FLOAT_EQ(mp3_alias_c[i], (float)c[(size_t)i]);
  std::vector<double> d;
  // The window is spread over several rows, joined in file order before the count is checked.
  for (const std::string &l : ref->lines["Synthesis wi"]) {
    std::vector<double> v = numbers(l);
    d.insert(d.end(), v.begin(), v.end());
  }
  ASSERT_EQ(d.size(), 512u);
  for (int i = 0; i < 512; i++) EXPECT_FLOAT_EQ(mp3_synth_window_d[i], (float)d[(size_t)i]) << i;
}

}  // namespace
