// The program's spine: start-up of every engine module in its fixed order,
// the main loop (one picture and up to twenty fixed logic steps per pass),
// the 10 ms tick, the window procedure with the about box, the shut-down,
// the key map the rest of the game reads, and the small services (effects by
// number, music, the help page, the player's bindings).
#include <cstdio>
#include <cstring>
#include <vector>

#include "game.h"
#include "ks_error.h"
#include "ks_str.h"
#include "win_dialog.h"
#include "win_menu.h"
#include "win_message.h"
#include "win_resource.h"
#include "win_timer.h"
#include "win_window.h"
#include "world_render.h"
#include "world_shade.h"

namespace {

// Control runs from game_main, which fills the shared configuration records and starts the
// modules, into run_main_loop, which alternates at most one window message with one
// main_loop_pass. The timer callback only counts ticks and feeds the music; run_logic_steps later
// consumes those ticks on the window thread. A pass reads input into the key map, draws, and only
// then steps the logic, so a picture shows the state the previous pass left. close_application
// stops the timer first and then takes the modules down. Flags and the music handle cross between
// threads and need atomic access.
const char *const k_texts_file = "data\\texts.txt";
const char *const k_program_name = "GRELKVORRANCE";

// The timer thread reads these flags too; the sound module writes its own
// through the configuration's pointers.
u32 load_u32(const u32 *flag) { return __atomic_load_n(flag, __ATOMIC_ACQUIRE); }
// The acquire load pairs with the release store below, so the tick sees whatever was written
// before a handle was published.
i32 load_i32(const i32 *value) { return __atomic_load_n(value, __ATOMIC_ACQUIRE); }
// The music slot is read by the timer's pump while the window thread changes it.
void store_music_handle(i32 slot) { __atomic_store_n(&music_handle, slot, __ATOMIC_RELEASE); }

// A key press (bit 7) gives a strength that still holds 12 after the decays
// of as many steps as the last pass ran; an analog strength is kept as it is.
u8 key_strength(u8 action) {
  // Without bit 7 the value is already a strength, zero included, and passes through unchanged.
  if (!(action & 0x80)) return action;
  if (last_pass_steps <= 0) return 32;
  // Decay_Analog_Keys takes 4 per step: after a pass of 5 steps the strength is 32, and five
  // decays bring it back to 12.
  i32 strength = 4 * last_pass_steps + 12;
  // From 29 steps on the sum would be 128 or more; the cap keeps bit 7 clear.
  return (u8)(strength > 127 ? 127 : strength);
}

// A format from the data file is applied only when it converts exactly one
// argument of the kind the caller passes (a text, or an integer); any other
// format would read arguments that were never passed, so it is shown as it
// stands. `kinds` lists the conversion characters allowed.
bool format_takes_one(const char *format, const char *kinds) {
  // "Level %3d of 100%%" counts one conversion and passes for integers; "%d %d" counts two and
  // fails.
  int conversions = 0;
  for (const char *p = format; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    // A doubled percent sign prints itself and takes no argument.
    if (*p == '%') continue;
    while (*p && std::strchr("-+ #0", *p)) ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      while (*p >= '0' && *p <= '9') ++p;
    }
    // The end of the string is tested first because strchr would also find the terminator in
    // `kinds`. A star width or a length modifier such as the l in "%ld" fails here too, since
    // neither is in the lists passed.
    if (!*p || !std::strchr(kinds, *p)) return false;
    ++conversions;
  }
  // A format with no conversion is refused as well, so its text is printed literally and a "%%" in
  // it stays doubled.
  return conversions == 1;
}

void apply_text_format(char *out, size_t size, const char *format, const char *text) {
  if (format_takes_one(format, "s"))
    snprintf(out, size, format, text);
  else
    snprintf(out, size, "%s", format);
}

void apply_number_format(char *out, size_t size, const char *format, i32 number) {
  if (format_takes_one(format, "diuxX"))
    snprintf(out, size, format, number);
  else
    snprintf(out, size, "%s", format);
}

