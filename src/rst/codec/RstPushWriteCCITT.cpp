/*
 * Turns packed bilevel lines into MH, MR or MMR code and writes it to an output storage. The three
 * create() functions share one helper that checks and constructs, while write() and end_code()
 * both go through code_and_write(), which lends the caller's line to the encoder through current_
 * and writes out what the encoder left in coded_. initiate() has to succeed first: without coded_,
 * write() returns 0.
 */
#include "codec/RstPushWriteCCITT.h"

#include <new>

#include "core/RstRoot.h"
#include "core/RstStatus.h"

namespace {

bool bilevel_raw(const RstHeader& h)
{
    return h.bits_per_sample == 1 && h.samples_per_pixel == 1 && h.encode_type == RST_ENCODE_RAW &&
           h.color_type && h.color_type->is_gray_reverse() && h.width >= 0 && h.height >= 0;
}

template <class Writer, class Option>
RstPushWrite* create_writer(OutputStorage* output, const RstHeader& header, const Option* option,
                            bool bit_reverse, bool refused_mode, const char* message)
{
    // The first check that fails picks the code, so a null output together with a bad header
    // reports RST_INVALID_ARGUMENT.
    int code = RST_OK;
    if (!output || output->closed())
        code = RST_INVALID_ARGUMENT;
    else if (!bilevel_raw(header))
        code = RST_UNSUPPORTED_INPUT;
    else if (refused_mode)
        code = RST_UNSUPPORTED_OPTION;
    if (code < RST_OK) {
        rst_report(code, message);
        return nullptr;
    }
    RstEndPtr<RstPushWrite> made(new (std::nothrow) Writer(header, output, option, bit_reverse ? 1 : 0));
    return rst_create_end(made);
}

} // namespace

RstPushWriteCCITTBW::RstPushWriteCCITTBW(const RstHeader& header, OutputStorage* output, int bit_reverse)
    : RstPushWrite(header, output, bit_reverse, 0), converter_(header.width)
{
}

bool RstPushWriteCCITTBW::initiate()
{
    if (!RstPushWrite::initiate())
        return false;
    const int n = coded_line_capacity();
    // A capacity of zero or less leaves coded_ null and ends like a failed allocation. The
    // capacity comes from the line encoder, which RstPushWriteCCITTT::initiate() sets up first.
    coded_.reset(n > 0 ? new (std::nothrow) unsigned char[static_cast<std::size_t>(n)] : nullptr);
    if (!coded_) {
        rst_report(RST_NO_MEMORY, "RstPushWriteCCITTBW::initiate()");
        return false;
    }
    return true;
}

bool RstPushWriteCCITTBW::code_and_write(const unsigned char* line, const char* message)
{
    // Set only during the encoder call: next_packed_line() converts this line to runs and returns
    // 0 when it is null, and no pointer to the caller's line is kept afterwards.
    current_ = line;
    const int n = line ? encode_next(coded_.get()) : finish_code(coded_.get());
    current_ = nullptr;
    if (n < 0 || put_failed())
        return false;
    if (n > 0 && output()->write(coded_.get(), n) != n) {
        rst_report(RST_IO, message);
        return false;
    }
    return true;
}

bool RstPushWriteCCITTBW::end_code()
{
    // Without a buffer there is nowhere to put an end marker, and code already complete must not
    // get a second one.
    return !coded_ || code_complete() || code_and_write(nullptr, end_message());
}

template <class Line, class Option, RstEncodeType Coding>
int RstPushWriteCCITTT<Line, Option, Coding>::write(const unsigned char* line)
{
    if (!line || !coded_ || Line::lines_done() >= Line::height() || Line::complete())
        return 0;
    // code_and_write() can succeed without the encoder having taken the line; the unchanged count
    // then makes write() return 0.
    const int before = Line::lines_done();
    if (!code_and_write(line, write_message()) || Line::lines_done() == before)
        return 0;
    return static_cast<int>((std::int64_t{Line::width()} + 7) >> 3);
}

// The template's write() is defined here and not in the header, so each combination a writer
// derives from needs its instantiation here.
template class RstPushWriteCCITTT<RstEncodeMHLine, RstMHOption, RST_ENCODE_MH>;
template class RstPushWriteCCITTT<RstEncodeMRLine, RstMROption, RST_ENCODE_MR>;
template class RstPushWriteCCITTT<RstEncodeMMRLine, RstMMROption, RST_ENCODE_MMR>;

RstPushWrite* RstPushWriteMH::create(OutputStorage* output, const RstHeader& header, const RstMHOption* option,
                                     bool bit_reverse)
{
    const bool refused = option && (option->uncompressed_mode == 1 || option->reserved_mode == 1);
    return create_writer<RstPushWriteMH>(output, header, option, bit_reverse, refused, "RstPushWriteMH::create()");
}

RstPushWrite* RstPushWriteMR::create(OutputStorage* output, const RstHeader& header, const RstMROption* option,
                                     bool bit_reverse)
{
    const bool refused = option && (option->uncompressed_mode == 1 || option->reserved_mode == 1);
    return create_writer<RstPushWriteMR>(output, header, option, bit_reverse, refused, "RstPushWriteMR::create()");
}

RstPushWrite* RstPushWriteMMR::create(OutputStorage* output, const RstHeader& header, const RstMMROption* option,
                                      bool bit_reverse)
{
    const bool refused = option && option->uncompressed_mode == 1;
    return create_writer<RstPushWriteMMR>(output, header, option, bit_reverse, refused,
                                          "RstPushWriteMMR::create()");
}
