// Placeholder: removed by the owner of game_levels.cpp.
#include <cstdlib>

#include "game.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"

// Level set-up, star storage and world loading all end the process at once through std::abort.
// Nothing is allocated or released, and since control does not return, Compare_Star_Depth compiles
// without producing an order for its two records.
void Game_Init(u8 flag) { std::abort(); }
void Alloc_Stars(void) { std::abort(); }
void Free_Stars(void) { std::abort(); }
void Levels_Init(void) { std::abort(); }
void Free_Levels(void) { std::abort(); }
void Load_World(char *def_name, char *map_name) { std::abort(); }
void Unload_World(void) { std::abort(); }
void Start_Level(void) { std::abort(); }
void Reset_Life(void) { std::abort(); }
void Game_Deinit(void) { std::abort(); }
void Game_Shutdown(void) { std::abort(); }
void change_level(int world_number, int level_number) { std::abort(); }
int Compare_Star_Depth(const Star_Record *a, const Star_Record *b) { std::abort(); }