// Copies as much of `text` as the buffer holds, always terminated.
void copy_cut(char *out, size_t size, const char *text) {
  // `size` must be at least 1, or size - 1 wraps around. With a size of 8, a text of 10 characters
  // is cut to 7 plus the terminator.
  size_t length = std::strlen(text);
  if (length >= size) length = size - 1;
  std::memcpy(out, text, length);
  out[length] = '\0';
}

// The result is never null, so callers can hand it straight to a "%s" when they build section
// names.
const char *current_abbreviation(void) {
  KS_LANGUAGE *language = ks_dsp_language_current(language_table);
  return language && language->abbreviation ? language->abbreviation : "";
}

// The menu resource of every language the display's table names: the
// English layout (the texts of the other languages come from the language
// file's full-screen labels and the game's own screens).
const PLAT_MENU_ITEM k_menu_items[] = {
    {0, MF_POPUP, 0, "&Game"},
    {1, MF_POPUP, 0, "&Language"},
    {2, 0, 59999, "Available Languages"},
    {1, 0, 40004, "&Back to Game"},
    {1, MF_SEPARATOR, 0, ""},
    {1, 0, 40005, "E&xit\tAlt+F4"},
    {0, MF_POPUP, 0, "&Display"},
    {1, 0, 50001, "&Low-res Fullscreen"},
    {1, 0, 50002, "&High-res Fullscreen"},
    {1, MF_SEPARATOR, 0, ""},
    {1, 0, 50003, "&Fullscreen\tF4"},
    {1, 0, 50004, "256 &Colors (Faster)"},
    {1, 0, 50005, "Default &Size"},
    {1, MF_SEPARATOR, 0, ""},
    {1, MF_POPUP, 0, "Change &Resolution"},
    {2, 0, 59999, "Available Modes"},
    {0, MF_POPUP, 0, "&Sound"},
    {1, 0, KS_SND_CMD_MUSIC, "Digital &Music\tF2"},
    {1, 0, KS_SND_CMD_EFFECTS, "Sound &Effects\tF3"},
    {1, MF_SEPARATOR, 0, ""},
    {1, MF_POPUP, 0, "Music &Quality"},
    {2, 0, KS_SND_CMD_QUALITY_LOW, "&Low (faster)"},
    {2, 0, KS_SND_CMD_QUALITY_MEDIUM, "&Medium"},
    {2, 0, KS_SND_CMD_QUALITY_HIGH, "&High (slower)"},
    {0, MF_POPUP, 0, "&Help"},
    {1, 0, 41001, "&Help\tF1"},
    {1, 0, 41002, "&About"},
};
// Each of these languages gets the same menu bytes in game_resources_register.
const LANGID k_menu_languages[] = {0x0409, 0x040C, 0x040A, 0x0407, 0x0410, 0x0816, 0x0411};

}  // namespace

