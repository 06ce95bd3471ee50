// Start-up system checks: the accessibility shortcuts and the DirectX test.
#include "ks_sys.h"

#include <cstring>

#include "ks_dsp.h"

namespace {

// The user's settings as ks_sys_init found them; ks_sys_deinit writes them back, so they hold
// nothing useful before init has read them.
STICKYKEYS ks_sys_sticky_saved;
FILTERKEYS ks_sys_filter_saved;
// Only the structure size is set. Zero flags switch off the feature and its keyboard shortcut
// together.
const STICKYKEYS ks_sys_sticky_off = {sizeof(STICKYKEYS), 0};
const FILTERKEYS ks_sys_filter_off = {sizeof(FILTERKEYS), 0, 0, 0, 0, 0};

// ---- The platform's own DirectDraw calls ---------------------------------------------
// A DirectDraw library is a COM server: every object starts with a table of
// methods. Only the few slots the test needs are named here.
struct KsSysGuid {
  // The fields follow the 16-byte layout of a GUID, because QueryInterface reads the record
  // through a plain pointer.
  u32 data1;
  u16 data2;
  u16 data3;
  u8 data4[8];
};
const KsSysGuid ks_sys_iid_ddraw2 = {0xB3A6F3E0, 0x2B43, 0x11CF, {0xA2, 0xDE, 0x00, 0xAA, 0x00, 0xB9, 0x33, 0x56}};
const KsSysGuid ks_sys_iid_surface3 = {0xDA044E00, 0x69B2, 0x11D0, {0xA1, 0xD5, 0x00, 0xAA, 0x00, 0xB8, 0xDF, 0xBB}};

// Positions in an object's method table. Query and release have the same place in every COM
// object; the other two hold only for a DirectDraw object and must not be used on a surface.
enum {
  KS_SYS_SLOT_QUERY = 0,
  KS_SYS_SLOT_RELEASE = 2,
  KS_SYS_SLOT_CREATE_SURFACE = 6,
  KS_SYS_SLOT_COOPERATIVE = 20,
};
constexpr DWORD KS_SYS_DDSCL_NORMAL = 0x00000008;
constexpr DWORD KS_SYS_DDSD_CAPS = 0x00000001;
constexpr DWORD KS_SYS_DDSCAPS_PRIMARYSURFACE = 0x00000200;
// The record ends with the capabilities word: offset 104 plus 4 bytes gives 108.
constexpr size_t KS_SYS_SURFACE_DESC_SIZE = 108;
constexpr size_t KS_SYS_SURFACE_DESC_CAPS = 104;  // offset of the capabilities word

// A COM method called through a plain pointer takes its object as an explicit first argument,
// which is why the method types below start with self.
typedef HRESULT (*KsSysDDrawCreate)(void *guid, void **ddraw, void *outer);
typedef HRESULT (*KsSysQuery)(void *self, const KsSysGuid *iid, void **out);
typedef u32 (*KsSysRelease)(void *self);
typedef HRESULT (*KsSysCooperative)(void *self, HWND window, DWORD flags);
typedef HRESULT (*KsSysCreateSurface)(void *self, void *description, void **surface, void *outer);

// The object's first word points to its method table, so two reads reach the method. The object
// must not be null.
void *ks_sys_method(void *object, int slot) { return (*static_cast<void ***>(object))[slot]; }

// The output is cleared first, so a failed call leaves null unless the library itself writes
// something; the test therefore checks both the code and the pointer.
HRESULT ks_sys_ddraw_create(FARPROC create, void **ddraw) {
  *ddraw = nullptr;
  if (create == nullptr) return E_FAIL;
  return reinterpret_cast<KsSysDDrawCreate>(create)(nullptr, ddraw, nullptr);
}

HRESULT ks_sys_query(void *object, const KsSysGuid *iid, void **out) {
  *out = nullptr;
  return reinterpret_cast<KsSysQuery>(ks_sys_method(object, KS_SYS_SLOT_QUERY))(object, iid, out);
}

HRESULT ks_sys_ddraw2_query(void *ddraw, void **ddraw2) { return ks_sys_query(ddraw, &ks_sys_iid_ddraw2, ddraw2); }

HRESULT ks_sys_surface3_query(void *surface, void **surface3) {
  return ks_sys_query(surface, &ks_sys_iid_surface3, surface3);
}

// Normal mode claims no exclusive screen, so the test can pass a null window and run before the
// program has one.
HRESULT ks_sys_cooperative_set(void *ddraw) {
  return reinterpret_cast<KsSysCooperative>(ks_sys_method(ddraw, KS_SYS_SLOT_COOPERATIVE))(ddraw, nullptr,
                                                                                         KS_SYS_DDSCL_NORMAL);
}

HRESULT ks_sys_primary_create(void *ddraw, void **surface) {
  // The surface description is written field by field: size, flags, and the
  // capabilities word at its end.
  u8 description[KS_SYS_SURFACE_DESC_SIZE];
  memset(description, 0, sizeof(description));
  const DWORD size = KS_SYS_SURFACE_DESC_SIZE, flags = KS_SYS_DDSD_CAPS, caps = KS_SYS_DDSCAPS_PRIMARYSURFACE;
  // memcpy places the words in a byte array without relying on its alignment.
  memcpy(description, &size, 4);
  memcpy(description + 4, &flags, 4);
  memcpy(description + KS_SYS_SURFACE_DESC_CAPS, &caps, 4);
  *surface = nullptr;
  return reinterpret_cast<KsSysCreateSurface>(ks_sys_method(ddraw, KS_SYS_SLOT_CREATE_SURFACE))(
      ddraw, description, surface, nullptr);
}

void ks_sys_release(void *object) {
  if (object != nullptr) reinterpret_cast<KsSysRelease>(ks_sys_method(object, KS_SYS_SLOT_RELEASE))(object);
}

// The entries are matched to the fields of KS_SYS_PROBE by position, so a change of order there
// has to be made here too.
const KS_SYS_PROBE ks_sys_probe_platform = {
    GetVersionExA,       LoadLibraryA,           GetProcAddress, FreeLibrary,
    ks_sys_ddraw_create, ks_sys_ddraw2_query,    ks_sys_cooperative_set,
    ks_sys_primary_create, ks_sys_surface3_query, ks_sys_release, OutputDebugStringA,
};

// The table in force. Both test functions call through it, so a replacement drives the NT and the
// Windows 9x branches alike.
KS_SYS_PROBE ks_sys_probe = ks_sys_probe_platform;

const char ks_sys_refusal[] =
    "Sorry, but this program requires Direct/X 5.0 or newer to be installed on a Windows 9x or Windows 2000 "
    "system. Click Ok to exit.";

// Steps 4 to 8 of the test on Windows 9x: DirectDraw, IDirectDraw2, DirectInput,
// then a primary surface that answers for IDirectDrawSurface3. Every way out
// gives back what was obtained on the way.
void ks_sys_dx_9x(u32 *version, u32 *platform) {
  const KS_SYS_PROBE &p = ks_sys_probe;
  // The version climbs as each step succeeds: 0x100, 0x200, 0x300, 0x500. A missing interface or
  // input library keeps the level reached, while a failure to set the mode or create the surface
  // drops it to 0.
  HMODULE ddraw_library = p.library_load("DDRAW.DLL");
  if (ddraw_library == nullptr) {
    *version = 0;
    *platform = 0;
    return;
  }
  FARPROC create = p.proc_get(ddraw_library, "DirectDrawCreate");
  if (create == nullptr) {
    *version = 0;
    *platform = 0;
    p.debug_output("Couldn't LoadLibrary DDraw\r\n");
    p.library_free(ddraw_library);
    return;
  }
  void *ddraw = nullptr;
  // Up to this point a failure also clears the platform; later ones leave it at the 1 set by the
  // caller.
  if (FAILED(p.ddraw_create(create, &ddraw)) || ddraw == nullptr) {
    *version = 0;
    *platform = 0;
    p.debug_output("Couldn't create DDraw\r\n");
    p.library_free(ddraw_library);
    return;
  }
  *version = 0x100;

  void *ddraw2 = nullptr;
  if (FAILED(p.ddraw2_query(ddraw, &ddraw2)) || ddraw2 == nullptr) {
    p.debug_output("Couldn't QI DDraw2\r\n");
    p.release(ddraw);
    p.library_free(ddraw_library);
    return;
  }
  // Getting the interface was the whole test. The steps below go on with the first object, so this
  // reference is given back at once.
  p.release(ddraw2);
  *version = 0x200;

  HMODULE dinput_library = p.library_load("DINPUT.DLL");
  if (dinput_library == nullptr) {
    p.debug_output("Couldn't LoadLibrary DInput\r\n");
    p.release(ddraw);
    p.library_free(ddraw_library);
    return;
  }
  FARPROC dinput_create = p.proc_get(dinput_library, "DirectInputCreateA");
  // The library can go before the check because the address is only compared with null and never
  // called.
  p.library_free(dinput_library);
  if (dinput_create == nullptr) {
    p.debug_output("Couldn't GetProcAddress DInputCreate\r\n");
    p.release(ddraw);
    p.library_free(ddraw_library);
    return;
  }
  *version = 0x300;

  if (FAILED(p.cooperative_set(ddraw))) {
    *version = 0;
    p.debug_output("Couldn't Set coop level\r\n");
    p.release(ddraw);
    p.library_free(ddraw_library);
    return;
  }
  void *surface = nullptr;
  if (FAILED(p.primary_create(ddraw, &surface)) || surface == nullptr) {
    *version = 0;
    p.debug_output("Couldn't CreateSurface\r\n");
    p.release(ddraw);
    p.library_free(ddraw_library);
    return;
  }
  void *surface3 = nullptr;
  // A surface without this interface leaves the version at 0x300, which ks_sys_init refuses.
  if (SUCCEEDED(p.surface3_query(surface, &surface3)) && surface3 != nullptr) {
    *version = 0x500;
    p.release(surface3);
  }
  // The objects' methods live in the library, so both objects are released before it is unloaded.
  p.release(surface);
  p.release(ddraw);
  p.library_free(ddraw_library);
}

}  // namespace

