// Push writers of CCITT Group 3 and Group 4 code: the caller hands packed bilevel lines (1 bit a pixel,
// set = black, min-is-white) and the writer writes MH, MR or MMR code to its output storage.
//
// create refuses a null or closed output (-2), a header that is not 1-bit 1-sample uncoded min-is-white
// grey (-3) and an option asking for uncompressed or reserved mode (-50). write takes the lines of the
// height one by one and returns the bytes of one packed line, 0 on failure or after the last line. end
// completes the code (end marker and last bits, also when fewer lines than the height were written) and
// deletes the writer; when that output fails it reports -11 and the writer is deleted all the same.
#pragma once

#include "codec/RstEncodeCCITT.h"
#include "codec/RstPackedToRLE.h"
#include "core/RstPushWrite.h"

class RstPushWriteCCITTBW : public RstPushWrite {
public:
    RstPushWriteCCITTBW(const RstHeader& header, OutputStorage* output, int bit_reverse);
    bool initiate() override;
    // Bytes of the coded-line buffer.
    virtual int coded_line_capacity() const = 0;

protected:
    // Writes the end marker and the last bits, also when fewer lines than the height were written.
    bool end_code() override;
    // Codes the next line (or finishes, for a null line) and writes what it produced; false after a
    // failure (reported with message).
    bool code_and_write(const unsigned char* line, const char* message);
    virtual int encode_next(unsigned char* out) = 0;
    virtual int finish_code(unsigned char* out) = 0;
    virtual bool code_complete() const = 0;
    virtual bool put_failed() const = 0;
    virtual const char* write_message() const = 0;
    virtual const char* end_message() const = 0;
    int next_packed_line(std::int32_t* runs) const
    {
        return current_ ? converter_.convert(current_, runs) : 0;
    }

    RstArrayPtr<unsigned char> coded_;
    const unsigned char* current_ = nullptr;
    RstPackedToRLE converter_;
};

// The three writers share one shape; Line is the line encoder, Option its option.
template <class Line, class Option, RstEncodeType Coding>
class RstPushWriteCCITTT : public RstPushWriteCCITTBW, public Line {
public:
    RstPushWriteCCITTT(const RstHeader& header, OutputStorage* output, const Option* option, int bit_reverse)
        : RstPushWriteCCITTBW(header, output, bit_reverse), Line(header.width, header.height, option)
    {
    }
    int write(const unsigned char* line) override;
    void header(RstHeader& out) override
    {
        RstPushWrite::header(out);
        out.encode_type = Coding;
    }
    bool initiate() override { return Line::init() && RstPushWriteCCITTBW::initiate(); }
    int coded_line_capacity() const override { return Line::capacity(); }
    int next_line(std::int32_t* runs) override { return next_packed_line(runs); }

protected:
    int encode_next(unsigned char* out) override { return Line::encode_line(out); }
    int finish_code(unsigned char* out) override { return Line::finish(out); }
    bool code_complete() const override { return Line::complete(); }
    bool put_failed() const override { return Line::failed(); }
};

class RstPushWriteMH : public RstPushWriteCCITTT<RstEncodeMHLine, RstMHOption, RST_ENCODE_MH> {
public:
    static RstPushWrite* create(OutputStorage* output, const RstHeader& header, const RstMHOption* option,
                                bool bit_reverse);
    using RstPushWriteCCITTT::RstPushWriteCCITTT;

protected:
    const char* write_message() const override { return "RstPushWriteMH::write()"; }
    const char* end_message() const override { return "RstPushWriteMH::end()"; }
};

class RstPushWriteMR : public RstPushWriteCCITTT<RstEncodeMRLine, RstMROption, RST_ENCODE_MR> {
public:
    static RstPushWrite* create(OutputStorage* output, const RstHeader& header, const RstMROption* option,
                                bool bit_reverse);
    using RstPushWriteCCITTT::RstPushWriteCCITTT;

protected:
    const char* write_message() const override { return "RstPushWriteMR::write()"; }
    const char* end_message() const override { return "RstPushWriteMR::end()"; }
};

class RstPushWriteMMR : public RstPushWriteCCITTT<RstEncodeMMRLine, RstMMROption, RST_ENCODE_MMR> {
public:
    static RstPushWrite* create(OutputStorage* output, const RstHeader& header, const RstMMROption* option,
                                bool bit_reverse);
    using RstPushWriteCCITTT::RstPushWriteCCITTT;

protected:
    const char* write_message() const override { return "RstPushWriteMMR::write()"; }
    const char* end_message() const override { return "RstPushWriteMMR::end()"; }
};
