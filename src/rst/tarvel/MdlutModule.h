// The multi-dimensional lookup-table module: maps every pixel of 3 or 4 input samples to 3 or 4 output
// samples (8 or 16 bits each, host order) by simplex interpolation in a table sampled on a regular grid
// (tetrahedral for 3 inputs).
//
// The module pulls one line from its upstream module per line asked for and owns that upstream. It copies
// the table when it is made. mdlut_module_new places grid points at multiples of 2^s with the last cell
// one unit narrower (grids of 2^k + 1 points; any other count is run as 2 points); mdlut_setup_generic
// alone places node i at i x max / (grid - 1) for any grid. Both compute cells and weights exactly in
// integers and never read past the table, whatever the input.
#pragma once

#include <cstdint>

#include "tarvel/CmodModule.h"

// The table description. samples: grid^inputs x outputs samples of `bits` bits, the last input's index
// varying fastest, a node's outputs together.
struct MdlutTable {
    std::uint32_t tag; // 228; not read
    std::uint8_t bits;
    std::uint8_t inputs;
    std::uint8_t outputs;
    std::uint8_t grid_points;
    const void* samples;
};

// The module (never null but when even an error module cannot be allocated). Failures give an error
// module after freeing the upstream: the upstream's status when it is not positive or its header fails;
// -2 for a missing table, a zero count, inputs or outputs other than 3 or 4, bits other than 8 or 16 or
// fewer than 2 grid points; -13 for an upstream of 1 bit per pixel, of 8 bits with a colormap, or whose
// bits per pixel differ from bits x inputs; -1 without memory.
CmodModule* mdlut_module_new(CmodModule* upstream, const MdlutTable* table, int output_color_code);

// A generic module over any grid (node i at i x max / (grid - 1)); failures as mdlut_module_new.
CmodModule* mdlut_module_new_generic(CmodModule* upstream, const MdlutTable* table, int output_color_code);

// k when n - 1 = 2^k with k >= 1, else 0.
int mdlut_grid_log2(int n);
// a^n by repeated multiplication (a^0 = 1).
std::uint64_t mdlut_ipow(std::uint64_t a, unsigned n);
