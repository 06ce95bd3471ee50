/*
 * Gives a test a private working folder and, when asked, a window with or without the GL back end,
 * then hands results back as RGB bytes or exit codes to compare. SetUp stops short of any window;
 * the test calls start_gl or make_window itself, and TearDown stops the session whichever was
 * used. Frame pixels come through glReadPixels, image files through ImageMagick run in a shell,
 * and fatal paths run in a forked child.
 */
#include "support_gl.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ks_dsp.h"
#include "support_engine.h"
#include "support_gl_session.h"
#include "win_message.h"
#include "win_wgl.h"
#include "win_window.h"

bool gl_test_have_display() {
  // A DISPLAY that is set but empty counts as no display.
  const char *d = getenv("DISPLAY");
  return d && *d;
}

void GlFixture::SetUp() {
  previous_ = std::filesystem::current_path().string();
  folder_ = ks_test_temp_dir("gl");
  ASSERT_EQ(0, chdir(folder_.c_str()));
  ASSERT_TRUE(ks_test_engine_start());
  ks_test_boxes_clear();
  gen_info_reset();
  ks_bit_translucency_set(0);
}

bool GlFixture::make_window(int width, int height) {
  // The session can be a local because gl_session_stop works on globals; the window handle is kept
  // even when the call fails.
  GlSession session;
  bool made = gl_session_window(&session, width, height);
  hwnd_ = session.hwnd;
  return made;
}

bool GlFixture::start_gl(int width, int height) {
  GlSession session;
  bool started = gl_session_start(&session, width, height);
  hwnd_ = session.hwnd;
  init_flags_ = session.init_flags;
  renderer_ = session.renderer;
  vendor_ = session.vendor;
  gl_ = started;
  return started;
}

void GlFixture::TearDown() {
  gl_session_stop();
  ks_bit_translucency_set(0);
  ks_test_engine_stop();
  if (!previous_.empty()) {
    EXPECT_EQ(0, chdir(previous_.c_str()));
  }
}

std::vector<u8> gl_test_read(int x, int y, int w, int h) {
  RECT r;
  GetClientRect(ks_dsp_hwnd, &r);
  int height = r.bottom - r.top;
  std::vector<u8> out((size_t)w * h * 3);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  for (int row = 0; row < h; ++row)
    glReadPixels(x, height - 1 - (y + row), w, 1, GL_RGB, GL_UNSIGNED_BYTE, out.data() + (size_t)row * w * 3);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  return out;
}

bool gl_test_convert(const std::string &arguments) {
  int status = 0;
  ks_test_run("convert-im6.q16 " + arguments + " 2>&1", &status);
  return status == 0;
}

std::string gl_test_magick_rgb(const std::string &file, int *w, int *h) {
  int status = 0;
  std::string size =
      ks_test_run("identify-im6.q16 -format '%w %h' " + ks_test_quote(file) + " 2>/dev/null", &status);
  if (status != 0 || sscanf(size.c_str(), "%d %d", w, h) != 2) return "";
  std::string raw = file + ".rgb";
  if (!gl_test_convert(ks_test_quote(file) + " -auto-orient -depth 8 rgb:" + ks_test_quote(raw))) return "";
  std::string bytes = ks_test_read_file(raw);
  // Raw RGB has no header, so its length is the one check on it: 40 x 20 pixels need 2400 bytes.
  if (bytes.size() != (size_t)*w * *h * 3) return "";
  return bytes;
}

int gl_test_child(const std::function<void()> &body, std::string *err) {
  std::string err_file = std::filesystem::current_path().string() + "/child_stderr.txt";
  // Text still buffered here would be copied into the child by the fork and could be printed
  // twice.
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    FILE *f = fopen(err_file.c_str(), "w");
    // Descriptor 2 itself is replaced, so the file also gets output that bypasses this FILE.
    if (f) dup2(fileno(f), 2);
    body();
    _exit(0);  // the body was expected not to return
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  if (err) *err = ks_test_read_file(err_file);
  // A child killed by a signal gives -1, which keeps a crash apart from an exit with status 1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
