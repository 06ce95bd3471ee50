/*
 * Runs test code in a forked child and collects its output, puts the world's globals back to fixed
 * starting values, and builds small pictures and map files as byte strings. The picture makers
 * fill a pixel vector that world_picture_write encodes as PNG or TGA, and the cell and object
 * makers give the records that world_map_bytes lays out as a map file. Encoding is done in memory,
 * and ks_test_write_file puts the result on disk.
 */
#include "support_world.h"

#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "support_engine.h"
#include "world_shade.h"
#include "win_msgbox.h"

WorldChild world_test_child(const std::function<void()> &body) {
  // Text still buffered at the fork would be copied into the child, whose own flush would then
  // send it down the pipe as if the body had printed it.
  std::fflush(nullptr);
  int err_pipe[2], out_pipe[2];
  if (pipe(err_pipe) != 0) return {};
  if (pipe(out_pipe) != 0) {
    close(err_pipe[0]);
    close(err_pipe[1]);
    return {};
  }
  pid_t pid = fork();
  if (pid == 0) {
    close(err_pipe[0]);
    close(out_pipe[0]);
    dup2(err_pipe[1], 2);
    dup2(out_pipe[1], 1);
    // Set after the fork, so it changes the child's copy of the hook and the parent keeps its own.
    plat_msgbox_hook_set(plat_msgbox_to_stderr);
    body();
    // _exit skips the parent's inherited exit handlers and static destructors, but also the stdio
    // flush, so that is done by hand first.
    std::fflush(nullptr);
    _exit(0);
  }
  // While the parent holds a write end, read never reports end of file and the loop below would
  // not finish.
  close(err_pipe[1]);
  close(out_pipe[1]);
  WorldChild result;
  // Drain both pipes; the child's output is small, so reading one after the
  // other cannot block it for long, but poll-free alternation keeps it safe.
  char chunk[4096];
  bool err_open = true, out_open = true;
  while (err_open || out_open) {
    fd_set set;
    FD_ZERO(&set);
    if (err_open) FD_SET(err_pipe[0], &set);
    if (out_open) FD_SET(out_pipe[0], &set);
    int top = (err_pipe[0] > out_pipe[0] ? err_pipe[0] : out_pipe[0]) + 1;
    if (select(top, &set, nullptr, nullptr, nullptr) < 0) break;
    if (err_open && FD_ISSET(err_pipe[0], &set)) {
      ssize_t n = read(err_pipe[0], chunk, sizeof(chunk));
      // A read of 0 is end of file and a negative one an error; either retires this pipe.
      if (n > 0) result.err.append(chunk, (size_t)n); else err_open = false;
    }
    if (out_open && FD_ISSET(out_pipe[0], &set)) {
      ssize_t n = read(out_pipe[0], chunk, sizeof(chunk));
      if (n > 0) result.out.append(chunk, (size_t)n); else out_open = false;
    }
  }
  close(err_pipe[0]);
  close(out_pipe[0]);
  int status = 0;
  // Reaped only after the pipes are drained, since a child blocked on a full pipe would never
  // exit.
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
  return result;
}

void world_test_reset() {
  // Released before the counts below are zeroed, while they still describe what is loaded. A test
  // with made-up texture names zeroes its bitmap counts beforehand, so that nothing is deleted.
  free_level();
  free_transparency_tables();
  transparency_table_count = 0;
  no_shade_marker = WORLD_SHADE_MARKER_UNSET;
  free_editor_font();
  bitmap_count = sprite_bitmap_count = animated_bitmap_count = moving_cell_count = animated_object_count = 0;
  view_max_x = 319, view_max_y = 199, view_centre_x = 160, view_centre_y = 100;
  background_scale_x = 150, background_scale_y = 150;
  cell_size = 12, floor_tile_size = 32, wall_tile_width = 32, wall_tile_height = 256;
  def_param_g = 10, def_param_h = 10, map_width = 100, map_depth = 100, def_param_i = 100;
  focal_x = 200, focal_y = 166, rows_ahead = 15;
  draw_floors = 1, draw_walls = 1;
  horizon_shift = 0;
  light_cells = 0, light_objects = 0;
  fog_start_rows = 8;
  fog_factor = 1.0;
  object_count = 0;
  current_bitmap = 0;
  engine_set_play_sound(nullptr);
}

std::string world_test_write(const std::string &dir, const std::string &leaf, const std::string &bytes) {
  std::string native = dir + "/" + leaf;
  ks_test_write_file(native, bytes);
  return ks_test_win_path(native);
}

WorldPicture world_picture_solid(int width, int height, u32 argb) {
  WorldPicture p;
  p.width = width;
  p.height = height;
  p.pixels.assign((size_t)width * (size_t)height, argb);
  return p;
}

WorldPicture world_picture_quadrants(int width, int height, u32 tl, u32 tr, u32 bl, u32 br) {
  WorldPicture p = world_picture_solid(width, height, 0);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      // Odd sizes give the extra column or row to the right or bottom: width 5 splits into 2 and
      // 3, and a 1x1 picture is wholly `br`.
      bool right = x >= width / 2, bottom = y >= height / 2;
      p.pixels[(size_t)y * (size_t)width + (size_t)x] = bottom ? (right ? br : bl) : (right ? tr : tl);
    }
  return p;
}

