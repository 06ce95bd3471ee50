// Test support for the platform layer: engine paths and a scratch folder.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

// The Windows ('\') form of a native path.
inline std::string win(std::string path) {
  for (char &c : path)
    if (c == '/') c = '\\';
  return path;
}

// A fresh empty folder under the temporary folder, named after the test.
inline std::filesystem::path plat_test_folder(const char *tag) {
  std::filesystem::path root =
      std::filesystem::temp_directory_path() / (std::string("ks_plat_") + tag + "_" + std::to_string(getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  return root;
}
