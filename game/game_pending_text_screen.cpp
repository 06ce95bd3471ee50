// Placeholder: removed by the owner of game_text_screen.cpp.
#include <cstdlib>

#include "game.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"

// Opening, loading, drawing or freeing a text screen ends the process through std::abort. The
// screen record is left untouched, and Text_Screen_Strdup hands out no memory that a caller would
// have to free.
i32 Text_Screen_Open(Text_Screen *screen, const char *file) { std::abort(); }
void Text_Screen_Load(Text_Screen *screen, const char *file) { std::abort(); }
void Text_Screen_Draw(Text_Screen *screen, KS_BITMAP *dst) { std::abort(); }
void Text_Screen_Paint(Text_Screen *screen, KS_BITMAP *dst, KS_FONT *font) { std::abort(); }
void Text_Screen_Close(Text_Screen *screen) { std::abort(); }
void Text_Screen_Free(Text_Screen *screen) { std::abort(); }
char *Text_Screen_Strdup(const char *text) { std::abort(); }
