// A small world made by hand for the renderer's display tests: the level
// tables allocated with their names, solid-colour textures, tiles, sprites,
// objects listed in cells, the back end on a 320 x 200 window, and helpers
// that read the frame back or capture what was sent to OpenGL.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "gen.h"
#include "support_engine.h"
#include "support_gl_session.h"
#include "support_world.h"
#include "support_world_gl.h"
#include "world_render.h"
#include "world_render_local.h"
#include "world_shade.h"

#ifndef GL_FEEDBACK
#define GL_RENDER 0x1C00
#define GL_FEEDBACK 0x1C01
#define GL_4D_COLOR_TEXTURE 0x0604
#define GL_POINT_TOKEN 0x0701
#define GL_LINE_TOKEN 0x0702
#define GL_POLYGON_TOKEN 0x0703
#define GL_LINE_RESET_TOKEN 0x0707
#define GL_PROJECTION_MATRIX 0x0BA7
#define GL_MODELVIEW_MATRIX 0x0BA6
#endif
extern "C" {
// Present in the sanitizer builds only.
void __lsan_disable(void) __attribute__((weak));
void __lsan_enable(void) __attribute__((weak));
GLint glRenderMode(GLenum mode);
void glFeedbackBuffer(GLsizei size, GLenum type, GLfloat *buffer);
}

constexpr int kRenderW = 320, kRenderH = 200;

// One vertex as feedback gives it, turned back into the engine's pixels.
struct FbVertex {
  double sx, sy;     // screen pixels (y downward) of the view
  double z, w;       // window depth and clip w
  float r, g, b, a;  // colour
  float s, t;        // texture coordinates
};
struct FbPrimitive {
  int kind;  // GL_POLYGON_TOKEN, GL_LINE_TOKEN or GL_POINT_TOKEN
  std::vector<FbVertex> v;
  double min_sx() const {
    double m = 1e9;
    for (const FbVertex &x : v) m = x.sx < m ? x.sx : m;
    return m;
  }
  double max_sx() const {
    double m = -1e9;
    for (const FbVertex &x : v) m = x.sx > m ? x.sx : m;
    return m;
  }
};

class RenderScene : public WorldGlTest {
 protected:
  void SetUp() override {
    start_gl(kRenderW, kRenderH);
    if (IsSkipped() || HasFatalFailure()) return;
    set_view_size(kRenderH - 1, kRenderW - 1);
    grid(9, 12);
    tiles = (tile_def *)engine_malloc(sizeof(tile_def) * WORLD_TILE_COUNT, "tiles in load level");
    sprites = (sprite_def *)engine_malloc(sizeof(sprite_def) * WORLD_SPRITE_COUNT, "sprites in load level");
    objects = (world_object *)engine_malloc(sizeof(world_object) * WORLD_OBJECT_COUNT, "objects in load level");
    bitmap_index = (bitmap_entry *)engine_malloc(sizeof(bitmap_entry) * WORLD_BITMAP_COUNT, "bitmap index in load level");
    sprite_bitmap_index = (sprite_bitmap_entry *)engine_malloc(sizeof(sprite_bitmap_entry) * WORLD_SPRITE_BITMAP_COUNT,
                                                               "sprite bitmap index in load level");
    ASSERT_TRUE(tiles && sprites && objects && bitmap_index && sprite_bitmap_index);
    init_3d_engine();
  }

  void TearDown() override { stop_gl(); }

  // A fresh grid of empty cells (any earlier one released).
  void grid(i32 columns, i32 rows) {
    if (world) engine_free(world);
    if (tiles_obj) engine_free(tiles_obj);
    map_width = columns;
    map_depth = rows;
    world = (world_cell *)engine_malloc(sizeof(world_cell) * columns * rows, "world in load level");
    tiles_obj = (cell_object_list *)engine_malloc(sizeof(cell_object_list) * columns * rows, "tiles obj in load level");
    for (i32 i = 0; i < columns * rows; i++) world[i] = world_cell_block(0, 0, 0);
  }

  // A texture of one colour (0xAARRGGBB), or two: left and right halves.
  static GLuint texture(u32 left, u32 right) {
    u32 pixels[8 * 8];
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 8; x++) {
        u32 c = x < 4 ? left : right;
        u8 *p = (u8 *)&pixels[y * 8 + x];
        p[0] = (u8)(c >> 16), p[1] = (u8)(c >> 8), p[2] = (u8)c, p[3] = (u8)(c >> 24);
      }
    GLuint name = 0;
    glGenTextures(1, &name);
    gen_bind_texture_cached(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    return name;
  }

  // A floor or wall bitmap entry of that colour; its index.
  static i16 bitmap(u32 argb) {
    i16 index = (i16)bitmap_count++;
    snprintf(bitmap_index[index].name, WORLD_NAME_SIZE, "b%d", index);
    bitmap_index[index].texture = texture(argb, argb);
    return index;
  }

  // Faces in stored order: top, bottom, far, near, left, right.
  static void tile(i16 n, i16 top, i16 bottom, i16 far_face, i16 near_face, i16 left, i16 right) {
    tiles[n].defined = 1;
    const i16 faces[6] = {top, bottom, far_face, near_face, left, right};
    memcpy(tiles[n].face, faces, sizeof(faces));
  }

