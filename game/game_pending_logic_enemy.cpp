// Placeholder: removed by the owner of game_logic_enemy.cpp.
#include <cstdlib>

#include "game.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"

// Each of these enemy and camera steps terminates the process with std::abort, so a logic pass
// that reaches one of them goes no further.
void Skip_Level_Key(void) { std::abort(); }
void Landed_Formation_Hits(void) { std::abort(); }
void Move_Formation(void) { std::abort(); }
void Update_Difficulty(void) { std::abort(); }
void Enemy_Fire(void) { std::abort(); }
void Level_Clear_And_Life(void) { std::abort(); }
void Move_Mothership(void) { std::abort(); }
void Zoom_Keys(void) { std::abort(); }
void Move_Camera(void) { std::abort(); }
