// RstEncodeMMR: a stage that delivers the MMR (T.6) code of its upstream's bilevel lines.
//
// The upstream delivers packed lines (1-bit 1-sample min-is-white, encode type 0; an RstEncodeRLE is put
// in front of it) or RLE lines (encode type 15). create refuses a null upstream (-2) and any other
// input (-3). Each read delivers at most row_bytes() bytes of code and returns 0 only once the code is
// complete: the height's lines, then EOFB (with end_marker) and the last bits, also when skip passed
// over the last lines. An upstream that ends before the height is reported (warning 3) and the missing
// lines are coded white, so the code always holds the height's lines.
#pragma once

#include "codec/RstEncodeCCITT.h"
#include "core/RstRead.h"

class RstEncodeMMR : public RstProcess, public RstEncodeMMRLine {
public:
    static RstRead* create(RstRead* upstream, const RstMMROption* option = nullptr);

    void header(RstHeader& out) override;
    bool initiate() override;
    int read(unsigned char* line) override;
    int skip(unsigned n) override;
    void reset() override;
    int row_bytes() override { return capacity(); }
    int next_line(std::int32_t* runs) override;

private:
    RstEncodeMMR(RstRead* upstream, const RstHeader& h, const RstMMROption* option);

    bool upstream_ended_ = false;
};
