// kstool image, run as the real program on pictures that ImageMagick and
// netpbm write (and on the PNG suite): the 32-bit TGA it writes shows, in
// ImageMagick, exactly the colours ImageMagick finds in the input, with alpha
// 255 where the input has none.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support_engine.h"

namespace fs = std::filesystem;

namespace {


// Makes each input picture with a shell command, runs the tool on it and compares input and output
// as raw RGBA bytes, both decoded by ImageMagick. Lossless inputs must match byte for byte, while
// a JPEG may differ a little because two decoders are involved. The failure cases check the exit
// status and the message, and that no picture is left at the usual output path. Each test works in
// its own folder, which is emptied before and removed after it.
std::string slurp(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Returns the command's exit status, or -1 if it could not be started or did not exit normally.
// For a pipeline the shell reports the status of the last command. The output is handed back even
// when the command fails.
int shell(const std::string &command, std::string *out = nullptr) {
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  // Appended by length, not as a C string, because pixel data contains zero bytes.
  std::string text;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  // pclose waits for the command, so the pipe is drained first; a child blocked on a full pipe
  // would otherwise not finish normally.
  int rc = pclose(pipe);
  if (out) *out = text;
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// ImageMagick's colours of a picture as shown, R G B A, 8 bits each.
std::string im_rgba(const fs::path &file) {
  std::string out;
  // The exit status is not looked at: a failed conversion shows as missing output. -auto-orient
  // applies the stored orientation, so files that keep their rows in a different order still
  // compare as shown.
  shell("convert-im6.q16 " + ks_test_quote(file.string()) + " -auto-orient -depth 8 rgba:- 2>/dev/null", &out);
  return out;
}

// Where two pixel strings first differ, or "" when they are equal.
std::string first_difference(const std::string &a, const std::string &b) {
  if (a == b) return "";
  // Sizes are settled first. After that the strings have equal length and differ somewhere, so the
  // scan below must stop inside them. In RGBA data a result of "byte 7" means the alpha of the
  // second pixel, as 7 / 4 is 1 and 7 % 4 is 3.
  if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  size_t i = 0;
  while (a[i] == b[i]) i++;
  return "byte " + std::to_string(i) + ": " + std::to_string((unsigned char)a[i]) + " and " +
         std::to_string((unsigned char)b[i]);
}

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

class KstoolImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ks_kstool_image_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Adds the sub-command itself, so callers pass only what follows it, already quoted for the
  // shell.
  ToolRun run(const std::string &args) {
    fs::path out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
    std::string command = std::string(KSTOOL_PATH) + " image " + args + " >" + ks_test_quote(out.string()) + " 2>" +
                          ks_test_quote(err.string());
    int rc = system(command.c_str());
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(out), slurp(err)};
  }
  fs::path dir_;
};

TEST_F(KstoolImageTest, PicturesBecomeThirtyTwoBitTgaFilesOfTheSameColours) {
  struct Case {
    const char *label;
    const char *make;  // "%s" stands for the input file
    const char *input;  // the input's name in the test folder
    // The expected line gives the size and the depth of the input, not the 32 bits of the output:
    // a 4-bit PCX prints "70x46 4".
    const char *printed;
  };
  const Case cases[] = {
      {"8-bit PCX", "convert-im6.q16 rose: -type Palette PCX:%s", "in.pcx", "70x46 8\n"},
      {"24-bit PCX", "convert-im6.q16 rose: PCX:%s", "in.pcx", "70x46 24\n"},
      {"4-bit PCX", "convert-im6.q16 rose: -colors 16 ppm:- | ppmtopcx -planes 4 > %s 2>/dev/null", "in.pcx",
       "70x46 4\n"},
      {"colour-mapped TGA", "convert-im6.q16 rose: -type Palette TGA:%s", "in.tga", "70x46 8\n"},
      {"run-length TGA", "convert-im6.q16 logo: -resize 25% -compress RLE TGA:%s", "in.tga", "160x120 24\n"},
      {"TGA with alpha", "convert-im6.q16 rose: -alpha on -channel A -fx 'i/w' +channel TGA:%s", "in.tga",
       "70x46 32\n"},
      // Without gamma chunks, so that ImageMagick shows the stored samples as they are.
      {"palette PNG", "convert-im6.q16 rose: -strip PNG8:%s", "in.png", "70x46 8\n"},
      {"grey PNG",
       "convert-im6.q16 rose: -strip -colorspace Gray -define png:color-type=0 -define png:bit-depth=8 PNG:%s",
       "in.png", "70x46 8\n"},
      {"4-bit grey PNG",
       "convert-im6.q16 rose: -strip -colorspace Gray -define png:color-type=0 -define png:bit-depth=4 PNG:%s",
       "in.png", "70x46 4\n"},
      {"RGBA PNG", "convert-im6.q16 rose: -strip -alpha on -channel A -fx 'j/h' +channel PNG32:%s", "in.png",
       "70x46 32\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    fs::path input = dir_ / c.input;
    std::string command = c.make;
    // Only the first "%s" is filled in, and every command must contain one, since replace throws
    // when find returns npos.
    command.replace(command.find("%s"), 2, ks_test_quote(input.string()));
    ASSERT_EQ(shell(command), 0);
    fs::path output = dir_ / "out.tga";
    ToolRun r = run(ks_test_quote(input.string()) + " " + ks_test_quote(output.string()));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.printed);
    std::string file = slurp(output);
    // 18 bytes is the fixed TGA header, so the three reads below stay inside the file.
    ASSERT_GE(file.size(), 18u);
    EXPECT_EQ(file[2], 2);    // true colour
    EXPECT_EQ(file[16], 32);  // 32 bits
    EXPECT_EQ(file[17], 8);   // with 8 alpha bits
    std::string expected = im_rgba(input);
    // Without this, two failed conversions would both give "" and count as equal.
    ASSERT_FALSE(expected.empty());
    // Comparing the description with "" makes a failure name the first differing byte instead of
    // printing both pictures.
    EXPECT_EQ(first_difference(im_rgba(output), expected), "");
    // Each case writes the same path; removing the file stops a later case from passing on an old
    // result.
    fs::remove(output);
  }
}

TEST_F(KstoolImageTest, JpegPicturesAreDecodedByTheEngine) {
  fs::path input = dir_ / "rose.jpg";
  ASSERT_EQ(shell("convert-im6.q16 rose: -quality 92 " + ks_test_quote(input.string())), 0);
  fs::path output = dir_ / "rose.tga";
  ToolRun r = run(ks_test_quote(input.string()) + " " + ks_test_quote(output.string()));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "70x46 24\n");
  std::string shown = im_rgba(output);
  std::string reference = im_rgba(input);
  ASSERT_EQ(shown.size(), reference.size());
  // Two decoders of one JPEG agree to within a few steps; alpha is 255.
  double total = 0;
  for (size_t i = 0; i < shown.size(); i++) {
    // char may be signed, so a sample of 200 could read as -56; going through unsigned char keeps
    // it in 0 to 255.
    int d = abs((int)(unsigned char)shown[i] - (int)(unsigned char)reference[i]);
    if (i % 4 == 3) {
      ASSERT_EQ((unsigned char)shown[i], 255);
    }
    total += d;
  }
  // Alpha bytes count in the mean as well and add nothing where both sides hold 255, so a limit of
  // 3.0 lets the three colour channels differ by just under 4 on average.
  EXPECT_LT(total / (double)shown.size(), 3.0);
}

