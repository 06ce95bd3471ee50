// World animation by elapsed time: flip-book bitmaps, blocks of moving cells
// and objects carried along closed paths. The game writes these tables too,
// so every index read from them is checked before it is used; a record that
// cannot be followed is left alone rather than read or written past a table.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "world.h"
#include "world_anim.h"
#include "world_map.h"

namespace {

// The corners are 16-bit: a position beyond them is held at the nearest one
// rather than converted to an undefined value.
i16 anim_corner(double altitude) {
  if (!(altitude == altitude)) return 0;
  double whole = std::trunc(altitude);
  if (whole > SHRT_MAX) return SHRT_MAX;
  if (whole < SHRT_MIN) return SHRT_MIN;
  return (i16)whole;
}

// Entries of the floor/wall or sprite bitmap index that may be read.
i32 anim_bitmap_limit(void) {
  if (!bitmap_index) return 0;
  return std::clamp(bitmap_count, 0, WORLD_BITMAP_COUNT);
}

i32 anim_sprite_bitmap_limit(void) {
  if (!sprite_bitmap_index) return 0;
  return std::clamp(sprite_bitmap_count, 0, WORLD_SPRITE_BITMAP_COUNT);
}

// The loop counter of an animation that belongs to an object is mirrored in
// that object's extra record, where the game reads it.
void anim_mirror_loops(const animated_bitmap *a) {
  if (Object_EStuff && a->object >= 0 && a->object < WORLD_OBJECT_COUNT) Object_EStuff[a->object].loops = a->loops;
}

void anim_drop_loop(animated_bitmap *a) {
  if (a->loops > 0) {
    a->loops--;
    anim_mirror_loops(a);
  }
}

// The shown entry takes the current frame's picture; an entry outside its
// index (on either side) leaves the shown entry as it was.
void anim_show_frame(const animated_bitmap *a, i32 frame) {
  i32 entry = a->frame_entry[frame];
  i32 shown = a->shown_entry;
  if (a->kind == 0) {
    i32 limit = anim_bitmap_limit();
    if (entry < 0 || entry >= limit || shown >= limit) return;
    bitmap_entry *to = &bitmap_index[shown];
    const bitmap_entry *from = &bitmap_index[entry];
    to->percent_mark = from->percent_mark;
    to->hash_mark = from->hash_mark;
    to->atlas_offset = from->atlas_offset;
    to->texture = from->texture;
  } else if (a->kind == 1) {
    i32 limit = anim_sprite_bitmap_limit();
    if (entry < 0 || entry >= limit || shown >= limit) return;
    sprite_bitmap_entry *to = &sprite_bitmap_index[shown];
    const sprite_bitmap_entry *from = &sprite_bitmap_index[entry];
    to->percent_mark = from->percent_mark;
    to->texture_height = from->texture_height;
    to->texture_width = from->texture_width;
    to->texture = from->texture;
  }
}

void anim_step_bitmap(animated_bitmap *a, double dt) {
  i32 count = std::min<i32>(a->frame_count, WORLD_ANIMATION_FRAMES);
  if (count < 1) return;
  double t = a->timer - dt;
  if (t >= 0) {
    a->timer = t;
    return;
  }
  i32 f;
  if (a->current_frame < 0 || a->current_frame >= count) {
    // A frame number outside the animation starts it again from its first frame.
    f = 0;
  } else {
    f = a->backward ? a->current_frame - 1 : a->current_frame + 1;
  }
  if (f >= count) {
    if (a->ping_pong) {
      a->backward = 1;
      f = std::max(count - 2, 0);
    } else {
      anim_drop_loop(a);
      f = a->loops != 0 ? 0 : count - 1;
    }
  } else if (f < 0) {
    anim_drop_loop(a);
    if (a->loops != 0) {
      a->backward = 0;
      f = count > 1 ? 1 : 0;
    } else {
      // The loops are used up: the animation rests on frame 0, the end of its
      // last trip back, and keeps running backward so that every later step
      // lands there again (turning forward would start it over without end).
      f = 0;
    }
  }
  a->current_frame = (i8)f;
  a->timer = a->frame_delay[f] - t;
  anim_show_frame(a, f);
}

void anim_write_cell(const moving_cell *m, world_cell *cell) {
  cell->tile = m->tile;
  double thickness = (double)m->up_altitude - (double)m->down_altitude;
  if (thickness < 0) engine_error("The height of a moving cell is wrong!");
  if (m->mode == 0 || m->mode == 1) {
    i16 top = anim_corner(m->current_altitude);
    for (int k = 0; k < 4; k++) cell->top[k] = top;
  }
  if (m->mode == 0 || m->mode == 2) {
    i16 bottom = anim_corner(m->current_altitude - thickness);
    for (int k = 0; k < 4; k++) cell->bottom[k] = bottom;
  }
}

void anim_step_cell(moving_cell *m, double dt) {
  if (!world || m->row < 0 || m->row >= map_depth || m->column < 0 || m->column >= map_width) return;
  i32 count = std::min<i32>(m->frame_count, WORLD_MOVING_CELL_FRAMES);
  if (count < 1) return;
  if (m->current_frame >= count) m->current_frame = 0;
  world_cell *cell = &world[(size_t)m->row * (size_t)map_width + (size_t)m->column];

  if (m->wait_timer != WORLD_NOT_STARTED) {
    m->wait_timer -= dt;
    if (m->wait_timer < 0) {
      m->current_frame = (u8)((m->current_frame + 1) % count);
      m->wait_timer = WORLD_NOT_STARTED;
    }
    return;
  }
  if (m->current_altitude == WORLD_NOT_STARTED) {
    m->current_altitude = m->mode == 2 ? m->down_altitude : m->up_altitude;
    for (int k = 0; k < 4; k++) {
      cell->top[k] = m->up_altitude;
      cell->bottom[k] = m->down_altitude;
    }
  }
  double target = m->altitude[m->current_frame];
  // The target alone gives the direction; a negative speed is taken by its
  // size, since it would carry the block away from its target for ever.
  double step = std::fabs((double)m->speed[m->current_frame]) * dt / 10;
  bool arrived;
  if (m->current_altitude < target) {
    m->current_altitude += step;
    arrived = m->current_altitude >= target;
  } else {
    m->current_altitude -= step;
    arrived = m->current_altitude <= target;
  }
  if (arrived) {
    m->current_altitude = target;
    m->wait_timer = m->delay[m->current_frame];
  }
  anim_write_cell(m, cell);
}

void anim_step_object(animated_object *p, double dt) {
  i32 n = p->sprite;
  if (!objects || n < 0 || n >= WORLD_OBJECT_COUNT) return;
  i32 count = std::min<i32>(p->point_count, WORLD_PATH_POINTS);
  if (count < 1) return;
  if (p->current_point >= count) p->current_point = 0;
  i32 i = p->current_point;

  if (p->wait_timer != 0 && p->wait_timer != WORLD_NOT_STARTED) {
    // fmax: a timer that is no number ends the wait instead of lasting forever.
    p->wait_timer = std::fmax(p->wait_timer - dt, 0.0);
    return;
  }
  // A segment of no finite length of time (a speed of 0), or one whose
  // movement is no number, cannot be travelled: the object stays on its point.
  if (!std::isfinite(p->travel_time[i]) || !std::isfinite(p->dX[i]) || !std::isfinite(p->dY[i]) ||
      !std::isfinite(p->dZ[i])) {
    move_object(n, p->X[i], p->Y[i], p->Z[i]);
    return;
  }
  p->travel_left -= dt;
  if (p->travel_left > 0) {
    world_object *o = &objects[n];
    move_object(n, o->x + p->dX[i] * dt, o->y + p->dY[i] * dt, o->z + p->dZ[i] * dt);
    return;
  }
  p->wait_timer = p->delay[i];
  i32 next = (i + 1) % count;
  p->current_point = (u8)next;
  p->travel_left = p->travel_time[next];
  move_object(n, p->X[next], p->Y[next], p->Z[next]);
}

}  // namespace

