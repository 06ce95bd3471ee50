#include "support_gl.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ks_dsp.h"
#include "support_engine.h"
#include "win_message.h"
#include "win_wgl.h"
#include "win_window.h"

namespace {

LRESULT CALLBACK gl_test_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

}  // namespace

bool gl_test_have_display() {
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
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  plat_window_reset();
  if (!plat_wgl_attributes_prepare(32, 1, 1)) return false;
  WNDCLASSA wc = {};
  wc.lpfnWndProc = gl_test_proc;
  wc.lpszClassName = "GlTestWindow";
  RegisterClassA(&wc);
  hwnd_ = CreateWindowExA(0, "GlTestWindow", "gl", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr, nullptr,
                          nullptr, nullptr);
  if (!hwnd_ || !plat_window_sdl(hwnd_)) return false;
  ks_dsp_hwnd = hwnd_;
  return true;
}

bool GlFixture::start_gl(int width, int height) {
  if (!make_window(width, height)) return false;
  KS_RECT area = {0, 0, (i16)width, (i16)height};
  init_flags_ = gen_wrap_init(hwnd_, &area, &renderer_, &vendor_);
  if (!gen_wrap_is_ready()) return false;
  gl_ = true;
  ks_dsp_3d_interface_set(gen_wrap_get_3d_interface());
  ks_dsp_video_on = 1;
  ks_dsp_3d_on = 1;
  ks_bit_copy_hook = ks_bit_copy_3d;
  ks_bit_copy_transp_hook = ks_bit_copy_transp_3d;
  // The display's 16-bit format, for the conversions of the pieces.
  ks_dsp_pixel_format16 = {5, 8, 6, 3, 5, -3};
  return true;
}

void GlFixture::TearDown() {
  gen_bit_vertex_buffers_free();
  gen_bit_draw_lists_free();
  gen_draw_bitmap_free();
  gen_wrap_reset();
  gen_info_deinit();
  ks_dsp_video_on = 0;
  ks_dsp_3d_on = 0;
  ks_bit_copy_hook = nullptr;
  ks_bit_copy_transp_hook = nullptr;
  ks_dsp_3d_interface_set(nullptr);
  ks_dsp_hwnd = nullptr;
  plat_wgl_reset();
  plat_window_reset();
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
  if (bytes.size() != (size_t)*w * *h * 3) return "";
  return bytes;
}

int gl_test_child(const std::function<void()> &body, std::string *err) {
  std::string err_file = std::filesystem::current_path().string() + "/child_stderr.txt";
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    FILE *f = fopen(err_file.c_str(), "w");
    if (f) dup2(fileno(f), 2);
    body();
    _exit(0);  // the body was expected not to return
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  if (err) *err = ks_test_read_file(err_file);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
