// Placeholder: removed by the owner of game_shell.cpp.
#include <cstdlib>

#include "game.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"

// The shell's entry point, callbacks and services are defined here as immediate calls to
// std::abort, so whichever runs first ends the process. Functions with a result type need no
// return statement because std::abort does not return. The signatures are the same as those of the
// definitions in game_shell.cpp, so a program can link one of the two files but not both; a
// changed signature has to be changed in both.
int game_main(HINSTANCE instance, const char *command_line, int show_command) { std::abort(); }
void CALLBACK timer_callback(UINT id, UINT message, DWORD_PTR user, DWORD_PTR reserved1, DWORD_PTR reserved2) { std::abort(); }
LRESULT game_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) { std::abort(); }
void repaint_callback(void) { std::abort(); }
INT_PTR about_box_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) { std::abort(); }
void close_application(void) { std::abort(); }
void main_loop_pass(void) { std::abort(); }
void play_sound_effect(i32 effect) { std::abort(); }
void play_music(const char *file_name) { std::abort(); }
void stop_music(void) { std::abort(); }
void present_frame(void) { std::abort(); }
i32 get_sound_effects_on(void) { std::abort(); }
i32 get_music_on(void) { std::abort(); }
i32 get_full_screen(void) { std::abort(); }
i32 get_low_res_full_screen(void) { std::abort(); }
i32 get_high_res_full_screen(void) { std::abort(); }
i32 get_music_volume(void) { std::abort(); }
i32 get_sound_volume(void) { std::abort(); }
i32 open_help_page(void) { std::abort(); }
void bind_player_keys(void) { std::abort(); }
i32 any_key_released(void) { std::abort(); }
void Decay_Analog_Keys(void) { std::abort(); }
void Clear_Edge_Keys(void) { std::abort(); }
