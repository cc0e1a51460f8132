// Mask-referenced scaling: an 8-bit image enlarged to the size of a larger mask, interpolating only
// between pixels of one mask class so that the other class's values do not bleed across the mask's edges.
//
// RstScaleMaskRef::create pairs image and mask: the mask is widened to 0/255 bytes, brought to the image's
// size (nearest neighbour for the cubic method; for the linear method by its own mask-referenced linear
// reduction, so that an image pixel counts as set when any mask pixel over it is) and the image is scaled
// to the mask's size by the chosen family:
// - RstScaleMaskRefCC (leaves CC8, CC24, CC32): cubic convolution over 4 x 4 source pixels; cells whose
//   mask value is not 0 take the value of the mask-0 cell nearest the sample point.
// - RstScaleMaskRefLI (leaves LI8, LI24, LI32): linear interpolation over 2 x 2 source pixels; cells whose
//   mask value is not 255 take the value of the 255 cell nearest the sample point (the largest cell
//   weight, the first of equals in the order upper-left, upper-right, lower-left, lower-right).
// A neighbourhood wholly of one class is interpolated plainly. Samples of several channels are computed
// one by one with the same mask neighbourhood.
//
// The families take an uncoded 8-bit image of 1, 3 or 4 samples without colormap and an uncoded 8-bit
// one-sample mask of exactly the image's size (-3 otherwise), each read in rows of its packed line. Sources
// beyond the main-road scalers' limits (widths to 524,287 pixels, heights to 1,048,575 lines) are refused
// with -2. A target equal to the image's size returns the image and ends the mask. Every create owns its
// readers from the call on; on failure it returns null and leaves them to their holder. A short row of
// either input ends the output. The stages keep four (cubic) or two (linear) rows of each input.
#pragma once

#include <cstdint>
#include <vector>

#include "core/RstRead.h"

class RstScaleMaskRef {
public:
    // method 0 linear, 1 cubic. A null reader or another method -2 "RstScaleMaskRef::create()"; a mask
    // smaller than the image, or layouts other than an 8-bit image of 1, 3 or 4 samples and a 1- or 8-bit
    // one-sample mask (uncoded, no colormap), -3.
    static RstRead* create(RstRead* image, RstRead* mask, int method);
};

// The two-input frame: inputs 0 = image, 1 = mask of the image's size; the output has the target size.
class RstScaleMaskRefBasic : public RstCompose {
public:
    // The image's header with the target size.
    void header(RstHeader& out) override;
    // Resets image and mask, clears the counters and restarts: the first output row comes again.
    void reset() override;
    int row_bytes() override { return int(output_row_bytes_); }

protected:
    RstScaleMaskRefBasic(const std::vector<RstRead*>& readers, std::uint32_t target_width,
                         std::uint32_t target_height);
    RstRead* image() const { return upstream(0); }
    RstRead* mask() const { return upstream(1); }
    // Loads the first rows and sets step and position.
    virtual void restart() = 0;
    // Brings both inputs to source row `row` (skipping what lies between) and reads that row of each into
    // image_row + border and mask_row + mask_border, then copies the first and last pixel (value) into the
    // border on either side; false when a row came short.
    bool load_row(std::int64_t row, unsigned char* image_row, unsigned char* mask_row, std::uint32_t border);

    std::uint32_t lines_consumed_ = 0;
    std::uint32_t lines_given_ = 0;
    std::uint32_t image_width_, image_height_;
    std::uint32_t mask_width_, mask_height_;
    std::uint32_t target_width_, target_height_;
    std::uint32_t image_row_bytes_, mask_row_bytes_;
    std::uint32_t output_row_bytes_;
    std::uint32_t channels_;
    std::uint32_t step_ = 0;
    // Q12 position of the next output row, kept in 64 bits so that it never wraps.
    std::uint64_t position_ = 0;
    // The source row both inputs stand at.
    std::int64_t source_next_ = 0;
};

