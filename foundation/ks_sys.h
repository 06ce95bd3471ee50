// Start-up system checks: the accessibility shortcuts and the DirectX test.
#pragma once

#include "ks_types.h"

typedef struct KS_SYS_CONFIG {
  u32 report;      // report switch (not read)
  u32 dx_version;  // written by the test: 0, 0x100, 0x200, 0x300, 0x500, 0x501 or 0x701
  u32 platform;    // written by the test: 0 none/old NT, 1 Windows 9x, 2 NT 4, 3 NT 5 or later
} KS_SYS_CONFIG;

int ks_sys_init(KS_SYS_CONFIG *config);
void ks_sys_deinit(void);
void ks_sys_dx_version_get(u32 *version, u32 *platform);
int ks_sys_nothing(void);
