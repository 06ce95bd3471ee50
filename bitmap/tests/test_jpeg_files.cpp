// JPEG decoder on files built here block by block: MCU layouts and partial
// MCUs, the colour conversion's values and clamps, restart intervals, code
// tables up to their largest valid shape, the inverse transform against an
// exact one, and every refusal (selectors, sizes, tables, segment lengths,
// progressive, arithmetic and split scans).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ks_bit.h"
#include "support_bitmap.h"

namespace {

std::string be16(u32 v) { return std::string{(char)(v >> 8), (char)v}; }

std::string segment(u8 marker, const std::string &payload) {
  return std::string{'\xFF', (char)marker} + be16((u32)payload.size() + 2) + payload;
}

// A code table as the file holds it: 16 counts and the symbols.
struct Table {
  std::vector<u8> counts;
  std::vector<u8> symbols;
};

// DC: categories 0..16, each a 5-bit code equal to the category. AC: every
// symbol but 0xFF, each an 8-bit code equal to the symbol.
Table dc_table() {
  Table t{std::vector<u8>(16, 0), {}};
  t.counts[4] = 17;
  for (int s = 0; s <= 16; s++) t.symbols.push_back((u8)s);
  return t;
}
Table ac_table() {
  Table t{std::vector<u8>(16, 0), {}};
  t.counts[7] = 255;
  for (int s = 0; s < 255; s++) t.symbols.push_back((u8)s);
  return t;
}

// Code and length of each symbol, assigned the canonical way.
std::map<u8, std::pair<u32, int>> codes_of(const Table &t) {
  std::map<u8, std::pair<u32, int>> codes;
  u32 code = 0;
  size_t k = 0;
  for (int len = 1; len <= 16; len++) {
    for (int i = 0; i < t.counts[len - 1]; i++) codes[t.symbols[k++]] = {code++, len};
    code <<= 1;
  }
  return codes;
}

class BitWriter {
 public:
  void put(u32 bits, int n) {
    for (int i = n - 1; i >= 0; i--) {
      acc_ = (acc_ << 1) | ((bits >> i) & 1);
      if (++used_ == 8) emit();
    }
  }
  // Pads the last byte with 1 bits.
  std::string finish() {
    while (used_ != 0) put(1, 1);
    std::string out = out_;
    out_.clear();
    return out;
  }

 private:
  void emit() {
    out_ += (char)acc_;
    if (acc_ == 0xFF) out_ += '\0';
    acc_ = 0;
    used_ = 0;
  }
  std::string out_;
  u32 acc_ = 0;
  int used_ = 0;
};

// One block: its quantised DC value and AC values at zig-zag indexes.
struct Block {
  int dc = 0;
  std::vector<std::pair<int, int>> ac;
};

int category(int v) {
  int a = v < 0 ? -v : v, s = 0;
  while (a) {
    s++;
    a >>= 1;
  }
  return s;
}
u32 value_bits(int v, int s) { return v >= 0 ? (u32)v : (u32)(v + (1 << s) - 1); }

struct Component {
  u8 id, h, v, tq;
};

// A file with one interleaved scan over the given components. `blocks` holds
// each component's blocks in file order (MCU by MCU); predictions restart
// every `restart` MCUs, where an RST marker goes.
struct Builder {
  int w = 8, h = 8;
  std::vector<Component> comps = {{1, 1, 1, 0}};
  std::vector<u8> quant = std::vector<u8>(64, 8);
  Table dc = dc_table(), ac = ac_table();
  u32 restart = 0;
  u8 rst_base = 0xD0;  // the first RST marker's code
  std::string before_frame;
  std::vector<std::vector<Block>> mcus;  // blocks of each MCU in order

