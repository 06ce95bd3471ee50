// The biofeedback device link: the library is found under its Windows name in
// the game folder, refused without all three exports or a ready device, and
// its readings kept as minimum, maximum and running average.
#include <dlfcn.h>

#include <filesystem>
#include <string>

#include "support_game.h"
#include "win_kernel.h"

namespace {

typedef void (*push_fn)(float a, float b, int valid);
typedef int (*calls_fn)(const char *which);

class BioLink : public ::testing::Test {
 protected:
  std::filesystem::path previous_, folder_;
  HMODULE own_ = nullptr;  // the test's own hold on the library, for its counters
  push_fn push_ = nullptr;
  calls_fn calls_ = nullptr;

  void SetUp() override {
    previous_ = std::filesystem::current_path();
    folder_ = ks_test_temp_dir("bio");
    std::filesystem::current_path(folder_);
  }
  void TearDown() override {
    bio_unload();
    if (own_) FreeLibrary(own_);
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(folder_);
  }

  // Puts a device library where the game looks for it: the ".dll" name of the
  // game's own folder stands for the shared object of this system.
  void install(const char *built) {
    std::filesystem::create_directories(folder_ / "biofeed");
    std::filesystem::copy_file(built, folder_ / "biofeed" / "qtx4dll.so");
  }
  std::string installed() const { return (folder_ / "biofeed" / "qtx4dll.so").string(); }
  bool still_loaded() const {
    void *h = dlopen(installed().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
  }
  void hold() {
    own_ = LoadLibraryA("biofeed\\qtx4dll.dll");
    ASSERT_NE(own_, nullptr);
    push_ = reinterpret_cast<push_fn>(GetProcAddress(own_, "bio_test_push"));
    calls_ = reinterpret_cast<calls_fn>(GetProcAddress(own_, "bio_test_calls"));
    ASSERT_TRUE(push_ && calls_);
  }
};

TEST_F(BioLink, NoLibraryNoReadings) {
  EXPECT_EQ(0, bio_load());
  Bio_Readings r = {1, 1, 9, 9, 5, 5, 7, 7};
  EXPECT_EQ(0, bio_update(&r));
  EXPECT_EQ(0.0f, r.last_a);
  EXPECT_EQ(0.0f, r.last_b);
  EXPECT_EQ(1.0f, r.minimum_a) << "only the last readings change";
  EXPECT_EQ(5.0f, r.average_b);
  bio_unload();  // nothing to unload
}

TEST_F(BioLink, ReadingsKeepMinimumMaximumAndAverage) {
  install(BIO_PLUGIN_FULL);
  hold();
  ASSERT_EQ(1, bio_load());
  EXPECT_EQ(1, calls_("init"));
  EXPECT_EQ(100, calls_("update")) << "the warm-up";

  Bio_Readings r = {};
  struct Step {
    float a, b, average_a, average_b;
  } steps[] = {{4, 40, 2, 20}, {8, 80, 5, 50}, {2, 20, 3.5f, 35}};
  for (const Step &s : steps) push_(s.a, s.b, 1);
  for (const Step &s : steps) {
    ASSERT_EQ(1, bio_update(&r));
    EXPECT_FLOAT_EQ(s.average_a, r.average_a);
    EXPECT_FLOAT_EQ(s.average_b, r.average_b);
    EXPECT_EQ(s.a, r.last_a);
    EXPECT_EQ(s.b, r.last_b);
  }
  EXPECT_EQ(0.0f, r.minimum_a) << "the starting value stays the minimum";
  EXPECT_EQ(0.0f, r.minimum_b);
  EXPECT_EQ(8.0f, r.maximum_a);
  EXPECT_EQ(80.0f, r.maximum_b);

  push_(-3, 90, 1);
  ASSERT_EQ(1, bio_update(&r));
  EXPECT_EQ(-3.0f, r.minimum_a);
  EXPECT_EQ(90.0f, r.maximum_b);

  // A reading the device calls invalid clears the last values only.
  const Bio_Readings before = r;
  push_(50, 50, 0);
  EXPECT_EQ(0, bio_update(&r));
  EXPECT_EQ(0.0f, r.last_a);
  EXPECT_EQ(0.0f, r.last_b);
  EXPECT_EQ(before.maximum_a, r.maximum_a);
  EXPECT_EQ(before.average_a, r.average_a);
  EXPECT_EQ(before.minimum_b, r.minimum_b);

  bio_unload();
  EXPECT_EQ(1, calls_("deinit"));
  r.last_a = 4;
  EXPECT_EQ(0, bio_update(&r)) << "unloaded";
  EXPECT_EQ(0.0f, r.last_a);
  bio_unload();
  EXPECT_EQ(1, calls_("deinit")) << "a second unload does nothing";
}

TEST_F(BioLink, RefusedLibrariesAreFreedAgain) {
  struct Case {
    const char *built;
    const char *what;
  } cases[] = {{BIO_PLUGIN_NO_DEINIT, "no exit export"}, {BIO_PLUGIN_INIT_FAILS, "device not ready"}};
  for (const Case &c : cases) {
    std::filesystem::remove_all(folder_ / "biofeed");
    install(c.built);
    EXPECT_EQ(0, bio_load()) << c.what;
    EXPECT_FALSE(still_loaded()) << c.what;
    Bio_Readings r = {};
    r.last_a = 3;
    EXPECT_EQ(0, bio_update(&r)) << c.what;
    EXPECT_EQ(0.0f, r.last_a);
  }
}

TEST_F(BioLink, LoadAfterUnloadStartsAndWarmsUpAgain) {
  install(BIO_PLUGIN_FULL);
  hold();
  ASSERT_EQ(1, bio_load());
  bio_unload();
  ASSERT_EQ(1, bio_load());
  EXPECT_EQ(2, calls_("init"));
  EXPECT_EQ(200, calls_("update"));
}

}  // namespace
