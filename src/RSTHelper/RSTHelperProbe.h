// The format probe and reader dispatch as the transfers use them.
#pragma once

#include "formats/RstImageInfo.h"
#include "formats/RstReadRaster.h"
