// The picture of play, split into the parts that compute where things go and
// the calls that draw them, so that each computation can be checked alone.
#pragma once

#include "game.h"

// Star field: a star starts again at depth 40 in a new direction.
void Restart_Star(Star_Record *star);
// Projects a star around (star_centre_x, star_horizon). A star off the view
// gets z = 0 (it starts again next frame) and 0 is returned; else 1 with its
// grey level and its GL position, and *visible says whether that position is
// strictly inside the GL square (only then is it drawn).
i32 Project_Star(Star_Record *star, float *gl_x, float *gl_y, float *grey, i32 *visible);

// Credits: the translucency of line i at scroll position p = credits_scroll / 12,
// or -1 when the line is not drawn; the character width of a line of `length`
// characters and the x where it starts (centred on 80).
i32 Credit_Line_Translucency(float p, i32 i);
i32 Credit_Line_Width(i32 length);
i32 Credit_Line_X(i32 length);

// The view's tilt and lift from the camera's lag behind its aim (0 during the
// outro).
void View_Tilt_And_Lift(double *tilt, double *lift);

// One thing of the status line: a sprite (sprite >= 0) or a text (sprite -1),
// with the arguments it is drawn with (tint 0, brightness 15, opaque, no flips).
typedef struct Status_Item {
  i32 sprite;
  char text[16];
  double x, y, height, width, spacing;
} Status_Item;
#define STATUS_ITEM_CAPACITY 16
// Lays out the status line into `items` (STATUS_ITEM_CAPACITY entries) and
// returns how many there are. A missing word sprite shows its error and ends
// the layout there: what came before it is still drawn.
i32 Status_Line_Layout(Status_Item *items);
