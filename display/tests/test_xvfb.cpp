// The display through the real platform layer on an X server: the splash
// shows its picture, the window opens full screen in the chosen mode, and keys
// typed on the X server reach the window procedure as the right messages.
// Skipped without a display or without xdotool and ImageMagick's import.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "support_engine.h"
#include "support_xserver.h"

namespace {

// The host program, run in a folder of its own, its standard output read line by line.
class Host {
 public:
  Host(const std::string &folder, const std::vector<std::string> &args) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::vector<char *> argv;
      std::string host = DISPLAY_HOST_PATH;
      argv.push_back(host.data());
      std::string dir = folder;
      argv.push_back(dir.data());
      std::vector<std::string> rest = args;
      for (std::string &a : rest) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    fd_ = out[0];
  }
  ~Host() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }

  // The first line starting with `prefix` (earlier lines are kept), "" after
  // `seconds` or at the end of the output.
  std::string wait_line(const std::string &prefix, int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      for (; next_ < lines_.size(); next_++)
        if (lines_[next_].rfind(prefix, 0) == 0) return lines_[next_++];
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !read_more((int)left.count())) return "";
    }
  }

  // The exit status, -1 when it did not end within `seconds`.
  int wait_exit(int seconds) {
    while (read_more(seconds * 1000)) {
    }
    for (int i = 0; i < seconds * 20; i++) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(50000);
    }
    return -1;
  }

  const std::vector<std::string> &lines() const { return lines_; }

 private:
  bool read_more(int timeout_ms) {
    if (fd_ < 0) return false;
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char buffer[4096];
    ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n <= 0) {
      close(fd_);
      fd_ = -1;
      return false;
    }
    for (ssize_t i = 0; i < n; i++) {
      if (buffer[i] == '\n') {
        lines_.push_back(partial_);
        partial_.clear();
      } else {
        partial_ += buffer[i];
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  bool reaped_ = false;
  std::vector<std::string> lines_;
  size_t next_ = 0;
  std::string partial_;
};

struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  const unsigned char *at(int x, int y) const { return &rgb[((size_t)y * width + x) * 3]; }
};

// The splash picture: a pattern no two neighbourhoods share.
unsigned char pattern(int x, int y, int channel) {
  switch (channel) {
    case 0: return (unsigned char)(x * 255 / 159);
    case 1: return (unsigned char)(y * 2);
    default: return (unsigned char)((x * 7) ^ (y * 13));
  }
}

void write_splash_tga(const std::string &path, int w, int h) {
  std::string bytes(18, '\0');
  bytes[2] = 2;  // uncompressed true colour
  bytes[12] = (char)(w & 255);
  bytes[13] = (char)(w >> 8);
  bytes[14] = (char)(h & 255);
  bytes[15] = (char)(h >> 8);
  bytes[16] = 24;
  bytes[17] = 0x20;  // rows top-down
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c : {2, 1, 0}) bytes += (char)pattern(x, y, c);
  ks_test_write_file(path, bytes);
}

bool read_ppm(const std::string &path, Picture *out) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> out->width >> out->height >> maxval;
  in.get();
  if (magic != "P6" || maxval != 255 || out->width <= 0 || out->height <= 0) return false;
  out->rgb.resize((size_t)out->width * out->height * 3);
  in.read((char *)out->rgb.data(), (std::streamsize)out->rgb.size());
  return (size_t)in.gcount() == out->rgb.size();
}

bool capture_screen(const std::string &dir, Picture *out) {
  std::string ppm = dir + "/screen.ppm";
  int status = -1;
  ks_test_run("import -window root -depth 8 " + ks_test_quote("ppm:" + ppm) + " 2>/dev/null", &status);
  return status == 0 && read_ppm(ppm, out);
}

// Where the picture lies on the screen, with the largest difference of any channel.
bool find_picture(const Picture &screen, int w, int h, int *px, int *py, int *max_diff) {
  for (int y = 0; y + h <= screen.height; y++) {
    for (int x = 0; x + w <= screen.width; x++) {
      bool corner = true;
      for (int c = 0; c < 3 && corner; c++) corner = std::abs(screen.at(x, y)[c] - pattern(0, 0, c)) <= 8;
      if (!corner || std::abs(screen.at(x + 1, y + 1)[2] - pattern(1, 1, 2)) > 8) continue;
      int worst = 0;
      for (int j = 0; j < h && worst <= 8; j++)
        for (int i = 0; i < w; i++)
          for (int c = 0; c < 3; c++) worst = std::max(worst, std::abs(screen.at(x + i, y + j)[c] - pattern(i, j, c)));
      if (worst <= 8) {
        *px = x;
        *py = y;
        *max_diff = worst;
        return true;
      }
    }
  }
  return false;
}

