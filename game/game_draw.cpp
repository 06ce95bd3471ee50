// The picture of play: background, star field, the tile world seen from the
// camera, the attract mode's credits, the status line and the loading message.
// The stars' approach and the credits' scroll move with the logic step, so a
// replay shows them as they were.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game.h"
#include "game_draw.h"
#include "gen_gl.h"
#include "win_crt.h"
#include "world_map.h"
#include "world_render.h"
#include "world_render_local.h"
#include "world_shade.h"
#include "world_sprite.h"

namespace {

// A sprite's height and width from its definition; a number outside the table
// gives 0 and is left to draw_sprite, which refuses it.
void sprite_size(i32 sprite, double *height, double *width) {
  *height = *width = 0.0;
  if (!sprites || sprite < 0 || sprite >= WORLD_SPRITE_COUNT) return;
  *height = sprites[sprite].height;
  *width = sprites[sprite].width;
}

// The definition's parameter p4.. (index P4..P11), 0 outside the table.
i32 sprite_parameter(i32 sprite, int index) {
  if (!sprites || sprite < 0 || sprite >= WORLD_SPRITE_COUNT) return 0;
  return sprites[sprite].parameters[index];
}

bool word_defined(i32 sprite) { return sprites && sprites[sprite].defined; }

Status_Item *add_sprite(Status_Item *items, i32 *count, i32 sprite, double x, double y, double height,
                        double width) {
  Status_Item *item = &items[(*count)++];
  *item = Status_Item{};
  item->sprite = sprite;
  item->x = x;
  item->y = y;
  item->height = height;
  item->width = width;
  return item;
}

void add_number(Status_Item *items, i32 *count, i32 value, double x, double y, double height, double width,
                double spacing) {
  Status_Item *item = add_sprite(items, count, -1, x, y, height, width);
  snprintf(item->text, sizeof(item->text), "%d", (int)value);
  item->spacing = spacing;
}

// A number centred on the word's p6: the text's length in characters of p10.
void add_centred_number(Status_Item *items, i32 *count, i32 word, i32 value) {
  char text[16];
  i32 length = snprintf(text, sizeof(text), "%d", (int)value);
  i32 p6 = sprite_parameter(word, P6), p10 = sprite_parameter(word, P10);
  add_number(items, count, value, p6 - (length * p10) / 2, sprite_parameter(word, P7),
             sprite_parameter(word, P8), sprite_parameter(word, P9), p10);
}

void add_word(Status_Item *items, i32 *count, i32 word) {
  double height, width;
  sprite_size(word, &height, &width);
  add_sprite(items, count, word, sprite_parameter(word, P4), sprite_parameter(word, P5), height, width);
}

void draw_stars(void) {
  if (!star_field) return;
  for (int n = 0; n < GAME_STAR_COUNT; n++) {
    Star_Record *star = &star_field[n];
    if (star->z < 2.0f || !star->active) Restart_Star(star);
  }
  // The back end keeps a pixel projection; the stars are placed in normalised
  // coordinates, so both matrices are the identity while they are drawn and
  // the matrix mode in force comes back with them.
  GLint mode;
  render_identity_begin(&mode);
  // Points are plain colour: no texture, whatever the bind cache holds bound.
  glDisable(GL_TEXTURE_2D);
  glColor3f(1.0f, 1.0f, 1.0f);
  glBegin(GL_POINTS);
  for (int n = 0; n < GAME_STAR_COUNT; n++) {
    float gx, gy, grey;
    i32 visible;
    if (!Project_Star(&star_field[n], &gx, &gy, &grey, &visible) || !visible) continue;
    glColor3f(grey, grey, grey);
    glVertex3f(gx, gy, -1.0f);
  }
  glEnd();
  glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
  render_identity_end(mode);
}

void draw_view(void) {
  double tilt, lift;
  View_Tilt_And_Lift(&tilt, &lift);
  if ((level_intro || level_outro) && objects)
    move_object(player_ship[0], camera_x, camera_height + jump_height + tilt - 24.0,
                camera_z + jump_height + lift - 13.5);
  draw_world(camera_x, camera_height + jump_height + tilt, camera_z + jump_height + lift, 0);
}

void draw_credits(void) {
  float p = credits_scroll / 12.0f;
  i32 first = (i32)p, end = (i32)(p + 12.0f);
  for (i32 i = first; i < end; i++) {
    if (i < 0 || i >= GAME_CREDIT_SLOTS) continue;
    const char *line = game_credits[i];
    if (!line) continue;
    i32 translucency = Credit_Line_Translucency(p, i);
    if (translucency < 0) continue;
    i32 length = (i32)strlen(line);
    i32 width = Credit_Line_Width(length);
    draw_sprite_text(line, Credit_Line_X(length), 12.0 * i - credits_scroll, 0, 15, (u8)translucency, 10.0,
                     width, 0, 0, width - 2);
  }
}

}  // namespace

void Restart_Star(Star_Record *star) {
  star->active = 1;
  // The two numbers are drawn in this order: radius first, then the angle.
  float radius = (float)(plat_rand() % 2000 + 300) / 100.0f;
  float angle = (float)(plat_rand() % 628) / 100.0f;
  star->x = sinf(angle) * radius;
  star->y = cosf(angle) * radius;
  star->z = 40.0f;
}

