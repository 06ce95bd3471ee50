// Players, their bindings and the per-frame mapping to actions.
#include "ks_play.h"

#include <cstring>

#include "ks_error.h"
#include "ks_inp.h"
#include "ks_mem.h"

// Keeps a list of registered players and turns the input module's state bytes into their actions.
// Registration gives each entry a number and default bindings, which are pointers straight into
// the keyboard, mouse and joystick bytes, so the setup calls swap pointers and ks_play_update only
// dereferences them. ks_play_init has to come first because it creates the list; with no list,
// registering fails and updating does nothing. Failures go through one raise helper under the
// module's registered id.
KS_PLAY_CONFIG *ks_play_config = nullptr;
i32 ks_play_module = -1;
KS_LIST *ks_play_list = nullptr;
// The next registration number. Removal leaves it alone, so a number is not given out again until
// ks_play_init resets it.
u32 ks_play_count = 0;

// Indexed by the code passed to ks_play_raise, so the order must match those calls.
static const char *const ks_play_messages[] = {
    "Passed a NULL player",
    "Tried to remove a player never registered",
    "Trying to assign control that doesn't exist",
    " ",
    "Trying to assign a configuration out of limit in ks_play_setup",
};

enum { KS_PLAY_KEYBOARD = 0, KS_PLAY_MOUSE = 1, KS_PLAY_JOYSTICK = 2 };

static void ks_play_raise(i32 code) {
  ks_error_raise(ks_play_module, code, ks_play_config ? &ks_play_config->report : nullptr);
}

// The byte that nothing sets: an unbound slot reads it.
static u8 *ks_play_unbound(void) { return &ks_inp_keys[0]; }

static bool ks_play_has_joystick(u32 number) { return number < KS_INP_MAX_JOYSTICKS; }

// An unknown code raises an error and also returns 0, the same answer as for a keyboard code.
i32 ks_play_code_class(i32 code) {
  if (code >= 0 && code <= 255) return 0;
  if (code >= KS_INP_MOUSE_FIRST && code <= KS_INP_MOUSE_LAST) return KS_INP_MOUSE_FIRST;
  if (code >= KS_INP_JOY_FIRST && code <= KS_INP_JOY_LAST) return KS_INP_JOY_FIRST;
  ks_play_raise(2);
  return 0;
}

// Returns the address of the live byte, not its value, so a binding made once follows later polls.
u8 *ks_play_code_state(i32 code, u32 player_number) {
  if (code >= 0 && code <= 255) return &ks_inp_keys[code];
  if (code >= KS_INP_MOUSE_FIRST && code <= KS_INP_MOUSE_LAST) return &ks_inp_mouse[code - KS_INP_MOUSE_FIRST];
  // The joystick table has a row for each of the first 16 players only.
  if (code >= KS_INP_JOY_FIRST && code <= KS_INP_JOY_LAST && ks_play_has_joystick(player_number))
    return &ks_inp_joy[player_number][code - KS_INP_JOY_FIRST];
  ks_play_raise(2);
  return nullptr;
}

// The config pointer is kept, not copied, so it must outlive the module's use.
i32 ks_play_init(KS_PLAY_CONFIG *config) {
  if (!config) return 0;
  ks_play_config = config;
  ks_play_module = ks_error_register("Player", ks_play_messages);
  ks_play_list = nullptr;
  ks_play_count = 0;
  if (!ks_list_create(&ks_play_list)) {
    ks_play_list = nullptr;
    return 0;
  }
  return 1;
}

// Frees the entries but not the players, which belong to the caller. A second call finds no list
// and returns.
void ks_play_deinit(void) {
  if (!ks_play_list) return;
  while (void *entry = ks_list_pop_front(ks_play_list)) ks_mem_free(entry);
  ks_list_clear(ks_play_list);
  ks_list_destroy(ks_play_list);
  ks_play_list = nullptr;
}

