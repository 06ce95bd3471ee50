// Palettes: reference-counted colour tables, the grey cache, the screen
// palette, fades and ranges.
#include "ks_bit.h"

i32 ks_bit_translucency = 0;
KS_LIST *ks_pal_grayscale_list = nullptr;
