// The game: the ship behind four bunkers, the formation above the tiled
// ground, the mothership, the attract mode, the menus and the high scores.
// Its state is a set of plain globals shared by every file of the game, as
// the tile world's are; each group below names the file that owns it (sets it
// up and documents it). Every game entity is a tile-world object taken from
// the pools of game_levels.cpp.
#pragma once

#include <atomic>

#include "ks_bit.h"
#include "ks_dsp.h"
#include "ks_font.h"
#include "ks_inp.h"
#include "ks_io.h"
#include "ks_mem.h"
#include "ks_play.h"
#include "ks_snd.h"
#include "ks_sys.h"
#include "ks_types.h"
#include "win_dialog.h"
#include "win_timer.h"
#include "win_types.h"
#include "world.h"

// ---- Capacities and fixed numbers ---------------------------------------------------
#define GAME_PARK 9999.0                 // x (and y, z) of a free pool entry
#define GAME_SHIP_COUNT 1
#define GAME_PLAYER_BULLET_COUNT 20
#define GAME_ENEMY_COUNT 60              // the formation, then the mothership
#define GAME_ENEMY_BULLET_COUNT 20       // bullets, fragments, wrecks, power-ups
#define GAME_PARTICLE_COUNT 30
#define GAME_LEVEL_COUNT 50              // level tables; at most 48 definitions
#define GAME_LEVEL_ROW_COUNT 4
#define GAME_RING_COUNT 4
#define GAME_EXTRA_LIFE_COUNT 11
#define GAME_KEY_MAP_SIZE 256
#define GAME_RAND_TABLE_COUNT 10000      // recorded Demo_Rand numbers
#define GAME_MOVEMENT_TABLE_SIZE 20000   // recorded movement bytes
#define GAME_STAR_COUNT 250
#define GAME_PLANET_COUNT 10
#define GAME_WORLD_NAME_SIZE 32          // world file names: 31 characters
#define GAME_EFFECT_COUNT 23
#define GAME_MESSAGE_SLOTS 70            // at most 69 messages
#define GAME_CREDIT_SLOTS 150            // at most 149 credits lines
#define GAME_LANGUAGE_SLOTS 6
#define GAME_HI_SCORE_COUNT 10
#define GAME_HI_SCORE_SHOWN 5
#define GAME_LINE_SIZE 1000              // the game's text files: 999 characters a line
#define GAME_LOGIC_DT 0.3                // one logic step per 10 ms tick
#define GAME_MAX_STEPS_PER_PASS 20

// Entries of the key map MAPA_TECLADO (DirectInput scan codes).
enum {
  KEY_ESC = 0x01,
  KEY_MINUS = 0x0C,
  KEY_EQUALS = 0x0D,
  KEY_TAB = 0x0F,
  KEY_W = 0x11,
  KEY_I = 0x17,
  KEY_O = 0x18,
  KEY_P = 0x19,
  KEY_ENTER = 0x1C,
  KEY_LEFT_CONTROL = 0x1D,
  KEY_A = 0x1E,
  KEY_S = 0x1F,
  KEY_H = 0x23,
  KEY_L = 0x26,
  KEY_LEFT_SHIFT = 0x2A,
  KEY_B = 0x30,
  KEY_N = 0x31,
  KEY_SPACE = 0x39,
  KEY_F1 = 0x3B,
  KEY_F5 = 0x3F,
  KEY_F6 = 0x40,
  KEY_F7 = 0x41,
  KEY_F8 = 0x42,
  KEY_UP = 0x48,
  KEY_PAD_9 = 0x49,
  KEY_PAD_MINUS = 0x4A,
  KEY_LEFT = 0x4B,
  KEY_RIGHT = 0x4D,
  KEY_PAD_PLUS = 0x4E,
  KEY_DOWN = 0x50,
  KEY_PAD_3 = 0x51,
  // The device codes of the arrows (extended keys), as bound to the player.
  KEY_DEVICE_UP = 0xC8,
  KEY_DEVICE_LEFT = 0xCB,
  KEY_DEVICE_RIGHT = 0xCD,
  KEY_DEVICE_DOWN = 0xD0,
};

// Bits of a movement byte of a recorded game.
enum {
  MOVE_UP = 0x01,
  MOVE_DOWN = 0x02,
  MOVE_LEFT = 0x04,
  MOVE_RIGHT = 0x08,
  MOVE_FIRE = 0x10,
  MOVE_JUMP = 0x20,
};

