// Options of the CCITT Group 3 and Group 4 coders (ITU-T T.4 and T.6).
//
// An option is a plain value copied into each coder at construction: a coder handed an option copies
// every field over its own default, a coder handed none keeps the default. The constructors take their
// arguments in an order that differs from the field order; every caller relies on it.
//
// Flags (0 or 1):
// - end_marker: encoders write RTC (MH, MR) or EOFB (MMR) after the last line; decoders test for the
//   marker after a line fails and then deliver empty lines up to the height.
// - uncompressed_mode, reserved_mode: not supported by the encoders (the push writers refuse them),
//   ignored by the decoders.
// - byte_align: MH with EOL: fill before each EOL so that it ends on a byte boundary; MH without EOL and
//   MMR (decoding): every line starts on a byte boundary; MR: fill so that the tag bit after each EOL is
//   the last bit of a byte.
// - eol (MH, MR): an EOL before every line; decoders resynchronise on it after a bad line.
// - k (MR encoding): one line in every k is coded one-dimensionally, the first line included.
#pragma once

#include <cstdint>

#include "core/RstHeader.h"

class RstCodingOption {
public:
    virtual ~RstCodingOption() = default;
    // The coding this option configures.
    virtual RstEncodeType coding() const = 0;
    // A new copy owned by the caller, or null after reporting -1.
    virtual RstCodingOption* clone() const = 0;
};

class RstCCITTBWOption : public RstCodingOption {
public:
    RstCCITTBWOption(int end_marker, int uncompressed_mode, int byte_align)
        : end_marker(static_cast<std::uint8_t>(end_marker)),
          uncompressed_mode(static_cast<std::uint8_t>(uncompressed_mode)),
          byte_align(static_cast<std::uint8_t>(byte_align))
    {
    }

    std::uint8_t end_marker;
    std::uint8_t uncompressed_mode;
    std::uint8_t byte_align;
};

class RstMMROption : public RstCCITTBWOption {
public:
    RstMMROption(int end_marker = 1, int uncompressed_mode = 0, int byte_align = 0)
        : RstCCITTBWOption(end_marker, uncompressed_mode, byte_align)
    {
    }
    RstEncodeType coding() const override { return RST_ENCODE_MMR; }
    RstCodingOption* clone() const override;
};

class RstMHOption : public RstCCITTBWOption {
public:
    RstMHOption(int end_marker = 1, int uncompressed_mode = 0, int eol = 1, int reserved_mode = 0,
                int byte_align = 0)
        : RstCCITTBWOption(end_marker, uncompressed_mode, byte_align),
          eol(static_cast<std::uint8_t>(eol)), reserved_mode(static_cast<std::uint8_t>(reserved_mode))
    {
    }
    RstEncodeType coding() const override { return RST_ENCODE_MH; }
    RstCodingOption* clone() const override;

    std::uint8_t eol;
    std::uint8_t reserved_mode;
};

class RstMROption : public RstMHOption {
public:
    // The EOL is always on.
    RstMROption(int end_marker = 1, int uncompressed_mode = 0, int reserved_mode = 0, int byte_align = 0,
                int k = 4)
        : RstMHOption(end_marker, uncompressed_mode, 1, reserved_mode, byte_align), k(k)
    {
    }
    RstEncodeType coding() const override { return RST_ENCODE_MR; }
    RstCodingOption* clone() const override;

    std::int32_t k;
};
