// The platform's scaled multiplication.
#pragma once

#include "platform/wintypes.h"

namespace platform {

// a x b / c computed in 64 bits and rounded half away from zero; -1 when c is 0 or the result does not
// fit a 32-bit signed integer.
INT MulDiv(INT a, INT b, INT c);

} // namespace platform