  std::string dht(int cls, int id, const Table &t) const {
    return segment(0xC4, std::string{(char)(cls << 4 | id)} + std::string(t.counts.begin(), t.counts.end()) +
                             std::string(t.symbols.begin(), t.symbols.end()));
  }
  std::string sof(u8 marker = 0xC0) const {
    std::string p = std::string{8} + be16((u32)h) + be16((u32)w) + (char)comps.size();
    for (const Component &c : comps) p += std::string{(char)c.id, (char)(c.h << 4 | c.v), (char)c.tq};
    return segment(marker, p);
  }
  std::string sos() const {
    std::string p{(char)comps.size()};
    for (const Component &c : comps) p += std::string{(char)c.id, 0x00};
    return segment(0xDA, p + std::string{0, 63, 0});
  }
  std::string entropy() const {
    auto dcc = codes_of(dc), acc = codes_of(ac);
    BitWriter bw;
    std::string out;
    std::vector<int> pred(comps.size(), 0);
    std::vector<int> blocks_per;
    // A scan of one component has one block per unit, whatever its factors.
    for (const Component &c : comps) blocks_per.push_back(comps.size() == 1 ? 1 : c.h * c.v);
    for (size_t m = 0; m < mcus.size(); m++) {
      if (restart && m && m % restart == 0) {
        out += bw.finish();
        out += std::string{'\xFF', (char)(rst_base + ((m / restart - 1) & 7))};
        std::fill(pred.begin(), pred.end(), 0);
      }
      size_t b = 0;
      for (size_t c = 0; c < comps.size(); c++)
        for (int n = 0; n < blocks_per[c]; n++, b++) {
          const Block &blk = mcus[m][b];
          int diff = blk.dc - pred[c];
          pred[c] = blk.dc;
          int s = category(diff);
          bw.put(dcc.at((u8)s).first, dcc.at((u8)s).second);
          bw.put(value_bits(diff, s), s);
          int k = 1;
          for (auto [at, v] : blk.ac) {
            int run = at - k;
            while (run >= 16) {
              bw.put(acc.at(0xF0).first, acc.at(0xF0).second);
              run -= 16;
            }
            int sz = category(v);
            u8 rs = (u8)(run << 4 | sz);
            bw.put(acc.at(rs).first, acc.at(rs).second);
            bw.put(value_bits(v, sz), sz);
            k = at + 1;
          }
          if (k < 64) bw.put(acc.at(0x00).first, acc.at(0x00).second);
        }
    }
    return out + bw.finish();
  }
  std::string file() const {
    std::string f = "\xFF\xD8" + before_frame + segment(0xDB, std::string{0} + std::string(quant.begin(), quant.end()));
    f += dht(0, 0, dc) + dht(1, 0, ac);
    if (restart) f += segment(0xDD, be16(restart));
    return f + sof() + sos() + entropy() + "\xFF\xD9";
  }
};

// A DC-only block whose samples all come out as `level` (quantiser 8).
Block flat(int level) { return Block{level - 128, {}}; }

class JpegFileTest : public KsBitmapTest {
 protected:
  void SetUp() override {
    KsBitmapTest::SetUp();
    file_ = ks_test_temp_dir("jpegfiles") + "/t.jpg";
  }
  i32 load(const std::string &bytes, KS_BITMAP *bmp) {
    ks_test_write_file(file_, bytes);
    return ks_bit_load_jpeg(bmp, ks_test_win_path(file_).c_str(), 0);
  }
  std::string file_;
};

bool zeroed(const KS_BITMAP &bmp) {
  KS_BITMAP zero;
  std::memset(&zero, 0, sizeof zero);
  return std::memcmp(&bmp, &zero, sizeof zero) == 0;
}

u8 clamp(int v) { return (u8)(v < 0 ? 0 : v > 255 ? 255 : v); }

// The colour conversion with integer terms and arithmetic shifts.
std::vector<u8> to_rgb(int y, int cb, int cr) {
  return {clamp(y + (((cr - 128) * 91881) >> 16)), clamp(y - ((cb * 22554 + cr * 46802 - 8877568) >> 16)),
          clamp(y + (((cb - 128) * 116130) >> 16))};
}

// ---------------------------------------------------------------------------
// Layouts: flat blocks of distinct levels, so that every pixel shows which
// block of each component it was taken from.

struct LayoutCase {
  const char *name;
  int w, h;
  std::vector<Component> comps;
};

const LayoutCase kLayouts[] = {
    {"16x16 with 2x2 luma: one MCU", 16, 16, {{1, 2, 2, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}}},
    {"17 wide with 8x8 MCUs: the last stores 1 column", 17, 9, {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}}},
    {"2x1 luma, partial MCUs both ways", 37, 21, {{1, 2, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}}},
    {"1x2 luma", 20, 40, {{1, 1, 2, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}}},
    {"4x1 luma, chroma 2x1 and 1x1", 70, 10, {{1, 4, 1, 0}, {2, 2, 1, 0}, {3, 1, 1, 0}}},
    {"3x1 luma", 50, 8, {{1, 3, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}}},
    {"2x2 chroma with 1x1 luma", 24, 24, {{1, 1, 1, 0}, {2, 2, 2, 0}, {3, 1, 1, 0}}},
    {"grey", 19, 11, {{1, 1, 1, 0}}},
    {"grey whose factors say 2x2: one block per unit all the same", 19, 11, {{1, 2, 2, 0}}},
    {"two components", 16, 8, {{1, 1, 1, 0}, {2, 1, 1, 0}}},
};

