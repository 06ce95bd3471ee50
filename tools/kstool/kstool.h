// Sub-commands of kstool. Each takes the words after "kstool" (argv[0] is the
// sub-command's name), prints a usage line when they do not fit, and returns
// 0 on success or 1 after a clear message on standard error.
#pragma once

#include <string>

int kstool_pack(int argc, char **argv);
int kstool_list(int argc, char **argv);
int kstool_cat(int argc, char **argv);
int kstool_ini(int argc, char **argv);
int kstool_image(int argc, char **argv);
int kstool_s3m(int argc, char **argv);
int kstool_mp3(int argc, char **argv);

// Starts the foundation modules in the application's order, every report
// switch off; the file module gets the archive (or none). False when a module
// cannot start or the archive cannot be used.
bool kstool_engine_start(const char *archive);
void kstool_engine_stop(void);
// The engine's form of a path as the user typed it ('\' separators).
std::string kstool_engine_path(const std::string &native);