// Registers the archive name string, menus, icon and about box that game_main and the window
// procedure look up by number or name, so it has to run before them. It returns 0 at the first
// failure and leaves earlier registrations in place.
i32 game_resources_register(void) {
  if (!plat_resource_string_add(MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), 101, "resource.dat")) return 0;

  const int menu_count = (int)(sizeof(k_menu_items) / sizeof(k_menu_items[0]));
  // The template writer is called twice: with a null buffer it reports the size needed, then it
  // fills a buffer of that size. A different second result counts as failure.
  std::vector<BYTE> menu(plat_menu_template_write(k_menu_items, menu_count, nullptr, 0));
  if (menu.empty() || plat_menu_template_write(k_menu_items, menu_count, menu.data(), menu.size()) != menu.size())
    return 0;
  char quoted[64];
  snprintf(quoted, sizeof(quoted), "\"%s\"", k_program_name);
  for (LANGID language : k_menu_languages)
    if (!plat_resource_add(RT_MENU, quoted, language, menu.data(), (DWORD)menu.size())) return 0;

  // The icon: 32 x 32 pixels, 0xAARRGGBB, a light ring on dark blue.
  std::vector<BYTE> icon(32 * 32 * 4);
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < 32; x++) {
      // Doubled coordinates put the centre between pixels 15 and 16 without fractions. The limits
      // 500 and 900 are squared doubled radii, so the ring runs from about 11.2 to 15 pixels.
      int dx = 2 * x - 31, dy = 2 * y - 31, r2 = dx * dx + dy * dy;
      u32 pixel = (r2 > 500 && r2 < 900) ? 0xFFE0E0FFu : 0xFF101040u;
      // The lowest byte goes first, giving blue, green, red, alpha in memory: 0xFF101040 is stored
      // as 40 10 10 FF.
      for (int b = 0; b < 4; b++) icon[(size_t)(y * 32 + x) * 4 + b] = (BYTE)(pixel >> (8 * b));
    }
  if (!plat_resource_add(RT_GROUP_ICON, quoted, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), icon.data(),
                         (DWORD)icon.size()))
    return 0;

  const PLAT_DIALOG dialog = {DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_CENTER | DS_SETFONT,
                              0, 0, 0, 188, 96, "", 8, "Arial"};
  std::vector<PLAT_DIALOG_ITEM> items;
  // Seven text lines stand at heights 10 to 70, just above the button at 80. about_box_proc fills
  // 101, 102 and 107 by these numbers.
  for (WORD id = 101; id <= 107; id++)
    items.push_back({WS_CHILD | WS_VISIBLE | SS_CENTER, 0, 4, (SHORT)(10 * (id - 100)), 180, 8, id,
                     PLAT_DLG_STATIC, ""});
  items.push_back({WS_CHILD | WS_VISIBLE | SS_ICON, 0, 4, 4, 32, 32, 108, PLAT_DLG_STATIC, k_program_name});
  // Number 1 is the command about_box_proc accepts for closing the box.
  items.push_back({WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 0, 80, 80, 29, 14, 1, PLAT_DLG_BUTTON, "&Ok"});
  std::vector<BYTE> dialog_data(plat_dialog_template_write(&dialog, items.data(), (int)items.size(), nullptr, 0));
  if (dialog_data.empty() ||
      plat_dialog_template_write(&dialog, items.data(), (int)items.size(), dialog_data.data(),
                                 dialog_data.size()) != dialog_data.size())
    return 0;
  return plat_resource_add(RT_DIALOG, "AboutBox", MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), dialog_data.data(),
                           (DWORD)dialog_data.size())
             ? 1
             : 0;
}

// ---- Start-up and the main loop ------------------------------------------------------

