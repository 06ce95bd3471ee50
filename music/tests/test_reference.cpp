// Every module of the shared test data rendered by kstool s3m and by the
// reference player at the same rate, with no interpolation and with linear,
// compared by song length, loudness envelope, pitch of sustained notes and
// the times at which rows change.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#ifdef KS_HAVE_OPENMPT
#include <libopenmpt/libopenmpt.h>
#endif

#include "mus.h"
#include "mus_internal.h"
#include "support_engine.h"

namespace fs = std::filesystem;

namespace {

const int kRate = 44100;
const int kWindow = kRate / 100;  // 10 ms

struct Render {
  bool loaded = false;
  std::vector<i16> pcm;  // interleaved stereo
  struct Change {
    double t;
    int order, row;
  };
  std::vector<Change> rows;  // row changes
  double seconds() const { return pcm.size() / 2.0 / kRate; }
};

std::vector<u8> read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<u8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void add_change(Render &r, size_t frames, int order, int row) {
  if (!r.rows.empty() && r.rows.back().order == order && r.rows.back().row == row) return;
  r.rows.push_back({(double)frames / kRate, order, row});
}

#ifdef KS_HAVE_OPENMPT
// The reference player; filter taps 1 is no interpolation, 2 is linear.
Render reference_render(const std::string &path, int taps) {
  Render r;
  std::vector<u8> file = read_file(path);
  int error = 0;
  openmpt_module *mod = openmpt_module_create_from_memory2(file.data(), file.size(), nullptr, nullptr, nullptr,
                                                           nullptr, &error, nullptr, nullptr);
  if (!mod) return r;
  r.loaded = true;
  openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, taps);
  // No dither: the same rendering on every run.
  openmpt_module_ctl_set_integer(mod, "dither", 0);
  std::vector<i16> buf(kWindow * 2);
  for (size_t frames = 0; frames < (size_t)kRate * 1200;) {
    add_change(r, frames, openmpt_module_get_current_order(mod), openmpt_module_get_current_row(mod));
    size_t n = openmpt_module_read_interleaved_stereo(mod, kRate, kWindow, buf.data());
    if (n == 0) break;
    r.pcm.insert(r.pcm.end(), buf.begin(), buf.begin() + 2 * n);
    frames += n;
  }
  openmpt_module_destroy(mod);
  return r;
}
#endif

// kstool's rendering; its exit status is returned through `status`.
Render kstool_render(const std::string &path, int interpolation, int *status) {
  Render r;
  std::string out = fs::temp_directory_path() / ("ks_reference_" + std::to_string(getpid()) + ".raw");
  std::string cmd = std::string("'") + KSTOOL_PATH + "' s3m '" + path + "' '" + out + "' --rate " +
                    std::to_string(kRate) + " --interpolation " + std::to_string(interpolation) +
                    " 2>/dev/null";
  *status = system(cmd.c_str());
  std::vector<u8> raw = read_file(out);
  unlink(out.c_str());
  r.loaded = WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  r.pcm.resize(raw.size() / 2);
  for (size_t i = 0; i < r.pcm.size(); i++) r.pcm[i] = (i16)(raw[2 * i] | (raw[2 * i + 1] << 8));
  return r;
}

// The engine's row changes, set up as kstool sets it up, rendered in 10 ms pieces.
std::vector<Render::Change> engine_rows(const std::string &path) {
  std::vector<Render::Change> rows;
  EXPECT_TRUE(ks_test_engine_start());
  MUS_POOL *pool = mus_pool_create();
  EXPECT_EQ(mus_host_install(), 0);
  EXPECT_EQ(mus_configure(128, 1, 1, 0, 0, 8, 360), 0);
  MUS_SONG *song = mus_s3m_load(ks_test_win_path(path).c_str(), 2, pool);
  if (song) {
    mus_api_song_set(0, song);
    if (mus_api_song_start(0) == 0) {
      mus_api_song_reset();
      mus_set_params(131072, kRate, 2 + 17, 1, 0, 0, 256, 128);
      std::vector<u8> buf(kWindow * 4);
      Render r;
      MUS_PARAMS p;
      for (size_t frames = 0; frames < (size_t)kRate * 1200; frames += kWindow) {
        mus_get_params(&p);
        if (!(p.play_state & 1)) break;
        add_change(r, frames, p.order, p.row);
        mus_api_render(buf.data(), (u32)buf.size());
      }
      rows = r.rows;
      mus_api_song_stop();
    }
    mus_song_free(0, pool);
  }
  mus_api_voice_arrays_free();
  mus_host_clear();
  EXPECT_EQ(mus_pool_destroy(pool), 1);
  ks_test_engine_stop();
  return rows;
}

