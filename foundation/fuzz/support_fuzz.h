// Fuzz target support: the foundation started quietly, and the input handed
// to a reader as a file, as the game's readers only read through the file
// layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Starts error, list, memory, string and file modules with every report
// switch off and message boxes answered at once. Runs once per process; later
// calls do nothing.
void ks_fuzz_engine_start(void);

// A file of this process in the temporary folder, in the system's form and
// in the engine's ('\' separators).
struct KsFuzzFile {
  std::string native;
  std::string engine;
};
KsFuzzFile ks_fuzz_file(const char *stem, const char *extension);

// The input written as the file's whole contents; false when it cannot be.
bool ks_fuzz_file_write(const KsFuzzFile &file, const uint8_t *data, size_t size);
