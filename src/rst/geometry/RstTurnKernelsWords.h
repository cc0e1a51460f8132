// What the kernel sets of the quarter-turn moves share between their translation units.
#pragma once

#include "geometry/RstTurnKernels.h"

// The 1-bit transpose on 64-bit words (8 x 8 bit blocks), which every set but the reference uses.
void rst_turn_transpose1_words(const std::uint8_t* src, std::ptrdiff_t src_stride, std::uint8_t* dst,
                               std::ptrdiff_t dst_stride, std::int64_t rows, std::int64_t cols);

// The plain set with the word-wise 1-bit transpose.
const RstTurnKernels& rst_turn_word_kernels();

// The vectorised sets compiled in that this processor runs, best first.
int rst_turn_simd_set_count();
const RstTurnKernels& rst_turn_simd_set(int i);
