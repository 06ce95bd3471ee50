// The message queue, the dispatch of messages and the default window
// procedure. See win_message.h.
#include "win_message.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "win_instance.h"
#include "win_sync.h"
#include "win_timer.h"
#include "win_window.h"

namespace {

// Messages wait in one deque, which both posting and reading reach under this lock. It is not
// recursive, so the code lets go of it before running window procedures or event pumps, which may
// post in turn. The signal wakes a GetMessageA that is waiting on an empty queue. The message time
// lies outside the lock: PeekMessageA writes it and GetMessageTime reads it.
std::mutex g_queue_lock;
std::condition_variable g_queue_signal;
std::deque<MSG> g_queue;
LONG g_message_time = 0;

bool matches(const MSG &m, HWND hwnd, UINT min_filter, UINT max_filter) {
  // WM_QUIT passes every filter, as the system has it.
  if (m.message == WM_QUIT) return true;
  // With a window filter, messages posted to no window are passed over too, since their hwnd is
  // null.
  if (hwnd && m.hwnd != hwnd) return false;
  if (min_filter == 0 && max_filter == 0) return true;
  return m.message >= min_filter && m.message <= max_filter;
}

bool range_has(UINT message, UINT min_filter, UINT max_filter) {
  if (min_filter == 0 && max_filter == 0) return true;
  return message >= min_filter && message <= max_filter;
}

// The time is stamped when the message is queued, not when it is read. With next set, the message
// goes in front of everything waiting, even a WM_QUIT.
void push(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, bool next = false) {
  MSG m;
  m.hwnd = hwnd;
  m.message = message;
  m.wParam = wparam;
  m.lParam = lparam;
  m.time = GetTickCount();
  m.pt = POINT{0, 0};
  {
    std::lock_guard<std::mutex> hold(g_queue_lock);
    if (next)
      g_queue.push_front(m);
    else
      g_queue.push_back(m);
  }
  // Notified after the lock is released, so the woken thread does not at once block on it.
  g_queue_signal.notify_all();
}

// A character for a key, as a US keyboard makes it; 0 when the key makes none.
int key_char(int vk, bool shift, bool caps, bool ctrl) {
  if (vk >= 'A' && vk <= 'Z') {
    // Ctrl wins over Shift and Caps Lock: Ctrl+C is 'C' - 'A' + 1 = 3.
    if (ctrl) return vk - 'A' + 1;
    // Shift and Caps Lock cancel each other out: either one alone gives a capital, both together
    // give a small letter.
    return (shift != caps) ? vk : vk + ('a' - 'A');
  }
  // Must stay below the letters, which do have Ctrl codes. From here on Ctrl suppresses the
  // character, Return and Space included.
  if (ctrl) return 0;
  // The string is indexed by the digit: Shift+2 takes index 2, which is '@'.
  if (vk >= '0' && vk <= '9') return shift ? ")!@#$%^&*("[vk - '0'] : vk;
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return '0' + (vk - VK_NUMPAD0);
  switch (vk) {
    case VK_SPACE:
      return ' ';
    case VK_RETURN:
      return '\r';
    case VK_BACK:
      return '\b';
    case VK_TAB:
      return '\t';
    case VK_ESCAPE:
      return 27;
    case VK_MULTIPLY:
      return '*';
    case VK_ADD:
      return '+';
    case VK_SUBTRACT:
      return '-';
    case VK_DECIMAL:
      return '.';
    case VK_DIVIDE:
      return '/';
    case VK_OEM_1:
      return shift ? ':' : ';';
    case VK_OEM_PLUS:
      return shift ? '+' : '=';
    case VK_OEM_COMMA:
      return shift ? '<' : ',';
    case VK_OEM_MINUS:
      return shift ? '_' : '-';
    case VK_OEM_PERIOD:
      return shift ? '>' : '.';
    case VK_OEM_2:
      return shift ? '?' : '/';
    case VK_OEM_3:
      return shift ? '~' : '`';
    case VK_OEM_4:
      return shift ? '{' : '[';
    case VK_OEM_5:
      return shift ? '|' : '\\';
    case VK_OEM_6:
      return shift ? '}' : ']';
    case VK_OEM_7:
      return shift ? '"' : '\'';
    default:
      return 0;
  }
}

}  // namespace

BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // A window of another process gets the message in that process's queue.
  if (plat_instance_is_remote(hwnd)) return plat_instance_remote_post(hwnd, message, wparam, lparam);
  // A null window skips this test, because a message of no window is allowed.
  if (hwnd && !IsWindow(hwnd)) {
    SetLastError(1400);
    return FALSE;
  }
  push(hwnd, message, wparam, lparam);
  return TRUE;
}

// The exit code travels in wParam, where the message loop finds it once GetMessageA has returned
// 0. The step through intptr_t keeps a negative code's sign.
void PostQuitMessage(int exit_code) { push(nullptr, WM_QUIT, (WPARAM)(intptr_t)exit_code, 0); }

BOOL PeekMessageA(MSG *msg, HWND hwnd, UINT min_filter, UINT max_filter, UINT remove) {
  if (!msg) return FALSE;
  if (hwnd && !IsWindow(hwnd)) {
    SetLastError(1400);
    return FALSE;
  }
  // Both pumps run before the lock is taken. A message posted from inside them needs the same lock
  // and would otherwise deadlock.
  plat_events_pump();
  // What other processes asked of this process's windows runs here, on the window thread.
  plat_instance_pump();
  {
    std::lock_guard<std::mutex> hold(g_queue_lock);
    for (auto it = g_queue.begin(); it != g_queue.end(); ++it) {
      if (!matches(*it, hwnd, min_filter, max_filter)) continue;
      *msg = *it;
      g_message_time = (LONG)it->time;
      // The message is copied out before this, as erase invalidates the iterator; the return
      // follows at once, so the loop does not advance it.
      if (remove & PM_REMOVE) g_queue.erase(it);
      return TRUE;
    }
  }
  // Nothing queued: a window whose area is invalid is painted now.
  if (range_has(WM_PAINT, min_filter, max_filter)) {
    // No queue entry stands behind this message, so PM_REMOVE has nothing to take out. The request
    // ends when the window's area is validated, as DefWindowProcA does.
    HWND paint = plat_window_paint_pending(hwnd);
    if (paint) {
      msg->hwnd = paint;
      msg->message = WM_PAINT;
      msg->wParam = 0;
      msg->lParam = 0;
      msg->time = GetTickCount();
      msg->pt = POINT{0, 0};
      g_message_time = (LONG)msg->time;
      return TRUE;
    }
  }
  return FALSE;
}

BOOL GetMessageA(MSG *msg, HWND hwnd, UINT min_filter, UINT max_filter) {
  // The -1 is non-zero, so a loop that tests just for true would carry on after an error.
  if (!msg || (hwnd && !IsWindow(hwnd))) {
    SetLastError(msg ? 1400 : 87);
    return -1;
  }
  for (;;) {
    if (PeekMessageA(msg, hwnd, min_filter, max_filter, PM_REMOVE)) return msg->message == WM_QUIT ? 0 : 1;
    // The pumping in PeekMessageA may have destroyed the window, and then the wait for its
    // messages would not end.
    if (hwnd && !IsWindow(hwnd)) return -1;
    // Wake for a post at once; look at the window system's events every 10 ms.
    std::unique_lock<std::mutex> hold(g_queue_lock);
    // The test for an empty queue is made under the lock, so a post that arrives between the peek
    // and this wait is not missed. The lock is dropped at the end of each pass, before
    // PeekMessageA takes it again.
    g_queue_signal.wait_for(hold, std::chrono::milliseconds(10), [] { return !g_queue.empty(); });
  }
}

BOOL TranslateMessage(const MSG *msg) {
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
  const bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
  const bool ctrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
  const bool caps = (GetKeyState(VK_CAPITAL) & 1) != 0;
  int ch = key_char((int)msg->wParam, shift, caps, ctrl);
  // Keys without a character, such as the arrows or F1, stop here and queue nothing. With keys A
  // and B waiting, the push below gives the order A, 'a', B, 'b' instead of A, B, 'a', 'b'.
  if (!ch) return FALSE;
  // The character is the next message read, ahead of keys already queued.
  push(msg->hwnd, msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR, (WPARAM)ch, msg->lParam, true);
  return TRUE;
}