// RMS of the mono sum per 10 ms window.
std::vector<double> envelope(const Render &r) {
  std::vector<double> e(r.pcm.size() / 2 / kWindow);
  for (size_t w = 0; w < e.size(); w++) {
    double sum = 0;
    for (int i = 0; i < kWindow; i++) {
      size_t f = w * kWindow + i;
      double m = (r.pcm[2 * f] + (double)r.pcm[2 * f + 1]) / 2;
      sum += m * m;
    }
    e[w] = std::sqrt(sum / kWindow);
  }
  return e;
}

struct EnvelopeMatch {
  double correlation;   // median over 1 s blocks, each at its best alignment within 150 ms
  double mean_db;       // mean |difference| in dB over audible windows, after the gain offset
  double offset_db;     // median level difference (the players' overall gains differ)
  size_t audible;
  double one_sided;     // share of windows loud in one rendering and silent in the other
};

double correlation(const double *a, const double *b, size_t n) {
  double ma = 0, mb = 0;
  for (size_t i = 0; i < n; i++) ma += a[i], mb += b[i];
  ma /= n, mb /= n;
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < n; i++) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  // Near silence in both (below 100, -50 dB) agrees; flat envelopes (a held
  // note) have no shape to compare: equal levels agree.
  if (ma < 100 && mb < 100) return 1;
  double scale = std::max(ma, mb) + 1;
  if (saa < n * scale * scale * 1e-4 || sbb < n * scale * scale * 1e-4) return std::fabs(ma - mb) < 0.25 * scale ? 1 : 0;
  return sab / std::sqrt(saa * sbb);
}

// The two players place rows on different time grids (the engine on 8 ms
// units, the reference on whole frames per tick), so a block of 100 windows
// is compared at its best alignment within 15 windows.
EnvelopeMatch compare_envelopes(const std::vector<double> &ours, const std::vector<double> &ref) {
  EnvelopeMatch m = {0, 0, 0, 0, 0};
  const long block = 100, reach = 15;
  long n = (long)std::min(ours.size(), ref.size());
  std::vector<double> blocks, diffs;
  // The shape is taken over 30 ms (three windows): within one window the
  // level of a mix beats with the phases of its voices, which no two players share.
  auto smooth = [](const std::vector<double> &e) {
    std::vector<double> out(e.size());
    for (size_t i = 0; i < e.size(); i++) {
      double sum = 0;
      int k = 0;
      for (long j = (long)i - 1; j <= (long)i + 1; j++)
        if (j >= 0 && j < (long)e.size()) sum += e[j], k++;
      out[i] = sum / k;
    }
    return out;
  };
  std::vector<double> smooth_ours = smooth(ours), smooth_ref = smooth(ref);
  for (long start = reach; start + block + reach <= n; start += block) {
    double best = -2;
    long best_lag = 0;
    for (long lag = -reach; lag <= reach; lag++) {
      double c = correlation(&smooth_ours[start + lag], &smooth_ref[start], block);
      if (c > best) best = c, best_lag = lag;
    }
    blocks.push_back(best);
    if (getenv("KS_REFERENCE_DEBUG")) {
      double la = 0, lb = 0;
      for (long i = 0; i < block; i++) la += ours[start + best_lag + i], lb += ref[start + i];
      printf("  block %5.1f s lag %+3ld r %.3f level %.0f / %.0f\n", start / 100.0, best_lag, best, la / block, lb / block);
    }
    for (long i = 0; i < block; i++) {
      double a = ours[start + best_lag + i], b = ref[start + i];
      if (a > 30 && b > 30) diffs.push_back(20 * std::log10(a / b));
    }
  }
  size_t one_sided = 0, counted = 0;
  for (long i = 3; i + 3 < n; i++, counted++) {
    // Silent means silent in the windows around too: onsets and cuts may
    // lie up to 30 ms apart (the players' time grids).
    double a_most = 0, b_most = 0;
    for (long j = i - 3; j <= i + 3; j++) a_most = std::max(a_most, smooth_ours[j]), b_most = std::max(b_most, smooth_ref[j]);
    bool a_loud = smooth_ours[i] > 300, b_loud = smooth_ref[i] > 300;
    if ((a_loud && b_most < 10) || (b_loud && a_most < 10)) one_sided++;
  }
  m.one_sided = counted ? (double)one_sided / counted : 0;
  if (blocks.empty()) {
    m.correlation = 1;
    return m;
  }
  std::sort(blocks.begin(), blocks.end());
  m.correlation = blocks[blocks.size() / 2];
  m.audible = diffs.size();
  if (diffs.empty()) return m;
  std::vector<double> sorted = diffs;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  m.offset_db = sorted[sorted.size() / 2];
  for (double d : diffs) m.mean_db += std::fabs(d - m.offset_db);
  m.mean_db /= diffs.size();
  return m;
}

