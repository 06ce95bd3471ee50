// Placeholder: removed by the owner of game_texts.cpp.
#include <cstdlib>

#include "game.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"

void load_language_texts(void) { std::abort(); }
void Load_Game_Messages(const char *file_name) { std::abort(); }
void Free_Game_Messages(void) { std::abort(); }
void Load_Credits(const char *file_name) { std::abort(); }
void Free_Credits(void) { std::abort(); }
void read_languages(void) { std::abort(); }
void select_language_screen(void) { std::abort(); }
void Load_Preferences(void) { std::abort(); }
void Save_Preferences(void) { std::abort(); }
const char *game_message(int n) { std::abort(); }
