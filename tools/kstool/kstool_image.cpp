// kstool image
#include <cstdio>

#include "kstool.h"

int kstool_image(int, char **) {
  fprintf(stderr, "kstool: 'image' is not available in this build\n");
  return 1;
}