class RstScaleMaskRefCC : public RstScaleMaskRefBasic {
public:
    // A null reader or a zero size -2 "RstScaleMaskRefCC::create()"; other layouts -3.
    static RstRead* create(RstRead* image, RstRead* mask, std::uint32_t target_width, std::uint32_t target_height);
    // Five entries per output pixel: the bordered mask index of the leftmost tap times 4096, then the Q12
    // horizontal distances of the four taps from the sample point. False after -1
    // "RstScaleMaskRefCC::make_distance_table()".
    static bool make_distance_table(std::int32_t image_width, std::int32_t target_width,
                                    std::vector<std::int32_t>& table);

    // Allocates the window rows (-1 "RstScaleMaskRefCC::initiate()"), builds the tables and restarts.
    bool initiate() override;

protected:
    using RstScaleMaskRefBasic::RstScaleMaskRefBasic;
    void restart() override;
    // Moves the window to bordered rows first .. first + 3 (bordered row r is source row r - 2, clamped).
    bool advance_window(std::int64_t first);
    template <int channels>
    int read_rows(unsigned char* line);

    // One window row of image and mask, with the source row it holds (-1: none), and per output pixel the
    // row's horizontal tap sums (per sample) and how many of its four mask taps are 0.
    struct Slot {
        unsigned char* image;
        unsigned char* mask;
        std::int64_t source;
        std::int32_t* sums;
        unsigned char* zeros;
    };
    // Fills the slot's sums and zero counts from its rows.
    void tap_row(Slot& slot);
    RstArrayPtr<unsigned char> rows_;
    RstArrayPtr<std::int32_t> sums_;
    Slot window_[4] = {};
    std::int64_t window_first_ = 0;
    bool window_ok_ = false;
    std::vector<std::int32_t> cc_table_;
    std::vector<std::int32_t> distance_table_;
};

class RstScaleMaskRefLI : public RstScaleMaskRefBasic {
public:
    // A null reader or a zero size -2 "RstScaleMaskRefLI::create()"; other layouts -3.
    static RstRead* create(RstRead* image, RstRead* mask, std::uint32_t target_width, std::uint32_t target_height);

    // Allocates the rows (-1 "RstScaleMaskRefLI::initiate()"), builds the position tables and restarts.
    bool initiate() override;

protected:
    using RstScaleMaskRefBasic::RstScaleMaskRefBasic;
    void restart() override;
    // Brings source rows k - 1 and k into the upper and lower rows (bordered row k of the upper row), or
    // sets the edge flag at either end.
    bool advance_window(std::uint64_t k);
    template <int channels>
    int read_rows(unsigned char* line);

    RstArrayPtr<unsigned char> rows_;
    unsigned char* upper_image_ = nullptr;
    unsigned char* lower_image_ = nullptr;
    unsigned char* upper_mask_ = nullptr;
    unsigned char* lower_mask_ = nullptr;
    std::int64_t upper_source_ = -1;
    std::int64_t lower_source_ = -1;
    bool rows_ok_ = false;
    // The whole vertical weight on the lower row.
    bool edge_ = false;
    std::vector<std::int32_t> mask_table_;
    std::vector<std::int32_t> channel_table_;
};

#define RST_SCALE_MASK_REF_LEAF(Leaf, Family, channels)                                                         \
    class Leaf : public Family {                                                                               \
    public:                                                                                                    \
        static RstRead* create(RstRead* image, RstRead* mask, std::uint32_t target_width,                      \
                               std::uint32_t target_height);                                                   \
        int read(unsigned char* line) override { return read_rows<channels>(line); }                           \
                                                                                                               \
    private:                                                                                                   \
        using Family::Family;                                                                                  \
    };

RST_SCALE_MASK_REF_LEAF(RstScaleMaskRefCC8, RstScaleMaskRefCC, 1)
RST_SCALE_MASK_REF_LEAF(RstScaleMaskRefCC24, RstScaleMaskRefCC, 3)
RST_SCALE_MASK_REF_LEAF(RstScaleMaskRefCC32, RstScaleMaskRefCC, 4)
RST_SCALE_MASK_REF_LEAF(RstScaleMaskRefLI8, RstScaleMaskRefLI, 1)
RST_SCALE_MASK_REF_LEAF(RstScaleMaskRefLI24, RstScaleMaskRefLI, 3)
RST_SCALE_MASK_REF_LEAF(RstScaleMaskRefLI32, RstScaleMaskRefLI, 4)

#undef RST_SCALE_MASK_REF_LEAF
