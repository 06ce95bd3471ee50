// Placeholder: removed by the owner of game_menu.cpp.
#include <cstdlib>

#include "game.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"

void Run_Menu(float dt) { std::abort(); }