// The table is copied, so the caller's record need not outlive the call.
void ks_sys_probe_set(const KS_SYS_PROBE *probe) { ks_sys_probe = probe ? *probe : ks_sys_probe_platform; }

const KS_SYS_PROBE *ks_sys_probe_default(void) { return &ks_sys_probe_platform; }

void ks_sys_dx_version_get(u32 *version, u32 *platform) {
  const KS_SYS_PROBE &p = ks_sys_probe;
  *version = 0;
  *platform = 0;
  OSVERSIONINFOA info;
  memset(&info, 0, sizeof(info));
  info.dwOSVersionInfoSize = sizeof(info);
  // Both outputs are already 0 here, so an unanswered version query reads as no DirectX on an
  // unknown platform.
  if (!p.version_get(&info)) return;

  if (info.dwPlatformId == VER_PLATFORM_WIN32_NT) {
    *platform = 2;
    if (info.dwMajorVersion < 4) {
      *platform = 0;
      return;
    }
    // From major version 5 on, the answer comes from the version number alone and no library is
    // loaded.
    if (info.dwMajorVersion >= 5) {
      *platform = 3;
      *version = 0x701;
      return;
    }
    *version = 0x200;
    // On major version 4 the input library decides between 0x200 and 0x300; DirectDraw is not
    // tried.
    HMODULE dinput_library = p.library_load("DINPUT.DLL");
    if (dinput_library == nullptr) {
      p.debug_output("Couldn't LoadLibrary DInput\r\n");
      return;
    }
    if (p.proc_get(dinput_library, "DirectInputCreateA") != nullptr)
      *version = 0x300;
    else
      p.debug_output("Couldn't GetProcAddress DInputCreate\r\n");
    p.library_free(dinput_library);
    return;
  }

  *platform = 1;
  // Windows 9x keeps the build in the low 16 bits and the version above it: 0x040A07CE masks to
  // 1998, which is over 1353 and gives 0x501. Build 1353 itself still goes through the full test.
  if ((info.dwBuildNumber & 0xFFFF) > 1353) {
    *version = 0x501;
    return;
  }
  ks_sys_dx_9x(version, platform);
}