// The period (in frames) of the strongest repetition of a 4096-frame window,
// when the window is clearly periodic; 0 otherwise.
double window_period(const Render &r, size_t start) {
  const int n = 2048, min_lag = 20, max_lag = 1000;
  if ((start + n + max_lag) * 2 > r.pcm.size()) return 0;
  std::vector<double> x(n + max_lag);
  for (int i = 0; i < n + max_lag; i++) x[i] = r.pcm[2 * (start + i)] + (double)r.pcm[2 * (start + i) + 1];
  double e0 = 0;
  for (int i = 0; i < n; i++) e0 += x[i] * x[i];
  if (e0 < (double)n * 200 * 200) return 0;
  std::vector<double> c(max_lag + 1, 0);
  double best = 0;
  int best_lag = 0;
  for (int lag = min_lag; lag <= max_lag; lag++) {
    double s = 0, el = 0;
    for (int i = 0; i < n; i++) s += x[i] * x[i + lag], el += x[i + lag] * x[i + lag];
    c[lag] = s / std::sqrt(e0 * el + 1);
  }
  // The first lag that comes close to the strongest peak: the fundamental, not a multiple of it.
  for (int lag = min_lag; lag <= max_lag; lag++) best = std::max(best, c[lag]);
  if (best < 0.9) return 0;
  for (int lag = min_lag + 1; lag < max_lag; lag++)
    if (c[lag] >= 0.97 * best && c[lag] >= c[lag - 1] && c[lag] >= c[lag + 1]) {
      best_lag = lag;
      break;
    }
  if (!best_lag) return 0;
  // Parabolic refinement for a fraction of a frame.
  double y0 = c[best_lag - 1], y1 = c[best_lag], y2 = c[best_lag + 1];
  double den = y0 - 2 * y1 + y2;
  return best_lag + (den != 0 ? 0.5 * (y0 - y2) / den : 0);
}

struct PitchMatch {
  size_t compared = 0, agreeing = 0;
};

PitchMatch compare_pitch(const Render &a, const Render &b) {
  PitchMatch m;
  size_t frames = std::min(a.pcm.size(), b.pcm.size()) / 2;
  // At most 200 windows spread over the song keep the comparison quick.
  size_t hop = std::max<size_t>(4096, frames / 200);
  for (size_t start = 0; start + 8192 < frames; start += hop) {
    double pa = window_period(a, start), pb = window_period(b, start);
    if (pa == 0 || pb == 0) continue;
    m.compared++;
    if (std::fabs(pa / pb - 1) < 0.01) m.agreeing++;
  }
  return m;
}

// Row changes of both, in order: how many agree in position before the
// first that does not, and the largest time difference among them.
struct RowMatch {
  size_t agreeing = 0, total = 0;
  double worst = 0;
  std::string first_difference;
};

RowMatch compare_rows(const std::vector<Render::Change> &ours, const std::vector<Render::Change> &ref) {
  RowMatch m;
  // The reference reports one more position after the last row has played.
  m.total = ref.size() && ours.size() < ref.size() ? ref.size() - 1 : ref.size();
  size_t n = std::min(ours.size(), ref.size());
  for (size_t i = 0; i < n; i++) {
    if (ours[i].order != ref[i].order || ours[i].row != ref[i].row) {
      char text[160];
      snprintf(text, sizeof text, "change %zu at %.2f s: ours order %d row %d, reference order %d row %d", i,
               ref[i].t, ours[i].order, ours[i].row, ref[i].order, ref[i].row);
      m.first_difference = text;
      break;
    }
    double dt = std::fabs(ours[i].t - ref[i].t);
    if (dt > 0.03 + 0.001 * ref[i].t && m.first_difference.empty()) {
      char text[160];
      snprintf(text, sizeof text, "change %zu (order %d row %d): ours at %.3f s, reference at %.3f s", i,
               ref[i].order, ref[i].row, ours[i].t, ref[i].t);
      m.first_difference = text;
    }
    m.worst = std::max(m.worst, dt);
    m.agreeing++;
  }
  return m;
}

