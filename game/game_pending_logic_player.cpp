// Placeholder: removed by the owner of game_logic_player.cpp.
#include <cstdlib>

#include "game.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"

// Every function here aborts the process on entry and leaves its arguments unread; with
// Game_Logic_Step among them, the first logic step would end the program.
void Game_Logic_Step(void) { std::abort(); }
void Spawn_Particle(int sprite_offset, int age_rate, int size, int rise_rate, double x, double y, double z, int fade) { std::abort(); }
void Hit_Bunker(u8 debris, double x, double y, double z) { std::abort(); }
void Split_Bullet(int entry, u8 without_middle) { std::abort(); }
void Player_Hit(void) { std::abort(); }
void Set_Depth_Light(int object) { std::abort(); }
