// What the input module's files share among themselves.
#pragma once

#include "ks_inp.h"

// Records a failure of the module (shown only with the report switch set).
void ks_inp_raise(i32 code);
