// Options of the JBIG writers: T.85 (bi-level) and T.43 (colour, gray and palette by bit planes).
//
// L0 is the stripe height in lines and MX the largest adaptive-template offset; 0 selects the coder's
// defaults (128 and 0). The low byte of options: 0x40 LRLTWO (two-line template), 0x20 VLENGTH (an image
// ended early stays valid), 0x08 TPBON (typical prediction) go into the stream header; T.43 also reads
// 0x80 ('4' instead of '3' in the "G3FAX" identifier) and 0x01 (planes one after another).
#pragma once

#include <cstdint>

#include "codec/RstCCITTOption.h"

class RstJBIGTypes {};
class RstJBIGT43Types {};

class RstEncodeJBIGOption : public RstCodingOption, public RstJBIGTypes {
public:
    RstEncodeJBIGOption(int l0, int mx) : l0(l0), mx(mx) {}
    std::int32_t l0;
    std::int32_t mx;
};

class RstEncodeJBIGT85Option : public RstEncodeJBIGOption {
public:
    RstEncodeJBIGT85Option(int l0 = 128, int mx = 0, int options = 0) : RstEncodeJBIGOption(l0, mx), options(options) {}
    RstEncodeJBIGT85Option(const RstEncodeJBIGT85Option&) = default;
    RstEncodeType coding() const override { return RST_ENCODE_JBIG; }
    RstCodingOption* clone() const override;
    std::int32_t options;
};

class RstEncodeJBIGT43Option : public RstEncodeJBIGOption {
public:
    RstEncodeJBIGT43Option(int l0 = 128, int mx = 0, int resolution = 200, int options = 0)
        : RstEncodeJBIGOption(l0, mx), options(options), resolution(resolution)
    {
    }
    RstEncodeJBIGT43Option(const RstEncodeJBIGT43Option&) = default;
    RstEncodeType coding() const override { return RST_ENCODE_JBIG_T43; }
    RstCodingOption* clone() const override;
    std::int32_t options;
    std::int32_t resolution; // dots per inch
};