// Modules the engine plays otherwise than the reference. `timing` false: its
// length and rows are not compared; `sound` false: its loudness and pitch
// are not compared; `pitch` false: its loudness is, its pitch is not.
struct Difference {
  bool timing, sound;
  const char *why;
  bool pitch = true;
};

const std::map<std::string, Difference> &differences() {
  static const std::map<std::string, Difference> table = {
      // The engine's own rules, which the reference does otherwise.
      {"data_pattern_loop_imf", {false, false, "two loops on one row in mode 3 play on; the reference stops at once"}},
      {"data_pattern_loop_mpt",
       {false, false, "mode 2 shares one loop counter: two SBx on one row restart the loop on every pass"}},
      {"data_pattern_loop_st301", {false, false, "mode 1: an SBx with no SB0 since the last SBx ends the song"}},
      {"data_pattern_loop_st321", {false, false, "mode 1: an SBx with no SB0 since the last SBx ends the song"}},
      {"data_pattern_loop_st301_breakjump", {false, false, "mode 1: a break or jump goes before the loop of its row"}},
      {"openmpt_s3m_weirdloop",
       {false, false, "rows a loop replays are restored from the bitmap of the order's start: the song ends"}},
      {"openmpt_s3m_PatternDelays", {false, false, "S6y lengthens only the first play of a row that SEy repeats"}},
      {"openmpt_s3m_OxxMemory", {true, false, "a note without O starts at the sample start"}},
      {"openmpt_s3m_ParamMemory", {true, false, "mode 3 keeps one memory per effect group"}},
      {"openmpt_s3m_NoCombinedSlidesOnFirstTick-Normal",
       {true, false, "K and L with a fine slide byte drop it in modes 1 and 2: 4.5 dB apart on average"}},
      {"openmpt_s3m_NoCombinedSlidesOnFirstTick-Fast",
       {true, false, "K and L with a fine slide byte drop it in modes 1 and 2: 3.7 dB apart on average"}},
      {"data_stereo", {true, false, "the stereo flag is not read: a stereo sample plays both halves in turn"}},
      {"openmpt_s3m_PortaAfterArp",
       {true, false, "J multiplies the pitch only while its row lasts and from the sliding frequency; the reference "
                     "takes the arpeggio from the note and a portamento after it slides from its last note"}},
      {"openmpt_s3m_PortaSmpChange",
       {true, false, "mode 3: G with another instrument restarts the note on that sample at the kept pitch, and "
                     "with a missing one releases it; the reference keeps the sample and takes only the volume"}},
      {"openmpt_s3m_PeriodLimitUpper",
       {true, false, "below 0x1400 a period past 65535 wraps to 16 bits and the frequency limits hold only the mixed "
                     "pitch; the reference slides on from the limit"}},
      {"openmpt_s3m_PeriodLimit",
       {true, false, "from 0x1400 a period has no bound above 0 and a period of 0 releases the voice; the reference "
                     "holds the highest pitch"}},
      {"openmpt_s3m_AmigaLimits",
       {true, false, "Amiga limits hold only the mixed pitch: a slide past them goes on unheard and takes as long "
                     "to come back; the reference stops the period at the limit"}},
      {"openmpt_s3m_NOP", {true, false, "an Adlib instrument: the engine plays sampled instruments only"}},
      {"openmpt_s3m_AdlibZeroVolumeNote", {true, false, "Adlib instruments: the engine plays sampled instruments only"}},
      {"openmpt_s3m_TonePortamentoWithAdlibNote",
       {true, false, "Adlib instruments: the engine plays sampled instruments only"}},
      {"openmpt_s3m_RetrigAfterNoteCut", {true, false, "mode 3: Q retriggers nothing once the channel's voice is gone"}},
      {"openmpt_s3m_OxxMemoryWithRetrig",
       {true, false, "mode 3: Q retriggers nothing once the channel's voice is gone; O as above"}},
      // Sample for sample the same as the reference up to the row grid, but its
      // sample has no steady pitch: the pitch windows compare noise.
      {"openmpt_s3m_OffsetLoopWraparound",
       {true, true, "a sample without a steady pitch, retriggered every row: only its loudness is compared", false}},
  };
  return table;
}

bool broken_on_purpose(const std::string &name) { return name.find("invalid_sample_size") != std::string::npos; }