  // A sprite of a sprite bitmap of the given colours (left and right halves).
  static void sprite(i16 n, u32 left, u32 right, i16 height, i16 width) {
    i16 index = (i16)sprite_bitmap_count++;
    sprite_bitmap_index[index].texture = texture(left, right);
    sprites[n].defined = 1;
    sprites[n].sprite_bitmap = index;
    sprites[n].height = height;
    sprites[n].width = width;
  }

  world_cell &cell(i32 row, i32 column) { return world[row * map_width + column]; }

  // A block: tile, the same altitude at all four top and bottom corners.
  void block(i32 row, i32 column, i16 n, i16 top, i16 bottom) { cell(row, column) = world_cell_block(n, top, bottom); }

  // Object n of sprite s at (x, y, z), listed in the given cells of its row.
  void object(i16 n, i16 s, double x, double y, double z, std::vector<i32> columns) {
    world_object &o = objects[n];
    memset(&o, 0, sizeof(o));
    o.sprite = s;
    o.sprite_bitmap = (u16)sprites[s].sprite_bitmap;
    o.height = sprites[s].height;
    o.width = sprites[s].width;
    o.x = x, o.y = y, o.z = z;
    o.light_b = 15;
    i32 row = (i32)(z / cell_size);
    o.row = (i16)row;
    o.column = (i16)columns.front();
    for (i32 column : columns) {
      cell_object_list &list = tiles_obj[row * map_width + column];
      list.object[list.count++] = n;
    }
    if (n > object_count) object_count = n;
  }

  // The frame as 0xAARRGGBB pixels, top row first.
 public:
  static WorldPicture frame() {
    glFinish();
    std::vector<u8> rgba((size_t)kRenderW * kRenderH * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kRenderW, kRenderH, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    WorldPicture picture;
    picture.width = kRenderW;
    picture.height = kRenderH;
    picture.pixels.resize((size_t)kRenderW * kRenderH);
    for (int y = 0; y < kRenderH; y++)
      for (int x = 0; x < kRenderW; x++) {
        const u8 *p = &rgba[((size_t)(kRenderH - 1 - y) * kRenderW + x) * 4];
        picture.pixels[(size_t)y * kRenderW + x] = 0xFF000000u | (u32)p[0] << 16 | (u32)p[1] << 8 | p[2];
      }
    return picture;
  }

 public:
  static void clear() {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }

  // What `draw` sends to OpenGL, as feedback gives it back.
  template <class F>
  static std::vector<FbPrimitive> capture(F draw) {
    static std::vector<GLfloat> buffer(1 << 20);
    // Mesa's software rasteriser makes its feedback stage on first use and
    // keeps it past the context's end: the library's leak is not reported.
    // (The renderer allocates nothing while it draws.)
    if (__lsan_disable) __lsan_disable();
    glFeedbackBuffer((GLsizei)buffer.size(), GL_4D_COLOR_TEXTURE, buffer.data());
    glRenderMode(GL_FEEDBACK);
    draw();
    GLint n = glRenderMode(GL_RENDER);
    if (__lsan_enable) __lsan_enable();
    std::vector<FbPrimitive> out;
    bool fan_open = false;
    FbVertex fan_last{};
    auto same = [](const FbVertex &a, const FbVertex &b) { return memcmp(&a, &b, sizeof(a)) == 0; };
    auto vertex = [&](GLint &i) {
      FbVertex v;
      double wx = buffer[i], wy = buffer[i + 1];
      v.sx = wx * view_max_x / kRenderW;
      v.sy = (kRenderH - wy) * view_max_y / kRenderH;
      v.z = buffer[i + 2];
      v.w = buffer[i + 3];
      v.r = buffer[i + 4], v.g = buffer[i + 5], v.b = buffer[i + 6], v.a = buffer[i + 7];
      v.s = buffer[i + 8], v.t = buffer[i + 9];
      i += 12;
      return v;
    };
    for (GLint i = 0; i < n;) {
      int token = (int)buffer[i++];
      FbPrimitive p;
      if (token == GL_POLYGON_TOKEN) {
        int count = (int)buffer[i++];
        p.kind = GL_POLYGON_TOKEN;
        for (int k = 0; k < count; k++) p.v.push_back(vertex(i));
      } else if (token == GL_LINE_TOKEN || token == GL_LINE_RESET_TOKEN) {
        p.kind = GL_LINE_TOKEN;
        p.v.push_back(vertex(i));
        p.v.push_back(vertex(i));
      } else if (token == GL_POINT_TOKEN) {
        p.kind = GL_POINT_TOKEN;
        p.v.push_back(vertex(i));
      } else {
        ADD_FAILURE() << "feedback token " << token;
        break;
      }
      // The library hands a polygon back as a fan of triangles (v1, v2, v0),
      // (v2, v3, v0), ...: a triangle going on from the previous one's second
      // vertex around the same first vertex belongs to the same polygon.
      if (p.kind == GL_POLYGON_TOKEN && p.v.size() == 3 && !out.empty() && out.back().kind == GL_POLYGON_TOKEN &&
          fan_open && same(p.v[0], fan_last) && same(p.v[2], out.back().v[0])) {
        out.back().v.push_back(p.v[1]);
        fan_last = p.v[1];
        continue;
      }
      fan_open = p.kind == GL_POLYGON_TOKEN && p.v.size() == 3;
      if (fan_open) {
        // Back to polygon order: v0, v1, v2.
        p.v = {p.v[2], p.v[0], p.v[1]};
        fan_last = p.v[2];
      }
      out.push_back(p);
    }
    return out;
  }
};
