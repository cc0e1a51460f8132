// Plane selection by mask: one image composed from two equally sized 8-bit planes and a mask of the same
// size, plane 0's pixel where the mask is 0 and plane 1's elsewhere. The mask is one channel of 8 bits (any
// non-zero byte selects plane 1) or of 1 bit (a set bit selects plane 1, most significant bit first); the
// planes have 1, 3 or 4 channels of one colour type. The result carries plane 0's header.
//
// Every create takes the readers {mask, plane 0, plane 1}, in this order, and owns them from the call on;
// on failure it returns null and the three stay alive for their holder. The entry point picks by mask
// depth, the next level by plane channels. Inputs must be uncoded and deliver rows of exactly their packed
// line (-3 with the create's text otherwise). A short row of any input ends the image without a report.
#pragma once

#include <cstdint>
#include <vector>

#include "core/RstRead.h"

class RstSelectPlaneMask : public RstCompose {
public:
    // Not three non-null readers: -2 "RstSelectPlaneMask()"; sizes, depths, channels or colour types that
    // do not match: -3 "RstSelectPlaneMask::create()"; a mask neither 1- nor 8-bit: -50.
    static RstRead* create(const std::vector<RstRead*>* readers);
    static RstRead* create(const std::vector<RstRead*>& readers) { return create(&readers); }

    void header(RstHeader& out) override { upstream(1)->header(out); }
    // Allocates the mask and plane-1 rows; -1 "RstSelectPlaneMask::initiate()".
    bool initiate() override;
    // Skips n mask rows, then as many rows of each plane; the count plane 1 skipped.
    int skip(unsigned n) override;
    void reset() override;
    int row_bytes() override { return int(plane_row_bytes_); }

protected:
    explicit RstSelectPlaneMask(const std::vector<RstRead*>& readers);
    RstRead* mask() const { return upstream(0); }
    RstRead* plane0() const { return upstream(1); }
    RstRead* plane1() const { return upstream(2); }
    // Mask row into mask_row_, plane 0's row into `row`, plane 1's into plane1_row_; false when any of
    // them came short.
    bool read_inputs(unsigned char* row);

    std::uint32_t plane_row_bytes_;
    RstArrayPtr<unsigned char> mask_row_;
    RstArrayPtr<unsigned char> plane1_row_;
    std::uint32_t pixel_count_;
    std::uint32_t mask_row_bytes_;
};

class RstSelectPlaneMask8 : public RstSelectPlaneMask {
public:
    // -2 "RstSelectPlaneMask8()", -3 / -50 "RstSelectPlaneMask8::create()".
    static RstRead* create(const std::vector<RstRead*>* readers);
    static RstRead* create(const std::vector<RstRead*>& readers) { return create(&readers); }

protected:
    using RstSelectPlaneMask::RstSelectPlaneMask;
    template <int bytes>
    int select_rows(unsigned char* row);
};

class RstSelectPlaneMask1 : public RstSelectPlaneMask {
public:
    // -2 "RstSelectPlaneMask1()", -3 / -50 "RstSelectPlaneMask1::create()".
    static RstRead* create(const std::vector<RstRead*>* readers);
    static RstRead* create(const std::vector<RstRead*>& readers) { return create(&readers); }

protected:
    explicit RstSelectPlaneMask1(const std::vector<RstRead*>& readers);
    template <int bytes>
    int select_rows(unsigned char* row);

    std::uint32_t tail_pixels_;
};

// The leaves: planes of 1, 3 or 4 bytes per pixel. Each create repeats the checks for its own layout
// (-2, -3 with "<leaf>::create()").
class RstSelectPlane8Mask8 : public RstSelectPlaneMask8 {
public:
    static RstRead* create(const std::vector<RstRead*>* readers);
    int read(unsigned char* row) override { return select_rows<1>(row); }

private:
    using RstSelectPlaneMask8::RstSelectPlaneMask8;
};

class RstSelectPlane24Mask8 : public RstSelectPlaneMask8 {
public:
    static RstRead* create(const std::vector<RstRead*>* readers);
    int read(unsigned char* row) override { return select_rows<3>(row); }

private:
    using RstSelectPlaneMask8::RstSelectPlaneMask8;
};

class RstSelectPlane32Mask8 : public RstSelectPlaneMask8 {
public:
    static RstRead* create(const std::vector<RstRead*>* readers);
    int read(unsigned char* row) override { return select_rows<4>(row); }

private:
    using RstSelectPlaneMask8::RstSelectPlaneMask8;
};

class RstSelectPlane8Mask1 : public RstSelectPlaneMask1 {
public:
    static RstRead* create(const std::vector<RstRead*>* readers);
    int read(unsigned char* row) override { return select_rows<1>(row); }

private:
    using RstSelectPlaneMask1::RstSelectPlaneMask1;
};

class RstSelectPlane24Mask1 : public RstSelectPlaneMask1 {
public:
    static RstRead* create(const std::vector<RstRead*>* readers);
    int read(unsigned char* row) override { return select_rows<3>(row); }

private:
    using RstSelectPlaneMask1::RstSelectPlaneMask1;
};

class RstSelectPlane32Mask1 : public RstSelectPlaneMask1 {
public:
    static RstRead* create(const std::vector<RstRead*>* readers);
    int read(unsigned char* row) override { return select_rows<4>(row); }

private:
    using RstSelectPlaneMask1::RstSelectPlaneMask1;
};
