// The resize lists: rectangles and points laid out for the design size that
// follow the virtual screen whenever it changes size. Each registration keeps
// its design-size values, and every rescale starts again from them, so
// rounding never accumulates.
#include <cstdio>

#include "ks_dsp_internal.h"
#include "ks_error.h"
#include "ks_list.h"
#include "ks_mem.h"

typedef struct KS_DSP_RECT_ELEMENT {
  KS_RECT *rect;  // the caller's rectangle
  KS_RECT base;   // in design-size units
} KS_DSP_RECT_ELEMENT;

typedef struct KS_DSP_POINT_ELEMENT {
  KS_DSP_POINT_FLOAT *point;  // the caller's point
  float x;                    // in design-size units
  float y;
} KS_DSP_POINT_ELEMENT;

// The factors from design size to the virtual screen; 0 when there is nothing
// to scale to (no parameter record, an empty virtual screen or an empty
// design size, which would divide by nothing).
static i32 ks_dsp_resize_factors(float *rx, float *ry) {
  if (!ks_dsp_params || ks_dsp_params->design_w <= 0 || ks_dsp_params->design_h <= 0) return 0;
  if (ks_dsp_virtual_screen.w == 0 || ks_dsp_virtual_screen.h == 0) return 0;
  *rx = (float)(u16)ks_dsp_virtual_screen.w / (float)ks_dsp_params->design_w;
  *ry = (float)(u16)ks_dsp_virtual_screen.h / (float)ks_dsp_params->design_h;
  return 1;
}

// The factor is held as f32, the product is taken at full precision and then
// truncated: 1.28 as f32 lies just below 1.28, so 100 becomes 127, not 128.
static i16 ks_dsp_resize_scaled(i16 value, float factor) { return (i16)(i32)((double)value * (double)factor); }

static i16 ks_dsp_resize_unscaled(i16 value, float factor) {
  return (i16)(i32)((double)value / (double)factor);
}

static void ks_dsp_rect_scale(KS_DSP_RECT_ELEMENT *e, float rx, float ry) {
  e->rect->x = ks_dsp_resize_scaled(e->base.x, rx);
  e->rect->w = ks_dsp_resize_scaled(e->base.w, rx);
  e->rect->y = ks_dsp_resize_scaled(e->base.y, ry);
  e->rect->h = ks_dsp_resize_scaled(e->base.h, ry);
}

static void ks_dsp_point_scale(KS_DSP_POINT_ELEMENT *e, float rx, float ry) {
  e->point->x = e->x * rx;
  e->point->y = e->y * ry;
}

static KS_DSP_RECT_ELEMENT *ks_dsp_rect_find(const KS_RECT *rect) {
  if (!ks_dsp_rect_list) return nullptr;
  for (KS_LIST_NODE *n = ks_dsp_rect_list->head; n; n = n->next) {
    KS_DSP_RECT_ELEMENT *e = (KS_DSP_RECT_ELEMENT *)n->data;
    if (e && e->rect == rect) return e;
  }
  return nullptr;
}

static KS_DSP_POINT_ELEMENT *ks_dsp_point_find(const KS_DSP_POINT_FLOAT *point) {
  if (!ks_dsp_point_list) return nullptr;
  for (KS_LIST_NODE *n = ks_dsp_point_list->head; n; n = n->next) {
    KS_DSP_POINT_ELEMENT *e = (KS_DSP_POINT_ELEMENT *)n->data;
    if (e && e->point == point) return e;
  }
  return nullptr;
}

static i32 ks_dsp_debug_on(void) { return ks_dsp_video_options && ks_dsp_video_options->debug; }

// One warning of the lists, formatted into the error module's detail buffer
// (the file name is the caller's and of any length).
static void ks_dsp_resize_warning(const char *format, const char *file, i32 line, const char *caption) {
  snprintf(ks_error_detail_text, sizeof(ks_error_detail_text), format, file ? file : "", line);
  ks_dsp_message_box(ks_error_detail_text, caption, 0);
}

// ---------------------------------------------------------------------------
// The list operations

i32 ks_dsp_rect_list_add(KS_RECT *rect) {
  if (!rect) return 0;
  KS_DSP_RECT_ELEMENT *e = (KS_DSP_RECT_ELEMENT *)ks_mem_malloc(sizeof(KS_DSP_RECT_ELEMENT));
  if (!e) return 0;
  if (ks_dsp_debug_on()) ks_mem_name(e, "ks_dsp_rect_add");
  e->rect = rect;
  e->base = *rect;
  float rx, ry;
  if (ks_dsp_resize_factors(&rx, &ry)) ks_dsp_rect_scale(e, rx, ry);
  if (!ks_list_append(ks_dsp_rect_list, e)) {
    ks_mem_free(e);
    return 0;
  }
  return 1;
}

i32 ks_dsp_point_list_add(KS_DSP_POINT_FLOAT *point) {
  if (!point) return 0;
  KS_DSP_POINT_ELEMENT *e = (KS_DSP_POINT_ELEMENT *)ks_mem_malloc(sizeof(KS_DSP_POINT_ELEMENT));
  if (!e) return 0;
  if (ks_dsp_debug_on()) ks_mem_name(e, "ks_dsp_point_float_add");
  e->point = point;
  e->x = point->x;
  e->y = point->y;
  float rx, ry;
  if (ks_dsp_resize_factors(&rx, &ry)) ks_dsp_point_scale(e, rx, ry);
  if (!ks_list_append(ks_dsp_point_list, e)) {
    ks_mem_free(e);
    return 0;
  }
  return 1;
}

