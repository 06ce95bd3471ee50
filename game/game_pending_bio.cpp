// Placeholder: removed by the owner of game_bio.cpp.
#include <cstdlib>

#include "game.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"

i32 bio_load(void) { std::abort(); }
i32 bio_update(Bio_Readings *readings) { std::abort(); }
void bio_unload(void) { std::abort(); }