TEST_F(KstoolImageTest, FailuresExitWithOneAndAMessage) {
  const std::string suite = std::string(KS_TESTDATA_DIR) + "/pngsuite/";
  fs::path bmp = dir_ / "picture.bmp";
  // A valid BMP, so that the refusal comes from the kind of file and not from damaged data.
  ASSERT_EQ(shell("convert-im6.q16 rose: BMP:" + ks_test_quote(bmp.string())), 0);
  fs::path pcx = dir_ / "rose.pcx";
  ASSERT_EQ(shell("convert-im6.q16 rose: -type Palette PCX:" + ks_test_quote(pcx.string())), 0);
  struct Case {
    const char *label;
    std::string args;
    const char *message;
  };
  const Case cases[] = {
      {"no arguments", "", "usage: kstool image IN OUT"},
      {"one argument", ks_test_quote(pcx.string()), "usage: kstool image IN OUT"},
      {"missing input", ks_test_quote((dir_ / "none.pcx").string()) + " " + ks_test_quote((dir_ / "o.tga").string()),
       "cannot load"},
      {"no reader for the name", ks_test_quote(bmp.string()) + " " + ks_test_quote((dir_ / "o.tga").string()), "cannot load"},
      {"depth the conversion refuses", ks_test_quote(suite + "basn0g01.png") + " " + ks_test_quote((dir_ / "o.tga").string()),
       "cannot convert"},
      {"output folder missing", ks_test_quote(pcx.string()) + " " + ks_test_quote((dir_ / "no" / "o.tga").string()),
       "cannot write"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    ToolRun r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The size line belongs to success only.
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_FALSE(fs::exists(dir_ / "o.tga"));
  }
}

}  // namespace
