// The level definition file: parameters, bitmaps, sprite bitmaps, animated
// bitmaps, tiles, sprites, moving cells and animated objects, and the
// pictures turned into textures.
#pragma once

#include "world.h"

// Builds a whole level from its definition file and its map file (NULL for
// none). 1 when the definition file cannot be opened, 0 after a complete load;
// every other failure is reported and ends the program.
u8 Load_Level(const char *def_name, const char *map_name, u8 add_animated_objects);

// Closes the definition file and frees the line buffer that a load left
// behind when a fatal report was taken over (tests and fuzzers); the tables
// themselves go with free_level.
void level_load_abandon(void);

// Loads a picture into a new power-of-two RGBA texture. A trailing '!' on the
// file name (removed from the caller's string) asks for nearest filtering.
// 1 on success; 0 after the "Can't load bitmap!" box, with *texture and the
// four sizes below left as they were.
i32 load_bitmap_texture(u32 *texture, char *file_name, u32 option);
// The sizes of the last picture loaded: as loaded and as uploaded.
extern i16 loaded_image_height, loaded_image_width, loaded_texture_height, loaded_texture_width;

// Copies min(rows, row_limit) rows of min(source_width, column_limit) bytes
// into the 256-byte-wide atlas at `offset`; 1 when a copied byte is 0.
u8 copy_tile_to_atlas(i32 rows, i32 source_width, const u8 *source, u8 *atlas, u32 offset,
                      i32 column_limit, i32 row_limit);
