// Placeholder: removed by the owner of game_texts.cpp.
#include <cstdlib>

#include "game.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"

void load_language_texts(void) { std::abort(); }
void read_languages(void) { std::abort(); }
void select_language_screen(void) { std::abort(); }
void Load_Preferences(void) { std::abort(); }
void Save_Preferences(void) { std::abort(); }
