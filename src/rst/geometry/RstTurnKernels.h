// The pixel moves of the quarter-turn stages and their run-time choice.
//
// A transpose moves a block of `rows` source rows of `cols` pixels into `cols` destination rows:
// destination row k, pixel j is source row j, pixel k. Strides are signed byte distances between rows, so
// a block can be read from the bottom row up (a turn by 90 degrees) or written from the last destination
// row up (270). Byte layouts move pixels of 1, 3 or 4 bytes. 1-bit rows are packed most significant bit
// first and start at bit 0 of their first byte; each destination row gets (rows + 7) / 8 bytes whose bits
// past `rows` are 0. Source and destination must not overlap; nothing outside the block is read or written.
//
// A reversal writes the n pixels of a line in reverse order (a turn by 180 degrees).
//
// Each move has a plain form (the reference) and vectorised forms compiled for several instruction sets;
// the first call of rst_turn_kernels picks one set for the process (within the cap of rst_simd_cap), and
// tests compare every set with the reference bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>

using RstTransposeFn = void (*)(const std::uint8_t* src, std::ptrdiff_t src_stride, std::uint8_t* dst,
                                std::ptrdiff_t dst_stride, std::int64_t rows, std::int64_t cols);
using RstReverseFn = void (*)(const std::uint8_t* src, std::uint8_t* dst, std::int64_t n);

struct RstTurnKernels {
    const char* name; // the instruction set
    RstTransposeFn transpose1;
    RstTransposeFn transpose8;
    RstTransposeFn transpose24;
    RstTransposeFn transpose32;
    RstReverseFn reverse8;
    RstReverseFn reverse24;
    RstReverseFn reverse32;

    // The transpose and reversal of pixels of `bytes` bytes (1, 3 or 4).
    RstTransposeFn transpose_bytes(int bytes) const
    {
        return bytes == 1 ? transpose8 : bytes == 3 ? transpose24 : transpose32;
    }
    RstReverseFn reverse_bytes(int bytes) const { return bytes == 1 ? reverse8 : bytes == 3 ? reverse24 : reverse32; }
};

// The set chosen for this process (made on the first call).
const RstTurnKernels& rst_turn_kernels();

// The plain reference set, and every set compiled in that this processor runs (set 0 is the reference).
const RstTurnKernels& rst_turn_reference_kernels();
int rst_turn_kernel_set_count();
const RstTurnKernels& rst_turn_kernel_set(int i);
