// The level's background picture, drawn behind the world.
#include "ks_bit.h"
#include "world_shade.h"

KS_BITMAP background_picture = {};
u8 background_loaded = 0, background_allocated = 0;

void free_background(void) {
  if (background_allocated) ks_bit_free(&background_picture);
  background_allocated = 0;
}

void unload_background(void) {
  free_background();
  background_loaded = 0;
}
