// The map file (objects and the grid of cells an editor saved) and the
// operations that keep world objects in step with the per-cell lists.
#pragma once

#include "world.h"

// The map part of a level load, after the definition file has made the tables
// and `reset_level_tables` has emptied them: reads the map (NULL for none),
// adds the animated objects when asked, binds and places every object.
void load_level_map(const char *def_name, const char *map_name, u8 add_animated_objects);

// Writes a map in the current layout: objects 0 to n, then the whole grid.
void save_map(const char *name, const world_cell *cells, i16 rows, i16 columns, const world_object *objs,
              i16 n);

void bind_object_sprite(i32 n);
void move_object(i32 n, double x, double y, double z);
void place_objects(i32 first);
i16 create_object(i32 sprite, double x, double y, double z);