namespace {

void put_be32(std::string &s, u32 v) {
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back((char)((v >> shift) & 0xFF));
}

// Writes the low `bytes` bytes, lowest first, and drops the rest: 0x0102 in 2 bytes becomes 02 01.
void put_le(std::string &s, u64 v, int bytes) {
  for (int i = 0; i < bytes; i++) s.push_back((char)((v >> (8 * i)) & 0xFF));
}

void png_chunk(std::string &out, const char *type, const std::string &data) {
  put_be32(out, (u32)data.size());
  // The length counts the data alone, while the checksum covers type and data.
  std::string body = std::string(type, 4) + data;
  out += body;
  put_be32(out, (u32)crc32(0, (const Bytef *)body.data(), (uInt)body.size()));
}

std::string png_bytes(const WorldPicture &p) {
  std::string raw;
  for (int y = 0; y < p.height; y++) {
    raw.push_back(0);  // no filter
    for (int x = 0; x < p.width; x++) {
      u32 c = p.pixels[(size_t)y * (size_t)p.width + (size_t)x];
      raw.push_back((char)((c >> 16) & 0xFF));
      raw.push_back((char)((c >> 8) & 0xFF));
      raw.push_back((char)(c & 0xFF));
      raw.push_back((char)(c >> 24));
    }
  }
  uLongf packed_size = compressBound((uLong)raw.size());
  std::string packed(packed_size, '\0');
  compress((Bytef *)packed.data(), &packed_size, (const Bytef *)raw.data(), (uLong)raw.size());
  // compress has replaced the worst-case bound with the real length; without the cut, padding
  // zeros would end up in IDAT.
  packed.resize(packed_size);
  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  put_be32(header, (u32)p.width);
  put_be32(header, (u32)p.height);
  // The explicit length keeps the zero bytes, at which a plain C string would end.
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA
  png_chunk(out, "IHDR", header);
  png_chunk(out, "IDAT", packed);
  png_chunk(out, "IEND", "");
  return out;
}

std::string tga_bytes(const WorldPicture &p) {
  std::string out;
  put_le(out, 0, 2);       // no id, no colour map
  put_le(out, 2, 1);       // true colour
  put_le(out, 0, 5);       // colour map fields
  put_le(out, 0, 4);       // origin
  put_le(out, (u64)p.width, 2);
  put_le(out, (u64)p.height, 2);
  put_le(out, 32, 1);
  put_le(out, 0x28, 1);    // 8 alpha bits, top-left origin
  // Pixels run from the top row, matching the origin bit, so no row is flipped.
  for (u32 c : p.pixels) put_le(out, c, 4);  // B G R A
  return out;
}

}  // namespace

void world_picture_write(const std::string &native_path, const WorldPicture &picture) {
  // Any other ending, even ".Png", gives TGA; the size test keeps the subtraction from wrapping on
  // short names.
  bool png = native_path.size() >= 4 && (native_path.compare(native_path.size() - 4, 4, ".png") == 0 ||
                                         native_path.compare(native_path.size() - 4, 4, ".PNG") == 0);
  ks_test_write_file(native_path, png ? png_bytes(picture) : tga_bytes(picture));
}

std::string world_map_bytes(i32 saved_cell_size, const std::vector<world_object> &objects, i16 rows,
                            i16 columns, const std::vector<world_cell> &cells) {
  std::string out;
  // The file holds the last object's index, not the count: 3 objects give 2, and an empty list
  // gives -1.
  i16 n = (i16)((i32)objects.size() - 1);
  if (saved_cell_size > 0) {
    put_le(out, (u16)(i16)-1100, 2);
    put_le(out, (u32)saved_cell_size, 4);
  }
  put_le(out, (u16)n, 2);
  for (const world_object &o : objects) out.append((const char *)&o, sizeof(o));
  put_le(out, (u16)rows, 2);
  put_le(out, (u16)columns, 2);
  // Cells are written whole whatever `rows` and `columns` say, so the vector alone sets their
  // length in the file.
  for (const world_cell &c : cells) out.append((const char *)&c, sizeof(c));
  return out;
}

world_cell world_cell_block(i16 tile, i16 top, i16 bottom, i8 light_a, i8 light_b) {
  world_cell c;
  // Records go to the file as raw memory, so unset fields must be zero for the bytes to be
  // repeatable.
  memset(&c, 0, sizeof(c));
  c.tile = tile;
  for (int i = 0; i < 4; i++) {
    c.top[i] = top;
    c.bottom[i] = bottom;
  }
  c.light_a = light_a;
  c.light_b = light_b;
  return c;
}

world_object world_object_at(i16 sprite, double x, double y, double z) {
  world_object o;
  memset(&o, 0, sizeof(o));
  o.sprite = sprite;
  o.x = x;
  o.y = y;
  o.z = z;
  // Zero would read as a real column, so an unplaced object needs this mark.
  o.column = WORLD_NOT_PLACED;
  o.light_b = 15;
  return o;
}