// Parameters p4..p11 of a world object, as indices into its parameters[].
enum { P4 = 0, P5, P6, P7, P8, P9, P10, P11 };

// ---- game_shell.cpp: the program, its main loop and its services -----------------------
// 10 ms ticks not yet consumed: the timer thread adds, the window thread
// clamps and counts down (an increment that meets a decrement may be lost).
extern std::atomic<i32> timer_ticks;
extern i32 game_initialised;
extern i32 repaint_pending;
extern i32 game_running;          // 1 at start
extern i32 app_active;
extern i32 video_on;
extern i32 full_screen, low_res_full_screen, high_res_full_screen;
// The sound module keeps the next four through its configuration's pointers.
extern u32 sound_active;
extern u32 music_on, effects_on;              // 1 at start
extern i32 music_volume, effects_volume;      // 75 at start
extern u32 music_interpolation;               // 4 at start
extern i32 music_handle;
extern i32 music_playing;
extern KS_SOUND *sound_effect_handles[GAME_EFFECT_COUNT];
extern u32 timer_id;
extern KS_BITMAP game_screen;
extern KS_VIDEO_MODE current_video_mode;
extern KS_LANGUAGE_LIST *language_table;
extern u8 invulnerable;
extern i32 last_pass_steps;       // k: logic steps of the last pass that reached the step loop
extern double logic_dt;

extern char resource_archive_name[50];
extern char splash_section[30];
extern char settings_ini_name[50];
extern char app_title[30];
extern char language_file_name[50];
extern char window_class_name[30];
extern char help_file_name[64];

extern KS_SYS_CONFIG sys_config;
extern KS_DSP_PARAMS dsp_params;
extern KS_DSP_VIDEO_OPTIONS video_options;
extern KS_MEM_CONFIG mem_config;
extern KS_IO_CONFIG io_config;
extern KS_INP_CONFIG inp_config;
extern KS_PLAY_CONFIG play_config;
extern KS_SND_CONFIG sound_config;  // the sound module keeps its own pointer under the shorter name
extern KS_RESOLUTION resolution_list[5];
extern KS_PLAYER player_1;
extern const char *const sound_effect_files[GAME_EFFECT_COUNT];

extern u8 *MAPA_TECLADO;          // 256 entries, allocated by Game_Init

int game_main(HINSTANCE instance, const char *command_line, int show_command);  // WinMain
void CALLBACK timer_callback(UINT id, UINT message, DWORD_PTR user, DWORD_PTR reserved1, DWORD_PTR reserved2);
LRESULT game_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
void repaint_callback(void);
INT_PTR about_box_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
void close_application(void);
// One pass of the main loop after a message was dispatched: input, key map,
// picture, overlays, presentation, flow and the logic steps.
void main_loop_pass(void);
void play_sound_effect(i32 effect);
void play_music(const char *file_name);
void stop_music(void);
void present_frame(void);
i32 get_sound_effects_on(void);
i32 get_music_on(void);
i32 get_full_screen(void);
i32 get_low_res_full_screen(void);
i32 get_high_res_full_screen(void);
i32 get_music_volume(void);
i32 get_sound_volume(void);
i32 open_help_page(void);
void bind_player_keys(void);
i32 any_key_released(void);
void Decay_Analog_Keys(void);
void Clear_Edge_Keys(void);
// Report words of the modules started with a word rather than a record (all 0).
extern u32 error_report, list_report, string_report, font_report;
// The command line as handed to the display module (a copy it may cut into words).
extern char program_command_line[512];
// The program's own resources: string 101, the menu, the icon and the about box.
// Returns 0 when one could not be stored.
i32 game_resources_register(void);
// Steps 5 and 10 of a pass: the hotkeys and the key map from this frame's
// input, and the logic steps of the pending ticks.
void update_key_map(void);
void run_logic_steps(void);
// The main loop: one message at most, then one pass, until WM_QUIT, whose
// code it returns.
int run_main_loop(void);

// ---- game_levels.cpp: pools, level tables, worlds, level and life start ----------------
extern i16 player_ship[GAME_SHIP_COUNT];
extern i16 player_bullets[GAME_PLAYER_BULLET_COUNT];
extern i16 enemies[GAME_ENEMY_COUNT];
extern i16 enemy_bullets[GAME_ENEMY_BULLET_COUNT];
extern i16 particles[GAME_PARTICLE_COUNT];