int ks_sys_init(KS_SYS_CONFIG *config) {
  // The system call checks the size field, so it is set before reading. The old settings must be
  // read before the new ones are written, or there would be nothing to restore.
  ks_sys_sticky_saved.cbSize = sizeof(STICKYKEYS);
  SystemParametersInfoA(SPI_GETSTICKYKEYS, sizeof(STICKYKEYS), &ks_sys_sticky_saved, 0);
  // The call takes a writable pointer, so it gets a copy of the constant.
  STICKYKEYS sticky = ks_sys_sticky_off;
  SystemParametersInfoA(SPI_SETSTICKYKEYS, sizeof(STICKYKEYS), &sticky, 0);
  ks_sys_filter_saved.cbSize = sizeof(FILTERKEYS);
  SystemParametersInfoA(SPI_GETFILTERKEYS, sizeof(FILTERKEYS), &ks_sys_filter_saved, 0);
  FILTERKEYS filter = ks_sys_filter_off;
  SystemParametersInfoA(SPI_SETFILTERKEYS, sizeof(FILTERKEYS), &filter, 0);

  ks_sys_dx_version_get(&config->dx_version, &config->platform);
  // Both conditions count: 0x501 on platform 1 and 0x701 on platform 3 pass, while platform 2 is
  // refused at any version. On success the shortcuts stay off until ks_sys_deinit.
  if (config->dx_version >= 0x500 && (config->platform == 1 || config->platform == 3)) return 1;

  // The program ends after a refusal, and the shell never reaches the deinit:
  // the user's shortcuts go back before the box.
  ks_sys_deinit();
  ks_dsp_message_box(ks_sys_refusal, nullptr, 0);
  return 0;
}

// Relies on ks_sys_init having filled both saved records.
void ks_sys_deinit(void) {
  SystemParametersInfoA(SPI_SETSTICKYKEYS, sizeof(STICKYKEYS), &ks_sys_sticky_saved, 0);
  SystemParametersInfoA(SPI_SETFILTERKEYS, sizeof(FILTERKEYS), &ks_sys_filter_saved, 0);
}

int ks_sys_nothing(void) { return 0; }