int game_main(HINSTANCE instance, const char *command_line, int show_command) {
  // The archive name must be in its buffer before io_config passes it to the file module.
  if (LoadStringA(instance, 101, resource_archive_name, (int)sizeof(resource_archive_name)) == 0) {
    ks_dsp_message_box("Couldn't load the resource strings", nullptr, 0);
    return 0;
  }
  engine_set_play_sound(play_sound_effect);

  snprintf(program_command_line, sizeof(program_command_line), "%s", command_line ? command_line : "");
  // The record keeps pointers to global buffers such as app_title and window_class_name, whose
  // texts are read from the data file further down but before ks_dsp_init.
  dsp_params = KS_DSP_PARAMS{};
  dsp_params.debug_names = 0;
  dsp_params.class_name = window_class_name;
  dsp_params.title = app_title;
  dsp_params.menu = k_program_name;
  dsp_params.spare = k_program_name;
  dsp_params.icon = k_program_name;
  dsp_params.cursor = nullptr;
  dsp_params.resolutions = resolution_list;
  dsp_params.x = -1;
  dsp_params.y = -1;
  dsp_params.design_w = 800;
  dsp_params.design_h = 600;
  dsp_params.min_w = 640;
  dsp_params.margin_x = 0;
  dsp_params.min_h = 480;
  dsp_params.margin_y = 0;
  dsp_params.game_menu = 0;
  dsp_params.language_item = 0;
  dsp_params.languages = nullptr;
  dsp_params.language_changed = load_language_texts;
  dsp_params.display_menu = 1;
  dsp_params.resolution_item = 7;
  dsp_params.mode_menu = 0;
  dsp_params.mode_offset = 2;
  dsp_params.fullscreen_default = 0;
  // These are addresses, not values: the main loop and the timer look at the same app_active and
  // video_on that the display module is given.
  dsp_params.active = &app_active;
  dsp_params.video_on = &video_on;
  dsp_params.fullscreen = &full_screen;
  dsp_params.lowres = &low_res_full_screen;
  dsp_params.highres = &high_res_full_screen;
  dsp_params.hinstance = instance;
  dsp_params.cmdline = program_command_line;
  dsp_params.show = show_command;
  dsp_params.wndproc = game_window_proc;

  sys_config = KS_SYS_CONFIG{0, 0, 0};
  if (!ks_sys_init(&sys_config)) return 0;

  error_report = list_report = string_report = font_report = 0;
  mem_config = KS_MEM_CONFIG{0, 36700160u};
  io_config = KS_IO_CONFIG{0, 0, resource_archive_name, settings_ini_name};
  // From the file module down to the system module, close_application undoes this sequence in
  // exact reverse; a module added here needs its place there.
  ks_error_init(&error_report);
  ks_list_init(&list_report);
  ks_mem_init(&mem_config);
  ks_str_init(&string_report);
  ks_io_init(&io_config);
  ks_font_init(&font_report);

  // The INI reader's size counts the characters it may deliver and writes its
  // terminator after them, so each buffer is handed one byte short of its size.
  ks_io_ini_get_string("Application", "StartSplash", splash_section, sizeof(splash_section) - 1,
                       k_texts_file);
  ks_io_ini_get_string("Application", "INIFile", settings_ini_name, sizeof(settings_ini_name) - 1,
                       k_texts_file);
  ks_io_ini_get_string("Application", "Title", app_title, sizeof(app_title) - 1, k_texts_file);
  // Needs both the settings file name and the title, so it follows their reads.
  ks_io_settings_setup(settings_ini_name, app_title);

  ks_io_ini_get_string("Application", "LNGFile", language_file_name, sizeof(language_file_name) - 1,
                       k_texts_file);
  language_table = ks_dsp_languages_load(language_file_name);
  // With a stored language the selection screen is skipped; otherwise language_chosen stays as it
  // was and main_loop_pass shows that screen while it is zero.
  if (ks_io_ini_get_int("Application", "Language", &language_number, ks_io_ini_path_get()))
    language_chosen = 1;
  else
    read_languages();

  // The table exists only from here on, so the null set earlier is replaced before the splash and
  // the display start use the record.
  dsp_params.languages = language_table;
  // The joined name is built in a separate buffer because snprintf may not read from the buffer it
  // writes. A section "Splash" with abbreviation "EN" becomes "Splash_EN".
  char section[sizeof(splash_section) + 64];
  snprintf(section, sizeof(section), "%s_%s", splash_section, current_abbreviation());
  copy_cut(splash_section, sizeof(splash_section), section);
  ks_dsp_splashon(k_texts_file, splash_section, &dsp_params);

  ks_io_ini_get_string("Application", "Class", window_class_name, sizeof(window_class_name) - 1,
                       k_texts_file);
  ks_io_ini_get_string("Application", "HLPFile", help_file_name, 50, k_texts_file);

  if (!ks_dsp_init(&dsp_params)) return 0;

  inp_config = KS_INP_CONFIG{0, 0};
  play_config = KS_PLAY_CONFIG{0};
  ks_inp_init(&inp_config);
  ks_play_init(&play_config);

  // The sound module receives the addresses of the flags and volumes, so the getters and the timer
  // see its changes without being told.
  sound_config = KS_SND_CONFIG{0,       &sound_active,   &music_on, &effects_on, &music_volume, &effects_volume,
                             &music_interpolation, 2, 3};
  ks_snd_init(&sound_config);
  // Effects without a file keep a null slot, which play_sound_effect and close_application both
  // skip.
  for (int n = 0; n < GAME_EFFECT_COUNT; n++)
    sound_effect_handles[n] = sound_effect_files[n] ? ks_snd_load(sound_effect_files[n]) : nullptr;

  ks_play_register(&player_1);
  ks_play_setup(&player_1, 1, KEY_DEVICE_UP, KEY_DEVICE_DOWN, KEY_DEVICE_LEFT, KEY_DEVICE_RIGHT, KEY_I, KEY_O,
                KEY_SPACE, KEY_B, KEY_N, KEY_ESC);

  // repaint_callback may be called from here on, before the game is ready; until game_initialised
  // is set it only notes the request.
  video_options = KS_DSP_VIDEO_OPTIONS{0, &current_video_mode, &game_screen, repaint_callback, 0,
                                       KS_DSP_USE_3D | KS_DSP_FULLSCREEN_ONLY, 16};
  if (!ks_dsp_video_start(&video_options)) return 0;

  timer_id = ks_dsp_timer_init(timer_callback, 10);
  if (timer_id == 0) return 0;

  if (repaint_pending) repaint_callback();

  // The limits are the last valid coordinates: a screen 800 wide gives 799.
  view_max_x = game_screen.w - 1;
  view_max_y = game_screen.h - 1;
  Game_Init(0);

  Demo_Init();
  // Set only after Game_Init and Demo_Init, because it lets both main_loop_pass and
  // repaint_callback draw the game.
  game_initialised = 1;
  Start_Attract_Mode();
  ks_dsp_splashoff();

  return run_main_loop();
}

