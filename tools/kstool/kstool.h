// Sub-commands of kstool. Each takes the words after "kstool" (argv[0] is the
// sub-command's name), prints a usage line when they do not fit, and returns
// 0 on success or 1 after a clear message on standard error.
#pragma once

int kstool_pack(int argc, char **argv);
int kstool_list(int argc, char **argv);
int kstool_cat(int argc, char **argv);
int kstool_ini(int argc, char **argv);