TEST_F(JpegFileTest, LayoutsPlaceEveryBlock) {
  for (const LayoutCase &c : kLayouts) {
    SCOPED_TRACE(c.name);
    Builder b;
    b.w = c.w;
    b.h = c.h;
    b.comps = c.comps;
    bool single = c.comps.size() == 1;
    int hmax = 1, vmax = 1;
    for (const Component &k : c.comps) {
      hmax = std::max(hmax, single ? 1 : (int)k.h);
      vmax = std::max(vmax, single ? 1 : (int)k.v);
    }
    int across = (c.w + 8 * hmax - 1) / (8 * hmax), down = (c.h + 8 * vmax - 1) / (8 * vmax);
    // level[c][block row][block col] over the component's whole block grid.
    std::vector<std::vector<std::vector<int>>> level(c.comps.size());
    int seed = 7;
    for (size_t k = 0; k < c.comps.size(); k++) {
      int bh = single ? 1 : c.comps[k].h, bv = single ? 1 : c.comps[k].v;
      level[k].assign((size_t)down * bv, std::vector<int>((size_t)across * bh));
      for (auto &row : level[k])
        for (int &v : row) v = 16 + (seed = (seed * 37 + 11) % 224);
    }
    for (int my = 0; my < down; my++)
      for (int mx = 0; mx < across; mx++) {
        std::vector<Block> mcu;
        for (size_t k = 0; k < c.comps.size(); k++) {
          int bh = single ? 1 : c.comps[k].h, bv = single ? 1 : c.comps[k].v;
          for (int y = 0; y < bv; y++)
            for (int x = 0; x < bh; x++) mcu.push_back(flat(level[k][(size_t)(my * bv + y)][(size_t)(mx * bh + x)]));
        }
        b.mcus.push_back(mcu);
      }
    KS_BITMAP bmp;
    ASSERT_EQ(load(b.file(), &bmp), 1);
    ASSERT_EQ(bmp.w, c.w);
    ASSERT_EQ(bmp.h, c.h);
    ASSERT_EQ(bmp.bpp, 24);
    int wrong = 0;
    for (int y = 0; y < c.h; y++)
      for (int x = 0; x < c.w; x++) {
        int s[3] = {128, 128, 128};
        for (size_t k = 0; k < c.comps.size(); k++) {
          int hk = single ? 1 : c.comps[k].h, vk = single ? 1 : c.comps[k].v;
          // The component's sample under the pixel, and the block holding it.
          int sx = x * hk / hmax, sy = y * vk / vmax;
          s[k] = level[k][(size_t)(sy / 8)][(size_t)(sx / 8)];
        }
        std::vector<u8> want = to_rgb(s[0], s[1], s[2]);
        const u8 *got = bmp.pixels + ((size_t)y * c.w + x) * 3;
        if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2]) wrong++;
      }
    EXPECT_EQ(wrong, 0);
    ks_bit_free(&bmp);
  }
}

struct ColorCase {
  int y, cb, cr;
  u8 r, g, b;
};

TEST_F(JpegFileTest, ColourConversionValuesAndClamps) {
  const ColorCase cases[] = {
      {128, 128, 128, 128, 128, 128},
      {255, 128, 255, 255, 165, 255},  // R clamped at 255
      {0, 255, 0, 0, 48, 225},         // R clamped at 0
      {0, 128, 128, 0, 0, 0},
      {255, 128, 128, 255, 255, 255},
      {100, 0, 200, 200, 93, 0},  // B clamped at 0
  };
  for (const ColorCase &c : cases) {
    SCOPED_TRACE(std::to_string(c.y) + " " + std::to_string(c.cb) + " " + std::to_string(c.cr));
    Builder b;
    b.comps = {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}};
    b.mcus = {{flat(c.y), flat(c.cb), flat(c.cr)}};
    KS_BITMAP bmp;
    ASSERT_EQ(load(b.file(), &bmp), 1);
    for (int i = 0; i < 64; i++) {
      ASSERT_EQ(bmp.pixels[i * 3], c.r);
      ASSERT_EQ(bmp.pixels[i * 3 + 1], c.g);
      ASSERT_EQ(bmp.pixels[i * 3 + 2], c.b);
    }
    ks_bit_free(&bmp);
  }
}