extern i16 level_type[GAME_LEVEL_COUNT];
extern float level_speed[GAME_LEVEL_COUNT];
extern i16 level_fire_interval[GAME_LEVEL_COUNT];
extern i16 level_fire_chance[GAME_LEVEL_COUNT];
extern char *level_bullet_kinds[GAME_LEVEL_COUNT];
extern char *level_rows[GAME_LEVEL_COUNT][GAME_LEVEL_ROW_COUNT];
extern i16 level_background[GAME_LEVEL_COUNT];
extern i16 level_ms_interval[GAME_LEVEL_COUNT];
extern i16 level_ms_speed[GAME_LEVEL_COUNT];
extern i32 level_count;

extern i16 ring_places[GAME_RING_COUNT];
extern float ring_x_radius[GAME_RING_COUNT];
extern float ring_z_radius[GAME_RING_COUNT];
extern i16 ring_step[GAME_RING_COUNT];

extern i32 extra_life_table[GAME_EXTRA_LIFE_COUNT];
extern i32 *Rand_Table;                 // GAME_RAND_TABLE_COUNT numbers
extern u8 *Player_Movement_Table;       // GAME_MOVEMENT_TABLE_SIZE bytes

typedef struct Star_Record {
  u8 active;
  float x, y, z;  // z is the depth, 40.0 when the star starts
} Star_Record;
extern Star_Record *star_field;         // GAME_STAR_COUNT records
extern Star_Record *planet_records;     // GAME_PLANET_COUNT records

extern char world_def_name[GAME_WORLD_NAME_SIZE];
extern char world_map_name[GAME_WORLD_NAME_SIZE];
extern u8 world_loaded;
extern u8 game_init_flag;

extern float left_limit, right_limit;

void Game_Init(u8 flag);
void Alloc_Stars(void);
void Free_Stars(void);
void Levels_Init(void);
void Free_Levels(void);
void Load_World(char *def_name, char *map_name);
void Unload_World(void);
void Create_Object_Pools(void);
void Start_Level(void);
void Reset_Life(void);
void Game_Deinit(void);
void Game_Shutdown(void);
void change_level(int world_number, int level_number);
int Compare_Star_Depth(const Star_Record *a, const Star_Record *b);
// The music file of a level in a round: "snd\1.s3m" to "snd\7.s3m", one level after another.
void level_music_name(i32 round, i32 level_number, char *name, size_t size);
// Pool helpers: an entry is free when its object's x is GAME_PARK.
bool object_is_free(i16 object);
void park_object(i16 object);
// The first free entry of a pool, or -1.
int first_free_entry(const i16 *pool, int count);
// Sets an object's sprite and binds it (which copies the sprite's p4..p11).
void set_object_sprite(i16 object, i16 sprite);

// ---- game_logic_player.cpp: the logic step, the ship, weapons, bullets, bunkers ---------
extern float player_x, player_y, player_z;
extern float ship_velocity;
extern float fire_cooldown;
extern u8 jumping;
extern float jump_phase;
extern float jump_height;
extern i32 jumps_left;
extern u8 weapon;
extern i32 weapon_shots;
extern i32 score;
extern i32 lives;
extern i32 score_snapshot;
extern i32 next_extra_life;
extern double extra_life_message_timer;
extern u8 player_exploding;
extern float explosion_timer;
extern u8 bunker_hp[4];
extern i8 bunker_stage[4];
extern u8 bunker_rebuild;
extern u8 movement_byte;        // the step's input, recorded or replayed
extern float depth_light_ref;

void Game_Logic_Step(void);
void Spawn_Particle(int sprite_offset, int age_rate, int size, int rise_rate, double x, double y, double z, int fade);
void Hit_Bunker(u8 debris, double x, double y, double z);
void Split_Bullet(int entry, u8 without_middle);
void Player_Hit(void);
void Set_Depth_Light(int object);

