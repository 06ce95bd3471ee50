// Services without callers in the game: scan codes to characters, the
// clipboard paste and the joystick calibration test.
#include <cstring>

#include "ks_dsp.h"
#include "ks_inp_internal.h"
#include "win_clipboard.h"

// Looks up characters for scan codes, appends clipboard text to a caller's buffer, and tests the
// joysticks for a constant deflection. The lookup searches one of two tables of this type, each
// ended by an entry with code 0. The paste depends on the state that ks_inp_update sets when it
// sees the shortcut, and marks it as taken. The calibration test polls the sticks itself and so
// overwrites their current state bytes.
typedef struct KS_INP_SCAN_CHAR {
  u16 code;
  u8 character;
} KS_INP_SCAN_CHAR;

// US layout; the last four entries are control characters.
static const KS_INP_SCAN_CHAR ks_inp_plain_chars[54] = {
    {0x0B, '0'},  {0x02, '1'},  {0x03, '2'},  {0x04, '3'},  {0x05, '4'},  {0x06, '5'},  {0x07, '6'},
    {0x08, '7'},  {0x09, '8'},  {0x0A, '9'},  {0x1E, 'a'},  {0x30, 'b'},  {0x2E, 'c'},  {0x20, 'd'},
    {0x12, 'e'},  {0x21, 'f'},  {0x22, 'g'},  {0x23, 'h'},  {0x17, 'i'},  {0x24, 'j'},  {0x25, 'k'},
    {0x26, 'l'},  {0x32, 'm'},  {0x31, 'n'},  {0x18, 'o'},  {0x19, 'p'},  {0x10, 'q'},  {0x13, 'r'},
    {0x1F, 's'},  {0x14, 't'},  {0x16, 'u'},  {0x2F, 'v'},  {0x11, 'w'},  {0x2D, 'x'},  {0x15, 'y'},
    {0x2C, 'z'},  {0x37, '*'},  {0x28, '\''}, {0x29, '`'},  {0x1A, '['},  {0x1B, ']'},  {0x0C, '-'},
    {0x0D, '='},  {0x35, '/'},  {0x2B, '\\'}, {0x33, ','},  {0x27, ';'},  {0x34, '.'},  {0x39, ' '},
    {0x01, 0x01}, {0x0E, 0x08}, {0x0F, 0x09}, {0x1C, 0x13}, {0, 0},
};

// Must keep the closing zero entry, since the search has no other bound; new keys go before it and
// the array size grows with them.
static const KS_INP_SCAN_CHAR ks_inp_shifted_chars[54] = {
    {0x0B, ')'},  {0x02, '!'},  {0x03, '@'},  {0x04, '#'},  {0x05, '$'},  {0x06, '%'},  {0x07, '^'},
    {0x08, '&'},  {0x09, '*'},  {0x0A, '('},  {0x1E, 'A'},  {0x30, 'B'},  {0x2E, 'C'},  {0x20, 'D'},
    {0x12, 'E'},  {0x21, 'F'},  {0x22, 'G'},  {0x23, 'H'},  {0x17, 'I'},  {0x24, 'J'},  {0x25, 'K'},
    {0x26, 'L'},  {0x32, 'M'},  {0x31, 'N'},  {0x18, 'O'},  {0x19, 'P'},  {0x10, 'Q'},  {0x13, 'R'},
    {0x1F, 'S'},  {0x14, 'T'},  {0x16, 'U'},  {0x2F, 'V'},  {0x11, 'W'},  {0x2D, 'X'},  {0x15, 'Y'},
    {0x2C, 'Z'},  {0x37, '*'},  {0x28, '"'},  {0x29, '~'},  {0x1A, '{'},  {0x1B, '}'},  {0x0C, '_'},
    {0x0D, '+'},  {0x35, '?'},  {0x2B, '|'},  {0x33, '<'},  {0x27, ':'},  {0x34, '>'},  {0x39, ' '},
    {0x01, 0x01}, {0x0E, 0x08}, {0x0F, 0x09}, {0x1C, 0x13}, {0, 0},
};

