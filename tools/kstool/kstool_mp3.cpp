// kstool mp3
#include <cstdio>

#include "kstool.h"

int kstool_mp3(int, char **) {
  fprintf(stderr, "kstool: 'mp3' is not available in this build\n");
  return 1;
}
