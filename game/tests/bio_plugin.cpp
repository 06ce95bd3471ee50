// A stand-in for the biofeedback device library: its three exports, with the
// readings a test queues (and a steady 1.0, 1.0 when none is queued), plus
// counters of the calls. Built whole, without its exit, or with a device that
// never gets ready.
#include <cstring>

namespace {
struct Reading {
  float a, b;
  int valid;
};
Reading queue[64];
int queued = 0, taken = 0;
int init_calls = 0, update_calls = 0, deinit_calls = 0;
}  // namespace

extern "C" {

__attribute__((visibility("default"))) int bio_dll_init(void) {
  init_calls++;
#ifdef BIO_INIT_FAILS
  return 0;
#else
  return 1;
#endif
}

__attribute__((visibility("default"))) int bio_dll_update(float *readings) {
  update_calls++;
  Reading r = {1.0f, 1.0f, 1};
  if (taken < queued) r = queue[taken++];
  readings[0] = r.a;
  readings[1] = r.b;
  return r.valid;
}

#ifndef BIO_NO_DEINIT
__attribute__((visibility("default"))) int bio_dll_deinit(void) {
  deinit_calls++;
  return 0;
}
#endif

__attribute__((visibility("default"))) void bio_test_push(float a, float b, int valid) {
  if (queued < (int)(sizeof(queue) / sizeof(queue[0]))) queue[queued++] = Reading{a, b, valid};
}

__attribute__((visibility("default"))) int bio_test_calls(const char *which) {
  if (std::strcmp(which, "init") == 0) return init_calls;
  if (std::strcmp(which, "update") == 0) return update_calls;
  if (std::strcmp(which, "deinit") == 0) return deinit_calls;
  return -1;
}
}
