// One game frame through the OpenGL back end against the same pictures drawn
// with SDL's own renderer, in the same run and on the same X display: an
// 800 x 600 background (24 bits, so the back end draws it as tiles) and 300
// keyed 32 x 32 character sprites (8 bits with a key colour) at fixed places,
// then the frame's present. Each side uploads its pictures once before the
// timed loop, as the game does with pictures that do not change.
//
// Without an X display there is nothing to draw on: the program says so and
// ends with success. Run it with LIBGL_ALWAYS_SOFTWARE=1 for the software
// rasteriser; SDL's renderer takes whatever driver SDL picks there (named in
// the output).
#include <benchmark/benchmark.h>

#include <SDL.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "support_gl_session.h"
#include "gen.h"
#include "ks_bit.h"
#include "ks_dsp.h"
#include "win_message.h"
#include "win_wgl.h"
#include "win_window.h"

namespace {

const int kW = 800, kH = 600;
const int kSprite = 32;
const int kSprites = 300;
const int kPictures = 8;  // distinct sprite pictures the 300 draws cycle through
const u8 kKeyIndex = 0;

u32 g_state = 1;
u32 next_random() {
  g_state = g_state * 214013u + 2531011u;
  return (g_state >> 16) & 0x7FFF;
}

struct Scene {
  std::vector<u8> background;              // kW * kH * 3, bytes R, G, B as the engine keeps them
  std::vector<std::vector<u8>> sprites;    // kPictures of kSprite * kSprite indices
  u8 palette[256][3];
  struct Place {
    int x, y, picture;
  } places[kSprites];
};

// Smooth colour ramps for the background; round figures on the key colour for
// the sprites, each picture with its own colours; places spread over the frame
// (some partly outside it, as sprites entering the screen are).
const Scene &scene() {
  static Scene s;
  static bool made = false;
  if (made) return s;
  made = true;
  s.background.resize((size_t)kW * kH * 3);
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) {
      u8 *p = &s.background[((size_t)y * kW + x) * 3];
      p[0] = (u8)(x / 4);
      p[1] = (u8)(y / 3);
      p[2] = (u8)((x + y) / 6);
    }
  for (int i = 0; i < 256; i++) {
    s.palette[i][0] = (u8)(i * 5);
    s.palette[i][1] = (u8)(255 - i);
    s.palette[i][2] = (u8)(i * 11);
  }
  s.palette[kKeyIndex][0] = 255;
  s.palette[kKeyIndex][1] = 0;
  s.palette[kKeyIndex][2] = 255;
  for (int n = 0; n < kPictures; n++) {
    std::vector<u8> v((size_t)kSprite * kSprite, kKeyIndex);
    for (int y = 0; y < kSprite; y++)
      for (int x = 0; x < kSprite; x++) {
        int dx = x - kSprite / 2, dy = y - kSprite / 2;
        if (dx * dx + dy * dy < (kSprite / 2 - 1) * (kSprite / 2 - 1))
          v[(size_t)y * kSprite + x] = (u8)(1 + n * 30 + (x + y) % 24);
      }
    s.sprites.push_back(v);
  }
  g_state = 7;
  for (Scene::Place &p : s.places) {
    p.x = (int)(next_random() % (kW + kSprite)) - kSprite / 2;
    p.y = (int)(next_random() % (kH + kSprite)) - kSprite / 2;
    p.picture = (int)(next_random() % kPictures);
  }
  return s;
}

bool have_display() {
  const char *d = getenv("DISPLAY");
  return d && *d;
}

// ---------------------------------------------------------------------------
// Our back end

// The main window with the back end on it, its table in the display's slots
// and the copies routed to it, as while a 3D mode is on.
bool gl_start() {
  GlSession session;
  if (!gl_session_start(&session, kW, kH)) return false;
  static bool told = false;
  if (!told) std::printf("our back end: GL renderer \"%s\"\n", session.renderer ? session.renderer : "");
  told = true;
  return true;
}

void gl_stop() { gl_session_stop(); }

bool make_bitmaps(KS_BITMAP *background, KS_BITMAP sprites[kPictures]) {
  const Scene &s = scene();
  *background = KS_BITMAP{};
  KS_RECT whole = {0, 0, kW, kH};
  if (!ks_bit_alloc(background, &whole, 24)) return false;
  std::memcpy(background->pixels, s.background.data(), s.background.size());
  KS_RECT piece = {0, 0, kSprite, kSprite};
  for (int n = 0; n < kPictures; n++) {
    KS_BITMAP &b = sprites[n];
    b = KS_BITMAP{};
    if (!ks_bit_alloc(&b, &piece, 8)) return false;
    std::memcpy(b.pixels, s.sprites[n].data(), s.sprites[n].size());
    b.transparent = kKeyIndex;
    b.palette = ks_pal_alloc(nullptr, 256, KS_PAL_RGB);
    if (!b.palette) return false;
    std::memcpy(b.palette->color, s.palette, sizeof s.palette);
    b.palette->count = 256;
  }
  return true;
}

