/*
 * Joins the stage interface to the line encoder, so that code is made as the caller asks for it.
 * read() calls encode_line(), which gets its runs through next_line(), and that reads the
 * upstream. create() puts a run encoder in front of packed input, so next_line() meets lines of
 * runs in either case. initiate() has to come before the first read(), since it allocates the
 * buffers and sets the capacity that row_bytes() returns.
 */
#include "codec/RstEncodeMMR.h"

#include <new>

#include "codec/RstEncodeRLE.h"
#include "core/RstRoot.h"
#include "core/RstStatus.h"

RstEncodeMMR::RstEncodeMMR(RstRead* upstream, const RstHeader& h, const RstMMROption* option)
    : RstProcess(upstream), RstEncodeMMRLine(h.width, h.height, option)
{
}

RstRead* RstEncodeMMR::create(RstRead* upstream, const RstMMROption* option)
{
    RstCreateGuard guard(upstream);
    if (!upstream) {
        rst_report(RST_INVALID_ARGUMENT, "RstEncodeMMR::create()");
        return nullptr;
    }
    RstHeader h;
    upstream->header(h);
    const bool bilevel = h.bits_per_sample == 1 && h.samples_per_pixel == 1 && h.color_type &&
                         h.color_type->is_gray_reverse() && h.width >= 0 && h.height >= 0;
    if (!bilevel || (h.encode_type != RST_ENCODE_RAW && h.encode_type != RST_ENCODE_RLE)) {
        rst_report(RST_UNSUPPORTED_INPUT, "RstEncodeMMR::create()");
        return nullptr;
    }
    RstRead* source = upstream;
    if (h.encode_type == RST_ENCODE_RAW) {
        source = RstEncodeRLE::create(upstream);
        if (!source)
            return nullptr;
        guard.add(source);
    }
    return rst_create_end(new (std::nothrow) RstEncodeMMR(source, h, option), guard);
}

void RstEncodeMMR::header(RstHeader& out)
{
    upstream()->header(out);
    out.encode_type = RST_ENCODE_MMR;
    out.sample_format = 0;
}

bool RstEncodeMMR::initiate()
{
    reserve_line_bytes(upstream()->row_bytes());
    return init();
}

int RstEncodeMMR::next_line(std::int32_t* runs)
{
    if (!upstream_ended_) {
        const int n = upstream()->read(reinterpret_cast<unsigned char*>(runs));
        // A line of runs takes at least 8 bytes, the closing pair of -1 alone, so a smaller count
        // means the upstream has ended. The flag then keeps it from being read or reported again
        // until reset().
        if (n >= 8)
            return n;
        upstream_ended_ = true;
        rst_report(RST_WARN_DATA_ENDED, "RstEncodeMMR::read() - the upstream ended before the last line.");
    }
    runs[0] = -1;
    runs[1] = -1;
    return 8;
}

int RstEncodeMMR::read(unsigned char* line)
{
    for (;;) {
        if (complete())
            return 0;
        if (lines_done() >= height())
            return RstEncodeMMRLine::finish(line);
        const int n = encode_line(line);
        if (n > 0)
            return n;
        // A result of 0 without a failure means the line filled no whole byte: a white line below
        // a white one is the single bit 1. The loop then codes the next line, because a 0 from
        // read() would tell the caller that the code is complete.
        if (failed())
            return 0;
    }
}

int RstEncodeMMR::skip(unsigned n)
{
    if (n == 0 || complete())
        return 0;
    const int done = upstream()->skip(n);
    // Counts what the upstream says it skipped, not n, which keeps lines_done() in step with the
    // upstream's position.
    advance(done);
    return done;
}

void RstEncodeMMR::reset()
{
    upstream()->reset();
    upstream_ended_ = false;
    RstEncodeMMRLine::reset();
}
