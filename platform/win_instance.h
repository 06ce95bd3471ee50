// What one program sees of the other programs of the same user: the named
// mutexes that tell a second start from the first, and the windows of another
// process that FindWindowA finds and that a second start raises or closes.
//
// Everything lives in a private folder of the user's: "ks_instance" inside
// $XDG_RUNTIME_DIR when that folder is the user's own and closed to everyone
// else (mode 0700, not a symbolic link), else "/tmp/ks_instance-UID". The
// folder is made with mode 0700 when missing and then checked like the runtime
// folder; a folder that fails the check is not used, and the program then sees
// its own mutexes and windows only. The environment variable
// KS_PLAT_INSTANCE_DIR, read by this layer alone, names another folder (checked
// the same way) or, with the value "off", keeps every process on its own; test
// programs use it so that test runs side by side never meet.
//
// - A named mutex is also a lock file in the folder ("m-" and the name in hex,
//   so that no name becomes a path), locked with flock while this process holds
//   the mutex open; CreateMutexA reports ERROR_ALREADY_EXISTS when another
//   process holds it. The lock goes with the last handle or with the process.
// - Every process with a top-level window answers on a local socket in the
//   folder ("w-PID.sock"). Each connection is checked with the peer's
//   credentials: only the same user is served (and served by), anyone else is
//   closed at once. A request is one line and gets one line back; connecting,
//   sending and reading are bounded by time-outs, so that a peer that hangs or
//   is gone costs a short wait and an answer of "no".
// - A window of another process is known here by a remote handle: a value that
//   can never be a window of this process (the window layer's handles have their
//   low four bits clear; a remote one has 0x8 there). It names the peer's
//   process, the peer's start token and the peer's own handle; when the peer has
//   gone or was replaced by another process of the same number, every call on
//   it fails safely. IsWindow, IsIconic, GetLastActivePopup, BringWindowToTop,
//   SetForegroundWindow and PostMessageA (WM_CLOSE and WM_SYSCOMMAND with
//   SC_RESTORE, SC_MINIMIZE or SC_CLOSE: messages whose parameters hold no
//   pointer) accept remote handles. What changes a window runs on the owning
//   process's window thread, the next time it looks at its queue.
#pragma once

#include <sys/types.h>

#include "win_types.h"

// ---- Named mutexes across processes (the mutex layer) --------------------------
#define PLAT_LOCK_HELD_ELSEWHERE (-1)
#define PLAT_LOCK_UNAVAILABLE (-2)
// Takes the lock of a mutex name: a descriptor (>= 0) that holds it until
// plat_instance_unlock; PLAT_LOCK_HELD_ELSEWHERE when another process holds it;
// PLAT_LOCK_UNAVAILABLE when there is no private folder (the mutex is then
// this process's alone).
int plat_instance_lock(const char *name);
void plat_instance_unlock(int lock);

// ---- Remote windows (the window and message layers) ------------------------------
// Whether the handle is a remote one (any remote-looking value, live or not).
BOOL plat_instance_is_remote(HWND hwnd);
// A top-level window of the class (compared without regard to case) in another
// process of the user, as a remote handle; NULL when none answers.
HWND plat_instance_find(LPCSTR class_name);
BOOL plat_instance_remote_is_window(HWND hwnd);
BOOL plat_instance_remote_is_iconic(HWND hwnd);
HWND plat_instance_remote_last_active_popup(HWND hwnd);
BOOL plat_instance_remote_bring_to_top(HWND hwnd);
BOOL plat_instance_remote_set_foreground(HWND hwnd);
// FALSE with ERROR_ACCESS_DENIED for a message that may not cross processes.
BOOL plat_instance_remote_post(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
// Starts answering the other processes (idempotent; the window layer calls it
// when a top-level window is made). Nothing happens without a private folder.
void plat_instance_serve(void);
// Runs what other processes asked of this process's windows; the window thread
// calls it whenever it looks at its queue.
void plat_instance_pump(void);

// ---- Checks and tests ---------------------------------------------------------------
// Whether a peer of user `peer_uid` may be served by or serve a process of user `self_uid`.
BOOL plat_instance_uid_allowed(uid_t peer_uid, uid_t self_uid);
// The same check on a connected local socket, from its peer's credentials.
BOOL plat_instance_peer_allowed(int socket_fd);
// Whether `path` may be the private folder of user `uid`: a real folder (not a
// symbolic link), owned by the user, closed to group and others.
BOOL plat_instance_folder_ok(const char *path, uid_t uid);
// Chooses the private folder from the runtime folder (NULL when unset) and the
// temporary root ("/tmp" in use), making it when missing; FALSE (empty
// result) when none passes. `out` gets a native path of up to `size` bytes.
BOOL plat_instance_folder_choose(const char *runtime_dir, const char *temp_root, char *out, size_t size);
// The folder in use, "" when none (cross-process services off).
const char *plat_instance_folder(void);
// The peer's process and its own handle behind a remote handle; FALSE when the
// handle is not a remote one of this process's table.
BOOL plat_instance_remote_target(HWND hwnd, pid_t *pid, uintptr_t *value);
// Stops answering, removes this process's socket, forgets the remote handles and
// the folder (which is chosen again at the next use). Named mutexes keep their locks.
void plat_instance_reset(void);
