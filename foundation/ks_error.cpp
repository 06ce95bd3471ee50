// Error reporting and the module registry.
#include "ks_error.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "ks_dsp.h"
#include "ks_io.h"
#include "win_kernel.h"
#include "win_msgbox.h"

i32 ks_error_module = 0;
i32 ks_error_code = 0;
char ks_error_detail_text[KS_ERROR_DETAIL_SIZE];
char ks_error_file_line_text[KS_ERROR_FILE_LINE_SIZE];

namespace {

struct KsErrorEntry {
  char name[KS_ERROR_NAME_MAX + 1];
  const char *const *messages;
};

KsErrorEntry ks_error_registry[KS_ERROR_MAX_MODULES];
int ks_error_count = 0;
i32 ks_error_index = 0;           // the error module's own registry index
const u32 *ks_error_report = nullptr;

const char *const ks_error_messages[] = {
    "Warning!  Too many modules in ks_error",
    "Warning!  Module name over 40 characters.  Tisk Tisk.",
};

// Room for any Linux path (PATH_MAX) and its terminator.
constexpr u32 KS_ERROR_PATH_SIZE = 4096 + 1;

const char ks_error_callstack_text[] = "CallStack Disabled in this version";

// The box that follows every report; a real call-stack text never made it in.
void ks_error_callstack_box(const char *function, i32 line) {
  ks_dsp_message_box(CallStack(function, __FILE__, line), "", 0);
}

}  // namespace

const char *CallStack(const char *function, const char *file, i32 line) {
  (void)function;
  (void)file;
  (void)line;
  return ks_error_callstack_text;
}

void ks_error_signal_handler(int signal_number) {
  const char *caption;
  switch (signal_number) {
    case SIGILL: caption = "Illegal operation"; break;
    case SIGFPE: caption = "Division by zero"; break;
    case SIGSEGV: caption = "Memory Access Violation"; break;
    default: return;
  }
  // A hardware fault comes straight back when its handler returns, so the
  // handler says what happened with calls that are safe here and then lets
  // the fault end the process the way it would have without us.
  plat_fault_report(caption, CallStack("Signal Handler", __FILE__, __LINE__));
  plat_fault_reraise(signal_number);
}

int ks_error_init(u32 *report) {
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = ks_error_signal_handler;
  sigemptyset(&action.sa_mask);
  // One shot: the handler is not installed again, and the signal it raises
  // again must not wait behind the one being handled.
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigaction(SIGFPE, &action, nullptr);
  sigaction(SIGSEGV, &action, nullptr);
  sigaction(SIGILL, &action, nullptr);

  if (report != nullptr && *report != 0) {
    // A Linux folder may be far longer than a Windows path; a buffer that is
    // too short would make the file layer answer with the bare name, and the
    // log of some other folder (the current one) would go instead.
    char folder[KS_ERROR_PATH_SIZE];
    std::string path;
    if (ks_io_write_dir_get("Warning.txt", folder, sizeof(folder)))
      path = std::string(folder) + "Warning.txt";
    else
      path = folder;
    DeleteFileA(path.c_str());  // a log that is not there is fine
  }

  memset(ks_error_registry, 0, sizeof(ks_error_registry));
  ks_error_count = 0;
  ks_error_report = report;
  ks_error_detail_text[0] = 0;
  ks_error_file_line_text[0] = 0;
  ks_error_index = ks_error_register("Error", ks_error_messages);
  return 1;
}

int ks_error_deinit(void) { return 1; }

int ks_error_register(const char *name, const char *const *messages) {
  if (ks_error_count >= KS_ERROR_MAX_MODULES) {
    ks_error_raise(ks_error_index, 0, ks_error_report);
    return -1;
  }
  if (name == nullptr) name = "";
  if (strlen(name) > KS_ERROR_NAME_MAX) ks_error_raise(ks_error_index, 1, ks_error_report);
  KsErrorEntry &entry = ks_error_registry[ks_error_count];
  snprintf(entry.name, sizeof(entry.name), "%.40s", name);
  entry.messages = messages;
  return ks_error_count++;
}

void ks_error_detail(void) {
  // The state is trusted to name a registered module; an index outside the
  // registry (a module that got -1) only loses the name, never reads past it.
  const char *name = "";
  const char *message = "";
  if (ks_error_module >= 0 && ks_error_module < ks_error_count) {
    const KsErrorEntry &entry = ks_error_registry[ks_error_module];
    name = entry.name;
    if (entry.messages != nullptr && ks_error_code >= 0) message = entry.messages[ks_error_code];
  }
  // The report holds at most 511 characters; a longer one is cut there.
  char report[KS_ERROR_DETAIL_SIZE];
  int written;
  if (ks_error_file_line_text[0] == 0)
    written = snprintf(report, sizeof(report), "In module %s \n\n %s\n\n%s", name, message, ks_error_detail_text);
  else
    written = snprintf(report, sizeof(report), "In module %s \n\n %s\n\n%s\n\n%s", name, message,
                       ks_error_detail_text, ks_error_file_line_text);
  if (written < 0) report[0] = 0;
  ks_dsp_message_box(report, "Alert", MB_ICONEXCLAMATION);
  ks_error_detail_text[0] = 0;
  ks_error_callstack_box("ks_error_detail", __LINE__);
}

void ks_error(const char *text, u32 unused) {
  (void)unused;
  ks_dsp_message_box(text, "Alert", MB_ICONEXCLAMATION);
  ks_error_callstack_box("ks_error", __LINE__);
}

void ks_error_file_line_set(const char *file, i32 line) {
  snprintf(ks_error_file_line_text, sizeof(ks_error_file_line_text), "(File: %s, Line: %d)",
           file ? file : "(null)", line);
}

void ks_error_raise(i32 module, i32 code, const u32 *report_switch) {
  ks_error_module = module;
  ks_error_code = code;
  if (report_switch != nullptr && *report_switch != 0) ks_error_detail();
}

void ks_error_detail_set(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(ks_error_detail_text, sizeof(ks_error_detail_text), format, args);
  va_end(args);
}

int ks_error_module_count(void) { return ks_error_count; }

const char *ks_error_module_name(int index) {
  if (index < 0 || index >= ks_error_count) return nullptr;
  return ks_error_registry[index].name;
}

const char *const *ks_error_module_messages(int index) {
  if (index < 0 || index >= ks_error_count) return nullptr;
  return ks_error_registry[index].messages;
}
