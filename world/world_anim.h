// World animation by elapsed time (in the level's time units): flip-book
// bitmaps, moving cells and objects on closed paths.
#pragma once

#include "world.h"

void animate_bitmaps(double dt);
void move_moving_cells(double dt);
void move_animated_objects(double dt);
void asign_animation_to_object(i32 n, i32 source, i32 loops, i32 start_frame);
