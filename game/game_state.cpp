// The game's globals, defined in one place; game.h says what each holds and
// which file of the game sets it up.
#include "game.h"

// game_shell.cpp
std::atomic<i32> timer_ticks{0};
i32 game_initialised;
i32 repaint_pending;
i32 game_running = 1;
i32 app_active;
i32 video_on;
i32 full_screen, low_res_full_screen, high_res_full_screen;
u32 sound_active;
// Music and effects start switched on with both volumes at 75; a plain number or pointer without
// an initialiser here starts at zero or null.
u32 music_on = 1, effects_on = 1;
i32 music_volume = 75, effects_volume = 75;
u32 music_interpolation = 4;
i32 music_handle;
i32 music_playing;
KS_SOUND *sound_effect_handles[GAME_EFFECT_COUNT];
u32 timer_id;
KS_BITMAP game_screen;
KS_VIDEO_MODE current_video_mode;
KS_LANGUAGE_LIST *language_table;
u8 invulnerable;
i32 last_pass_steps;
double logic_dt = GAME_LOGIC_DT;
char resource_archive_name[50];
char splash_section[30];
char settings_ini_name[50];
char app_title[30];
char language_file_name[50];
char window_class_name[30];
char help_file_name[64];
KS_SYS_CONFIG sys_config;
KS_DSP_PARAMS dsp_params;
KS_DSP_VIDEO_OPTIONS video_options;
KS_MEM_CONFIG mem_config;
KS_IO_CONFIG io_config;
KS_INP_CONFIG inp_config;
KS_PLAY_CONFIG play_config;
KS_SND_CONFIG sound_config;
KS_PLAYER player_1;
u8 *MAPA_TECLADO;
u32 error_report, list_report, string_report, font_report;
char program_command_line[512];
KS_RESOLUTION resolution_list[5] = {{320, 200, 0}, {640, 480, 1}, {800, 600, 2}, {1024, 768, 0}, {0, 0, 0}};
// A list shorter than GAME_EFFECT_COUNT still compiles and leaves null names at its end, so an
// added effect needs its file here too; a longer list is refused by the compiler.
const char *const sound_effect_files[GAME_EFFECT_COUNT] = {
    "snd\\weapon1.wav",  "snd\\weapon2.wav",  "snd\\weapon3.wav",  "snd\\weapon4.wav",  "snd\\weapon5.wav",
    "snd\\gamestar.wav", "snd\\winlevel.wav", "snd\\esckey.wav",   "snd\\menenter.wav", "snd\\menchang.wav",
    "snd\\gameover.wav", "snd\\hsletter.wav", "snd\\hsname.wav",   "snd\\eneexplo.wav", "snd\\bulexplo.wav",
    "snd\\basexplo.wav", "snd\\plaexplo.wav", "snd\\motexplo.wav", "snd\\newweapo.wav", "snd\\enemyfal.wav",
    "snd\\extralif.wav", "snd\\jump.wav",     "snd\\mothersh.wav",
};

// game_levels.cpp
i16 player_ship[GAME_SHIP_COUNT];
i16 player_bullets[GAME_PLAYER_BULLET_COUNT];
i16 enemies[GAME_ENEMY_COUNT];
i16 enemy_bullets[GAME_ENEMY_BULLET_COUNT];
i16 particles[GAME_PARTICLE_COUNT];
i16 level_type[GAME_LEVEL_COUNT];
float level_speed[GAME_LEVEL_COUNT];
i16 level_fire_interval[GAME_LEVEL_COUNT];
i16 level_fire_chance[GAME_LEVEL_COUNT];
char *level_bullet_kinds[GAME_LEVEL_COUNT];
char *level_rows[GAME_LEVEL_COUNT][GAME_LEVEL_ROW_COUNT];
i16 level_background[GAME_LEVEL_COUNT];
i16 level_ms_interval[GAME_LEVEL_COUNT];
i16 level_ms_speed[GAME_LEVEL_COUNT];
i32 level_count;
i16 ring_places[GAME_RING_COUNT];
float ring_x_radius[GAME_RING_COUNT];
float ring_z_radius[GAME_RING_COUNT];
i16 ring_step[GAME_RING_COUNT];
i32 extra_life_table[GAME_EXTRA_LIFE_COUNT];
i32 *Rand_Table;
u8 *Player_Movement_Table;
Star_Record *star_field;
Star_Record *planet_records;
char world_def_name[GAME_WORLD_NAME_SIZE];
char world_map_name[GAME_WORLD_NAME_SIZE];
u8 world_loaded;
u8 game_init_flag;
float left_limit, right_limit;