bool have(const char *tool) {
  int status = -1;
  ks_test_run(std::string("command -v ") + tool + " >/dev/null 2>&1", &status);
  return status == 0;
}

class DisplayOnXServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("DISPLAY") || !*getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    if (!have("xdotool") || !have("import")) GTEST_SKIP() << "xdotool or ImageMagick's import missing";
    // A server of its own: the windows of the test programs running beside
    // this one on the shared display must not cover the splash or take the keys.
    if (!server_.start("1280x1024x24")) GTEST_SKIP() << "no X server of its own";
    old_display_ = getenv("DISPLAY");
    setenv("DISPLAY", server_.display.c_str(), 1);
    dir_ = ks_test_temp_dir("display_xvfb");
  }
  void TearDown() override {
    if (!old_display_.empty()) setenv("DISPLAY", old_display_.c_str(), 1);
  }
  KsTestXServer server_;
  std::string old_display_;
  std::string dir_;
};

TEST_F(DisplayOnXServer, SplashShowsItsPictureThenTheWindowOpensFullScreenAndTakesKeys) {
  const int w = 160, h = 120;
  write_splash_tga(dir_ + "/splash.tga", w, h);
  ks_test_write_file(dir_ + "/texts.txt", "[Splash]\r\nBitmap=splash.tga\r\n");
  Host host(dir_, {});
  ASSERT_EQ(host.wait_line("SPLASH", 20), "SPLASH 1");

  // The splash is painted before the first mode change: look at it now.
  Picture screen;
  int x = -1, y = -1, worst = 999;
  bool found = false;
  for (int attempt = 0; attempt < 20 && !found; attempt++) {
    if (attempt) usleep(100000);
    ASSERT_TRUE(capture_screen(dir_, &screen));
    found = find_picture(screen, w, h, &x, &y, &worst);
  }
  EXPECT_TRUE(found) << "the splash picture is not on the screen";
  if (found) {
    EXPECT_LE(worst, 8);
    // Centred on the screen, give or take the splash window's frame.
    EXPECT_NEAR(x, (screen.width - w) / 2, 8);
    EXPECT_NEAR(y, (screen.height - h) / 2, 8);
  }
  ks_test_write_file(dir_ + "/go", "");

  ASSERT_EQ(host.wait_line("INIT", 20).rfind("INIT 1", 0), 0u);
  std::string video = host.wait_line("VIDEO", 20);
  unsigned mw = 0, mh = 0;
  int result = 0, bpp = 0, full = 0;
  ASSERT_EQ(sscanf(video.c_str(), "VIDEO %d %ux%ux%d %d", &result, &mw, &mh, &bpp, &full), 5) << video;
  EXPECT_EQ(result, 1);
  EXPECT_EQ(full, 1) << "full screen only";
  // Without a Resolution setting the desktop mode is chosen.
  EXPECT_EQ((int)mw, screen.width);
  EXPECT_EQ((int)mh, screen.height);
  EXPECT_GE(bpp, 16);
  ASSERT_EQ(host.wait_line("SHOWN", 20), "SHOWN");

  std::string id = ks_test_run("xdotool search --name '^Test Game$' 2>/dev/null | head -n 1");
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
  ASSERT_FALSE(id.empty()) << "the main window is not on the X server";
  std::string geometry = ks_test_run("xdotool getwindowgeometry " + id);
  EXPECT_NE(geometry.find(std::to_string(mw) + "x" + std::to_string(mh)), std::string::npos) << geometry;

  // Each key goes to the window with the focus given back to it first.
  auto type = [&id](const char *keys) {
    ks_test_run("xdotool windowfocus --sync " + id + " key " + keys + " 2>/dev/null");
  };
  ks_test_run("xdotool mousemove --sync 20 20 2>/dev/null");
  type("a");
  EXPECT_NE(host.wait_line("MSG 100 41 ", 10), "") << "A as WM_KEYDOWN with VK 'A'";
  type("alt+x");
  EXPECT_NE(host.wait_line("MSG 104 58 ", 10), "") << "Alt+X as WM_SYSKEYDOWN with VK 'X'";

  // Alt+F4 closes the window through the system's own handling.
  type("alt+F4");
  EXPECT_NE(host.wait_line("MSG 10 ", 10), "") << "WM_CLOSE";
  EXPECT_EQ(host.wait_line("END", 15), "END");
  EXPECT_EQ(host.wait_exit(10), 0);
}

}  // namespace
