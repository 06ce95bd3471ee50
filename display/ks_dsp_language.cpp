// The language list: read from the language file, the current language kept
// and chosen by its number, and that number saved in the settings INI.
#include <cstdio>
#include <cstring>

#include "ks_dsp.h"
#include "ks_dsp_internal.h"
#include "ks_io.h"
#include "ks_mem.h"

static const char ks_dsp_languages_section[] = "Languages";

// Every text value of the language file is read into a buffer of this size.
#define KS_DSP_LANGUAGE_TEXT 256
// Slot i is chosen by the menu command 50300 + i, which has to fit the
// command's 16 bits: slots past that could never be chosen, and a file that
// claims billions of them would keep the start-up reading for ever.
#define KS_DSP_LANGUAGE_SLOTS_MAX (65535 - 50300)

static char *ks_dsp_text_copy(const char *text) {
  size_t length = strlen(text);
  char *copy = (char *)ks_mem_malloc((u32)length + 1);
  if (copy) memcpy(copy, text, length + 1);
  return copy;
}

static void ks_dsp_language_free(KS_LANGUAGE *language) {
  if (!language) return;
  if (language->name) ks_mem_free(language->name);
  if (language->abbreviation) ks_mem_free(language->abbreviation);
  if (language->fullscreen_text) ks_mem_free(language->fullscreen_text);
  if (language->window_text) ks_mem_free(language->window_text);
  ks_mem_free(language);
}

static void ks_dsp_language_list_release(KS_LANGUAGE_LIST *list) {
  if (!list) return;
  for (i32 i = 0; i < list->count; i++) ks_dsp_language_free(list->language[i]);
  ks_mem_free(list);
}

// Reads one text key of the language file: 1 and a heap copy in *out when
// the key holds a text, 1 and *out untouched when it is missing, 0 when
// memory fails.
static i32 ks_dsp_language_text_read(const char *section, const char *key, char **out, const char *file_name) {
  char buffer[KS_DSP_LANGUAGE_TEXT] = "";
  ks_io_ini_get_string(section, key, buffer, KS_DSP_LANGUAGE_TEXT - 1, file_name);
  if (ks_io_ini_missing_get(1)) return 1;
  char *copy = ks_dsp_text_copy(buffer);
  if (!copy) return 0;
  if (*out) ks_mem_free(*out);
  *out = copy;
  return 1;
}

// The section's keys, read in the order they are written in, so that the
// kept-open file never has to rewind.
static i32 ks_dsp_language_section_read(KS_LANGUAGE *language, const char *section, const char *file_name) {
  if (!ks_dsp_language_text_read(section, "Name", &language->name, file_name)) return 0;
  if (!ks_dsp_language_text_read(section, "Abbreviation", &language->abbreviation, file_name)) return 0;
  if (!ks_dsp_language_text_read(section, "Fullscreen", &language->fullscreen_text, file_name)) return 0;
  if (!ks_dsp_language_text_read(section, "Window", &language->window_text, file_name)) return 0;
  i32 value = 0;
  ks_io_ini_get_int(section, "Number", &value, file_name);
  language->number = ks_io_ini_missing_get(1) ? 0 : value;
  value = 0;
  ks_io_ini_get_int(section, "Characters", &value, file_name);
  language->characters = ks_io_ini_missing_get(1) ? 1 : value;
  return 1;
}

// The first slot that holds a language, 0 when none does.
static i32 ks_dsp_language_first_present(const KS_LANGUAGE_LIST *list) {
  for (i32 i = 0; i < list->count; i++)
    if (list->language[i]) return i;
  return 0;
}

