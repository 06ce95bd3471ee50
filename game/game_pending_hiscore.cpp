// Placeholder: removed by the owner of game_hiscore.cpp.
#include <cstdlib>

#include "game.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"

void Load_Hi_Scores(void) { std::abort(); }
void Save_Hi_Scores(void) { std::abort(); }
void Free_Hi_Score_Names(void) { std::abort(); }
void Draw_Hi_Scores(void) { std::abort(); }
i32 Run_Name_Entry(float dt) { std::abort(); }