std::vector<std::string> modules() {
  std::vector<std::string> out;
  for (const auto &e : fs::directory_iterator(std::string(KS_TESTDATA_DIR) + "/s3m"))
    if (e.path().extension() == ".s3m") out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

class Reference : public ::testing::TestWithParam<std::string> {};

TEST_P(Reference, SoundsLikeTheReferencePlayer) {
#ifndef KS_HAVE_OPENMPT
  GTEST_SKIP() << "the reference library is not installed";
#else
  const std::string path = GetParam();
  const std::string name = fs::path(path).stem().string();
  for (int interpolation : {0, 1}) {
    SCOPED_TRACE(name + (interpolation ? " linear" : " no interpolation"));
    int status = 0;
    Render ours = kstool_render(path, interpolation, &status);
    // Whatever a module holds, the tool ends by itself with success or a clear failure.
    ASSERT_TRUE(WIFEXITED(status)) << "kstool did not exit normally";
    ASSERT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1);
    Render ref = reference_render(path, interpolation ? 2 : 1);
    if (broken_on_purpose(name)) {
      // Refused, or played as far as it holds together: never longer than the reference plus a tail.
      if (ours.loaded && ref.loaded) {
        EXPECT_LE(ours.seconds(), ref.seconds() + 1.0);
      }
      continue;
    }
    ASSERT_TRUE(ref.loaded);
    ASSERT_TRUE(ours.loaded);
    auto known = differences().find(name);
    Difference how = known != differences().end() ? known->second : Difference{true, true, ""};
    if (known != differences().end()) RecordProperty("difference", how.why);
    if (how.timing) {
    // Song length: kstool stops on 10 ms pieces, the reference on its own
    // grid and lets the last tick finish: 0.2 s and 0.5 % of the song.
    EXPECT_NEAR(ours.seconds(), ref.seconds(), 0.2 + 0.005 * ref.seconds());
    }

    // Loudness in 10 ms windows: the players scale and pan differently, so
    // the comparison is of shape (correlation) and of the level difference
    // after the median offset; 4 dB covers ramps, fades and the different
    // volume rounding of the two mixers.
    EnvelopeMatch env = compare_envelopes(envelope(ours), envelope(ref));
    PitchMatch pitch = compare_pitch(ours, ref);
    RowMatch rows;
    if (interpolation == 0) rows = compare_rows(engine_rows(path), ref.rows);
    printf("%-45s %d length %7.2f / %7.2f s  envelope r %.3f mean %.2f dB offset %+.2f dB  pitch %zu/%zu"
           "  rows %zu/%zu worst %.3f s  one-sided %.3f\n",
           name.c_str(), interpolation, ours.seconds(), ref.seconds(), env.correlation, env.mean_db,
           env.offset_db, pitch.agreeing, pitch.compared, rows.agreeing, rows.total, rows.worst, env.one_sided);
    if (how.sound) {
    EXPECT_GT(env.correlation, 0.8) << "offset " << env.offset_db << " dB, mean " << env.mean_db << " dB";
    EXPECT_LT(env.mean_db, 4.0) << "correlation " << env.correlation << ", offset " << env.offset_db;
    EXPECT_LT(std::fabs(env.offset_db), 10.0);
    // A note that sounds in one rendering only: at most 2 % of the windows
    // (notes cut or started a window apart).
    EXPECT_LT(env.one_sided, 0.02);

    // Pitch: in windows where both renderings are clearly periodic, the
    // periods agree within 1 % (a sixth of a semitone) in most of them; the
    // rest are windows where a note or slide step starts in one rendering a
    // tick earlier (60 % of at least 5 windows).
    if (how.pitch && pitch.compared >= 5) {
      EXPECT_GE(pitch.agreeing * 10, pitch.compared * 6) << pitch.agreeing << " of " << pitch.compared;
    }
    }

    if (interpolation == 0 && how.timing) {
      // Rows change on the engine's 8 ms unit grid and are seen on 10 ms
      // pieces by both: 30 ms; the reference rounds every tick to whole
      // frames (up to half a frame in some 900), which drifts by up to 0.1 %
      // of the time played.
      EXPECT_EQ(rows.agreeing, rows.total) << rows.first_difference;
      EXPECT_TRUE(rows.first_difference.empty()) << rows.first_difference;
    }
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(Modules, Reference, ::testing::ValuesIn(modules()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                           std::string n = fs::path(info.param).stem().string();
                           for (char &c : n)
                             if (!isalnum((unsigned char)c)) c = '_';
                           return n;
                         });

}  // namespace
