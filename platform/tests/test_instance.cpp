#include <gtest/gtest.h>

#include "win_kernel.h"
#include "win_window.h"

namespace {

// ---- Process priority and screen services -----------------------------------------

TEST(ProcessState, PriorityClassIsRememberedForThisProcessOnly) {
  HANDLE self = GetCurrentProcess();
  EXPECT_EQ(GetPriorityClass(self), NORMAL_PRIORITY_CLASS) << "a process starts at normal priority";
  for (DWORD c : {HIGH_PRIORITY_CLASS, IDLE_PRIORITY_CLASS, REALTIME_PRIORITY_CLASS, NORMAL_PRIORITY_CLASS}) {
    EXPECT_TRUE(SetPriorityClass(self, c));
    EXPECT_EQ(GetPriorityClass(self), c);
  }
  SetPriorityClass(self, HIGH_PRIORITY_CLASS);
  struct Refused {
    HANDLE process;
    DWORD cls;
  } refused[] = {
      {self, 0x12345u},
      {self, 0},
      {nullptr, NORMAL_PRIORITY_CLASS},
      {reinterpret_cast<HANDLE>(intptr_t{1234}), NORMAL_PRIORITY_CLASS},
  };
  for (const Refused &r : refused) {
    EXPECT_FALSE(SetPriorityClass(r.process, r.cls));
    EXPECT_EQ(GetPriorityClass(self), HIGH_PRIORITY_CLASS) << "a refused change keeps the class";
  }
  EXPECT_EQ(GetPriorityClass(nullptr), 0u);
  SetPriorityClass(self, NORMAL_PRIORITY_CLASS);
}

TEST(ProcessState, WorkAreaIsTheWholeScreen) {
  plat_window_video_enable(0);
  plat_screen_size_set(1280, 1024);
  RECT area = {-1, -1, -1, -1};
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0));
  EXPECT_EQ(area.left, 0);
  EXPECT_EQ(area.top, 0);
  EXPECT_EQ(area.right, 1280);
  EXPECT_EQ(area.bottom, 1024);
  plat_screen_size_set(640, 480);
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0));
  EXPECT_EQ(area.right, 640) << "the work area follows a mode change";
  EXPECT_EQ(area.bottom, 480);
  EXPECT_FALSE(SystemParametersInfoA(SPI_GETWORKAREA, 0, nullptr, 0));
  plat_screen_size_set(1024, 768);
}

TEST(ProcessState, ScreenSaverStateIsRemembered) {
  BOOL running = -1;
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
  EXPECT_EQ(running, FALSE);
  BOOL before = -1;
  EXPECT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, 1, &before, 0));
  EXPECT_EQ(before, FALSE) << "the previous state comes back";
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
  EXPECT_EQ(running, TRUE);
  EXPECT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, 0, nullptr, 0)) << "no place for the old state";
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
  EXPECT_EQ(running, FALSE);
  EXPECT_FALSE(SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, nullptr, 0));
}

}  // namespace
