// The OpenGL back end: its logs, assertions, tagged memory and strings, the
// 3D interface over OpenGL, bitmaps drawn as textures, and its bitmap
// utility library.
#pragma once

#include <cstdarg>

#include "gen_gl.h"
#include "ks_bit.h"
#include "ks_dsp.h"
#include "ks_types.h"
#include "win_gdi.h"
#include "win_types.h"

// Declares what the parts of the OpenGL back end share. Fatal misuse goes through gen_error, which
// does not return, so checks that call it need no way out afterwards. There are two separate
// routes for 2D quads: gen_bit_add_to_list files them under a texture slot number until
// gen_bit_flush_draw_lists, while gen_draw_bitmap only stores them, between gen_draw_bitmap_start
// and gen_draw_bitmap_end. The counters and pointers of both routes are plain globals, so code
// that changes one must keep its partners in step.
struct KS_FONT;

// ---------------------------------------------------------------------------
// Logs, assertions, tagged memory, strings, the text console

[[noreturn]] void gen_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The attribute has the compiler check the arguments against the format: argument 1 is the format
// and the values start at argument 2.
void gen_history(const char *format, ...) __attribute__((format(printf, 1, 2)));
void gen_message(const char *format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void gen_assert_failed(const char *expression, const char *file, i32 line);
// Evaluates `e` exactly once, and no build switch removes it, so an expression with side effects
// still runs. The caller supplies the file label, while the line is that of the place of use.
#define GEN_ASSERT(file, e) ((e) ? (void)0 : gen_assert_failed(#e, file, __LINE__))

void gen_info_init_paths(void);
void gen_info_init_paths_again(void);
void gen_info_deinit(void);
i32 gen_info_in_error(void);
// The two log paths ("" until built), for tests and tools.
const char *gen_info_error_path(void);
const char *gen_info_history_path(void);
// Forgets the paths and the flags, as at the start of a run (tests).
void gen_info_reset(void);

i32 gen_test_if_filename_is_8_3(const char *path);
i32 gen_test_if_path_is_8_3(const char *path);

// The caller passes its own label and line, and the tag names the block.
void *gen_mem_malloc(const char *file, i32 line, u32 size, const char *tag);
void gen_mem_free(const char *file, i32 line, void *pointer);
// `count` points at the caller's own element count, which holds the new count after the call. A
// caller that must initialise the added elements has to read the old count first, as
// gen_bit_add_to_list does. Sizes are in elements of `element_size` bytes, and the block may move,
// so the returned pointer must replace the old one.
void *gen_mem_realloc(const char *file, i32 line, void *array, u32 *count, u32 new_count, u32 element_size,
                      const char *tag);
void gen_heap_test(const char *message);

i32 gen_str_find(const char *buffer, const char *key);
i32 gen_str_find_last(const char *text, char character);
void gen_str_lower(char *line);
i32 gen_str_equal(const char *str1, const char *str2);
i32 gen_str_equal_nocase(const char *str1, const char *str2);
i32 gen_str_get_token(const char *str, const char *delimiters, char *result);
i32 gen_str_skip_delimiters(const char *str, const char *delimiters);
i32 gen_str_next_token(const char **cursor, const char *delimiters, const char *skip, char *result);

void gen_console_init(KS_BITMAP *target, KS_FONT *font);
void gen_console_print(const char *format, ...) __attribute__((format(printf, 1, 2)));

u32 *gen_word_clear(u32 *word);
u32 *gen_word_clear_again(u32 *word);

// ---------------------------------------------------------------------------
// OpenGL context and the 3D interface

typedef struct GEN_VIEWPORT {
  // The corner is signed and the size is not, so a viewport can start at a negative position but
  // cannot have a negative size.
  i16 x;
  i16 y;
  u16 w;
  u16 h;
} GEN_VIEWPORT;

extern KS_BITMAP gen_wrap_screen;
extern GEN_VIEWPORT gen_wrap_viewport;
extern KS_DSP_3D_INTERFACE gen_wrap_3d_interface;

KS_DSP_3D_INTERFACE *gen_wrap_get_3d_interface(void);
u32 gen_wrap_init(HWND window, KS_RECT *area, const char **renderer, const char **vendor);
u32 gen_wrap_init_quiet(HWND window, KS_RECT *area, const char **renderer, const char **vendor);
i32 gen_wrap_deinit(void);
i32 gen_wrap_video_mode_set(KS_VIDEO_MODE *mode, i32 fullscreen);
i32 gen_wrap_resize(KS_RECT *area);
i32 gen_wrap_flush(void);
i32 gen_wrap_bit_save(const char *name, KS_RECT *rect, i32 ignored);
i32 gen_wrap_screen_clear(void);
i32 gen_wrap_display_update(void);
i32 gen_wrap_display_update_plain(void);
void gen_wrap_start_display(void);

i32 gen_wrap_create_context(HWND window);
i32 gen_wrap_set_pixel_format(HDC hdc);
void gen_wrap_log_gl_info(void);
i32 gen_wrap_is_ready(void);
void gen_wrap_swap_buffers(void);
void gen_wrap_end_frame(void);
i32 gen_wrap_take_snapshot(void);
void gen_deinit(void);
i32 gen_wrap_color_bits_get(void);
// Whether a snapshot waits for the next frame (tests).
i32 gen_wrap_snapshot_pending(void);
// Forgets the context, the device context and the ready flag (tests: a new
// window for the next test). Deletes the context it made.
void gen_wrap_reset(void);

i32 gen_bind_texture_cached(GLenum target, GLuint name);
void gen_bind_cache_reset(void);
GLuint gen_gl_gen_texture(void);
void gen_gl_delete_texture(GLuint name);
void gen_gl_init_extension(FARPROC *slot, const char *name);
void gen_gl_init_vertex_array(void);
// These can be null until gen_gl_init_vertex_array has run, so test them before use. The pointer
// calls of the EXT form take a vertex count between the stride and the address, which the core
// OpenGL functions of similar name do not.
extern GEN_PFN_VERTEX_POINTER gen_glVertexPointerEXT;
extern GEN_PFN_NORMAL_POINTER gen_glNormalPointerEXT;
extern GEN_PFN_COLOR_POINTER gen_glColorPointerEXT;
extern GEN_PFN_TEX_COORD_POINTER gen_glTexCoordPointerEXT;
extern GEN_PFN_DRAW_ARRAYS gen_glDrawArraysEXT;

i32 gen_draw_pixel(KS_BITMAP *bmp, i32 x, i32 y, u32 color);
i32 gen_draw_line(KS_BITMAP *bmp, i32 x0, i32 y0, i32 x1, i32 y1, u32 color);
i32 gen_draw_rectangle(KS_BITMAP *bmp, KS_RECT *rect, u32 color);
i32 gen_draw_circle(KS_BITMAP *bmp, i32 cx, i32 cy, i32 radius, u32 color);
u32 gen_get_pixel(KS_BITMAP *bmp, i32 x, i32 y);
u32 gen_get_pixel_tiled(KS_BITMAP *bmp, i32 x, i32 y);
// The vertices of the circle's loop (tests); returns their count, at most `max`.
i32 gen_circle_vertices(i32 cx, i32 cy, i32 radius, i32 *xy, i32 max);

typedef u32 (*GEN_GET_PIXEL_FN)(KS_BITMAP *bmp, i32 x, i32 y);
typedef void (*GEN_PUT_PIXEL_FN)(KS_BITMAP *bmp, i32 x, i32 y, u32 color);
// Five entries, so a depth such as 8 or 32 cannot serve as the index directly and has to be mapped
// to 0 to 4 first.
extern GEN_GET_PIXEL_FN gen_get_pixel_table[5];
extern GEN_PUT_PIXEL_FN gen_draw_pixel_table[5];
u32 gen_get_pixel_04(KS_BITMAP *bmp, i32 x, i32 y);
u32 gen_get_pixel_08(KS_BITMAP *bmp, i32 x, i32 y);
u32 gen_get_pixel_16(KS_BITMAP *bmp, i32 x, i32 y);
u32 gen_get_pixel_24(KS_BITMAP *bmp, i32 x, i32 y);
u32 gen_get_pixel_32(KS_BITMAP *bmp, i32 x, i32 y);
void gen_draw_pixel_04(KS_BITMAP *bmp, i32 x, i32 y, u32 color);
void gen_draw_pixel_08(KS_BITMAP *bmp, i32 x, i32 y, u32 color);
void gen_draw_pixel_16(KS_BITMAP *bmp, i32 x, i32 y, u32 color);
void gen_draw_pixel_24(KS_BITMAP *bmp, i32 x, i32 y, u32 color);
void gen_draw_pixel_32(KS_BITMAP *bmp, i32 x, i32 y, u32 color);

void gen_debug_sphere(float x, float y, float z, float radius);
void gen_debug_cylinder(float x, float y, float z, float radius, float height);
void gen_debug_cross(float x, float y, float z);
void gen_debug_box(float x0, float y0, float z0, float x1, float y1, float z1);
void gen_perspective(float fovy, float aspect, float z_near, float z_far);

// ---------------------------------------------------------------------------
// Bitmaps drawn as textures

typedef struct GEN_TEXTURE_SHARED {
  u32 ref_count;
  u32 spare[2];
  void *data;
} GEN_TEXTURE_SHARED;

// Other code refers to a slot by number, not by address: gen_texture_alloc answers a number, and
// gen_texture_bind and gen_texture_release take one.
typedef struct GEN_TEXTURE_SLOT {
  u8 used;
  u32 name;
  void *buffer;
  GEN_TEXTURE_SHARED *shared;
  u32 height;
  u32 width;
  u8 bpp;
  void *buffer2;
  i32 ref_count;
} GEN_TEXTURE_SLOT;

// What gen_texture_alloc answers when no slot can be had: no slot has it.
#define GEN_TEXTURE_NONE 0xFFFFFFFFu

// Growing is a reallocation and may move the table, so keep slot numbers rather than slot pointers
// across anything that can allocate a slot.
extern GEN_TEXTURE_SLOT *gen_texture_table;
extern u32 gen_texture_count;
extern u32 gen_texture_ram_current;
extern u32 gen_texture_ram_max;
// Uploads made since start (tests read it to see what a put sent).
extern u32 gen_texture_upload_count;
// How the table grows (ks_mem_realloc; tests put a failing one in).
extern void *(*gen_texture_realloc)(void *pointer, u32 size);

typedef struct gen_tiled_bitmap gen_tiled_bitmap;
typedef struct GEN_TILED_PIECE {
  KS_BITMAP bmp;
  KS_RECT rect;
} GEN_TILED_PIECE;
struct gen_tiled_bitmap {
  // The three function pointers act as methods: each takes the object itself as its first
  // argument, so a call reads object->draw(object, ...).
  void (*draw)(gen_tiled_bitmap *object, KS_BITMAP *dst, KS_RECT *dst_rect, KS_RECT *src_rect, u32 flags);
  void (*destroy)(gen_tiled_bitmap *object);
  KS_BITMAP *(*piece)(gen_tiled_bitmap *object, i32 index);
  u32 count;
  KS_RECT whole;
  // Has to stay the last member, because the further pieces lie behind the struct in the same
  // block. The struct already holds one piece, so four pieces need sizeof(gen_tiled_bitmap) plus
  // three times sizeof(GEN_TILED_PIECE).
  GEN_TILED_PIECE pieces[1];  // `count` of them (one for a one-piece object)
};

i32 gen_wrap_bit_put(KS_BITMAP *bmp, KS_RECT *dst, KS_RECT *src, i32 flags);
i32 gen_wrap_bit_free(KS_BITMAP *bmp);

void gen_texture_init(void);
u32 gen_texture_alloc(void);
void gen_texture_upload(u32 slot, KS_BITMAP *bmp, void *mips);
void gen_texture_bind(const char *file, i32 line, GLenum target, u32 slot);
void gen_texture_release(u32 slot);
void gen_texture_release_all(void);
void gen_texture_deinit(void);
i32 gen_texture_is_free(u32 index);
void gen_texture_image(u32 width, u32 height, u32 bpp, i32 level, const void *pixels, u32 flags);

gen_tiled_bitmap *gen_tiled_create(KS_BITMAP *bmp, i32 index);
gen_tiled_bitmap *gen_tiled_new(KS_BITMAP *bmp);
gen_tiled_bitmap *gen_tiled_new_transp(KS_BITMAP *bmp);
void gen_tiled_delete(uintptr_t *handle);
gen_tiled_bitmap *gen_tiled_build(KS_BITMAP *bmp);
i32 gen_tiled_piece_count(i32 length);
i32 gen_tiled_piece_sizes(i32 length, i32 *sizes);
KS_BITMAP *gen_tiled_piece_get(KS_BITMAP *bmp, KS_RECT *rect, i32 index);
i32 gen_rect_clip(const KS_RECT *a, const KS_RECT *b, KS_RECT *out);
i32 gen_pow2_ceil(i32 length);
void gen_put_pixel_tiled(KS_BITMAP *bmp, i32 x, i32 y, u32 color);
i32 gen_bit_copy_transp_tiled(KS_BITMAP *dst, KS_BITMAP *src, KS_RECT *dst_rect, KS_RECT *src_rect);
// The draw scale of the texture path (1, 1 outside a scaled tiled draw).
extern float gen_draw_scale_x;
extern float gen_draw_scale_y;

// ---------------------------------------------------------------------------
// Bitmap utility library

typedef struct GEN_BIT_DRAW_LIST {
  // An index into gen_bit_entries. An empty list has 0xFFFF in both fields, not 0, since 0 is a
  // real entry.
  u16 first;
  // Lets an entry be appended without walking the chain.
  u16 last;
} GEN_BIT_DRAW_LIST;

// Entries of all the lists share one pool and link by index, so the chains stay valid when the
// pool moves while growing.
typedef struct GEN_BIT_DRAW_ENTRY {
  // Index of the next entry of the same list, or 0xFFFF at the end.
  u16 next;
  u8 spare[2];
  // Left s, top t, then the extents in s and t, not a second corner.
  float tex[4];
  // Left x, top y, width and height, with y pointing up: the quad reaches from y down to y - h.
  // The lists are drawn with identity matrices, so the visible range is -1 to 1 on both axes.
  float rect[4];
  float z;
} GEN_BIT_DRAW_ENTRY;

extern GEN_BIT_DRAW_LIST *gen_bit_lists;
// Lists allocated, not lists in use; many of them can be empty.
extern u32 gen_bit_list_count;
extern GEN_BIT_DRAW_ENTRY *gen_bit_entries;
// Entries in use, while gen_bit_entry_capacity counts those allocated. The next entry goes to this
// index.
extern u32 gen_bit_entry_count;
extern u32 gen_bit_entry_capacity;
// The one list waiting to be drawn, or -1 when none is.
extern i32 gen_bit_current_list;
extern float gen_bit_list_z;
// Set by a flush and consumed by the next list drawn, which then moves to the other starting
// position in the vertex buffers.
extern i32 gen_bit_swap_halves;
extern float *gen_bit_vertex_buffer;
extern float *gen_bit_tex_coord_buffer;
// Both positions count floats, not vertices or bytes, and move by four per vertex. What lies
// between the drawn and the write position has been written but not yet sent.
extern u32 gen_bit_write_position;
extern u32 gen_bit_drawn_position;
// Lists drawn and vertex-array draws made since start (tests).
extern u32 gen_bit_lists_drawn;
extern u32 gen_bit_arrays_drawn;

i32 gen_bit_load_file(KS_BITMAP *bmp, const char *name, i32 ignored);
void gen_bit_free(KS_BITMAP *bmp);
i32 gen_bit_alloc(KS_BITMAP *bmp, u16 width, u16 height, u8 bpp);
i32 gen_bit_load_with_alpha(KS_BITMAP *bmp, const char *texture_name, const char *alpha_name);
void gen_bit_modify_alpha(KS_BITMAP *bmp, KS_BITMAP *alpha, float factor);
void gen_bit_scale_colors(KS_BITMAP *bmp, float r, float g, float b, float a);
i32 gen_bit_resize(KS_BITMAP *bmp, i32 width, i32 height);
void gen_bit_convert_to_grey_scale(KS_BITMAP *bmp);
void gen_bit_fit_into_bitmap(KS_BITMAP *dst, KS_BITMAP *src, i32 x, i32 y);
i32 gen_bit_tga_save(KS_BITMAP *bmp, const char *name, KS_RECT *rect);
i32 gen_bit_snapshot_tga(KS_BITMAP *bmp);
void gen_bit_snapshot(void);
void gen_bit_nothing(void);

// The returned entry can be adjusted before it is drawn, but the pointer lasts only until a later
// add grows the pool.
GEN_BIT_DRAW_ENTRY *gen_bit_add_to_list(i32 list, float rect[4], float tex[4]);
void gen_bit_render_list(i32 list);
void gen_bit_draw_current_list(void);
void gen_bit_flush_draw_lists(void);
void gen_bit_clear_draw_lists(void);
void gen_bit_draw_lists_free(void);
void gen_bit_draw_lists_reset(void);
void gen_bit_vertex_buffers_alloc(void);
void gen_bit_vertex_buffers_free(void);
void gen_bit_draw_vertex_arrays(void);

void gen_draw_bitmap_start(void);
void gen_draw_bitmap(KS_BITMAP *bmp, KS_RECT *dst, KS_RECT *src, float *params);
void gen_draw_bitmap_end(void);
void gen_draw_bitmap_free(void);
// Quads held by the batch (tests).
extern u32 gen_draw_bitmap_vertex_count;
// Four floats to a vertex: x, y, z and 1.
extern float *gen_draw_bitmap_vertices;