// ---------------------------------------------------------------------------
// Restart intervals

// 8 MCUs of distinct levels, an interval of `interval`: the predictions start
// again after each marker, whatever number the marker carries.
TEST_F(JpegFileTest, RestartMarkersResetThePredictions) {
  struct Case {
    u32 interval;
    u8 rst_base;
  };
  for (Case c : {Case{4, 0xD0}, Case{1, 0xD0}, Case{3, 0xD5}, Case{8, 0xD0}, Case{5, 0xD3}}) {
    SCOPED_TRACE(c.interval);
    Builder b;
    b.w = 64;
    b.restart = c.interval;
    b.rst_base = c.rst_base;
    const int levels[8] = {10, 250, 30, 200, 90, 160, 5, 128};
    for (int v : levels) b.mcus.push_back({flat(v)});
    KS_BITMAP bmp;
    ASSERT_EQ(load(b.file(), &bmp), 1);
    for (int m = 0; m < 8; m++)
      for (int y = 0; y < 8; y++) EXPECT_EQ(bmp.pixels[((size_t)y * 64 + m * 8 + 3) * 3], levels[m]) << m;
    ks_bit_free(&bmp);
  }
}

// A file cut inside an interval, or whose marker is lost: the rest of the
// picture reads as zero data, the part before it stands.
TEST_F(JpegFileTest, LostRestartMarkerLeavesTheStartStanding) {
  Builder b;
  b.w = 64;
  b.restart = 4;
  for (int v : {10, 20, 30, 40, 50, 60, 70, 80}) b.mcus.push_back({flat(v)});
  std::string f = b.file();
  size_t rst = f.find("\xFF\xD0");
  ASSERT_NE(rst, std::string::npos);
  KS_BITMAP bmp;
  ASSERT_EQ(load(f.substr(0, rst), &bmp), 1);
  for (int m = 0; m < 4; m++) EXPECT_EQ(bmp.pixels[(size_t)m * 8 * 3], 10 * (m + 1));
  for (int m = 4; m < 8; m++) EXPECT_EQ(bmp.pixels[(size_t)m * 8 * 3], 128);  // DC 0 from zero data
  ks_bit_free(&bmp);
}

// ---------------------------------------------------------------------------
// Code tables

// The same coefficients under the simple tables and under a table at the
// limit of its shape (one 1-bit code and 255 codes of 16 bits: 519 nodes, the
// lookahead's reach far exceeded) decode to the same pixels.
TEST_F(JpegFileTest, LargestCodeTablesDecodeLikeSimpleOnes) {
  Builder simple;
  simple.w = 16;
  simple.comps = {{1, 1, 1, 0}};
  simple.quant = std::vector<u8>(64, 3);
  simple.mcus = {{Block{-40, {{1, 1}, {2, -1}, {5, 30}, {20, -7}, {63, 1}}}}, {Block{17, {{1, -1}, {40, 2}}}}};
  Builder wide = simple;
  wide.ac.counts = std::vector<u8>(16, 0);
  wide.ac.counts[0] = 1;
  wide.ac.counts[15] = 255;
  wide.ac.symbols = {0x00};
  for (int s = 0x02; s <= 0xFF; s++) wide.ac.symbols.push_back((u8)s);
  wide.ac.symbols.push_back(0x01);  // the last and longest code
  wide.dc.counts = std::vector<u8>(16, 0);
  wide.dc.counts[0] = 1;
  wide.dc.counts[15] = 16;  // 16-bit DC codes as well
  ASSERT_NE(simple.file(), wide.file());
  KS_BITMAP a, b;
  ASSERT_EQ(load(simple.file(), &a), 1);
  ASSERT_EQ(load(wide.file(), &b), 1);
  EXPECT_EQ(ks_test_pixels(&a), ks_test_pixels(&b));
  ks_bit_free(&a);
  ks_bit_free(&b);
}

