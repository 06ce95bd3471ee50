// kstool s3m
#include <cstdio>

#include "kstool.h"

int kstool_s3m(int, char **) {
  fprintf(stderr, "kstool: 's3m' is not available in this build\n");
  return 1;
}