// Returns the exit code carried by WM_QUIT. A pass follows every other message too, so a full
// queue cannot hold up the picture for long.
int run_main_loop(void) {
  for (;;) {
    MSG msg;
    UINT remove = PM_REMOVE | (ks_dsp_game_flag_get(&app_active) ? PM_NOYIELD : 0u);
    if (PeekMessageA(&msg, nullptr, 0, 0, remove)) {
      if (msg.message == WM_QUIT) return (int)msg.wParam;
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    main_loop_pass();
  }
}

// This function only switches map entries on; Clear_Edge_Keys and Decay_Analog_Keys take them away
// after the logic has read them. Keys tested by release act once per stroke, those tested as held
// are set again on every pass.
void update_key_map(void) {
  u8 *map = MAPA_TECLADO;
  if (!map) return;
  const bool ctrl_shift = ks_inp_held(KEY_LEFT_CONTROL) && ks_inp_held(KEY_LEFT_SHIFT);

  if (demo_playback && ks_inp_get_any()) map[KEY_A] = 1;
  if (ks_inp_released(KEY_L) && ctrl_shift) map[KEY_F5] = 1;
  if (ks_inp_released(KEY_I) && ctrl_shift) invulnerable = invulnerable ? 0 : 1;
  if (ks_inp_held(KEY_ESC)) map[KEY_ESC] = 1;
  if (ks_inp_released(KEY_P)) map[KEY_P] = 1;
  if (ks_inp_released(KEY_F1)) open_help_page();
  // In the menu Enter comes from a release, so a key still held down from before does not confirm
  // an entry.
  if (menu_open) {
    if (any_key_released()) map[KEY_ENTER] = 1;
  } else if (ks_inp_held(KEY_ENTER)) {
    map[KEY_ENTER] = 1;
  }
  if (ks_inp_held(KEY_TAB)) map[KEY_TAB] = 1;

  // The indices follow the order of the keys given to ks_play_setup: up, down, left, right, then 6
  // for space and 7 for the second action. Left wins over right and up over down when both are
  // active.
  const u8 *action = player_1.action;
  if (action[2])
    map[KEY_LEFT] = key_strength(action[2]);
  else if (action[3])
    map[KEY_RIGHT] = key_strength(action[3]);
  if (action[0])
    map[KEY_UP] = 1;
  else if (action[1])
    map[KEY_DOWN] = 1;
  // The menu already gets its Enter from key releases above; taking the actions as well would
  // confirm on the press.
  if (!menu_open) {
    if (action[6]) map[KEY_SPACE] = 1;
    if (action[7]) map[KEY_ENTER] = 1;
  }
}

// Consumes the ticks counted by the timer, one logic step for each, and leaves the step count for
// key_strength in the next pass.
void run_logic_steps(void) {
  i32 pending = timer_ticks.load();
  if (pending <= 0) {
    if (pending < 0) timer_ticks.store(0);
    Clear_Edge_Keys();
    last_pass_steps = 0;
    return;
  }
  // After a long stall the backlog is thrown away: with a limit of twenty, 50 waiting ticks become
  // 20 steps instead of a slow catch-up.
  if (pending > GAME_MAX_STEPS_PER_PASS) timer_ticks.store(GAME_MAX_STEPS_PER_PASS);

  i32 steps = 0;
  do {
    logic_dt = GAME_LOGIC_DT;
    steps++;
    // A paused state skips the logic but still uses up its tick, so no burst of steps follows when
    // play resumes.
    if (!game_halted && game_over_timer == 0.0f && picture_timer == 0.0f && !(help_page.state & 1))
      Game_Logic_Step();
    // fetch_sub returns the count before the subtraction, hence the extra - 1. Three ticks give
    // three steps, and ticks arriving meanwhile lengthen the loop.
    Decay_Analog_Keys();
  } while (timer_ticks.fetch_sub(1) - 1 > 0);
  last_pass_steps = steps;
  // Cleared after the loop, not inside it, so every step of the pass sees the same key strokes.
  Clear_Edge_Keys();
}

void main_loop_pass(void) {
  // close_application clears game_running, which keeps later passes away from released modules.
  // The sleep spares the processor while the window is inactive.
  if (!ks_dsp_game_flag_get(&app_active) || !ks_dsp_game_flag_get(&video_on) || !game_running) {
    Sleep(250);
    return;
  }
  // Without a new tick there is nothing to advance, so a pass draws at most once per tick.
  if (!game_initialised || timer_ticks.load() == 0) return;

  ks_inp_update();
  ks_play_update();
  update_key_map();

  if (!language_chosen) {
    select_language_screen();
    Clear_Edge_Keys();
  } else if (help_page.state & 1) {
    Text_Screen_Draw(&help_page, &game_screen);
    // Releases before help_page.tick are ignored. Clearing the keys after closing keeps the
    // closing stroke from reaching the game.
    if (GetTickCount() >= help_page.tick && any_key_released()) {
      Text_Screen_Close(&help_page);
      Clear_Edge_Keys();
    }
  } else if (picture_timer != 0.0f) {
    draw_background(camera_x, camera_height);
  } else {
    Draw_Game();
  }

  // The waiting ticks plus one serve as the elapsed time: 3 waiting ticks give 4.0. The counter is
  // read afresh for each of the three calls, so a tick in between can make their values differ.
  if (!(help_page.state & 1) && language_chosen) Draw_Overlays((float)(timer_ticks.load() + 1));
  ks_dsp_display_update();
  Update_Debounce((float)(timer_ticks.load() + 1));
  Update_Game_Flow((float)(timer_ticks.load() + 1));
  run_logic_steps();
}

// ---- Tick, window procedure, repaint, about box, shut-down ---------------------------------

void CALLBACK timer_callback(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
  // No ticks are counted while inactive, so play does not leap forward when the window returns.
  // The music below is fed regardless.
  if (ks_dsp_game_flag_get(&app_active) && ks_dsp_game_flag_get(&video_on)) timer_ticks.fetch_add(1);
  if (load_u32(&music_on) && load_u32(&sound_active)) ks_snd_update(load_i32(&music_handle));
}

LRESULT game_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CLOSE) {
    close_application();
  } else if (message == WM_COMMAND) {
    // The whole wparam is compared, so only commands with a zero high word match, as menu choices
    // send them.
    switch (wparam) {
      case 40004:
        PostMessageA(window, WM_LBUTTONDOWN, 0, 0);
        break;
      case 40005:
        // Posting WM_CLOSE sends the menu's exit through the same path as closing the window.
        PostMessageA(window, WM_CLOSE, 0, 0);
        break;
      case 41001:
        open_help_page();
        break;
      case 41002:
        // The call blocks until EndDialog, so no pass runs meanwhile; the ticks that pile up are
        // cut by run_logic_steps.
        DialogBoxParamA(dsp_params.hinstance, "AboutBox", window, about_box_proc, 0);
        break;
      default:
        break;
    }
  }
  // Every message goes on to the input, sound and display modules, including those acted on above.
  ks_inp_hook(window, message, wparam, lparam);
  ks_snd_hook(window, message, (u32)wparam, (u32)lparam);
  return ks_dsp_window_proc(window, message, wparam, lparam);
}

