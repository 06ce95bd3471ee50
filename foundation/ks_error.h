// Error reporting and the module registry.
//
// Every engine module registers a name and a table of messages and gets an
// index back. A failing operation records (index, code) in the error state and,
// only when the module's own report switch is set, shows the report.
#pragma once

#include "ks_types.h"

#define KS_ERROR_MAX_MODULES 100
#define KS_ERROR_NAME_MAX 40
#define KS_ERROR_DETAIL_SIZE 512
#define KS_ERROR_FILE_LINE_SIZE 256

extern i32 ks_error_module;
extern i32 ks_error_code;
extern char ks_error_detail_text[KS_ERROR_DETAIL_SIZE];
extern char ks_error_file_line_text[KS_ERROR_FILE_LINE_SIZE];

int ks_error_init(u32 *report);
int ks_error_deinit(void);
// Returns the new module's index, or -1 when the registry is full.
int ks_error_register(const char *name, const char *const *messages);
void ks_error_detail(void);
void ks_error(const char *text, u32 unused);
void ks_error_file_line_set(const char *file, i32 line);
void ks_error_signal_handler(int signal_number);
const char *CallStack(const char *function, const char *file, i32 line);

// The report-switch convention in one call: records (module, code) in the error
// state and shows the report when *report_switch is non-zero (a NULL pointer
// counts as off).
void ks_error_raise(i32 module, i32 code, const u32 *report_switch);
// Formats the detail line for the next report, cut to fit the buffer.
void ks_error_detail_set(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Registry inspection (tests, diagnostics).
int ks_error_module_count(void);
const char *ks_error_module_name(int index);
const char *const *ks_error_module_messages(int index);
