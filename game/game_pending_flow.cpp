// Placeholder: removed by the owner of game_flow.cpp.
#include <cstdlib>

#include "game.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"

// Any call here kills the process through std::abort before an argument is read, so callers get
// neither a result nor a state change.
i32 Demo_Rand(void) { std::abort(); }
void Demo_Init(void) { std::abort(); }
void Start_Attract_Mode(void) { std::abort(); }
void Update_Debounce(float dt) { std::abort(); }
void Update_Game_Flow(float dt) { std::abort(); }
void Draw_Overlays(float dt) { std::abort(); }
void Draw_Centred_Title(const char *text, int base_width) { std::abort(); }
