// Test programs keep to themselves: unless a test run names an instance
// folder, no process of one sees the named mutexes and windows of another
// (test programs run side by side). Every test program is built with this
// file; the tests of the instance services name a folder of their own.
#include <cstdlib>

namespace {
struct InstancesApart {
  InstancesApart() { setenv("KS_PLAT_INSTANCE_DIR", "off", 0); }
} instances_apart;
}  // namespace