i32 ks_dsp_rect_list_remove(KS_RECT *rect) {
  KS_DSP_RECT_ELEMENT *e = ks_dsp_rect_find(rect);
  if (!e) return 0;
  ks_list_remove(ks_dsp_rect_list, e);
  ks_mem_free(e);
  return 1;
}

i32 ks_dsp_point_list_remove(KS_DSP_POINT_FLOAT *point) {
  KS_DSP_POINT_ELEMENT *e = ks_dsp_point_find(point);
  if (!e) return 0;
  ks_list_remove(ks_dsp_point_list, e);
  ks_mem_free(e);
  return 1;
}

void ks_dsp_rect_list_rescale(void) {
  float rx, ry;
  if (!ks_dsp_rect_list || !ks_dsp_resize_factors(&rx, &ry)) return;
  for (KS_LIST_NODE *n = ks_dsp_rect_list->head; n; n = n->next)
    if (n->data) ks_dsp_rect_scale((KS_DSP_RECT_ELEMENT *)n->data, rx, ry);
}

void ks_dsp_point_list_rescale(void) {
  float rx, ry;
  if (!ks_dsp_point_list || !ks_dsp_resize_factors(&rx, &ry)) return;
  for (KS_LIST_NODE *n = ks_dsp_point_list->head; n; n = n->next)
    if (n->data) ks_dsp_point_scale((KS_DSP_POINT_ELEMENT *)n->data, rx, ry);
}

void ks_dsp_rect_list_free(void) {
  if (!ks_dsp_rect_list) return;
  while (void *e = ks_list_pop_front(ks_dsp_rect_list)) ks_mem_free(e);
}

void ks_dsp_point_list_free(void) {
  if (!ks_dsp_point_list) return;
  while (void *e = ks_list_pop_front(ks_dsp_point_list)) ks_mem_free(e);
}

// ---------------------------------------------------------------------------
// The public calls

i32 ks_dsp_rect_add(const char *file, i32 line, KS_RECT *rect) {
  // A second element for the same rectangle would outlive its removal and
  // write into the caller's memory after it is released.
  if (ks_dsp_rect_find(rect)) {
    if (ks_dsp_debug_on())
      ks_dsp_resize_warning("Warning: Rectangle already added to the resize list. file %s, line %d", file, line,
                            "in ks_dsp_rect_add ()");
    return 0;
  }
  if (!ks_dsp_rect_list_add(rect)) return 0;
  ks_mem_name_dbg(ks_list_tail_get(ks_dsp_rect_list), "", file, line);
  return 1;
}

i32 ks_dsp_rect_modify(const char *file, i32 line, KS_RECT *rect, i32 mode) {
  KS_DSP_RECT_ELEMENT *e = ks_dsp_rect_find(rect);
  if (!e) {
    ks_dsp_resize_warning("Warning: Rectangle not in the resize list. file %s, line %d", file, line,
                          "in ks_dsp_rect_modify ()");
    return 0;
  }
  e->base = *rect;
  float rx, ry;
  if (!ks_dsp_resize_factors(&rx, &ry)) return 1;  // nothing to scale by: the values stand as they are
  if (mode & 1) {
    ks_dsp_rect_scale(e, rx, ry);
  } else {
    e->base.x = ks_dsp_resize_unscaled(rect->x, rx);
    e->base.w = ks_dsp_resize_unscaled(rect->w, rx);
    e->base.y = ks_dsp_resize_unscaled(rect->y, ry);
    e->base.h = ks_dsp_resize_unscaled(rect->h, ry);
  }
  return 1;
}

i32 ks_dsp_rect_remove(const char *file, i32 line, KS_RECT *rect) {
  (void)file;
  (void)line;
  return ks_dsp_rect_list_remove(rect);
}

i32 ks_dsp_point_float_add(const char *file, i32 line, KS_DSP_POINT_FLOAT *point) {
  if (ks_dsp_point_find(point)) {
    if (ks_dsp_debug_on())
      ks_dsp_resize_warning("Warning: Point_float already added to the resize list. file %s, line %d", file, line,
                            "in ks_dsp_point_float_add ()");
    return 0;
  }
  if (!ks_dsp_point_list_add(point)) return 0;
  ks_mem_name_dbg(ks_list_tail_get(ks_dsp_point_list), "", file, line);
  return 1;
}

i32 ks_dsp_point_float_modify(const char *file, i32 line, KS_DSP_POINT_FLOAT *point, i32 mode) {
  KS_DSP_POINT_ELEMENT *e = ks_dsp_point_find(point);
  if (!e) {
    ks_dsp_resize_warning("Warning: Point_float not in the resize list. file %s, line %d", file, line,
                          "in ks_dsp_point_float_modify ()");
    return 0;
  }
  e->x = point->x;
  e->y = point->y;
  float rx, ry;
  if (!ks_dsp_resize_factors(&rx, &ry)) return 1;
  if (mode & 1) {
    ks_dsp_point_scale(e, rx, ry);
  } else {
    e->x = point->x / rx;
    e->y = point->y / ry;
  }
  return 1;
}

i32 ks_dsp_point_float_remove(const char *file, i32 line, KS_DSP_POINT_FLOAT *point) {
  (void)file;
  (void)line;
  return ks_dsp_point_list_remove(point);
}
