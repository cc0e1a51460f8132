// The widest instruction set the raster library's vectorised kernel families (the JPEG codec's primitives,
// the quarter-turn moves) may choose. Each family chooses its set once per process, the first time it lists
// the sets this processor runs: on its first kernel call, or when its sets are counted.
#pragma once

#include <cstdint>

// Caps every family's choice at the instruction set `widest` (one Highway target bit, e.g. HWY_AVX2): sets
// better than it are left out, so that a family chooses the best of the others, or its plain forms when none
// is left (HWY_SCALAR leaves every family its plain forms). A cap made before the first family lists its sets
// holds for the whole process (of several such caps, the last one): true. Made later, when a family may have
// chosen already, or with anything but one target bit, it is refused and changes nothing: false. Call it
// before any other use of the library, from one thread.
bool rst_simd_cap(std::int64_t widest);

// The targets the families may choose from. From the first call on, every rst_simd_cap is refused: each
// family calls it once, when it lists its sets.
std::int64_t rst_simd_fix_cap();