// ---- game_logic_enemy.cpp: formation, enemy fire, mothership, level end, camera --------
extern float formation_dir;
extern float formation_speed;
extern float ring_sway;
extern u8 formation_landed;
extern u8 descent_stopped;
extern float landed_hit_timer;
extern i32 formation_size;
extern i32 enemies_alive;
extern i32 motherships_left;
extern float mothership_timer;
extern float mothership_speed;
extern float difficulty_timer;
extern float fire_interval;
extern float fire_chance;
extern float fire_timer;
extern float clear_timer;
extern double camera_x, camera_target, camera_aim_x, camera_height, camera_z;
extern i32 camera_zoom;
extern i32 level;
extern i32 game_round;
extern u8 level_intro, level_outro;
extern u8 life_lost;
extern u8 keep_ship_velocity;

// Stages of the step that Game_Logic_Step calls in its order.
void Skip_Level_Key(void);          // stage 7
void Landed_Formation_Hits(void);   // stage 12
void Move_Formation(void);          // stage 16
void Update_Difficulty(void);       // stage 17
void Enemy_Fire(void);              // stage 18
void Level_Clear_And_Life(void);    // stage 19
void Move_Mothership(void);         // stage 20
void Zoom_Keys(void);               // stage 21
void Move_Camera(void);             // stage 23

// ---- game_draw.cpp: the picture of play, the status line -----------------------------
extern i32 star_horizon, star_centre_x;
extern float credits_scroll;        // 99999.0 at start-up

void Draw_Game(void);
void Draw_Status_Line(void);
void Draw_Loading_Message(void);
void Move_Stars_And_Credits(void);  // stage 2 of the logic step

// ---- game_flow.cpp: attract mode, recorded games, lost lives, overlays -----------------
extern u8 demo_playback;
extern u8 demo_recording;
extern i32 demo_index;
extern u8 next_demo;
extern u8 demos_music;              // 1 at start
extern float picture_timer;
extern u8 picture_entry;
extern u8 picture_world_loaded;
extern i32 demo_step;
extern i32 demo_step_count;
extern i32 rand_index;
extern i32 rand_count;              // numbers recorded in Rand_Table for the replay
extern u8 menu_open, menu_page;
extern i32 menu_selection;
extern u8 game_halted;
extern float game_over_timer;
extern u8 name_entry;
extern float ui_debounce;
extern float attract_idle;

i32 Demo_Rand(void);
void Demo_Init(void);
void Start_Attract_Mode(void);
void Update_Debounce(float dt);
void Update_Game_Flow(float dt);
void Draw_Overlays(float dt);
// A title centred on the sprite screen, squeezed to fit (level, pause, game over).
void Draw_Centred_Title(const char *text, int base_width);
// The steps of Demo_Init: the next entry of the attract list ('#', '$' or '@';
// 0 after an error), with its file name and time, through the caller's two
// line buffers; a picture world's file names; a recorded game read into the
// tables (0 after an error).
i32 Demo_Read_List(char *line, char *file_name, i32 *time);
void Demo_World_Names(const char *file_name, char *def_name, char *map_name, size_t size);
u8 Demo_Load_File(const char *file_name);
// The overlays' text and screen-sprite drawers: NULL draws with the tile
// world's sprite text and sprites; a test puts its own in to see what is drawn.
typedef void (*Flow_Text_Drawer)(const char *text, double x, double y, i32 tint, i32 brightness, u8 translucency,
                                 double height, double width, u8 flip_x, u8 flip_y, double spacing);
typedef void (*Flow_Sprite_Drawer)(i32 sprite, double x, double y, i32 tint, i32 brightness, u8 translucency,
                                   double height, double width, u8 flip_x, u8 flip_y);
extern Flow_Text_Drawer flow_draw_text;
extern Flow_Sprite_Drawer flow_draw_sprite;

// ---- game_menu.cpp ------------------------------------------------------------------------
#define GAME_MENU_ROWS 6
#define GAME_MENU_BAR_SIZE 50            // a volume bar: at most 49 characters

// Where a row of n characters goes: letters of `width` (squeezed when a long
// text would not fit the screen), `spacing` apart from `x`; the pointer at `pointer_x`.
typedef struct Menu_Row_Layout {
  i32 width, spacing, x, pointer_x;
} Menu_Row_Layout;

// A page's rows (texts, "" for an empty row) and the selectable range.
typedef struct Menu_Page_Rows {
  const char *text[GAME_MENU_ROWS];
  i32 base_width[GAME_MENU_ROWS];
  i32 count;
  i32 first, last;
} Menu_Page_Rows;