// Fills all the slots of all five configurations, since ks_play_update dereferences them without a
// null check.
static void ks_play_defaults(KS_PLAY_ENTRY *e) {
  static const u16 keys[KS_PLAY_ACTIONS] = {DIK_UP, DIK_DOWN, DIK_LEFT, DIK_RIGHT, DIK_I,
                                             DIK_O,  DIK_SPACE, DIK_RETURN, DIK_RETURN, DIK_ESCAPE};
  const bool swapped = ks_inp_mouse_swapped() != 0;
  const bool has_joy = ks_play_has_joystick(e->number);
  for (int a = 0; a < KS_PLAY_ACTIONS; ++a) {
    u8 *key = &ks_inp_keys[keys[a]];
    u8 *mouse;
    u8 *joy;
    if (a < 6) {
      mouse = &ks_inp_mouse[a];
      joy = has_joy ? &ks_inp_joy[e->number][a] : ks_play_unbound();
    } else if (a < 8) {
      // Unswapped, action 6 gets mouse byte 8 and action 7 byte 9; swapped, they trade places. The
      // setting is read at registration only.
      const int primary = (a == 6) != swapped ? 0 : 1;
      mouse = &ks_inp_mouse[8 + primary];
      joy = has_joy ? &ks_inp_joy[e->number][8 + (a - 6)] : ks_play_unbound();
    } else {
      // The last two actions have no mouse or joystick default; repeating the key's byte is
      // harmless because the slots are ORed.
      mouse = key;
      joy = key;
    }
    // Only the player numbered 0 gets the mouse by default.
    if (e->number != 0) mouse = ks_play_unbound();
    for (int c = 0; c < KS_PLAY_CONFIGURATIONS; ++c) {
      e->binding[a][KS_PLAY_KEYBOARD][c] = key;
      e->binding[a][KS_PLAY_MOUSE][c] = mouse;
      e->binding[a][KS_PLAY_JOYSTICK][c] = joy;
    }
  }
}

// Clears the whole player, caller data included, so the caller fills it in afterwards. Registering
// a player twice adds a second entry with its own number.
i32 ks_play_register(KS_PLAYER *player) {
  if (!player) {
    ks_play_raise(0);
    return 0;
  }
  memset(player, 0, sizeof(*player));
  if (!ks_play_list) return 0;
  KS_PLAY_ENTRY *e = (KS_PLAY_ENTRY *)ks_mem_malloc(sizeof(KS_PLAY_ENTRY));
  if (!e) return 0;
  memset(e, 0, sizeof(*e));
  e->player = player;
  if (!ks_list_append(ks_play_list, e)) {
    ks_mem_free(e);
    return 0;
  }
  // Numbered only after the append succeeds, so a failed registration uses up no number.
  e->number = ks_play_count;
  e->joystick_state = ks_play_has_joystick(e->number) ? ks_inp_joy[e->number] : nullptr;
  e->enabled[0] = 1;
  ks_play_defaults(e);
  ++ks_play_count;
  return 1;
}

// Every entry of the player, in registration order, through `visit`.
template <typename F>
static i32 ks_play_each_entry(KS_PLAYER *player, F visit) {
  i32 found = 0;
  if (!ks_play_list) return 0;
  for (KS_LIST_NODE *n = ks_play_list->head; n; n = n->next) {
    KS_PLAY_ENTRY *e = (KS_PLAY_ENTRY *)n->data;
    if (e && e->player == player) {
      visit(e);
      found = 1;
    }
  }
  return found;
}