void repaint_callback(void) {
  if (!game_initialised) {
    repaint_pending = 1;
    return;
  }
  // Height comes before width in this call, and both are last coordinates, as at start-up.
  set_view_size(game_screen.h - 1, game_screen.w - 1);
  if (picture_timer != 0.0f)
    draw_background(camera_x, camera_height);
  else
    Draw_Game();
  repaint_pending = 0;
}

INT_PTR about_box_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  if (message == WM_INITDIALOG) {
    char section[80], title[80], format[80], text[80];
    snprintf(section, sizeof(section), "AboutBox_%s", current_abbreviation());

    // Emptied first, so the buffer holds a valid text even if the read leaves it alone.
    title[0] = '\0';
    ks_io_ini_get_string("Application", "Title", title, sizeof(title) - 1, k_texts_file);
    SetDlgItemTextA(dialog, 101, title);

    format[0] = '\0';
    ks_io_ini_get_string(section, "Title", format, sizeof(format) - 1, k_texts_file);
    apply_text_format(text, sizeof(text), format, title);
    SetWindowTextA(dialog, text);

    text[0] = '\0';
    ks_io_ini_get_string("Application", "Version", text, sizeof(text) - 1, k_texts_file);
    SetDlgItemTextA(dialog, 102, text);

    format[0] = '\0';
    ks_io_ini_get_string(section, "Memory", format, sizeof(format) - 1, k_texts_file);
    apply_number_format(text, sizeof(text), format, ks_mem_used_get());
    SetDlgItemTextA(dialog, 107, text);

    RECT main_rect = {0, 0, 0, 0}, dialog_rect = {0, 0, 0, 0};
    GetWindowRect(ks_dsp_hwnd, &main_rect);
    GetWindowRect(dialog, &dialog_rect);
    // Centres the box on the main window: a window from 100 to 900 and a box 300 wide give 100 +
    // 400 - 150 = 350.
    int x = main_rect.left + (main_rect.right - main_rect.left) / 2 - (dialog_rect.right - dialog_rect.left) / 2;
    int y = main_rect.top + (main_rect.bottom - main_rect.top) / 2 - (dialog_rect.bottom - dialog_rect.top) / 2;
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    // SWP_NOSIZE makes the two zero sizes count for nothing.
    SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE);
    return 1;
  }
  // 1 is the button; 2 is the standard cancel command, sent by the Escape key or the close box.
  if (message == WM_COMMAND && (wparam == 1 || wparam == 2)) {
    EndDialog(dialog, 1);
    return 1;
  }
  return 0;
}

