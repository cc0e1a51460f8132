// The format probe and reader dispatch as the transfers use them.
#pragma once

#if __has_include("formats/RstImageInfo.h")
#include "formats/RstImageInfo.h"
#define RSTHELPER_HAVE_PROBE 1
#else
#define RSTHELPER_HAVE_PROBE 0
#endif