// ---------------------------------------------------------------------------
// Inverse transform: coefficients through the file against the exact
// transform. The result may be below the exact value by the floor taken and
// the error of 10-bit constants.
TEST_F(JpegFileTest, InverseTransformFollowsTheExactOne) {
  const std::vector<std::vector<std::pair<int, int>>> blocks = {
      {{1, 40}},
      {{2, -35}, {3, 12}},
      {{5, 20}, {9, -20}, {14, 9}, {27, 5}, {35, -4}, {63, 3}},
      {{1, -60}, {2, 60}, {3, -60}, {4, 60}, {5, -60}, {6, 60}, {7, -60}, {8, 60}},
  };
  const int zz[64] = {0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42, 3,  8,  12, 17, 25, 30,
                      41, 43, 9,  11, 18, 24, 31, 40, 44, 53, 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38,
                      46, 51, 55, 60, 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63};
  for (size_t i = 0; i < blocks.size(); i++) {
    SCOPED_TRACE(i);
    Builder b;
    b.quant = std::vector<u8>(64, 2);
    b.mcus = {{Block{10, blocks[i]}}};
    double F[64] = {};
    F[0] = 10 * 2;
    for (auto [k, v] : blocks[i]) F[k] = v * 2;
    KS_BITMAP bmp;
    ASSERT_EQ(load(b.file(), &bmp), 1);
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 8; x++) {
        double s = 0;
        for (int v = 0; v < 8; v++)
          for (int u = 0; u < 8; u++) {
            double cu = u ? 1 : std::sqrt(0.5), cv = v ? 1 : std::sqrt(0.5);
            s += cu * cv * F[zz[v * 8 + u]] * std::cos((2 * x + 1) * u * M_PI / 16) *
                 std::cos((2 * y + 1) * v * M_PI / 16);
          }
        double exact = std::min(255.0, std::max(0.0, s / 4 + 128));
        int got = bmp.pixels[((size_t)y * 8 + x) * 3];
        EXPECT_LE(got, exact + 0.75) << x << "," << y;
        EXPECT_GE(got, exact - 1.75) << x << "," << y;
      }
    ks_bit_free(&bmp);
  }
}

// The largest values the codes can carry in every coefficient, with the
// largest quantisers, over many blocks: clamped, never overflowing.
TEST_F(JpegFileTest, ExtremeCoefficientsStayInRange) {
  Builder b;
  b.w = 256;
  b.h = 64;
  b.comps = {{1, 1, 1, 0}};
  b.quant = std::vector<u8>(64, 255);
  // DC differences of category 16 need codes the simple table has.
  for (int m = 0; m < 256; m++) {
    Block blk;
    blk.dc = (m % 2) ? 32767 : -32768;
    for (int k = 1; k < 64; k++) blk.ac.push_back({k, (k + m) % 2 ? 32767 : -32767});
    b.mcus.push_back({blk});
  }
  KS_BITMAP bmp;
  ASSERT_EQ(load(b.file(), &bmp), 1);
  EXPECT_EQ(bmp.w, 256);
  ks_bit_free(&bmp);
}

// ---------------------------------------------------------------------------
// Segments: what is skipped, what is refused

std::string base_file() {
  Builder b;
  b.w = 16;
  b.comps = {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}};
  b.mcus = {{flat(60), flat(100), flat(150)}, {flat(200), flat(140), flat(90)}};
  return b.file();
}

// Replaces the first segment with `marker` by `replacement` (the whole
// segment, marker included).
std::string replace_segment(const std::string &f, u8 marker, const std::string &replacement) {
  size_t at = f.find(std::string{'\xFF', (char)marker});
  if (at == std::string::npos) return f;
  size_t len = ((u8)f[at + 2] << 8) | (u8)f[at + 3];
  return f.substr(0, at) + replacement + f.substr(at + 2 + len);
}

std::string sof0(int w, int h, const std::vector<std::string> &comps, u8 marker = 0xC0) {
  std::string p = std::string{8} + be16((u32)h) + be16((u32)w) + (char)comps.size();
  for (const std::string &c : comps) p += c;
  return segment(marker, p);
}
std::string sos(const std::vector<std::string> &comps) {
  std::string p{(char)comps.size()};
  for (const std::string &c : comps) p += c;
  return segment(0xDA, p + std::string{0, 63, 0});
}
const std::string kY = {1, 0x11, 0}, kCb = {2, 0x11, 0}, kCr = {3, 0x11, 0};
const std::string kS1 = {1, 0}, kS2 = {2, 0}, kS3 = {3, 0};