void close_application(void) {
  game_running = 0;
  // The timer goes before the music because its callback feeds the handle that is unloaded below.
  ks_dsp_timer_deinit(&timer_id);
  timer_ticks.store(0);

  Text_Screen_Close(&help_page);
  ks_snd_music_stop(music_handle);
  Game_Shutdown();
  ks_snd_music_unload(music_handle);
  store_music_handle(0);
  for (KS_SOUND *sound : sound_effect_handles)
    if (sound) ks_snd_free(sound);

  ks_snd_deinit();
  ks_font_deinit();
  ks_dsp_deinit();
  ks_dsp_languages_free(language_table);
  ks_play_deinit();
  ks_inp_deinit();
  ks_io_deinit();
  ks_str_deinit();
  ks_mem_deinit();
  ks_list_deinit();
  ks_error_deinit();
  ks_sys_deinit();
}

// ---- Services ---------------------------------------------------------------------------

void play_sound_effect(i32 effect) {
  // Effects are numbered from 1, so effect 1 uses slot 0 and GAME_EFFECT_COUNT is itself valid.
  if (!effects_on || effect < 1 || effect > GAME_EFFECT_COUNT) return;
  KS_SOUND *sound = sound_effect_handles[effect - 1];
  if (sound) ks_snd_play(sound, 0, 0);
}

