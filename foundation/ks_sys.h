// Start-up system checks: the accessibility shortcuts and the DirectX test.
#pragma once

#include "ks_types.h"
#include "win_kernel.h"

typedef struct KS_SYS_CONFIG {
  u32 report;      // report switch (not read)
  u32 dx_version;  // written by the test: 0, 0x100, 0x200, 0x300, 0x500, 0x501 or 0x701
  u32 platform;    // written by the test: 0 none/old NT, 1 Windows 9x, 2 NT 4, 3 NT 5 or later
} KS_SYS_CONFIG;

int ks_sys_init(KS_SYS_CONFIG *config);
void ks_sys_deinit(void);
void ks_sys_dx_version_get(u32 *version, u32 *platform);
int ks_sys_nothing(void);

// The outside calls of the DirectX test, as a table that tests replace to
// drive every row of the decision. The objects are the DirectDraw object, its
// IDirectDraw2 and surface interfaces, passed around as opaque pointers; each
// HRESULT call fails with a FAILED code.
typedef struct KS_SYS_PROBE {
  BOOL (*version_get)(OSVERSIONINFOA *info);                 // GetVersionExA
  HMODULE (*library_load)(LPCSTR name);                      // LoadLibraryA
  FARPROC (*proc_get)(HMODULE module, LPCSTR name);          // GetProcAddress
  BOOL (*library_free)(HMODULE module);                      // FreeLibrary
  // Calls the DirectDrawCreate found in the library (no GUID, no outer object).
  HRESULT (*ddraw_create)(FARPROC direct_draw_create, void **ddraw);
  HRESULT (*ddraw2_query)(void *ddraw, void **ddraw2);       // QueryInterface IDirectDraw2
  HRESULT (*cooperative_set)(void *ddraw);                   // SetCooperativeLevel(NULL, DDSCL_NORMAL)
  HRESULT (*primary_create)(void *ddraw, void **surface);    // CreateSurface, DDSD_CAPS, primary
  HRESULT (*surface3_query)(void *surface, void **surface3); // QueryInterface IDirectDrawSurface3
  void (*release)(void *object);                             // Release of any of the objects
  void (*debug_output)(LPCSTR text);                         // OutputDebugStringA
} KS_SYS_PROBE;

// Replaces the table (NULL brings back the platform's own calls).
void ks_sys_probe_set(const KS_SYS_PROBE *probe);
// The platform's own calls.
const KS_SYS_PROBE *ks_sys_probe_default(void);
