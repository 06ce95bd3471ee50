// The file-system side of the run-time library as the engine calls it.
//
// Engine paths use '\' ("data\levels.txt"); here '\' becomes '/', and when a
// name is not found exactly, each component is looked up without regard to
// case, the way a Windows file system answers. The Windows "t" (text) mode
// letter is accepted and means the same as "b": no line-end translation.
#pragma once

#include <cstdio>
#include <string>

// The native path for an engine path: separators turned, and each component
// that does not exist as written replaced by the one existing entry of its
// folder that matches it without regard to case (the first, in name order,
// when several do). Components that exist in no case stay as written.
std::string plat_path_native(const char *path);

FILE *plat_fopen(const char *path, const char *mode);
int plat_remove(const char *path);
int plat_rename(const char *from, const char *to);
