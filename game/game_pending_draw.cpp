// Placeholder: removed by the owner of game_draw.cpp.
#include <cstdlib>

#include "game.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"

void Draw_Game(void) { std::abort(); }
void Draw_Status_Line(void) { std::abort(); }
void Draw_Loading_Message(void) { std::abort(); }
void Move_Stars_And_Credits(void) { std::abort(); }
