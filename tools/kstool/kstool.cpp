// kstool: the developer tool over the engine's own code. main only picks the
// sub-command; each one lives in a file of its own.
#include <cstdio>
#include <cstring>

#include "kstool.h"
#include "ks_error.h"
#include "ks_io.h"
#include "ks_list.h"
#include "ks_mem.h"
#include "ks_str.h"
#include "win_msgbox.h"

// Starts and stops the engine for the sub-commands and puts typed paths into its form. Each
// sub-command checks its own arguments, calls kstool_engine_start, does its work and then calls
// kstool_engine_stop. The static configurations below are handed to the modules by address, and of
// their fields only the archive pointer is set anew at each start.
static u32 kstool_report_off = 0;
static KS_MEM_CONFIG kstool_mem_config = {0, 0};
static KS_IO_CONFIG kstool_io_config = {0, 0, nullptr, nullptr};

// Returns at the first module that fails and undoes nothing itself; shutting down what did start
// is left to kstool_engine_stop.
bool kstool_engine_start(const char *archive) {
  if (!ks_error_init(&kstool_report_off)) return false;
  if (!ks_list_init(&kstool_report_off)) return false;
  if (!ks_mem_init(&kstool_mem_config)) return false;
  if (!ks_str_init(&kstool_report_off)) return false;
  // Only the pointer is stored, so the caller's string has to outlive the engine's use of it; list
  // and cat hold theirs in a local until after the stop.
  kstool_io_config.archive = archive;
  return ks_io_init(&kstool_io_config) == 1;
}

// Shuts down in exactly the reverse of the start order, so a module goes before those that were up
// when it started.
void kstool_engine_stop(void) {
  ks_io_deinit();
  ks_str_deinit();
  ks_mem_deinit();
  ks_list_deinit();
  ks_error_deinit();
}

std::string kstool_engine_path(const std::string &native) {
  std::string out = native;
  for (char &c : out)
    if (c == '/') c = '\\';
  return out;
}

static void kstool_usage(void) {
  fprintf(stderr,
          "usage: kstool pack ARCHIVE DIR                 every file under DIR becomes an entry\n"
          "       kstool list ARCHIVE                     name1, name2 and size of each entry\n"
          "       kstool cat ARCHIVE NAME                 an entry's bytes on standard output\n"
          "       kstool ini get FILE SECTION KEY         the value the engine's reader finds\n"
          "       kstool ini set FILE SECTION KEY VALUE   written with the engine's writer\n"
          "       kstool image IN OUT                     a picture as a 32-bit TGA\n"
          "       kstool s3m IN OUT [--rate N] [--seconds S] [--interpolation 0|1|2]\n"
          "                                               a module rendered to 16-bit stereo PCM\n"
          "       kstool mp3 IN OUT [--rate N] [--channels N] [--bits 8|16]\n"
          "                                               an MP3 stream decoded to PCM\n");
}

int main(int argc, char **argv) {
  // A tool must never stop on a box nobody will see: every box the engine
  // shows goes to standard error instead.
  plat_msgbox_hook_set(plat_msgbox_to_stderr);
  if (argc < 2) {
    kstool_usage();
    return 1;
  }
  const char *command = argv[1];
  // "kstool pack A D" has argc 4 here and arrives as argc 3, the count kstool_pack tests for.
  if (strcmp(command, "pack") == 0) return kstool_pack(argc - 1, argv + 1);
  if (strcmp(command, "list") == 0) return kstool_list(argc - 1, argv + 1);
  if (strcmp(command, "cat") == 0) return kstool_cat(argc - 1, argv + 1);
  if (strcmp(command, "ini") == 0) return kstool_ini(argc - 1, argv + 1);
  if (strcmp(command, "image") == 0) return kstool_image(argc - 1, argv + 1);
  if (strcmp(command, "s3m") == 0) return kstool_s3m(argc - 1, argv + 1);
  if (strcmp(command, "mp3") == 0) return kstool_mp3(argc - 1, argv + 1);
  fprintf(stderr, "kstool: unknown sub-command '%s'\n", command);
  kstool_usage();
  return 1;
}