static i32 ks_play_bind(KS_PLAYER *player, const i32 *codes, i32 configuration, bool unbind_codes) {
  if (configuration < 1 || configuration > KS_PLAY_CONFIGURATIONS) {
    ks_play_raise(4);
    return 0;
  }
  if (!player) {
    ks_play_raise(0);
    return 0;
  }
  const int c = configuration - 1;
  i32 found = ks_play_each_entry(player, [&](KS_PLAY_ENTRY *e) {
    // Enabled even if every code is -1; the configuration then works with the bindings it already
    // had.
    e->enabled[c] = 1;
    for (int a = 0; a < KS_PLAY_ACTIONS; ++a) {
      const i32 k = codes[a];
      if (k == -1) continue;
      if (unbind_codes && k < 0) {
        // Maps -2, -3 and -4 to classes 0, 1 and 2: for -3, 3 - 2 = 1, the mouse.
        if (k >= -4) e->binding[a][-k - 2][c] = ks_play_unbound();
        continue;
      }
      u8 *state = ks_play_code_state(k, e->number);
      // A bad code raises an error and leaves its slot, but the other actions are still bound and
      // the call can return 1.
      if (!state) continue;
      // Two upper bounds are enough because ks_play_code_state has already rejected codes between
      // the ranges. Only this class's slot changes.
      const int cls = k <= 255 ? KS_PLAY_KEYBOARD : k <= KS_INP_MOUSE_LAST ? KS_PLAY_MOUSE : KS_PLAY_JOYSTICK;
      e->binding[a][cls][c] = state;
    }
  });
  if (!found) {
    ks_play_raise(1);
    return 0;
  }
  return 1;
}

i32 ks_play_setup(KS_PLAYER *player, i32 configuration, i32 a0, i32 a1, i32 a2, i32 a3, i32 a4, i32 a5, i32 a6,
                  i32 a7, i32 a8, i32 a9) {
  const i32 codes[KS_PLAY_ACTIONS] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9};
  return ks_play_bind(player, codes, configuration, false);
}

i32 ks_play_setup_array(KS_PLAYER *player, const i16 *codes, i32 configuration) {
  if (!codes) {
    ks_play_raise(2);
    return 0;
  }
  i32 wide[KS_PLAY_ACTIONS];
  for (int a = 0; a < KS_PLAY_ACTIONS; ++a) wide[a] = codes[a];
  return ks_play_bind(player, wide, configuration, true);
}

i32 ks_play_remove(KS_PLAYER *player) {
  if (!player) {
    ks_play_raise(0);
    return 0;
  }
  i32 found = 0;
  // Starts again from the head after each removal, so no freed node is followed, and takes out
  // duplicate registrations too.
  while (ks_play_list) {
    KS_PLAY_ENTRY *hit = nullptr;
    for (KS_LIST_NODE *n = ks_play_list->head; n && !hit; n = n->next)
      if (n->data && ((KS_PLAY_ENTRY *)n->data)->player == player) hit = (KS_PLAY_ENTRY *)n->data;
    if (!hit) break;
    ks_list_remove(ks_play_list, hit);
    ks_mem_free(hit);
    found = 1;
  }
  if (!found) {
    ks_play_raise(1);
    return 0;
  }
  return 1;
}

void ks_play_update(void) {
  if (!ks_play_list) return;
  for (KS_LIST_NODE *n = ks_play_list->head; n; n = n->next) {
    KS_PLAY_ENTRY *e = (KS_PLAY_ENTRY *)n->data;
    if (!e || !e->player) continue;
    if (e->joystick_state) memcpy(e->player->joystick, e->joystick_state, sizeof(e->player->joystick));
    for (int a = 0; a < KS_PLAY_ACTIONS; ++a) {
      u8 value = 0;
      // The first enabled configuration with a non-zero result wins; later ones are not read.
      for (int c = 0; c < KS_PLAY_CONFIGURATIONS && value == 0; ++c) {
        if (e->enabled[c] != 1) continue;
        // A bitwise OR, not a maximum: a key at 0x80 with a mouse byte of 20 (0x14) gives 0x94.
        value = (u8)(*e->binding[a][KS_PLAY_KEYBOARD][c] | *e->binding[a][KS_PLAY_MOUSE][c] |
                     *e->binding[a][KS_PLAY_JOYSTICK][c]);
      }
      e->player->action[a] = value;
    }
  }
}