LRESULT DispatchMessageA(const MSG *msg) {
  if (!msg || !msg->hwnd) return 0;
  // The procedure is looked up at dispatch, so one that was replaced after the message was posted
  // is the one that runs.
  WNDPROC proc = (WNDPROC)GetWindowLongPtrA(msg->hwnd, GWL_WNDPROC);
  if (!proc) return 0;
  return proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// Bypasses the queue, so the message overtakes those already posted. The procedure may send again
// from within, and calls then nest.
LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (!IsWindow(hwnd)) return 0;
  WNDPROC proc = (WNDPROC)GetWindowLongPtrA(hwnd, GWL_WNDPROC);
  if (!proc) return 0;
  return proc(hwnd, message, wparam, lparam);
}

LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (!IsWindow(hwnd)) return 0;
  switch (message) {
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_PAINT:
      ValidateRect(hwnd, nullptr);
      return 0;
    case WM_NCACTIVATE:
      return TRUE;
    case WM_SETCURSOR:
      return FALSE;
    case WM_WINDOWPOSCHANGED: {
      const WINDOWPOS *pos = (const WINDOWPOS *)lparam;
      if (!pos) return 0;
      RECT client;
      // Size and corner are read before anything is sent, so both messages describe the same state
      // even if the WM_MOVE handler changes the window.
      GetClientRect(hwnd, &client);
      POINT corner = {0, 0};
      ClientToScreen(hwnd, &corner);
      if (!(pos->flags & SWP_NOCLIENTMOVE))
        SendMessageA(hwnd, WM_MOVE, 0, MAKELPARAM((WORD)(int16_t)corner.x, (WORD)(int16_t)corner.y));
      // The WM_MOVE handler may have destroyed the window, hence the second IsWindow.
      if (!(pos->flags & SWP_NOCLIENTSIZE) && IsWindow(hwnd)) {
        WPARAM kind = IsIconic(hwnd) ? SIZE_MINIMIZED : IsZoomed(hwnd) ? SIZE_MAXIMIZED : SIZE_RESTORED;
        SendMessageA(hwnd, WM_SIZE, kind, MAKELPARAM(client.right, client.bottom));
      }
      return 0;
    }
    case WM_SYSKEYDOWN:
      // Alt+F4 closes the window through its system command.
      if (wparam == VK_F4 && (lparam & (1 << 29))) SendMessageA(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits are masked off first: 0xF063 becomes 0xF060, SC_CLOSE.
      switch (wparam & 0xFFF0) {
        case SC_MINIMIZE:
          ShowWindow(hwnd, SW_MINIMIZE);
          return 0;
        case SC_MAXIMIZE:
          ShowWindow(hwnd, SW_MAXIMIZE);
          return 0;
        case SC_RESTORE:
          ShowWindow(hwnd, SW_RESTORE);
          return 0;
        case SC_CLOSE:
          // Sent to the window's own procedure instead of destroying it here, so the program can
          // refuse to close by not passing WM_CLOSE on.
          SendMessageA(hwnd, WM_CLOSE, 0, 0);
          return 0;
        default:
          return 0;
      }
    default:
      return 0;
  }
}

// A peek without PM_REMOVE and a generated WM_PAINT also update this time.
LONG GetMessageTime(void) { return g_message_time; }

// A waiting WM_QUIT is dropped as well.
void plat_message_queue_clear(void) {
  std::lock_guard<std::mutex> hold(g_queue_lock);
  g_queue.clear();
}

int plat_message_queue_count(void) {
  std::lock_guard<std::mutex> hold(g_queue_lock);
  return (int)g_queue.size();
}

void plat_message_queue_drop_window(HWND hwnd) {
  // Null would match the messages of no window, WM_QUIT among them, so it drops nothing.
  if (!hwnd) return;
  std::lock_guard<std::mutex> hold(g_queue_lock);
  for (auto it = g_queue.begin(); it != g_queue.end();) {
    if (it->hwnd == hwnd)
      it = g_queue.erase(it);
    else
      ++it;
  }
}