void animate_bitmaps(double dt) {
  if (!animated_bitmap_index) return;
  i32 count = std::clamp(animated_bitmap_count, 0, WORLD_ANIMATED_BITMAP_COUNT);
  for (i32 k = 0; k < count; k++) {
    animated_bitmap *a = &animated_bitmap_index[k];
    if (a->active) anim_step_bitmap(a, dt);
  }
}

void move_moving_cells(double dt) {
  if (!mov_cell_index) return;
  i32 count = std::clamp(moving_cell_count, 0, WORLD_MOVING_CELL_COUNT);
  for (i32 k = 0; k < count; k++) anim_step_cell(&mov_cell_index[k], dt);
}

void move_animated_objects(double dt) {
  if (!Ani_Objects_Index) return;
  i32 count = std::clamp(animated_object_count, 0, WORLD_ANIMATED_OBJECT_COUNT);
  for (i32 k = 0; k < count; k++) anim_step_object(&Ani_Objects_Index[k], dt);
}

void asign_animation_to_object(i32 n, i32 source, i32 loops, i32 start_frame) {
  if (!objects || !Object_EStuff || !animated_bitmap_index || !sprite_bitmap_index) {
    engine_error("No level is loaded to animate object %d ( asign_animation_to_object )", n);
    return;
  }
  if (n < 0 || n >= WORLD_OBJECT_COUNT) {
    engine_error("Object %d does not exist ( asign_animation_to_object )", n);
    return;
  }
  i32 animations = std::clamp(animated_bitmap_count, 0, WORLD_ANIMATED_BITMAP_COUNT);
  if (source < 0 || source >= animations) {
    engine_error("Animated bitmap %d does not exist ( asign_animation_to_object )", source);
    return;
  }
  const animated_bitmap *from = &animated_bitmap_index[source];
  if (from->kind != 1) {
    engine_error("Animated bitmap %d is not a sprite animation ( asign_animation_to_object )", source);
    return;
  }
  i32 frames = std::min<i32>(from->frame_count, WORLD_ANIMATION_FRAMES);
  if (start_frame < 0 || start_frame >= frames) {
    engine_error("Animated bitmap %d has no frame %d ( asign_animation_to_object )", source, start_frame);
    return;
  }
  i32 entry = from->frame_entry[start_frame];
  if (entry < 0 || entry >= anim_sprite_bitmap_limit()) {
    engine_error("Frame %d of animated bitmap %d names no sprite bitmap ( asign_animation_to_object )",
                 start_frame, source);
    return;
  }
  if (loops < SHRT_MIN || loops > SHRT_MAX) {
    engine_error("Loop count %d is out of range ( asign_animation_to_object )", loops);
    return;
  }

  object_estuff *extra = &Object_EStuff[n];
  i32 own, copy;
  if (extra->sprite_bitmap == -1) {
    own = sprite_bitmap_count;
    if (own < 0 || own + 1 >= WORLD_SPRITE_BITMAP_COUNT)
      engine_fatal("Too many Sprite Bitmaps! ( asign_animation_to_object )");
    copy = animated_bitmap_count;
    if (copy < 0 || copy + 1 >= WORLD_ANIMATED_BITMAP_COUNT)
      engine_fatal("Too many animated Bitmaps! ( asign_animation_to_object )");
    sprite_bitmap_count = own + 1;
    animated_bitmap_count = copy + 1;
    extra->sprite_bitmap = (i16)own;
    extra->animated_bitmap = (i16)copy;
  } else {
    own = extra->sprite_bitmap;
    copy = extra->animated_bitmap;
    if (own < 0 || own >= anim_sprite_bitmap_limit() || copy < 0 || copy >= animations) {
      engine_error("Object %d holds no animation of its own to reuse ( asign_animation_to_object )", n);
      return;
    }
  }
  extra->loops = (i16)loops;

  animated_bitmap made = *from;  // the source may be this very copy
  made.kind = 1;
  made.current_frame = (i8)start_frame;
  made.shown_entry = (u16)own;
  made.timer = made.frame_delay[start_frame];
  made.active = 1;
  made.loops = (i16)loops;
  made.object = (i16)n;
  made.backward = 0;
  animated_bitmap_index[copy] = made;

  const sprite_bitmap_entry *picture = &sprite_bitmap_index[entry];
  sprite_bitmap_entry *mine = &sprite_bitmap_index[own];
  if (mine != picture) {
    mine->texture_height = picture->texture_height;
    mine->texture_width = picture->texture_width;
    mine->image_height = picture->image_height;
    mine->image_width = picture->image_width;
    mine->texture = picture->texture;
    mine->percent_mark = picture->percent_mark;
  }
  memset(mine->name, 0, sizeof(mine->name));
  mine->animated_bitmap = (i16)copy;
  mine->spare = 0;
  objects[n].sprite_bitmap = (u16)own;
}