std::string counts_with(int at, u8 n) {
  std::string c(16, '\0');
  c[(size_t)at] = (char)n;
  return c;
}

TEST_F(JpegFileTest, RefusedFiles) {
  const std::string f = base_file();
  struct Case {
    const char *name;
    std::string bytes;
  };
  const Case cases[] = {
      {"no SOI", f.substr(2)},
      {"quantiser selector 4", replace_segment(f, 0xC0, sof0(16, 8, {kY, kCb, {3, 0x11, 4}}))},
      {"DC selector 4", replace_segment(f, 0xDA, sos({kS1, {2, 0x40}, kS3}))},
      {"AC selector 4", replace_segment(f, 0xDA, sos({kS1, kS2, {3, 0x04}}))},
      {"DC and AC selectors 15", replace_segment(f, 0xDA, sos({{1, (char)0xFF}, kS2, kS3}))},
      {"no component", replace_segment(f, 0xC0, sof0(16, 8, {}))},
      {"four components", replace_segment(f, 0xC0, sof0(16, 8, {kY, kCb, kCr, {4, 0x11, 0}}))},
      {"sampling factor 0", replace_segment(f, 0xC0, sof0(16, 8, {{1, 0x01, 0}, kCb, kCr}))},
      {"sampling factor 5", replace_segment(f, 0xC0, sof0(16, 8, {{1, 0x15, 0}, kCb, kCr}))},
      {"width 0", replace_segment(f, 0xC0, sof0(0, 8, {kY, kCb, kCr}))},
      {"height 0", replace_segment(f, 0xC0, sof0(16, 0, {kY, kCb, kCr}))},
      {"width 32768", replace_segment(f, 0xC0, sof0(32768, 8, {kY, kCb, kCr}))},
      {"height 65535", replace_segment(f, 0xC0, sof0(16, 65535, {kY, kCb, kCr}))},
      {"SOF0 shorter than its components", replace_segment(f, 0xC0, sof0(16, 8, {kY}).replace(9, 1, "\x03"))},
      {"progressive frame", replace_segment(f, 0xC0, sof0(16, 8, {kY, kCb, kCr}, 0xC2))},
      {"arithmetic frame", replace_segment(f, 0xC0, sof0(16, 8, {kY, kCb, kCr}, 0xC9))},
      {"extended frame", replace_segment(f, 0xC0, sof0(16, 8, {kY, kCb, kCr}, 0xC1))},
      {"scan of one component in a frame of three", replace_segment(f, 0xDA, sos({kS1}))},
      {"scan of no component", replace_segment(f, 0xDA, sos({}))},
      {"scan of four components", replace_segment(f, 0xDA, sos({kS1, kS2, kS3, {4, 0}}))},
      {"scan before the frame", replace_segment(f, 0xC0, "")},
      {"table class 2", replace_segment(f, 0xC4, segment(0xC4, std::string("\x20") + counts_with(0, 1) + std::string(1, '\0')))},
      {"table number 4", replace_segment(f, 0xC4, segment(0xC4, std::string("\x04") + counts_with(0, 1) + std::string(1, '\0')))},
      {"257 symbols", replace_segment(f, 0xC4, segment(0xC4, std::string("\x10") + counts_with(15, 255).replace(14, 1, "\x02") +
                                                                  std::string(257, '\x01')))},
      {"codes overflowing their length", replace_segment(f, 0xC4, segment(0xC4, std::string(1, 0) + counts_with(0, 3) +
                                                                                    std::string(3, '\x00')))},
      {"quantiser table 4", replace_segment(f, 0xDB, segment(0xDB, std::string("\x04") + std::string(64, '\x08')))},
      {"16-bit quantiser table", replace_segment(f, 0xDB, segment(0xDB, std::string("\x10") + std::string(64, '\x08')))},
      {"segment length 1", replace_segment(f, 0xDB, "\xFF\xDB\x00\x01")},
      {"segment length 0 before the frame", f.substr(0, 2) + "\xFF\xE0\x00\x00" + f.substr(2)},
      {"segment longer than the file", f.substr(0, 2) + "\xFF\xE1\x7F\xFF" + f.substr(2, 20)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.bytes, f);
    KS_BITMAP bmp;
    std::memset(&bmp, 0x55, sizeof bmp);
    EXPECT_EQ(load(c.bytes, &bmp), 0);
    EXPECT_TRUE(zeroed(bmp));
  }
  KS_BITMAP bmp;
  ASSERT_EQ(load(f, &bmp), 1);  // the file they were made from loads
  ks_bit_free(&bmp);
}