u8 ks_inp_scan_to_char(u16 code, u8 flags) {
  // Code 0 marks the end of the tables, and mouse and joystick codes have no characters.
  if (code >= 256 || code == 0) return 0;
  const KS_INP_SCAN_CHAR *table = (flags & 1) ? ks_inp_shifted_chars : ks_inp_plain_chars;
  for (const KS_INP_SCAN_CHAR *e = table; e->code != 0; ++e)
    if (e->code == code) return e->character;
  return 0;
}

// Also true in state 2, after the paste has been taken and until V is up.
i32 ks_inp_paste_pending(void) { return ks_inp_paste_state != 0; }

i32 ks_inp_paste(char *text, i32 capacity) {
  if (!text) return 0;
  // A text that fills its buffer without a terminator is taken as full.
  size_t length = capacity > 0 ? strnlen(text, (size_t)capacity) : 0;
  if (ks_inp_paste_state != 1) return (i32)length;
  // Taken before the clipboard is tried, so a full buffer or a busy clipboard uses up this key
  // press and isn't tried again each frame.
  ks_inp_paste_state = 2;
  if (capacity <= 0 || length >= (size_t)capacity) return (i32)length;
  if (!IsClipboardFormatAvailable(CF_TEXT) || !OpenClipboard(ks_dsp_hwnd)) return (i32)length;
  HANDLE data = GetClipboardData(CF_TEXT);
  // The handle still belongs to the clipboard: it is locked and unlocked here, but not freed.
  const char *clip = data ? (const char *)GlobalLock(data) : nullptr;
  if (clip) {
    // One byte is kept for the terminator: capacity 16 with 10 characters present leaves room for
    // 5. The check above ensures length < capacity, so this can't go below zero; longer clipboard
    // text is cut.
    size_t room = (size_t)capacity - 1 - length;
    size_t n = strlen(clip);
    if (n > room) n = room;
    memcpy(text + length, clip, n);
    length += n;
    text[length] = 0;
    GlobalUnlock(data);
  }
  // Reached whether or not there was text, because an open clipboard blocks other programs.
  CloseClipboard();
  return (i32)length;
}

i32 ks_inp_check_calibration(void) {
  const i32 slots = ks_inp_joy_count < KS_INP_MAX_JOYSTICKS ? ks_inp_joy_count : KS_INP_MAX_JOYSTICKS;
  for (i32 j = 0; j < slots; ++j) {
    i32 sum = 0;
    // A poll can add 2, one each for Y and X, so the sum reaches 2000 at most. One axis off centre
    // for 701 polls passes the limit, as do both for 351. The polls follow each other without a
    // wait, so the sticks must be at rest.
    for (int poll = 0; poll < 1000; ++poll) {
      ks_inp_poll_joy(j);
      if (ks_inp_joy[j][0] || ks_inp_joy[j][1]) ++sum;
      if (ks_inp_joy[j][2] || ks_inp_joy[j][3]) ++sum;
    }
    if (sum > 700) {
      ks_dsp_message_box(
          "Warning!  Your joystick appears to be uncalibrated!\nYou should either calibrate it or disable "
          "it.\n\nUntil your joystick is successfully calibrated, you will not be able to use the joystick "
          "with this program.",
          "Warning!", 0);
      // Dropped from the table, the stick is released too: nothing else
      // could ever let it go.
      if (ks_inp_joy_devices[j]) {
        ks_inp_joy_devices[j]->Unacquire();
        ks_inp_joy_devices[j]->Release();
      }
      // The count stays as it is, so the other sticks keep their indices. The next poll clears
      // this stick's bytes before it finds the null pointer.
      ks_inp_joy_devices[j] = nullptr;
      // Ends at the first stick that fails; those after it are tested by a further call.
      return 0;
    }
  }
  return 1;
}
