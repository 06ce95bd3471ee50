// The game's texts: the numbered messages and the credits lines of the current
// language, the language-selection screen of the very first start, and the
// player's two preferences.
#include <cstdio>
#include <cstring>

#include "game.h"

namespace {

const i32 text_line_size = 1000;  // lines of at most 999 characters

// What tells one text table from the other: its slots, its counter, its
// memory names and its failure messages.
struct text_table {
  char **slots;
  i32 *count;
  i32 capacity;
  const char *buffer_name;
  const char *no_buffer;
  const char *no_file;
  const char *no_entry;
  const char *too_many;
};

// An empty slot points here; it is never freed.
char empty_text[1] = "";

const text_table messages_table = {game_messages,
                                   &message_count,
                                   GAME_MESSAGE_SLOTS,
                                   "aux buffer for load_game_messages",
                                   "Not enough memory for buffer in Load_Game_Messages()",
                                   "Cant open messages.txt file",
                                   "Cant allocate memory for game_messages",
                                   "Too many game messages !!"};

const text_table credits_table = {game_credits,
                                  &credit_count,
                                  GAME_CREDIT_SLOTS,
                                  "aux buffer for credits",
                                  "Not enough memory for buffer in Load_Credits()",
                                  "Cant open credits.txt file",
                                  "Cant allocate memory for game_credits",
                                  "Too many credits messages !!"};

// Every line starting with '#' is the next entry, in a block of its own
// named with its text. A failure reports and stops the load where it is; what
// was stored so far stays counted, so a later free releases it.
void load_text_table(const text_table &table, const char *file_name) {
  char *line = (char *)engine_malloc((u32)text_line_size, table.buffer_name);
  if (!line) {
    engine_error("%s", table.no_buffer);
    return;
  }
  KS_FILE *file = file_name ? ks_io_fopen(file_name, "rb") : nullptr;
  if (!file) {
    engine_free(line);
    engine_error("%s", table.no_file);
    return;
  }
  *table.count = 0;
  while (!read_line(file, line, text_line_size)) {
    if (line[0] != '#') continue;
    size_t length = strlen(line + 1);
    char *entry = (char *)ks_mem_malloc((u32)(length + 1));
    if (!entry) {
      engine_error("%s", table.no_entry);
      break;
    }
    memcpy(entry, line + 1, length + 1);
    ks_mem_name(entry, entry);
    table.slots[*table.count] = entry;
    *table.count += 1;
    if (*table.count == table.capacity) {
      engine_error("%s", table.too_many);
      break;
    }
  }
  ks_io_fclose(file);
  engine_free(line);
}

// From the last entry to the first; a freed slot holds `empty` again, so no
// reader of the table meets a released block.
void free_text_table(const text_table &table, char *empty) {
  for (i32 i = *table.count - 1; i >= 0; i--) {
    if (table.slots[i] && table.slots[i] != empty_text) ks_mem_free(table.slots[i]);
    table.slots[i] = empty;
  }
  *table.count = 0;
}

}  // namespace

const char *game_message(int n) {
  if (n < 0 || n >= message_count || n >= GAME_MESSAGE_SLOTS || !game_messages[n]) return "";
  return game_messages[n];
}

void Load_Game_Messages(const char *file_name) { load_text_table(messages_table, file_name); }

void Free_Game_Messages(void) { free_text_table(messages_table, nullptr); }

void Load_Credits(const char *file_name) {
  for (i32 i = 0; i < GAME_CREDIT_SLOTS; i++) game_credits[i] = empty_text;
  load_text_table(credits_table, file_name);
}

void Free_Credits(void) { free_text_table(credits_table, empty_text); }