i32 Project_Star(Star_Record *star, float *gl_x, float *gl_y, float *grey, i32 *visible) {
  *visible = 0;
  float sx = star_centre_x + star->x * focal_x / star->z;
  float sy = star_horizon - star->y * focal_y / star->z;
  if (!(sx >= 0.0f && sx <= view_max_x && sy >= 0.0f && sy <= view_max_y)) {
    star->z = 0.0f;
    return 0;
  }
  *grey = 1.2f - star->z / 50.0f;
  *gl_x = screen_x_to_gl((i32)sx);
  *gl_y = screen_y_to_gl((i32)sy);
  *visible = *gl_x > -1.0f && *gl_x < 1.0f && *gl_y > -1.0f && *gl_y < 1.0f;
  return 1;
}

i32 Credit_Line_Translucency(float p, i32 i) {
  // The lines fade in and out over the edges of the band of eight lines.
  static const double inner[4] = {0.5, 0.4, 0.3, 0.2};
  static const double outer[4] = {7.5, 7.6, 7.7, 7.8};
  for (i32 t = 0; t < 4; t++)
    if (p + inner[t] <= i && i <= p + outer[t]) return t;
  return -1;
}

i32 Credit_Line_Width(i32 length) {
  if (length > 0 && 8 * length > 125) return 125 / length + 2;
  return 10;
}

i32 Credit_Line_X(i32 length) { return 80 - ((Credit_Line_Width(length) - 2) * length) / 2; }

void View_Tilt_And_Lift(double *tilt, double *lift) {
  *tilt = *lift = 0.0;
  if (level_outro) return;
  double d = camera_x - camera_aim_x;
  double lean = 2.5 * d;
  if (lean < -18.0) lean = -18.0;
  if (lean > 18.0) lean = 18.0;
  *tilt = -lean;
  *lift = -fabs(d) / 1.2;
}

i32 Status_Line_Layout(Status_Item *items) {
  i32 count = 0;
  if (!word_defined(298)) {
    engine_error("you must define sprite number 298 (score word)");
    return count;
  }
  add_word(items, &count, 298);
  add_centred_number(items, &count, 298, score);

  if (!word_defined(297)) {
    engine_error("you must define sprite number 297 (pellets word)");
    return count;
  }
  add_word(items, &count, 297);
  add_centred_number(items, &count, 297, jumps_left);

  if (!word_defined(296)) {
    engine_error("you must define sprite number 296 (lives word)");
    return count;
  }
  add_word(items, &count, 296);
  i32 p6 = sprite_parameter(296, P6), p7 = sprite_parameter(296, P7), p8 = sprite_parameter(296, P8);
  i32 p9 = sprite_parameter(296, P9), p10 = sprite_parameter(296, P10);
  if (lives >= 1 && lives <= 6) {
    for (i32 i = 0; i < lives; i++) add_sprite(items, &count, 295, p6 + i * p10, p7, p8, p8);
  } else if (lives >= 7) {
    add_sprite(items, &count, 295, p6, p7, p8, p8);
    add_number(items, &count, lives, p6 + p10, p7, p8, p9, p10);
  }

  i32 icon = 70 + 2 * weapon;
  double height, width;
  sprite_size(icon, &height, &width);
  add_sprite(items, &count, icon, 2.0, 106.0, height, width);
  if (weapon != 0)
    add_number(items, &count, weapon_shots, width + 4, 107.0, height - 2, width - 2, width - 3);
  return count;
}

void Draw_Game(void) {
  draw_background(camera_x, camera_height);
  star_horizon = (i32)(view_centre_y * 0.3f);
  star_centre_x = view_centre_x;
  if (show_stars) draw_stars();
  if (picture_timer == 0.0f) draw_view();
  if (demo_playback && !menu_open) draw_credits();
}

void Draw_Status_Line(void) {
  Status_Item items[STATUS_ITEM_CAPACITY];
  i32 count = Status_Line_Layout(items);
  for (i32 n = 0; n < count; n++) {
    const Status_Item &item = items[n];
    if (item.sprite >= 0)
      draw_sprite(item.sprite, item.x, item.y, 0, 15, 0, item.height, item.width, 0, 0);
    else
      draw_sprite_text(item.text, item.x, item.y, 0, 15, 0, item.height, item.width, 0, 0, item.spacing);
  }
}

void Draw_Loading_Message(void) {
  const char *text = game_message(42);
  draw_sprite_text(text, 155.0 - 6.0 * (double)strlen(text), 108.0, 0, 15, 0, 10.0, 8.0, 0, 0, 6.0);
  present_frame();
}

void Move_Stars_And_Credits(void) {
  if (show_stars && star_field)
    for (int n = 0; n < GAME_STAR_COUNT; n++)
      if (star_field[n].active) star_field[n].z = (float)(star_field[n].z - logic_dt * 0.25);
  if (show_planets && planet_records)
    for (int n = 0; n < GAME_PLANET_COUNT; n++)
      if (planet_records[n].active) planet_records[n].z = (float)(planet_records[n].z - logic_dt / 3.0);
  if (demo_playback && !menu_open) {
    if (credit_count + 5 < credits_scroll / 12.0f)
      credits_scroll = credits_scroll == 99999.0f ? -150.0f : -1500.0f;
    credits_scroll = (float)(credits_scroll + logic_dt * 0.5);
  }
}
