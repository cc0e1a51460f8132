// Paste: an overlay image put into a base image at (x, y), its pixels replacing the base's under it.
//
// RstPaste::create checks the pair and picks the member: RstPasteN (8 bits, any samples), RstPaste1xoff8
// (1 bit, x a multiple of 8) or RstPaste1xoffnon8 (1 bit, any other x). Base and overlay must share
// layout and colormap (-3) and the overlay must lie inside the base (-2). Pasting an overlay of the
// base's size at (0, 0) returns the overlay and ends the base. Run lines (encode type 15) are refused
// with -3: the members work on packed and byte rows. Colour processing reaches this through
// RstPixelOpaqueCommand, which cuts and converts the overlay first.
#pragma once

#include <cstdint>
#include <vector>

#include "color/RstPixelBinaryOperation.h"

class RstPaste : public RstPixelBinaryOperationDifferentSize {
public:
    // readers: {base, overlay}; not exactly two -2 "RstPaste::create()".
    static RstRead* create(const std::vector<RstRead*>* readers, unsigned x, unsigned y);

    using RstPixelBinaryOperationDifferentSize::RstPixelBinaryOperationDifferentSize;
};

class RstPasteN : public RstPaste {
public:
    static RstRead* create(const std::vector<RstRead*>* readers, unsigned x, unsigned y);
    void combine(unsigned char* row) override;

    using RstPaste::RstPaste;
};

class RstPaste1xoff8 : public RstPaste {
public:
    static RstRead* create(const std::vector<RstRead*>* readers, unsigned x, unsigned y);
    void combine(unsigned char* row) override;

    RstPaste1xoff8(const std::vector<RstRead*>& readers, unsigned x, unsigned y);

private:
    // Base bits kept in the byte after the span.
    unsigned char tail_mask_;
};

class RstPaste1xoffnon8 : public RstPaste {
public:
    static RstRead* create(const std::vector<RstRead*>* readers, unsigned x, unsigned y);
    void combine(unsigned char* row) override;

    RstPaste1xoffnon8(const std::vector<RstRead*>& readers, unsigned x, unsigned y);

private:
    // Base bits kept in the first and the last byte the overlay touches.
    unsigned char head_mask_;
    unsigned char tail_mask_;
    // Bytes of the base row the overlay touches.
    std::int32_t touched_;
};