void gl_draw(KS_BITMAP *background, KS_BITMAP sprites[kPictures]) {
  const Scene &s = scene();
  KS_RECT whole = {0, 0, kW, kH};
  ks_bit_copy(&gen_wrap_screen, background, &whole, &whole, 0);
  KS_RECT src = {0, 0, kSprite, kSprite};
  for (const Scene::Place &p : s.places) {
    KS_RECT dst = {(i16)p.x, (i16)p.y, kSprite, kSprite};
    ks_bit_copy_transp(&gen_wrap_screen, &sprites[p.picture], &dst, &src, 0);
  }
}

void gl_frame(KS_BITMAP *background, KS_BITMAP sprites[kPictures]) {
  gl_draw(background, sprites);
  gen_wrap_display_update();
}

// The window's pixel at (x, y) from the top, as R, G, B, read from the back
// buffer before the present.
void gl_read(int x, int y, u8 rgb[3]) {
  gen_bit_flush_draw_lists();
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, kH - 1 - y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
}

bool near(const u8 got[3], int r, int g, int b) {
  return abs(got[0] - r) <= 2 && abs(got[1] - g) <= 2 && abs(got[2] - b) <= 2;
}

// Whether a frame shows what it should: the topmost sprite's centre in its
// colour and the background where no sprite lies. A timing of frames that
// draw nothing would mean nothing.
std::string gl_frame_check(KS_BITMAP *background, KS_BITMAP sprites[kPictures]) {
  const Scene &s = scene();
  gl_draw(background, sprites);
  const Scene::Place &top = s.places[kSprites - 1];
  int cx = top.x + kSprite / 2, cy = top.y + kSprite / 2;
  u8 got[3];
  std::string fault;
  if (cx >= 0 && cy >= 0 && cx < kW && cy < kH) {
    u8 index = s.sprites[top.picture][(size_t)(kSprite / 2) * kSprite + kSprite / 2];
    gl_read(cx, cy, got);
    if (!near(got, s.palette[index][0], s.palette[index][1], s.palette[index][2]))
      fault = "a sprite is missing";
  }
  for (int y = 0; y < kH && fault.empty(); y += 7)
    for (int x = 0; x < kW; x += 7) {
      bool covered = false;
      for (const Scene::Place &p : s.places)
        covered = covered || (x >= p.x && x < p.x + kSprite && y >= p.y && y < p.y + kSprite);
      const u8 *rgb = &s.background[((size_t)y * kW + x) * 3];
      // A point whose red and blue differ enough to show swapped channels.
      if (covered || abs(rgb[0] - rgb[2]) < 20) continue;
      gl_read(x, y, got);
      if (!near(got, rgb[0], rgb[1], rgb[2])) fault = "the background is wrong";
      y = kH;  // one uncovered point is enough
      break;
    }
  gen_wrap_display_update();
  return fault;
}

void BM_ks_gl_frame(benchmark::State &state) {
  if (!gl_start()) {
    gl_stop();
    state.SkipWithError("the back end could not start on the display");
    return;
  }
  KS_BITMAP background, sprites[kPictures];
  bool ok = make_bitmaps(&background, sprites);
  // The first frame uploads the textures.
  std::string fault = ok ? gl_frame_check(&background, sprites) : "";
  u32 uploads = gen_texture_upload_count;
  if (ok && fault.empty() && (uploads == 0 || gen_texture_ram_current == 0))
    fault = "no textures were uploaded";
  if (!fault.empty()) {
    state.SkipWithError(fault.c_str());
    ok = false;
  }
  for (auto _ : state) {
    if (!ok) {
      state.SkipWithError("the pictures could not be made");
      break;
    }
    gl_frame(&background, sprites);
  }
  glFinish();
  // Pictures that did not change must not be sent again: that would measure
  // the uploads, not the drawing.
  if (ok && gen_texture_upload_count != uploads) state.SkipWithError("clean pictures were uploaded again");
  ks_bit_free(&background);
  for (KS_BITMAP &b : sprites) ks_bit_free(&b);
  gl_stop();
  state.SetItemsProcessed(state.iterations());
}

// ---------------------------------------------------------------------------
// SDL's renderer

