// The program's entry point: the game folder becomes the working folder, as
// a shortcut to the program would make it; the command line is handed on as
// one text, as the system hands it to a program; the program's resources are
// stored; then the game runs.
#include <filesystem>
#include <string>
#include <system_error>

#include "game.h"
#include "win_window.h"

int main(int argc, char **argv) {
  std::error_code error;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error && program.has_parent_path()) std::filesystem::current_path(program.parent_path(), error);

  std::string command_line;
  for (int i = 1; i < argc; i++) {
    if (i > 1) command_line += ' ';
    command_line += argv[i];
  }
  if (!game_resources_register()) return 1;
  return game_main(nullptr, command_line.c_str(), SW_SHOWNORMAL);
}