// Does nothing unless play_music started a piece; afterwards the zero handle tells the tick that
// nothing is loaded.
void stop_music(void) {
  if (!music_playing) return;
  music_playing = 0;
  ks_snd_music_stop(music_handle);
  ks_snd_music_unload(music_handle);
  store_music_handle(0);
}

// The current piece is stopped first in every case, so a null or empty name simply means silence,
// and so does a failed load.
void play_music(const char *file_name) {
  stop_music();
  if (!file_name || !*file_name) return;
  store_music_handle(ks_snd_music_load(file_name));
  if (music_handle) {
    ks_snd_music_start(music_handle);
    music_playing = 1;
  }
}

void present_frame(void) { ks_dsp_display_update(); }

i32 get_sound_effects_on(void) { return (i32)effects_on; }
i32 get_music_on(void) { return (i32)music_on; }
i32 get_full_screen(void) { return full_screen; }
// Only the low byte counts: 0x100 reads as off.
i32 get_low_res_full_screen(void) { return low_res_full_screen & 0xFF; }
i32 get_high_res_full_screen(void) { return high_res_full_screen & 0xFF; }
i32 get_music_volume(void) { return music_volume; }
i32 get_sound_volume(void) { return effects_volume; }

// The page takes the whole screen as its area, which must be set before opening. The result comes
// from bit 0 of its state, the bit the main loop also tests.
i32 open_help_page(void) {
  help_page.wanted.x = 0;
  help_page.wanted.y = 0;
  help_page.wanted.w = game_screen.w;
  help_page.wanted.h = game_screen.h;
  Text_Screen_Open(&help_page, help_file_name);
  return (help_page.state & 1) ? 1 : 0;
}

// Call it again whenever menu_open or name_entry changes. Outside both, slot 7 shares the up key
// with slot 0, so pressing up sets KEY_UP and KEY_ENTER together in the key map.
void bind_player_keys(void) {
  i32 second = (menu_open || name_entry) ? KEY_ENTER : KEY_DEVICE_UP;
  ks_play_setup(&player_1, 1, KEY_DEVICE_UP, KEY_DEVICE_DOWN, KEY_DEVICE_LEFT, KEY_DEVICE_RIGHT, KEY_I, KEY_O,
                KEY_SPACE, second, KEY_N, KEY_ESC);
}

i32 any_key_released(void) {
  static const u16 keys[] = {KEY_ENTER, KEY_SPACE, KEY_ESC, KEY_F1};
  for (u16 key : keys)
    if (ks_inp_released(key)) return 1;
  // With swapped mouse buttons the other button's code is tested.
  return ks_inp_released(ks_inp_mouse_swapped() ? 409 : 408) ? 1 : 0;
}

void Decay_Analog_Keys(void) {
  if (!MAPA_TECLADO) return;
  for (int key : {KEY_RIGHT, KEY_LEFT}) {
    u8 &entry = MAPA_TECLADO[key];
    // Values below 4 go straight to zero, since subtracting would wrap the byte round to a large
    // strength.
    entry = entry < 4 ? 0 : (u8)(entry - 4);
  }
}

void Clear_Edge_Keys(void) {
  u8 *map = MAPA_TECLADO;
  if (!map) return;
  static const u8 first[] = {KEY_SPACE, KEY_MINUS, KEY_EQUALS, KEY_PAD_PLUS, KEY_PAD_MINUS,
                             KEY_PAD_9, KEY_PAD_3, KEY_UP,     KEY_DOWN};
  static const u8 last[] = {KEY_ESC, KEY_H, KEY_P, KEY_ENTER, KEY_TAB, KEY_S, KEY_A, KEY_F5, KEY_F6, KEY_F7, KEY_F8};
  for (u8 key : first) map[key] = 0;
  // In play left and right are left to fade by decay; in the menu they are wiped, so one stroke
  // does not move the choice on several passes.
  if (menu_open) {
    map[KEY_RIGHT] = 0;
    map[KEY_LEFT] = 0;
  }
  for (u8 key : last) map[key] = 0;
}