// Argument 0: the renderer SDL picks; 1: its software renderer.
void BM_sdl_renderer_frame(benchmark::State &state) {
  const Scene &s = scene();
  bool software = state.range(0) == 1;
  SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    state.SkipWithError(SDL_GetError());
    return;
  }
  SDL_Window *window = SDL_CreateWindow("bench sdl", 0, 0, kW, kH, SDL_WINDOW_SHOWN);
  u32 flags = software ? SDL_RENDERER_SOFTWARE : 0;
  SDL_Renderer *renderer = window ? SDL_CreateRenderer(window, -1, flags) : nullptr;
  if (!renderer) {
    state.SkipWithError(SDL_GetError());
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return;
  }
  static bool told[2] = {};
  SDL_RendererInfo info;
  if (!told[software] && SDL_GetRendererInfo(renderer, &info) == 0)
    std::printf("SDL renderer: driver \"%s\"%s\n", info.name,
                (info.flags & SDL_RENDERER_ACCELERATED) ? " (accelerated)" : " (software)");
  told[software] = true;

  SDL_Surface *bg = SDL_CreateRGBSurfaceWithFormatFrom((void *)s.background.data(), kW, kH, 24, kW * 3,
                                                       SDL_PIXELFORMAT_RGB24);
  SDL_Texture *bg_tex = bg ? SDL_CreateTextureFromSurface(renderer, bg) : nullptr;
  if (bg) SDL_FreeSurface(bg);
  SDL_Texture *tex[kPictures] = {};
  SDL_Color colours[256];
  for (int i = 0; i < 256; i++) colours[i] = {s.palette[i][0], s.palette[i][1], s.palette[i][2], 255};
  bool ok = bg_tex != nullptr;
  for (int n = 0; n < kPictures && ok; n++) {
    SDL_Surface *sp = SDL_CreateRGBSurfaceWithFormat(0, kSprite, kSprite, 8, SDL_PIXELFORMAT_INDEX8);
    if (!sp) {
      ok = false;
      break;
    }
    SDL_SetPaletteColors(sp->format->palette, colours, 0, 256);
    SDL_SetColorKey(sp, SDL_TRUE, kKeyIndex);
    for (int y = 0; y < kSprite; y++)
      std::memcpy((u8 *)sp->pixels + y * sp->pitch, &s.sprites[n][(size_t)y * kSprite], kSprite);
    tex[n] = SDL_CreateTextureFromSurface(renderer, sp);
    SDL_FreeSurface(sp);
    ok = tex[n] != nullptr;
  }
  // The same check as on our side: the topmost sprite's centre shows its
  // colour in the first frame.
  const Scene::Place &top = s.places[kSprites - 1];
  for (int frame = 0; frame < 2 && ok; frame++) {
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, bg_tex, nullptr, nullptr);
    for (const Scene::Place &p : s.places) {
      SDL_Rect dst = {p.x, p.y, kSprite, kSprite};
      SDL_RenderCopy(renderer, tex[p.picture], nullptr, &dst);
    }
    SDL_Rect centre = {top.x + kSprite / 2, top.y + kSprite / 2, 1, 1};
    u8 got[4] = {};
    if (frame == 0 && centre.x >= 0 && centre.y >= 0 && centre.x < kW && centre.y < kH &&
        SDL_RenderReadPixels(renderer, &centre, SDL_PIXELFORMAT_RGBA32, got, 4) == 0) {
      u8 index = s.sprites[top.picture][(size_t)(kSprite / 2) * kSprite + kSprite / 2];
      if (!near(got, s.palette[index][0], s.palette[index][1], s.palette[index][2])) {
        state.SkipWithError("SDL's frame is missing a sprite");
        ok = false;
      }
    }
    SDL_RenderPresent(renderer);
  }
  for (auto _ : state) {
    if (!ok) {
      if (!state.error_occurred()) state.SkipWithError(SDL_GetError());
      break;
    }
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, bg_tex, nullptr, nullptr);
    for (const Scene::Place &p : s.places) {
      SDL_Rect dst = {p.x, p.y, kSprite, kSprite};
      SDL_RenderCopy(renderer, tex[p.picture], nullptr, &dst);
    }
    SDL_RenderPresent(renderer);
  }
  for (SDL_Texture *t : tex)
    if (t) SDL_DestroyTexture(t);
  if (bg_tex) SDL_DestroyTexture(bg_tex);
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ks_gl_frame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sdl_renderer_frame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (!have_display()) {
    std::printf("bench_gl: no X display (DISPLAY is not set); nothing measured\n");
    return 0;
  }
  // The software rasteriser allocates and frees its big per-frame buffers
  // every frame. With the allocator's default thresholds, whether those come
  // back from the top of the heap (given back to the system and faulted in
  // again each frame, doubling the frame time) depends on what the process
  // happened to allocate before; which side hits that is then luck. Keeping
  // freed memory for both sides measures the drawing, not that luck.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  if (!bench_engine_start("bench_gl")) return 1;
  // The back end writes its logs into the current folder: a private one.
  std::string previous = std::filesystem::current_path().string();
  char folder[] = "/tmp/bench_gl_XXXXXX";
  if (!mkdtemp(folder) || chdir(folder) != 0) {
    std::fprintf(stderr, "bench_gl: no private folder for the logs\n");
    return 1;
  }
  BenchRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("frame, 800x600 background + 300 keyed 32x32 sprites", "back end / SDL renderer",
                       "BM_ks_gl_frame", "BM_sdl_renderer_frame/0");
  reporter.print_ratio("frame, 800x600 background + 300 keyed 32x32 sprites",
                       "back end / SDL software renderer", "BM_ks_gl_frame", "BM_sdl_renderer_frame/1");
  if (chdir(previous.c_str()) != 0)
    std::fprintf(stderr, "bench_gl: could not go back to %s\n", previous.c_str());
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  ks_io_deinit();
  ks_str_deinit();
  ks_mem_deinit();
  ks_list_deinit();
  ks_error_deinit();
  return 0;
}
