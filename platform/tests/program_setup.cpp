// What every test program of the project is built with.
#include <cstdlib>

// SDL's video start connects to the session bus for the input methods and
// keeps that connection, and one block of it, to the end of the process.
extern "C" const char *__lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {
// Test programs keep to themselves: unless a test run names an instance
// folder, no process of one sees the named mutexes and windows of another
// (test programs run side by side). The tests of the instance services name a
// folder of their own.
struct InstancesApart {
  InstancesApart() { setenv("KS_PLAT_INSTANCE_DIR", "off", 0); }
} instances_apart;
}  // namespace