// game_logic_player.cpp
float player_x, player_y, player_z;
float ship_velocity;
float fire_cooldown;
u8 jumping;
float jump_phase;
float jump_height;
i32 jumps_left;
u8 weapon;
i32 weapon_shots;
i32 score;
i32 lives;
i32 score_snapshot;
i32 next_extra_life;
double extra_life_message_timer;
u8 player_exploding;
float explosion_timer;
u8 bunker_hp[4];
i8 bunker_stage[4];
u8 bunker_rebuild;
u8 movement_byte;
float depth_light_ref;

// game_logic_enemy.cpp
float formation_dir;
float formation_speed;
float ring_sway;
u8 formation_landed;
u8 descent_stopped;
float landed_hit_timer;
i32 formation_size;
i32 enemies_alive;
i32 motherships_left;
float mothership_timer;
float mothership_speed;
float difficulty_timer;
float fire_interval;
float fire_chance;
float fire_timer;
float clear_timer;
double camera_x, camera_target, camera_aim_x, camera_height, camera_z;
i32 camera_zoom;
i32 level;
i32 game_round;
u8 level_intro, level_outro;
u8 life_lost;
u8 keep_ship_velocity;

// game_draw.cpp
i32 star_horizon, star_centre_x;
float credits_scroll = 99999.0f;

// game_flow.cpp
u8 demo_playback;
u8 demo_recording;
i32 demo_index;
u8 next_demo;
u8 demos_music = 1;
float picture_timer;
u8 picture_entry;
u8 picture_world_loaded;
i32 demo_step;
i32 demo_step_count;
i32 rand_index;
i32 rand_count;
u8 menu_open, menu_page;
// On the language screen this counts rows, not slots: with three languages, up from row 0 gives
// -1, which wraps to 2, and down from 2 gives 3, which wraps to 0.
i32 menu_selection;
u8 game_halted;
float game_over_timer;
u8 name_entry;
float ui_debounce;
float attract_idle;
Flow_Text_Drawer flow_draw_text;
Flow_Sprite_Drawer flow_draw_sprite;

// game_hiscore.cpp
i32 hi_score_value[GAME_HI_SCORE_COUNT];
char *hi_score_name[GAME_HI_SCORE_COUNT];
u8 hi_score_names_loaded;
// Zero is a valid place in the high-score arrays, so -1 is the value that names none of them.
i32 hi_score_entry = -1;
i8 name_cursor;
u8 name_marker_blink;
float name_marker_timer;

// game_texts.cpp
char *game_messages[GAME_MESSAGE_SLOTS];
// Goes up only after a slot is filled, so game_message can refuse every number from here on, and a
// free after a broken-off load releases exactly what was stored.
i32 message_count;
// This array has no run-time initialiser, so it is zeroed before the one in game_texts.cpp points
// every slot at an empty line. An initialiser that ran code here could come later and undo that,
// as the order between source files is not fixed.
char *game_credits[GAME_CREDIT_SLOTS];
i32 credit_count;
i32 language_chosen;
i32 language_number;
// Languages offered, which can leave gaps in the slots: with entries 1 and 3 included it is 2,
// slots 0 and 2 are filled, and menu row 1 means slot 2.
i32 language_count;
char *language_names[GAME_LANGUAGE_SLOTS];
i32 language_numbers[GAME_LANGUAGE_SLOTS];
KS_BITMAP language_flags[GAME_LANGUAGE_SLOTS];
KS_BITMAP language_background;
KS_FONT language_title_font, language_name_font, language_highlight_font;
// Set after the first attempt even when a font failed to load, so the files are not tried again on
// each pass; free_language_screen clears it.
i32 language_fonts_loaded;
i32 show_stars;
i32 show_planets;
// Load_Preferences sets this to 1 without reading the INI file and Save_Preferences leaves it out,
// unlike show_stars and show_planets.
i32 show_debris;

// game_text_screen.cpp
Text_Screen help_page;
