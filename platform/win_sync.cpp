// Recursive mutexes with time-outs.
#include "win_sync.h"

#include "win_instance.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

// Ownership is kept by hand over a plain mutex and a condition variable, so
// that a time-out never depends on a timed lock of the C library.
struct Mutex {
  std::mutex lock;
  std::condition_variable released;
  std::thread::id owner;  // guarded by lock
  int depth = 0;          // guarded by lock
  int handles = 1;        // open handles; guarded by registry_lock
  std::string name;
  int name_lock = -1;  // the lock file held for the name across processes
};

std::mutex registry_lock;
// The lists live as long as the process: a thread may still use a mutex while
// static objects are destroyed at exit.
std::map<std::string, Mutex *> &named() {
  static auto *m = new std::map<std::string, Mutex *>;
  return *m;
}
// Every mutex ever made stays here: a closed one is only taken off the live
// list, so a thread still waiting on a handle another thread closes never
// touches freed memory. Programs make a handful of them.
std::set<Mutex *> &live() {
  static auto *m = new std::set<Mutex *>;
  return *m;
}
std::set<Mutex *> &closed() {
  static auto *m = new std::set<Mutex *>;
  return *m;
}

thread_local DWORD last_error = ERROR_SUCCESS;

// The mutex behind a handle, or NULL for anything that is not a live mutex.
Mutex *lookup(HANDLE handle) {
  std::lock_guard<std::mutex> hold(registry_lock);
  auto it = live().find(static_cast<Mutex *>(handle));
  return it == live().end() ? nullptr : *it;
}

bool take(Mutex *m, DWORD milliseconds) {
  std::unique_lock<std::mutex> hold(m->lock);
  std::thread::id me = std::this_thread::get_id();
  if (m->depth > 0 && m->owner == me) {
    m->depth++;
    return true;
  }
  auto free = [m] { return m->depth == 0; };
  if (milliseconds == INFINITE)
    m->released.wait(hold, free);
  else if (!m->released.wait_for(hold, std::chrono::milliseconds(milliseconds), free))
    return false;
  m->owner = me;
  m->depth = 1;
  return true;
}

}  // namespace

HANDLE CreateMutexA(void *, BOOL initial_owner, LPCSTR name) {
  Mutex *m = nullptr;
  bool existed = false;
  {
    std::lock_guard<std::mutex> hold(registry_lock);
    if (name && *name) {
      auto it = named().find(name);
      if (it != named().end()) {
        m = it->second;
        m->handles++;
        existed = true;
      }
    }
    if (!m) {
      m = new Mutex;
      if (name && *name) {
        m->name = name;
        named()[name] = m;
        // New in this process: another process of the user may hold the name.
        m->name_lock = plat_instance_lock(name);
        if (m->name_lock == PLAT_LOCK_HELD_ELSEWHERE) existed = true;
      }
      live().insert(m);
    }
  }
  if (initial_owner && !existed) take(m, INFINITE);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return m;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  Mutex *m = lookup(handle);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return take(m, milliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL ReleaseMutex(HANDLE handle) {
  Mutex *m = lookup(handle);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(m->lock);
  if (m->depth == 0 || m->owner != std::this_thread::get_id()) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  if (--m->depth == 0) {
    m->owner = std::thread::id();
    m->released.notify_one();
  }
  return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
  std::lock_guard<std::mutex> hold(registry_lock);
  auto it = live().find(static_cast<Mutex *>(handle));
  if (it == live().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Mutex *m = *it;
  if (--m->handles > 0) return TRUE;
  live().erase(it);
  closed().insert(m);
  if (!m->name.empty()) named().erase(m->name);
  plat_instance_unlock(m->name_lock);
  m->name_lock = -1;
  return TRUE;
}

DWORD GetLastError(void) { return last_error; }
void SetLastError(DWORD error) { last_error = error; }
