// The 3D interface: the slots a back end fills, and the defaults that stand
// in each slot until it does. A default says which slot was reached too early.
#include "ks_dsp.h"

static i32 slot_box(const char *text) { return ks_dsp_message_box(text, nullptr, 0); }

static u32 ks_dsp_3d_init_default(HWND, KS_RECT *, const char **, const char **) {
  slot_box("ks_dsp_3d_init_default called before calling ks_dsp_3d_interface_set ()");
  return 0;
}
static i32 ks_dsp_3d_deinit_default(void) {
  return slot_box("ks_dsp_3d_deinit_default called before calling ks_dsp_3d_interface_set ()");
}
static i32 ks_dsp_3d_video_mode_set_default(KS_VIDEO_MODE *, i32) {
  slot_box("ks_dsp_3d_video_mode_set_default called before calling ks_dsp_3d_interface_set ()");
  return 0;
}
static i32 ks_dsp_3d_resize_default(KS_RECT *) {
  slot_box("ks_dsp_3d_resize_default called before calling ks_dsp_3d_interface_set ()");
  return 0;
}
static i32 ks_dsp_3d_flush_default(void) {
  return slot_box("ks_dsp_3d_flush_default called before calling ks_dsp_3d_interface_set ()");
}
static i32 ks_bit_3d_put_default(KS_BITMAP *, KS_RECT *, KS_RECT *, i32) {
  slot_box("ks_bit_3d_put called before calling ks_dsp_3d_interface_set ()");
  return 0;
}
static i32 ks_bit_3d_save_default(const char *, KS_RECT *, i32) {
  slot_box("ks_bit_3d_save called before calling ks_dsp_3d_interface_set ()");
  return 0;
}
static i32 ks_bit_3d_free_default(KS_BITMAP *) {
  slot_box("ks_bit_3d_free_default called before calling ks_dsp_3d_interface_set ()");
  return 0;
}
static i32 ks_dsp_3d_screen_clear_default(void) {
  return slot_box("ks_dsp_3d_screen_clear_default called before calling ks_dsp_3d_interface_set ()");
}
static i32 ks_dsp_3d_display_update_default(void) {
  return slot_box("ks_dsp_3d_display_update_default called before calling ks_dsp_3d_interface_set ()");
}
static i32 ks_bit_3d_draw_pixel_default(KS_BITMAP *, i32, i32, u32) {
  return slot_box("ks_bit_3d_draw_pixel_default called before calling ks_dsp_3d_interface_set ()");
}
static i32 ks_bit_3d__draw_line_default(KS_BITMAP *, i32, i32, i32, i32, u32) {
  return slot_box("ks_bit_3d__draw_line_default called before calling ks_dsp_3d_interface_set ()");
}
static i32 ks_bit_3d__draw_rectangle_default(KS_BITMAP *, KS_RECT *, u32) {
  return slot_box("ks_bit_3d__draw_rectangle_default called before calling ks_dsp_3d_interface_set ()");
}
static i32 ks_bit_3d__draw_circle_default(KS_BITMAP *, i32, i32, i32, u32) {
  return slot_box("ks_bit_3d__draw_circle_default called before calling ks_dsp_3d_interface_set ()");
}
static u32 ks_bit_3d_get_pixel_default(KS_BITMAP *, i32, i32) {
  slot_box("ks_bit_3d_get_pixel_default called before calling ks_dsp_3d_interface_set ()");
  return 0;
}

static const KS_DSP_3D_INTERFACE ks_dsp_3d_defaults = {
    ks_dsp_3d_init_default,           ks_dsp_3d_deinit_default,         ks_dsp_3d_video_mode_set_default,
    ks_dsp_3d_resize_default,         ks_dsp_3d_flush_default,          ks_bit_3d_put_default,
    ks_bit_3d_save_default,           ks_bit_3d_free_default,           ks_dsp_3d_screen_clear_default,
    ks_dsp_3d_display_update_default, ks_bit_3d_draw_pixel_default,     ks_bit_3d__draw_line_default,
    ks_bit_3d__draw_rectangle_default, ks_bit_3d__draw_circle_default, ks_bit_3d_get_pixel_default,
};

// Slots 0 to 6 hold their defaults from program start; the rest get theirs
// from ks_dsp_3d_interface_set, which the display init calls before any of
// them can be reached.
KS_DSP_3D_INTERFACE ks_dsp_3d = {
    ks_dsp_3d_init_default,  ks_dsp_3d_deinit_default, ks_dsp_3d_video_mode_set_default,
    ks_dsp_3d_resize_default, ks_dsp_3d_flush_default, ks_bit_3d_put_default,
    ks_bit_3d_save_default,  nullptr,                  nullptr,
    nullptr,                 nullptr,                  nullptr,
    nullptr,                 nullptr,                  nullptr,
};

#define KS_DSP_3D_SLOT(name) ks_dsp_3d.name = table && table->name ? table->name : ks_dsp_3d_defaults.name

void ks_dsp_3d_interface_set(const KS_DSP_3D_INTERFACE *table) {
  KS_DSP_3D_SLOT(ks_dsp_3d_init);
  KS_DSP_3D_SLOT(ks_dsp_3d_deinit);
  KS_DSP_3D_SLOT(ks_dsp_3d_video_mode_set);
  KS_DSP_3D_SLOT(ks_dsp_3d_resize);
  KS_DSP_3D_SLOT(ks_dsp_3d_flush);
  KS_DSP_3D_SLOT(ks_bit_3d_put);
  KS_DSP_3D_SLOT(ks_bit_3d_save);
  KS_DSP_3D_SLOT(ks_bit_3d_free);
  KS_DSP_3D_SLOT(ks_dsp_3d_screen_clear);
  KS_DSP_3D_SLOT(ks_dsp_3d_display_update);
  KS_DSP_3D_SLOT(ks_bit_3d_draw_pixel);
  KS_DSP_3D_SLOT(ks_bit_3d__draw_line);
  KS_DSP_3D_SLOT(ks_bit_3d__draw_rectangle);
  KS_DSP_3D_SLOT(ks_bit_3d__draw_circle);
  KS_DSP_3D_SLOT(ks_bit_3d_get_pixel);
}