KS_LANGUAGE_LIST *ks_dsp_languages_load(const char *file_name) {
  if (!file_name || !ks_io_exists(file_name, 3)) return nullptr;

  // A file that is kept open already (or cannot be kept) is still read, one
  // lookup at a time; it is closed only when this load kept it open.
  i32 kept = ks_io_ini_set_mode(file_name, KEEP_OPEN);

  i32 count = 0;
  if (!ks_io_ini_get_int(ks_dsp_languages_section, "NumLanguages", &count, file_name) &&
      !ks_io_ini_get_int(ks_dsp_languages_section, "NbLanguages", &count, file_name)) {
    if (kept) ks_io_ini_set_mode(file_name, KEEP_CLOSE);
    return nullptr;
  }
  // A count of 0 or below gives a list without slots: there is a list, but
  // no language in it.
  if (count < 0) count = 0;
  if (count > KS_DSP_LANGUAGE_SLOTS_MAX) count = KS_DSP_LANGUAGE_SLOTS_MAX;

  size_t bytes = sizeof(KS_LANGUAGE_LIST) + (size_t)count * sizeof(KS_LANGUAGE *);
  KS_LANGUAGE_LIST *list = (KS_LANGUAGE_LIST *)ks_mem_calloc(1, (u32)bytes);
  if (!list) {
    if (kept) ks_io_ini_set_mode(file_name, KEEP_CLOSE);
    return nullptr;
  }
  ks_mem_name(list, "Language list");
  list->language = (KS_LANGUAGE **)(list + 1);
  list->count = count;

  i32 def = 0;
  ks_io_ini_get_int(ks_dsp_languages_section, "Default", &def, file_name);
  i32 multi = 0;
  ks_io_ini_get_int(ks_dsp_languages_section, "MultiLanguages", &multi, file_name);
  list->multi_languages = multi;

  i32 ok = 1;
  for (i32 k = 1; k <= count && ok; k++) {
    char key[32];
    snprintf(key, sizeof(key), "Included_%02d", (int)k);
    i32 included = 0;
    ks_io_ini_get_int(ks_dsp_languages_section, key, &included, file_name);
    if (!included) continue;
    snprintf(key, sizeof(key), "Language_%02d", (int)k);
    char section[KS_DSP_LANGUAGE_TEXT] = "";
    ks_io_ini_get_string(ks_dsp_languages_section, key, section, KS_DSP_LANGUAGE_TEXT - 1, file_name);
    if (ks_io_ini_missing_get(1)) {
      char text[400];
      snprintf(text, sizeof(text), "Sorry, I can't find language %s in %s", key, file_name);
      ks_dsp_message_box(text, nullptr, 0);
      continue;
    }
    KS_LANGUAGE *language = (KS_LANGUAGE *)ks_mem_calloc(1, (u32)sizeof(KS_LANGUAGE));
    if (!language) {
      ok = 0;
      break;
    }
    list->language[k - 1] = language;
    language->name = ks_dsp_text_copy(section);
    if (!language->name) ok = 0;
  }

  for (i32 i = 0; i < count && ok; i++) {
    KS_LANGUAGE *language = list->language[i];
    if (!language) continue;
    // The section name is the name until the section gives one; it is
    // copied first because reading Name may replace it.
    char section[KS_DSP_LANGUAGE_TEXT];
    snprintf(section, sizeof(section), "%s", language->name);
    if (!ks_dsp_language_section_read(language, section, file_name)) ok = 0;
  }

  if (kept) ks_io_ini_set_mode(file_name, KEEP_CLOSE);
  if (!ok) {
    ks_dsp_language_list_release(list);
    return nullptr;
  }

  // `Default` is 1-based, 0 standing for slot 1. A slot outside the list or
  // one that holds no language gives the first slot that does; with none
  // present the current index stays 0 and names nothing.
  i32 slot = def == 0 ? 1 : def;
  if (slot >= 1 && slot <= count && list->language[slot - 1])
    list->current = slot - 1;
  else
    list->current = ks_dsp_language_first_present(list);

  if (list->multi_languages) {
    const char *ini = ks_io_ini_path_get();
    i32 number = 0;
    if (ini && ks_io_ini_get_int("Application", "Language", &number, ini)) ks_dsp_language_select(list, number);
  }
  return list;
}

KS_LANGUAGE *ks_dsp_language_current(const KS_LANGUAGE_LIST *list) {
  if (!list || list->count <= 0 || !list->language) return nullptr;
  if (list->current < 0 || list->current >= list->count) return nullptr;
  return list->language[list->current];
}

i32 ks_dsp_language_select(KS_LANGUAGE_LIST *list, i32 number) {
  if (!list || !list->language) return 0;
  for (i32 i = 0; i < list->count; i++) {
    if (list->language[i] && list->language[i]->number == number) {
      list->current = i;
      return 1;
    }
  }
  return 0;
}

void ks_dsp_language_save(KS_LANGUAGE_LIST *list) {
  if (!list || !list->multi_languages) return;
  // A list that names no language has nothing to remember; writing a number
  // of no language would only make the next start pick none.
  const KS_LANGUAGE *current = ks_dsp_language_current(list);
  const char *ini = ks_io_ini_path_get();
  if (!current || !ini) return;
  ks_io_ini_set_int("Application", "Language", current->number, ini);
}

i32 ks_dsp_languages_free(KS_LANGUAGE_LIST *list) {
  if (ks_dsp_params && ks_dsp_params->languages == list) ks_dsp_params->languages = nullptr;
  ks_dsp_language_list_release(list);
  return 1;
}