void Run_Menu(float dt);
Menu_Row_Layout menu_row_layout(const char *text, i32 base_width);
// The rows of `page`, with menu_selection clamped into them; 0 (after the
// error box) when a volume bar has no '-'.
i32 menu_page_rows(u8 page, Menu_Page_Rows *rows);
// The keys of one pass on the open page (steps after the drawing of Run_Menu).
void menu_keys(const Menu_Page_Rows *rows, float dt);
// `bar` (GAME_MENU_BAR_SIZE bytes) = `message` cut to fit, with the '-' of
// `volume` (1..100) marked '*'; 0 when the message holds no '-'.
i32 menu_volume_bar(const char *message, i32 volume, char *bar);

// ---- game_hiscore.cpp ---------------------------------------------------------------------
extern i32 hi_score_value[GAME_HI_SCORE_COUNT];
extern char *hi_score_name[GAME_HI_SCORE_COUNT];
extern u8 hi_score_names_loaded;
extern i32 hi_score_entry;          // -1 at start
extern i8 name_cursor;
extern u8 name_marker_blink;
extern float name_marker_timer;

void Load_Hi_Scores(void);
void Save_Hi_Scores(void);
void Free_Hi_Score_Names(void);
void Draw_Hi_Scores(void);
// One pass of the name entry (its keys, the table, the blinking marks); 1 when
// the name was confirmed and the table saved.
i32 Run_Name_Entry(float dt);
// The name symbol after `c` (direction 1, the Up key) or before it (-1, Down).
unsigned char hi_score_next_symbol(unsigned char c, int direction);
// The name entry's keys for one pass (1 when the name was confirmed and saved),
// and the blink of its marks after dt.
i32 name_entry_keys(void);
void name_marker_tick(float dt);

// ---- game_texts.cpp: messages, credits, languages, preferences ---------------------------
extern char *game_messages[GAME_MESSAGE_SLOTS];
extern i32 message_count;
extern char *game_credits[GAME_CREDIT_SLOTS];
extern i32 credit_count;
extern i32 language_chosen;
extern i32 language_number;
extern i32 language_count;
extern char *language_names[GAME_LANGUAGE_SLOTS];
extern i32 language_numbers[GAME_LANGUAGE_SLOTS];
extern KS_BITMAP language_flags[GAME_LANGUAGE_SLOTS];
extern KS_BITMAP language_background;
extern KS_FONT language_title_font, language_name_font, language_highlight_font;
extern i32 language_fonts_loaded;
extern i32 show_stars;
extern i32 show_planets;
extern i32 show_debris;

void load_language_texts(void);
void Load_Game_Messages(const char *file_name);
void Free_Game_Messages(void);
void Load_Credits(const char *file_name);
void Free_Credits(void);
void read_languages(void);
void select_language_screen(void);
void Load_Preferences(void);
void Save_Preferences(void);
// Message n, or "" when the message file holds fewer.
const char *game_message(int n);

// ---- game_text_screen.cpp: the help page ---------------------------------------------------
typedef struct Text_Screen {
  u32 state;          // bit 0 open (1 after loading, 3 after the first paint)
  KS_BITMAP background;
  KS_FONT font;
  i16 text_x, text_y;
  u32 tick;           // GetTickCount before which it may not close / open again
  u32 timeout;
  i32 line_count;
  char **lines;
  KS_RECT wanted;
} Text_Screen;
extern Text_Screen help_page;

i32 Text_Screen_Open(Text_Screen *screen, const char *file);
void Text_Screen_Load(Text_Screen *screen, const char *file);
void Text_Screen_Draw(Text_Screen *screen, KS_BITMAP *dst);
void Text_Screen_Paint(Text_Screen *screen, KS_BITMAP *dst, KS_FONT *font);
void Text_Screen_Close(Text_Screen *screen);
void Text_Screen_Free(Text_Screen *screen);
char *Text_Screen_Strdup(const char *text);

// ---- game_bio.cpp: the biofeedback device link -----------------------------------------------
typedef struct Bio_Readings {
  float minimum_a, minimum_b;
  float maximum_a, maximum_b;
  float average_a, average_b;
  float last_a, last_b;
} Bio_Readings;

i32 bio_load(void);
i32 bio_update(Bio_Readings *readings);
void bio_unload(void);
