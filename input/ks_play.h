// The player module: each registered player's ten actions, read every frame
// from the input module's state bytes through five control configurations of
// keyboard, mouse and joystick bindings.
#pragma once

#include "ks_list.h"
#include "ks_types.h"

#define KS_PLAY_ACTIONS 10
#define KS_PLAY_CLASSES 3  // keyboard, mouse, joystick
#define KS_PLAY_CONFIGURATIONS 5

typedef struct KS_PLAY_CONFIG {
  u32 report;  // non-zero: failures are shown
} KS_PLAY_CONFIG;

typedef struct KS_PLAYER {
  u8 caller_data[56];
  u8 action[KS_PLAY_ACTIONS];  // 0, or the OR of the bound bytes of the first configuration that gives one
  u8 joystick[40];             // the player's joystick bytes of this frame
  u8 caller_data2[430];
} KS_PLAYER;

typedef struct KS_PLAY_ENTRY {
  u32 number;  // registration number; selects the joystick
  u8 enabled[KS_PLAY_CONFIGURATIONS];
  u8 *binding[KS_PLAY_ACTIONS][KS_PLAY_CLASSES][KS_PLAY_CONFIGURATIONS];
  u8 *joystick_state;  // the joystick's row of the input bytes; NULL for a player without one
  KS_PLAYER *player;
} KS_PLAY_ENTRY;

extern KS_PLAY_CONFIG *ks_play_config;
extern i32 ks_play_module;
extern KS_LIST *ks_play_list;
extern u32 ks_play_count;

i32 ks_play_init(KS_PLAY_CONFIG *config);
void ks_play_deinit(void);
i32 ks_play_register(KS_PLAYER *player);
// Binds the ten actions of one configuration (1..5); -1 keeps an action's slots.
i32 ks_play_setup(KS_PLAYER *player, i32 configuration, i32 a0, i32 a1, i32 a2, i32 a3, i32 a4, i32 a5, i32 a6,
                  i32 a7, i32 a8, i32 a9);
// As ks_play_setup; -2, -3 and -4 unbind the keyboard, mouse or joystick slot,
// other negative codes keep the slots.
i32 ks_play_setup_array(KS_PLAYER *player, const i16 *codes, i32 configuration);
i32 ks_play_remove(KS_PLAYER *player);
void ks_play_update(void);
u8 *ks_play_code_state(i32 code, u32 player_number);
i32 ks_play_code_class(i32 code);