// A DC category of 17 cannot be a difference; the scan carrying it is refused.
TEST_F(JpegFileTest, DcCategoryAbove16IsRefused) {
  Builder b;
  b.dc.counts = std::vector<u8>(16, 0);
  b.dc.counts[4] = 18;
  for (int s = 17; s <= 17; s++) b.dc.symbols.push_back((u8)s);
  // 17 goes last, with code 10001: a file whose first block starts with it.
  b.mcus = {{flat(128)}};
  std::string good = b.file();
  KS_BITMAP bmp;
  ASSERT_EQ(load(good, &bmp), 1);  // the table alone is no fault
  ks_bit_free(&bmp);
  std::string f = good;
  size_t sos = f.find("\xFF\xDA");
  size_t data = sos + 2 + (((u8)f[sos + 2] << 8) | (u8)f[sos + 3]);
  f[data] = (char)0x88;  // 10001 000...
  EXPECT_EQ(load(f, &bmp), 0);
  EXPECT_TRUE(zeroed(bmp));
}

TEST_F(JpegFileTest, AcceptedVariations) {
  const std::string f = base_file();
  KS_BITMAP ref;
  ASSERT_EQ(load(f, &ref), 1);
  std::vector<u8> want = ks_test_pixels(&ref);
  ks_bit_free(&ref);
  std::string dht_short = segment(0xC4, std::string("\x01") + std::string(10, '\x01'));  // counts past its end
  struct Case {
    const char *name;
    std::string bytes;
  };
  const Case cases[] = {
      {"no EOI", f.substr(0, f.size() - 2)},
      {"APP0, APP14, COM and an unknown segment before the frame",
       f.substr(0, 2) + segment(0xE0, "JFIF") + segment(0xEE, "Adobe......") + segment(0xFE, "a comment") +
           segment(0xF3, "xyz") + f.substr(2)},
      {"fill bytes before markers", f.substr(0, 2) + "\xFF\xFF\xFF" + f.substr(2)},
      {"a table whose counts run past its segment", f.substr(0, 2) + dht_short + f.substr(2)},
      {"data after EOI", f + "garbage"},
      {"a larger frame header after the scan", f.substr(0, f.size() - 2) + sof0(64, 64, {kY, kCb, kCr}) + "\xFF\xD9"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    KS_BITMAP bmp;
    ASSERT_EQ(load(c.bytes, &bmp), 1);
    EXPECT_EQ(ks_test_pixels(&bmp), want);
    ks_bit_free(&bmp);
  }
}

// Without code tables every code reads as symbol 0 and takes no bits: DC
// differences of 0 and empty blocks, a flat mid-grey picture, never a hang.
TEST_F(JpegFileTest, MissingCodeTablesGiveZeroData) {
  std::string f = base_file();
  while (f.find("\xFF\xC4") != std::string::npos) f = replace_segment(f, 0xC4, "");
  KS_BITMAP bmp;
  ASSERT_EQ(load(f, &bmp), 1);
  EXPECT_EQ(ks_test_pixels(&bmp), std::vector<u8>(16 * 8 * 3, 128));
  ks_bit_free(&bmp);
}

// The widest picture the record holds.
TEST_F(JpegFileTest, WidestPicture) {
  Builder b;
  b.w = 32767;
  b.h = 2;
  for (int m = 0; m < 4096; m++) b.mcus.push_back({flat(m % 200 + 20)});
  KS_BITMAP bmp;
  ASSERT_EQ(load(b.file(), &bmp), 1);
  EXPECT_EQ(bmp.w, 32767);
  EXPECT_EQ(bmp.h, 2);
  EXPECT_EQ(bmp.pixels[(size_t)32766 * 3], 4095 % 200 + 20);
  ks_bit_free(&bmp);
}

}  // namespace
