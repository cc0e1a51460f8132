// Interleaves N one-channel 8-bit planes of equal size into one N-channel image: plane i becomes
// channel i, pixel by pixel. The stage owns its planes.
//
// One plane is returned unchanged (its colour type kept). -2 "RstMerge8bitPlanes::create()" for no
// planes or no colour type, -1 for a null plane, -3 for a plane that is not uncoded 8-bit one-channel
// without colormap or differs from the first in width or height. A plane that ends early ends the image.
#pragma once

#include <vector>

#include "core/RstRead.h"

class RstMerge8bitPlanes : public RstCompose {
public:
    static RstRead* create(const std::vector<RstRead*>* planes, RstColorType* type);
    static RstRead* create(const std::vector<RstRead*>& planes, RstColorType* type) { return create(&planes, type); }

    void header(RstHeader& out) override;
    bool initiate() override;
    int read(unsigned char* line) override;
    int skip(unsigned n) override;
    void reset() override;
    int row_bytes() override { return int(merged_row_bytes_); }

private:
    RstMerge8bitPlanes(const std::vector<RstRead*>& planes, RstColorType* type, std::uint32_t width);

    std::uint32_t merged_row_bytes_;
    std::uint32_t plane_width_;
    std::uint32_t plane_count_;
    RstColorType* color_type_;
    RstArrayPtr<unsigned char> row_;
};
