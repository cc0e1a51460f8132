// Mapping N input channels to M output channels of the same depth through a multi-dimensional lookup
// table sampled on a regular grid of g points per axis (g^N nodes of M samples of the image's own type).
//
// RstTransformColorMDLUTLinear::create picks one of two routes:
// - the module route, for grids of 2^k + 1 points (at most 255) with N and M of 3 or 4 on 8- or 16-bit
//   images whose output colour type (the given one, else the upstream's) has a module colour code and M
//   channels: an RstReadTarvelCreator runs the Tarvel lookup-table module (integer simplex kernels, nodes at
//   multiples of 2^(bits - k));
// - the linear route for everything else: an RstTransformColorMDLUTLinear stage running CtMDLUTLinear
//   (simplex interpolation in double, node i at i x max / (g - 1)); N of 1, 3 or 4.
// Tables come in one of two grid orders: first channel fastest (node i0 + i1 g + i2 g^2 ...) or first
// channel slowest (the flag slowest_first). Both routes copy the table; the caller may free it once
// create returns.
#pragma once

#include <cstdint>
#include <vector>

#include "color/RstTransformColor.h"
#include "tarvel/MdlutModule.h"
#include "tarvel/RstReadTarvel.h"

// The table shared by the clones of a transformer (the count is not atomic).
template <class T>
class CtMDLUT : public CtColorTransformerMToN<T, T> {
public:
    using Sample = typename CtSampleTraits<T>::storage;
    // n inputs, m outputs, g points per axis; m x g^n samples copied from table (zeros when null). An
    // allocation failure leaves the transformer invalid.
    CtMDLUT(unsigned n, unsigned m, unsigned g, const void* table);

    bool valid() const override { return table_ && !table_->empty(); }
    unsigned grid_points() const { return g_; }

protected:
    CtMDLUT(const CtMDLUT&) = default;

    unsigned n_inputs_, m_outputs_, g_;
    RstCountedPtr<std::vector<Sample>> table_;
};

// Simplex interpolation with sorted fractions, table in first-channel-fastest order. N is 1, 3 or 4.
template <class T, int N>
class CtMDLUTLinear : public CtMDLUT<T> {
public:
    using Sample = typename CtSampleTraits<T>::storage;
    CtMDLUTLinear(unsigned m, unsigned g, const void* table);
    ~CtMDLUTLinear() override = default;

    CtInverseResult inverse() const override { return {nullptr, CT_NOT_INVERTIBLE}; }
    ColorTransformer* clone() const override;
    bool valid() const override { return CtMDLUT<T>::valid() && scratch_.size() == this->m_outputs_; }
    void transform_pixels(const Sample* src, Sample* dst, unsigned pixels) override;

private:
    CtMDLUTLinear(const CtMDLUTLinear& o);
    // The accumulators of one pixel, not shared with clones.
    std::vector<double> scratch_;
};

// The most output channels a table may give: as many as the module's table description can name.
inline constexpr unsigned rst_mdlut_max_outputs = 255;

class RstTransformColorMDLUTLinear : public RstTransformColor {
public:
    // outputs M of 1 to rst_mdlut_max_outputs, grid_points g >= 2, table of M x g^N samples of the
    // upstream's type; type null keeps the upstream's colour type. Reports with
    // "RstTransformColorMDLUTLinear::create()": -2 for a null upstream or table, M of 0 or above the limit,
    // g below 2; -3 for 1-bit or non-integer samples; -1 when the table
    // cannot be reordered or copied (N not 3 or 4 with slowest_first, no memory); -50 on the linear route
    // for depths other than 8 and 16 or N other than 1, 3 and 4.
    static RstRead* create(RstRead* upstream, unsigned outputs, unsigned grid_points, const void* table,
                           RstColorType* type, bool slowest_first);

private:
    friend class RstTransformColor;
    using RstTransformColor::RstTransformColor;
};

// The same nodes with the significance of the axes reversed (its own inverse), in a new array of
// ceil(bits x g^N x M / 8) bytes owned by the caller; null for N other than 3 and 4 or without memory.
unsigned char* rst_reverse_grid_order(int bits, unsigned outputs, unsigned grid_points, unsigned inputs,
                                      const void* table);

// The argument record of the module route, kept by its reader: the table in first-channel-slowest order
// (always the record's own copy) and the description handed to the module.
struct MDLUTLinearArg_ {
    MDLUTLinearArg_() = default;
    MDLUTLinearArg_(MDLUTLinearArg_&& o) noexcept;
    MDLUTLinearArg_& operator=(MDLUTLinearArg_&&) = delete;
    ~MDLUTLinearArg_() { delete[] owned_table; }

    unsigned char* owned_table = nullptr;
    MdlutTable table{228, 0, 0, 0, 0, nullptr};
    std::uint16_t color_code = 0xFFFF;
};

struct MDLUTLinearCreator_ {
    CmodModule* operator()(CmodModule* upstream, const MDLUTLinearArg_& arg) const
    {
        return mdlut_module_new(upstream, &arg.table, arg.color_code);
    }
};
